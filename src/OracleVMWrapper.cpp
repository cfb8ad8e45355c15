#include "OracleVMWrapper.h"

#include <algorithm>
#include <functional>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMInventoryIndex.h"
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
      index(new COracleVMInventoryIndex(queries.get())) {}

COracleVMWrapper::~COracleVMWrapper() {
  // Reverse order of creation: the components borrow each other.
  index.reset();
  operations.reset();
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
}

void COracleVMWrapper::EnableDebug() { connection->enableDebug(); }

void COracleVMWrapper::SetJobObserver(JobObserver observer) {
  operations->SetJobObserver(std::move(observer));
}

const std::string& COracleVMWrapper::GetConnectError() const { return connectError; }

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

}  // namespace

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
  if (!PlaceNewVM(vm)) {
    return false;
  }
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
  if (disk.repositoryId.value.empty()) {
    SRepositoryInfoLib repository;
    if (!GetRepositoryInfo(disk.repositoryId.name, disk.repositoryId.value, repository,
                           MIN_VM_PROPS)) {
      return false;
    }
    disk.repositoryId = repository.id;
  }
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

  SVMCloneDefinitionInfoLib definition;
  if (ShouldUseCloneCustomizer(fresh) && !CreateVMCloneCustomizer(fresh, definition)) {
    debugLog->Error(OVM_FUNC, "Failed to create VM clone definition for vm [%s] error [%s]",
                    fresh.id.value.c_str(), lastError.c_str());
    return false;
  }
  const bool cloned = operations->CloneVM(fresh.id.value, poolId, repositoryId, definition.id.value,
                                          createTemplate, clone);
  const std::string cloneError = operations->GetLastError();
  if (!definition.id.value.empty() &&
      !operations->DeleteVmCloneDefinition(fresh.id.value, definition.id.value)) {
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
    if (!operations->RenameVM(wantedName, clone)) {
      CopyOperationsError();
      debugLog->Error(OVM_FUNC, "Failed to rename cloned VM from to [%s] - %s", wantedName.c_str(),
                      lastError.c_str());
      DeleteVM(clone, true);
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

}  // namespace OracleVMSDKWrapper
