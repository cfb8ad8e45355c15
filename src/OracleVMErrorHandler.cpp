#include "OracleVMErrorHandler.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>

#include "DebugLog.h"
#include "OracleVMLinks.h"
#include "Redaction.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

COracleVMErrorHandler::COracleVMErrorHandler(COracleVMParser* jsonParser)
    : lastError(), parser(jsonParser), lastErrorCode(0) {}

COracleVMErrorHandler::~COracleVMErrorHandler() { parser = nullptr; }

std::string COracleVMErrorHandler::ErrorText(const std::string& text) {
  // The text may quote the manager, which may quote the request. Cleaned
  // before it is hidden: a secret cut by a line break is whole again then.
  std::string clean = text;
  clean.erase(std::remove_if(clean.begin(), clean.end(), boost::algorithm::is_any_of("\r\n")),
              clean.end());
  return Redaction::Quote(clean);
}

void COracleVMErrorHandler::SetLastError(const std::string& text) { lastError = ErrorText(text); }

void COracleVMErrorHandler::SetLastErrorFromResponse(const std::string& body) {
  if (body.empty()) {
    return;  // keep the reason of the previous failure
  }
  // Whatever the parse reports: a body that is no error document (an HTML
  // page) leaves the record empty and so empties the text.
  SErrorInfoLib error;
  parser->ParseObject(body, error);
  SetLastError(error.message);
}

void COracleVMErrorHandler::SetLastErrorFromJob(const SJobInfoLib& job) {
  SetLastError(job.error.message);
}

void COracleVMErrorHandler::SetLastErrorFromFailedRequest(const SRestAnswer& answer) {
  if (!answer.body.empty()) {
    SetLastErrorFromResponse(answer.body);
    if (!lastError.empty()) {
      return;
    }
  }
  if (!answer.sent) {
    SetLastError(answer.failure);
  } else if (answer.status == 401) {
    SetLastError("The manager refused the user name or password (HTTP 401)");
  } else if (answer.status > 0) {
    SetLastError(StringUtil::Format("The manager answered HTTP %lld without an error message",
                                    static_cast<long long>(answer.status)));
  } else if (!answer.failure.empty()) {
    SetLastError("No answer from the manager: " + answer.failure);
  } else {
    SetLastError("No answer from the manager");
  }
}

void COracleVMErrorHandler::SetLastErrorUnreadableAnswer(const std::string& link) {
  // The one place a refused answer is told; its kind is the parser's fault.
  if (parser != nullptr &&
      parser->LastListFault() == COracleVMParser::ListFault::kTooManyElements) {
    SetLastError(StringUtil::Format(
        "The manager's answer to [%s] holds more than %zu array elements, the limit of "
        "nOracleVMMaxListElements",
        link.c_str(), parser->MaxListElements()));
    return;
  }
  if (parser != nullptr && parser->LastListFault() == COracleVMParser::ListFault::kOutOfMemory) {
    SetLastError("Reading the manager's answer to [" + link +
                 "] ran out of memory; nOracleVMMaxListElements bounds what a list may make");
    return;
  }
  SetLastError("The manager's answer to [" + link + "] is not the document expected");
}

bool COracleVMErrorHandler::MakeLinkOf(std::string& link, const char* format,
                                       const std::vector<std::string>& ids) {
  std::string reason;
  if (Links::Path(format, ids, link, reason)) {
    return true;
  }
  DebugLog().Error(OVM_FUNC, "%s for resource path [%s]", reason.c_str(), format);
  SetLastError(reason);
  return false;
}

void COracleVMErrorHandler::SetLastErrorCode(const int64_t& code) { lastErrorCode = code; }

std::string COracleVMErrorHandler::GetLastError() const { return lastError; }

int64_t COracleVMErrorHandler::GetLastErrorCode() const { return lastErrorCode; }

}  // namespace OracleVMSDKWrapper
