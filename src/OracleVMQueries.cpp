#include "OracleVMQueries.h"

namespace OracleVMSDKWrapper {

COracleVMQueries::COracleVMQueries(COracleVMConnection* conn, COracleVMParser* jsonParser)
    : COracleVMErrorHandler(jsonParser), connection(conn), parser(jsonParser) {}

COracleVMQueries::~COracleVMQueries() {
  connection = nullptr;
  parser = nullptr;
}

// ---------------------------------------------------------------------------
// Fetchers

// A failed request or an unreadable answer always leaves its own reason, so
// the caller never reports an earlier failure's text or none at all.
bool COracleVMQueries::Fetch(const std::string& link, std::string& body) {
  if (connection->get(link, body)) {
    return true;
  }
  SetLastErrorFromFailedRequest(*connection, body);
  return false;
}

bool COracleVMQueries::Readable(bool parsed, const std::string& link) {
  if (!parsed) {
    SetLastErrorUnreadableAnswer(link);
  }
  return parsed;
}

template <class T>
bool COracleVMQueries::GetObjectFromLink(const std::string& link, T& record) {
  std::string body;
  if (!connection->get(link, body)) {
    SetLastErrorCode(connection->getLastErrorCode());
    SetLastErrorFromFailedRequest(*connection, body);
    return false;
  }
  return Readable(parser->ParseObject(body, record), link);
}

template <class T>
bool COracleVMQueries::GetIdListFromLink(const std::string& link, std::vector<T>& records) {
  std::string body;
  return Fetch(link, body) && Readable(parser->ParseIdList(body, records), link);
}

template <class T>
bool COracleVMQueries::GetListFromLink(const std::string& link, std::vector<T>& records) {
  std::string body;
  return Fetch(link, body) && Readable(parser->ParseList(body, records), link);
}

template bool COracleVMQueries::GetObjectFromLink(const std::string&, SPoolInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SHostInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SVMInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SRepositoryInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SNetworkInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SFileSystemInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SFileServerInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SDiskMappingInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SDiskInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SStorageElementInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SVMNetworkCardInfoLib&);
template bool COracleVMQueries::GetObjectFromLink(const std::string&, SJobInfoLib&);

template bool COracleVMQueries::GetIdListFromLink(const std::string&, std::vector<SIdInfoLib>&);
template bool COracleVMQueries::GetIdListFromLink(const std::string&, std::vector<SPoolInfoLib>&);
template bool COracleVMQueries::GetIdListFromLink(const std::string&, std::vector<SHostInfoLib>&);
template bool COracleVMQueries::GetIdListFromLink(const std::string&, std::vector<SVMInfoLib>&);
template bool COracleVMQueries::GetIdListFromLink(const std::string&,
                                                  std::vector<SRepositoryInfoLib>&);
template bool COracleVMQueries::GetIdListFromLink(const std::string&,
                                                  std::vector<SNetworkInfoLib>&);

template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<SPoolInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<SHostInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<SVMInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SRepositoryInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<SNetworkInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SVMCloneDefinitionInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SFileSystemInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SFileServerInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SDiskMappingInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<SDiskInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SStorageElementInfoLib>&);
template bool COracleVMQueries::GetListFromLink(const std::string&,
                                                std::vector<SVMNetworkCardInfoLib>&);

// ---------------------------------------------------------------------------
// Links

std::string COracleVMQueries::FindUri(const std::string& listPath, const std::string& name) {
  std::vector<SIdInfoLib> references;
  if (!GetIdListFromLink(listPath, references)) {
    return std::string();
  }
  for (const SIdInfoLib& reference : references) {
    if (reference.name == name) {
      return reference.uri;
    }
  }
  return std::string();
}

bool COracleVMQueries::GetUriForVM(const std::string& name, const std::string& id,
                                   std::string& link) {
  return FindLink(
      OVM_FUNC,
      {"Vm/%s", "Vm/id", "Could not find [%s/%s]", "Could not find virtual machine", false}, name,
      id, link);
}

bool COracleVMQueries::EncodeInserted(const char* format, size_t index, const std::string& value,
                                      std::string& encoded) {
  const std::string pattern(format);
  size_t at = pattern.find("%s");
  for (size_t i = 0; i < index && at != std::string::npos; ++i) {
    at = pattern.find("%s", at + 2);
  }
  if (pattern.find('?') < at) {
    encoded = StringUtil::EncodeQueryValue(value);
    return true;
  }
  // Unreserved, so encoding leaves them as they are: a URL normaliser takes
  // "." and ".." as "this" and "the parent" resource, and "Type/id" is the
  // type's id list. No manager object has such an id.
  if (value == "." || value == ".." || value == "id") {
    debugLog.Error(OVM_FUNC, "Invalid object id [%s] for resource path [%s]", value.c_str(),
                   format);
    SetLastError(StringUtil::Format("Invalid object id [%s]", value.c_str()));
    return false;
  }
  encoded = StringUtil::EncodePathSegment(value);
  return true;
}

bool COracleVMQueries::FindLink(const char* tag, const ObjectKind& kind, const std::string& name,
                                const std::string& id, std::string& link) {
  if (id.empty()) {
    link = FindUri(kind.idList, name);
  } else if (!ResourcePath(link, kind.pathFormat, id)) {
    return false;
  }
  if (!link.empty()) {
    return true;
  }
  const std::string& first = kind.idFirstInLine ? id : name;
  const std::string& second = kind.idFirstInLine ? name : id;
  debugLog.Error(tag, kind.notFoundLine, first.c_str(), second.c_str());
  SetLastError(kind.notFoundText);
  return false;
}

template <class T>
bool COracleVMQueries::GetNamedObject(const char* tag, const ObjectKind& kind,
                                      const std::string& name, const std::string& id, T& record) {
  std::string link;
  return FindLink(tag, kind, name, id, link) && GetObjectFromLink(link, record);
}

template <class T>
bool COracleVMQueries::GetListByProps(const char* type, std::vector<T>& records, UINT64 props) {
  if (props == MIN_VM_PROPS) {
    return GetIdListFromLink(std::string(type) + "/id", records);
  }
  return GetListFromLink(type, records);
}

template <class T>
bool COracleVMQueries::GetThroughMapping(const std::string& link,
                                         const SDiskMappingInfoLib& mapping, T& record) {
  if (!GetObjectFromLink(link, record)) {
    return false;
  }
  record.vmDiskMapping = mapping;
  return true;
}

// ---------------------------------------------------------------------------
// Resource queries

bool COracleVMQueries::GetPoolInfo(const std::string& name, const std::string& id,
                                   SPoolInfoLib& pool, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"ServerPool/%s", "ServerPool/id", "Could not find pool [%s/%s]",
                         "Could not find pool", false},
                        name, id, pool);
}

bool COracleVMQueries::GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props) {
  return GetListByProps("ServerPool", pools, props);
}

bool COracleVMQueries::GetHostInfo(const std::string& name, const std::string& id,
                                   SHostInfoLib& host, UINT64 /*props*/) {
  return GetNamedObject(
      OVM_FUNC,
      {"Server/%s", "Server/id", "Could not find host [%s/%s]", "Could not find host", false}, name,
      id, host);
}

bool COracleVMQueries::GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props) {
  return GetListByProps("Server", hosts, props);
}

bool COracleVMQueries::GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm,
                                 UINT64 /*props*/) {
  std::string link;
  return GetUriForVM(name, id, link) && GetObjectFromLink(link, vm);
}

bool COracleVMQueries::GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props) {
  return GetListByProps("Vm", vms, props);
}

bool COracleVMQueries::GetVMCloneDefList(const std::string& vmId,
                                         std::vector<SVMCloneDefinitionInfoLib>& defs) {
  std::string link;
  return !vmId.empty() && ResourcePath(link, "Vm/%s/VmCloneDefinition", vmId) &&
         GetListFromLink(link, defs);
}

bool COracleVMQueries::GetRepositoryInfo(const std::string& name, const std::string& id,
                                         SRepositoryInfoLib& repository, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"Repository/%s", "Repository/id", "Could not find [%s/%s]",
                         "Could not find repository", false},
                        name, id, repository);
}

bool COracleVMQueries::GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories,
                                             UINT64 props) {
  return GetListByProps("Repository", repositories, props);
}

bool COracleVMQueries::GetFileSystemInfo(const std::string& name, const std::string& id,
                                         SFileSystemInfoLib& fileSystem, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"FileSystem/%s", "FileSystem/id", "Could not find [%s/%s]",
                         "Could not find File System", false},
                        name, id, fileSystem);
}

bool COracleVMQueries::GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"FileServer/%s", "FileServer/id", "Could not find [%s/%s]",
                         "Could not find File Server", true},
                        fileServer.name, fileServer.id.value, fileServer);
}

bool COracleVMQueries::GetNetworkInfo(const std::string& name, const std::string& id,
                                      SNetworkInfoLib& network, UINT64 /*props*/) {
  return GetNamedObject(
      OVM_FUNC,
      {"Network/%s", "Network/id", "Could not find [%s/%s]", "Could not find network", false}, name,
      id, network);
}

bool COracleVMQueries::GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props) {
  return GetListByProps("Network", networks, props);
}

bool COracleVMQueries::GetVMConfigFileContent(const std::string& name, const std::string& id,
                                              std::string& text) {
  std::string link;
  return GetUriForVM(name, id, link) && Fetch(link + "/cfgFileContent", text);
}

bool COracleVMQueries::GetVMConfigJSON(const std::string& name, const std::string& id,
                                       std::string& text) {
  std::string link;
  return GetUriForVM(name, id, link) && Fetch(link, text);
}

bool COracleVMQueries::GetDiskMappingInfo(SDiskMappingInfoLib& mapping) {
  return GetObjectFromLink(mapping.id.uri, mapping);
}

bool COracleVMQueries::GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk,
                                   UINT64 /*props*/) {
  std::string link;
  return !diskId.empty() && ResourcePath(link, "VirtualDisk/%s", diskId) &&
         GetObjectFromLink(link, disk);
}

bool COracleVMQueries::GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk) {
  return GetThroughMapping(mapping.virtualDiskId.uri, mapping, disk);
}

bool COracleVMQueries::GetStorageElementInfo(const SDiskMappingInfoLib& mapping,
                                             SStorageElementInfoLib& element) {
  return GetThroughMapping(mapping.storageElementId.uri, mapping, element);
}

bool COracleVMQueries::GetVMNetworkCardInfo(SVMNetworkCardInfoLib& nic) {
  return GetObjectFromLink(nic.id.uri, nic);
}

bool COracleVMQueries::GetJobInfo(const std::string& jobId, SJobInfoLib& job, UINT64 /*props*/) {
  if (jobId.empty()) {
    debugLog.Error(OVM_FUNC, "Failed to get job info. Job id is empty.");
    return false;
  }
  std::string link;
  return ResourcePath(link, "Job/%s", jobId) && GetObjectFromLink(link, job);
}

}  // namespace OracleVMSDKWrapper
