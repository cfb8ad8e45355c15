// The manager's records and the parser that reads them from the manager's
// JSON and writes request bodies from them. Records are plain values. A
// parser keeps no state between calls beyond its log; use one per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "JsonUtil.h"

namespace OracleVMSDKWrapper {

using JsonUtil::mArray;
using JsonUtil::mObject;
using JsonUtil::mValue;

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
};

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

// Reads manager JSON into records and writes request bodies from them.
// The text-level operations never throw: an unreadable text, or a member of
// the wrong kind, is logged as an Error line and reported as false.
class COracleVMParser {
 public:
  COracleVMParser();
  ~COracleVMParser();

  // Text level. A text that is not JSON of the expected kind, or a member of
  // the wrong kind, gives false and one Error line ("Exception parsing json
  // object - ..." or "... json list - ...", with the whole text). After a
  // failed ParseObject the fields read before the fault keep their new
  // values; a failed ParseList or ParseIdList leaves the list as it was when
  // the text is no JSON array, and otherwise holds the records read before
  // the faulty element. SerializeObject replaces the text and never fails.
  template <class T>
  bool ParseObject(const std::string& text, T& record);
  template <class T>
  bool ParseList(const std::string& text, std::vector<T>& records);
  template <class T>
  bool ParseIdList(const std::string& text, std::vector<T>& records);
  template <class T>
  bool SerializeObject(const T& record, std::string& text);

  // Value level. These raise std::runtime_error for a member of the wrong
  // kind; the text level catches it.
  bool Convert(const mObject& object, SManagerInfoLib& record);
  bool Convert(const mObject& object, SErrorInfoLib& record);
  bool Convert(const mObject& object, SJobInfoLib& record);
  bool Convert(const mObject& object, SPoolInfoLib& record);
  bool Convert(const mObject& object, SHostInfoLib& record);
  bool Convert(const mObject& object, SVMInfoLib& record);
  bool Convert(const mObject& object, SNetworkInfoLib& record);
  bool Convert(const mObject& object, SVMNetworkCardInfoLib& record);
  bool Convert(const mObject& object, SRepositoryInfoLib& record);
  bool Convert(const mObject& object, SFileSystemInfoLib& record);
  bool Convert(const mObject& object, SFileServerInfoLib& record);
  bool Convert(const mObject& object, SDiskMappingInfoLib& record);
  bool Convert(const mObject& object, SDiskInfoLib& record);
  bool Convert(const mObject& object, SStorageElementInfoLib& record);
  bool Convert(const mObject& object, SVMCloneDefinitionInfoLib& record);

  bool Convert(const SVMNetworkCardInfoLib& record, mObject& object);
  bool Convert(const SDiskMappingInfoLib& record, mObject& object);
  bool Convert(const SDiskInfoLib& record, mObject& object);
  bool Convert(const SVMCloneDefinitionInfoLib& record, mObject& object);
  bool Convert(const SVMCloneStorageMappingInfoLib& record, mObject& object);
  bool Convert(const SVMCloneNetworkMappingInfoLib& record, mObject& object);

  template <class T>
  bool ConvertList(const mArray& array, std::vector<T>& records);
  template <class T>
  bool ConvertIdList(const mArray& array, std::vector<T>& records);

  bool ConvertIdInfo(const mObject& object, SIdInfoLib& ref);
  bool ConvertIdInfo(const SIdInfoLib& ref, mObject& object);
  bool ConvertNestedIdInfo(const mObject& object, SIdInfoLib& ref);
  bool ConvertNestedIdInfo(const mObject& object, const std::string& key, SIdInfoLib& ref);
  bool ConvertNestedIdInfo(const SIdInfoLib& ref, mObject& object);
  bool ConvertNestedIdInfo(const SIdInfoLib& ref, const std::string& key, mObject& object);
  std::string GetNestedIdValue(const mObject& object, const std::string& key);
  bool ConvertNestedStringList(const mObject& object, const std::string& key,
                               std::vector<std::string>& list);
  template <class T>
  bool ConvertNestedObject(const mObject& object, const std::string& key, T& record);
  template <class T>
  bool ConvertNestedIdList(const mObject& object, const std::string& key, std::vector<T>& records);

 private:
  DebugLog debugLog;
};

}  // namespace OracleVMSDKWrapper
