// The manager's jobs. Every write is queued as a job, stored as a "Job"
// document in the inventory (so the read side serves "Job/{id}"), and ends
// later: a set time after it was queued, or at the n-th read of the job. Its
// effect on the inventory is applied when it ends. Until the whole job is
// over ("summaryDone"), the objects it works on carry "locked": true, and a
// write that would work on one of them is refused with the manager's lock
// error.
//
// A write the manager runs in several steps has child jobs: when the job's
// own part ends it is "done" with its own jobRunState, and its children
// (each a Job of its own, with parentJobId) start; they end one period
// later, and only then is the parent "summaryDone", its jobSummaryState
// SUCCESS or, when a child failed, FAILURE. The children work on what the
// parent made (a clone's disks are copied into the new VM), so the parent's
// objects and the object it created stay locked while they run. A read of
// a child counts as a read of its parent.
//
// While the engine is held (the manager is STARTING) jobs are queued but do
// not start: they stay CREATED, their reads do not count, and they start
// when it is let go. Every change of a job raises its "generation".
// Thread-safe: a thread of the engine's own ends timed jobs.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Inventory.h"

namespace ovmsim {

// An object by its type ("Vm") and id.
struct ObjectKey {
  std::string type;
  std::string id;
};

// How a job ended. An empty error is a success.
struct JobResult {
  std::string error;            // the job error's "message"
  std::string errorType;        // its "type": "RULE", "SERVER", "LOCK", ...
  boost::json::value resultId;  // the id object of the object created, or null
};

// A failure with an OVMAPI message, the manager's bracketed time stamp
// appended ("OVMAPI_4010E ... [Tue Dec 01 10:12:56 UTC 2015]").
JobResult JobFailure(const std::string& errorType, const std::string& message);

// What a write asks of the engine.
struct JobPlan {
  std::string description;  // also the job's name
  std::vector<ObjectKey> locks;
  // Applied to the store when the job's own part ends (locks already
  // released); checks its own preconditions and changes nothing when it
  // fails.
  std::function<JobResult(Inventory::Store&)> effect;
  // The descriptions of the child jobs that run after a successful own part.
  std::vector<std::string> children;
};

// How a fault bends a job: it fails with this message instead of taking
// effect, never ends, is accepted over its objects' locks and fails with the
// late-lock error, or one child of it fails with childError.
struct JobFault {
  std::string error;
  std::string errorType;  // of `error`; "" is SERVER
  bool neverEnds = false;
  bool lateLock = false;
  int failChild = -1;  // index into JobPlan::children
  std::string childError;
};

// The manager's answer to a write on a locked object (GEN_000029).
boost::json::object LockedError(const ObjectKey& key);

class JobEngine {
 public:
  // Jobs are stored in `inventory`, which must outlive the engine; `user`
  // names the requester in every job (the login name, as the manager
  // writes it).
  JobEngine(Inventory& inventory, const std::string& user);
  ~JobEngine();  // jobs still running are left as they are
  JobEngine(const JobEngine&) = delete;
  JobEngine& operator=(const JobEngine&) = delete;

  // How long the jobs queued from now on run: this many milliseconds
  // (default 300; 0 ends them when queued), or until the n-th read of
  // "Job/{id}" (0 ends them when queued).
  void SetDurationMs(int ms);
  void SetPolls(int polls);
  // What the two above last set: the duration, and the polls (-1 for timed
  // jobs).
  int DurationMs();
  int Polls();

  // The error type the late-lock failure ends with (default "LOCK").
  void SetLateLockErrorType(const std::string& type);

  // The user the jobs are requested by.
  const std::string& User() const { return user_; }

  // Holds the jobs queued from now on (they do not start), or lets every
  // held job start. Takes the inventory's lock.
  void SetHeld(bool held);

  // Queues a job; to be called under the inventory's lock, with its store.
  // When an object of plan.locks is locked, queues nothing, names it in
  // *locked and returns false. Otherwise returns true and gives the job as
  // it was queued (id links written against kStoredRestRoot).
  bool Queue(Inventory::Store& store, JobPlan plan, const JobFault& fault,
             boost::json::object* queued, ObjectKey* locked);

  // Counts a read of "Job/{jobId}", before it is answered: under SetPolls(n)
  // the job's own part, and then its children, end at their n-th read.
  // Takes the inventory's lock.
  void NoteRead(const std::string& jobId);

  // Aborts a job that is not done: it (or the child) ends in FAILURE with
  // error type ABORT and abortedByUser naming `user`, its effect not
  // applied. False with the reason when there is no such job or it is done.
  // To be called under the inventory's lock, with its store.
  bool Abort(Inventory::Store& store, const std::string& jobId, const std::string& user,
             std::string* reason);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::string id;
    JobPlan plan;
    JobFault fault;
    bool waiting = false;               // queued while held, not started
    bool ownDone = false;               // the children run
    std::vector<std::string> childIds;  // once spawned
    std::vector<ObjectKey> held;        // locked while the children run
    bool never = false;                 // ends only when aborted
    int polls = -1;                     // reads a period takes; -1 when timed
    int readsLeft = -1;
    int durationMs = 0;
    Clock::time_point due;
  };

  // Ends the job's current period: its own part, or its children. True
  // when the job is over.
  bool Advance(Inventory::Store& store, Pending& job) const;
  void StartPeriod(Pending& job) const;
  void Run();

  Inventory& inventory_;
  const std::string user_;

  std::mutex mutex_;  // taken after the inventory's lock, never before it
  std::condition_variable wake_;
  int durationMs_ = 300;
  int polls_ = -1;  // -1: timed jobs
  bool held_ = false;
  std::string lateLockType_ = "LOCK";
  std::map<std::string, Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ovmsim
