// Recovery of the journaled workflows (OracleVMWrapperWorkflows.cpp): the
// records a workflow cut short left behind, each brought to a clean end.
#include <algorithm>
#include <functional>
#include <set>

#include "DebugLog.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMJournal.h"
#include "OracleVMOperations.h"
#include "OracleVMQueries.h"
#include "OracleVMWrapper.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

namespace {

// A null step counts as not ended, so the result of record.Step can be passed straight in, even
// for a step the workflow never reached.
bool Ended(const SJournalStep* step, EJobStage stage) {
  return step != nullptr && step->stage == stage;
}

// The creations a record's steps make, each with the name the workflow
// gave what it makes (kept under `named`). What a found job made must
// carry that name; the name helps find a job, never proves one.
struct SCreation {
  EStep step;
  EContextKey named;
};
// Steps missing from this table are the deletions and changes: CreationOf gives null for them and
// SettleSending passes them over. A mapping is tied to the VM's name and a clone to its source's
// name, as neither is given a name of its own when it is made.
const SCreation kCreations[] = {
    {EStep::Vm, EContextKey::VmName},          {EStep::Disk, EContextKey::DiskName},
    {EStep::Mapping, EContextKey::VmName},     {EStep::Definition, EContextKey::DefinitionName},
    {EStep::Clone, EContextKey::SourceVmName},
};

const SCreation* CreationOf(EStep step) {
  for (const SCreation& creation : kCreations) {
    if (creation.step == step) return &creation;
  }
  return nullptr;
}

// Sent and never answered: its job, if any, is not known yet.
bool Unsettled(const SJournalStep& step) {
  return step.jobId.empty() &&
         (step.stage == EJobStage::Sending || step.stage == EJobStage::Unanswered);
}

// Whether name is one the manager gives a clone of source: the source's
// name, a dot and a counter ("test2.0"). The names in a job's id objects
// may be the objects' names now, so they tell nothing of a rename.
bool ManagerCloneName(const std::string& name, const std::string& source) {
  // The size test runs first and keeps the index of the dot inside the name. With source "test2",
  // "test2.0" passes (7 characters, dot at index 5), while "test2." fails for having no digit
  // after the dot and "test20" for being no longer than the source and a dot.
  if (source.empty() || name.size() <= source.size() + 1 ||
      name.compare(0, source.size(), source) != 0 || name[source.size()] != '.') {
    return false;
  }
  // Digits must fill the rest of the name, so "test2.0.1" or "test2.old" is not taken for a name
  // the manager gave.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(source.size()) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A job the workflow did not see end.
bool Waits(const SJournalStep& step) {
  // The job id is what separates this from Unsettled: with an id the job can be asked about,
  // without one it has to be searched for. No step satisfies both tests.
  return !step.jobId.empty() &&
         (step.stage == EJobStage::Running || step.stage == EJobStage::TimedOut ||
          step.stage == EJobStage::Unanswered || step.stage == EJobStage::Sending);
}

bool Failed(const SJobInfoLib& job) {
  // Either state is enough, but only once the job is over, so a running job is not written off on
  // an early state.
  return JobIsOver(job) && (job.jobSummaryState == "FAILURE" || job.jobRunState == "FAILURE");
}

// The manager's clock as this host reads it (its time when it answered
// Connect, taken as of the answer's arrival) runs behind, never ahead: a
// write's sentAt is no later than the manager's time then. The slack is its
// clock's granularity only: a wider one lets in jobs of writes before.
const int64_t kClockSlackMs = 50;

std::string JoinIds(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  return joined;
}

}  // namespace

// Runs one change and words its outcome in actions. Under dryRun the change is not called and true
// is returned, so callers go on as if it had worked. A failing change must leave its error in the
// facade, because the text comes from GetLastError; that is why the callers' lambdas end in
// CopyOperationsError when they call operations directly.
bool COracleVMWrapper::Act(std::vector<std::string>& actions, bool dryRun, const std::string& what,
                           const std::function<bool()>& change) {
  if (dryRun) {
    actions.push_back("Would " + what);
    return true;
  }
  if (!change()) {
    actions.push_back("Could not " + what + ": " + GetLastError());
    return false;
  }
  actions.push_back("Did " + what);
  return true;
}

// Sets the error, tells the user what to look for and returns false, so a caller can return it
// directly; the false makes RecoverJournal keep the record instead of removing it.
bool COracleVMWrapper::Unanswered(const SJournalRecord& record, const std::string& what,
                                  const std::string& lookFor, std::vector<std::string>& actions) {
  Fail(EOutcomeKind::NoAnswer, "the " + what + " request was sent but its answer never read");
  actions.push_back("Cannot tell whether the " + what +
                    " was made: its request was sent but never answered; " + lookFor +
                    ", then drop the record: ovmctl recover --forget " + record.file);
  return false;
}

// The counterpart of Unanswered for an object that is known but cannot be tied to this workflow.
// It returns false as well, and nothing on the manager is touched.
bool COracleVMWrapper::NotProven(const SJournalRecord& record, const std::string& what,
                                 const std::string& why, std::vector<std::string>& actions) {
  Fail(EOutcomeKind::InvalidInput,
       "the manager does not confirm that " + what + " is this workflow's own: " + why);
  actions.push_back("Left " + what +
                    " alone: the manager does not confirm it is this workflow's (" + why +
                    "); the record is kept (ovmctl recover --forget " + record.file + " drops it)");
  return false;
}

// Gate before a recorded object is changed or deleted: the step's job must be readable, started by
// the connected user, started within the write's time window, and have made the recorded object.
// The first test that fails fills why. The proof is written only when all tests pass, so a
// caller's job stays as it was otherwise.
bool COracleVMWrapper::ProveOwn(const SJournalStep& step, std::string& why, SJobInfoLib* proof) {
  if (step.jobId.empty()) {
    why = "the record names no job for it";
    return false;
  }
  SJobInfoLib job;
  if (!queries->GetJobInfo(step.jobId, job, MIN_VM_PROPS)) {
    why = "job " + step.jobId + " cannot be read: " + queries->GetLastError();
    return false;
  }
  if (job.user != connection->user()) {
    why = "job " + step.jobId + " was started by [" + job.user + "], not by [" +
          connection->user() + "]";
    return false;
  }
  // The write's job was queued when the write arrived: no earlier than it
  // was sent, and, when its answer named the job, no later than its
  // request limit after.
  const int64_t latest = step.sentAt + static_cast<int64_t>(journal->LimitOf(step)) * 1000;
  // Times are in milliseconds, the limit in seconds. With sentAt 100000 and a limit of 30, latest
  // is 130000 and a start from 99950 to 130050 passes. A step settled by SettleSending has found
  // set and skips the upper bound, as its request may have been carried out late. Without a send
  // time nothing can be proven.
  if (step.sentAt <= 0 || job.startTime + kClockSlackMs < step.sentAt ||
      (!step.found && job.startTime > latest + kClockSlackMs)) {
    why = "job " + step.jobId + " started at " + std::to_string(job.startTime) +
          ", not while this workflow's " + NameOf(step.what) + " write (sent at " +
          std::to_string(step.sentAt) + ") could reach the manager";
    return false;
  }
  // A step with no object id passes here, which suits changes and removals that record no result.
  if (!step.objectId.empty() && job.resultId.value != step.objectId) {
    why = "job " + step.jobId + " made [" + job.resultId.value + "], not [" + step.objectId + "]";
    return false;
  }
  if (proof != nullptr) *proof = job;
  return true;
}

// True means the job's result shows that it belongs to some other workflow. Only clones and
// mappings are judged here; the other creations are compared by name in FitsCreation. A job that
// names no result gives false, since nothing speaks against it yet.
bool COracleVMWrapper::MadeForAnother(const SJournalRecord& record, const SJournalStep& step,
                                      const SJobInfoLib& job) {
  if (job.resultId.value.empty()) return false;
  if (step.what == EStep::Clone) {
    // A clone that carries neither the name the manager gave it nor this
    // workflow's was renamed by the workflow that made it; one gone is
    // nothing to finish.
    SVMInfoLib made;
    int64_t status = 0;
    // A 404 means the VM is gone and counts as another's.
    if (!queries->ReadVMInfo("", job.resultId.value, made, status)) return status == 404;
    // Both names must differ. With source "test2" and wanted name "web", a VM now called "test2.3"
    // or "web" may still be this workflow's, while one called "db" is not.
    return !ManagerCloneName(made.id.name, record.Context(EContextKey::SourceVmName)) &&
           made.id.name != record.Context(EContextKey::WantedName);
  }
  if (step.what == EStep::Mapping) {
    // A mapping of a disk this workflow does not map.
    SDiskMappingInfoLib mapping;
    mapping.id = job.resultId;
    // The disk behind the mapping is what identifies it, so a mapping that cannot be read is not
    // accepted.
    if (!queries->GetDiskMappingInfo(mapping)) return true;
    const std::string disk = mapping.virtualDiskId.value;
    // The disk may come from this record's own Disk step or from its list of disks. The first case
    // needs that step's objectId, which SettleSending fills in when it settles the Disk step
    // earlier in the same pass.
    const bool made = std::any_of(
        record.steps.begin(), record.steps.end(),
        [&](const SJournalStep& s) { return s.what == EStep::Disk && s.objectId == disk; });
    const std::vector<std::string> listed = SplitJournalIds(record.Context(EContextKey::DiskIds));
    return !made && std::find(listed.begin(), listed.end(), disk) == listed.end();
  }
  return false;
}

// Decides whether a finished job can be adopted for a step. VMs, disks and definitions need an
// exact name match; mappings and clones need only that MadeForAnother finds nothing against them.
// A job without a result never fits.
bool COracleVMWrapper::FitsCreation(const SJournalRecord& record, const SJournalStep& step,
                                    const SJobInfoLib& job) {
  if (job.resultId.value.empty()) return false;
  const SCreation* creation = CreationOf(step.what);
  if (step.what == EStep::Vm || step.what == EStep::Disk || step.what == EStep::Definition) {
    // What it made carries the name this workflow gave it.
    return creation != nullptr && job.resultId.name == record.Context(creation->named);
  }
  return !MadeForAnother(record, step, job);
}

// Searches the manager's jobs for the creations whose answer was lost, and writes the match into
// the step. False stops the record's recovery at once: no send time, an unreadable job list, or a
// request that may still arrive. A step that has candidates but no clear one sets undecided and
// the loop goes on, so the other steps can still be finished.
bool COracleVMWrapper::SettleSending(SJournalRecord& record, const std::set<std::string>& claimed,
                                     std::vector<std::string>& actions, bool& undecided) {
  undecided = false;
  std::vector<SJobInfoLib> jobs;
  bool read = false;
  for (SJournalStep& step : record.steps) {
    if (!Unsettled(step)) continue;
    const std::string what = NameOf(step.what);
    const SCreation* creation = CreationOf(step.what);
    // A deletion or change is judged by what is there now.
    if (creation == nullptr) continue;
    // Without a send time, older jobs of the same user could not be ruled out, so no search is
    // tried.
    if (step.sentAt == 0) {
      return Unanswered(record, what, "look for it on the manager", actions);
    }
    // The list is fetched at the first step that needs it and then reused, so a record with
    // nothing unsettled costs no request.
    if (!read && !queries->GetJobList(jobs)) {
      actions.push_back("Could not read the manager's jobs: " + queries->GetLastError());
      return CopyQueriesError();
    }
    read = true;
    // This user's jobs queued since the write was sent that no other
    // record, nor another step of this one, claims: a request the client
    // gave up on may still have been carried out later. A job that made
    // something else, or something named otherwise, is another's.
    std::vector<const SJobInfoLib*> found;
    for (const SJobInfoLib& job : jobs) {
      // Covers ids adopted earlier in this same loop, which are not in claimed until
      // RecoverJournal adds them afterwards.
      const bool ownStep =
          std::any_of(record.steps.begin(), record.steps.end(),
                      [&](const SJournalStep& other) { return other.jobId == job.id.value; });
      if (job.user != connection->user() || job.startTime + kClockSlackMs < step.sentAt ||
          claimed.count(job.id.value) != 0 || ownStep) {
        continue;
      }
      const bool over = JobIsOver(job);
      // A job over that made nothing named could be any write's; its
      // description may point to this one (it never proves it).
      const std::string name = record.Context(creation->named);
      const bool hinted = !name.empty() && job.description.find(name) != std::string::npos;
      // Running and failed jobs stay in as candidates because their result cannot rule them out. A
      // finished job stays only if it fits, or if it names no result but its description mentions
      // the expected name.
      if (!over || Failed(job) || FitsCreation(record, step, job) ||
          (job.resultId.value.empty() && hinted)) {
        found.push_back(&job);
      }
    }
    // Whichever was this write's, a job that failed changed nothing: when
    // every one failed, so did the write.
    const bool nothingMade = std::all_of(found.begin(), found.end(),
                                         [](const SJobInfoLib* job) { return Failed(*job); });
    // This must come before the empty case below is read as "nothing was made": while the request
    // can still arrive, an empty search proves nothing.
    if (found.empty() && journal->MayStillLand(step)) {
      // A request held on its way may still become a job.
      Fail(EOutcomeKind::NoAnswer, "the " + what + " request of record " + record.file +
                                       " was sent too recently to tell that it made nothing");
      actions.push_back("The " + what +
                        " request whose answer was never read has no job yet, but was sent "
                        "less than its request time limit (" +
                        std::to_string(journal->LimitOf(step)) +
                        " s) ago and may still reach the manager; the record is kept: run "
                        "recovery again later");
      return false;
    }
    if (found.empty() || nothingMade) {
      // Refused makes the later MadeNothing test true, so the rest of the recovery treats the step
      // as if it had never created anything.
      step.stage = EJobStage::Refused;
      actions.push_back(
          "The " + what + " request whose answer was never read " +
          (found.empty() ? "left no job on the manager" : "could only be jobs that failed") +
          ": nothing was made");
      continue;
    }
    std::vector<const SJobInfoLib*> live;
    // Failed candidates are dropped now: of a failed J1 and a successful J2, only J2 is left. At
    // least one job remains, because the case where all of them failed was handled above, so
    // front() below is valid.
    for (const SJobInfoLib* job : found) {
      if (!Failed(*job)) live.push_back(job);
    }
    std::vector<std::string> ids;
    for (const SJobInfoLib* job : live) ids.push_back(job->id.value);
    if (live.size() > 1) {
      Fail(EOutcomeKind::AmbiguousName,
           "several jobs could be the " + what + " of record " + record.file);
      actions.push_back("Cannot tell which of jobs " + JoinIds(ids) + " is the " + what +
                        " whose answer was never read (another agent of this login may have "
                        "sent the others); the record is kept: check them, then "
                        "ovmctl recover --forget " +
                        record.file);
      undecided = true;
      continue;
    }
    const SJobInfoLib& job = *live.front();
    if (!JobIsOver(job)) {
      // Until it ends, what it makes cannot be tied to this workflow: it
      // may be another agent's of the same login.
      Fail(EOutcomeKind::JobTimedOut, "job " + job.id.value + " could be the " + what +
                                          " of record " + record.file + " and has not ended");
      actions.push_back("Job " + job.id.value + " could be the " + what +
                        " whose answer was never read and has not ended; the record is kept: "
                        "run recovery again once it has (ovmctl job wait " +
                        job.id.value + ")");
      undecided = true;
      continue;
    }
    // Catches the job that was kept on its description alone: it ended without failing, yet names
    // no result, so it cannot be adopted.
    if (!FitsCreation(record, step, job)) {
      Fail(EOutcomeKind::InvalidInput, "job " + job.id.value + " names nothing that ties it to " +
                                           "the " + what + " of record " + record.file);
      actions.push_back("Job " + job.id.value + " may be the " + what +
                        " whose answer was never read, but names nothing this workflow alone "
                        "made; the record is kept: check it, then ovmctl recover --forget " +
                        record.file);
      undecided = true;
      continue;
    }
    step.jobId = job.id.value;
    step.stage = EJobStage::Succeeded;
    // Later steps of this record are judged by this id, as when a mapping is checked against the
    // disk just found.
    step.objectId = job.resultId.value;
    // Tells ProveOwn to drop the upper time bound for this step, since the job was found by search
    // and not named in an answer.
    step.found = true;
    actions.push_back("Found job " + step.jobId + " of the " + what +
                      " request whose answer was never read: it made " + step.objectId);
  }
  return true;
}

bool COracleVMWrapper::RecoverJournal(std::vector<std::string>& actions) try {
  return RecoverJournal(actions, false);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Loads the records, then for each one that is free and belongs to this manager settles the lost
// answers, finishes or undoes the workflow, and removes or saves the record. One record's failure
// does not stop the others; it only turns the result false. With dryRun the same decisions are
// reported, but no change is sent and no record is written.
bool COracleVMWrapper::RecoverJournal(std::vector<std::string>& actions, bool dryRun) try {
  actions.clear();
  if (!journal->Enabled()) {
    actions.push_back("No journal folder is set (" + std::string(OracleVMSettingKeys::kJournalDir) +
                      "): nothing to recover");
    return true;
  }
  std::vector<COracleVMJournal::Held> records;
  std::vector<std::string> refused;
  SOracleVMOutcome unread;
  if (!journal->Load(records, actions, refused, unread)) {
    return Fail(unread);
  }
  std::string reason;
  // A record that could not be used makes the whole run unclean, even if every other one is
  // brought to its end.
  bool allClean = refused.empty();
  for (const std::string& line : refused) actions.push_back(line);
  if (!refused.empty()) {
    Fail(EOutcomeKind::LocalFile, "A journal record cannot be used: " + refused.front());
  }
  // Jobs another record names belong to its workflow.
  std::set<std::string> claimed;
  // Records that are skipped below, held by a running process or made for another manager, are
  // included too: their jobs must not be adopted either.
  for (const COracleVMJournal::Held& held : records) {
    for (const SJournalStep& step : held.record.steps) claimed.insert(step.jobId);
  }
  for (COracleVMJournal::Held& held : records) {
    SJournalRecord& record = held.record;
    // Another manager's records wait for a connection to it; a record a
    // running workflow holds is its own.
    if (!held.lock || record.managerUuid != managerInfo.managerUuid) {
      continue;
    }
    // The record's own ids are taken out while it is handled; SettleSending guards those by
    // looking at the steps themselves.
    for (const SJournalStep& step : record.steps) claimed.erase(step.jobId);
    // A step left undecided stays unanswered; the rest of its workflow
    // (a clone definition proven its own) is still brought to an end.
    bool undecided = false;
    // The order matters: SettleSending writes undecided, and RecoverRecord must see the steps it
    // settled. Testing undecided last lets the recovery run and still keeps the record when one
    // step stayed open.
    const bool clean = SettleSending(record, claimed, actions, undecided) &&
                       RecoverRecord(record, actions, dryRun) && !undecided;
    // Put back together with the ids just found, so a later record in this run cannot adopt the
    // same job.
    for (const SJournalStep& step : record.steps) claimed.insert(step.jobId);
    if (!clean) {
      allClean = false;
      // actions.back() is valid here, as each way to an unclean end has added at least one line
      // for this record.
      Restate(std::string("Workflow [") + NameOf(record.workflow) + "] of record " + record.file +
              " is not at a clean end; its record is kept: " + actions.back());
    }
    // The stages and ids changed above live only in the loaded copy, so leaving now keeps the
    // stored record as it was.
    if (dryRun) {
      continue;
    }
    // An unclean record is saved with what was learned, such as a found job or an ended stage, so
    // the next run starts from there and does not search again.
    if (clean ? !journal->Remove(held, reason) : !journal->Save(record, reason)) {
      actions.push_back("Record " + record.file + " not updated: " + reason);
    }
  }
  if (actions.empty()) {
    actions.push_back("Nothing to recover");
  }
  // Reported only when nothing else went wrong, so it does not replace the error of a record that
  // was left unclean.
  if (!unread.Ok() && allClean) {
    return Fail(unread);
  }
  return allClean;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Read only: loads the records and turns each into one line with its workflow, manager, context
// entries and steps. It asks the manager nothing, so the stages are those last written to the
// journal, not the current state of the jobs.
bool COracleVMWrapper::ListJournal(std::vector<std::string>& lines) try {
  lines.clear();
  if (!journal->Enabled()) {
    return Fail(EOutcomeKind::InvalidInput,
                "No journal folder is set (" + std::string(OracleVMSettingKeys::kJournalDir) + ")");
  }
  std::vector<COracleVMJournal::Held> records;
  std::vector<std::string> skipped, refused;
  SOracleVMOutcome unread;
  if (!journal->Load(records, skipped, refused, unread)) {
    return Fail(unread);
  }
  for (const COracleVMJournal::Held& held : records) {
    const SJournalRecord& record = held.record;
    // A missing lock is how a record held by a running process shows.
    std::string line = record.file + ": workflow " + NameOf(record.workflow) + ", manager " +
                       record.managerUuid + (held.lock ? "" : ", held by a running process");
    for (const auto& entry : record.context) {
      line += ", " + std::string(NameOf(entry.first)) + " " + entry.second;
    }
    for (const SJournalStep& step : record.steps) {
      // The job and object parts appear only when known, so a step with neither shows just its
      // name and stage.
      line += "; " + std::string(NameOf(step.what)) + " " + NameOf(step.stage) +
              (step.jobId.empty() ? "" : " job " + step.jobId) +
              (step.objectId.empty() ? "" : " made " + step.objectId);
    }
    lines.push_back(line);
  }
  // Unusable records are listed after the good ones, so the user can see them too.
  lines.insert(lines.end(), refused.begin(), refused.end());
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::ForgetJournalRecord(const std::string& file) try {
  std::string reason;
  if (!journal->Forget(file, reason)) {
    return Fail(EOutcomeKind::LocalFile, "Record " + file + " not dropped: " + reason);
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// First brings every known but unfinished job to an outcome, then hands the record to the routine
// for its workflow. That order is needed because those routines choose between keeping and undoing
// by the stages and object ids set here.
bool COracleVMWrapper::RecoverRecord(SJournalRecord& record, std::vector<std::string>& actions,
                                     bool dryRun) {
  const std::string label =
      std::string("workflow ") + NameOf(record.workflow) + " (" + record.file + ")";
  actions.push_back("Recovering " + label);
  // A job the workflow did not see end may still change what is there.
  for (SJournalStep& step : record.steps) {
    if (!Waits(step)) {
      continue;
    }
    SJobInfoLib job;
    if (dryRun) {
      // Read as the run would find it: an ended job decides at once.
      if (!queries->GetJobInfo(step.jobId, job, VM_PROP_ALL) || !JobIsOver(job)) {
        actions.push_back("Would wait for job " + step.jobId + " (" + NameOf(step.what) +
                          "), which has not ended, then decide by its outcome");
        // The outcome of this job decides everything after it, so a dry run stops at the first one
        // still open or unreadable and predicts no further.
        return true;
      }
      // The summary state counts only if the job has a finished summary and the state is not
      // empty; otherwise a run state of SUCCESS is enough.
      const bool succeeded =
          job.jobRunState == "SUCCESS" &&
          (!job.hasSummaryDone || job.jobSummaryState.empty() || job.jobSummaryState == "SUCCESS");
      step.stage = succeeded ? EJobStage::Succeeded : EJobStage::Failed;
      // An object id already in the record is kept when the job names none. A failed job's object
      // is stored as well, since it may have left something behind to remove.
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Found job " + step.jobId + " (" + NameOf(step.what) +
                        ") ended: " + (succeeded ? "succeeded" : "failed"));
      continue;
    }
    if (WaitForJob(step.jobId, job)) {
      step.stage = EJobStage::Succeeded;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + NameOf(step.what) + "): succeeded");
    } else if (job.id.value == step.jobId && job.done) {
      // The job has ended, so the failure is final and the recovery can go on to clean up. A wait
      // that merely ran out, or a job that could not be read, goes to the last branch instead.
      step.stage = EJobStage::Failed;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + NameOf(step.what) +
                        "): failed: " + GetLastError());
    } else {
      actions.push_back("Job " + step.jobId + " (" + NameOf(step.what) +
                        ") has not ended or cannot be read: " + GetLastError() +
                        "; try again later");
      // While the job can still change things, neither keeping nor deleting is sound, so the
      // record waits for another run.
      return false;
    }
  }
  // The single creations take no dryRun because their recovery sends no change. MapDisks and
  // UnmapDisks share one routine that tells them apart by the workflow.
  switch (record.workflow) {
    case EWorkflow::CreateVm:
    case EWorkflow::CreateDisk:
      return RecoverCreation(record, actions);
    case EWorkflow::CreateAndMapDisk:
      return RecoverDiskMapping(record, actions, dryRun);
    case EWorkflow::Clone:
      return RecoverClone(record, actions, dryRun);
    case EWorkflow::DeleteVm:
      return RecoverDeletion(record, actions, dryRun);
    case EWorkflow::MapDisks:
    case EWorkflow::UnmapDisks:
      return RecoverDiskList(record, actions, dryRun);
    case EWorkflow::RemoveNics:
      return RecoverNics(record, actions, dryRun);
  }
  return true;
}

namespace {

// Nothing was made by a step that was refused, or whose job failed
// without naming an object.
bool MadeNothing(const SJournalStep* step) {
  // A missing step means the workflow stopped before reaching it. A failed step that names an
  // object gives false: a disk whose job failed but reported an id still has to be looked at.
  return step == nullptr || step->stage == EJobStage::Refused ||
         (step->stage == EJobStage::Failed && step->objectId.empty());
}

}  // namespace

// ---------------------------------------------------------------------------
// CreateVM, CreateDisk

bool COracleVMWrapper::RecoverCreation(SJournalRecord& record, std::vector<std::string>& actions) {
  // A single creation: what it made is what the caller asked for.
  const bool vm = record.workflow == EWorkflow::CreateVm;
  const std::string what = vm ? "vm" : "disk";
  const SJournalStep* made = record.Step(vm ? EStep::Vm : EStep::Disk);
  // A step still unsettled here is one SettleSending left undecided, so the user is told where to
  // look.
  if (made != nullptr && Unsettled(*made)) {
    return Unanswered(
        record,
        what + " [" + record.Context(vm ? EContextKey::VmName : EContextKey::DiskName) + "]",
        "look for it in repository " + record.Context(EContextKey::RepositoryId), actions);
  }
  // Nothing is deleted in this workflow; a creation that failed or was refused simply ends clean
  // without this line.
  if (Ended(made, EJobStage::Succeeded)) {
    actions.push_back("Kept the " + what + " " + made->objectId + " the workflow created");
  }
  return true;
}

// ---------------------------------------------------------------------------
// CreateAndMapDisk

bool COracleVMWrapper::RecoverDiskMapping(SJournalRecord& record, std::vector<std::string>& actions,
                                          bool dryRun) {
  // A new disk that is mapped is a finished workflow and is kept. One that is not mapped is
  // deleted, after the checks that it is this workflow's and that no VM uses it. The VM itself is
  // not changed beyond removing the mapping of the new disk.
  const SJournalStep* made = record.Step(EStep::Disk);
  if (MadeNothing(made)) {
    return true;
  }
  if (Unsettled(*made)) {
    return Unanswered(record, "disk [" + record.Context(EContextKey::DiskName) + "]",
                      "look for it in repository " + record.Context(EContextKey::RepositoryId),
                      actions);
  }
  const std::string diskId = made->objectId;
  const std::string vmId = record.Context(EContextKey::VmId);
  if (diskId.empty()) {
    return NotProven(record, "the new disk", "its job names no disk it made", actions);
  }
  // A DeleteNewDisk step in any stage means the workflow had already begun to take the disk back,
  // so a successful mapping no longer saves it.
  if (Ended(record.Step(EStep::Mapping), EJobStage::Succeeded) &&
      record.Step(EStep::DeleteNewDisk) == nullptr) {
    actions.push_back("Kept the disk " + diskId + ", mapped to VM " + vmId);
    return true;
  }
  std::string why;
  // Nothing below may unmap or delete the disk before this check has passed.
  if (!ProveOwn(*made, why)) {
    return NotProven(record, "disk " + diskId, why, actions);
  }
  // A mapping whose answer was never read may exist: the VM tells.
  SVMInfoLib vm;
  int64_t status = 0;
  // A 404 is let through: a VM that is gone has no mappings, the loop below finds none, and the
  // disk itself is still dealt with.
  if (!queries->ReadVMInfo("", vmId, vm, status) && status != 404) {
    actions.push_back("Could not read VM " + vmId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    // Fills in the mapping in place; the disk id compared below comes from this read.
    if (!queries->GetDiskMappingInfo(mapping)) {
      actions.push_back("Could not read a mapping of VM " + vmId + ": " + queries->GetLastError());
      return CopyQueriesError();
    }
    if (mapping.virtualDiskId.value == diskId && record.Step(EStep::DeleteNewDisk) == nullptr) {
      actions.push_back("Kept the disk " + diskId + ", mapped to VM " + vmId);
      return true;
    }
    // Reached only when the workflow had begun to delete the disk. The unmap has to come first,
    // because DeleteDiskOrSayGone refuses a disk that a VM maps.
    if (mapping.virtualDiskId.value == diskId &&
        !Act(actions, dryRun, "unmap the new disk " + diskId + " from VM " + vmId, [&] {
          return operations->DeleteDiskMapping(vmId, mapping) || CopyOperationsError();
        })) {
      return false;
    }
  }
  return DeleteDiskOrSayGone(diskId, "the disk " + diskId + " (never mapped)", actions, dryRun);
}

// Deletes one disk after reading it afresh. A disk already gone counts as done, which lets an
// interrupted recovery be run again. A disk that is mapped, or that no longer has the name in
// seenName, is kept and reported as a failure. A null seenName skips the name check.
bool COracleVMWrapper::DeleteDiskOrSayGone(const std::string& diskId, const std::string& what,
                                           std::vector<std::string>& actions, bool dryRun,
                                           const std::string* seenName) {
  SDiskInfoLib current;
  int64_t status = 0;
  if (!queries->ReadDiskInfo(diskId, current, status)) {
    if (status == 404) {
      actions.push_back("Found " + what + " gone already");
      return true;
    }
    actions.push_back("Could not read " + what + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  // A mapping means some VM uses the disk now, whatever the record says.
  if (!current.vmDiskMappingIds.empty()) {
    Fail(EOutcomeKind::InvalidInput, "disk " + diskId + " is mapped to a VM");
    actions.push_back("Kept " + what + ": a VM maps it now");
    return false;
  }
  if (seenName != nullptr && current.id.name != *seenName) {
    Fail(EOutcomeKind::InvalidInput, "disk " + diskId + " is named " + current.id.name + " now");
    actions.push_back("Kept " + what + ": it is named [" + current.id.name + "] now, not [" +
                      *seenName + "] as the workflow saw it");
    return false;
  }
  // The delete gets the repository from the fresh read, not from the journal, so a disk is looked
  // up where it is now.
  SDiskInfoLib disk;
  disk.id.value = diskId;
  disk.repositoryId = current.repositoryId;
  return Act(actions, dryRun, "delete " + what, [&] { return DeleteDisk(disk); });
}

// ---------------------------------------------------------------------------
// CloneVM

bool COracleVMWrapper::RecoverClone(SJournalRecord& record, std::vector<std::string>& actions,
                                    bool dryRun) {
  const std::string sourceId = record.Context(EContextKey::SourceVmId);
  // Carries the outcome of the definition's cleanup through the clone's part. Later successes are
  // combined with it, so a definition left behind keeps the record even when the clone itself is
  // fine.
  bool clean = true;
  // The clone definition is a means only: it goes, whatever else happened,
  // once the manager confirms it is this workflow's.
  const SJournalStep* definition = record.Step(EStep::Definition);
  if (Ended(definition, EJobStage::Succeeded) &&
      !Ended(record.Step(EStep::DeleteDefinition), EJobStage::Succeeded)) {
    const std::string id = definition->objectId;
    std::string why;
    std::vector<SVMCloneDefinitionInfoLib> found;
    if (!ProveOwn(*definition, why)) {
      // Assigned and not returned: a definition that cannot be proven does not stop the clone from
      // being handled.
      clean = NotProven(record, "clone definition " + id, why, actions);
    } else if (!queries->GetVMCloneDefList(sourceId, found)) {
      actions.push_back("Could not read the clone definitions of VM " + sourceId + ": " +
                        queries->GetLastError());
      clean = CopyQueriesError();
    } else if (std::none_of(found.begin(), found.end(),
                            [&](const SVMCloneDefinitionInfoLib& d) { return d.id.value == id; })) {
      // Already gone counts as done, so clean stays true and no delete is sent for an id the
      // manager no longer lists.
      actions.push_back("Found clone definition " + id + " gone already");
    } else {
      clean = Act(actions, dryRun, "delete clone definition " + id + " of VM " + sourceId, [&] {
        return operations->DeleteVmCloneDefinition(sourceId, id) || CopyOperationsError();
      });
    }
  } else if (definition != nullptr && Unsettled(*definition)) {
    // The definition's request was never answered and no job was settled for it, so there is no id
    // to delete by; the clone is still handled below.
    clean = Unanswered(record, "clone definition " + record.Context(EContextKey::DefinitionName),
                       "look for it on VM " + sourceId, actions);
  }

  const SJournalStep* clone = record.Step(EStep::Clone);
  // There is no clone to judge, so the definition's outcome alone decides whether the record can
  // go.
  if (MadeNothing(clone)) {
    return clean;
  }
  if (Unsettled(*clone)) {
    return Unanswered(record, "clone of VM " + record.Context(EContextKey::SourceVmName),
                      "look for a VM named " + record.Context(EContextKey::SourceVmName) + ".N",
                      actions);
  }
  const std::string cloneId = clone->objectId;
  // Without an id there is nothing to read or delete, and the name alone is no proof.
  if (cloneId.empty()) {
    return NotProven(record, "the clone", "its job names no VM it made", actions);
  }
  std::string why;
  SJobInfoLib cloneJob;
  // Both deleting and renaming the clone depend on this check.
  if (!ProveOwn(*clone, why, &cloneJob)) {
    return NotProven(record, "VM " + cloneId, why, actions);
  }
  SVMInfoLib current;
  int64_t status = 0;
  if (!queries->ReadVMInfo("", cloneId, current, status)) {
    if (status == 404) {
      actions.push_back("Found the clone " + cloneId + " gone already");
      return clean;
    }
    actions.push_back("Could not read the clone " + cloneId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  // A clone is whole only if its job succeeded and the workflow had not begun to discard it. One
  // whose job failed but named a VM is therefore treated as unfinished and removed.
  const bool complete =
      clone->stage == EJobStage::Succeeded && record.Step(EStep::DiscardClone) == nullptr;
  if (!complete) {
    // Act stands before clean in the condition, so the delete is attempted even when the
    // definition's cleanup failed.
    clean = Act(actions, dryRun, "delete the unfinished clone " + cloneId + " with its disks",
                [&] { return DeleteVM(SVMInfoLib("", cloneId), true); }) &&
            clean;
    // These ids come from the journal, so disks that outlived the VM are still found. Each is
    // checked for itself, and one failure does not keep the rest from being tried.
    for (const std::string& diskId : SplitJournalIds(record.Context(EContextKey::CloneDiskIds))) {
      clean = DeleteDiskOrSayGone(diskId, "disk " + diskId + " (of the unfinished clone)", actions,
                                  dryRun) &&
              clean;
    }
    return clean;
  }
  const std::string wanted = record.Context(EContextKey::WantedName);
  // No rename was asked for, or it has taken effect even if its answer was lost.
  if (wanted.empty() || current.id.name == wanted) {
    actions.push_back("Kept the clone " + cloneId + " (" + current.id.name +
                      ") the workflow created");
    return clean;
  }
  // The rename did succeed, so a different name now was given by someone later and is respected.
  if (Ended(record.Step(EStep::Rename), EJobStage::Succeeded)) {
    actions.push_back("Kept the clone " + cloneId + ", renamed to " + current.id.name +
                      " since the workflow named it " + wanted);
    return clean;
  }
  // Only the name the manager gave it, and only into a name no other VM
  // holds: anything else is someone's since.
  const std::string given = record.Context(EContextKey::CloneName);
  // With the given name on record the match must be exact. Without it the pattern has to do: for
  // source "test2" a clone now called "test2.4" may be renamed, one called "backup" may not.
  const bool asGiven =
      given.empty() ? ManagerCloneName(current.id.name, record.Context(EContextKey::SourceVmName))
                    : current.id.name == given;
  const std::string shown =
      given.empty() ? record.Context(EContextKey::SourceVmName) + ".N" : given;
  if (!asGiven) {
    Fail(EOutcomeKind::InvalidInput,
         "the clone " + cloneId + " is named " + current.id.name + ", not " + shown);
    actions.push_back("Kept the clone " + cloneId + " as " + current.id.name +
                      ": it no longer has the name the manager gave it (" + shown +
                      "), so it was not renamed to " + wanted + "; the record is kept");
    return false;
  }
  std::vector<SVMInfoLib> vms;
  if (!queries->GetVMInfoList(vms, MIN_VM_PROPS)) {
    actions.push_back("Could not list the VMs: " + queries->GetLastError());
    return CopyQueriesError();
  }
  for (const SVMInfoLib& other : vms) {
    // The clone itself is skipped by id. The names are read just before the rename, so the check
    // reflects the manager's present state.
    if (other.id.value != cloneId && other.id.name == wanted) {
      Fail(EOutcomeKind::AmbiguousName, "the name " + wanted + " is taken by VM " + other.id.value);
      actions.push_back("Kept the clone " + cloneId + " as " + current.id.name + ": VM " +
                        other.id.value + " is named " + wanted + " now; the record is kept");
      return false;
    }
  }
  // The rename is tried whatever happened to the definition; clean is applied afterwards, so a
  // leftover definition still keeps the record.
  return Act(actions, dryRun, "rename the clone " + cloneId + " to " + wanted,
             [&] { return operations->RenameVM(wanted, current) || CopyOperationsError(); }) &&
         clean;
}

// ---------------------------------------------------------------------------
// DeleteVM with its disks, MapDiskList, UnmapDiskList, UnmapAllDisks

bool COracleVMWrapper::ProveBegun(SJournalRecord& record, bool showsChange,
                                  std::vector<std::string>& actions, bool& begun) {
  // There are three results. False means it cannot be told, and the record stays. True with begun
  // set means the first change was made and the caller may finish the rest. True without begun
  // means nothing was changed, so the caller ends clean and leaves the VM alone.
  begun = false;
  const std::string vmId = record.Context(EContextKey::VmId);
  const SJournalStep* unanswered = nullptr;
  for (const SJournalStep& step : record.steps) {
    if (step.jobId.empty()) {
      // Remembers the first write that has no job, for the case where no step names one.
      if (unanswered == nullptr && Unsettled(step)) unanswered = &step;
      continue;
    }
    std::string why;
    // Only the first step that names a job is checked; the loop returns on it either way.
    if (!ProveOwn(step, why)) {
      return NotProven(record, "VM " + vmId, why, actions);
    }
    // A removal that succeeded shows on the VM it was for (a mapping or a
    // card gone, or the VM): one that does not was for another VM than the
    // record names. A disk mapped can be unmapped by others since.
    if (step.stage == EJobStage::Succeeded && !showsChange &&
        record.workflow != EWorkflow::MapDisks) {
      // For example, an unmap recorded as succeeded while all the listed mappings are still on the
      // VM: the record and the VM do not belong together, so nothing is finished.
      return NotProven(record, "VM " + vmId,
                       "job " + step.jobId + " of its first change succeeded, but the VM " +
                           "shows nothing of that change",
                       actions);
    }
    begun = true;
    return true;
  }
  // No job known: only the VM itself can show that the first write landed.
  if (unanswered != nullptr && showsChange) {
    // Here the state of the VM stands in for the missing job. SameAsSeen still has to confirm the
    // VM before the callers change it.
    actions.push_back("The first change of the " + std::string(NameOf(record.workflow)) +
                      " of VM " + vmId + " was never answered, but the VM shows it made");
    begun = true;
    return true;
  }
  if (unanswered != nullptr && journal->MayStillLand(*unanswered)) {
    // As with creations, an unchanged VM proves nothing until the request's time limit has passed.
    Fail(EOutcomeKind::NoAnswer, "the first change of record " + record.file +
                                     " was sent too recently to tell that it changed nothing");
    actions.push_back("The first change of the " + std::string(NameOf(record.workflow)) +
                      " of VM " + vmId +
                      " was never answered and may still reach the manager (its request "
                      "limit is " +
                      std::to_string(journal->LimitOf(*unanswered)) +
                      " s); the record is kept: run recovery again later");
    return false;
  }
  actions.push_back(std::string("The ") + NameOf(record.workflow) + " of VM " + vmId +
                    " changed nothing before it stopped");
  // With begun still false the caller returns true, and the record is dropped without a change to
  // the VM.
  return true;
}

namespace {

// The VM a list record names, read again before anything is finished:
// gone (nothing to finish) and a failed read are said in actions; on a
// failure the caller takes the queries' error.
enum class EVmReread { Read, Gone, Failed };
EVmReread ReadRecordedVM(COracleVMQueries& queries, const std::string& vmId, SVMInfoLib& vm,
                         std::vector<std::string>& actions) {
  int64_t status = 0;
  if (queries.ReadVMInfo("", vmId, vm, status)) return EVmReread::Read;
  if (status == 404) {
    actions.push_back("Found VM " + vmId + " gone already: nothing to finish");
    return EVmReread::Gone;
  }
  actions.push_back("Could not read VM " + vmId + ": " + queries.GetLastError());
  return EVmReread::Failed;
}

// Lets lists be compared regardless of their order or of repeated ids.
std::set<std::string> IdSet(const std::vector<std::string>& ids) {
  return std::set<std::string>(ids.begin(), ids.end());
}

}  // namespace

// Compares the VM with what the workflow wrote down before its first change. The name is checked
// for every workflow; cards, run state and mappings only for a delete, where finishing would
// destroy whatever was altered since. The first difference fills why and gives false.
bool COracleVMWrapper::SameAsSeen(const SJournalRecord& record, const SVMInfoLib& vm,
                                  std::string& why) {
  const std::string seenName = record.Context(EContextKey::VmName);
  if (vm.id.name != seenName) {
    why = "it is named [" + vm.id.name + "] now, not [" + seenName + "] as the workflow saw it";
    return false;
  }
  if (record.workflow != EWorkflow::DeleteVm) return true;
  std::vector<std::string> cards;
  for (const SVMNetworkCardInfoLib& card : vm.virtualNicIds) cards.push_back(card.id.value);
  const std::string seenCards = record.Context(EContextKey::NicIds);
  // Compared as sets, so the same cards listed in another order still match.
  if (IdSet(cards) != IdSet(SplitJournalIds(seenCards))) {
    why = "its network cards are [" + JoinIds(cards) + "] now, not [" +
          JoinIds(SplitJournalIds(seenCards)) + "] as its delete saw them";
    return false;
  }
  const std::string seenState = record.Context(EContextKey::RunState);
  if (vm.vmRunState != seenState) {
    why = "it is " + vm.vmRunState + " now, not " + seenState + " as its delete saw it";
    return false;
  }
  // A VM given a disk since its delete began is someone's again.
  const std::set<std::string> known =
      IdSet(SplitJournalIds(record.Context(EContextKey::MappingIds)));
  // Fewer mappings are fine, since the delete itself removes them. With m1 and m2 recorded, a VM
  // now showing only m2 passes, while one showing m2 and m3 is refused because of m3.
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (known.count(mapping.id.value) == 0) {
      why = "it has mapping " + mapping.id.value + ", made after its delete began";
      return false;
    }
  }
  return true;
}

// If the VM is still there, the whole delete is taken up again with the disks that are left. If it
// is gone, the recorded disks are removed one by one. In both cases ProveBegun must first show
// that the delete had started, or nothing is touched.
bool COracleVMWrapper::RecoverDeletion(SJournalRecord& record, std::vector<std::string>& actions,
                                       bool dryRun) {
  const std::string vmId = record.Context(EContextKey::VmId);
  const std::vector<std::string> disks = SplitJournalIds(record.Context(EContextKey::DiskIds));
  const std::vector<std::string> names = SplitJournalList(record.Context(EContextKey::DiskNames));
  SVMInfoLib vm;
  int64_t status = 0;
  const bool there = queries->ReadVMInfo("", vmId, vm, status);
  if (!there && status != 404) {
    actions.push_back("Could not read VM " + vmId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  // Its first change is an unmap, or (with no mapping) a disk's or its own delete.
  const size_t seenMappings = SplitJournalIds(record.Context(EContextKey::MappingIds)).size();
  bool begun = false;
  // A missing VM, or fewer mappings than were recorded, shows the change: 3 recorded and 2 now
  // means that one was unmapped; 3 and 3 shows nothing.
  if (!ProveBegun(record, !there || vm.vmDiskMappingIds.size() < seenMappings, actions, begun)) {
    return false;
  }
  // The delete changed nothing, so the VM and its disks stay and the record can go.
  if (!begun) return true;
  if (there) {
    std::string why;
    if (!SameAsSeen(record, vm, why)) {
      return NotProven(record, "VM " + vmId, why, actions);
    }
    // Only what is still there is this run's to delete, and to name.
    std::vector<std::string> left;
    for (const std::string& diskId : disks) {
      SDiskInfoLib current;
      int64_t diskStatus = 0;
      // Every disk is read before anything is deleted, so an unreadable one stops the run while
      // the VM is still whole.
      if (queries->ReadDiskInfo(diskId, current, diskStatus)) {
        left.push_back(diskId);
      } else if (diskStatus == 404) {
        actions.push_back("Found disk " + diskId + " (of VM " + vmId + ") gone already");
      } else {
        actions.push_back("Could not read disk " + diskId + ": " + queries->GetLastError());
        return CopyQueriesError();
      }
    }
    std::vector<std::string> kept;
    return Act(actions, dryRun,
               "finish the delete of VM " + vmId +
                   (left.empty() ? std::string() : " with its disks " + JoinIds(left)),
               [&] { return DeleteVMWithDisks(SVMInfoLib("", vmId), kept, left); });
  }
  bool clean = true;
  // Names and ids are matched by position. If the two lists differ in length the pairs cannot be
  // relied on, so no name is passed and DeleteDiskOrSayGone skips that check.
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string& diskId = disks[i];
    // The call comes before clean, so the remaining disks are still tried after one has failed.
    clean =
        DeleteDiskOrSayGone(diskId, "disk " + diskId + " (of the deleted VM " + vmId + ")", actions,
                            dryRun, names.size() == disks.size() ? &names[i] : nullptr) &&
        clean;
  }
  return clean;
}

// Finishes a list of mappings or unmappings from where it stopped. It reads what the VM maps now,
// has ProveBegun confirm the start and SameAsSeen the VM, then sends only the entries still open.
// Entries already done are left out, so running it again does not repeat them.
bool COracleVMWrapper::RecoverDiskList(SJournalRecord& record, std::vector<std::string>& actions,
                                       bool dryRun) {
  const std::string vmId = record.Context(EContextKey::VmId);
  SVMInfoLib vm;
  switch (ReadRecordedVM(*queries, vmId, vm, actions)) {
    case EVmReread::Gone:
      return true;
    case EVmReread::Failed:
      return CopyQueriesError();
    case EVmReread::Read:
      break;
  }
  std::set<std::string> mappedNow, mappingsNow;
  for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    // The disk id is filled in here in place; both the sets below and the later check of each
    // mapping's disk use it.
    if (!queries->GetDiskMappingInfo(mapping)) {
      actions.push_back("Could not read a mapping of VM " + vmId + ": " + queries->GetLastError());
      return CopyQueriesError();
    }
    mappedNow.insert(mapping.virtualDiskId.value);
    mappingsNow.insert(mapping.id.value);
  }
  const bool mapping = record.workflow == EWorkflow::MapDisks;
  const std::vector<std::string> ids =
      SplitJournalIds(record.Context(mapping ? EContextKey::DiskIds : EContextKey::MappingIds));
  // The first change shows as a listed disk mapped, or a listed mapping gone.
  const bool showsChange = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    // For a mapping list d1, d2 with d1 mapped now, the change shows. For an unmapping list m1, m2
    // with only m2 left, it shows as well, since m1 is gone. An empty list shows nothing.
    return mapping ? mappedNow.count(id) != 0 : mappingsNow.count(id) == 0;
  });
  bool begun = false;
  if (!ProveBegun(record, showsChange, actions, begun)) return false;
  if (!begun) return true;
  std::string why;
  if (!SameAsSeen(record, vm, why)) {
    return NotProven(record, "VM " + vmId, why, actions);
  }
  if (mapping) {
    // Disks the list is recorded as having mapped. Together with the present state this separates
    // disks not yet reached from those someone unmapped later: with d1, d2, d3 listed, d1 and d2
    // recorded as mapped and only d1 mapped now, d2 is left alone and d3 is mapped.
    const std::set<std::string> mappedBefore =
        IdSet(SplitJournalIds(record.Context(EContextKey::MappedDiskIds)));
    std::vector<SDiskInfoLib> rest;
    std::vector<std::string> restIds;
    for (const std::string& id : ids) {
      if (mappedNow.count(id) != 0) continue;
      if (mappedBefore.count(id) != 0) {
        // Mapped by the list and unmapped since: someone's choice.
        actions.push_back("Left disk " + id + " unmapped: the list mapped it to VM " + vmId +
                          " and it was unmapped since");
        continue;
      }
      rest.push_back(SDiskInfoLib());
      rest.back().id.value = id;
      restIds.push_back(id);
    }
    // Nothing is open any more, so the record ends clean and no request is sent.
    if (rest.empty()) {
      actions.push_back("Found every disk of the list mapped to VM " + vmId + " or left by choice");
      return true;
    }
    // The objects carry only ids, which is all the record holds about these disks.
    return Act(actions, dryRun, "finish mapping disks " + JoinIds(restIds) + " to VM " + vmId,
               [&] { return MapDiskList(vm, rest); });
  }
  // Only mappings that are still the VM's, of the disk they mapped then.
  const std::vector<std::string> seenDisks =
      SplitJournalList(record.Context(EContextKey::MappingDiskIds));
  std::vector<std::string> left;
  for (size_t i = 0; i < ids.size(); ++i) {
    const SDiskMappingInfoLib* now = nullptr;
    for (const SDiskMappingInfoLib& one : vm.vmDiskMappingIds) {
      if (one.id.value == ids[i]) now = &one;
    }
    // A mapping that is gone is work already done.
    if (now == nullptr) continue;
    // The length is tested first, which also keeps seenDisks[i] within range. A mapping id that
    // now leads to another disk is refused, because unmapping it would cut off a disk the list
    // never meant.
    if (seenDisks.size() != ids.size() || now->virtualDiskId.value != seenDisks[i]) {
      return NotProven(record, "mapping " + ids[i],
                       "it maps [" + now->virtualDiskId.value + "], not the disk the list saw",
                       actions);
    }
    left.push_back(ids[i]);
  }
  if (left.empty()) {
    actions.push_back("Found every mapping of the list gone from VM " + vmId + " already");
    return true;
  }
  return Act(actions, dryRun, "finish unmapping " + JoinIds(left) + " from VM " + vmId,
             [&] { return UnmapMappings(vm, left); });
}

// Works like the unmapping list, for network cards: the cards still on the VM are the work left.
// Since cards are matched by id, one added later under a new id is not in the list and is not
// removed.
bool COracleVMWrapper::RecoverNics(SJournalRecord& record, std::vector<std::string>& actions,
                                   bool dryRun) {
  const std::string vmId = record.Context(EContextKey::VmId);
  SVMInfoLib vm;
  switch (ReadRecordedVM(*queries, vmId, vm, actions)) {
    case EVmReread::Gone:
      return true;
    case EVmReread::Failed:
      return CopyQueriesError();
    case EVmReread::Read:
      break;
  }
  const std::vector<std::string> asked = SplitJournalIds(record.Context(EContextKey::NicIds));
  std::vector<std::string> left;
  for (const std::string& id : asked) {
    if (std::any_of(vm.virtualNicIds.begin(), vm.virtualNicIds.end(),
                    [&](const SVMNetworkCardInfoLib& card) { return card.id.value == id; })) {
      left.push_back(id);
    }
  }
  // The first removal shows as an asked card gone.
  bool begun = false;
  // With three cards asked for and two still there, the first removal has been made. If all three
  // are there, nothing shows, and ProveBegun decides by the recorded job or the request's time
  // limit.
  if (!ProveBegun(record, left.size() < asked.size(), actions, begun)) return false;
  if (!begun) return true;
  std::string why;
  if (!SameAsSeen(record, vm, why)) {
    return NotProven(record, "VM " + vmId, why, actions);
  }
  // Checked after SameAsSeen, so even a finished list is called clean only for a VM that still has
  // the recorded name.
  if (left.empty()) {
    actions.push_back("Found every network card of the list gone from VM " + vmId + " already");
    return true;
  }
  return Act(actions, dryRun, "finish removing network cards " + JoinIds(left) + " from VM " + vmId,
             [&] {
               // Built from ids alone, inside the lambda, so a dry run does not prepare them.
               std::vector<SVMNetworkCardInfoLib> cards(left.size());
               for (size_t i = 0; i < left.size(); ++i) cards[i].id.value = left[i];
               return RemoveNicsFromVM(vm, cards);
             });
}

}  // namespace OracleVMSDKWrapper
