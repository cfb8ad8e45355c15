// Recovery of the journaled workflows (OracleVMWrapperWorkflows.cpp): the
// records a workflow cut short left behind, each brought to a clean end.
#include <algorithm>
#include <functional>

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

std::vector<std::string> SplitIds(const std::string& text) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) ids.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return ids;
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
                    ", then remove record " + record.file);
  return false;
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
  SOracleVMOutcome unread;
  if (!journal->Load(records, actions, unread)) {
    return Fail(unread);
  }
  std::string reason;
  bool allClean = true;
  for (COracleVMJournal::Held& held : records) {
    SJournalRecord& record = held.record;
    // Another manager's records wait for a connection to it.
    if (record.managerUuid != managerInfo.managerUuid) {
      continue;
    }
    const bool clean = RecoverRecord(record, actions, dryRun);
    if (dryRun) {
      continue;
    }
    if (clean ? !journal->Remove(held, reason) : !journal->Save(record, reason)) {
      actions.push_back("Record " + record.file + " not updated: " + reason);
    }
    if (!clean) {
      allClean = false;
      Restate(std::string("Workflow [") + NameOf(record.workflow) + "] of record " + record.file +
              " is not at a clean end; its record is kept: " + actions.back());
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
  }
  return true;
}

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
  if (made == nullptr || (made->stage == EJobStage::Failed && made->objectId.empty())) {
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
  SDiskInfoLib disk;
  disk.id.value = diskId;
  return Act(actions, dryRun, "delete the disk " + diskId + ", never mapped",
             [&] { return DeleteDisk(disk); });
}

// ---------------------------------------------------------------------------
// CloneVM

bool COracleVMWrapper::RecoverClone(SJournalRecord& record, std::vector<std::string>& actions,
                                    bool dryRun) {
  const std::string sourceId = record.Context(EContextKey::SourceVmId);
  bool clean = true;
  // The clone definition is a means only: it goes, whatever else happened.
  const SJournalStep* definition = record.Step(EStep::Definition);
  if (Ended(definition, EJobStage::Succeeded) &&
      !Ended(record.Step(EStep::DeleteDefinition), EJobStage::Succeeded)) {
    const std::string id = definition->objectId;
    clean = Act(actions, dryRun, "delete clone definition " + id + " of VM " + sourceId,
                [&] {
                  return operations->DeleteVmCloneDefinition(sourceId, id) || CopyOperationsError();
                }) &&
            clean;
  } else if (Ended(definition, EJobStage::Sending)) {
    // Its answer was never read: it is found by the workflow's own name.
    const std::string name = record.Context(EContextKey::DefinitionName);
    std::vector<SVMCloneDefinitionInfoLib> found;
    if (!queries->GetVMCloneDefList(sourceId, found)) {
      found.clear();
    }
    for (const SVMCloneDefinitionInfoLib& left : found) {
      if (StringUtil::CompareNoCase(left.name, name) != 0) continue;
      clean = Act(actions, dryRun, "delete clone definition " + left.id.value + " (" + name + ")",
                  [&] {
                    return operations->DeleteVmCloneDefinition(sourceId, left.id.value) ||
                           CopyOperationsError();
                  }) &&
              clean;
    }
  }

  const SJournalStep* clone = record.Step(EStep::Clone);
  if (clone == nullptr || (clone->stage == EJobStage::Failed && clone->objectId.empty())) {
    return clean;
  }
  if (clone->stage == EJobStage::Sending) {
    return Unanswered(record, "clone of VM " + record.Context(EContextKey::SourceVmName),
                      "look for a VM named " + record.Context(EContextKey::SourceVmName) + ".N",
                      actions);
  }
  const std::string cloneId = clone->objectId;
  const bool complete =
      clone->stage == EJobStage::Succeeded && record.Step(EStep::DiscardClone) == nullptr;
  if (!complete) {
    clean = Act(actions, dryRun, "delete the unfinished clone " + cloneId + " with its disks",
                [&] { return DeleteVM(SVMInfoLib("", cloneId), true); }) &&
            clean;
    for (const std::string& diskId : SplitIds(record.Context(EContextKey::CloneDiskIds))) {
      SDiskInfoLib disk;
      disk.id.value = diskId;
      SDiskInfoLib current;
      int64_t status = 0;
      if (!dryRun && !queries->ReadDiskInfo(diskId, current, status) && status == 404) continue;
      clean = Act(actions, dryRun, "delete disk " + diskId + " of the unfinished clone",
                  [&] { return DeleteDisk(disk); }) &&
              clean;
    }
    return clean;
  }
  const std::string wanted = record.Context(EContextKey::WantedName);
  if (wanted.empty()) {
    actions.push_back("Kept the clone " + cloneId + " the workflow created");
    return clean;
  }
  SVMInfoLib current;
  int64_t status = 0;
  if (!queries->ReadVMInfo("", cloneId, current, status)) {
    if (status == 404) {
      actions.push_back("The clone " + cloneId + " is gone: nothing to rename");
      return clean;
    }
    actions.push_back("Could not read the clone " + cloneId + ": " + queries->GetLastError());
    return CopyQueriesError();
  }
  if (current.id.name == wanted) {
    actions.push_back("Kept the clone " + cloneId + " (" + wanted + ") the workflow created");
    return clean;
  }
  return Act(actions, dryRun, "rename the clone " + cloneId + " to " + wanted,
             [&] { return operations->RenameVM(wanted, current) || CopyOperationsError(); }) &&
         clean;
}

}  // namespace OracleVMSDKWrapper
