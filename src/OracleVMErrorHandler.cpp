/*
 * Turns failed requests, error documents, failed jobs and refused links into an SOracleVMOutcome
 * and keeps the latest one as the last error. The static From functions only build an outcome,
 * while the SetLast functions store one in lastOutcome. Failure is where the outcomes made here
 * get their retry flag and cleaned message. lastErrorCode is separate state, set only by
 * SetLastErrorCode, and SetLastErrorFromResponse reads it as the HTTP status, so the code has to
 * be set before the body is handed in.
 */
#include "OracleVMErrorHandler.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>

#include "DebugLog.h"
#include "OracleVMLinks.h"
#include "Redaction.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

namespace {

// The manager's wsErrorCode for an object it does not have.
const char kNotFoundCode[] = "GEN_000002";

// OutcomeKindName searches this table, so a new EOutcomeKind needs a row here or its name comes
// out as "unknown".
const std::pair<EOutcomeKind, const char*> kKindNames[] = {
    {EOutcomeKind::Ok, "ok"},
    {EOutcomeKind::InvalidInput, "invalidInput"},
    {EOutcomeKind::NotConnected, "notConnected"},
    {EOutcomeKind::NoAnswer, "noAnswer"},
    {EOutcomeKind::TlsRefused, "tlsRefused"},
    {EOutcomeKind::HttpStatus, "httpStatus"},
    {EOutcomeKind::ManagerError, "managerError"},
    {EOutcomeKind::JobFailed, "jobFailed"},
    {EOutcomeKind::JobTimedOut, "jobTimedOut"},
    {EOutcomeKind::NotFound, "notFound"},
    {EOutcomeKind::AmbiguousName, "ambiguousName"},
    {EOutcomeKind::UnreadableDocument, "unreadableDocument"},
    {EOutcomeKind::TooLarge, "tooLarge"},
    {EOutcomeKind::LocalFile, "localFile"},
};

}  // namespace

// The returned text is a string literal, so callers may keep the pointer and must not free it.
const char* OutcomeKindName(EOutcomeKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.first == kind) return entry.second;
  }
  return "unknown";
}

SOracleVMOutcome SOracleVMOutcome::Failure(EOutcomeKind kind, const std::string& message,
                                           int64_t httpStatus, const std::string& wsErrorCode,
                                           const std::string& jobErrorType) {
  SOracleVMOutcome outcome;
  outcome.kind = kind;
  outcome.httpStatus = httpStatus;
  outcome.wsErrorCode = wsErrorCode;
  outcome.jobErrorType = jobErrorType;
  // Worked out from the kind, status and codes, not from the message, so rewording a message
  // cannot change whether a retry is advised.
  outcome.retryable = RetryCanHelp(kind, httpStatus, wsErrorCode, jobErrorType);
  outcome.message = COracleVMErrorHandler::ErrorText(message);
  return outcome;
}

// The parser is borrowed: the handler never deletes it, so it has to outlive the handler's use of
// it.
COracleVMErrorHandler::COracleVMErrorHandler(COracleVMParser* jsonParser)
    : lastOutcome(), parser(jsonParser), lastErrorCode(0) {}

COracleVMErrorHandler::~COracleVMErrorHandler() { parser = nullptr; }

std::string COracleVMErrorHandler::ErrorText(const std::string& text) {
  // The text may quote the manager, which may quote the request. Cleaned
  // before it is hidden: a secret cut by a line break is whole again then.
  std::string clean = text;
  // Line breaks are removed, not replaced by spaces: "ab\r\ncd" becomes "abcd".
  clean.erase(std::remove_if(clean.begin(), clean.end(), boost::algorithm::is_any_of("\r\n")),
              clean.end());
  return Redaction::Quote(clean);
}

void COracleVMErrorHandler::SetLastError(EOutcomeKind kind, const std::string& text) {
  // Starts afresh: status and error codes of the previous outcome are not carried over, unlike in
  // the form that takes only a text.
  lastOutcome = SOracleVMOutcome::Failure(kind, text);
}

void COracleVMErrorHandler::SetLastError(const std::string& text) {
  // Rewords the last error but keeps its kind, status and codes, so a caller can add context
  // without losing the cause. If the last outcome was Ok there is no cause to keep, and the kind
  // becomes InvalidInput so that the result is a failure.
  SOracleVMOutcome outcome = lastOutcome;
  if (outcome.Ok()) outcome.kind = EOutcomeKind::InvalidInput;
  lastOutcome = SOracleVMOutcome::Failure(outcome.kind, text, outcome.httpStatus,
                                          outcome.wsErrorCode, outcome.jobErrorType);
}

void COracleVMErrorHandler::SetLastErrorFromResponse(const std::string& body) {
  // With no body or no parser there is nothing to read, and the previous outcome stays in place.
  if (body.empty() || parser == nullptr) return;
  lastOutcome = FromErrorDocument(body, lastErrorCode, *parser);
}

void COracleVMErrorHandler::SetLastOutcome(const SOracleVMOutcome& outcome) {
  lastOutcome = outcome;
}

SOracleVMOutcome COracleVMErrorHandler::FromFailedRequest(const SRestAnswer& answer,
                                                          COracleVMParser& parser) {
  using K = EOutcomeKind;
  // Nothing was sent, so there is no status or body to judge. A kind still at Ok is turned into
  // NotConnected, because a failed request must not yield an outcome that reads as success.
  if (!answer.sent) {
    return SOracleVMOutcome::Failure(
        answer.failureKind == K::Ok ? K::NotConnected : answer.failureKind, answer.failure);
  }
  // No HTTP answer came. A precise kind such as TlsRefused or TooLarge keeps its own text; the
  // rest become NoAnswer, where a failure of "timed out" reads "No answer from the manager: timed
  // out".
  if (answer.status <= 0) {
    if (answer.failureKind != K::Ok && answer.failureKind != K::NoAnswer) {
      return SOracleVMOutcome::Failure(answer.failureKind, answer.failure);
    }
    return SOracleVMOutcome::Failure(
        K::NoAnswer, answer.failure.empty() ? "No answer from the manager"
                                            : "No answer from the manager: " + answer.failure);
  }
  return FromErrorDocument(answer.body, answer.status, parser);
}

SOracleVMOutcome COracleVMErrorHandler::FromErrorDocument(const std::string& body, int64_t status,
                                                          COracleVMParser& parser) {
  using K = EOutcomeKind;
  SErrorInfoLib error;
  if (!body.empty()) {
    // Whatever the parse reports: a body that is no error document (an
    // HTML page) leaves the record empty.
    parser.ParseObject(body, error);
  }
  // Either sign is enough: a status of 500 whose document carries kNotFoundCode is NotFound, and
  // so is a 404 with an empty body.
  const bool notFound = status == 404 || error.wsErrorCode == kNotFoundCode;
  if (!error.message.empty()) {
    SOracleVMOutcome outcome = SOracleVMOutcome::Failure(notFound ? K::NotFound : K::ManagerError,
                                                         error.message, status, error.wsErrorCode);
    // Judged on the manager's own text, not on outcome.message, which ErrorText has already
    // changed. It is set here because Failure does not take it.
    outcome.lateLock = IsLateLockMessage(error.message);
    return outcome;
  }
  const K kind = notFound ? K::NotFound : K::HttpStatus;
  // Reached only when the manager gave no message; a 401 with a message was returned above in the
  // manager's words.
  if (status == 401) {
    return SOracleVMOutcome::Failure(
        kind, "The manager refused the user name or password (HTTP 401)", status);
  }
  // A 503 with an HTML page gives "The manager answered HTTP 503 without an error message". The
  // cast makes the argument match %lld wherever int64_t is another type.
  return SOracleVMOutcome::Failure(
      kind,
      StringUtil::Format("The manager answered HTTP %lld without an error message",
                         static_cast<long long>(status)),
      status, error.wsErrorCode);
}

SOracleVMOutcome COracleVMErrorHandler::FromFailedJob(const SJobInfoLib& job) {
  // The job's own message wins. Without one, the id, description and run state are put together so
  // that the failure can still be traced to its job.
  const std::string message =
      !job.error.message.empty()
          ? job.error.message
          : StringUtil::Format("Job [%s] [%s] ended in state [%s] without an error message",
                               job.id.value.c_str(), job.description.c_str(),
                               job.jobRunState.c_str());
  // The status is 0 and wsErrorCode empty because the failure comes from the job's record, not
  // from an HTTP error; the job's error type is what RetryCanHelp gets to judge by.
  SOracleVMOutcome outcome =
      SOracleVMOutcome::Failure(EOutcomeKind::JobFailed, message, 0, "", job.error.type);
  outcome.lateLock = IsLateLockMessage(job.error.message);
  return outcome;
}

void COracleVMErrorHandler::SetLastErrorFromFailedRequest(const SRestAnswer& answer) {
  lastOutcome = FromFailedRequest(answer, *parser);
}

void COracleVMErrorHandler::SetLastErrorFromJob(const SJobInfoLib& job) {
  lastOutcome = FromFailedJob(job);
}

void COracleVMErrorHandler::SetLastErrorUnreadableAnswer(const std::string& link) {
  // The one place a refused answer is told; its kind is the parser's fault.
  if (parser != nullptr &&
      parser->LastListFault() == COracleVMParser::ListFault::kTooManyElements) {
    SetLastError(
        EOutcomeKind::TooLarge,
        StringUtil::Format(
            "The manager's answer to [%s] holds more than %zu array elements, the limit of "
            "nOracleVMMaxListElements",
            link.c_str(), parser->MaxListElements()));
    return;
  }
  // Shares the kind TooLarge with the case above, as both mean the answer was too big to hold;
  // only the text tells them apart.
  if (parser != nullptr && parser->LastListFault() == COracleVMParser::ListFault::kOutOfMemory) {
    SetLastError(EOutcomeKind::TooLarge,
                 "Reading the manager's answer to [" + link +
                     "] ran out of memory; nOracleVMMaxListElements bounds what a list may make");
    return;
  }
  // No list fault, or no parser to ask: the document itself was not what the caller expected.
  SetLastError(EOutcomeKind::UnreadableDocument,
               "The manager's answer to [" + link + "] is not the document expected");
}

bool COracleVMErrorHandler::MakeLinkOf(std::string& link, const char* format,
                                       const std::vector<std::string>& ids) {
  std::string reason;
  // On failure the reason is both logged and stored as the last error, so a caller that gets false
  // can simply return.
  if (Links::Path(format, ids, link, reason)) {
    return true;
  }
  DebugLog().Error(OVM_FUNC, "%s for resource path [%s]", reason.c_str(), format);
  SetLastError(EOutcomeKind::InvalidInput, reason);
  return false;
}

// Stored apart from lastOutcome: the other setters leave it alone, so it can differ from
// lastOutcome.httpStatus.
void COracleVMErrorHandler::SetLastErrorCode(const int64_t& code) { lastErrorCode = code; }

std::string COracleVMErrorHandler::GetLastError() const { return lastOutcome.message; }

int64_t COracleVMErrorHandler::GetLastErrorCode() const { return lastErrorCode; }

}  // namespace OracleVMSDKWrapper
