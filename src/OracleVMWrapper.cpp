#include "OracleVMWrapper.h"

#include <algorithm>
#include <functional>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMInventoryIndex.h"
#include "OracleVMJournal.h"
#include "OracleVMOperations.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

// ---------------------------------------------------------------------------
// Lifecycle and connection

COracleVMWrapper::COracleVMWrapper() : COracleVMWrapper(OracleVMSettings::Load()) {}

COracleVMWrapper::COracleVMWrapper(const OracleVMSettings& settings)
    : debugLog(new DebugLog()),
      connection(new COracleVMConnection(settings)),
      parser(new COracleVMParser()),
      queries(new COracleVMQueries(connection.get(), parser.get())),
      operations(new COracleVMOperations(connection.get(), parser.get(), queries.get(), settings)),
      index(new COracleVMInventoryIndex(queries.get())),
      journal(new COracleVMJournal()) {
  journal->Configure(settings.journalDir);
  COracleVMJournal* record = journal.get();
  operations->SetJobStageHook(
      [record](const SJobInfoLib& job, EJobStage stage) { record->JobStage(job, stage); });
}

COracleVMWrapper::~COracleVMWrapper() {
  // Reverse order of creation: the components borrow each other.
  index.reset();
  operations.reset();
  journal.reset();
  queries.reset();
  parser.reset();
  connection.reset();
}

void COracleVMWrapper::ApplySettings(const OracleVMSettings& settings) {
  if (settings.debugRestApi) {
    connection->enableDebug();
  }
  connection->applySettings(settings);
  operations->ApplySettings(settings);
  journal->Configure(settings.journalDir);
}

void COracleVMWrapper::EnableDebug() { connection->enableDebug(); }

void COracleVMWrapper::SetJobObserver(JobObserver observer) {
  operations->SetJobObserver(std::move(observer));
}

const std::string& COracleVMWrapper::GetConnectError() const { return connectError; }

void COracleVMWrapper::SetSessionCookies(const std::vector<std::string>& cookies) {
  connection->resumeSession(cookies);
}

bool COracleVMWrapper::GetSessionCookies(std::vector<std::string>& cookies) {
  return connection->sessionCookies(cookies);
}

bool COracleVMWrapper::Connect(const std::string& host, const std::string& user,
                               const std::string& password) {
  ApplySettings(OracleVMSettings::Load());
  connectError.clear();
  SRestAnswer answer;
  if (!connection->connect(host, user, password, answer)) {
    // The same reading of a failed answer as every other request.
    COracleVMErrorHandler reason(parser.get());
    reason.SetLastErrorFromFailedRequest(answer);
    connectError = reason.GetLastError();
    return false;
  }
  std::vector<SManagerInfoLib> managers;
  if (!parser->ParseList(answer.body, managers)) {
    connectError = "The manager's answer to [Manager] is not the document expected";
    return false;
  }
  if (managers.empty()) {
    debugLog->Error(OVM_FUNC, "Manager list is empty");
    connectError = "The manager's answer to [Manager] lists no manager";
    return false;
  }
  managerInfo = managers.front();
  if (StringUtil::CompareNoCase(managerInfo.managerRunState, "RUNNING") != 0) {
    debugLog->Error(OVM_FUNC, "Manager RunState is [%s]", managerInfo.managerRunState.c_str());
    connectError = "The manager's run state is [" + managerInfo.managerRunState +
                   "], not RUNNING: it is starting or stopping; try again later";
    return false;
  }
  debugLog->Debug(OVM_FUNC, "Connection successful with Oracle VM Manager [%s] Version [%s]",
                  host.c_str(), managerInfo.managerVersion.c_str());
  return true;
}

bool COracleVMWrapper::CheckConnection() { return true; }

const std::string& COracleVMWrapper::GetLastError() const { return lastError; }

const SManagerInfoLib& COracleVMWrapper::GetManagerInfo() const { return managerInfo; }

// ---------------------------------------------------------------------------
// Inventory

namespace {

// A read's result; on failure the facade takes over the reader's reason.
template <class Reader>
bool TakeErrorOnFailure(bool succeeded, const Reader& reader, std::string& lastError) {
  if (!succeeded) {
    lastError = reader.GetLastError();
  }
  return succeeded;
}

// Runs fill on each record in order and stops at the first false; the
// records after it stay as they were.
template <class T, class Fill>
bool FillEach(std::vector<T>& records, Fill fill) {
  for (T& record : records) {
    if (!fill(record)) {
      return false;
    }
  }
  return true;
}

// Replaces each nested reference with the object it names, filled with the
// same mask. A failed lookup leaves its record as it was.
template <class T>
void LookUpEach(COracleVMWrapper& facade,
                bool (COracleVMWrapper::*lookUp)(const std::string&, const std::string&, T&,
                                                 UINT64),
                std::vector<T>& records, UINT64 props) {
  for (T& record : records) {
    const SIdInfoLib reference = record.id;
    (facade.*lookUp)(reference.name, reference.value, record, props);
  }
}

// What a server fill matches its presented repositories against: every
// repository, filled with the caller's mask, when the mask asks for them. A
// server list reads them once for all its servers with the same mask as a
// single server, so both carry the same presented repositories.
bool ReadRepositoriesForHosts(COracleVMWrapper& facade, UINT64 props,
                              std::vector<SRepositoryInfoLib>& repositories) {
  return !(props & VM_PROP_HOST_DS_LIST) || facade.GetRepositoryInfoList(repositories, props);
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) {
      joined += ",";
    }
    joined += name;
  }
  return joined;
}

}  // namespace

bool COracleVMWrapper::GetPoolInfo(const std::string& name, const std::string& id,
                                   SPoolInfoLib& pool, UINT64 props) {
  return TakeErrorOnFailure(queries->GetPoolInfo(name, id, pool, props), *queries, lastError) &&
         FillPoolInfoDetails(pool, props);
}

bool COracleVMWrapper::GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(queries->GetPoolInfoList(pools, props), *queries, lastError) &&
         FillPoolInfoListDetails(pools, props);
}

bool COracleVMWrapper::FillPoolInfoListDetails(std::vector<SPoolInfoLib>& pools, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(pools, [&](SPoolInfoLib& pool) { return FillPoolInfoDetails(pool, props); });
}

bool COracleVMWrapper::FillPoolInfoDetails(SPoolInfoLib& pool, UINT64 props) {
  if (props & VM_PROP_CLUSTER_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, pool.vmIds, props);
  }
  if (props & VM_PROP_CLUSTER_HOST_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetHostInfo, pool.serverIds, props);
  }
  return true;
}

bool COracleVMWrapper::GetHostInfo(const std::string& name, const std::string& id,
                                   SHostInfoLib& host, UINT64 props) {
  return TakeErrorOnFailure(index->GetHostInfo(name, id, host, props), *index, lastError) &&
         FillHostInfoDetails(host, props);
}

bool COracleVMWrapper::GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetHostInfoList(hosts, props), *index, lastError) &&
         FillHostInfoListDetails(hosts, props);
}

bool COracleVMWrapper::FillHostInfoListDetails(std::vector<SHostInfoLib>& hosts, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  std::vector<SRepositoryInfoLib> repositories;
  return ReadRepositoriesForHosts(*this, props, repositories) &&
         FillEach(hosts, [&](SHostInfoLib& host) {
           return _FillHostInfoDetails(host, props, repositories);
         });
}

bool COracleVMWrapper::FillHostInfoDetails(SHostInfoLib& host, UINT64 props) {
  std::vector<SRepositoryInfoLib> repositories;
  return ReadRepositoriesForHosts(*this, props, repositories) &&
         _FillHostInfoDetails(host, props, repositories);
}

bool COracleVMWrapper::_FillHostInfoDetails(SHostInfoLib& host, UINT64 props,
                                            const std::vector<SRepositoryInfoLib>& repositories) {
  if (props & VM_PROP_HOST_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, host.vmIds, props);
  }
  if (props & VM_PROP_HOST_DS_LIST) {
    host.presentedRepositories.clear();  // a fill replaces, as the VM's disk lists do
    for (const SRepositoryInfoLib& repository : repositories) {
      for (const SHostInfoLib& presented : repository.presentedServerIds) {
        if (presented.id.value == host.id.value) {
          host.presentedRepositories.push_back(repository);
          break;
        }
      }
    }
  }
  return true;
}

bool COracleVMWrapper::GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm,
                                 UINT64 props) {
  return TakeErrorOnFailure(index->GetVMInfo(name, id, vm, props), *index, lastError) &&
         FillVMInfoDetails(vm, props);
}

bool COracleVMWrapper::GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetVMInfoList(vms, props), *index, lastError) &&
         FillVMInfoListDetails(vms, props);
}

bool COracleVMWrapper::FillVMInfoListDetails(std::vector<SVMInfoLib>& vms, UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(vms, [&](SVMInfoLib& vm) { return FillVMInfoDetails(vm, props); });
}

bool COracleVMWrapper::FillVMInfoDetails(SVMInfoLib& vm, UINT64 props) {
  if (props & VM_PROP_VM_DISK_LIST) {
    vm.virtualDisks.clear();
    vm.physicalDisks.clear();
    for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      if (!index->GetDiskMappingInfo(mapping)) {
        continue;
      }
      if (!mapping.virtualDiskId.uri.empty()) {
        SDiskInfoLib disk;
        if (index->GetDiskInfo(mapping, disk)) {
          vm.virtualDisks.push_back(std::move(disk));
        }
      }
      if (!mapping.storageElementId.uri.empty()) {
        SStorageElementInfoLib element;
        if (index->GetStorageElementInfo(mapping, element)) {
          debugLog->Debug(OVM_FUNC, "Found physical disk [%s] [%s] attached to VM [%s]",
                          element.name.c_str(), JoinNames(element.deviceNames).c_str(),
                          vm.id.name.c_str());
          vm.physicalDisks.push_back(std::move(element));
        }
      }
    }
  }
  if (props & VM_PROP_VM_NW_LIST) {
    for (SVMNetworkCardInfoLib& nic : vm.virtualNicIds) {
      index->GetVMNetworkCardInfo(nic);
    }
  }
  if ((props & VM_PROP_VM_HOST_INFO) && !vm.serverId.uri.empty()) {
    SHostInfoLib server;
    if (GetHostInfo(vm.serverId.name, vm.serverId.value, server, MIN_VM_PROPS)) {
      vm.serverOvmVersion = server.ovmVersion;
    }
  }
  return true;
}

bool COracleVMWrapper::GetRepositoryInfo(const std::string& name, const std::string& id,
                                         SRepositoryInfoLib& repository, UINT64 props) {
  return TakeErrorOnFailure(queries->GetRepositoryInfo(name, id, repository, props), *queries,
                            lastError) &&
         FillRepositoryInfoDetails(repository, props);
}

bool COracleVMWrapper::GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories,
                                             UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetRepositoryInfoList(repositories, props), *index, lastError) &&
         FillRepositoryInfoListDetails(repositories, props);
}

bool COracleVMWrapper::FillRepositoryInfoListDetails(std::vector<SRepositoryInfoLib>& repositories,
                                                     UINT64 props) {
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(repositories, [&](SRepositoryInfoLib& repository) {
    return FillRepositoryInfoDetails(repository, props);
  });
}

bool COracleVMWrapper::FillRepositoryInfoDetails(SRepositoryInfoLib& repository, UINT64 props) {
  if (props & VM_PROP_DS_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, repository.vmIds, props);
  }
  // Read on every fill, so an operator can change it while the agent runs.
  const bool skipFileSystem = OracleVMSettings::FlagNow(OracleVMSettingKeys::kSkipFetchFSInfo);
  const std::string fileSystemId = repository.fileSystemId.id.value;
  if (skipFileSystem || fileSystemId.empty()) {
    return true;
  }
  return GetFileSystemInfo(std::string(), fileSystemId, repository.fileSystemId, props);
}

bool COracleVMWrapper::GetFileSystemInfo(const std::string& name, const std::string& id,
                                         SFileSystemInfoLib& fileSystem, UINT64 props) {
  if (!TakeErrorOnFailure(index->GetFileSystemInfo(name, id, fileSystem, props), *index,
                          lastError)) {
    return false;
  }
  fileSystem.fileSystemType = "OCFS";
  // Every file server is read, each NFS one tells its own line.
  for (const SFileServerInfoLib& reference : fileSystem.fileServerIds) {
    SFileServerInfoLib fileServer = reference;
    if (!TakeErrorOnFailure(index->GetFileServerInfo(fileServer, props), *index, lastError)) {
      return false;
    }
    if (fileServer.fileServerType == "NETWORK" &&
        StringUtil::FindString(fileServer.fileServerPluginId.value.c_str(), "NFS", true) !=
            nullptr) {
      fileSystem.fileSystemType = "NFS";
      debugLog->Error(OVM_FUNC, "Found NFS file server [%s/%s], marking file system [%s/%s] as NFS",
                      fileServer.name.c_str(), fileServer.id.value.c_str(),
                      fileSystem.id.name.c_str(), fileSystem.id.value.c_str());
    }
  }
  return true;
}

bool COracleVMWrapper::GetNetworkInfo(const std::string& name, const std::string& id,
                                      SNetworkInfoLib& network, UINT64 props) {
  return TakeErrorOnFailure(queries->GetNetworkInfo(name, id, network, props), *queries, lastError);
}

bool COracleVMWrapper::GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props) {
  return TakeErrorOnFailure(queries->GetNetworkInfoList(networks, props), *queries, lastError);
}

bool COracleVMWrapper::GetVMConfigFileContent(const std::string& name, const std::string& id,
                                              std::string& text) {
  return TakeErrorOnFailure(queries->GetVMConfigFileContent(name, id, text), *queries, lastError);
}

bool COracleVMWrapper::GetVMConfigJSON(const std::string& name, const std::string& id,
                                       std::string& text) {
  return TakeErrorOnFailure(queries->GetVMConfigJSON(name, id, text), *queries, lastError);
}

bool COracleVMWrapper::GetDiskInfo(const std::string& name, const std::string& id,
                                   SDiskInfoLib& disk) {
  return TakeErrorOnFailure(queries->GetNamedDiskInfo(name, id, disk), *queries, lastError);
}

bool COracleVMWrapper::GetTypeListJSON(const std::string& type, std::string& text) {
  return TakeErrorOnFailure(queries->GetTypeListJSON(type, text), *queries, lastError);
}

bool COracleVMWrapper::GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk) {
  return TakeErrorOnFailure(queries->GetDiskInfo(diskId, disk, MIN_VM_PROPS), *queries, lastError);
}

bool COracleVMWrapper::GetDiskInfoList(std::vector<SDiskInfoLib>& disks) {
  return TakeErrorOnFailure(queries->GetListFromLink("VirtualDisk", disks), *queries, lastError);
}

// ---------------------------------------------------------------------------
// VM life cycle

namespace {

// A reference is given when it names an object by id or by name.
bool Given(const SIdInfoLib& ref) { return !ref.value.empty() || !ref.name.empty(); }

const char kCdromType[] = "VIRTUAL_CDROM";

// Ends a journaled workflow however the function that began it returns.
class WorkflowEnd {
 public:
  explicit WorkflowEnd(COracleVMJournal& journal) : journal_(journal) {}
  ~WorkflowEnd() { journal_.End(clean); }
  WorkflowEnd(const WorkflowEnd&) = delete;
  WorkflowEnd& operator=(const WorkflowEnd&) = delete;
  bool clean = true;  // false: the record stays for recovery

 private:
  COracleVMJournal& journal_;
};

}  // namespace

bool COracleVMWrapper::BeginWorkflow(const char* workflow) {
  std::string reason;
  if (!journal->Begin(workflow, managerInfo.managerUuid, reason)) {
    lastError = reason;
    debugLog->Error(OVM_FUNC, "%s", lastError.c_str());
    return false;
  }
  return true;
}

bool COracleVMWrapper::CopyQueriesError() {
  lastError = queries->GetLastError();
  return false;
}

bool COracleVMWrapper::CopyOperationsError() {
  lastError = operations->GetLastError();
  return false;
}

bool COracleVMWrapper::PlaceNewVM(SVMInfoLib& vm) {
  if (Given(vm.serverId)) {
    SHostInfoLib host;
    if (!GetHostInfo(vm.serverId.name, vm.serverId.value, host, MIN_VM_PROPS)) {
      return false;
    }
    vm.serverId = host.id;
    vm.serverPoolId = host.serverPoolId;
  } else if (Given(vm.serverPoolId)) {
    SPoolInfoLib pool;
    if (!GetPoolInfo(vm.serverPoolId.name, vm.serverPoolId.value, pool, MIN_VM_PROPS)) {
      return false;
    }
    vm.serverPoolId = pool.id;
  } else {
    debugLog->Error(OVM_FUNC, "Either the host or pool needs to be specified to create a new VM");
    lastError = COracleVMErrorHandler::ErrorText("VM compute location is not specified");
    return false;
  }
  if (!Given(vm.repositoryId)) {
    debugLog->Error(OVM_FUNC, "The repository needs to be specified to create a new VM");
    lastError = COracleVMErrorHandler::ErrorText("VM storage location is not specified");
    return false;
  }
  SRepositoryInfoLib repository;
  if (!GetRepositoryInfo(vm.repositoryId.name, vm.repositoryId.value, repository, MIN_VM_PROPS)) {
    return false;
  }
  vm.repositoryId = repository.id;
  return true;
}

bool COracleVMWrapper::CreateVM(SVMInfoLib& vm, const std::function<bool()>& create) {
  if (!BeginWorkflow("createVm")) {
    return false;
  }
  WorkflowEnd end(*journal);
  if (!PlaceNewVM(vm)) {
    return false;
  }
  journal->Note("vmName", vm.id.name);
  journal->Note("repositoryId", vm.repositoryId.value);
  journal->Sending("vm");
  if (!create()) {
    return CopyOperationsError();
  }
  if (!queries->GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_ALL)) {
    debugLog->Error(OVM_FUNC, "Failed to get vmInfo for the new VM [%s]", vm.id.value.c_str());
    return CopyQueriesError();
  }
  return true;
}

bool COracleVMWrapper::CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm) {
  return CreateVM(vm, [&] { return operations->CreateVMFromJSON(vmConfigJson, vm); });
}

bool COracleVMWrapper::CreateVMFromVMInfo(SVMInfoLib& vm) {
  return CreateVM(vm, [&] { return operations->CreateVMFromVMInfo(vm); });
}

bool COracleVMWrapper::DeleteVM(const std::string& vmName, const std::string& vmId,
                                bool deleteDisks) {
  return DeleteVM(SVMInfoLib(vmName, vmId), deleteDisks);
}

bool COracleVMWrapper::DeleteVM(const SVMInfoLib& vm, bool deleteDisks) {
  std::vector<std::string> keptDiskIds;
  return DeleteVM(vm, deleteDisks, keptDiskIds);
}

bool COracleVMWrapper::ReadEveryDisk(SVMInfoLib& vm) {
  vm.virtualDisks.clear();
  vm.physicalDisks.clear();
  for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (!queries->GetDiskMappingInfo(mapping)) {
      return CopyQueriesError();
    }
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

bool COracleVMWrapper::OtherVMsMapping(const SVMInfoLib& vm, const SDiskInfoLib& disk,
                                       std::vector<std::string>& vmNames) {
  for (const SIdInfoLib& ref : disk.vmDiskMappingIds) {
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
    if (other.vmId.value != vm.id.value) {
      vmNames.push_back(other.vmId.name.empty() ? other.vmId.value : other.vmId.name);
    }
  }
  return true;
}

bool COracleVMWrapper::DeleteVM(const SVMInfoLib& vm, bool deleteDisks,
                                std::vector<std::string>& keptDiskIds) {
  keptDiskIds.clear();
  // A fresh read, never the caller's copy: members the manager answers
  // with null must not keep the caller's old mappings.
  SVMInfoLib target;
  target.id = vm.id;
  if (vm.id.value.empty() || deleteDisks) {
    int64_t status = 0;
    if (!queries->ReadVMInfo(vm.id.name, vm.id.value, target, status)) {
      // Only the manager's 404 means the VM is gone; any other failed read
      // (unreachable, 500, 401) must not pass for a delete.
      if (status == 404) {
        debugLog->Error(OVM_FUNC, "Object [%s] not found. Assuming it as deleted",
                        vm.id.name.c_str());
        return true;
      }
      return CopyQueriesError();
    }
  }
  // Everything that could stop the delete is checked before the first
  // change: a half-done delete leaves a VM without its disks.
  std::vector<bool> keep;
  if (deleteDisks) {
    if (StringUtil::CompareNoCase(target.vmRunState, "STOPPED") != 0 &&
        StringUtil::CompareNoCase(target.vmRunState, "TEMPLATE") != 0) {
      lastError = COracleVMErrorHandler::ErrorText(
          "VM [" + target.id.name + "] is " +
          (target.vmRunState.empty() ? "in an unknown state" : target.vmRunState) +
          ": stop it before deleting it with its disks; nothing was changed");
      debugLog->Error(OVM_FUNC, "%s", lastError.c_str());
      return false;
    }
    if (!ReadEveryDisk(target)) {
      lastError = COracleVMErrorHandler::ErrorText(
          "VM [" + target.id.name + "] not deleted, nothing was changed: " + lastError);
      debugLog->Error(OVM_FUNC, "%s", lastError.c_str());
      return false;
    }
    for (const SDiskInfoLib& disk : target.virtualDisks) {
      std::vector<std::string> others;
      if (!OtherVMsMapping(target, disk, others)) {
        lastError = COracleVMErrorHandler::ErrorText(
            "VM [" + target.id.name + "] not deleted, nothing was changed: " + lastError);
        return false;
      }
      keep.push_back(!others.empty());
      if (!others.empty()) {
        std::string names;
        for (const std::string& name : others) {
          names += (names.empty() ? "" : ", ") + name;
        }
        debugLog->Warning(OVM_FUNC,
                          "Disk [%s] of VM [%s] is mapped to [%s] too: unmapped from this VM "
                          "only and kept",
                          disk.id.name.c_str(), target.id.name.c_str(), names.c_str());
        keptDiskIds.push_back(disk.id.value);
      }
    }
    for (const SDiskMappingInfoLib& mapping : target.vmDiskMappingIds) {
      debugLog->Debug(OVM_FUNC, "Unmapping disk [%s] from VM [%s]",
                      mapping.virtualDiskId.name.c_str(), target.id.name.c_str());
      if (!operations->DeleteDiskMapping(target.id.value, mapping)) {
        return CopyOperationsError();
      }
    }
    for (size_t i = 0; i < target.virtualDisks.size(); ++i) {
      const SDiskInfoLib& disk = target.virtualDisks[i];
      if (disk.diskType == kCdromType || keep[i]) {
        continue;
      }
      debugLog->Debug(OVM_FUNC, "Deleting disk [%s] from repository [%s]", disk.id.value.c_str(),
                      disk.repositoryId.name.c_str());
      if (!operations->DeleteDisk(disk.repositoryId.value, disk.id.value)) {
        return CopyOperationsError();
      }
    }
  }
  debugLog->Debug(OVM_FUNC, "Deleting VM [%s][%s]", target.id.name.c_str(),
                  target.id.value.c_str());
  if (!operations->DeleteVM(target.id.value)) {
    return CopyOperationsError();
  }
  return true;
}

bool COracleVMWrapper::PowerOnVM(const std::string& vmName, const std::string& vmId) {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_START);
}

bool COracleVMWrapper::PowerOffVM(const std::string& vmName, const std::string& vmId) {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_KILL);
}

bool COracleVMWrapper::ShutdownVM(const std::string& vmName, const std::string& vmId) {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_STOP);
}

bool COracleVMWrapper::ChangeVMPowerState(const std::string& vmName, const std::string& vmId,
                                          EVMPowerStateChange change) {
  SVMInfoLib vm;
  if (!GetVMInfo(vmName, vmId, vm, MIN_VM_PROPS)) {
    return false;
  }
  if (!operations->ChangeVMPowerState(vm.id.value, change)) {
    return CopyOperationsError();
  }
  return true;
}

bool COracleVMWrapper::CreateDisk(SDiskInfoLib& disk, bool sparse) {
  if (!BeginWorkflow("createDisk")) {
    return false;
  }
  WorkflowEnd end(*journal);
  if (disk.repositoryId.value.empty()) {
    SRepositoryInfoLib repository;
    if (!GetRepositoryInfo(disk.repositoryId.name, disk.repositoryId.value, repository,
                           MIN_VM_PROPS)) {
      return false;
    }
    disk.repositoryId = repository.id;
  }
  journal->Note("diskName", disk.id.name);
  journal->Note("repositoryId", disk.repositoryId.value);
  journal->Sending("disk");
  if (!operations->CreateDisk(disk, sparse)) {
    return CopyOperationsError();
  }
  if (!queries->GetDiskInfo(disk.id.value, disk, VM_PROP_ALL)) {
    debugLog->Error(OVM_FUNC, "Failed to get diskInfo for the new disk [%s]",
                    disk.id.value.c_str());
    return CopyQueriesError();
  }
  return true;
}

bool COracleVMWrapper::DeleteDisk(const SDiskInfoLib& disk) {
  const std::string& diskId = disk.id.value;
  std::string repositoryId = disk.repositoryId.value;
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
    repositoryId = current.repositoryId.value;
  }
  if (!operations->DeleteDisk(repositoryId, diskId)) {
    return CopyOperationsError();
  }
  return true;
}

bool COracleVMWrapper::CreateAndMapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool sparse) {
  if (!BeginWorkflow("createAndMapDisk")) {
    return false;
  }
  WorkflowEnd end(*journal);
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  journal->Note("vmId", vm.id.value);
  journal->Note("vmName", vm.id.name);
  const bool created = CreateDisk(disk, sparse);
  if (created) {
    journal->Sending("mapping");
    if (MapDisk(vm, disk, false)) {
      return GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST);
    }
  }
  if (disk.id.value.empty()) {
    return false;
  }
  // Both or neither: a disk made for a VM that could not take it goes again.
  const std::string reason = lastError;
  journal->Sending("deleteNewDisk");
  end.clean = DeleteDisk(disk);
  lastError = end.clean ? reason + "; the new disk [" + disk.id.value + "] was deleted again"
                        : reason + "; the new disk [" + disk.id.value +
                              "] could not be deleted again: " + lastError;
  return false;
}

// ---------------------------------------------------------------------------
// Cloning

namespace {

const char kCloneDefinitionPrefix[] = "ZantCloneDefinition_";

}  // namespace

bool COracleVMWrapper::DeleteVMCloneDefinition(const std::string& vmId, const std::string& name) {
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
}

bool COracleVMWrapper::CreateVMCloneCustomizer(const SVMInfoLib& vm,
                                               SVMCloneDefinitionInfoLib& definition) {
  definition.vmId = vm.id;
  definition.name = kCloneDefinitionPrefix + vm.id.name;
  DeleteVMCloneDefinition(vm.id.value, definition.name);
  journal->Note("definitionName", definition.name);
  journal->Sending("definition");
  if (!operations->CreateVmCloneDefinition(vm.id.value, definition)) {
    CopyOperationsError();
    debugLog->Error(OVM_FUNC, "Failed to create VM clone definition for vm [%s] error [%s]",
                    vm.id.value.c_str(), lastError.c_str());
    return false;
  }
  debugLog->DebugLvl(OVM_FUNC, 2,
                     "VM [%s] clone definition created successfully.  Creating VM clone storage "
                     "mapping ... ",
                     vm.id.value.c_str());
  int count = 0;
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    if (disk.diskType == kCdromType) {
      debugLog->DebugLvl(OVM_FUNC, 2,
                         "Skip adding storage mapping for CDROM to VM [%s] clone definition",
                         vm.id.name.c_str());
      continue;
    }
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
    mapping.repositoryId = disk.repositoryId;
    journal->Sending("storageMapping");
    if (!operations->AddVmCloneStorageMapping(definition.id.value, mapping)) {
      CopyOperationsError();
      debugLog->Error(OVM_FUNC,
                      "Failed to create VM clone storage mapping for vm [%s] disk [%s] cloneTarget "
                      "[%s] cloneType [thin_clone] error [%s]",
                      vm.id.value.c_str(), disk.id.value.c_str(), disk.repositoryId.value.c_str(),
                      lastError.c_str());
      return false;
    }
    debugLog->DebugLvl(OVM_FUNC, 2,
                       "Added VM storage mapping for vm [%s] disk [%s] cloneTarget [%s] cloneType "
                       "[thin_clone]",
                       vm.id.value.c_str(), disk.id.value.c_str(), disk.repositoryId.value.c_str());
    ++count;
  }
  if (!definition.id.value.empty() && count >= 1) {
    debugLog->Debug(OVM_FUNC, "Successfully created VM clone customizer [%s] storage_mappings [%d]",
                    definition.id.value.c_str(), count);
    return true;
  }
  debugLog->Debug(OVM_FUNC, "Failed to  create VM clone customizer for vm [%s]",
                  vm.id.value.c_str());
  // Without this the caller would see whatever failure came before.
  lastError = COracleVMErrorHandler::ErrorText(
      "No virtual disk of VM [" + vm.id.name +
      "] can be cloned through a clone customizer: every disk is filtered out or a "
      "CD-ROM image");
  return false;
}

bool COracleVMWrapper::ShouldUseCloneCustomizer(const SVMInfoLib& vm) {
  bool use = false;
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
}

bool COracleVMWrapper::CloneVM(const SVMInfoLib& source, SVMInfoLib& clone, bool createTemplate) {
  if (!BeginWorkflow("clone")) {
    return false;
  }
  WorkflowEnd end(*journal);
  return CloneVMSteps(source, clone, createTemplate, end.clean);
}

void COracleVMWrapper::NoteCloneDisks(const SVMInfoLib& clone) {
  if (!journal->Enabled()) {
    return;
  }
  SVMInfoLib made;
  if (!queries->GetVMInfo("", clone.id.value, made, MIN_VM_PROPS)) {
    return;
  }
  std::string ids;
  for (SDiskMappingInfoLib& mapping : made.vmDiskMappingIds) {
    if (queries->GetDiskMappingInfo(mapping) && !mapping.virtualDiskId.value.empty()) {
      ids += (ids.empty() ? "" : ",") + mapping.virtualDiskId.value;
    }
  }
  journal->Note("cloneDiskIds", ids);
}

bool COracleVMWrapper::CloneVMSteps(const SVMInfoLib& source, SVMInfoLib& clone,
                                    bool createTemplate, bool& clean) {
  SVMInfoLib fresh;
  if (!GetVMInfo(source.id.name, source.id.value, fresh, VM_PROP_VM_DISK_LIST)) {
    debugLog->Error(OVM_FUNC, "Failed to find vm name [%s] id [%s] error [%s]",
                    source.id.name.c_str(), source.id.value.c_str(), lastError.c_str());
    return false;
  }
  for (SDiskInfoLib& disk : fresh.virtualDisks) {
    for (const SDiskInfoLib& marked : source.virtualDisks) {
      if (!disk.id.value.empty() && !marked.id.value.empty() &&
          StringUtil::CompareNoCase(disk.id.value, marked.id.value) == 0 && marked.filtered) {
        disk.filtered = true;
        debugLog->Debug(OVM_FUNC, "Filter [%s]", disk.id.name.c_str());
        break;
      }
    }
  }
  const std::string repositoryId =
      !clone.repositoryId.value.empty() ? clone.repositoryId.value : fresh.repositoryId.value;
  const std::string poolId =
      !clone.serverPoolId.value.empty() ? clone.serverPoolId.value : fresh.serverPoolId.value;
  const std::string wantedName = clone.id.name;
  journal->Note("sourceVmId", fresh.id.value);
  journal->Note("sourceVmName", fresh.id.name);
  journal->Note("wantedName", wantedName);

  SVMCloneDefinitionInfoLib definition;
  if (ShouldUseCloneCustomizer(fresh) && !CreateVMCloneCustomizer(fresh, definition)) {
    debugLog->Error(OVM_FUNC, "Failed to create VM clone definition for vm [%s] error [%s]",
                    fresh.id.value.c_str(), lastError.c_str());
    return false;
  }
  journal->Sending("clone");
  const bool cloned = operations->CloneVM(fresh.id.value, poolId, repositoryId, definition.id.value,
                                          createTemplate, clone);
  const std::string cloneError = operations->GetLastError();
  if (cloned) {
    NoteCloneDisks(clone);
  }
  if (!definition.id.value.empty()) {
    journal->Sending("deleteDefinition");
  }
  if (!definition.id.value.empty() &&
      !operations->DeleteVmCloneDefinition(fresh.id.value, definition.id.value)) {
    clean = false;
    debugLog->Error(
        OVM_FUNC, "Failed to delete VM clone definition for vm [%s] vmclonedef [%s] error [%s]",
        fresh.id.value.c_str(), definition.id.value.c_str(), operations->GetLastError().c_str());
  }
  if (!cloned) {
    lastError = cloneError;
    return false;
  }
  debugLog->Debug(OVM_FUNC, "ClonedVM name [%s] value [%s] OriginalVM name [%s]",
                  clone.id.name.c_str(), clone.id.value.c_str(), fresh.id.name.c_str());
  if (!wantedName.empty() && wantedName != clone.id.name) {
    journal->Sending("rename");
    if (!operations->RenameVM(wantedName, clone)) {
      CopyOperationsError();
      debugLog->Error(OVM_FUNC, "Failed to rename cloned VM from to [%s] - %s", wantedName.c_str(),
                      lastError.c_str());
      journal->Sending("discardClone");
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

const int kDiskSlots = 104;  // targets 0 to 103

}  // namespace

bool COracleVMWrapper::MapDisk(const std::string& vmName, const std::string& vmId,
                               SDiskInfoLib& disk, bool useDiskTarget) {
  SVMInfoLib vm(vmName, vmId);
  return MapDisk(vm, disk, useDiskTarget);
}

bool COracleVMWrapper::MapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool useDiskTarget) {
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
  if (useDiskTarget && (target < 0 || target >= slots)) {
    lastError = COracleVMErrorHandler::ErrorText(
        StringUtil::Format("Disk target %d is outside the slots of VM [%s]: 0 to %d", target,
                           vm.id.name.c_str(), slots - 1));
    debugLog->Error(OVM_FUNC, "%s", lastError.c_str());
    return false;
  }
  if (!useDiskTarget) {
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
      lastError = COracleVMErrorHandler::ErrorText(StringUtil::Format(
          "No free disk slot on VM [%s]: its %d targets (0 to %d%s) are all taken",
          vm.id.name.c_str(), slots, slots - 1, vm.diskLimit > 0 ? ", its disk limit" : ""));
      debugLog->Error(OVM_FUNC, "%s", lastError.c_str());
      return false;
    }
    debugLog->Debug(OVM_FUNC, "Found empty disk_slot [%d] for vm [%s]", target,
                    vm.id.value.c_str());
  }
  SDiskMappingInfoLib mapping;
  mapping.id.name = "Mapping for disk Id (" + disk.id.value + ")";
  mapping.vmId = vm.id;
  mapping.virtualDiskId = current.id;
  mapping.diskTarget = target;
  mapping.diskWriteMode = disk.readOnly ? "READ_ONLY" : "READ_WRITE";
  if (!operations->CreateDiskMapping(vm.id.value, mapping)) {
    return CopyOperationsError();
  }
  return true;
}

bool COracleVMWrapper::UnmapDisk(SVMInfoLib& vm, SDiskInfoLib& disk) {
  if (disk.id.value.empty()) {
    debugLog->Error(OVM_FUNC, "Disk ID to unmap must be specified");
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
      break;
    }
  }
  return true;
}

bool COracleVMWrapper::MapDiskList(const std::string& vmName, const std::string& vmId,
                                   const std::vector<SDiskInfoLib>& disks) {
  SVMInfoLib vm(vmName, vmId);
  return MapDiskList(vm, disks);
}

bool COracleVMWrapper::MapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks) {
  for (const SDiskInfoLib& disk : disks) {
    SDiskInfoLib copy = disk;
    if (!MapDisk(vm, copy, false)) {
      return false;
    }
  }
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    debugLog->Error(OVM_FUNC, "Failed to get vminfo for the VM [%s]", vm.id.value.c_str());
    return false;
  }
  return true;
}

bool COracleVMWrapper::UnmapDiskList(const std::string& vmName, const std::string& vmId,
                                     const std::vector<SDiskInfoLib>& disks) {
  SVMInfoLib vm(vmName, vmId);
  return UnmapDiskList(vm, disks);
}

bool COracleVMWrapper::UnmapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks) {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (mapping.virtualDiskId.value.empty()) {
      continue;
    }
    for (const SDiskInfoLib& disk : disks) {
      if (mapping.virtualDiskId.value == disk.id.value) {
        if (!operations->DeleteDiskMapping(vm.id.value, mapping)) {
          return CopyOperationsError();
        }
        break;
      }
    }
  }
  return true;
}

bool COracleVMWrapper::UnmapAllDisks(const std::string& vmName, const std::string& vmId) {
  SVMInfoLib vm(vmName, vmId);
  return UnmapAllDisks(vm);
}

bool COracleVMWrapper::UnmapAllDisks(SVMInfoLib& vm) {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return false;
  }
  for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
    if (!operations->DeleteDiskMapping(vm.id.value, mapping)) {
      return CopyOperationsError();
    }
  }
  return true;
}

bool COracleVMWrapper::AddNicToVM(SVMInfoLib& vm, SVMNetworkCardInfoLib& card) {
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  SNetworkInfoLib network;
  if (!GetNetworkInfo(card.networkId.name, card.networkId.value, network, MIN_VM_PROPS)) {
    return false;
  }
  card.vmId = vm.id;
  card.networkId = network.id;
  if (!operations->CreateNic(vm.id.value, card)) {
    return CopyOperationsError();
  }
  if (card.id.value.empty()) {
    lastError = "The job that added the network card does not name it";
    return false;
  }
  // The manager picks the MAC address when none was given.
  if (!queries->GetVMNetworkCardInfo(card)) {
    return CopyQueriesError();
  }
  return true;
}

bool COracleVMWrapper::RemoveNicFromVM(SVMInfoLib& vm, const SVMNetworkCardInfoLib& card) {
  if (card.id.value.empty()) {
    lastError = "No network card named: its id is empty";
    return false;
  }
  if (!GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS)) {
    return false;
  }
  for (const SVMNetworkCardInfoLib& held : vm.virtualNicIds) {
    if (held.id.value != card.id.value) continue;
    if (!operations->DeleteNic(vm.id.value, card.id.value)) {
      return CopyOperationsError();
    }
    return GetVMInfo(vm.id.name, vm.id.value, vm, MIN_VM_PROPS);
  }
  return true;
}

bool COracleVMWrapper::CheckNetworkMACAddress(const SNetworkInfoLib& network,
                                              const std::string& macAddress, bool& found) {
  found = false;
  SNetworkInfoLib current;
  if (!GetNetworkInfo(network.id.name, network.id.value, current, VM_PROP_ALL)) {
    return false;
  }
  for (const SIdInfoLib& ref : current.virtualNicIds) {
    std::string mac = ref.name;
    if (mac.empty()) {
      SVMNetworkCardInfoLib card;
      card.id.uri = ref.uri;
      if (!queries->GetVMNetworkCardInfo(card)) {
        return false;
      }
      mac = card.macAddress;
    }
    if (mac == macAddress) {
      found = true;
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Workflow journal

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
    actions.push_back("Could not " + what + ": " + lastError);
    return false;
  }
  actions.push_back("Did " + what);
  return true;
}

bool COracleVMWrapper::Unanswered(const SJournalRecord& record, const std::string& what,
                                  const std::string& lookFor, std::vector<std::string>& actions) {
  lastError = "the " + what + " request was sent but its answer never read";
  actions.push_back("Cannot tell whether the " + what +
                    " was made: its request was sent but never answered; " + lookFor +
                    ", then remove record " + record.file);
  return false;
}

bool COracleVMWrapper::RecoverJournal(std::vector<std::string>& actions) {
  return RecoverJournal(actions, false);
}

bool COracleVMWrapper::RecoverJournal(std::vector<std::string>& actions, bool dryRun) {
  actions.clear();
  if (!journal->Enabled()) {
    actions.push_back("No journal folder is set (" + std::string(OracleVMSettingKeys::kJournalDir) +
                      "): nothing to recover");
    return true;
  }
  std::vector<COracleVMJournal::Held> records;
  std::string reason;
  if (!journal->Load(records, actions, reason)) {
    lastError = "Cannot read the workflow journal: " + reason;
    return false;
  }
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
      lastError = "Workflow [" + record.workflow + "] of record " + record.file +
                  " is not at a clean end; its record is kept: " + actions.back();
    }
  }
  if (actions.empty()) {
    actions.push_back("Nothing to recover");
  }
  return allClean;
}

bool COracleVMWrapper::RecoverRecord(SJournalRecord& record, std::vector<std::string>& actions,
                                     bool dryRun) {
  const std::string label = "workflow " + record.workflow + " (" + record.file + ")";
  actions.push_back("Recovering " + label);
  // A job the workflow did not see end may still change what is there.
  for (SJournalStep& step : record.steps) {
    if (step.stage != EJobStage::Running && step.stage != EJobStage::TimedOut) {
      continue;
    }
    if (dryRun) {
      actions.push_back("Would wait for job " + step.jobId + " (" + step.what + ")");
      continue;
    }
    SJobInfoLib job;
    job.id.value = step.jobId;
    if (operations->WaitForJob(job)) {
      step.stage = EJobStage::Succeeded;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + step.what + "): succeeded");
    } else if (job.id.value == step.jobId && job.done) {
      step.stage = EJobStage::Failed;
      if (!job.resultId.value.empty()) step.objectId = job.resultId.value;
      actions.push_back("Waited for job " + step.jobId + " (" + step.what +
                        "): failed: " + operations->GetLastError());
    } else {
      lastError = operations->GetLastError();
      actions.push_back("Job " + step.jobId + " (" + step.what +
                        ") has not ended or cannot be read: " + lastError + "; try again later");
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
  if (record.workflow == "clone") {
    return RecoverClone(record, actions, dryRun);
  }
  if (record.workflow == "createAndMapDisk") {
    return RecoverDiskMapping(record, actions, dryRun);
  }
  // A single creation: what it made is what the caller asked for.
  const std::string what = record.workflow == "createVm" ? "vm" : "disk";
  const SJournalStep* made = record.Step(what);
  if (Ended(made, EJobStage::Sending)) {
    return Unanswered(record,
                      what + " [" + record.context[what == "vm" ? "vmName" : "diskName"] + "]",
                      "look for it in repository " + record.context["repositoryId"], actions);
  }
  if (Ended(made, EJobStage::Succeeded)) {
    actions.push_back("Kept the " + what + " " + made->objectId + " the workflow created");
  }
  return true;
}

bool COracleVMWrapper::RecoverClone(SJournalRecord& record, std::vector<std::string>& actions,
                                    bool dryRun) {
  const std::string sourceId = record.context["sourceVmId"];
  bool clean = true;
  // The clone definition is a means only: it goes, whatever else happened.
  const SJournalStep* definition = record.Step("definition");
  if (Ended(definition, EJobStage::Succeeded) &&
      !Ended(record.Step("deleteDefinition"), EJobStage::Succeeded)) {
    const std::string id = definition->objectId;
    clean = Act(actions, dryRun, "delete clone definition " + id + " of VM " + sourceId,
                [&] {
                  return operations->DeleteVmCloneDefinition(sourceId, id) || CopyOperationsError();
                }) &&
            clean;
  } else if (Ended(definition, EJobStage::Sending)) {
    // Its answer was never read: it is found by the workflow's own name.
    const std::string name = record.context["definitionName"];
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

  const SJournalStep* clone = record.Step("clone");
  if (clone == nullptr || (clone->stage == EJobStage::Failed && clone->objectId.empty())) {
    return clean;
  }
  if (clone->stage == EJobStage::Sending) {
    return Unanswered(record, "clone of VM " + record.context["sourceVmName"],
                      "look for a VM named " + record.context["sourceVmName"] + ".N", actions);
  }
  const std::string cloneId = clone->objectId;
  const bool complete =
      clone->stage == EJobStage::Succeeded && record.Step("discardClone") == nullptr;
  if (!complete) {
    clean = Act(actions, dryRun, "delete the unfinished clone " + cloneId + " with its disks",
                [&] { return DeleteVM(SVMInfoLib("", cloneId), true); }) &&
            clean;
    for (const std::string& diskId : SplitIds(record.context["cloneDiskIds"])) {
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
  const std::string wanted = record.context["wantedName"];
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

bool COracleVMWrapper::RecoverDiskMapping(SJournalRecord& record, std::vector<std::string>& actions,
                                          bool dryRun) {
  const SJournalStep* made = record.Step("disk");
  if (made == nullptr || (made->stage == EJobStage::Failed && made->objectId.empty())) {
    return true;
  }
  if (made->stage == EJobStage::Sending) {
    return Unanswered(record, "disk [" + record.context["diskName"] + "]",
                      "look for it in repository " + record.context["repositoryId"], actions);
  }
  const std::string diskId = made->objectId;
  const std::string vmId = record.context["vmId"];
  if (Ended(record.Step("mapping"), EJobStage::Succeeded) &&
      record.Step("deleteNewDisk") == nullptr) {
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
    if (mapping.virtualDiskId.value == diskId && record.Step("deleteNewDisk") == nullptr) {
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

}  // namespace OracleVMSDKWrapper
