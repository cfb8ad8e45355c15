// The library's public interface: one COracleVMWrapper per manager.
//
// Create it, Connect, then call its methods. Every method returns true on
// success; on failure the reason is in GetLastError() (and in the debug log).
// A facade is not shared between threads: one caller at a time. Facades on
// different threads are independent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "OracleVMDefs.h"
#include "OracleVMParser.h"

namespace OracleVMSDKWrapper {

class COracleVMConnection;
class COracleVMQueries;
class COracleVMOperations;

class COracleVMWrapper {
 public:
  COracleVMWrapper();
  ~COracleVMWrapper();
  COracleVMWrapper(const COracleVMWrapper&) = delete;
  COracleVMWrapper& operator=(const COracleVMWrapper&) = delete;

  // Lifecycle and connection.
  void EnableDebug();
  // True when the manager answered, its record was read and its run state is
  // "RUNNING" (any case). Failures are told in the log only.
  bool Connect(const std::string& host, const std::string& user, const std::string& password);
  bool CheckConnection();
  const std::string& GetLastError() const;
  const SManagerInfoLib& GetManagerInfo() const;

  // Inventory.
  bool GetPoolInfo(const std::string& name, const std::string& id, SPoolInfoLib& pool,
                   UINT64 props);
  bool GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props);
  bool FillPoolInfoDetails(SPoolInfoLib& pool, UINT64 props);
  bool FillPoolInfoListDetails(std::vector<SPoolInfoLib>& pools, UINT64 props);
  bool GetHostInfo(const std::string& name, const std::string& id, SHostInfoLib& host,
                   UINT64 props);
  bool GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props);
  bool FillHostInfoDetails(SHostInfoLib& host, UINT64 props);
  bool FillHostInfoListDetails(std::vector<SHostInfoLib>& hosts, UINT64 props);
  bool _FillHostInfoDetails(SHostInfoLib& host, UINT64 props,
                            const std::vector<SRepositoryInfoLib>& repositories);
  bool GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, UINT64 props);
  bool GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props);
  bool FillVMInfoDetails(SVMInfoLib& vm, UINT64 props);
  bool FillVMInfoListDetails(std::vector<SVMInfoLib>& vms, UINT64 props);
  bool GetRepositoryInfo(const std::string& name, const std::string& id,
                         SRepositoryInfoLib& repository, UINT64 props);
  bool GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  bool FillRepositoryInfoDetails(SRepositoryInfoLib& repository, UINT64 props);
  bool FillRepositoryInfoListDetails(std::vector<SRepositoryInfoLib>& repositories,
                                     UINT64 props);
  bool GetFileSystemInfo(const std::string& name, const std::string& id,
                         SFileSystemInfoLib& fileSystem, UINT64 props);
  bool GetNetworkInfo(const std::string& name, const std::string& id, SNetworkInfoLib& network,
                      UINT64 props);
  bool GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props);
  bool GetVMConfigFileContent(const std::string& name, const std::string& id, std::string& text);
  bool GetVMConfigJSON(const std::string& name, const std::string& id, std::string& text);
  bool GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk);

  // VM life cycle.
  bool CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm);
  bool CreateVMFromVMInfo(SVMInfoLib& vm);
  bool DeleteVM(const std::string& vmName, const std::string& vmId, bool deleteDisks);
  bool DeleteVM(const SVMInfoLib& vm, bool deleteDisks);
  bool PowerOnVM(const std::string& vmName, const std::string& vmId);
  bool PowerOffVM(const std::string& vmName, const std::string& vmId);
  bool ShutdownVM(const std::string& vmName, const std::string& vmId);
  bool ChangeVMPowerState(const std::string& vmName, const std::string& vmId,
                          EVMPowerStateChange change);
  bool CreateDisk(SDiskInfoLib& disk, bool sparse);
  bool DeleteDisk(const SDiskInfoLib& disk);

  // Cloning.
  bool DeleteVMCloneDefinition(const std::string& vmId, const std::string& name);
  bool CreateVMCloneCustomizer(const SVMInfoLib& vm, SVMCloneDefinitionInfoLib& definition);
  bool ShouldUseCloneCustomizer(const SVMInfoLib& vm);
  bool CloneVM(const SVMInfoLib& source, SVMInfoLib& clone, bool createTemplate);

  // Disk mapping and network cards.
  bool MapDisk(const std::string& vmName, const std::string& vmId, SDiskInfoLib& disk,
               bool useDiskTarget);
  bool MapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool useDiskTarget);
  bool UnmapDisk(SVMInfoLib& vm, SDiskInfoLib& disk);
  bool MapDiskList(const std::string& vmName, const std::string& vmId,
                   const std::vector<SDiskInfoLib>& disks);
  bool MapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks);
  bool UnmapDiskList(const std::string& vmName, const std::string& vmId,
                     const std::vector<SDiskInfoLib>& disks);
  bool UnmapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks);
  bool UnmapAllDisks(const std::string& vmName, const std::string& vmId);
  bool UnmapAllDisks(SVMInfoLib& vm);
  bool AddNicToVM(SVMInfoLib& vm, SVMNetworkCardInfoLib& card);
  bool CheckNetworkMACAddress(const SNetworkInfoLib& network, const std::string& macAddress,
                              bool& found);

 private:
  DebugLog debugLog;
  std::string lastError;
  std::unique_ptr<COracleVMConnection> connection;
  std::unique_ptr<COracleVMParser> parser;
  std::unique_ptr<COracleVMQueries> queries;
  std::unique_ptr<COracleVMOperations> operations;
  SManagerInfoLib managerInfo;
};

}  // namespace OracleVMSDKWrapper
