/*
 * Carries out changes on the manager: an operation builds a link and a body, sends them through
 * the write helpers and usually waits for the job the manager queued. SendAndWait is the common
 * path of those writes; WaitForJob polls the job, and its child jobs where needed, and EndWait
 * settles the outcome, then tells the stage hook, then the observer. Failure comes back as false
 * with the reason in the last outcome, one slot that the next failing step overwrites, so code
 * needing an earlier reason copies it first. The query component keeps its own last outcome, which
 * is copied over when a read fails.
 */
#include "OracleVMOperations.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <set>

#include "Clock.h"
#include "JsonUtil.h"
#include "Sleep.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

// The three pointers are stored as given and used without a null check, so they must be valid
// whenever an operation runs.
COracleVMOperations::COracleVMOperations(COracleVMConnection* conn, COracleVMParser* jsonParser,
                                         COracleVMQueries* queryComponent,
                                         const OracleVMSettings& settings)
    : COracleVMErrorHandler(jsonParser),
      debugLog(settings.facilities.log),
      connection(conn),
      parser(jsonParser),
      queries(queryComponent),
      facilities(settings.facilities),
      jobWaitTimeoutMins(settings.jobWaitTimeoutMins),
      jobPollIntervalMs(settings.jobPollIntervalMs),
      adaptivePoll(settings.adaptivePoll),
      abortJobOnTimeout(settings.abortJobOnTimeout) {
  // Told when a setting changes the wait from its default.
  const OracleVMSettings defaults;
  if (jobWaitTimeoutMins != defaults.jobWaitTimeoutMins) {
    debugLog.Debug(OVM_FUNC, "OVM job maximum wait time set to [%lu mins]",
                   static_cast<unsigned long>(jobWaitTimeoutMins));
  }
  if (jobPollIntervalMs != defaults.jobPollIntervalMs) {
    debugLog.Debug(OVM_FUNC, "OVM job poll interval set to [%lu ms]",
                   static_cast<unsigned long>(jobPollIntervalMs));
  }
}

// An empty function switches the reports off, since Notify tests for one before building a report.
void COracleVMOperations::SetJobObserver(JobObserver jobObserver) {
  observer = std::move(jobObserver);
}

// For a write that is waited for, the hook hears Running once the answer is parsed and then one
// end stage from EndWait. A write that failed in sending brings Refused or Unanswered alone.
void COracleVMOperations::SetJobStageHook(JobStageHook hook) { stageHook = std::move(hook); }

COracleVMOperations::~COracleVMOperations() {
  // The pointers are cleared and nothing is deleted: the connection, the parser and the query
  // component belong to the caller and must outlive this object.
  connection = nullptr;
  parser = nullptr;
  queries = nullptr;
}

// ---------------------------------------------------------------------------
// Write helpers

bool COracleVMOperations::SendAndWait(HTTP_REQ_TYPE method, const std::string& link,
                                      const std::string& body, SJobInfoLib& job, bool wait) {
  SRestAnswer answer;
  if (!connection->send(method, link, body, answer)) {
    // Only a delete can turn a 404 into success, because an object already gone is what the caller
    // wanted. No job exists in that case, so job stays as it was passed in.
    if (method == HTTP_REQ_DELETE && answer.status == 404) {
      return GoneByItsOwnLink(link, answer);
    }
    SetLastErrorFromFailedRequest(answer);
    // Not sent, or refused by the manager (4xx): no job, nothing made. A
    // write whose answer never came, or that a gateway failed (5xx), may
    // have been carried out: recovery looks for its job.
    const bool refused = !answer.sent || (answer.status >= 400 && answer.status < 500);
    // This edits the last outcome, so it has to come after the failure was stored above. A 409 is
    // a refusal and skips it; a 503, or a request sent without any answer, is marked as possibly
    // carried out.
    if (!refused) MarkOutcomeUnknown("");
    if (stageHook) {
      stageHook(job, refused ? EJobStage::Refused : EJobStage::Unanswered);
    }
    return false;
  }
  if (!parser->ParseObject(answer.body, job)) {
    SetLastErrorUnreadableAnswer(link);
    return false;
  }
  if (stageHook) {
    stageHook(job, EJobStage::Running);
  }
  // Without wait, true means only that the manager queued the job; its end is then reported to
  // neither the hook nor the observer from here.
  return !wait || WaitForJob(job);
}

// For writes that make an object whose id the caller goes on to use. The id comes from the
// finished job, not from the answer to the write, so this always waits. The result is assigned
// only on full success; on failure the caller's value is unchanged.
bool COracleVMOperations::SendAndGetResult(HTTP_REQ_TYPE method, const std::string& link,
                                           const std::string& body, SIdInfoLib& result) {
  SJobInfoLib job;
  if (!SendAndWait(method, link, body, job, true)) {
    return false;
  }
  if (job.resultId.value.empty()) {
    // A read-back by an empty id or name could read some other object.
    debugLog.Error(OVM_FUNC, "Job [%s] [%s] succeeded without naming the object it made",
                   job.id.value.c_str(), job.description.c_str());
    SetLastError(EOutcomeKind::UnreadableDocument,
                 StringUtil::Format("Job [%s] [%s] succeeded but named no new object",
                                    job.id.value.c_str(), job.description.c_str()));
    return false;
  }
  result = job.resultId;
  return true;
}

bool COracleVMOperations::GoneByItsOwnLink(const std::string& link, const SRestAnswer& refused) {
  // A 404 says the path is wrong, not that the object is gone: a disk named
  // under another repository than its own gets one too. Only a read of the
  // object by its own id ("Type/{id}", the link's last two segments) proves
  // it gone.
  const size_t last = link.rfind('/');
  // For "Repository/R/VirtualDisk/D" this finds the slash before "VirtualDisk", and the read goes
  // to "VirtualDisk/D". A link with a single slash, such as "Vm/V", has no earlier one and is read
  // as it stands.
  const size_t before =
      last == std::string::npos || last == 0 ? std::string::npos : link.rfind('/', last - 1);
  const std::string own = before == std::string::npos ? link : link.substr(before + 1);
  SRestAnswer read;
  if (connection->send(HTTP_REQ_GET, own, "", read)) {
    // A read that succeeds shows that the object exists, so the delete did not work. The reason
    // and status reported are those of the delete's refusal, as the successful read has none to
    // give.
    SOracleVMOutcome failed = FromFailedRequest(refused, *parser);
    SetLastOutcome(SOracleVMOutcome::Failure(
        EOutcomeKind::ManagerError,
        StringUtil::Format("Object [%s] is still there, though the manager answered 404 to the "
                           "delete [%s]: %s",
                           own.c_str(), link.c_str(), failed.message.c_str()),
        refused.status, failed.wsErrorCode));
    return false;
  }
  // Only a second 404 counts as gone. A read that was refused or got no answer proves nothing, so
  // its own failure becomes the last outcome and the delete counts as failed.
  if (read.status != 404) {
    SetLastErrorFromFailedRequest(read);
    return false;
  }
  debugLog.Error(OVM_FUNC, "Object [%s] not found. Assuming it as deleted", link.c_str());
  return true;
}

bool COracleVMOperations::DeleteObjectFromLinkAndWaitForJob(const std::string& link,
                                                            const std::string& body,
                                                            SJobInfoLib& job) {
  return SendAndWait(HTTP_REQ_DELETE, link, body, job, true);
}

bool COracleVMOperations::DeleteObjectFromLinkAndWaitForJob(const std::string& link,
                                                            const std::string& body) {
  // The job is local because this caller wants only the outcome; when the wait fails, EndWait
  // still puts the job's id into the last outcome.
  SJobInfoLib job;
  return SendAndWait(HTTP_REQ_DELETE, link, body, job, true);
}

bool COracleVMOperations::PutObjectToLinkAndWaitForJob(const std::string& link,
                                                       const std::string& body, SJobInfoLib& job) {
  return SendAndWait(HTTP_REQ_PUT, link, body, job, true);
}

bool COracleVMOperations::PutObjectToLinkAndWaitForJob(const std::string& link,
                                                       const std::string& body) {
  SJobInfoLib job;
  return SendAndWait(HTTP_REQ_PUT, link, body, job, true);
}

bool COracleVMOperations::PutObjectToLinkAndGetResult(const std::string& link,
                                                      const std::string& body, SIdInfoLib& result) {
  return SendAndGetResult(HTTP_REQ_PUT, link, body, result);
}

// The one helper that does not wait. The caller receives the queued job and has to follow it,
// since the objects it works on may not be ready when this returns.
bool COracleVMOperations::PostObjectToLinkAndGetJob(const std::string& link,
                                                    const std::string& body, SJobInfoLib& job) {
  return SendAndWait(HTTP_REQ_POST, link, body, job, false);
}

bool COracleVMOperations::PostObjectToLinkAndWaitForJob(const std::string& link,
                                                        const std::string& body, SJobInfoLib& job) {
  return SendAndWait(HTTP_REQ_POST, link, body, job, true);
}

bool COracleVMOperations::PostObjectToLinkAndWaitForJob(const std::string& link,
                                                        const std::string& body) {
  SJobInfoLib job;
  return SendAndWait(HTTP_REQ_POST, link, body, job, true);
}

bool COracleVMOperations::PostObjectToLinkAndGetResult(const std::string& link,
                                                       const std::string& body,
                                                       SIdInfoLib& result) {
  return SendAndGetResult(HTTP_REQ_POST, link, body, result);
}

// A null outcome makes a progress report, a non-null one the final report. In the final report an
// empty text means success, so a failed end has to arrive with its error text already set.
void COracleVMOperations::Notify(const SJobInfoLib& job, int64_t elapsedSecs,
                                 const std::string* outcome) {
  if (!observer) {
    return;
  }
  SJobProgress progress;
  progress.jobId = job.id.value;
  progress.description = job.description;
  progress.runState = job.jobRunState;
  progress.summaryState = job.jobSummaryState;
  progress.done = job.done;
  progress.summaryDone = job.summaryDone;
  progress.progressMessage = job.progressMessage;
  progress.summaryProgressMessage = job.latestSummaryProgressMessage;
  progress.elapsedSecs = elapsedSecs;
  progress.finished = outcome != nullptr;
  progress.succeeded = outcome != nullptr && outcome->empty();
  progress.outcome = outcome != nullptr ? *outcome : std::string();
  // The caller's observer must not unwind through the wait: its fault is
  // told, and the job goes on being waited for.
  try {
    observer(progress);
  } catch (const std::exception& e) {
    debugLog.Warning(OVM_FUNC, "The job observer threw (%s); the wait goes on", e.what());
  } catch (...) {
    debugLog.Warning(OVM_FUNC, "The job observer threw; the wait goes on");
  }
}

// Marks the stored failure as one whose write may have taken effect, so a caller does not treat it
// as "nothing happened". It changes the last outcome in place and therefore needs the failure to
// be stored first. An empty jobId means that no answer named a job.
void COracleVMOperations::MarkOutcomeUnknown(const std::string& jobId) {
  SOracleVMOutcome outcome = GetLastOutcome();
  outcome.jobId = jobId;
  outcome.writeMayHaveHappened = true;
  // Only a missing answer has its retry flag cleared and its message extended. Other kinds, such
  // as a timeout, keep both as they were set and gain just the job id and the mark.
  if (outcome.kind == EOutcomeKind::NoAnswer) {
    // Sent again, the write could be carried out twice.
    outcome.retryable = false;
    outcome.message += jobId.empty()
                           ? "; the write was sent and may have happened"
                           : "; the write may have happened: job " + jobId + " was not seen to end";
  }
  SetLastOutcome(outcome);
}

// The common exit of WaitForJob. For any end but Succeeded the caller must have stored the
// failure, as this adds the job id to it and reads the text back. The order matters: the outcome
// is completed first, so that both the hook and the observer run after it is final and the
// observer gets the full message.
bool COracleVMOperations::EndWait(const SJobInfoLib& job, int64_t elapsedSecs, EJobStage end) {
  const bool succeeded = end == EJobStage::Succeeded;
  if (!succeeded) {
    // These two ends leave the job's result open: it may still be running on the manager or have
    // finished unseen. A Failed job has a known end, so only its id is added.
    if (end == EJobStage::TimedOut || end == EJobStage::Unanswered) {
      MarkOutcomeUnknown(job.id.value);
    } else {
      SOracleVMOutcome outcome = GetLastOutcome();
      outcome.jobId = job.id.value;
      SetLastOutcome(outcome);
    }
  }
  if (stageHook) {
    stageHook(job, end);
  }
  const std::string outcome = succeeded ? std::string() : GetLastError();
  Notify(job, elapsedSecs, &outcome);
  return succeeded;
}

// Asks for the abort and returns without waiting for the job to stop, so true means the request
// was accepted and no more. It goes straight to the connection, which keeps it away from the stage
// hook: it is not a write of its own in a workflow.
bool COracleVMOperations::AbortJob(const std::string& jobId) {
  std::string link;
  if (!MakeLink(link, "Job/%s/abort", jobId)) {
    return false;
  }
  SRestAnswer answer;
  if (!connection->send(HTTP_REQ_PUT, link, "", answer)) {
    SetLastErrorFromFailedRequest(answer);
    return false;
  }
  debugLog.Debug(OVM_FUNC, "Job [%s]: abort asked", jobId.c_str());
  return true;
}

// Whether or not the abort is accepted, the last outcome ends up as JobTimedOut. AbortJob
// overwrites it when it fails, so it is stored again here, with the abort's own reason placed
// inside the new message.
void COracleVMOperations::AbortTimedOutJob(const std::string& jobId) {
  if (AbortJob(jobId)) {
    debugLog.Error(OVM_FUNC, "Job [%s] outlived the wait limit: abort asked", jobId.c_str());
    SetLastError(EOutcomeKind::JobTimedOut,
                 StringUtil::Format("Timeout waiting for job status; job [%s] was asked to abort",
                                    jobId.c_str()));
    return;
  }
  SetLastError(
      EOutcomeKind::JobTimedOut,
      StringUtil::Format("Timeout waiting for job status; the abort of job [%s] failed: %s",
                         jobId.c_str(), GetLastError().c_str()));
}

// Looks for the step that explains why a job failed although its own run state was SUCCESS.
// Children are read in the order the job lists them, and the first one in a state other than
// SUCCESS supplies the message and error type. A child that cannot be read is passed over; if none
// explains the failure, the job's summary state is reported.
SOracleVMOutcome COracleVMOperations::FailedChildOutcome(const SJobInfoLib& job) {
  for (const SIdInfoLib& child : job.childJobIds) {
    SJobInfoLib childJob;
    if (queries->GetJobInfo(child.value, childJob, VM_PROP_ALL) &&
        childJob.jobRunState != "SUCCESS") {
      return SOracleVMOutcome::Failure(
          EOutcomeKind::JobFailed,
          StringUtil::Format("Job [%s] [%s]: its step [%s] [%s] ended in state [%s]: %s",
                             job.id.value.c_str(), job.description.c_str(), child.value.c_str(),
                             childJob.description.c_str(), childJob.jobRunState.c_str(),
                             childJob.error.message.c_str()),
          0, "", childJob.error.type);
    }
  }
  return SOracleVMOutcome::Failure(
      EOutcomeKind::JobFailed,
      StringUtil::Format("Job [%s] [%s] ended with summary state [%s]", job.id.value.c_str(),
                         job.description.c_str(), job.jobSummaryState.c_str()));
}

namespace {

// No wait polls more often than this, whatever the settings say: a job is
// read at most 20 times a second.
constexpr uint32_t kShortestPollMs = 50;

}  // namespace

// Gives the time of the next poll, in milliseconds since the wait began. With a fixed interval
// that is the last answer plus the interval, and 0 for the first poll, which goes out at once. The
// adaptive schedule polls quickly at first and more slowly as the job ages, up to the interval. It
// works only on its arguments, so a schedule can be worked out without a clock.
uint64_t COracleVMOperations::NextPollAtMs(uint64_t lastSentMs, uint64_t lastAnsweredMs,
                                           uint32_t intervalMs, bool adaptive) {
  const uint64_t answered = std::max(lastAnsweredMs, lastSentMs);
  if (!adaptive) {
    return lastSentMs == 0 && answered == 0 ? 0 : answered + intervalMs;
  }
  // A job that ended just after the last poll read it ended at lastSentMs
  // at the earliest; the next answer must come by 1.25 times that plus
  // 50 ms, and takes about as long as the last one did.
  const uint64_t latency = answered - lastSentMs;
  // With a poll sent at 1000 and answered at 1100, latency is 100 and due is 1000 + 250 + 50 =
  // 1300, so the next poll goes out at 1200. The check on due keeps the unsigned subtraction from
  // wrapping when an answer took longer than that.
  const uint64_t due = lastSentMs + lastSentMs / 4 + kShortestPollMs;
  uint64_t at = due > latency ? due - latency : 0;
  // The interval caps the growth, counted from the last sending: sent at 10000 and answered at
  // 10100 with an interval of 2000, the formula gives 12450 and the cap 12000. The final maximum
  // keeps polls 50 ms apart and never before the last answer.
  at = std::min<uint64_t>(at, lastSentMs + intervalMs);
  return std::max({at, lastSentMs + kShortestPollMs, answered});
}

// Polls until the job is over, the limit passes or the job can no longer be followed, and leaves
// through EndWait in each case. The job argument is overwritten by the polls, so its id is copied
// first and used for every request. On return it holds the last state read, which is where
// SendAndGetResult finds the new object's id.
bool COracleVMOperations::WaitForJob(SJobInfoLib& job) {
  const std::string jobId = job.id.value;
  // The settings are unbounded: saturate rather than wrap.
  const uint64_t maxWaitSecs = jobWaitTimeoutMins > std::numeric_limits<uint64_t>::max() / 60
                                   ? std::numeric_limits<uint64_t>::max()
                                   : jobWaitTimeoutMins * 60;
  // The setting is held between 50 ms and the largest 32-bit value: a setting of 0 or 10 becomes
  // 50, and a huge one is cut off instead of losing its upper bits in the cast.
  const uint32_t intervalMs = static_cast<uint32_t>(
      std::min<uint64_t>(std::max<uint64_t>(jobPollIntervalMs, kShortestPollMs),
                         std::numeric_limits<uint32_t>::max()));
  // Poll times count from the write's answer, on a clock never set back.
  const int64_t startMs = SteadyMilliseconds();
  const auto sinceStartMs = [startMs] {
    return static_cast<uint64_t>(std::max<int64_t>(SteadyMilliseconds() - startMs, 0));
  };
  uint64_t lastSentMs = 0;
  uint64_t lastAnsweredMs = 0;
  // Two clocks are in use: the steady one above spaces the polls, while this one, supplied by the
  // facilities, measures the time limit and the seconds told to the observer.
  const int64_t start = facilities.NowSeconds();
  int64_t elapsed = 0;
  // The observer learns of the job as the write queued it, before any poll.
  if (!jobId.empty()) {
    Notify(job, elapsed, nullptr);
  }
  // A manager that does not report summaryDone: a job that succeeded is
  // over once its child jobs are (their objects stay locked until then).
  std::set<std::string> childrenOver;
  bool childFailed = false;
  const auto overWithChildren = [&](const SJobInfoLib& polled, bool* readFailed) {
    if (!JobIsOver(polled)) return false;
    // A reported summary state covers the children, so they need no reads. A job that did not
    // succeed is over as well, whatever its children do, because their state could not turn it
    // into a success.
    if (polled.hasSummaryDone || polled.jobRunState != "SUCCESS") return true;
    for (const SIdInfoLib& child : polled.childJobIds) {
      // Children seen to be over are not read again, which saves a request per child on each poll.
      // Their failure must then be remembered in childFailed, since a later round skips them and
      // would not see it.
      if (childrenOver.count(child.value) != 0) continue;
      SJobInfoLib childJob;
      if (!queries->GetJobInfo(child.value, childJob, VM_PROP_ALL)) {
        *readFailed = true;
        return false;
      }
      // The first child still at work ends the round; the children after it are looked at on a
      // later poll.
      if (!JobIsOver(childJob)) return false;
      childrenOver.insert(child.value);
      childFailed = childFailed || childJob.jobRunState != "SUCCESS";
    }
    return true;
  };
  bool childReadFailed = false;
  // A write answered with its job already over needs no poll.
  bool finished = !jobId.empty() && overWithChildren(job, &childReadFailed);
  while (!finished) {
    const uint64_t pollAtMs = NextPollAtMs(lastSentMs, lastAnsweredMs, intervalMs, adaptivePoll);
    const uint64_t nowMs = sinceStartMs();
    if (pollAtMs > nowMs) {
      // The sleep never exceeds one interval, which also keeps the value within 32 bits for the
      // cast. If the poll time has already passed, as after a slow answer, the poll goes out
      // without a pause.
      facilities.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(pollAtMs - nowMs, intervalMs)),
                         __FILE__, __LINE__);
    }
    // Never 0 once a poll went out, so that the schedule counts it.
    lastSentMs = std::max<uint64_t>(sinceStartMs(), 1);
    // No poll outlives the wait: it gets what remains, at least a second.
    const int64_t waited = std::max<int64_t>(facilities.NowSeconds() - start, 0);
    // With a limit of 10 minutes and 590 seconds waited, the request gets 10 seconds; at 600 or
    // more it gets 1. The test before the subtraction keeps the unsigned result from wrapping.
    const uint64_t leftSecs = static_cast<uint64_t>(waited) < maxWaitSecs
                                  ? maxWaitSecs - static_cast<uint64_t>(waited)
                                  : 1;
    // If the remaining seconds would overflow as milliseconds, 0 is passed, the same value that
    // resets the limit after the poll.
    connection->limitNextRequest(leftSecs > std::numeric_limits<uint64_t>::max() / 1000
                                     ? 0
                                     : std::max<uint64_t>(leftSecs, 1) * 1000);
    const bool polled = !childReadFailed && queries->GetJobInfo(jobId, job, VM_PROP_ALL);
    connection->limitNextRequest(0);  // in case no request went out
    lastAnsweredMs = std::max(sinceStartMs(), lastSentMs);
    if (!polled) {
      if (jobId.empty()) {
        SetLastError(EOutcomeKind::UnreadableDocument,
                     "The manager answered the write without a job id");
      } else {
        // The read failed in the query component, whose reason has to be copied over or the caller
        // would see an older failure of this object.
        SetLastOutcome(queries->GetLastOutcome());
      }
      // The write was taken; only its end is not known.
      return EndWait(job, elapsed, EJobStage::Unanswered);
    }
    elapsed = facilities.NowSeconds() - start;
    if (job.id.value != jobId) {
      debugLog.Error(OVM_FUNC, "Poll of job [%s] answered with job [%s]", jobId.c_str(),
                     job.id.value.c_str());
      SetLastError(EOutcomeKind::UnreadableDocument,
                   StringUtil::Format("The manager answered the poll of job [%s] with another job "
                                      "[%s]; its outcome is unknown",
                                      jobId.c_str(), job.id.value.c_str()));
      // The poll has overwritten job with the other job's data. A fresh record holding only the id
      // asked for keeps the hook and the observer from linking that data to this write.
      SJobInfoLib asked;
      asked.id.value = jobId;
      return EndWait(asked, elapsed, EJobStage::Unanswered);
    }
    // The observer hears of each poll that was answered for the right job, the last one included,
    // before the final report from EndWait.
    Notify(job, elapsed, nullptr);
    finished = overWithChildren(job, &childReadFailed);
    if (childReadFailed) {
      SetLastOutcome(queries->GetLastOutcome());
      return EndWait(job, elapsed, EJobStage::Failed);
    }
    // This test stands before the time limit, so a job found over on a late poll counts as ended
    // and not as timed out.
    if (finished) {
      break;
    }
    // A clock set back gives a negative elapsed time: that is no timeout.
    if (elapsed > 0 && static_cast<uint64_t>(elapsed) > maxWaitSecs) {
      debugLog.Error(
          OVM_FUNC, "Timeout waiting for job [%s] elapsedTime [%d secs] maxWaitTimeout [%lu secs]",
          jobId.c_str(), static_cast<int>(elapsed), static_cast<unsigned long>(maxWaitSecs));
      // The timeout is stored before any abort, so it is also the reason when no abort is
      // configured; AbortTimedOutJob replaces it with a fuller message.
      SetLastError(EOutcomeKind::JobTimedOut, "Timeout waiting for job status");
      if (abortJobOnTimeout) {
        AbortTimedOutJob(jobId);
      }
      return EndWait(job, elapsed, EJobStage::TimedOut);
    }
    debugLog.DebugLvl(OVM_FUNC, 2, "Waiting for job [%s] totalWaitTimeSoFar [%d secs]",
                      jobId.c_str(), static_cast<int>(elapsed));
  }
  debugLog.DebugLvl(OVM_FUNC, 2, "Job [%s] completed. TotalWaitTime [%d secs]", jobId.c_str(),
                    static_cast<int>(elapsed));
  if (job.jobRunState == "SUCCESS") {
    // SUCCESS in the run state covers only the job itself. If a summary is reported, its state
    // decides, and an empty one counts as good; otherwise the children read during the wait
    // decide. A run state of SUCCESS with a failed summary is thus a failure, explained by
    // FailedChildOutcome.
    const bool summaryOk = job.hasSummaryDone
                               ? job.jobSummaryState.empty() || job.jobSummaryState == "SUCCESS"
                               : !childFailed;
    if (summaryOk) {
      return EndWait(job, elapsed, EJobStage::Succeeded);
    }
    SetLastOutcome(FailedChildOutcome(job));
    debugLog.Error(OVM_FUNC, "%s", GetLastError().c_str());
    return EndWait(job, elapsed, EJobStage::Failed);
  }
  debugLog.Error(OVM_FUNC, "Job [%s] [%s] State [%s] Error [%s]", jobId.c_str(),
                 job.description.c_str(), job.jobRunState.c_str(), job.error.message.c_str());
  // Here the job itself did not succeed, so the reason is taken from its own error and the
  // children are not searched.
  SetLastErrorFromJob(job);
  return EndWait(job, elapsed, EJobStage::Failed);
}

// ---------------------------------------------------------------------------
// VM operations

bool COracleVMOperations::CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm) {
  // The text is parsed and changed as a document, so settings this code knows nothing about pass
  // through to the new VM as they were saved.
  mObject config;
  if (!JsonUtil::Unserialize(vmConfigJson, config)) {
    debugLog.Error(OVM_FUNC, "The VM configuration is not a JSON object");
    SetLastError(EOutcomeKind::InvalidInput, "The VM configuration is not a JSON object");
    return false;
  }
  // The new VM takes the saved settings but not the saved VM's identity,
  // devices or placement: placement is what the caller resolved.
  config.erase("id");
  // An empty name leaves the saved one in place, so the new VM then has the same name as the saved
  // VM.
  if (!vm.id.name.empty()) {
    config["name"] = vm.id.name;
  }
  const std::pair<const char*, const SIdInfoLib*> placement[] = {
      {"serverId", &vm.serverId},
      {"serverPoolId", &vm.serverPoolId},
      {"repositoryId", &vm.repositoryId},
  };
  // The saved reference is removed even when nothing replaces it. If the caller resolved a pool
  // but no server, the body names the pool and has no serverId at all, instead of the server the
  // saved VM ran on.
  for (const auto& reference : placement) {
    config.erase(reference.first);
    if (!reference.second->value.empty()) {
      parser->ConvertNestedIdInfo(*reference.second, reference.first, config);
    }
  }
  // These lists refer to the saved VM's own mappings and network cards. The new VM starts without
  // any, and its disks and cards have to be added by separate calls.
  config.erase("vmDiskMappingIds");
  config.erase("virtualNicIds");
  return PostObjectToLinkAndGetResult("Vm", JsonUtil::Serialize(config), vm.id);
}

bool COracleVMOperations::CreateVMFromVMInfo(SVMInfoLib& vm) {
  // Checked before anything is sent, so a refusal here means that nothing was made. The domain
  // type is optional and the numbers are passed on as they are.
  if (vm.id.name.empty() || vm.serverId.value.empty() || vm.serverPoolId.value.empty() ||
      vm.repositoryId.value.empty()) {
    debugLog.Error(OVM_FUNC, "Mandatory inputs for creating the VM are empty. Exiting.");
    // The caller would otherwise report an earlier failure's reason.
    SetLastError(EOutcomeKind::InvalidInput,
                 "Mandatory inputs for creating the VM are empty: a name, a server, a pool and a "
                 "repository are needed");
    return false;
  }
  mObject body;
  body["name"] = vm.id.name;
  body["description"] = vm.description;
  body["memory"] = vm.memory;
  body["memoryLimit"] = vm.memoryLimit;
  body["cpuCount"] = vm.cpuCount;
  if (!vm.vmDomainType.empty()) {
    body["vmDomainType"] = vm.vmDomainType;  // the manager refuses an empty enum value
  }
  parser->ConvertNestedIdInfo(vm.serverId, "serverId", body);
  parser->ConvertNestedIdInfo(vm.serverPoolId, "serverPoolId", body);
  parser->ConvertNestedIdInfo(vm.repositoryId, "repositoryId", body);
  // On success vm.id is replaced by the id the job named; the other fields of vm are not read back
  // from the manager.
  return PostObjectToLinkAndGetResult("Vm", JsonUtil::Serialize(body), vm.id);
}

// Sends the clone as a PUT with everything in the link and an empty body. Only clonedVm.id is
// filled in; the caller reads the rest if it needs it. The job may name the clone differently from
// what the caller wants, which is what RenameVM is for.
bool COracleVMOperations::CloneVM(const std::string& vmId, const std::string& serverPoolId,
                                  const std::string& repositoryId,
                                  const std::string& vmCloneDefinitionId, bool createTemplate,
                                  SVMInfoLib& clonedVm) {
  const std::string flag = createTemplate ? "true" : "false";
  std::string link;
  // An empty definition id selects the pattern without that parameter, so the request never
  // carries an empty vmCloneDefinitionId. The arguments must follow the order of the "%s" places,
  // as they are matched by position.
  const bool made =
      vmCloneDefinitionId.empty()
          ? MakeLink(link, "Vm/%s/clone?serverPoolId=%s&repositoryId=%s&createTemplate=%s", vmId,
                     serverPoolId, repositoryId, flag)
          : MakeLink(link,
                     "Vm/%s/clone?vmCloneDefinitionId=%s&serverPoolId=%s&repositoryId=%s&"
                     "createTemplate=%s",
                     vmId, vmCloneDefinitionId, serverPoolId, repositoryId, flag);
  return made && PutObjectToLinkAndGetResult(link, "", clonedVm.id);
}

// Reads the VM's whole document, changes the name in it and sends it all back, so that the other
// settings go back as they were read. The name in vm is updated only after the job has succeeded;
// on failure it still holds the old one.
bool COracleVMOperations::RenameVM(const std::string& newName, SVMInfoLib& vm) {
  std::string link;
  if (!MakeLink(link, "Vm/%s", vm.id.value)) {
    return false;
  }
  std::string text;
  if (!queries->GetVMConfigJSON("", vm.id.value, text)) {
    // The read is the query component's, so its reason is copied; the failures further down are
    // stored by this object.
    SetLastOutcome(queries->GetLastOutcome());
    return false;
  }
  mObject document;
  if (!JsonUtil::Unserialize(text, document, JsonUtil::Utf8::Replace)) {
    SetLastErrorUnreadableAnswer(link);
    return false;
  }
  document["name"] = newName;
  if (!PutObjectToLinkAndWaitForJob(link, JsonUtil::Serialize(document))) {
    return false;
  }
  vm.id.name = newName;
  return true;
}

// Deletes the VM alone; its virtual disks are not touched by this call and need DeleteDisk. A VM
// already gone counts as deleted, after the check in GoneByItsOwnLink.
bool COracleVMOperations::DeleteVM(const std::string& vmId) {
  std::string link;
  return MakeLink(link, "Vm/%s", vmId) && DeleteObjectFromLinkAndWaitForJob(link, "");
}

bool COracleVMOperations::ChangeVMPowerState(const std::string& vmId, EVMPowerStateChange change) {
  const char* pattern = nullptr;
  switch (change) {
    case VM_POWER_START:
      pattern = "Vm/%s/start";
      break;
    case VM_POWER_STOP:
      pattern = "Vm/%s/stop";
      break;
    case VM_POWER_RESTART:
      pattern = "Vm/%s/restart";
      break;
    case VM_POWER_KILL:
      pattern = "Vm/%s/kill";
      break;
  }
  // The switch has no default, so a value outside the four, for instance one cast from a number,
  // leaves the pattern null and is refused before a link is built.
  if (pattern == nullptr) {
    debugLog.Error(OVM_FUNC, "Unsupported power state [%d] vmid [%s]", static_cast<int>(change),
                   vmId.c_str());
    SetLastError(EOutcomeKind::InvalidInput,
                 StringUtil::Format("Unsupported power state [%d]", static_cast<int>(change)));
    return false;
  }
  std::string link;
  return MakeLink(link, pattern, vmId) && PutObjectToLinkAndWaitForJob(link, "");
}

// ---------------------------------------------------------------------------
// Storage, device and clone-definition operations

bool COracleVMOperations::CreateDisk(SDiskInfoLib& disk, bool sparse) {
  // The manager's model holds a size as a signed 64-bit number.
  if (disk.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    SetLastError(
        EOutcomeKind::InvalidInput,
        StringUtil::Format("Disk size [%llu] bytes is above the largest the manager takes (%lld)",
                           static_cast<unsigned long long>(disk.size),
                           static_cast<long long>(std::numeric_limits<int64_t>::max())));
    debugLog.Error(OVM_FUNC, "%s", GetLastError().c_str());
    return false;
  }
  const std::string flag = sparse ? "true" : "false";
  std::string link;
  if (!MakeLink(link, "Repository/%s/VirtualDisk?sparse=%s", disk.repositoryId.value, flag)) {
    return false;
  }
  // Type and kind are set whatever the caller filled in, and stay changed in disk even if the
  // write fails. The rest of disk.id is replaced only on success.
  disk.id.type = "com.oracle.ovm.mgr.ws.model.VirtualDisk";
  disk.diskType = "VIRTUAL_DISK";
  std::string body;
  if (!parser->SerializeObject(disk, body)) {
    debugLog.Error(OVM_FUNC, "Failed to serialize disk info object");
    return false;
  }
  return PostObjectToLinkAndGetResult(link, body, disk.id);
}

bool COracleVMOperations::RefreshRepository(const std::string& repositoryId) {
  std::string link;
  return MakeLink(link, "Repository/%s/refresh", repositoryId) &&
         PutObjectToLinkAndWaitForJob(link, "");
}

// Deletes a disk, with a way out for one particular failure: if the delete hits a late lock, the
// repository is refreshed and the disk is read to see whether it is gone. The delete itself is not
// sent a second time.
bool COracleVMOperations::DeleteDisk(const std::string& repositoryId, const std::string& diskId) {
  std::string link;
  if (!MakeLink(link, "Repository/%s/VirtualDisk/%s", repositoryId, diskId)) {
    return false;
  }
  if (DeleteObjectFromLinkAndWaitForJob(link, "")) {
    return true;
  }
  // The manager's late-lock failure, told by its own message (its error
  // type is not known; LOCK alone is an ordinary lock, which a refresh does
  // not help): the repository's view of the disk may be stale, and a
  // refresh may let the delete through.
  const SOracleVMOutcome failed = GetLastOutcome();
  if (!failed.lateLock) {
    return false;
  }
  debugLog.Error(OVM_FUNC,
                 "OVM reported late lock exception error -- refreshing the repository [%s]",
                 repositoryId.c_str());
  // If the refresh fails, its own reason is the one left for the caller, and the state of the disk
  // is not looked at.
  if (!RefreshRepository(repositoryId)) {
    debugLog.Error(OVM_FUNC, "Failed to refresh the repository [%s]", repositoryId.c_str());
    return false;
  }
  // The refresh may or may not have let the delete take effect: only a disk
  // that is gone counts.
  SDiskInfoLib disk;
  int64_t status = 0;
  if (queries->ReadDiskInfo(diskId, disk, status)) {
    debugLog.Error(OVM_FUNC, "Disk [%s] still exists after refreshing the repository [%s]",
                   diskId.c_str(), repositoryId.c_str());
    SetLastOutcome(SOracleVMOutcome::Failure(
        EOutcomeKind::JobFailed,
        StringUtil::Format("Disk [%s] still exists after the repository refresh: %s",
                           diskId.c_str(), failed.message.c_str()),
        0, "", failed.jobErrorType));
    return false;
  }
  // The read's own status: only the manager's 404 means the disk is gone.
  if (status == 404) {
    return true;
  }
  // Any other failed read leaves the disk's state unknown, so the delete is not reported as done
  // and the read's failure becomes the reason.
  SetLastOutcome(queries->GetLastOutcome());
  return false;
}

// Attaches a disk to the VM by posting the mapping. The mapping is const and the new id is not
// returned, so a caller that wants to remove it later has to look the id up.
bool COracleVMOperations::CreateDiskMapping(const std::string& vmId,
                                            const SDiskMappingInfoLib& mapping) {
  std::string link;
  if (!MakeLink(link, "Vm/%s/VmDiskMapping", vmId)) {
    return false;
  }
  std::string body;
  if (!parser->SerializeObject(mapping, body)) {
    debugLog.Error(OVM_FUNC, "Failed to serialize disk mapping");
    return false;
  }
  return PostObjectToLinkAndWaitForJob(link, body);
}

// Only the mapping's id is used; the disk behind it stays in its repository.
bool COracleVMOperations::DeleteDiskMapping(const std::string& vmId,
                                            const SDiskMappingInfoLib& mapping) {
  std::string link;
  return MakeLink(link, "Vm/%s/VmDiskMapping/%s", vmId, mapping.id.value) &&
         DeleteObjectFromLinkAndWaitForJob(link, "");
}

// The definition is addressed under its VM, so both ids must belong together. On a 404 the
// follow-up read uses "VmCloneDefinition/{id}" alone, so a wrong VM id is not mistaken for a
// definition already gone.
bool COracleVMOperations::DeleteVmCloneDefinition(const std::string& vmId,
                                                  const std::string& vmCloneDefinitionId) {
  std::string link;
  return MakeLink(link, "Vm/%s/VmCloneDefinition/%s", vmId, vmCloneDefinitionId) &&
         DeleteObjectFromLinkAndWaitForJob(link, "");
}

bool COracleVMOperations::CreateNic(const std::string& vmId, SVMNetworkCardInfoLib& nic) {
  std::string link;
  if (!MakeLink(link, "Vm/%s/VirtualNic", vmId)) {
    return false;
  }
  std::string body;
  if (!parser->SerializeObject(nic, body)) {
    debugLog.Error(OVM_FUNC, "Failed to serialize network card");
    return false;
  }
  SJobInfoLib job;
  if (!PostObjectToLinkAndWaitForJob(link, body, job)) {
    return false;
  }
  // A job that succeeds without naming the card is accepted here, unlike in SendAndGetResult: the
  // card was made and nic.id just keeps its earlier value. Callers must therefore not take a true
  // result as proof of a new id.
  if (!job.resultId.value.empty()) {
    nic.id = job.resultId;
  }
  return true;
}

bool COracleVMOperations::DeleteNic(const std::string& vmId, const std::string& nicId) {
  std::string link;
  return MakeLink(link, "Vm/%s/VirtualNic/%s", vmId, nicId) &&
         DeleteObjectFromLinkAndWaitForJob(link, "");
}

// The id of the new definition is required, because AddVmCloneStorageMapping and CloneVM refer to
// the definition by it. A job that names none is thus a failure.
bool COracleVMOperations::CreateVmCloneDefinition(const std::string& vmId,
                                                  SVMCloneDefinitionInfoLib& cloneDefinition) {
  std::string link;
  if (!MakeLink(link, "Vm/%s/VmCloneDefinition", vmId)) {
    return false;
  }
  std::string body;
  if (!parser->SerializeObject(cloneDefinition, body)) {
    debugLog.Error(OVM_FUNC, "Failed to serialize clone definition");
    return false;
  }
  return PostObjectToLinkAndGetResult(link, body, cloneDefinition.id);
}

// Adds one storage mapping to an existing definition, so it comes after CreateVmCloneDefinition
// and before the clone that uses the definition. The link starts at the definition itself and not
// at the VM, so no VM id is needed.
bool COracleVMOperations::AddVmCloneStorageMapping(
    const std::string& vmCloneDefinitionId, const SVMCloneStorageMappingInfoLib& storageMapping) {
  std::string link;
  if (!MakeLink(link, "VmCloneDefinition/%s/VmCloneStorageMapping", vmCloneDefinitionId)) {
    return false;
  }
  std::string body;
  if (!parser->SerializeObject(storageMapping, body)) {
    debugLog.Error(OVM_FUNC, "Failed to serialize clone storage mapping");
    return false;
  }
  return PostObjectToLinkAndWaitForJob(link, body);
}

}  // namespace OracleVMSDKWrapper
