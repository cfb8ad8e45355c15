#include "OracleVMErrorHandler.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>

namespace OracleVMSDKWrapper {

COracleVMErrorHandler::COracleVMErrorHandler(COracleVMParser* jsonParser)
    : lastError(), parser(jsonParser), lastErrorCode(0) {}

COracleVMErrorHandler::~COracleVMErrorHandler() { parser = nullptr; }

void COracleVMErrorHandler::SetLastError(const std::string& text) {
  lastError = text;
  lastError.erase(
      std::remove_if(lastError.begin(), lastError.end(), boost::algorithm::is_any_of("\r\n")),
      lastError.end());
}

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

void COracleVMErrorHandler::SetLastErrorCode(const int64_t& code) { lastErrorCode = code; }

std::string COracleVMErrorHandler::GetLastError() const { return lastError; }

int64_t COracleVMErrorHandler::GetLastErrorCode() const { return lastErrorCode; }

}  // namespace OracleVMSDKWrapper
