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

bool Ended(const SJournalStep* step, EJobStage stage) {
  return step != nullptr && step->stage == stage;
}

// How the manager describes the job of a step's write: one of the verbs,
// then the name the record keeps under `named`.
struct SJobShape {
  EStep step;
  std::vector<const char*> verbs;
  EContextKey named;
};
const SJobShape kJobShapes[] = {
    {EStep::Vm, {"Create VM: "}, EContextKey::VmName},
    {EStep::Disk, {"Create Virtual Disk: "}, EContextKey::DiskName},
    {EStep::Mapping, {"Create VM Disk Mapping: "}, EContextKey::VmName},
    {EStep::Definition, {"Create VM Clone Definition: "}, EContextKey::DefinitionName},
    {EStep::Clone, {"Clone VM: ", "Clone VM to template: "}, EContextKey::SourceVmName},
    {EStep::Unmap, {"Delete VM Disk Mapping: "}, EContextKey::VmName},
    {EStep::DeleteVm, {"Delete VM: "}, EContextKey::VmName},
};

const SJobShape* ShapeOf(EStep step) {
  for (const SJobShape& shape : kJobShapes) {
    if (shape.step == step) return &shape;
  }
  return nullptr;
}

bool Describes(const SJobShape& shape, const SJournalRecord& record,
               const std::string& description) {
  const std::string name = record.Context(shape.named);
  for (const char* verb : shape.verbs) {
    if (!name.empty() && description == verb + name) return true;
  }
  return false;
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

bool COracleVMWrapper::Unanswered(const SJournalRecord& record, const std::string& what,
                                  const std::string& lookFor, std::vector<std::string>& actions) {
  Fail(EOutcomeKind::NoAnswer, "the " + what + " request was sent but its answer never read");
  actions.push_back("Cannot tell whether the " + what +
                    " was made: its request was sent but never answered; " + lookFor +
                    ", then drop the record: ovmctl recover --forget " + record.file);
  return false;
}

bool COracleVMWrapper::NotProven(const SJournalRecord& record, const std::string& what,
                                 const std::string& why, std::vector<std::string>& actions) {
  Fail(EOutcomeKind::InvalidInput,
       "the manager does not confirm that " + what + " is this workflow's own: " + why);
  actions.push_back("Left " + what +
                    " alone: the manager does not confirm it is this workflow's (" + why +
                    "); the record is kept (ovmctl recover --forget " + record.file + " drops it)");
  return false;
}

bool COracleVMWrapper::ProveOwn(const SJournalRecord& record, const SJournalStep& step,
                                std::string& why, SJobInfoLib* proof) {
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
  const SJobShape* shape = ShapeOf(step.what);
  if (shape != nullptr && !Describes(*shape, record, job.description)) {
    why = "job " + step.jobId + " is [" + job.description + "], not this workflow's " +
          NameOf(step.what);
    return false;
  }
  if (!step.objectId.empty() && job.resultId.value != step.objectId) {
    why = "job " + step.jobId + " made [" + job.resultId.value + "], not [" + step.objectId + "]";
    return false;
  }
  if (proof != nullptr) *proof = job;
  return true;
}

bool COracleVMWrapper::MadeForAnother(const SJournalRecord& record, const SJournalStep& step,
                                      const SJobInfoLib& job) {
  if (job.resultId.value.empty()) return false;
  if (step.what == EStep::Clone) {
    // A clone that carries neither the name the manager gave it nor this
    // workflow's was renamed by the workflow that made it; one gone is
    // nothing to finish.
    SVMInfoLib made;
    int64_t status = 0;
    if (!queries->ReadVMInfo("", job.resultId.value, made, status)) return status == 404;
    return made.id.name != job.resultId.name &&
           made.id.name != record.Context(EContextKey::WantedName);
  }
  if (step.what == EStep::Mapping) {
    // A mapping of a disk this workflow does not map.
    SDiskMappingInfoLib mapping;
    mapping.id = job.resultId;
    if (!queries->GetDiskMappingInfo(mapping)) return true;
    const std::string disk = mapping.virtualDiskId.value;
    const bool made = std::any_of(
        record.steps.begin(), record.steps.end(),
        [&](const SJournalStep& s) { return s.what == EStep::Disk && s.objectId == disk; });
    const std::vector<std::string> listed = SplitJournalIds(record.Context(EContextKey::DiskIds));
    return !made && std::find(listed.begin(), listed.end(), disk) == listed.end();
  }
  return false;
}

bool COracleVMWrapper::SettleSending(SJournalRecord& record, const std::set<std::string>& claimed,
                                     std::vector<std::string>& actions) {
  std::vector<SJobInfoLib> jobs;
  bool read = false;
  for (SJournalStep& step : record.steps) {
    if (step.stage != EJobStage::Sending || !step.jobId.empty()) continue;
    const std::string what = NameOf(step.what);
    const SJobShape* shape = ShapeOf(step.what);
    // A deletion or change is judged by what is there now.
    if (shape == nullptr) continue;
    if (step.sentAt == 0) {
      return Unanswered(record, what, "look for it on the manager", actions);
    }
    if (!read && !queries->GetJobList(jobs)) {
      actions.push_back("Could not read the manager's jobs: " + queries->GetLastError());
      return CopyQueriesError();
    }
    read = true;
    // This user's jobs of this write, started after it was about to be
    // sent, that no other record, nor another step of this one, claims.
    std::vector<const SJobInfoLib*> found;
    for (const SJobInfoLib& job : jobs) {
      const bool ownStep =
          std::any_of(record.steps.begin(), record.steps.end(),
                      [&](const SJournalStep& other) { return other.jobId == job.id.value; });
      if (job.user == connection->user() && Describes(*shape, record, job.description) &&
          job.startTime + kClockSlackMs >= step.sentAt && claimed.count(job.id.value) == 0 &&
          !ownStep && !MadeForAnother(record, step, job)) {
        found.push_back(&job);
      }
    }
    // Whichever was this write's, a job that failed changed nothing: when
    // every one failed, so did the write.
    const bool nothingMade = std::all_of(found.begin(), found.end(), [](const SJobInfoLib* job) {
      return job->summaryDone &&
             (job->jobSummaryState == "FAILURE" || job->jobRunState == "FAILURE");
    });
    if (found.empty() && journal->MayStillLand(step)) {
      // A request held on its way may still become a job.
      Fail(EOutcomeKind::NoAnswer, "the " + what + " request of record " + record.file +
                                       " was sent too recently to tell that it made nothing");
      actions.push_back("The " + what +
                        " request whose answer was never read has no job yet, but was sent "
                        "less than the request time limit ago and may still reach the "
                        "manager; the record is kept: run recovery again later");
      return false;
    }
    if (found.empty() || nothingMade) {
      step.stage = EJobStage::Refused;
      actions.push_back(
          "The " + what + " request whose answer was never read " +
          (found.empty() ? "left no job on the manager" : "could only be jobs that failed") +
          ": nothing was made");
      continue;
    }
    if (found.size() > 1) {
      std::vector<std::string> ids;
      for (const SJobInfoLib* job : found) ids.push_back(job->id.value);
      Fail(EOutcomeKind::AmbiguousName,
           "several jobs could be the " + what + " of record " + record.file);
      actions.push_back("Cannot tell which of jobs " + JoinIds(ids) + " is the " + what +
                        " whose answer was never read; the record is kept: check them, then "
                        "ovmctl recover --forget " +
                        record.file);
      return false;
    }
    step.jobId = found.front()->id.value;
    step.stage = EJobStage::Running;
    actions.push_back("Found job " + step.jobId + " of the " + what +
                      " request whose answer was never read");
  }
  return true;
}

bool COracleVMWrapper::RecoverJournal(std::vector<std::string>& actions) try {
  return RecoverJournal(actions, false);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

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
  bool allClean = refused.empty();
  for (const std::string& line : refused) actions.push_back(line);
  if (!refused.empty()) {
    Fail(EOutcomeKind::LocalFile, "A journal record cannot be used: " + refused.front());
  }
  // Jobs another record names belong to its workflow.
  std::set<std::string> claimed;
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
    for (const SJournalStep& step : record.steps) claimed.erase(step.jobId);
    const bool clean =
        SettleSending(record, claimed, actions) && RecoverRecord(record, actions, dryRun);
    for (const SJournalStep& step : record.steps) claimed.insert(step.jobId);
    if (!clean) {
      allClean = false;
      Restate(std::string("Workflow [") + NameOf(record.workflow) + "] of record " + record.file +
              " is not at a clean end; its record is kept: " + actions.back());
    }
    if (dryRun) {
      continue;
    }
    if (clean ? !journal->Remove(held, reason) : !journal->Save(record, reason)) {
      actions.push_back("Record " + record.file + " not updated: " + reason);
    }
  }
  if (actions.empty()) {
    actions.push_back("Nothing to recover");
  }
  if (!unread.Ok() && allClean) {
    return Fail(unread);
  }
  return allClean;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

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
    std::string line = record.file + ": workflow " + NameOf(record.workflow) + ", manager " +
                       record.managerUuid + (held.lock ? "" : ", held by a running process");
    for (const auto& entry : record.context) {
      line += ", " + std::string(NameOf(entry.first)) + " " + entry.second;
    }
    for (const SJournalStep& step : record.steps) {
      line += "; " + std::string(NameOf(step.what)) + " " + NameOf(step.stage) +
              (step.jobId.empty() ? "" : " job " + step.jobId) +
              (step.objectId.empty() ? "" : " made " + step.objectId);
    }
    lines.push_back(line);
  }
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

bool COracleVMWrapper::RecoverRecord(SJournalRecord& record, std::vector<std::string>& actions,
                                     bool dryRun) {
  const std::string label =
      std::string("workflow ") + NameOf(record.workflow) + " (" + record.file + ")";
  actions.push_back("Recovering " + label);
  // A job the workflow did not see end may still change what is there.
  for (SJournalStep& step : record.steps) {
    if (step.stage != EJobStage::Running && step.stage != EJobStage::TimedOut) {
      continue;
    }
    if (dryRun) {
      actions.push_back("Would wait for job " + step.jobId + " (" + NameOf(step.what) + ")");
      continue;
    }
    SJobInfoLib job;
    if (WaitForJob(step.jobId, job)) {
      step.stage = EJobStage::Succeeded;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + NameOf(step.what) + "): succeeded");
    } else if (job.id.value == step.jobId && job.done) {
      step.stage = EJobStage::Failed;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + NameOf(step.what) +
                        "): failed: " + GetLastError());
    } else {
      actions.push_back("Job " + step.jobId + " (" + NameOf(step.what) +
                        ") has not ended or cannot be read: " + GetLastError() +
                        "; try again later");
      return false;
    }
  }
  if (dryRun) {
    for (const SJournalStep& step : record.steps) {
      if (step.stage == EJobStage::Running || step.stage == EJobStage::TimedOut) {
        actions.push_back("Would then decide by the outcome of those jobs");
        return true;
      }
    }
  }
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
  }
  return true;
}

namespace {

// Nothing was made by a step that was refused, or whose job failed
// without naming an object.
bool MadeNothing(const SJournalStep* step) {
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
  if (Ended(made, EJobStage::Sending)) {
    return Unanswered(
        record,
        what + " [" + record.Context(vm ? EContextKey::VmName : EContextKey::DiskName) + "]",
        "look for it in repository " + record.Context(EContextKey::RepositoryId), actions);
  }
  if (Ended(made, EJobStage::Succeeded)) {
    actions.push_back("Kept the " + what + " " + made->objectId + " the workflow created");
  }
  return true;
}

// ---------------------------------------------------------------------------
// CreateAndMapDisk

bool COracleVMWrapper::RecoverDiskMapping(SJournalRecord& record, std::vector<std::string>& actions,
                                          bool dryRun) {
  const SJournalStep* made = record.Step(EStep::Disk);
  if (MadeNothing(made)) {
    return true;
  }
  if (made->stage == EJobStage::Sending) {
    return Unanswered(record, "disk [" + record.Context(EContextKey::DiskName) + "]",
                      "look for it in repository " + record.Context(EContextKey::RepositoryId),
                      actions);
  }
  const std::string diskId = made->objectId;
  const std::string vmId = record.Context(EContextKey::VmId);
  if (Ended(record.Step(EStep::Mapping), EJobStage::Succeeded) &&
      record.Step(EStep::DeleteNewDisk) == nullptr) {
    actions.push_back("Kept the disk " + diskId + ", mapped to VM " + vmId);
    return true;
  }
  std::string why;
  if (!ProveOwn(record, *made, why)) {
    return NotProven(record, "disk " + diskId, why, actions);
  }
  // A mapping whose answer was never read may exist: the VM tells.
  SVMInfoLib vm;
  int64_t status = 0;
  if (!queries->ReadVMInfo("", vmId, vm, status) && status != 404) {
    actions.push_back("Could not read VM " + vmId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (!queries->GetDiskMappingInfo(mapping)) {
      actions.push_back("Could not read a mapping of VM " + vmId + ": " + queries->GetLastError());
      return CopyQueriesError();
    }
    if (mapping.virtualDiskId.value == diskId && record.Step(EStep::DeleteNewDisk) == nullptr) {
      actions.push_back("Kept the disk " + diskId + ", mapped to VM " + vmId);
      return true;
    }
    if (mapping.virtualDiskId.value == diskId &&
        !Act(actions, dryRun, "unmap the new disk " + diskId + " from VM " + vmId, [&] {
          return operations->DeleteDiskMapping(vmId, mapping) || CopyOperationsError();
        })) {
      return false;
    }
  }
  return DeleteDiskOrSayGone(diskId, "the disk " + diskId + " (never mapped)", actions, dryRun);
}

bool COracleVMWrapper::DeleteDiskOrSayGone(const std::string& diskId, const std::string& what,
                                           std::vector<std::string>& actions, bool dryRun) {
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
  if (!current.vmDiskMappingIds.empty()) {
    Fail(EOutcomeKind::InvalidInput, "disk " + diskId + " is mapped to a VM");
    actions.push_back("Kept " + what + ": a VM maps it now");
    return false;
  }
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
  bool clean = true;
  // The clone definition is a means only: it goes, whatever else happened,
  // once the manager confirms it is this workflow's.
  const SJournalStep* definition = record.Step(EStep::Definition);
  if (Ended(definition, EJobStage::Succeeded) &&
      !Ended(record.Step(EStep::DeleteDefinition), EJobStage::Succeeded)) {
    const std::string id = definition->objectId;
    std::string why;
    std::vector<SVMCloneDefinitionInfoLib> found;
    if (!ProveOwn(record, *definition, why)) {
      clean = NotProven(record, "clone definition " + id, why, actions);
    } else if (!queries->GetVMCloneDefList(sourceId, found)) {
      actions.push_back("Could not read the clone definitions of VM " + sourceId + ": " +
                        queries->GetLastError());
      clean = CopyQueriesError();
    } else if (std::none_of(found.begin(), found.end(),
                            [&](const SVMCloneDefinitionInfoLib& d) { return d.id.value == id; })) {
      actions.push_back("Found clone definition " + id + " gone already");
    } else {
      clean = Act(actions, dryRun, "delete clone definition " + id + " of VM " + sourceId, [&] {
        return operations->DeleteVmCloneDefinition(sourceId, id) || CopyOperationsError();
      });
    }
  } else if (Ended(definition, EJobStage::Sending)) {
    clean = Unanswered(record, "clone definition " + record.Context(EContextKey::DefinitionName),
                       "look for it on VM " + sourceId, actions);
  }

  const SJournalStep* clone = record.Step(EStep::Clone);
  if (MadeNothing(clone)) {
    return clean;
  }
  if (clone->stage == EJobStage::Sending) {
    return Unanswered(record, "clone of VM " + record.Context(EContextKey::SourceVmName),
                      "look for a VM named " + record.Context(EContextKey::SourceVmName) + ".N",
                      actions);
  }
  const std::string cloneId = clone->objectId;
  std::string why;
  SJobInfoLib cloneJob;
  if (!ProveOwn(record, *clone, why, &cloneJob)) {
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
  const bool complete =
      clone->stage == EJobStage::Succeeded && record.Step(EStep::DiscardClone) == nullptr;
  if (!complete) {
    clean = Act(actions, dryRun, "delete the unfinished clone " + cloneId + " with its disks",
                [&] { return DeleteVM(SVMInfoLib("", cloneId), true); }) &&
            clean;
    for (const std::string& diskId : SplitJournalIds(record.Context(EContextKey::CloneDiskIds))) {
      clean = DeleteDiskOrSayGone(diskId, "disk " + diskId + " (of the unfinished clone)", actions,
                                  dryRun) &&
              clean;
    }
    return clean;
  }
  const std::string wanted = record.Context(EContextKey::WantedName);
  if (wanted.empty() || current.id.name == wanted) {
    actions.push_back("Kept the clone " + cloneId + " (" + current.id.name +
                      ") the workflow created");
    return clean;
  }
  if (Ended(record.Step(EStep::Rename), EJobStage::Succeeded)) {
    actions.push_back("Kept the clone " + cloneId + ", renamed to " + current.id.name +
                      " since the workflow named it " + wanted);
    return clean;
  }
  // Only the name the manager gave it, and only into a name no other VM
  // holds: anything else is someone's since.
  const std::string given = record.Context(EContextKey::CloneName).empty()
                                ? cloneJob.resultId.name
                                : record.Context(EContextKey::CloneName);
  if (current.id.name != given) {
    Fail(EOutcomeKind::InvalidInput,
         "the clone " + cloneId + " is named " + current.id.name + ", not " + given);
    actions.push_back("Kept the clone " + cloneId + " as " + current.id.name +
                      ": it no longer has the name the manager gave it (" + given +
                      "), so it was not renamed to " + wanted + "; the record is kept");
    return false;
  }
  std::vector<SVMInfoLib> vms;
  if (!queries->GetVMInfoList(vms, MIN_VM_PROPS)) {
    actions.push_back("Could not list the VMs: " + queries->GetLastError());
    return CopyQueriesError();
  }
  for (const SVMInfoLib& other : vms) {
    if (other.id.value != cloneId && other.id.name == wanted) {
      Fail(EOutcomeKind::AmbiguousName, "the name " + wanted + " is taken by VM " + other.id.value);
      actions.push_back("Kept the clone " + cloneId + " as " + current.id.name + ": VM " +
                        other.id.value + " is named " + wanted + " now; the record is kept");
      return false;
    }
  }
  return Act(actions, dryRun, "rename the clone " + cloneId + " to " + wanted,
             [&] { return operations->RenameVM(wanted, current) || CopyOperationsError(); }) &&
         clean;
}

// ---------------------------------------------------------------------------
// DeleteVM with its disks, MapDiskList, UnmapDiskList, UnmapAllDisks

bool COracleVMWrapper::ProveBegun(SJournalRecord& record, std::vector<std::string>& actions,
                                  bool& begun) {
  begun = false;
  for (const SJournalStep& step : record.steps) {
    if (step.jobId.empty()) continue;
    std::string why;
    if (!ProveOwn(record, step, why)) {
      return NotProven(record, "VM " + record.Context(EContextKey::VmId), why, actions);
    }
    begun = true;
    return true;
  }
  actions.push_back(std::string("The ") + NameOf(record.workflow) + " of VM " +
                    record.Context(EContextKey::VmId) + " changed nothing before it stopped");
  return true;
}

bool COracleVMWrapper::RecoverDeletion(SJournalRecord& record, std::vector<std::string>& actions,
                                       bool dryRun) {
  bool begun = false;
  if (!ProveBegun(record, actions, begun)) return false;
  if (!begun) return true;
  const std::string vmId = record.Context(EContextKey::VmId);
  const std::vector<std::string> disks = SplitJournalIds(record.Context(EContextKey::DiskIds));
  SVMInfoLib vm;
  int64_t status = 0;
  if (queries->ReadVMInfo("", vmId, vm, status)) {
    // A VM given a disk since its delete began is someone's again.
    const std::vector<std::string> known = SplitJournalIds(record.Context(EContextKey::MappingIds));
    for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      if (std::find(known.begin(), known.end(), mapping.id.value) == known.end()) {
        return NotProven(record, "VM " + vmId,
                         "it has mapping " + mapping.id.value + ", made after its delete began",
                         actions);
      }
    }
    std::vector<std::string> kept;
    return Act(actions, dryRun,
               "finish the delete of VM " + vmId + " with its disks " + JoinIds(disks),
               [&] { return DeleteVMWithDisks(SVMInfoLib("", vmId), kept, disks); });
  }
  if (status != 404) {
    actions.push_back("Could not read VM " + vmId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  bool clean = true;
  for (const std::string& diskId : disks) {
    clean = DeleteDiskOrSayGone(diskId, "disk " + diskId + " (of the deleted VM " + vmId + ")",
                                actions, dryRun) &&
            clean;
  }
  return clean;
}

bool COracleVMWrapper::RecoverDiskList(SJournalRecord& record, std::vector<std::string>& actions,
                                       bool dryRun) {
  bool begun = false;
  if (!ProveBegun(record, actions, begun)) return false;
  if (!begun) return true;
  const std::string vmId = record.Context(EContextKey::VmId);
  SVMInfoLib vm("", vmId);
  const std::vector<std::string> ids = SplitJournalIds(record.Context(
      record.workflow == EWorkflow::MapDisks ? EContextKey::DiskIds : EContextKey::MappingIds));
  if (record.workflow == EWorkflow::MapDisks) {
    std::vector<SDiskInfoLib> disks(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) disks[i].id.value = ids[i];
    return Act(actions, dryRun, "finish mapping disks " + JoinIds(ids) + " to VM " + vmId,
               [&] { return MapDiskList(vm, disks); });
  }
  return Act(actions, dryRun, "finish unmapping " + JoinIds(ids) + " from VM " + vmId,
             [&] { return UnmapMappings(vm, ids); });
}

}  // namespace OracleVMSDKWrapper
