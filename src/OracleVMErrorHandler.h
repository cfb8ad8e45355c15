// Last-error state of a component: the outcome of its last failure
// (OracleVMOutcome.h), its message the last-error text (never holding a
// line break), and a code (the HTTP status of the last failed object
// fetch). Never cleared by a success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OracleVMConnection.h"
#include "OracleVMExport.h"
#include "OracleVMOutcome.h"
#include "OracleVMParser.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

class COracleVMErrorHandler {
 public:
  explicit COracleVMErrorHandler(COracleVMParser* parser);
  ~COracleVMErrorHandler();

  // A failure of that kind with the text as its message: every carriage
  // return and line feed removed, its secrets hidden and cut to a few KB
  // (Redaction::Quote).
  void SetLastError(EOutcomeKind kind, const std::string& text);
  // The text as the last error's message, the kind and codes of the last
  // failure kept (InvalidInput when there was none: nothing says that
  // trying again can help).
  void SetLastError(const std::string& text);
  // Another component's outcome, passed on as this one's.
  void SetLastOutcome(const SOracleVMOutcome& outcome);
  // What a last-error text holds of text; the facade's own texts go through
  // it too.
  static std::string ErrorText(const std::string& text);

  // The one mapping from what came back to an outcome.
  // A failed request, from its own answer: the manager's error document
  // when the answer carries one (ManagerError; NotFound for a 404 or the
  // manager's not-found code), else what happened (why nothing was sent, no
  // answer and libcurl's words, or the bare HTTP status), so that a failure
  // never leaves an empty or an earlier failure's text.
  static SOracleVMOutcome FromFailedRequest(const SRestAnswer& answer, COracleVMParser& parser);
  // A job that ended in failure: its error's message and type.
  static SOracleVMOutcome FromFailedJob(const SJobInfoLib& job);
  void SetLastErrorFromFailedRequest(const SRestAnswer& answer);
  // A failed request's body (the manager's error document) read as
  // SetLastErrorFromFailedRequest reads an answer, with the code as its
  // HTTP status; an empty body leaves the last error as it was.
  void SetLastErrorFromResponse(const std::string& body);
  void SetLastErrorFromJob(const SJobInfoLib& job);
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

  const SOracleVMOutcome& GetLastOutcome() const { return lastOutcome; }
  // The last outcome's message.
  std::string GetLastError() const;
  int64_t GetLastErrorCode() const;

 private:
  // What an answer's body and status came to.
  static SOracleVMOutcome FromErrorDocument(const std::string& body, int64_t status,
                                            COracleVMParser& parser);
  bool MakeLinkOf(std::string& link, const char* format, const std::vector<std::string>& ids);

  SOracleVMOutcome lastOutcome;
  COracleVMParser* parser;
  int64_t lastErrorCode;
};

}  // namespace OracleVMSDKWrapper
