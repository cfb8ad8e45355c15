/*
 * Runs simulated jobs as "Job" documents in the inventory store and applies each plan's effect
 * when its period ends. Queue locks the plan's objects and records a pending entry; the engine's
 * thread (by deadline), NoteRead (by count of reads) or Queue itself then calls Advance, once for
 * the job's own part and once more if it has children. Abort ends a job without its effect.
 * Documents are guarded by the inventory's lock and the pending entries by mutex_, which is always
 * taken second, so the thread drops mutex_ before it enters With.
 */
#include "Jobs.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "Documents.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;

// Wall-clock milliseconds for the documents' startTime and endTime. Deadlines use the steady Clock
// instead, so a change of system time does not move them.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// As the manager's Java side prints a date: "Tue Dec 01 10:12:56 UTC 2015".
std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S UTC %Y", &parts);
  return text;
}

// Keys with no stored object are skipped, so a plan may name an object that has since been
// removed.
void SetLocked(Inventory::Store& store, const std::vector<ObjectKey>& keys, bool locked) {
  for (const ObjectKey& key : keys) {
    if (object* document = store.Find(key.type, key.id)) {
      (*document)["locked"] = locked;
    }
  }
}

// Every change of a job raises its generation, as the manager's does.
void Touch(object& job) { job["generation"] = IntMember(job, "generation", 0) + 1; }

object JobDocument(const std::string& id, const std::string& description, const std::string& user) {
  object job = ObjectHeader("Job", id, description, kStoredRestRoot);
  job["description"] = description;
  job["userData"] = nullptr;
  job["resourceGroupIds"] = nullptr;
  job["resultId"] = nullptr;
  job["jobRunState"] = "RUNNING";
  job["jobSummaryState"] = "RUNNING";
  job["done"] = false;
  job["summaryDone"] = false;
  job["jobGroup"] = false;
  job["error"] = nullptr;
  job["progressMessage"] = "Running: " + description;
  job["latestSummaryProgressMessage"] = "";
  job["extraInfo"] = nullptr;
  job["parentJobId"] = nullptr;
  job["childJobIds"] = boost::json::array();
  job["user"] = user;
  job["abortedByUser"] = nullptr;
  job["startTime"] = NowMs();
  job["endTime"] = nullptr;
  return job;
}

// Both members are present even on success, as nulls.
object ErrorOf(const JobResult& result) {
  object error;
  if (result.error.empty()) {
    error["message"] = nullptr;
    error["type"] = nullptr;
  } else {
    error["message"] = result.error;
    error["type"] = result.errorType;
  }
  return error;
}

// The job itself ends: `done`, its own state and error; with `summary` also
// its summary.
void EndOwn(object& document, const JobResult& result, bool summary) {
  Touch(document);
  const char* state = result.error.empty() ? "SUCCESS" : "FAILURE";
  document["jobRunState"] = state;
  document["done"] = true;
  document["progressMessage"] = nullptr;
  document["error"] = ErrorOf(result);
  // A failed job keeps the null resultId it was created with.
  if (result.error.empty()) {
    document["resultId"] = result.resultId;
  }
  // With children to come, endTime stays null and summaryDone false until Advance ends the
  // children.
  document["jobSummaryState"] = summary ? state : "CHILD_RUNNING";
  if (summary) {
    document["summaryDone"] = true;
    document["endTime"] = NowMs();
  }
}

}  // namespace

// The appended stamp keeps the error non-empty even for an empty message, so the result always
// counts as a failure.
JobResult JobFailure(const std::string& errorType, const std::string& message) {
  JobResult result;
  result.error = message + " [" + Stamp() + "]";
  result.errorType = errorType;
  return result;
}

object LockedError(const ObjectKey& key) {
  return ErrorDocument("GEN_000029", "Object " + key.id + " of type " + key.type +
                                         " could not be modified as it was locked when it was "
                                         "fetched.");
}

// thread_ is the last member declared, so Run() starts only once the mutex, the condition variable
// and the pending map exist. Keep it last.
JobEngine::JobEngine(Inventory& inventory, const std::string& user)
    : inventory_(inventory), user_(user), thread_([this] { Run(); }) {}

// Must not run while the caller holds the inventory's lock: the thread may be waiting for it in
// With, and join() would never return.
JobEngine::~JobEngine() {
  {
    // Set under the mutex so that Run cannot test the flag, miss the notify and then sleep for
    // good.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Also switches back from counting reads to timing. Jobs already queued keep the values copied
// into them by Queue.
void JobEngine::SetDurationMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  durationMs_ = ms < 0 ? 0 : ms;
  polls_ = -1;
}

// Holding affects only jobs queued afterwards; those already started run on. Letting go restarts
// startTime and the period, so the time spent waiting does not count.
void JobEngine::SetHeld(bool held) {
  inventory_.With([&](Inventory::Store& store) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    if (held) {
      return;
    }
    for (auto& entry : pending_) {
      Pending& job = entry.second;
      if (!job.waiting) {
        continue;
      }
      job.waiting = false;
      if (object* document = store.Find("Job", job.id)) {
        Touch(*document);
        (*document)["jobRunState"] = "RUNNING";
        (*document)["jobSummaryState"] = "RUNNING";
        (*document)["progressMessage"] = "Running: " + job.plan.description;
        (*document)["startTime"] = NowMs();
      }
      StartPeriod(job);
      // StartPeriod alone would give a job with polls 0 a deadline durationMs away, such as 300
      // ms; this makes it due at once for the engine's thread.
      if (!job.never && (job.polls == 0 || (job.polls < 0 && job.durationMs == 0))) {
        job.due = Clock::now();  // a job that ends when queued ends now
      }
    }
  });
  wake_.notify_all();
}

// Read when a job ends, not when it is queued, so it also applies to jobs already pending.
void JobEngine::SetLateLockErrorType(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  lateLockType_ = type;
}

// A negative count becomes 0, not timed mode; only SetDurationMs brings that back.
void JobEngine::SetPolls(int polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  polls_ = polls < 0 ? 0 : polls;
}

int JobEngine::DurationMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return durationMs_;
}

int JobEngine::Polls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

bool JobEngine::Queue(Inventory::Store& store, JobPlan plan, const JobFault& fault, object* queued,
                      ObjectKey* locked) {
  // All keys are checked before any is locked, so a refusal leaves the store untouched.
  if (!fault.lateLock) {
    for (const ObjectKey& key : plan.locks) {
      if (const object* document = store.Find(key.type, key.id)) {
        if (BoolMember(*document, "locked")) {
          *locked = key;
          return false;
        }
      }
    }
    SetLocked(store, plan.locks, true);
  } else {
    // With its list empty, this job cannot release the other job's locks when it ends.
    plan.locks.clear();  // another job holds them; this one finds out late
  }

  Pending job;
  job.id = store.NewJobId();
  object document = JobDocument(job.id, plan.description, user_);
  *queued = document;
  (*queued)["jobRunState"] = "CREATED";
  (*queued)["jobSummaryState"] = "CREATED";
  store.Put("Job", std::move(document));
  job.plan = std::move(plan);
  job.fault = fault;

  std::lock_guard<std::mutex> lock(mutex_);
  job.never = fault.neverEnds;  // its objects stay locked
  job.polls = polls_;
  job.durationMs = durationMs_;
  if (held_) {
    job.waiting = true;
    object& stored = *store.Find("Job", job.id);
    stored["jobRunState"] = "CREATED";
    stored["jobSummaryState"] = "CREATED";
    stored["progressMessage"] = nullptr;
    job.due = Clock::time_point::max();
    // Copied first because the emplace moves job, its id included.
    const std::string id = job.id;
    pending_.emplace(id, std::move(job));
    return true;
  }
  // Ends the job before Queue returns, without the thread: one Advance for the own part, a second
  // if it has children. The caller then gets the finished document instead of the CREATED one.
  if (!job.never && (polls_ == 0 || (polls_ < 0 && durationMs_ == 0))) {
    while (!Advance(store, job)) {
    }
    *queued = *store.Find("Job", job.id);
    return true;
  }
  StartPeriod(job);
  const std::string id = job.id;
  pending_.emplace(id, std::move(job));
  wake_.notify_all();
  return true;
}

// Starts one period, for the own part or for the children. With polls 3, readsLeft is 3 and the
// deadline is never reached; with polls -1 and 300 ms, readsLeft is -1, which NoteRead ignores,
// and the deadline is 300 ms from now.
void JobEngine::StartPeriod(Pending& job) const {
  job.readsLeft = job.polls > 0 ? job.polls : -1;
  job.due = job.never || job.polls > 0 ? Clock::time_point::max()
                                       : Clock::now() + std::chrono::milliseconds(job.durationMs);
}

void JobEngine::NoteRead(const std::string& jobId) {
  inventory_.With([&](Inventory::Store& store) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      Pending& job = it->second;
      const bool mine = job.id == jobId || std::find(job.childIds.begin(), job.childIds.end(),
                                                     jobId) != job.childIds.end();
      if (!mine) {
        continue;
      }
      // With polls 3 the third read ends the own part; if there are children, StartPeriod resets
      // the count and the sixth read ends them.
      if (!job.never && !job.waiting && job.readsLeft > 0 && --job.readsLeft == 0) {
        if (Advance(store, job)) {
          pending_.erase(it);
        } else {
          StartPeriod(job);
        }
      }
      return;
    }
  });
}

bool JobEngine::Abort(Inventory::Store& store, const std::string& jobId, const std::string& user,
                      std::string* reason) {
  object* document = store.Find("Job", jobId);
  if (document == nullptr) {
    *reason = "No job " + jobId;
    return false;
  }
  // A parent whose own part has ended is already "done", so it is refused here even while its
  // children run.
  if (BoolMember(*document, "done")) {
    *reason = "Job " + jobId + " is done and cannot be aborted";
    return false;
  }
  JobResult aborted;
  aborted.error = "OVMAPI_4012E Job aborted by user " + user + " [" + Stamp() + "]";
  aborted.errorType = "ABORT";
  (*document)["abortedByUser"] = user;
  EndOwn(*document, aborted, true);

  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pending_.find(jobId);
  // A child's id is not a key of pending_. Its parent therefore stays pending, finds the child in
  // FAILURE at the end of the period and fails its summary.
  if (found != pending_.end()) {
    SetLocked(store, found->second.plan.locks, false);
    SetLocked(store, found->second.held, false);
    pending_.erase(found);
  }
  return true;
}

// Needs both the inventory's lock and mutex_ held. The plan's effect runs inside, so it must work
// through the store it is given and call neither the inventory's nor the engine's locking methods.
bool JobEngine::Advance(Inventory::Store& store, Pending& job) const {
  object* document = store.Find("Job", job.id);
  if (document == nullptr) {
    return true;  // the inventory was replaced while the job ran
  }
  if (!job.ownDone) {
    // Released before the effect so that it meets unlocked objects; no other thread sees the gap,
    // as the inventory's lock is held.
    SetLocked(store, job.plan.locks, false);
    JobResult result;
    // Late lock wins over a set error, and either one keeps the effect from running.
    if (job.fault.lateLock) {
      result =
          JobFailure(lateLockType_, "OVMAPI_A019E Server Failed Command: " + job.plan.description +
                                        ", late lock exception");
    } else if (!job.fault.error.empty()) {
      result = JobResult{job.fault.error,
                         job.fault.errorType.empty() ? "SERVER" : job.fault.errorType, nullptr};
    } else if (job.plan.effect) {
      result = job.plan.effect(store);
    }
    const bool children = result.error.empty() && !job.plan.children.empty();
    // Looked up again because the effect may have put or removed jobs, which invalidates the
    // earlier pointer. The Put of each child below calls for the same.
    document = store.Find("Job", job.id);
    EndOwn(*document, result, !children);
    if (!children) {
      return true;
    }
    job.ownDone = true;
    // The children work on the job's objects and on what it made.
    job.held = job.plan.locks;
    if (result.resultId.is_object()) {
      const std::string modelType = StringMember(result.resultId.get_object(), "type");
      const size_t dot = modelType.rfind('.');
      // Keeps what follows the last dot: "a.b.Vm" has it at 3, so substr(4) gives "Vm". Without a
      // dot the whole name is used.
      job.held.push_back({modelType.substr(dot == std::string::npos ? 0 : dot + 1),
                          StringMember(result.resultId.get_object(), "value")});
    }
    SetLocked(store, job.held, true);
    boost::json::array childRefs;
    for (const std::string& description : job.plan.children) {
      const std::string childId = store.NewJobId();
      object child = JobDocument(childId, description, user_);
      child["parentJobId"] = (*store.Find("Job", job.id))["id"];
      childRefs.push_back(child["id"]);
      store.Put("Job", std::move(child));
      job.childIds.push_back(childId);
    }
    (*store.Find("Job", job.id))["childJobIds"] = std::move(childRefs);
    return false;
  }
  bool failed = false;
  for (size_t i = 0; i < job.childIds.size(); ++i) {
    object* child = store.Find("Job", job.childIds[i]);
    if (child == nullptr) {
      continue;
    }
    // A child already done was aborted; its FAILURE is kept and still counted below.
    if (!BoolMember(*child, "done")) {
      const bool fails = job.fault.failChild == static_cast<int>(i);
      EndOwn(*child,
             !fails ? JobResult{}
             : job.fault.childError.empty()
                 ? JobFailure("SERVER", "OVMAPI_4010E " + job.plan.children[i] + " failed.")
                 : JobResult{job.fault.childError, "SERVER", nullptr},
             true);
    }
    failed = failed || StringMember(*child, "jobRunState") == "FAILURE";
  }
  SetLocked(store, job.held, false);
  document = store.Find("Job", job.id);
  Touch(*document);
  (*document)["jobSummaryState"] = failed ? "FAILURE" : "SUCCESS";
  (*document)["summaryDone"] = true;
  (*document)["endTime"] = NowMs();
  return true;
}

void JobEngine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& entry : pending_) {
      next = std::min(next, entry.second.due);
    }
    if (next <= Clock::now()) {
      // With takes the inventory's lock, so mutex_ must be let go first. Jobs may change in
      // between, which is why the deadlines are checked again inside.
      lock.unlock();
      inventory_.With([&](Inventory::Store& store) {
        std::lock_guard<std::mutex> relock(mutex_);
        const Clock::time_point now = Clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
          Pending& job = it->second;
          if (job.due > now) {
            ++it;
          } else if (Advance(store, job)) {
            it = pending_.erase(it);
          } else {
            StartPeriod(job);
            ++it;
          }
        }
      });
      lock.lock();
      // Starts over, since stopping_ or the pending jobs may have changed while the mutex was
      // free.
      continue;
    }
    // No job is timed, so only a notify from Queue, SetHeld or the destructor can bring work.
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace ovmsim
