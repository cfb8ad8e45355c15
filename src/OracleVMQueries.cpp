/*
 * Reads the manager's objects and lists over HTTP and turns the answers into records. A query gets
 * a link, built from an id or found by matching a name in the type's id list, then sends a GET and
 * hands the body to the parser; a few queries return the body as text instead. Failures are
 * recorded in the last error of the base class where they happen, and the && chains stop there so
 * that no later step replaces the reason. That error is shared by the queries, so read it before
 * the next call.
 */
#include "OracleVMQueries.h"

namespace OracleVMSDKWrapper {

// The parser goes to the base class as well as to the member, so error handling and queries work
// with the same instance. Both pointers are borrowed and used without a null check: they must be
// valid and outlive this object.
COracleVMQueries::COracleVMQueries(COracleVMConnection* conn, COracleVMParser* jsonParser)
    : COracleVMErrorHandler(jsonParser), connection(conn), parser(jsonParser) {}

COracleVMQueries::COracleVMQueries(COracleVMConnection* conn, COracleVMParser* jsonParser,
                                   const DebugLog::Sink& log)
    : COracleVMErrorHandler(jsonParser), debugLog(log), connection(conn), parser(jsonParser) {}

COracleVMQueries::~COracleVMQueries() {
  // Clears the borrowed pointers without deleting them; their owner does that.
  connection = nullptr;
  parser = nullptr;
}

// ---------------------------------------------------------------------------
// Fetchers

// A failed request or an unreadable answer always leaves its own reason, so
// the caller never reports an earlier failure's text or none at all.
bool COracleVMQueries::Fetch(const std::string& link, std::string& body, int64_t* status) {
  SRestAnswer answer;
  const bool succeeded = connection->send(HTTP_REQ_GET, link, std::string(), answer);
  // A request that was never sent reports 0, which keeps it apart from an HTTP status the manager
  // returned.
  if (status != nullptr) {
    *status = answer.sent ? answer.status : 0;
  }
  // The reason is taken from the answer before its body is moved out below. The body is handed
  // over on failure too, so a false return can still change the caller's text.
  if (!succeeded) {
    SetLastErrorFromFailedRequest(answer);
  }
  body = std::move(answer.body);
  return succeeded;
}

// Takes the result of a parse that has already run. Callers place it after && so that a failed
// request, which has no list or object to parse, keeps its own reason instead of being reported as
// unreadable.
bool COracleVMQueries::Readable(bool parsed, const std::string& link) {
  if (!parsed) {
    SetLastErrorUnreadableAnswer(link);
  }
  return parsed;
}

template <class T>
bool COracleVMQueries::GetObjectFromLink(const std::string& link, T& record, int64_t* status) {
  // Sends the request itself instead of going through Fetch because it also records the status as
  // the last error code. The status reaches the caller before either failure is checked, so it is
  // known when the request fails and when the answer cannot be read.
  SRestAnswer answer;
  const bool succeeded = connection->send(HTTP_REQ_GET, link, std::string(), answer);
  const int64_t code = answer.sent ? answer.status : 0;
  if (status != nullptr) {
    *status = code;
  }
  if (!succeeded) {
    SetLastErrorCode(code);
    SetLastErrorFromFailedRequest(answer);
    // Nothing has been parsed yet, so a failed request leaves the record as the caller passed it.
    return false;
  }
  return Readable(parser->ParseObject(answer.body, record), link);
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

// The fetch templates are defined in this source file, so other sources can link only against the
// instantiations made here. A new record type must be added to the parser's lists, which keeps the
// two classes in step.
#define OVM_OBJECT_FETCH(T) \
  template bool COracleVMQueries::GetObjectFromLink(const std::string&, T&, int64_t*);
ORACLEVMSDKWRAPPER_OBJECT_RECORDS(OVM_OBJECT_FETCH)
#define OVM_ID_LIST_FETCH(T) \
  template bool COracleVMQueries::GetIdListFromLink(const std::string&, std::vector<T>&);
ORACLEVMSDKWRAPPER_ID_LIST_RECORDS(OVM_ID_LIST_FETCH)
#define OVM_LIST_FETCH(T) \
  template bool COracleVMQueries::GetListFromLink(const std::string&, std::vector<T>&);
ORACLEVMSDKWRAPPER_LIST_RECORDS(OVM_LIST_FETCH)

// ---------------------------------------------------------------------------
// Links

COracleVMQueries::Lookup COracleVMQueries::LookUpName(const ObjectKind& kind,
                                                      const std::string& name, std::string& uri) {
  // A failed list read is told as itself, never as "not found": an agent
  // that reads "not found" may take the object for gone.
  std::string body;
  int64_t status = 0;
  if (!Fetch(kind.idList, body, &status)) {
    // Fetch records the reason but hands the status back, so the code is set here to go with it.
    SetLastErrorCode(status);
    return Lookup::kFailed;
  }
  std::vector<SIdInfoLib> references;
  // The request itself succeeded here, so the code recorded is the status of the answer that could
  // not be read.
  if (!Readable(parser->ParseIdList(body, references), kind.idList)) {
    SetLastErrorCode(status);
    return Lookup::kFailed;
  }
  // Points into references, which must not change while the matches are in use. All matches are
  // gathered, not just the first, so that a shared name can be told from a unique one.
  std::vector<const SIdInfoLib*> matches;
  for (const SIdInfoLib& reference : references) {
    if (reference.name == name) {
      matches.push_back(&reference);
    }
  }
  // No error is recorded for a missing name; the wording belongs to the caller, and uri stays
  // untouched.
  if (matches.empty()) {
    return Lookup::kMissing;
  }
  // Taking any one of several matches could act on the wrong object. Two machines named web with
  // ids 11 and 12 give "Name [web] matches 2 virtual machines: 11, 12; give the id".
  if (matches.size() > 1) {
    std::string ids;
    for (const SIdInfoLib* match : matches) {
      ids += (ids.empty() ? "" : ", ") + match->value;
    }
    SetLastError(EOutcomeKind::AmbiguousName,
                 StringUtil::Format("Name [%s] matches %zu %s: %s; give the id", name.c_str(),
                                    matches.size(), kind.plural, ids.c_str()));
    return Lookup::kAmbiguous;
  }
  uri = matches.front()->uri;
  return Lookup::kFound;
}

std::string COracleVMQueries::FindUri(const std::string& listPath, const std::string& name) {
  // Saves the outcome and code, and puts them back after the lookup, so that a probe for a name
  // leaves the caller's last error as it was. An empty result therefore covers a missing name, a
  // shared name and a failed request alike.
  const SOracleVMOutcome outcome = GetLastOutcome();
  const int64_t code = GetLastErrorCode();
  // LookUpName reads just the list path and the plural, so the other fields stay blank. The path
  // pointer borrows from listPath, which outlives the call.
  const ObjectKind kind = {"", listPath.c_str(), "", "", false, "objects"};
  std::string uri;
  const bool found = LookUpName(kind, name, uri) == Lookup::kFound;
  SetLastOutcome(outcome);
  SetLastErrorCode(code);
  return found ? uri : std::string();
}

bool COracleVMQueries::GetUriForVM(const std::string& name, const std::string& id,
                                   std::string& link) {
  // The kind's fields are, in order: link format for an id, id list path, log line for a missing
  // object, error text for it, whether that line puts the id first, and the plural used for shared
  // names.
  return FindLink(OVM_FUNC,
                  {"Vm/%s", "Vm/id", "Could not find [%s/%s]", "Could not find virtual machine",
                   false, "virtual machines"},
                  name, id, link);
}

bool COracleVMQueries::FindLink(const char* tag, const ObjectKind& kind, const std::string& name,
                                const std::string& id, std::string& link) {
  // An id wins over the name and costs no list request: id 42 gives Vm/42. Whether such an object
  // exists shows only when the link is fetched. A name costs one extra request and yields the uri
  // from the list.
  if (!id.empty()) {
    return MakeLink(link, kind.pathFormat, id);
  }
  const Lookup found = LookUpName(kind, name, link);
  if (found == Lookup::kFound) {
    return true;
  }
  if (found != Lookup::kMissing) {
    // The list request's own reason, or the ids a shared name stands for.
    debugLog.Error(tag, "%s", GetLastError().c_str());
    return false;
  }
  // The log line takes two strings in the order its kind asks for. The id is empty by now, so the
  // name web logs as [web/], or as [/web] when the id comes first.
  const std::string& first = kind.idFirstInLine ? id : name;
  const std::string& second = kind.idFirstInLine ? name : id;
  debugLog.Error(tag, kind.notFoundLine, first.c_str(), second.c_str());
  SetLastError(EOutcomeKind::NotFound, kind.notFoundText);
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
  // Tests for equality, not for a bit: any other props value fetches the full list. For Vm that
  // means Vm/id against Vm. T must be in both the list and the id list record types.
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
  // Set after the read so that parsing cannot overwrite it; a failed read leaves the field
  // unassigned here.
  record.vmDiskMapping = mapping;
  return true;
}

// ---------------------------------------------------------------------------
// Resource queries

bool COracleVMQueries::GetPoolInfo(const std::string& name, const std::string& id,
                                   SPoolInfoLib& pool, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"ServerPool/%s", "ServerPool/id", "Could not find pool [%s/%s]",
                         "Could not find pool", false, "pools"},
                        name, id, pool);
}

bool COracleVMQueries::GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props) {
  return GetListByProps("ServerPool", pools, props);
}

bool COracleVMQueries::GetHostInfo(const std::string& name, const std::string& id,
                                   SHostInfoLib& host, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"Server/%s", "Server/id", "Could not find host [%s/%s]",
                         "Could not find host", false, "servers"},
                        name, id, host);
}

bool COracleVMQueries::GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props) {
  return GetListByProps("Server", hosts, props);
}

bool COracleVMQueries::GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm,
                                 UINT64 /*props*/) {
  int64_t status = 0;
  return ReadVMInfo(name, id, vm, status);
}

bool COracleVMQueries::ReadVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm,
                                  int64_t& status) {
  // Reset first, so 0 also covers a failed name lookup. Any other value is the status of the
  // machine's own request, not of the list's.
  status = 0;
  std::string link;
  return GetUriForVM(name, id, link) && GetObjectFromLink(link, vm, &status);
}

bool COracleVMQueries::GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props) {
  return GetListByProps("Vm", vms, props);
}

bool COracleVMQueries::GetVMCloneDefList(const std::string& vmId,
                                         std::vector<SVMCloneDefinitionInfoLib>& defs) {
  std::string link;
  return MakeLink(link, "Vm/%s/VmCloneDefinition", vmId) && GetListFromLink(link, defs);
}

bool COracleVMQueries::GetRepositoryInfo(const std::string& name, const std::string& id,
                                         SRepositoryInfoLib& repository, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"Repository/%s", "Repository/id", "Could not find [%s/%s]",
                         "Could not find repository", false, "repositories"},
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
                         "Could not find File System", false, "file systems"},
                        name, id, fileSystem);
}

bool COracleVMQueries::GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 /*props*/) {
  // The record is both input and output: the caller fills in the name or the id, and the answer is
  // read into the same record.
  return GetNamedObject(OVM_FUNC,
                        {"FileServer/%s", "FileServer/id", "Could not find [%s/%s]",
                         "Could not find File Server", true, "file servers"},
                        fileServer.name, fileServer.id.value, fileServer);
}

bool COracleVMQueries::GetNetworkInfo(const std::string& name, const std::string& id,
                                      SNetworkInfoLib& network, UINT64 /*props*/) {
  return GetNamedObject(OVM_FUNC,
                        {"Network/%s", "Network/id", "Could not find [%s/%s]",
                         "Could not find network", false, "networks"},
                        name, id, network);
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

bool COracleVMQueries::GetTypeListJSON(const std::string& type, std::string& text) {
  std::string link;
  // The type passes through a fixed format as an argument, so a percent sign in it is not taken as
  // a format directive.
  if (!MakeLink(link, "%s", type) || !Fetch(link, text)) return false;
  if (Readable(parser->CheckList(text), link)) return true;
  text.clear();  // what the bound refused is not handed on
  return false;
}

bool COracleVMQueries::GetDiskMappingInfo(SDiskMappingInfoLib& mapping) {
  // The caller must have filled in id.uri, as a mapping has no lookup by name here; the answer is
  // read over the same record.
  return GetObjectFromLink(mapping.id.uri, mapping);
}

bool COracleVMQueries::GetNamedDiskInfo(const std::string& name, const std::string& id,
                                        SDiskInfoLib& disk) {
  return GetNamedObject(OVM_FUNC,
                        {"VirtualDisk/%s", "VirtualDisk/id", "Could not find disk [%s/%s]",
                         "Could not find virtual disk", false, "virtual disks"},
                        name, id, disk);
}

bool COracleVMQueries::GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk,
                                   UINT64 /*props*/) {
  int64_t status = 0;
  return ReadDiskInfo(diskId, disk, status);
}

bool COracleVMQueries::ReadDiskInfo(const std::string& diskId, SDiskInfoLib& disk,
                                    int64_t& status) {
  // As in ReadVMInfo, 0 means that no status came back for the disk itself, for instance because
  // no link could be made.
  status = 0;
  std::string link;
  return MakeLink(link, "VirtualDisk/%s", diskId) && GetObjectFromLink(link, disk, &status);
}

bool COracleVMQueries::GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk) {
  // Follows the uri the mapping already holds, so no id or name lookup is needed, and the disk
  // keeps a copy of the mapping it was reached through.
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
  std::string link;
  return MakeLink(link, "Job/%s", jobId) && GetObjectFromLink(link, job);
}

bool COracleVMQueries::GetJobList(std::vector<SJobInfoLib>& jobs) {
  // Jobs have no short form: their record is not among the id list types, so this bypasses
  // GetListByProps and reads full records.
  return GetListFromLink("Job", jobs);
}

}  // namespace OracleVMSDKWrapper
