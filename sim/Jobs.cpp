#include "Jobs.h"

#include <ctime>
#include <utility>

#include "Documents.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;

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

void SetLocked(Inventory::Store& store, const std::vector<ObjectKey>& keys, bool locked) {
  for (const ObjectKey& key : keys) {
    if (object* document = store.Find(key.type, key.id)) {
      (*document)["locked"] = locked;
    }
  }
}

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
  job["progressMessage"] = nullptr;
  job["latestSummaryProgressMessage"] = nullptr;
  job["extraInfo"] = nullptr;
  job["parentJobId"] = nullptr;
  job["childJobIds"] = boost::json::array();
  job["user"] = "@" + user;
  job["abortedByUser"] = nullptr;
  job["startTime"] = NowMs();
  job["endTime"] = nullptr;
  return job;
}

}  // namespace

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

JobEngine::JobEngine(Inventory& inventory, const std::string& user)
    : inventory_(inventory), user_(user), thread_([this] { Run(); }) {}

JobEngine::~JobEngine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JobEngine::SetDurationMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  durationMs_ = ms < 0 ? 0 : ms;
  polls_ = -1;
}

void JobEngine::SetPolls(int polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  polls_ = polls < 0 ? 0 : polls;
}

bool JobEngine::Queue(Inventory::Store& store, JobPlan plan, const JobFault& fault, object* queued,
                      ObjectKey* locked) {
  for (const ObjectKey& key : plan.locks) {
    const object* document = store.Find(key.type, key.id);
    const value* flag = document != nullptr ? document->if_contains("locked") : nullptr;
    if (flag != nullptr && flag->is_bool() && flag->get_bool()) {
      *locked = key;
      return false;
    }
  }
  SetLocked(store, plan.locks, true);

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
  if (fault.neverEnds) {
    return true;  // its objects stay locked
  }
  if (polls_ == 0 || (polls_ < 0 && durationMs_ == 0)) {
    Finish(store, job);
    *queued = *store.Find("Job", job.id);
    return true;
  }
  job.readsLeft = polls_ > 0 ? polls_ : -1;
  job.due = Clock::now() + std::chrono::milliseconds(durationMs_);
  const std::string id = job.id;
  pending_.emplace(id, std::move(job));
  wake_.notify_all();
  return true;
}

void JobEngine::NoteRead(const std::string& jobId) {
  Pending job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(jobId);
    if (found == pending_.end() || found->second.readsLeft < 0 || --found->second.readsLeft > 0) {
      return;
    }
    job = std::move(found->second);
    pending_.erase(found);
  }
  inventory_.With([&](Inventory::Store& store) { Finish(store, job); });
}

void JobEngine::Finish(Inventory::Store& store, const Pending& job) const {
  if (store.Find("Job", job.id) == nullptr) {
    return;  // the inventory was replaced while the job ran
  }
  SetLocked(store, job.plan.locks, false);
  const JobResult result =
      !job.fault.error.empty()
          ? JobResult{job.fault.error, "SERVER", nullptr}
          : (job.plan.effect ? job.plan.effect(store) : JobResult{"", "", nullptr});
  object& document = *store.Find("Job", job.id);
  const char* state = result.error.empty() ? "SUCCESS" : "FAILURE";
  document["jobRunState"] = state;
  document["jobSummaryState"] = state;
  document["done"] = true;
  document["summaryDone"] = true;
  document["endTime"] = NowMs();
  object error;
  if (result.error.empty()) {
    error["message"] = nullptr;
    error["type"] = nullptr;
    document["resultId"] = result.resultId;
  } else {
    error["message"] = result.error;
    error["type"] = result.errorType;
  }
  document["error"] = std::move(error);
}

void JobEngine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    std::vector<Pending> due;
    Clock::time_point next = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.readsLeft < 0 && it->second.due <= now) {
        due.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        if (it->second.readsLeft < 0 && it->second.due < next) {
          next = it->second.due;
        }
        ++it;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      inventory_.With([&](Inventory::Store& store) {
        for (const Pending& job : due) {
          Finish(store, job);
        }
      });
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace ovmsim
