// What a call came to, as a value: the kind of failure, the codes the
// manager gave and whether trying again can help. Every layer of the
// library hands one up; the facade's GetLastErrorInfo returns the last
// failure's, and GetLastError is its message.
#pragma once

#include <cstdint>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

enum class EOutcomeKind {
  Ok,
  InvalidInput,        // a value the caller gave was refused before anything was sent
  NotConnected,        // no Connect, or the last failed before a request; a manager not RUNNING
  NoAnswer,            // no HTTP answer came (refused, reset, timed out)
  TlsRefused,          // the manager's certificate or the handshake was refused
  HttpStatus,          // an HTTP error status without the manager's error document
  ManagerError,        // the manager refused the request with its error document
  JobFailed,           // the manager's job ended in failure
  JobTimedOut,         // the job did not end within the wait limit; it may still run
  NotFound,            // the object is not on the manager (HTTP 404, or no such name)
  AmbiguousName,       // several objects carry the name
  UnreadableDocument,  // an answer that is not the document expected
  TooLarge,            // an answer larger than the limit
  LocalFile,           // a file of this machine (CA file, journal folder) cannot be used
};

// The manager's wsErrorCode of a lock refused at once, and the job error
// type of a lock met while the job ran.
inline constexpr const char kLockedCode[] = "GEN_000029";
inline constexpr const char kLockJobErrorType[] = "LOCK";

// Whether the manager's own message, whole and as it gave it, tells the
// late-lock failure of a virtual-disk delete: it names both
// "OVMAPI_A019E" and "late lock exception", in either order, letter case
// as given. Its error type is not known, so it is not read.
inline bool IsLateLockMessage(const std::string& managerMessage) {
  return managerMessage.find("OVMAPI_A019E") != std::string::npos &&
         managerMessage.find("late lock exception") != std::string::npos;
}

// Whether trying the same call again later can help, by kind:
//   NoAnswer, JobTimedOut                       yes: the manager may answer, the job may end
//   ManagerError with wsErrorCode GEN_000029    yes: the lock goes when its job ends
//   JobFailed with job error type LOCK          yes: the same
//   HttpStatus 502, 503, 504                    yes: a gateway or a manager not ready
//   every other kind and code                   no: a refusal, a rule, not found, local
inline bool RetryCanHelp(EOutcomeKind kind, int64_t httpStatus, const std::string& wsErrorCode,
                         const std::string& jobErrorType) {
  switch (kind) {
    case EOutcomeKind::NoAnswer:
    case EOutcomeKind::JobTimedOut:
      return true;
    case EOutcomeKind::ManagerError:
      return wsErrorCode == kLockedCode;
    case EOutcomeKind::JobFailed:
      return jobErrorType == kLockJobErrorType;
    case EOutcomeKind::HttpStatus:
      return httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
    default:
      return false;
  }
}

struct SOracleVMOutcome {
  EOutcomeKind kind = EOutcomeKind::Ok;
  int64_t httpStatus = 0;    // the HTTP status when an answer came, else 0
  std::string wsErrorCode;   // the manager's code ("GEN_000002"), when it gave one
  std::string jobErrorType;  // the failed job's error type ("LOCK", "RULE"), when a job failed
  bool retryable = false;    // RetryCanHelp of the above
  std::string message;       // readable, one line, secrets hidden
  // The manager's job of the write the call was at when it failed, when
  // the manager's answer named one ("1448899976257"); else empty.
  std::string jobId;
  // True when a write was sent and what came of it is not known: its
  // answer never came, or its job was not seen to end (NoAnswer,
  // JobTimedOut, or a job poll that failed). The object may have been made
  // or changed. A NoAnswer with this set is not retryable: the same write
  // sent again may make a second object. The journal keeps the workflow's
  // record, and its recovery settles the write from the manager.
  bool writeMayHaveHappened = false;
  // The manager's message (of its error document or of the failed job)
  // tells its late-lock failure (IsLateLockMessage), read before the
  // message above was cleaned and cut.
  bool lateLock = false;

  bool Ok() const { return kind == EOutcomeKind::Ok; }

  // The one way to make a failure: the message is cleaned as every error
  // text is (one line, secrets hidden, a few KB at most) and retryable
  // follows from the rest.
  static SOracleVMOutcome Failure(EOutcomeKind kind, const std::string& message,
                                  int64_t httpStatus = 0, const std::string& wsErrorCode = "",
                                  const std::string& jobErrorType = "");
};

// The kind's name ("noAnswer"), for logs and tests.
const char* OutcomeKindName(EOutcomeKind kind);

}  // namespace OracleVMSDKWrapper
