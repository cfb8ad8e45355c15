// Faults a test sets on a simulator: for requests of a method whose path
// matches a pattern, an HTTP failure or a canned answer, a job that fails or
// never ends, a delay, or a connection dropped without an answer. They apply
// before a request is handled, to reads and writes alike. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Jobs.h"

namespace re2 {
class RE2;
}

namespace ovmsim {

struct Fault {
  std::string method;        // "GET", "POST", "PUT", "DELETE" or "" for any
  std::string pathPattern;   // a regular expression (RE2 syntax, bytes) matched against the
                             // whole path below the REST root, decoded, without query, e.g.
                             // "VmDiskMapping/.*"; matched in time linear in the path, so no
                             // pattern can make a request slow; one that is not valid
                             // matches nothing
  int httpStatus = 0;        // answer this status with an error document (0: no HTTP fault)
  std::string errorMessage;  // the error document's "message" (for httpStatus), or
  std::string responseBody;  // with httpStatus: answer exactly this body instead (any
                             // status, 200 included); Content-Type "application/json"
                             // unless responseContentType says otherwise
  std::string responseContentType;
  std::string jobError;      // the write's job ends in FAILURE with this message, taken
                             // as it is (it may hold "\n"), instead of taking effect; a
                             // write refused at once (404, locked) is refused as ever
  std::string jobErrorType;  // the error type of that failure ("": SERVER), e.g. LOCK
  // With httpStatus and errorMessage: the error document's wsErrorCode (and
  // errorCode, its number), any code, the message then taken as it is.
  std::string wsErrorCode;
  bool jobNeverEnds = false;  // the write's job stays RUNNING for ever
  // The write is accepted even over a lock (not refused at once with 409)
  // and its job fails later with the late-lock error (error type LOCK).
  bool lateLock = false;
  // Of a write run with child jobs: the child of this index fails (with
  // childJobError taken as it is, or a message of its own) while the
  // parent's own part succeeds.
  int failChild = -1;
  std::string childJobError;
  int delayMs = 0;              // wait before answering
  bool dropConnection = false;  // close the connection without an answer
  int times = -1;               // how many matching requests it applies to (-1: all)
  // With httpStatus: only the first breakBodyAfter bytes of the body go out
  // (-1: all of it), then the connection stalls for stallMs and is closed
  // (SlowBody.h): a body dropped, or stalled, mid-way.
  int breakBodyAfter = -1;
  int stallMs = 0;
};

// Faults given from outside the process (POST /ovmsim/faults, ovmsim
// --faults FILE) as JSON: a list of objects whose members are the fields of
// Fault by name, each of its kind; members left out keep their defaults.
// The text is untrusted: false with the first fault (the element and the
// member) for anything else, such as an unknown member, a value of the
// wrong kind or out of range, a method other than GET, POST, PUT, DELETE
// or "", a pattern that is not a regular expression, a content type that
// is not one header line, more than kMaxFaults faults or more than
// kMaxFaultText bytes of text.
constexpr size_t kMaxFaults = 1000;
constexpr size_t kMaxFaultText = 1 << 20;
bool ParseFaults(const std::string& jsonText, std::vector<Fault>* faults, std::string* error);

// An HTTP answer a fault gives in place of the resource's.
struct FaultAnswer {
  int status = 0;
  std::string body;
  std::string contentType;
};

// The answer of a fault with an httpStatus: its responseBody; without one,
// the manager's error document carrying errorMessage as it is (its
// wsErrorCode, or else a leading code such as "GEN_000029:", fills
// "wsErrorCode" and "errorCode"); with neither, an empty body.
FaultAnswer HttpAnswerOf(const Fault& fault);

// What a fault does to the job of the write it matches.
JobFault JobFaultOf(const Fault& fault);

class FaultTable {
 public:
  int Add(const Fault& fault);  // returns the handle for Remove
  void Remove(int handle);
  void Clear();
  size_t Count();
  // The first fault, in the order added, whose method and pattern match and
  // that has uses left; that use is counted. False when none applies.
  bool Take(const std::string& method, const std::string& path, Fault* fault);

 private:
  struct Entry {
    int handle;
    Fault fault;
    std::shared_ptr<const re2::RE2> pattern;  // null when the pattern is not valid
    int used;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  int nextHandle_ = 1;
};

}  // namespace ovmsim
