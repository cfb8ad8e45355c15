/*
 * Keeps a JSON record on disk of each running workflow, so that one cut short can be finished
 * later. Begin locks and creates the record; Note, Sending and JobStage change current_ and
 * rewrite the file; End removes it after a clean finish and leaves it otherwise. Load, Save,
 * Remove and Forget handle the records left behind, under the same per-record locks. Nested
 * workflows share the outer record through depth_. With no folder configured, Begin succeeds
 * without raising depth_, which turns the recording calls into no-ops.
 */
#include "OracleVMJournal.h"

#include <algorithm>

#include "Clock.h"
#include "DebugLog.h"
#include "JsonUtil.h"

namespace OracleVMSDKWrapper {

namespace {

// An array rather than a pointer, because Forget takes the suffix length from sizeof, less one for
// the terminator.
const char kSuffix[] = ".journal";
const char kLockSuffix[] = ".lock";
const size_t kMaxRecordBytes = 256 * 1024;
// Parse refuses a record with another number, so raising this makes records already on disk
// unreadable.
const int kFormat = 1;

// Whether `newer` is a later state of the same workflow's record: the
// same workflow and manager, and every step it had, with more known.
bool Follows(const SJournalRecord& newer, const SJournalRecord& older) {
  // A job id still empty in the older record may be filled in, but a known one must not change. An
  // older step without a job is followed by the same step with job 7, plus further steps; an older
  // step with job 7 is not followed by one with job 8. Stages and context are not compared.
  if (newer.workflow != older.workflow || newer.managerUuid != older.managerUuid ||
      newer.steps.size() < older.steps.size()) {
    return false;
  }
  for (size_t i = 0; i < older.steps.size(); ++i) {
    if (newer.steps[i].what != older.steps[i].what ||
        (!older.steps[i].jobId.empty() && newer.steps[i].jobId != older.steps[i].jobId)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Suits ids without commas: "a" and "b" give "a,b", while an id holding a comma would come back as
// two. JoinJournalList has no such limit.
std::string JoinJournalIds(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  return joined;
}

std::vector<std::string> SplitJournalIds(const std::string& text) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < text.size()) {
    // At the last id find gives npos, which min turns into the text's end; start then passes the
    // end and the loop stops. Empty pieces are dropped, so ",a,,b" gives a and b.
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) ids.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return ids;
}

// A JSON array, so entries may hold commas, quotes or nothing at all and still come back
// unchanged.
std::string JoinJournalList(const std::vector<std::string>& entries) {
  JsonUtil::mArray array;
  for (const std::string& entry : entries) array.push_back(JsonUtil::mValue(entry));
  return JsonUtil::Serialize(JsonUtil::mValue(std::move(array)));
}

std::vector<std::string> SplitJournalList(const std::string& text) {
  std::vector<std::string> entries;
  JsonUtil::mArray array;
  if (text.empty() || !JsonUtil::Unserialize(text, array)) return entries;
  for (const JsonUtil::mValue& entry : array) {
    // All or nothing: one entry that is not a string voids the list, rather than returning it with
    // a gap.
    if (!entry.is_string()) return {};
    entries.push_back(std::string(entry.as_string()));
  }
  return entries;
}

// Searches from the back, since a workflow may repeat a kind of step and the latest one counts.
// The pointer goes into steps, so adding a step can invalidate it.
SJournalStep* SJournalRecord::Step(EStep what) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->what == what) return &*step;
  }
  return nullptr;
}

// A key never noted and one noted with an empty value look the same to the caller.
std::string SJournalRecord::Context(EContextKey key) const {
  const auto found = context.find(key);
  return found == context.end() ? std::string() : found->second;
}

// An empty path switches journaling off. The same path again keeps the existing folder object.
void COracleVMJournal::Configure(const std::string& folder) {
  if (folder.empty()) {
    folder_.reset();
  } else if (!folder_ || folder_->path() != folder) {
    folder_.reset(new RecordFolder(folder));
  }
}

const std::string& COracleVMJournal::Folder() const {
  // Static because a reference is returned, which has to outlive the call.
  static const std::string none;
  return folder_ ? folder_->path() : none;
}

bool COracleVMJournal::Begin(EWorkflow workflow, const std::string& managerUuid,
                             SOracleVMOutcome& outcome) {
  if (!folder_) return true;
  // A nested workflow joins the open record: its own kind and manager are not recorded, and it
  // must still call End to balance the depth.
  if (depth_++ > 0) return true;
  current_ = SJournalRecord();
  current_.file = RecordFolder::UniqueName("workflow", kSuffix);
  current_.workflow = workflow;
  current_.managerUuid = managerUuid;
  clean_ = true;
  std::string why;
  // The lock comes before the record, so a Load elsewhere that sees the file already finds it
  // taken.
  lock_ = folder_->TryLock(current_.file + kLockSuffix, why);
  if (!lock_ || !folder_->Write(current_.file, Serialize(current_), why)) {
    if (lock_) lock_->Discard();
    lock_.reset();
    // Back to zero, so later Note, Sending, JobStage and End calls do nothing for a workflow that
    // never began.
    depth_ = 0;
    outcome = SOracleVMOutcome::Failure(
        EOutcomeKind::LocalFile,
        "The workflow journal cannot be written, nothing was sent: " + why);
    return false;
  }
  return true;
}

// Rewrites the whole record each time. It uses folder_ unchecked, so callers first make sure that
// depth_ is above zero.
void COracleVMJournal::Write() {
  std::string why;
  if (!folder_->Write(current_.file, Serialize(current_), why)) {
    // The record on disk keeps its last good state; the workflow goes on.
    DebugLog().Error(OVM_FUNC, "Workflow journal not updated: %s", why.c_str());
  }
}

void COracleVMJournal::Note(EContextKey key, const std::string& value) {
  if (depth_ == 0) return;
  current_.context[key] = value;
  Write();
}

void COracleVMJournal::Sending(EStep what) {
  if (depth_ == 0) return;
  SJournalStep step;
  step.what = what;
  // MayStillLand adds the same offset to its own clock reading, so the two times can be
  // subtracted.
  step.sentAt = NowMilliseconds() + clockOffsetMs_;
  // Stored with the step, so a later process judges it by the timeout in force when it was sent,
  // not by its own.
  step.limitSecs = requestTimeoutSecs_;
  current_.steps.push_back(step);
  Write();
}

// A stage reported without a job id can only concern the request sent last; with an id it goes to
// the step that holds the job. The first Running report ties a new job to its step, and later
// stages find it by id.
void COracleVMJournal::JobStage(const SJobInfoLib& job, EJobStage stage) {
  if (depth_ == 0) return;
  if (job.id.value.empty() && (stage == EJobStage::Refused || stage == EJobStage::Unanswered)) {
    // Only a step still waiting for its answer may take this result; one that already has a later
    // stage keeps it.
    if (!current_.steps.empty() && current_.steps.back().stage == EJobStage::Sending) {
      current_.steps.back().stage = stage;
      if (stage == EJobStage::Unanswered) clean_ = false;
      Write();
    }
    return;
  }
  if (job.id.value.empty()) return;
  SJournalStep* step = nullptr;
  for (SJournalStep& candidate : current_.steps) {
    if (candidate.jobId == job.id.value) step = &candidate;
  }
  // For a job no step knows, only Running may claim one. Another stage falls through to the return
  // below.
  if (step == nullptr && stage == EJobStage::Running) {
    // A write the workflow did not announce still has its job kept.
    if (current_.steps.empty() || current_.steps.back().stage != EJobStage::Sending) {
      current_.steps.push_back(SJournalStep{EStep::Write, EJobStage::Sending, "", ""});
    }
    step = &current_.steps.back();
    step->jobId = job.id.value;
  }
  if (step == nullptr) return;
  step->stage = stage;
  // A later report without a result must not erase an object id already learned.
  if (!job.resultId.value.empty()) step->objectId = job.resultId.value;
  // In both cases it is unknown what the manager did, so the record has to survive End. Nothing
  // sets clean_ back to true before the next Begin.
  if (stage == EJobStage::TimedOut || stage == EJobStage::Unanswered) clean_ = false;
  Write();
}

void COracleVMJournal::End(bool clean) {
  if (depth_ == 0) return;
  // One unclean level spoils the whole: if an inner workflow ends with false and the outer with
  // true, the record stays.
  clean_ = clean_ && clean;
  if (--depth_ > 0) return;
  std::string why;
  if (clean_) {
    if (!folder_->Remove(current_.file, why)) {
      DebugLog().Error(OVM_FUNC, "Workflow journal record not removed: %s", why.c_str());
    }
    if (lock_) lock_->Discard();
  } else {
    DebugLog().Error(OVM_FUNC,
                     "Workflow [%s] left record [%s/%s]: run the journal recovery to finish it",
                     NameOf(current_.workflow), folder_->path().c_str(), current_.file.c_str());
  }
  // Let go of even when the record stays, so that recovery can lock it.
  lock_.reset();
  current_ = SJournalRecord();
}

// Empties records but appends to skipped and refused. One bad record does not make the call fail;
// only a folder that is unset or cannot be listed does.
bool COracleVMJournal::Load(std::vector<Held>& records, std::vector<std::string>& skipped,
                            std::vector<std::string>& refused, SOracleVMOutcome& outcome) {
  records.clear();
  std::vector<std::string> names;
  std::string reason;
  if (!folder_ || !folder_->List(kSuffix, names, reason)) {
    outcome = SOracleVMOutcome::Failure(EOutcomeKind::LocalFile,
                                        "Cannot read the workflow journal: " + reason);
    return false;
  }
  for (const std::string& name : names) {
    std::string why;
    Held held;
    held.lock = folder_->TryLock(name + kLockSuffix, why);
    if (!held.lock) {
      // No continue here: a record locked elsewhere is still read and returned, with a null lock.
      // Callers must check held.lock before acting on it.
      skipped.push_back("Record " + name + " skipped: " + why);
    }
    std::string text;
    if (!folder_->Read(name, kMaxRecordBytes, text, why)) {
      // Gone meanwhile: its workflow ended. One that is there and cannot
      // be read (a FIFO, too large, someone else's) is no end of anything.
      if (held.lock && folder_->Exists(name))
        refused.push_back("Record " + name + " refused: " + why);
      continue;
    }
    if (!Parse(text, held.record)) {
      if (held.lock) refused.push_back("Record " + name + " refused: it is not a workflow record");
      continue;
    }
    // A process killed between writing a record's next state and renaming
    // it into place leaves that state whole (it is synced first) beside it.
    SJournalRecord newer;
    // Looked at only under the lock, since otherwise the owner may be in the middle of writing it.
    // Follows keeps out a leftover that is not a later state of this record.
    if (held.lock && folder_->Read(name + ".tmp", kMaxRecordBytes, text, why) &&
        Parse(text, newer) && Follows(newer, held.record)) {
      held.record = newer;
    }
    // The name is not part of the stored text, and taking over the newer state has just blanked
    // it, so it is set last.
    held.record.file = name;
    records.push_back(std::move(held));
  }
  return true;
}

uint64_t COracleVMJournal::LimitOf(const SJournalStep& step) const {
  // A step without a limit gets the present timeout. The cap of 2^40 seconds keeps the
  // multiplication by 1000 in MayStillLand, about 1.1e15, well within int64_t.
  return std::min<uint64_t>(step.limitSecs > 0 ? step.limitSecs : requestTimeoutSecs_, 1ULL << 40);
}

// With a limit of 60 seconds, a request sent at 1000000 may still land at 1059999 and no longer at
// 1060000. A send time ahead of the clock gives a negative age and counts as still possible.
bool COracleVMJournal::MayStillLand(const SJournalStep& step) const {
  const int64_t age = NowMilliseconds() + clockOffsetMs_ - step.sentAt;
  return age < static_cast<int64_t>(LimitOf(step) * 1000);
}

bool COracleVMJournal::Forget(const std::string& file, std::string& reason) {
  if (!folder_) {
    reason = "no journal folder is set";
    return false;
  }
  // The length test comes first, so the subtractions cannot wrap. "a.journal" has 9 characters and
  // is compared from position 1; a bare ".journal" is refused.
  if (file.size() <= sizeof kSuffix - 1 ||
      file.compare(file.size() - (sizeof kSuffix - 1), sizeof kSuffix - 1, kSuffix) != 0 ||
      !folder_->Exists(file)) {
    reason = "no record [" + file + "] in [" + folder_->path() + "]";
    return false;
  }
  // A record whose workflow is still running is locked, so it cannot be forgotten; TryLock
  // supplies the reason.
  auto lock = folder_->TryLock(file + kLockSuffix, reason);
  if (!lock || !folder_->Remove(file, reason)) return false;
  lock->Discard();
  return true;
}

// Without a folder this returns false and leaves reason as it was.
bool COracleVMJournal::Save(const SJournalRecord& record, std::string& reason) {
  return folder_ && folder_->Write(record.file, Serialize(record), reason);
}

// When removal fails, held keeps its lock, so the caller still owns the record and can try again.
bool COracleVMJournal::Remove(Held& held, std::string& reason) {
  if (!folder_ || !folder_->Remove(held.record.file, reason)) return false;
  if (held.lock) held.lock->Discard();
  held.lock.reset();
  return true;
}

std::string COracleVMJournal::Serialize(const SJournalRecord& record) {
  JsonUtil::mObject document;
  document["format"] = kFormat;
  document["workflow"] = NameOf(record.workflow);
  document["managerUuid"] = record.managerUuid;
  JsonUtil::mObject context;
  // Enum values are written by name, so reordering an enum does not change what stored records
  // mean; renaming an entry does.
  for (const auto& entry : record.context) context[NameOf(entry.first)] = entry.second;
  document["context"] = std::move(context);
  JsonUtil::mArray steps;
  for (const SJournalStep& step : record.steps) {
    steps.push_back(JsonUtil::mObject{{"what", NameOf(step.what)},
                                      {"stage", NameOf(step.stage)},
                                      {"jobId", step.jobId},
                                      {"objectId", step.objectId},
                                      {"sentAt", step.sentAt},
                                      {"limitSecs", step.limitSecs},
                                      {"found", step.found}});
  }
  document["steps"] = std::move(steps);
  return JsonUtil::Serialize(document) + "\n";
}

// Strict about the workflow and its steps, lenient about context. On false the record may be
// partly filled and must not be used.
bool COracleVMJournal::Parse(const std::string& text, SJournalRecord& record) {
  record = SJournalRecord();
  JsonUtil::mObject document;
  if (!JsonUtil::Unserialize(text, document) ||
      JsonUtil::GetIntValue(document, "format") != kFormat) {
    return false;
  }
  if (!FromJournalName(JsonUtil::GetStringValue(document, "workflow"), kWorkflowNames,
                       record.workflow)) {
    return false;
  }
  record.managerUuid = JsonUtil::GetStringValue(document, "managerUuid");
  JsonUtil::mObject context;
  if (JsonUtil::FindObjectValue(document, "context", context)) {
    for (const auto& entry : context) {
      EContextKey key;
      // An unknown key or a value that is not a string is passed over without refusing the record.
      if (entry.value().is_string() &&
          FromJournalName(std::string(entry.key()), kContextKeyNames, key)) {
        record.context[key] = std::string(JsonUtil::AsString(entry.value()));
      }
    }
  }
  JsonUtil::mArray steps;
  JsonUtil::FindArrayValue(document, "steps", steps);
  for (const JsonUtil::mValue& value : steps) {
    if (!value.is_object()) return false;
    const JsonUtil::mObject& member = JsonUtil::AsObject(value);
    SJournalStep step;
    // An unknown step or stage voids the whole record, because recovery from an incomplete list of
    // steps could miss one that was sent.
    if (!FromJournalName(JsonUtil::GetStringValue(member, "what"), kStepNames, step.what) ||
        !FromJournalName(JsonUtil::GetStringValue(member, "stage"), kJobStageNames, step.stage)) {
      return false;
    }
    step.jobId = JsonUtil::GetStringValue(member, "jobId");
    step.objectId = JsonUtil::GetStringValue(member, "objectId");
    step.sentAt = JsonUtil::GetInt64Value(member, "sentAt");
    const int64_t limit = JsonUtil::GetInt64Value(member, "limitSecs");
    // A negative limit cast directly would become a huge unsigned number; as 0 it makes LimitOf
    // use the present timeout.
    step.limitSecs = limit > 0 ? static_cast<uint64_t>(limit) : 0;
    step.found = JsonUtil::GetBoolValue(member, "found");
    record.steps.push_back(step);
  }
  return true;
}

}  // namespace OracleVMSDKWrapper
