// Last-error state of a component: the reason of its last failure as a text
// (never holding a line break) and a code (the HTTP status of the last
// failed object fetch). Never cleared by a success.
#pragma once

#include <cstdint>
#include <string>

#include "OracleVMParser.h"

namespace OracleVMSDKWrapper {

class COracleVMErrorHandler {
 public:
  explicit COracleVMErrorHandler(COracleVMParser* parser);
  ~COracleVMErrorHandler();

  // Stores the text with every carriage return and line feed removed.
  void SetLastError(const std::string& text);
  // The "message" of the manager's error document; an empty body keeps the
  // text, a body that is no error document empties it.
  void SetLastErrorFromResponse(const std::string& body);
  // The message of the job's error.
  void SetLastErrorFromJob(const SJobInfoLib& job);
  void SetLastErrorCode(const int64_t& code);

  std::string GetLastError() const;
  int64_t GetLastErrorCode() const;

 private:
  std::string lastError;
  COracleVMParser* parser;
  int64_t lastErrorCode;
};

}  // namespace OracleVMSDKWrapper
