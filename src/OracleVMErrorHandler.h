// Last-error state of a component: the reason of its last failure as a text
// (never holding a line break) and a code (the HTTP status of the last
// failed object fetch). Never cleared by a success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OracleVMConnection.h"
#include "OracleVMParser.h"

namespace OracleVMSDKWrapper {

class COracleVMErrorHandler {
 public:
  explicit COracleVMErrorHandler(COracleVMParser* parser);
  ~COracleVMErrorHandler();

  // Stores the text with every carriage return and line feed removed, its
  // secrets hidden and cut to a few KB (Redaction::Quote).
  void SetLastError(const std::string& text);
  // What a last-error text holds of text; the facade's own texts go through
  // it too.
  static std::string ErrorText(const std::string& text);
  // The "message" of the manager's error document; an empty body keeps the
  // text, a body that is no error document empties it.
  void SetLastErrorFromResponse(const std::string& body);
  // The message of the job's error.
  void SetLastErrorFromJob(const SJobInfoLib& job);
  // The reason of a failed request, from its own answer: the message of the
  // manager's error document when the answer carries one, else what
  // happened (why nothing was sent, no answer and libcurl's words, or the
  // bare HTTP status), so that a failure never leaves an empty or an
  // earlier failure's text.
  void SetLastErrorFromFailedRequest(const SRestAnswer& answer);
  // A successful answer that is not the document expected.
  void SetLastErrorUnreadableAnswer(const std::string& link);
  void SetLastErrorCode(const int64_t& code);

  // Fills the "%s" of format with ids through the one link rule
  // (OracleVMLinks.h). A refused id gives false, an Error line and the
  // refusal as this component's last error; link is then untouched.
  template <class... Ids>
  bool MakeLink(std::string& link, const char* format, const Ids&... ids) {
    return MakeLinkOf(link, format, {std::string(ids)...});
  }

  std::string GetLastError() const;
  int64_t GetLastErrorCode() const;

 private:
  bool MakeLinkOf(std::string& link, const char* format, const std::vector<std::string>& ids);

  std::string lastError;
  COracleVMParser* parser;
  int64_t lastErrorCode;
};

}  // namespace OracleVMSDKWrapper
