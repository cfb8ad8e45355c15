// The facade's workflows: creating and deleting VMs and disks, cloning,
// disk mapping and network cards. Each journaled workflow's recovery is in
// OracleVMWrapperRecovery.cpp, in the same order.
#include <algorithm>
#include <cctype>
#include <functional>

#include "DebugLog.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMJournal.h"
#include "OracleVMOperations.h"
#include "OracleVMQueries.h"
#include "OracleVMWrapper.h"
#include "RecordFolder.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

// ---------------------------------------------------------------------------
// VM life cycle

namespace {

// The records of earlier runs of workflow on this VM that no other process
// holds, each held for the caller.
std::vector<COracleVMJournal::Held> HeldRecordsOf(COracleVMJournal& journal, EWorkflow workflow,
                                                  const std::string& managerUuid,
                                                  const std::string& vmId) {
  // Load fills this with records of every workflow and VM it can read; the filter below keeps the
  // ones that matter to the caller.
  std::vector<COracleVMJournal::Held> held;
  std::vector<std::string> ignored, refused;
  SOracleVMOutcome unread;
  // A disabled journal, an empty VM id and a failed load all give an empty list, so the caller
  // just finishes no earlier work. A caller that knows the VM by name only gets nothing here.
  if (!journal.Enabled() || vmId.empty() || !journal.Load(held, ignored, refused, unread)) {
    return {};
  }
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const COracleVMJournal::Held& one) {
                              // An entry without a lock belongs to another process that may still
                              // be working on it. The manager uuid is compared too, so a record
                              // made against another manager is not taken for this one's.
                              return !one.lock || one.record.workflow != workflow ||
                                     one.record.managerUuid != managerUuid ||
                                     one.record.Context(EContextKey::VmId) != vmId;
                            }),
             held.end());
  return held;
}

// A reference is given when it names an object by id or by name.
bool Given(const SIdInfoLib& ref) { return !ref.value.empty() || !ref.name.empty(); }

// Disks of this type are left out when a VM's disks are deleted and when a clone customizer is
// built.
const char kCdromType[] = "VIRTUAL_CDROM";

// Ends a journaled workflow however the function that began it returns.
class WorkflowEnd {
 public:
  // Make this only after BeginWorkflow returned true: the destructor ends the workflow
  // unconditionally, so each End must have its Begin.
  explicit WorkflowEnd(COracleVMJournal& journal) : journal_(journal) {}
  // Runs on early returns and while an exception unwinds, so no exit path has to end the workflow
  // itself. It passes on whatever clean holds at that moment.
  ~WorkflowEnd() { journal_.End(clean); }
  WorkflowEnd(const WorkflowEnd&) = delete;
  WorkflowEnd& operator=(const WorkflowEnd&) = delete;
  bool clean = true;  // false: the record stays for recovery

 private:
  // A reference, not owned: the journal has to outlive this object, which holds for the locals
  // here because the wrapper keeps the journal.
  COracleVMJournal& journal_;
};

}  // namespace

// Opens the journal record under the current manager's uuid. On false the caller must return
// before it sends anything. Workflows nest: CreateAndMapDisk begins one and then calls CreateDisk,
// which begins its own.
bool COracleVMWrapper::BeginWorkflow(EWorkflow workflow) {
  SOracleVMOutcome refused;
  if (!journal->Begin(workflow, managerInfo.managerUuid, refused)) {
    debugLog->Error(OVM_FUNC, "%s", refused.message.c_str());
    return Fail(refused);
  }
  return true;
}

// Turns the caller's host or pool and its repository, each given by id or name, into references
// read from the manager. It only reads, so a failure leaves nothing to undo on the manager, though
// vm may already be partly filled in.
bool COracleVMWrapper::PlaceNewVM(SVMInfoLib& vm) {
  // The host wins when both are given. With host H in pool P and a caller's pool Q, the VM is
  // placed in P and Q is never looked up.
  if (Given(vm.serverId)) {
    SHostInfoLib host;
    if (!GetHostInfo(vm.serverId.name, vm.serverId.value, host, MIN_VM_PROPS)) {
      return false;
    }
    vm.serverId = host.id;
    // The pool must follow the host, or the request could name a host and a pool that do not
    // belong together.
    vm.serverPoolId = host.serverPoolId;
  } else if (Given(vm.serverPoolId)) {
    SPoolInfoLib pool;
    if (!GetPoolInfo(vm.serverPoolId.name, vm.serverPoolId.value, pool, MIN_VM_PROPS)) {
      return false;
    }
    vm.serverPoolId = pool.id;
  } else {
    debugLog->Error(OVM_FUNC, "Either the host or pool needs to be specified to create a new VM");
    return Fail(EOutcomeKind::InvalidInput, "VM compute location is not specified");
  }
  // Unlike the pool, the repository cannot be derived from the host, so it is required in both
  // cases.
  if (!Given(vm.repositoryId)) {
    debugLog->Error(OVM_FUNC, "The repository needs to be specified to create a new VM");
    return Fail(EOutcomeKind::InvalidInput, "VM storage location is not specified");
  }
  SRepositoryInfoLib repository;
  if (!GetRepositoryInfo(vm.repositoryId.name, vm.repositoryId.value, repository, MIN_VM_PROPS)) {
    return false;
  }
  vm.repositoryId = repository.id;
  return true;
}

// Shared body of the two public create methods, which differ only in the request. The create
// callback runs after placement, and it has to leave the new VM's name or id in vm, because the
// read below looks the VM up by them.
bool COracleVMWrapper::CreateVM(SVMInfoLib& vm, const std::function<bool()>& create) {
  if (!BeginWorkflow(EWorkflow::CreateVm)) {
    return false;
  }
  WorkflowEnd end(*journal);
  if (!PlaceNewVM(vm)) {
    return false;
  }
  // Noted before the request goes out: if the process dies before the answer comes, the name and
  // repository are what the record has to go by.
  journal->Note(EContextKey::VmName, vm.id.name);
  journal->Note(EContextKey::RepositoryId, vm.repositoryId.value);
  journal->Sending(EStep::Vm);
  if (!create()) {
    return CopyOperationsError();
  }
  // The VM exists by now, so false from here means that it could not be read back, not that it was
  // not created.
  if (!queries->GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_ALL)) {
    debugLog->Error(OVM_FUNC, "Failed to get vmInfo for the new VM [%s]", vm.id.value.c_str());
    return CopyQueriesError();
  }
  return true;
}

bool COracleVMWrapper::CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm) try {
  // The lambda captures vm by reference, so the operation sees the host, pool and repository that
  // PlaceNewVM resolved, not what the caller passed in.
  return CreateVM(vm, [&] { return operations->CreateVMFromJSON(vmConfigJson, vm); });
} catch (...) {
  // By the time a handler of a function-level try runs, the locals are destroyed: the WorkflowEnd
  // inside CreateVM has already ended the workflow. Parameters and members can still be used here.
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::CreateVMFromVMInfo(SVMInfoLib& vm) try {
  return CreateVM(vm, [&] { return operations->CreateVMFromVMInfo(vm); });
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::DeleteVM(const std::string& vmName, const std::string& vmId,
                                bool deleteDisks) try {
  return DeleteVM(SVMInfoLib(vmName, vmId), deleteDisks);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::DeleteVM(const SVMInfoLib& vm, bool deleteDisks) try {
  // The ids of disks that were kept are dropped here. A caller that must know which disks survived
  // calls the overload with keptDiskIds.
  std::vector<std::string> keptDiskIds;
  return DeleteVM(vm, deleteDisks, keptDiskIds);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Follows each mapping of vm to its virtual disk or storage element and stops at the first that
// cannot be read. The caller therefore gets either the full picture or a failure, never a short
// list that looks complete.
bool COracleVMWrapper::ReadEveryDisk(SVMInfoLib& vm) {
  // Cleared first, because the loop appends: disks from an earlier read would otherwise be listed
  // twice.
  vm.virtualDisks.clear();
  vm.physicalDisks.clear();
  // The mappings are completed in place, so the loop variable must stay a non-const reference; the
  // links tested below come from this read.
  for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (!queries->GetDiskMappingInfo(mapping)) {
      return CopyQueriesError();
    }
    // An empty link means that the mapping has no virtual disk. A storage element is tested for
    // separately, not as an else, so a mapping with neither adds nothing.
    if (!mapping.virtualDiskId.uri.empty()) {
      SDiskInfoLib disk;
      if (!queries->GetDiskInfo(mapping, disk)) {
        return CopyQueriesError();
      }
      vm.virtualDisks.push_back(std::move(disk));
    }
    if (!mapping.storageElementId.uri.empty()) {
      SStorageElementInfoLib element;
      if (!queries->GetStorageElementInfo(mapping, element)) {
        return CopyQueriesError();
      }
      vm.physicalDisks.push_back(std::move(element));
    }
  }
  return true;
}

// Adds to vmNames the other VMs that map disk too; an empty list means that the disk may go with
// vm. For a disk with mappings m1 and m2, where vm lists m1, only m2 is read, and its VM is added
// if it is not vm itself.
bool COracleVMWrapper::OtherVMsMapping(const SVMInfoLib& vm, const SDiskInfoLib& disk,
                                       std::vector<std::string>& vmNames) {
  for (const SIdInfoLib& ref : disk.vmDiskMappingIds) {
    // The VM's own mappings are recognised by id, which saves a read for each.
    bool own = false;
    for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      own = own || mapping.id.value == ref.value;
    }
    if (own) {
      continue;
    }
    SDiskMappingInfoLib other;
    other.id = ref;
    if (!queries->GetDiskMappingInfo(other)) {
      return CopyQueriesError();
    }
    // A mapping of this same VM that is missing from its list, such as one added since it was
    // read, does not count as another VM's. The name is preferred for messages, with the id
    // standing in when it is empty.
    if (other.vmId.value != vm.id.value) {
      vmNames.push_back(other.vmId.name.empty() ? other.vmId.value : other.vmId.name);
    }
  }
  return true;
}

bool COracleVMWrapper::DeleteVM(const SVMInfoLib& vm, bool deleteDisks,
                                std::vector<std::string>& keptDiskIds) try {
  // Cleared before any return, so the caller never sees ids left from an earlier call.
  keptDiskIds.clear();
  // Without disks the delete is a single request, so there is no half-done state to record and no
  // journal is used.
  if (!deleteDisks) {
    SVMInfoLib target;
    target.id = vm.id;
    // With an id the delete is sent straight away. With a name only, the VM is read first, because
    // the request takes the id.
    if (vm.id.value.empty()) {
      int64_t status = 0;
      if (!queries->ReadVMInfo(vm.id.name, vm.id.value, target, status)) {
        // Only the manager's 404 means the VM is gone; any other failed
        // read (unreachable, 500, 401) must not pass for a delete.
        if (status == 404) {
          debugLog->Error(OVM_FUNC, "Object [%s] not found. Assuming it as deleted",
                          vm.id.name.c_str());
          return true;
        }
        return CopyQueriesError();
      }
    }
    debugLog->Debug(OVM_FUNC, "Deleting VM [%s][%s]", target.id.name.c_str(),
                    target.id.value.c_str());
    // The right side runs only when the delete failed: it copies the operation's error, and its
    // result becomes the method's.
    return operations->DeleteVM(target.id.value) || CopyOperationsError();
  }
  // A delete of this VM cut short before: this one finishes its disks too.
  std::vector<COracleVMJournal::Held> earlier =
      HeldRecordsOf(*journal, EWorkflow::DeleteVm, managerInfo.managerUuid, vm.id.value);
  // Disk ids from all earlier records, possibly with repeats; DeleteVMWithDisks skips an id it
  // already has on its list. Records are matched by VM id, so a delete by name alone finds none.
  std::vector<std::string> unfinished;
  for (const COracleVMJournal::Held& held : earlier) {
    for (const std::string& id : SplitJournalIds(held.record.Context(EContextKey::DiskIds))) {
      unfinished.push_back(id);
    }
  }
  // The earlier records stay held during the delete. If it fails they are not removed, and their
  // disks can still be finished by a later attempt.
  if (!DeleteVMWithDisks(vm, keptDiskIds, unfinished)) {
    return false;
  }
  // Reached only after every disk these records name was deleted, found gone or kept for another
  // VM. A record that cannot be removed is just logged, since the delete itself is done.
  for (COracleVMJournal::Held& held : earlier) {
    std::string reason;
    if (!journal->Remove(held, reason)) {
      debugLog->Error(OVM_FUNC, "Workflow journal record not removed: %s", reason.c_str());
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Works in two halves: first it reads and checks everything without changing anything, then it
// journals and sends the changes in the order mappings, disks, VM. The VM goes last, so a delete
// that stops halfway still has a VM to be called on again.
bool COracleVMWrapper::DeleteVMWithDisks(const SVMInfoLib& vm,
                                         std::vector<std::string>& keptDiskIds,
                                         const std::vector<std::string>& unfinished) {
  keptDiskIds.clear();
  // A fresh read, never the caller's copy: members the manager answers
  // with null must not keep the caller's old mappings.
  SVMInfoLib target;
  target.id = vm.id;
  int64_t status = 0;
  if (!queries->ReadVMInfo(vm.id.name, vm.id.value, target, status)) {
    // Only the manager's 404 means the VM is gone; any other failed read
    // (unreachable, 500, 401) must not pass for a delete.
    if (status != 404) {
      return CopyQueriesError();
    }
    debugLog->Error(OVM_FUNC, "Object [%s] not found. Assuming it as deleted", vm.id.name.c_str());
    // The failed read may have touched target, so the caller's reference is put back for the
    // messages and the record.
    target.id = vm.id;
  }
  // False only after a 404. The rest then runs with a target that has no mappings, and just the
  // disks of an earlier delete remain to be done.
  const bool vmThere = status != 404;
  // VM gone and nothing left over: the wanted state is already reached, so this counts as success.
  if (!vmThere && unfinished.empty()) {
    return true;
  }
  // Everything that could stop the delete is checked before the first
  // change: a half-done delete leaves a VM without its disks.
  if (vmThere && StringUtil::CompareNoCase(target.vmRunState, "STOPPED") != 0 &&
      StringUtil::CompareNoCase(target.vmRunState, "TEMPLATE") != 0) {
    // The state is compared without regard to case. An empty state is refused as well, because it
    // does not prove that the VM is stopped; a VM in state RUNNING gives "VM [x] is RUNNING: stop
    // it before ...".
    Fail(EOutcomeKind::InvalidInput,
         "VM [" + target.id.name + "] is " +
             (target.vmRunState.empty() ? "in an unknown state" : target.vmRunState) +
             ": stop it before deleting it with its disks; nothing was changed");
    debugLog->Error(OVM_FUNC, "%s", GetLastError().c_str());
    return false;
  }
  // For a VM that is gone there are no mappings and this succeeds at once. Physical disks are read
  // here too but never put on the delete list: they are only unmapped.
  if (!ReadEveryDisk(target)) {
    Restate("VM [" + target.id.name + "] not deleted, nothing was changed: " + GetLastError());
    debugLog->Error(OVM_FUNC, "%s", GetLastError().c_str());
    return false;
  }
  // The disks to delete: the VM's own, then those an earlier delete left.
  std::vector<SDiskInfoLib> doomed;
  for (const SDiskInfoLib& disk : target.virtualDisks) {
    // The image is not deleted, but its mapping still goes, because the unmapping loop below
    // covers every mapping of the VM.
    if (disk.diskType == kCdromType) {
      continue;
    }
    // Made anew for each disk, since OtherVMsMapping appends without clearing.
    std::vector<std::string> others;
    if (!OtherVMsMapping(target, disk, others)) {
      return Restate("VM [" + target.id.name +
                     "] not deleted, nothing was changed: " + GetLastError());
    }
    if (!others.empty()) {
      debugLog->Warning(OVM_FUNC,
                        "Disk [%s] of VM [%s] is mapped to [%s] too: unmapped from this VM "
                        "only and kept",
                        disk.id.name.c_str(), target.id.name.c_str(),
                        JoinJournalIds(others).c_str());
      // Only the disk is spared: its mapping to this VM is removed with the others, and the caller
      // learns the id through keptDiskIds.
      keptDiskIds.push_back(disk.id.value);
      continue;
    }
    doomed.push_back(disk);
  }
  for (const std::string& diskId : unfinished) {
    SDiskInfoLib disk;
    // Stays 0 when the read below is skipped for a listed disk, which is why the test after it
    // looks at listed first.
    int64_t diskStatus = 0;
    const bool listed = std::any_of(doomed.begin(), doomed.end(),
                                    [&](const SDiskInfoLib& d) { return d.id.value == diskId; });
    // A disk already on the list is not read again. Of the others, a 404 means the earlier delete
    // got that far and the disk is skipped; any other failed read stops here, still before the
    // first change.
    if (listed || !queries->ReadDiskInfo(diskId, disk, diskStatus)) {
      if (!listed && diskStatus != 404) return CopyQueriesError();
      continue;
    }
    std::vector<std::string> others;
    if (!OtherVMsMapping(target, disk, others)) return false;
    // The disk is checked again although the earlier delete had chosen it: another VM may have
    // mapped it since, and then it is kept.
    if (others.empty()) {
      doomed.push_back(disk);
    } else {
      keptDiskIds.push_back(diskId);
    }
  }
  // Begun only after the checks, so a refused delete leaves no record behind.
  if (!BeginWorkflow(EWorkflow::DeleteVm)) {
    return false;
  }
  WorkflowEnd end(*journal);
  // Collected from the lists just checked, so the record names exactly what this run is about to
  // remove and not the kept disks.
  std::vector<std::string> doomedIds, doomedNames, nicIds;
  for (const SDiskInfoLib& disk : doomed) {
    doomedIds.push_back(disk.id.value);
    doomedNames.push_back(disk.id.name);
  }
  for (const SVMNetworkCardInfoLib& card : target.virtualNicIds) nicIds.push_back(card.id.value);
  // What recovery compares with before it finishes anything.
  journal->Note(EContextKey::VmId, target.id.value);
  journal->Note(EContextKey::VmName, target.id.name);
  // An empty state here can only mean that the VM was already gone, since a VM that is there with
  // an empty state was refused above.
  journal->Note(EContextKey::RunState, vmThere ? target.vmRunState : "");
  journal->Note(EContextKey::NicIds, JoinJournalIds(nicIds));
  journal->Note(EContextKey::DiskIds, JoinJournalIds(doomedIds));
  journal->Note(EContextKey::DiskNames, JoinJournalList(doomedNames));
  std::vector<std::string> mappingIds;
  for (const SDiskMappingInfoLib& mapping : target.vmDiskMappingIds) {
    mappingIds.push_back(mapping.id.value);
  }
  journal->Note(EContextKey::MappingIds, JoinJournalIds(mappingIds));
  // Once a change is made, a failure leaves the record for recovery (or
  // the next delete of the VM) to finish exactly these disks.
  for (const SDiskMappingInfoLib& mapping : target.vmDiskMappingIds) {
    debugLog->Debug(OVM_FUNC, "Unmapping disk [%s] from VM [%s]",
                    mapping.virtualDiskId.name.c_str(), target.id.name.c_str());
    // The step is marked before the request, so a process that dies in between leaves a record
    // showing which kind of request may have been sent.
    journal->Sending(EStep::Unmap);
    if (!operations->DeleteDiskMapping(target.id.value, mapping)) {
      return CopyOperationsError();
    }
    // Set only after a success. If the very first request fails, clean is still true because
    // nothing was changed; if the second of three fails, the first has already made it false and
    // the record stays.
    end.clean = false;
  }
  // Starts only when all the mappings are gone, so no disk on this list is still attached to the
  // VM when its delete is sent.
  for (const SDiskInfoLib& disk : doomed) {
    debugLog->Debug(OVM_FUNC, "Deleting disk [%s] from repository [%s]", disk.id.value.c_str(),
                    disk.repositoryId.name.c_str());
    journal->Sending(EStep::DeleteDisk);
    if (!operations->DeleteDisk(disk.repositoryId.value, disk.id.value)) {
      return CopyOperationsError();
    }
    end.clean = false;
  }
  // Skipped for a VM that the read found missing: its leftover disks were all there was to do.
  if (vmThere) {
    debugLog->Debug(OVM_FUNC, "Deleting VM [%s][%s]", target.id.name.c_str(),
                    target.id.value.c_str());
    journal->Sending(EStep::DeleteVm);
    if (!operations->DeleteVM(target.id.value)) {
      return CopyOperationsError();
    }
  }
  // Reached only when every step succeeded. Without this, the false set by the loops would leave a
  // record of a finished delete for recovery.
  end.clean = true;
  return true;
}

bool COracleVMWrapper::CreateDisk(SDiskInfoLib& disk, bool sparse) {
  // Dropped here; CreateAndMapDisk uses the other overload because it needs this id to undo its
  // work.
  std::string madeId;
  return CreateDisk(disk, sparse, madeId);
}

bool COracleVMWrapper::CreateDisk(SDiskInfoLib& disk, bool sparse, std::string& madeId) try {
  // An empty madeId tells the caller that no disk is known to have been made, so it must not keep
  // a value from before, even when this call fails early.
  madeId.clear();
  if (!BeginWorkflow(EWorkflow::CreateDisk)) {
    return false;
  }
  WorkflowEnd end(*journal);
  // A repository id is taken as given, without a read; only a name has to be looked up.
  if (disk.repositoryId.value.empty()) {
    SRepositoryInfoLib repository;
    if (!GetRepositoryInfo(disk.repositoryId.name, disk.repositoryId.value, repository,
                           MIN_VM_PROPS)) {
      return false;
    }
    disk.repositoryId = repository.id;
  }
  journal->Note(EContextKey::DiskName, disk.id.name);
  journal->Note(EContextKey::RepositoryId, disk.repositoryId.value);
  journal->Sending(EStep::Disk);
  if (!operations->CreateDisk(disk, sparse)) {
    return CopyOperationsError();
  }
  // The id the create job named: the one disk this call made.
  madeId = disk.id.value;
  // madeId is set before this read. If the read fails, the method returns false with madeId filled
  // in, which is how a caller can tell a disk that exists from one that was never made.
  if (!queries->GetDiskInfo(disk.id.value, disk, VM_PROP_ALL)) {
    debugLog->Error(OVM_FUNC, "Failed to get diskInfo for the new disk [%s]",
                    disk.id.value.c_str());
    return CopyQueriesError();
  }
  return true;
} catch (...) {
  // The WorkflowEnd above is already destroyed here, so the workflow has ended before the
  // exception is turned into an outcome.
  return Refused(OVM_FUNC, last.call);
}

// A single request, so it is not journaled. The request needs the repository's id as well as the
// disk's, and most of the work here is finding it.
bool COracleVMWrapper::DeleteDisk(const SDiskInfoLib& disk) try {
  const std::string& diskId = disk.id.value;
  std::string repositoryId = disk.repositoryId.value;
  // Taken only when the repository is known by name alone. In the other cases, even with a
  // repository id given, the disk itself is read.
  if (repositoryId.empty() && !disk.repositoryId.name.empty()) {
    SRepositoryInfoLib repository;
    if (!GetRepositoryInfo(disk.repositoryId.name, "", repository, MIN_VM_PROPS)) {
      return false;
    }
    repositoryId = repository.id.value;
  } else {
    // Only the manager's 404 means the disk is gone; any other failed read
    // (unreachable, 500, 401) must not pass for a delete.
    SDiskInfoLib current;
    int64_t status = 0;
    if (!queries->ReadDiskInfo(diskId, current, status)) {
      if (status == 404) {
        debugLog->Error(OVM_FUNC, "Object [%s] not found. Assuming it as deleted", diskId.c_str());
        return true;
      }
      return CopyQueriesError();
    }
    // The repository the manager reports replaces the one the caller gave, so an outdated id in
    // the caller's record does no harm.
    repositoryId = current.repositoryId.value;
  }
  if (!operations->DeleteDisk(repositoryId, diskId)) {
    return CopyOperationsError();
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Either the disk is made and mapped, or a disk that was made is deleted again. The disk's
// creation is journaled by the nested CreateDisk; this record covers the mapping and the undo.
bool COracleVMWrapper::CreateAndMapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool sparse) try {
  if (!BeginWorkflow(EWorkflow::CreateAndMapDisk)) {
    return false;
  }
  WorkflowEnd end(*journal);
  // Done before the disk is made: a VM that cannot be found then costs nothing to undo. It also
  // fills in the id when only a name was given.
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  journal->Note(EContextKey::VmId, vm.id.value);
  journal->Note(EContextKey::VmName, vm.id.name);
  std::string madeId;
  // False can also mean that the disk was made but not read back. In that case madeId is set, the
  // mapping is skipped and the undo below removes the disk.
  if (CreateDisk(disk, sparse, madeId)) {
    journal->Sending(EStep::Mapping);
    // The false asks for the lowest free slot instead of the target in the disk record.
    if (MapDisk(vm, disk, false)) {
      return GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST);
    }
  }
  // Only a disk this call made goes again: never the id the caller's
  // record carried in.
  if (madeId.empty()) {
    return false;
  }
  // Both or neither: a disk made for a VM that could not take it goes again.
  const SOracleVMOutcome failed = last.call;
  journal->Sending(EStep::DeleteNewDisk);
  // Carries the id and no repository, so DeleteDisk reads the disk and takes the repository from
  // the manager's answer.
  SDiskInfoLib made;
  made.id.value = madeId;
  // A disk that was deleted, or is found to be gone already, leaves nothing for recovery. If the
  // delete fails, the record stays.
  end.clean = DeleteDisk(made);
  last.call = failed;
  return Restate(end.clean ? failed.message + "; the new disk [" + madeId + "] was deleted again"
                           : failed.message + "; the new disk [" + madeId +
                                 "] could not be deleted again: " + GetLastError());
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// ---------------------------------------------------------------------------
// Cloning

namespace {

const char kCloneDefinitionPrefix[] = "ZantCloneDefinition_";

}  // namespace

// Best effort: a failed listing or delete is logged and the method still returns true, so the
// result does not prove that the definition is gone. Every definition whose name matches without
// regard to case is deleted.
bool COracleVMWrapper::DeleteVMCloneDefinition(const std::string& vmId,
                                               const std::string& name) try {
  std::vector<SVMCloneDefinitionInfoLib> definitions;
  if (!queries->GetVMCloneDefList(vmId, definitions)) {
    debugLog->Error(OVM_FUNC, "Failed to get existing VM clone definitions for vm [%s]",
                    vmId.c_str());
  }
  for (const SVMCloneDefinitionInfoLib& definition : definitions) {
    if (StringUtil::CompareNoCase(definition.name, name) != 0) {
      continue;
    }
    if (!operations->DeleteVmCloneDefinition(vmId, definition.id.value)) {
      debugLog->Error(
          OVM_FUNC, "Failed to delete VM clone definition for vm [%s] vmclonedef [%s] error [%s]",
          vmId.c_str(), definition.id.value.c_str(), operations->GetLastError().c_str());
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Builds a clone definition with one storage mapping for each virtual disk to be cloned. It must
// run inside a begun workflow, as it notes into the current record. On failure it leaves
// definition.id as it stands, and the caller uses that id to delete what was made.
bool COracleVMWrapper::CreateVMCloneCustomizer(const SVMInfoLib& vm,
                                               SVMCloneDefinitionInfoLib& definition) try {
  definition.vmId = vm.id;
  // A name of its own: another workflow's definition of the same VM is
  // never taken for this one's.
  definition.name = RecordFolder::UniqueName(kCloneDefinitionPrefix + vm.id.name, "");
  // Noted before the request, since the id is known only from the answer. The unique name is what
  // can identify the definition if that answer never arrives.
  journal->Note(EContextKey::DefinitionName, definition.name);
  journal->Sending(EStep::Definition);
  if (!operations->CreateVmCloneDefinition(vm.id.value, definition)) {
    CopyOperationsError();
    debugLog->Error(OVM_FUNC, "Failed to create VM clone definition for vm [%s] error [%s]",
                    vm.id.value.c_str(), GetLastError().c_str());
    return false;
  }
  debugLog->DebugLvl(OVM_FUNC, 2,
                     "VM [%s] clone definition created successfully.  Creating VM clone storage "
                     "mapping ... ",
                     vm.id.value.c_str());
  // Counts the storage mappings made: a definition without one is refused at the end.
  int count = 0;
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    if (disk.diskType == kCdromType) {
      debugLog->DebugLvl(OVM_FUNC, 2,
                         "Skip adding storage mapping for CDROM to VM [%s] clone definition",
                         vm.id.name.c_str());
      continue;
    }
    // The mark comes from the caller's list, copied over by CloneVMSteps. A disk without a storage
    // mapping is how a disk is left out of the clone.
    if (disk.filtered) {
      debugLog->DebugLvl(OVM_FUNC, 2,
                         "Skip adding storage mapping for disk [%s] to VM [%s] clone definition",
                         disk.id.name.c_str(), vm.id.name.c_str());
      continue;
    }
    SVMCloneStorageMappingInfoLib mapping;
    mapping.cloneType = "THIN_CLONE";
    mapping.vmCloneDefinitionId = definition.id;
    mapping.vmDiskMappingId = disk.vmDiskMapping.id;
    // Each disk is cloned into the repository it already lies in; the repository chosen for the
    // clone itself plays no part here.
    mapping.repositoryId = disk.repositoryId;
    journal->Sending(EStep::StorageMapping);
    // One failed mapping ends the whole attempt, as a definition that lacks a wanted disk would
    // give an incomplete clone.
    if (!operations->AddVmCloneStorageMapping(definition.id.value, mapping)) {
      CopyOperationsError();
      debugLog->Error(OVM_FUNC,
                      "Failed to create VM clone storage mapping for vm [%s] disk [%s] cloneTarget "
                      "[%s] cloneType [thin_clone] error [%s]",
                      vm.id.value.c_str(), disk.id.value.c_str(), disk.repositoryId.value.c_str(),
                      GetLastError().c_str());
      return false;
    }
    debugLog->DebugLvl(OVM_FUNC, 2,
                       "Added VM storage mapping for vm [%s] disk [%s] cloneTarget [%s] cloneType "
                       "[thin_clone]",
                       vm.id.value.c_str(), disk.id.value.c_str(), disk.repositoryId.value.c_str());
    ++count;
  }
  // A VM with one CD-ROM image and one filtered disk gets here with count 0 and is refused; one
  // ordinary disk more makes it 1 and the definition is used.
  if (!definition.id.value.empty() && count >= 1) {
    debugLog->Debug(OVM_FUNC, "Successfully created VM clone customizer [%s] storage_mappings [%d]",
                    definition.id.value.c_str(), count);
    return true;
  }
  debugLog->Debug(OVM_FUNC, "Failed to  create VM clone customizer for vm [%s]",
                  vm.id.value.c_str());
  // Without this the caller would see whatever failure came before.
  return Fail(EOutcomeKind::InvalidInput,
              "No virtual disk of VM [" + vm.id.name +
                  "] can be cloned through a clone customizer: every disk is filtered out or a "
                  "CD-ROM image");
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Decides whether a plain clone will do. Both lists must have been read with the disks, as
// CloneVMSteps does: a VM read without them looks as if it had nothing to leave out.
bool COracleVMWrapper::ShouldUseCloneCustomizer(const SVMInfoLib& vm) try {
  bool use = false;
  // CreateVMCloneCustomizer maps virtual disks only, so going through it leaves the physical ones
  // without a storage mapping.
  if (!vm.physicalDisks.empty()) {
    use = true;
    debugLog->Debug(OVM_FUNC, "Found physical disks. USe clone customizer");
  }
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    if (disk.filtered) {
      use = true;
      debugLog->Debug(OVM_FUNC, "Found filtered virtual disks. Use clone customizer");
      break;
    }
  }
  if (!use) {
    debugLog->Debug(OVM_FUNC, "Found no filters. Use clone VM operation");
  }
  return use;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::CloneVM(const SVMInfoLib& source, SVMInfoLib& clone,
                               bool createTemplate) try {
  if (!BeginWorkflow(EWorkflow::Clone)) {
    return false;
  }
  WorkflowEnd end(*journal);
  // The flag is passed by reference, so the steps can decide at any point whether the record
  // stays, while ending the workflow is left to this function.
  return CloneVMSteps(source, clone, createTemplate, end.clean);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Notes which disks the new clone has while its workflow is still open. It returns nothing: a
// failed read means a thinner record and must not turn a finished clone into a failure.
void COracleVMWrapper::NoteCloneDisks(const SVMInfoLib& clone) {
  // With no journal to write to, the reads below would be wasted requests.
  if (!journal->Enabled()) {
    return;
  }
  SVMInfoLib made;
  if (!queries->GetVMInfo("", clone.id.value, made, MIN_VM_PROPS)) {
    return;
  }
  std::string ids;
  for (SDiskMappingInfoLib& mapping : made.vmDiskMappingIds) {
    // A mapping that cannot be read, or that has no virtual disk, is left out. Two disks d1 and d2
    // give "d1,d2", with the comma added only once ids has content.
    if (queries->GetDiskMappingInfo(mapping) && !mapping.virtualDiskId.value.empty()) {
      ids += (ids.empty() ? "" : ",") + mapping.virtualDiskId.value;
    }
  }
  journal->Note(EContextKey::CloneDiskIds, ids);
  journal->Note(EContextKey::CloneName, made.id.name);
}

// Makes the clone under a name the manager settles and renames it afterwards. A customizer
// definition is only an aid: it is made before the clone request and removed after it, whether or
// not the clone succeeded.
bool COracleVMWrapper::CloneVMSteps(const SVMInfoLib& source, SVMInfoLib& clone,
                                    bool createTemplate, bool& clean) {
  // The source is read anew, so the clone is based on the disks it has now; from the caller's copy
  // only the filter marks are used.
  SVMInfoLib fresh;
  if (!GetVMInfo(source.id.name, source.id.value, fresh, VM_PROP_VM_DISK_LIST)) {
    debugLog->Error(OVM_FUNC, "Failed to find vm name [%s] id [%s] error [%s]",
                    source.id.name.c_str(), source.id.value.c_str(), GetLastError().c_str());
    return false;
  }
  for (SDiskInfoLib& disk : fresh.virtualDisks) {
    for (const SDiskInfoLib& marked : source.virtualDisks) {
      // Empty ids never match, or a disk without an id could pick up the mark of another. A marked
      // disk that the VM no longer has is passed over silently.
      if (!disk.id.value.empty() && !marked.id.value.empty() &&
          StringUtil::CompareNoCase(disk.id.value, marked.id.value) == 0 && marked.filtered) {
        disk.filtered = true;
        debugLog->Debug(OVM_FUNC, "Filter [%s]", disk.id.name.c_str());
        break;
      }
    }
  }
  // The caller's choice in clone comes first and the source's own value fills the gap; the pool
  // below is chosen the same way.
  const std::string repositoryId =
      !clone.repositoryId.value.empty() ? clone.repositoryId.value : fresh.repositoryId.value;
  const std::string poolId =
      !clone.serverPoolId.value.empty() ? clone.serverPoolId.value : fresh.serverPoolId.value;
  if (poolId.empty()) {
    // A template belongs to no pool, and the manager takes no clone without
    // one: refused before anything is sent.
    return Fail(EOutcomeKind::InvalidInput,
                "Cloning [" + fresh.id.name +
                    "] needs a server pool: the source has none (a template belongs to no "
                    "pool); give the clone's serverPoolId");
  }
  // Copied now, because CloneVM below writes the new VM's own name into clone.
  const std::string wantedName = clone.id.name;
  journal->Note(EContextKey::SourceVmId, fresh.id.value);
  journal->Note(EContextKey::SourceVmName, fresh.id.name);
  journal->Note(EContextKey::WantedName, wantedName);

  SVMCloneDefinitionInfoLib definition;
  // When no customizer is needed, the second half is not run and definition.id stays empty. The
  // empty id is then passed to CloneVM and also switches off the cleanup further down.
  if (ShouldUseCloneCustomizer(fresh) && !CreateVMCloneCustomizer(fresh, definition)) {
    debugLog->Error(OVM_FUNC, "Failed to create VM clone definition for vm [%s] error [%s]",
                    fresh.id.value.c_str(), GetLastError().c_str());
    // A definition made for nothing goes again, by its id: no other
    // workflow's is touched. One that cannot go is left for recovery.
    if (!definition.id.value.empty()) {
      // Kept across the delete, so that Fail(reason) reports why the customizer could not be
      // built.
      const SOracleVMOutcome reason = last.call;
      journal->Sending(EStep::DeleteDefinition);
      // False when the definition could not be deleted, which keeps the record so that recovery
      // can try again.
      clean = operations->DeleteVmCloneDefinition(fresh.id.value, definition.id.value);
      Fail(reason);
    }
    return false;
  }
  journal->Sending(EStep::Clone);
  const bool cloned = operations->CloneVM(fresh.id.value, poolId, repositoryId, definition.id.value,
                                          createTemplate, clone);
  // Taken at once: the delete of the definition below goes through the same operations object and
  // would replace the clone's outcome.
  const SOracleVMOutcome cloneOutcome = operations->GetLastOutcome();
  if (cloned) {
    NoteCloneDisks(clone);
  }
  if (!definition.id.value.empty()) {
    journal->Sending(EStep::DeleteDefinition);
  }
  if (!definition.id.value.empty() &&
      !operations->DeleteVmCloneDefinition(fresh.id.value, definition.id.value)) {
    // The clone itself may be fine, so this does not make the call fail. Only the record is kept,
    // so that the definition can be removed later.
    clean = false;
    debugLog->Error(
        OVM_FUNC, "Failed to delete VM clone definition for vm [%s] vmclonedef [%s] error [%s]",
        fresh.id.value.c_str(), definition.id.value.c_str(), operations->GetLastError().c_str());
  }
  // Tested only now, so that the definition is cleaned up after a failed clone too.
  if (!cloned) {
    return Fail(cloneOutcome);
  }
  debugLog->Debug(OVM_FUNC, "ClonedVM name [%s] value [%s] OriginalVM name [%s]",
                  clone.id.name.c_str(), clone.id.value.c_str(), fresh.id.name.c_str());
  // No wish, or a name that already fits exactly, needs no request. Case counts here: "web1" and
  // "Web1" lead to a rename.
  if (!wantedName.empty() && wantedName != clone.id.name) {
    journal->Sending(EStep::Rename);
    if (!operations->RenameVM(wantedName, clone)) {
      CopyOperationsError();
      debugLog->Error(OVM_FUNC, "Failed to rename cloned VM from to [%s] - %s", wantedName.c_str(),
                      GetLastError().c_str());
      journal->Sending(EStep::DiscardClone);
      // A clone under the wrong name is not handed out: it is deleted with its disks, apart from
      // those another VM maps. The record stays if that delete fails.
      clean = DeleteVM(clone, true);
      return false;
    }
    debugLog->Debug(OVM_FUNC, "Renamed ClonedVM to [%s] ", clone.id.name.c_str());
  }
  if (!GetVMInfo(clone.id.name, clone.id.value, clone, VM_PROP_ALL)) {
    return CopyQueriesError();
  }
  debugLog->Debug(OVM_FUNC, "ClonedVM [%s] OriginalVM [%s] ", clone.id.name.c_str(),
                  fresh.id.name.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Disk mapping and network cards

namespace {

// Upper bound used when a VM states no limit of its own, or a higher one.
const int kDiskSlots = 104;  // targets 0 to 103

}  // namespace

bool COracleVMWrapper::MapDisk(const std::string& vmName, const std::string& vmId,
                               SDiskInfoLib& disk, bool useDiskTarget) try {
  SVMInfoLib vm(vmName, vmId);
  return MapDisk(vm, disk, useDiskTarget);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Reads the VM and the disk anew, settles on a target and sends one request. With useDiskTarget
// the target in disk.vmDiskMapping is used, otherwise the lowest free one. The disk is looked up
// by id, so its name alone is not enough.
bool COracleVMWrapper::MapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool useDiskTarget) try {
  // Read on every call: when several disks are mapped in a row, the slot taken by the one before
  // is already in this list. The new mapping itself is not added to vm; callers that need it read
  // the VM again.
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  SDiskInfoLib current;
  if (!queries->GetDiskInfo(disk.id.value, current, MIN_VM_PROPS)) {
    return CopyQueriesError();
  }
  // The manager refuses a target at or above the VM's own limit.
  const int slots = vm.diskLimit > 0 ? std::min(vm.diskLimit, kDiskSlots) : kDiskSlots;
  int target = disk.vmDiskMapping.diskTarget;
  // With a limit of 4 the targets are 0 to 3, so 4 is refused; with no limit, 103 is the last.
  // Whether a target in range is already taken is not checked here.
  if (useDiskTarget && (target < 0 || target >= slots)) {
    Fail(EOutcomeKind::InvalidInput,
         StringUtil::Format("Disk target %d is outside the slots of VM [%s]: 0 to %d", target,
                            vm.id.name.c_str(), slots - 1));
    debugLog->Error(OVM_FUNC, "%s", GetLastError().c_str());
    return false;
  }
  if (!useDiskTarget) {
    // The value slots is one past the last target and stands for "none found"; the loop runs only
    // as long as it is unchanged. With 4 slots and targets 0, 1 and 3 in use, it ends at 2.
    target = slots;
    for (int slot = 0; slot < slots && target == slots; ++slot) {
      bool used = false;
      for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
        used = used || mapping.diskTarget == slot;
      }
      if (!used) {
        target = slot;
      }
    }
    if (target == slots) {
      // The manager would be asked for a slot that does not exist.
      Fail(EOutcomeKind::InvalidInput,
           StringUtil::Format(
               "No free disk slot on VM [%s]: its %d targets (0 to %d%s) are all taken",
               vm.id.name.c_str(), slots, slots - 1, vm.diskLimit > 0 ? ", its disk limit" : ""));
      debugLog->Error(OVM_FUNC, "%s", GetLastError().c_str());
      return false;
    }
    debugLog->Debug(OVM_FUNC, "Found empty disk_slot [%d] for vm [%s]", target,
                    vm.id.value.c_str());
  }
  SDiskMappingInfoLib mapping;
  mapping.id.name = "Mapping for disk Id (" + disk.id.value + ")";
  mapping.vmId = vm.id;
  // The reference just read from the manager, not the caller's, which may lack a name or link.
  mapping.virtualDiskId = current.id;
  mapping.diskTarget = target;
  mapping.diskWriteMode = disk.readOnly ? "READ_ONLY" : "READ_WRITE";
  if (!operations->CreateDiskMapping(vm.id.value, mapping)) {
    return CopyOperationsError();
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::UnmapDisk(SVMInfoLib& vm, SDiskInfoLib& disk) try {
  // Refused, because an empty id would match the first mapping that has no virtual disk, such as
  // one to a physical disk.
  if (disk.id.value.empty()) {
    Fail(EOutcomeKind::InvalidInput, "Disk ID to unmap must be specified");
    debugLog->Error(OVM_FUNC, "%s", GetLastError().c_str());
    return false;
  }
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (mapping.virtualDiskId.value == disk.id.value) {
      if (!operations->DeleteDiskMapping(vm.id.value, mapping)) {
        return CopyOperationsError();
      }
      // Stops at the first mapping of the disk. If none matches, the loop ends without a request
      // and the method succeeds, as the disk is not mapped. The list in vm still shows the old
      // mapping afterwards.
      break;
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::MapDiskList(const std::string& vmName, const std::string& vmId,
                                   const std::vector<SDiskInfoLib>& disks) try {
  SVMInfoLib vm(vmName, vmId);
  return MapDiskList(vm, disks);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Maps each disk of the list that the VM lacks, each to the lowest free slot. It can be repeated:
// after a failure the same list skips what is mapped and goes on with the rest.
bool COracleVMWrapper::MapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks) try {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  // Lists of this VM cut short before: those this one finishes go with it,
  // or a later recovery would map again what was unmapped since.
  std::vector<COracleVMJournal::Held> earlier =
      HeldRecordsOf(*journal, EWorkflow::MapDisks, managerInfo.managerUuid, vm.id.value);
  // Begun after the earlier records were loaded, so this run's own record cannot be among them.
  if (!BeginWorkflow(EWorkflow::MapDisks)) {
    return false;
  }
  WorkflowEnd end(*journal);
  std::vector<std::string> ids;
  for (const SDiskInfoLib& disk : disks) ids.push_back(disk.id.value);
  journal->Note(EContextKey::VmId, vm.id.value);
  journal->Note(EContextKey::VmName, vm.id.name);
  // The whole list is noted, with disks that turn out to be mapped already; it is also what a
  // later run compares with its own list.
  journal->Note(EContextKey::DiskIds, JoinJournalIds(ids));
  bool changed = false;
  std::vector<std::string> mappedIds;
  for (const SDiskInfoLib& disk : disks) {
    // Mapped by an earlier run of the same list: done.
    const bool mapped =
        std::any_of(vm.virtualDisks.begin(), vm.virtualDisks.end(),
                    [&](const SDiskInfoLib& own) { return own.id.value == disk.id.value; });
    if (mapped) {
      continue;
    }
    // MapDisk takes a disk it may change, while the caller's list is const.
    SDiskInfoLib copy = disk;
    journal->Sending(EStep::Mapping);
    if (!MapDisk(vm, copy, false)) {
      // The disks mapped stay; the same list again, or recovery, maps the rest.
      end.clean = !changed;
      return false;
    }
    changed = true;
    // A disk mapped here and unmapped later is someone's choice: recovery
    // does not map it again.
    mappedIds.push_back(disk.id.value);
    // Written again after each success, so the record is never more than one disk behind what has
    // really been mapped.
    journal->Note(EContextKey::MappedDiskIds, JoinJournalIds(mappedIds));
  }
  // The VM as last read by MapDisk lacks the newest mapping; this gives the caller the finished
  // state.
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    debugLog->Error(OVM_FUNC, "Failed to get vminfo for the VM [%s]", vm.id.value.c_str());
    return false;
  }
  for (COracleVMJournal::Held& held : earlier) {
    const std::vector<std::string> listed =
        SplitJournalIds(held.record.Context(EContextKey::DiskIds));
    // An earlier record goes only if this list covers all of it. A record of d1 and d2 is removed
    // by a run with d1, d2 and d3, but stays after a run with d1 alone, since d2 may still be
    // open.
    const bool finished = std::all_of(listed.begin(), listed.end(), [&](const std::string& id) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
    std::string reason;
    if (finished && !journal->Remove(held, reason)) {
      debugLog->Error(OVM_FUNC, "Workflow journal record not removed: %s", reason.c_str());
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::UnmapDiskList(const std::string& vmName, const std::string& vmId,
                                     const std::vector<SDiskInfoLib>& disks) try {
  SVMInfoLib vm(vmName, vmId);
  return UnmapDiskList(vm, disks);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Translates disks into the ids of the mappings that hold them and leaves the deleting to
// UnmapMappings. Unlike UnmapDisk, it takes every mapping of a listed disk.
bool COracleVMWrapper::UnmapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks) try {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  // A disk the VM no longer maps is unmapped already.
  std::vector<std::string> mappings;
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    const bool listed = std::any_of(disks.begin(), disks.end(), [&](const SDiskInfoLib& disk) {
      // Mappings without a virtual disk are skipped, or a list entry with an empty id would unmap
      // physical disks.
      return !mapping.virtualDiskId.value.empty() && mapping.virtualDiskId.value == disk.id.value;
    });
    if (listed) mappings.push_back(mapping.id.value);
  }
  return UnmapMappings(vm, mappings);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::UnmapAllDisks(const std::string& vmName, const std::string& vmId) try {
  SVMInfoLib vm(vmName, vmId);
  return UnmapAllDisks(vm);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::UnmapAllDisks(SVMInfoLib& vm) try {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  // Every mapping counts, including those of CD-ROM images and physical disks.
  std::vector<std::string> mappings;
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    mappings.push_back(mapping.id.value);
  }
  return UnmapMappings(vm, mappings);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Journaled end of both list forms. It reads the VM once more and deletes those of the given
// mappings that still exist. An empty list sends no request and succeeds.
bool COracleVMWrapper::UnmapMappings(SVMInfoLib& vm, const std::vector<std::string>& mappingIds) {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  if (!BeginWorkflow(EWorkflow::UnmapDisks)) {
    return false;
  }
  WorkflowEnd end(*journal);
  journal->Note(EContextKey::VmId, vm.id.value);
  journal->Note(EContextKey::VmName, vm.id.name);
  journal->Note(EContextKey::MappingIds, JoinJournalIds(mappingIds));
  // One entry for each id in mappingIds, in the same order, and empty where no virtual disk is
  // found, so that both lists can be read side by side. Mappings m1 of disk d7 and m2 of a
  // physical disk give "d7" and "".
  std::vector<std::string> mappedDisks;
  for (const std::string& id : mappingIds) {
    std::string disk;
    for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      if (mapping.id.value == id) disk = mapping.virtualDiskId.value;
    }
    mappedDisks.push_back(disk);
  }
  journal->Note(EContextKey::MappingDiskIds, JoinJournalList(mappedDisks));
  bool changed = false;
  // Goes through the VM's current mappings and not the ids, so a mapping that vanished since the
  // caller read the VM is passed over instead of failing.
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (std::find(mappingIds.begin(), mappingIds.end(), mapping.id.value) == mappingIds.end()) {
      continue;
    }
    journal->Sending(EStep::Unmap);
    if (!operations->DeleteDiskMapping(vm.id.value, mapping)) {
      // Those deleted stay deleted; the same call again, or recovery,
      // deletes the rest.
      end.clean = !changed;
      return CopyOperationsError();
    }
    // Before the first success a failure leaves nothing to finish; from here on it keeps the
    // record.
    changed = true;
  }
  return true;
}

// Accepts VM and network by name or id and sends one request. On success card describes the new
// card, except in the case below where its id stays empty.
bool COracleVMWrapper::AddNicToVM(SVMInfoLib& vm, SVMNetworkCardInfoLib& card) try {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  SNetworkInfoLib network;
  if (!GetNetworkInfo(card.networkId.name, card.networkId.value, network, MIN_VM_PROPS)) {
    return false;
  }
  // Both references are replaced by those read from the manager, so the request does not depend on
  // how the caller named them.
  card.vmId = vm.id;
  card.networkId = network.id;
  if (!operations->CreateNic(vm.id.value, card)) {
    return CopyOperationsError();
  }
  if (card.id.value.empty()) {
    // The job succeeded, so the card is made: a caller told otherwise would
    // add a second. Which card it is cannot be told safely (another agent
    // may add one to the same VM meanwhile), so its id stays empty.
    debugLog->Warning(OVM_FUNC,
                      "The job that added a network card to VM [%s] does not name it: the card "
                      "is made, its id is not known",
                      vm.id.name.c_str());
    return true;
  }
  // The manager picks the MAC address when none was given.
  if (!queries->GetVMNetworkCardInfo(card)) {
    return CopyQueriesError();
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Succeeds without a request when the VM has no such card, so it can be repeated after an unclear
// result.
bool COracleVMWrapper::RemoveNicFromVM(SVMInfoLib& vm, const SVMNetworkCardInfoLib& card) try {
  if (card.id.value.empty()) {
    return Fail(EOutcomeKind::InvalidInput, "No network card named: its id is empty");
  }
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  for (const SVMNetworkCardInfoLib& held : vm.virtualNicIds) {
    if (held.id.value != card.id.value) continue;
    if (!operations->DeleteNic(vm.id.value, card.id.value)) {
      return CopyOperationsError();
    }
    // Read again, so that vm no longer lists the card. The card is gone even if this read fails
    // and the method returns false.
    return GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS);
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::RemoveNicsFromVM(SVMInfoLib& vm,
                                        const std::vector<SVMNetworkCardInfoLib>& cards) try {
  // All ids are checked before the VM is read or a record begun: one empty id refuses the whole
  // list with nothing removed.
  std::vector<std::string> ids;
  for (const SVMNetworkCardInfoLib& card : cards) {
    if (card.id.value.empty()) {
      return Fail(EOutcomeKind::InvalidInput, "No network card named: its id is empty");
    }
    ids.push_back(card.id.value);
  }
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  if (!BeginWorkflow(EWorkflow::RemoveNics)) {
    return false;
  }
  WorkflowEnd end(*journal);
  journal->Note(EContextKey::VmId, vm.id.value);
  journal->Note(EContextKey::VmName, vm.id.name);
  journal->Note(EContextKey::NicIds, JoinJournalIds(ids));
  bool changed = false;
  for (const std::string& id : ids) {
    const bool held =
        std::any_of(vm.virtualNicIds.begin(), vm.virtualNicIds.end(),
                    [&](const SVMNetworkCardInfoLib& card) { return card.id.value == id; });
    // A card already gone, perhaps removed by an earlier run of the same list, is skipped.
    if (!held) continue;
    journal->Sending(EStep::RemoveNic);
    if (!operations->DeleteNic(vm.id.value, id)) {
      // Those removed stay removed; recovery removes the rest.
      end.clean = !changed;
      return CopyOperationsError();
    }
    // From here on a later failure keeps the record, as part of the list has been carried out.
    changed = true;
  }
  return GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

namespace {

// "00:21:f6:aa:bb:cc": six pairs of hex digits parted by colons.
bool LooksLikeMac(const std::string& text) {
  // Six pairs and five colons: 6 * 2 + 5 = 17. Checking the length first also keeps shorter names
  // out of the loop.
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every third character, at 2, 5, 8, 11 and 14, must be a colon, and the rest hex digits.
    const bool colon = i % 3 == 2;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char
    // outside ASCII can have.
    if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// The return value says whether the check could be completed, and found carries the answer. After
// false, found is false as well and must not be read as "address is free".
bool COracleVMWrapper::CheckNetworkMACAddress(const SNetworkInfoLib& network,
                                              const std::string& macAddress, bool& found) try {
  found = false;
  SNetworkInfoLib current;
  if (!GetNetworkInfo(network.id.name, network.id.value, current, VM_PROP_ALL)) {
    return false;
  }
  for (const SIdInfoLib& ref : current.virtualNicIds) {
    // A card's default name is its address; a card named otherwise is read,
    // or a MAC in use would be reported free.
    std::string mac = LooksLikeMac(ref.name) ? ref.name : "";
    if (mac.empty()) {
      SVMNetworkCardInfoLib card;
      // Only the link is filled in, which is what the reference offers for finding the card.
      card.id.uri = ref.uri;
      if (!queries->GetVMNetworkCardInfo(card)) {
        // One card that cannot be read fails the whole check, since it might be the one with the
        // address.
        return CopyQueriesError();
      }
      mac = card.macAddress;
    }
    // The manager holds addresses without regard to letter case.
    if (StringUtil::CompareNoCase(mac, macAddress) == 0) {
      found = true;
      // One match settles it, which saves reading the remaining cards.
      break;
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

}  // namespace OracleVMSDKWrapper
