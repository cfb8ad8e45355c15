// The manager's records: plain values, copied freely; the caller owns every
// record it passes in. A record's field is named after the JSON key it is
// read from or written to. A member added after a record's first form goes
// at its end, so that the members before keep their places (a change of
// place raises the library's SOVERSION, CMakeLists.txt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

struct SFileSystemInfoLib;
struct SHostInfoLib;
struct SRepositoryInfoLib;
struct SVMInfoLib;

// A reference to a manager object.
struct SIdInfoLib {
  std::string type;   // manager class name, "com.oracle.ovm.mgr.ws.model.Vm"
  std::string value;  // the object's id
  std::string uri;    // the object's absolute link
  std::string name;   // display name
};

struct SManagerInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string managerUuid;
  std::string managerVersion;
  std::string managerRunState;
  int64_t managerTime = 0;  // the manager's clock when it answered, ms since 1970
};

struct SErrorInfoLib {
  std::string message;
  std::string type;
  std::string errorCode;
  std::string cause;
  std::string wsErrorCode;
};

struct SJobInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string jobRunState;
  std::string jobSummaryState;
  bool done = false;
  bool summaryDone = false;
  bool jobGroup = false;
  SErrorInfoLib error;
  std::string progressMessage;
  std::string latestSummaryProgressMessage;
  std::string user;
  std::string abortedByUser;
  int64_t startTime = 0;  // milliseconds since 1970
  int64_t endTime = 0;
  SIdInfoLib resultId;  // the object the job created
  std::vector<SIdInfoLib> childJobIds;
  // Whether the document carried "summaryDone": a job that reports on its
  // children is waited on until they are done too.
  bool hasSummaryDone = false;
};

// Whether the job is over: done, and when it reports on its children
// ("summaryDone" in its document) they are done too. The job wait and the
// list of jobs not done both go by it.
inline bool JobIsOver(const SJobInfoLib& job) {
  return job.done && (!job.hasSummaryDone || job.summaryDone);
}

struct SDiskMappingInfoLib {
  SIdInfoLib id;
  std::string description;
  SIdInfoLib vmId;
  SIdInfoLib virtualDiskId;
  SIdInfoLib storageElementId;
  bool readOnly = false;
  int32_t diskTarget = 0;
  std::string diskWriteMode;
};

struct SDiskInfoLib {
  SIdInfoLib id;
  std::string description;
  bool readOnly = false;
  std::string diskType;  // "VIRTUAL_DISK" or "VIRTUAL_CDROM"
  uint64_t size = 0;     // bytes
  uint64_t onDiskSize = 0;
  bool shareable = false;
  std::string path;
  SIdInfoLib repositoryId;
  bool filtered = false;              // set by the caller: leave out of a clone
  SDiskMappingInfoLib vmDiskMapping;  // the mapping the disk was reached through
  // Added to the record's first form: last, so that the members before keep
  // their places. Read by itself (GetDiskInfo by id), every mapping of the
  // disk, any VM's. Reached through a VM's fill, the one mapping it was
  // reached through (vmDiskMapping's id), in bulk and object by object
  // alike: a disk many VMs map, such as a shared ISO, would otherwise copy
  // every VM's mapping into every one of them.
  std::vector<SIdInfoLib> vmDiskMappingIds;
};

struct SStorageElementInfoLib {
  SIdInfoLib id;
  std::string description;
  bool readOnly = false;
  std::string name;
  std::string type;
  bool thinProvision = false;
  std::vector<std::string> deviceNames;
  std::string page83Id;
  bool shareable = false;
  uint64_t size = 0;
  SDiskMappingInfoLib vmDiskMapping;
};

struct SFileServerInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string name;
  std::string accessHost;
  std::string fileServerType;  // "NETWORK" or "LOCAL"
  SIdInfoLib fileServerPluginId;
  std::vector<SFileSystemInfoLib> fileSystemIds;
  std::vector<SHostInfoLib> adminServerIds;
};

struct SFileSystemInfoLib {
  SIdInfoLib id;
  std::string description;
  bool readOnly = false;
  std::string path;
  bool shared = false;
  bool refreshed = false;
  uint64_t size = 0;
  uint64_t freeSize = 0;
  std::string fileSystemType;  // "OCFS" or "NFS", set by the facade
  std::vector<SRepositoryInfoLib> repositoryIds;
  std::vector<SFileServerInfoLib> fileServerIds;
};

struct SRepositoryInfoLib {
  SIdInfoLib id;
  std::string description;
  bool readOnly = false;
  std::vector<SHostInfoLib> presentedServerIds;
  std::vector<SVMInfoLib> vmIds;
  SFileSystemInfoLib fileSystemId;  // only its id comes from the repository
};

struct SVMNetworkCardInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string macAddress;
  bool locked = false;
  bool readOnly = false;
  std::string interfaceName;
  SIdInfoLib vmId;
  SIdInfoLib networkId;
};

struct SVMInfoLib {
  SVMInfoLib();
  SVMInfoLib(const std::string& name, const std::string& idValue);
  void Construct();

  SIdInfoLib id;  // id.name is the VM's name, id.value its id
  std::string description;
  std::string vmRunState;
  std::string osType;
  std::string vmDomainType;
  SIdInfoLib serverId;
  SIdInfoLib serverPoolId;
  SIdInfoLib repositoryId;
  int64_t cpuCount;
  uint64_t memory;  // MiB
  uint64_t memoryLimit;
  std::vector<SDiskMappingInfoLib> vmDiskMappingIds;
  std::vector<SDiskInfoLib> virtualDisks;  // filled by the facade
  std::vector<SVMNetworkCardInfoLib> virtualNicIds;
  std::vector<SStorageElementInfoLib> physicalDisks;  // filled by the facade
  std::string serverOvmVersion;                       // filled by the facade
  // Added to the record's first form: last.
  int32_t diskLimit;  // targets below it can be mapped; 0 when not told
};

struct SHostInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string serverRunState;
  std::string ipAddress;
  std::string hostname;
  int32_t populatedProcessorSockets = 0;
  int32_t totalProcessorCores = 0;
  int32_t computedCoreCount = 0;  // cores times sockets
  int32_t processorSpeed = 0;
  uint64_t memory = 0;
  uint64_t usableMemory = 0;
  std::string ovmVersion;
  std::string manufacturer;
  std::string productName;
  SIdInfoLib serverPoolId;
  std::vector<SVMInfoLib> vmIds;
  std::vector<SRepositoryInfoLib> presentedRepositories;  // filled by the facade
};

struct SPoolInfoLib {
  SIdInfoLib id;
  std::string masterServerId;  // the master server's id only
  std::string virtualIp;
  std::vector<SHostInfoLib> serverIds;
  std::vector<SVMInfoLib> vmIds;
};

struct SNetworkInfoLib {
  SIdInfoLib id;
  std::vector<std::string> roles;
  std::vector<SIdInfoLib> virtualNicIds;
  std::vector<SIdInfoLib> ethernetPortIds;
};

struct SVMCloneDefinitionInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string name;
  bool readOnly = false;
  SIdInfoLib vmId;
  std::vector<SIdInfoLib> vmCloneStorageMappingIds;
  std::vector<SIdInfoLib> vmCloneNetworkMappingIds;
};

struct SVMCloneStorageMappingInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string name;
  std::string cloneType;  // "THIN_CLONE"
  SIdInfoLib vmCloneDefinitionId;
  SIdInfoLib vmDiskMappingId;
  SIdInfoLib repositoryId;
};

struct SVMCloneNetworkMappingInfoLib {
  SIdInfoLib id;
  std::string description;
  std::string name;
  SIdInfoLib vmCloneDefinitionId;
  SIdInfoLib networkId;
  SIdInfoLib virtualNicId;
};

// What the job wait tells an observer: as it begins (the job as queued), at
// each poll, and once at the end with finished set and the outcome.
struct SJobProgress {
  std::string jobId;
  std::string description;
  std::string runState;      // jobRunState
  std::string summaryState;  // jobSummaryState
  bool done = false;
  bool summaryDone = false;
  std::string progressMessage;
  std::string summaryProgressMessage;  // latestSummaryProgressMessage
  int64_t elapsedSecs = 0;
  // The end: finished is true once, succeeded says how, and outcome holds
  // the reason of a failure ("" on success).
  bool finished = false;
  bool succeeded = false;
  std::string outcome;
};

// Called on the caller's thread from inside the job wait, which goes on
// when it returns; it must not call back into the facade that calls it. An
// exception it throws is caught and logged as a Warning.
using JobObserver = std::function<void(const SJobProgress&)>;

}  // namespace OracleVMSDKWrapper
