// The read side: every GET the library sends. Objects by link, id lists,
// full lists and lookup of an object's link by name. Carries its own
// last-error state. One object serves one caller at a time.
#pragma once

#include <string>
#include <vector>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMDefs.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMParser.h"

namespace OracleVMSDKWrapper {

class COracleVMQueries : public COracleVMErrorHandler {
 public:
  COracleVMQueries(COracleVMConnection* connection, COracleVMParser* parser);
  ~COracleVMQueries();

  // Fetchers. A failed object fetch sets the last error (code = HTTP status,
  // text = the manager's message); list fetches leave it alone.
  template <class T>
  bool GetObjectFromLink(const std::string& link, T& record);
  template <class T>
  bool GetIdListFromLink(const std::string& link, std::vector<T>& records);
  template <class T>
  bool GetListFromLink(const std::string& link, std::vector<T>& records);

  // The uri of the first object of listPath ("Vm/id") named exactly name, or "".
  std::string FindUri(const std::string& listPath, const std::string& name);
  bool GetUriForVM(const std::string& name, const std::string& id, std::string& link);

  // An object is addressed by id when the id is not empty, else by name.
  // Lists: props 0 gives id-only records, anything else full records.
  bool GetPoolInfo(const std::string& name, const std::string& id, SPoolInfoLib& pool,
                   UINT64 props);
  bool GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props);
  bool GetHostInfo(const std::string& name, const std::string& id, SHostInfoLib& host,
                   UINT64 props);
  bool GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props);
  bool GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, UINT64 props);
  bool GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props);
  bool GetVMCloneDefList(const std::string& vmId, std::vector<SVMCloneDefinitionInfoLib>& defs);
  bool GetRepositoryInfo(const std::string& name, const std::string& id,
                         SRepositoryInfoLib& repository, UINT64 props);
  bool GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  bool GetFileSystemInfo(const std::string& name, const std::string& id,
                         SFileSystemInfoLib& fileSystem, UINT64 props);
  bool GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 props);
  bool GetNetworkInfo(const std::string& name, const std::string& id, SNetworkInfoLib& network,
                      UINT64 props);
  bool GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props);
  // The body as the manager sent it, not parsed.
  bool GetVMConfigFileContent(const std::string& name, const std::string& id, std::string& text);
  bool GetVMConfigJSON(const std::string& name, const std::string& id, std::string& text);
  bool GetDiskMappingInfo(SDiskMappingInfoLib& mapping);
  bool GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk, UINT64 props);
  bool GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk);
  bool GetStorageElementInfo(const SDiskMappingInfoLib& mapping, SStorageElementInfoLib& element);
  bool GetVMNetworkCardInfo(SVMNetworkCardInfoLib& nic);
  bool GetJobInfo(const std::string& jobId, SJobInfoLib& job, UINT64 props);

 private:
  DebugLog debugLog;
  COracleVMConnection* connection;
  COracleVMParser* parser;
};

}  // namespace OracleVMSDKWrapper
