// The manager's jobs. Every write is queued as a job, stored as a "Job"
// document in the inventory (so the read side serves "Job/{id}"), and ends
// later: a set time after it was queued, or at the n-th read of the job. Its
// effect on the inventory is applied when it ends. While a job runs, the
// objects it works on carry "locked": true, and a write that would work on
// one of them is refused with the manager's lock error. Thread-safe: a
// thread of the engine's own ends timed jobs.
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
  // Applied to the store when the job ends (locks already released); checks
  // its own preconditions and changes nothing when it fails.
  std::function<JobResult(Inventory::Store&)> effect;
};

// How a fault bends a job: it fails with this message instead of taking
// effect, or never ends.
struct JobFault {
  std::string error;
  bool neverEnds = false;
};

// The manager's answer to a write on a locked object (GEN_000029).
boost::json::object LockedError(const ObjectKey& key);

class JobEngine {
 public:
  // Jobs are stored in `inventory`, which must outlive the engine; `user`
  // names the requester in every job ("@" + user).
  JobEngine(Inventory& inventory, const std::string& user);
  ~JobEngine();  // jobs still running are left as they are
  JobEngine(const JobEngine&) = delete;
  JobEngine& operator=(const JobEngine&) = delete;

  // How long the jobs queued from now on run: this many milliseconds
  // (default 300; 0 ends them when queued), or until the n-th read of
  // "Job/{id}" (0 ends them when queued).
  void SetDurationMs(int ms);
  void SetPolls(int polls);

  // Queues a job; to be called under the inventory's lock, with its store.
  // When an object of plan.locks is locked, queues nothing, names it in
  // *locked and returns false. Otherwise returns true and gives the job as
  // it was queued (id links written against kStoredRestRoot).
  bool Queue(Inventory::Store& store, JobPlan plan, const JobFault& fault,
             boost::json::object* queued, ObjectKey* locked);

  // Counts a read of "Job/{jobId}", before it is answered: under SetPolls(n)
  // the job ends at its n-th read. Takes the inventory's lock.
  void NoteRead(const std::string& jobId);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::string id;
    JobPlan plan;
    JobFault fault;
    int readsLeft = -1;  // > 0 under SetPolls; -1 when timed
    Clock::time_point due;
  };

  void Finish(Inventory::Store& store, const Pending& job) const;
  void Run();

  Inventory& inventory_;
  const std::string user_;

  std::mutex mutex_;  // taken after the inventory's lock, never before it
  std::condition_variable wake_;
  int durationMs_ = 300;
  int polls_ = -1;  // -1: timed jobs
  std::map<std::string, Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ovmsim
