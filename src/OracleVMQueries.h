// The read side: every GET the library sends. Objects by link, id lists,
// full lists and lookup of an object's link by name. Carries its own
// last-error state. One object serves one caller at a time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMDefs.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMExport.h"
#include "OracleVMParser.h"
#include "StringUtil.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

class COracleVMQueries : public COracleVMErrorHandler {
 public:
  COracleVMQueries(COracleVMConnection* connection, COracleVMParser* parser);
  // Logging to the agent's sink (OracleVMFacilities::log).
  COracleVMQueries(COracleVMConnection* connection, COracleVMParser* parser,
                   const DebugLog::Sink& log);
  ~COracleVMQueries();

  // Fetchers. A failed fetch sets the last-error text (the manager's
  // message, or what happened); an object fetch also sets the code (the
  // HTTP status) and, when status is given, hands back the status of its own
  // request (HttpTransport::kNoHttpAnswer when none came, 0 when nothing was
  // sent).
  template <class T>
  bool GetObjectFromLink(const std::string& link, T& record, int64_t* status = nullptr);
  template <class T>
  bool GetIdListFromLink(const std::string& link, std::vector<T>& records);
  template <class T>
  bool GetListFromLink(const std::string& link, std::vector<T>& records);

  // The VM's link: "Vm/{id}" when the id is given (not looked up), else the
  // uri of the VM named so. False with the reason as the last error: the
  // list request's own reason when it failed, "Could not find virtual
  // machine" when no VM has the name, and the matching ids when several do
  // (names are not unique on the manager; only an id picks one of them).
  bool GetUriForVM(const std::string& name, const std::string& id, std::string& link);
  // The uri of the object of listPath (a type's id list, "Vm/id") that
  // carries name, by the lookup's rule above; "" when none does, several
  // do or the list cannot be read. Leaves the last error as it was.
  std::string FindUri(const std::string& listPath, const std::string& name);

  // An object is addressed by id when the id is not empty, else by name.
  // Every failure sets a fresh last error: the request's own reason, the
  // type's "Could not find ..." text for a name that nothing carries, or
  // the matching ids for a name that several objects carry.
  // Lists: props 0 gives id-only records, anything else full records.
  bool GetPoolInfo(const std::string& name, const std::string& id, SPoolInfoLib& pool,
                   UINT64 props);
  bool GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props);
  bool GetHostInfo(const std::string& name, const std::string& id, SHostInfoLib& host,
                   UINT64 props);
  bool GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props);
  bool GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, UINT64 props);
  // GetVMInfo handing back the status of the object read, as GetObjectFromLink does.
  bool ReadVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, int64_t& status);
  bool GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props);
  bool GetVMCloneDefList(const std::string& vmId, std::vector<SVMCloneDefinitionInfoLib>& defs);
  bool GetRepositoryInfo(const std::string& name, const std::string& id,
                         SRepositoryInfoLib& repository, UINT64 props);
  bool GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  bool GetFileSystemInfo(const std::string& name, const std::string& id,
                         SFileSystemInfoLib& fileSystem, UINT64 props);
  // By the record's id value, or when that is empty by its own name.
  bool GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 props);
  bool GetNetworkInfo(const std::string& name, const std::string& id, SNetworkInfoLib& network,
                      UINT64 props);
  bool GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props);
  // The body as the manager sent it, not parsed. A failed request leaves its
  // answer's body (the manager's error document, or nothing) in text; a
  // failed lookup leaves text as it was. Either sets the last error, as
  // any failed fetch or lookup does.
  bool GetVMConfigFileContent(const std::string& name, const std::string& id, std::string& text);
  bool GetVMConfigJSON(const std::string& name, const std::string& id, std::string& text);
  // A type's whole list, held to the bound on list elements
  // (nOracleVMMaxListElements) as a list of records is: an answer beyond it,
  // or no JSON array, fails as an unreadable list and leaves text empty.
  bool GetTypeListJSON(const std::string& type, std::string& text);
  // Refreshes a record known by its reference only, from its own uri.
  bool GetDiskMappingInfo(SDiskMappingInfoLib& mapping);
  bool GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk, UINT64 props);
  // A virtual disk by id, or when the id is empty by its exact name.
  bool GetNamedDiskInfo(const std::string& name, const std::string& id, SDiskInfoLib& disk);
  bool ReadDiskInfo(const std::string& diskId, SDiskInfoLib& disk, int64_t& status);
  // The disk or element a mapping refers to; it keeps a copy of the mapping.
  bool GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk);
  bool GetStorageElementInfo(const SDiskMappingInfoLib& mapping, SStorageElementInfoLib& element);
  bool GetVMNetworkCardInfo(SVMNetworkCardInfoLib& nic);
  bool GetJobInfo(const std::string& jobId, SJobInfoLib& job, UINT64 props);
  // Every job the manager keeps (its own and every user's), in full: the
  // one reader of the job list.
  bool GetJobList(std::vector<SJobInfoLib>& jobs);

 private:
  // One GET into body; on failure the last-error text says why. status as
  // for GetObjectFromLink.
  bool Fetch(const std::string& link, std::string& body, int64_t* status = nullptr);
  // parsed, setting the last-error text when the answer could not be read.
  bool Readable(bool parsed, const std::string& link);

  // How one type is addressed and how its absence is told.
  struct ObjectKind {
    const char* pathFormat;    // "ServerPool/%s"
    const char* idList;        // "ServerPool/id"
    const char* notFoundLine;  // Error line, "%s" for name then id
    const char* notFoundText;  // last-error text
    bool idFirstInLine;        // the line names the id before the name
    const char* plural;        // "virtual machines", for a name that several carry
  };

  // Outcome of looking a name up in a type's id list.
  enum class Lookup { kFound, kMissing, kAmbiguous, kFailed };
  Lookup LookUpName(const ObjectKind& kind, const std::string& name, std::string& uri);

  bool FindLink(const char* tag, const ObjectKind& kind, const std::string& name,
                const std::string& id, std::string& link);
  template <class T>
  bool GetNamedObject(const char* tag, const ObjectKind& kind, const std::string& name,
                      const std::string& id, T& record);
  template <class T>
  bool GetListByProps(const char* type, std::vector<T>& records, UINT64 props);
  template <class T>
  bool GetThroughMapping(const std::string& link, const SDiskMappingInfoLib& mapping, T& record);

  DebugLog debugLog;
  COracleVMConnection* connection;
  COracleVMParser* parser;
};

}  // namespace OracleVMSDKWrapper
