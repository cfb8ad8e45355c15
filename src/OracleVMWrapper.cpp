/*
 * Reads a virtual machine manager's inventory and changes VM power state through one facade,
 * delegating to components it owns: connection, parser, queries, operations, index and journal. A
 * read fetches a record from the queries or the index, then a fill replaces its nested references
 * as the props mask asks, often by calling the facade's own getters with the same mask. A failed
 * component's outcome is copied into last, which keeps connect failures apart from call failures.
 * The calls that do the work are function-try-blocks, and Refused turns whatever they catch into
 * an outcome and false. Connect comes before the reads, as the components share its connection.
 */
#include "OracleVMWrapper.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <new>

#include "Clock.h"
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

// Queries, operations and index take raw pointers out of members initialized earlier.
// Initialization follows the order of declaration in the class, not this list, so the members must
// be declared with connection before parser, parser before queries, and queries before operations
// and index.
COracleVMWrapper::COracleVMWrapper(const OracleVMSettings& settings)
    : debugLog(new DebugLog(settings.facilities.log)),
      skipFetchFSInfo(settings.skipFetchFSInfo),
      facilities(settings.facilities),
      connection(new COracleVMConnection(settings)),
      parser(new COracleVMParser(settings.facilities.log)),
      queries(new COracleVMQueries(connection.get(), parser.get(), settings.facilities.log)),
      operations(new COracleVMOperations(connection.get(), parser.get(), queries.get(), settings)),
      index(new COracleVMInventoryIndex(queries.get(), settings.bulkReads)),
      journal(new COracleVMJournal()) {
  // Clamped before the cast, since a plain cast would wrap where size_t has 32 bits: a setting of
  // 5,000,000,000 would become 705,032,704, whereas the clamp gives 4,294,967,295.
  parser->SetMaxListElements(static_cast<size_t>(
      std::min<uint64_t>(settings.maxListElements, std::numeric_limits<size_t>::max())));
  journal->Configure(settings.journalDir);
  journal->SetRequestTimeout(settings.requestTimeoutSecs);
  // The hook captures the bare journal pointer rather than this. It stays stored in operations, so
  // the journal has to live as long as operations can still call it.
  COracleVMJournal* record = journal.get();
  operations->SetJobStageHook(
      [record](const SJobInfoLib& job, EJobStage stage) { record->JobStage(job, stage); });
}

COracleVMWrapper::~COracleVMWrapper() {
  // Reverse order of creation: the components borrow each other.
  index.reset();
  // Operations go before the journal, although the journal was created last, because the job stage
  // hook inside operations points at it.
  operations.reset();
  journal.reset();
  queries.reset();
  parser.reset();
  connection.reset();
}

// Call it only from inside a catch handler: the bare rethrow below ends the process when no
// exception is being handled, and so would an exception leaving this noexcept function. The caller
// passes the outcome to write, last.connect or last.call, and returns the false it gets back.
bool COracleVMWrapper::Refused(const char* tag, SOracleVMOutcome& outcome) noexcept {
  const char* what = "an unexpected failure inside the library";
  // Memory runs out on an answer too large for the process; anything else
  // thrown came from reading an answer.
  EOutcomeKind kind = EOutcomeKind::UnreadableDocument;
  // Rethrowing lets one function sort the exception by type for every handler that calls it. The
  // order matters: bad_alloc is itself a std::exception, so it has to be caught first to be told
  // as TooLarge.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // A literal, so choosing the words needs no memory at the moment there may be none.
    what =
        "the process ran out of memory (an answer too large for it; see "
        "nOracleVMMaxListElements)";
    kind = EOutcomeKind::TooLarge;
  } catch (const std::exception& e) {
    // The pointer stays valid after this inner handler ends, because the caller's own handler
    // still holds the same exception object.
    what = e.what();
  } catch (...) {
  }
  // Compares addresses, not contents, to learn which outcome the caller passed. Set before
  // anything below can throw, so GetLastErrorInfo picks the right outcome even when no text could
  // be built.
  last.connectLast = &outcome == &last.connect;
  // Building and logging the message allocates and can fail again, most likely after a bad_alloc,
  // so it has its own guard.
  try {
    outcome = SOracleVMOutcome::Failure(kind, std::string("The call failed: ") + what);
    debugLog->Error(tag, "%s", outcome.message.c_str());
  } catch (...) {
    // Nothing in this branch allocates. Each field is reset because the outcome may still hold the
    // status or codes of an earlier failure; the caller then sees the kind with an empty message.
    outcome.kind = kind;  // no memory even for the words
    outcome.httpStatus = 0;
    outcome.wsErrorCode.clear();
    outcome.jobErrorType.clear();
    outcome.retryable = false;
    outcome.message.clear();
  }
  return false;
}

void COracleVMWrapper::EnableDebug() { connection->enableDebug(); }

void COracleVMWrapper::SetJobObserver(JobObserver observer) {
  operations->SetJobObserver(std::move(observer));
}

const std::string& COracleVMWrapper::GetConnectError() const { return last.connect.message; }

void COracleVMWrapper::SetSessionCookies(const std::vector<std::string>& cookies) try {
  connection->resumeSession(cookies);
} catch (...) {
  // Without them the next Connect logs in, as it would with none.
  connection->resumeSession({});
}

bool COracleVMWrapper::GetSessionCookies(std::vector<std::string>& cookies) try {
  return connection->sessionCookies(cookies);
} catch (...) {
  // A copy that broke off halfway must not pass for a whole session.
  cookies.clear();
  return false;
}

// Succeeds only when three steps do: the connection answers, the answer parses to at least one
// manager, and that manager is running. The journal's clock offset is the manager's time less the
// local time: 5000 against a local 2000 gives 3000, and a manager that told no time gives 0.
bool COracleVMWrapper::Connect(const std::string& host, const std::string& user,
                               const std::string& password) try {
  // Cleared first, so a successful Connect leaves no reason from an earlier attempt. last.call is
  // left alone.
  last.connect = SOracleVMOutcome();
  last.connectLast = false;
  SRestAnswer answer;
  if (!connection->connect(host, user, password, answer)) {
    // The same reading of a failed answer as every other request.
    return ConnectFailed(COracleVMErrorHandler::FromFailedRequest(answer, *parser));
  }
  std::vector<SManagerInfoLib> managers;
  if (!parser->ParseList(answer.body, managers)) {
    // A local handler words the reason, so the last error kept by the queries is not disturbed.
    COracleVMErrorHandler reason(parser.get());
    reason.SetLastErrorUnreadableAnswer("Manager");
    return ConnectFailed(reason.GetLastOutcome());
  }
  // Must come before front(), which is undefined on an empty vector.
  if (managers.empty()) {
    debugLog->Error(OVM_FUNC, "Manager list is empty");
    return ConnectFailed(SOracleVMOutcome::Failure(
        EOutcomeKind::UnreadableDocument, "The manager's answer to [Manager] lists no manager"));
  }
  // Kept before the run state is checked, so GetManagerInfo can show the manager even when Connect
  // then fails on its state. A failure before this point leaves the record of the previous
  // Connect.
  managerInfo = managers.front();
  // The journal stamps its writes by the manager's clock, as its jobs are.
  journal->SetManagerClockOffset(
      managerInfo.managerTime > 0 ? managerInfo.managerTime - NowMilliseconds() : 0);
  if (StringUtil::CompareNoCase(managerInfo.managerRunState, "RUNNING") != 0) {
    debugLog->Error(OVM_FUNC, "Manager RunState is [%s]", managerInfo.managerRunState.c_str());
    return ConnectFailed(SOracleVMOutcome::Failure(
        EOutcomeKind::NotConnected,
        "The manager's run state is [" + managerInfo.managerRunState +
            "], not RUNNING: it is starting or stopping; Connect again later"));
  }
  debugLog->Debug(OVM_FUNC, "Connection successful with Oracle VM Manager [%s] Version [%s]",
                  host.c_str(), managerInfo.managerVersion.c_str());
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.connect);
}

// Stores the reason and marks the connect outcome as the one GetLastErrorInfo returns; its false
// is what Connect returns.
bool COracleVMWrapper::ConnectFailed(const SOracleVMOutcome& outcome) {
  last.connect = outcome;
  last.connectLast = true;
  return false;
}

bool COracleVMWrapper::CheckConnection() { return true; }

// Tells of calls only: after a failed Connect this is still the text of the last failed call, and
// the connect reason is in GetConnectError. GetLastErrorInfo chooses between the two by
// connectLast.
const std::string& COracleVMWrapper::GetLastError() const { return last.call.message; }

const SOracleVMOutcome& COracleVMWrapper::GetLastErrorInfo() const {
  return last.connectLast ? last.connect : last.call;
}

const SManagerInfoLib& COracleVMWrapper::GetManagerInfo() const { return managerInfo; }

// ---------------------------------------------------------------------------
// Inventory

namespace {

// A read's result; on failure the facade takes over the reader's reason.
template <class Reader, class Last>
bool TakeErrorOnFailure(bool succeeded, const Reader& reader, Last& last) {
  // On success last is not touched, so the outcome of an earlier failure stays readable; callers
  // must go by the returned bool. They chain a fill behind this with &&, so a record that was not
  // read is never filled.
  return succeeded || last.Call(reader.GetLastOutcome());
}

// Runs fill on each record in order and stops at the first false; the
// records after it stay as they were.
template <class T, class Fill>
bool FillEach(std::vector<T>& records, Fill fill) {
  // An empty list succeeds. When a fill fails, the records before it stay filled and the failing
  // one may be filled in part.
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
    // Copied because the lookup takes name and id by reference while writing into the same record;
    // without the copy, the arguments would change under it. The lookup's result is dropped, so
    // one missing object does not fail the parent, though its reason stays in last.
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
  // Without the bit nothing is requested and the list stays as passed. With it, a failed list read
  // fails the caller's fill.
  return !(props & VM_PROP_HOST_DS_LIST) || facade.GetRepositoryInfoList(repositories, props);
}

// {"sda", "sdb"} gives "sda,sdb"; an empty list gives "".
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
                                   SPoolInfoLib& pool, UINT64 props) try {
  return TakeErrorOnFailure(queries->GetPoolInfo(name, id, pool, props), *queries, last) &&
         FillPoolInfoDetails(pool, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props) try {
  // Opened before the list is read and held until its fills are done, so the nested lookups run
  // inside it too. FillPoolInfoListDetails opens another within it, so scopes must nest. It is
  // closed again before the catch handler runs, as locals of a function-try-block are.
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(queries->GetPoolInfoList(pools, props), *queries, last) &&
         FillPoolInfoListDetails(pools, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::FillPoolInfoListDetails(std::vector<SPoolInfoLib>& pools, UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(pools, [&](SPoolInfoLib& pool) { return FillPoolInfoDetails(pool, props); });
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// The mask goes down unchanged: with VM_PROP_CLUSTER_HOST_LIST and VM_PROP_HOST_VM_LIST both set,
// the pool's servers are looked up and then each server's VMs. The recursion ends because no fill
// looks up an object above its own, and a VM's fill calls no facade getter. Lookups that fail do
// not make this return false.
bool COracleVMWrapper::FillPoolInfoDetails(SPoolInfoLib& pool, UINT64 props) try {
  if (props & VM_PROP_CLUSTER_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, pool.vmIds, props);
  }
  if (props & VM_PROP_CLUSTER_HOST_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetHostInfo, pool.serverIds, props);
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetHostInfo(const std::string& name, const std::string& id,
                                   SHostInfoLib& host, UINT64 props) try {
  return TakeErrorOnFailure(index->GetHostInfo(name, id, host, props), *index, last) &&
         FillHostInfoDetails(host, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetHostInfoList(hosts, props), *index, last) &&
         FillHostInfoListDetails(hosts, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// The repositories are read before any host is filled, so when that read fails the hosts keep
// their unfilled form and the call fails.
bool COracleVMWrapper::FillHostInfoListDetails(std::vector<SHostInfoLib>& hosts, UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  std::vector<SRepositoryInfoLib> repositories;
  return ReadRepositoriesForHosts(*this, props, repositories) &&
         FillEach(hosts, [&](SHostInfoLib& host) {
           return _FillHostInfoDetails(host, props, repositories);
         });
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::FillHostInfoDetails(SHostInfoLib& host, UINT64 props) try {
  std::vector<SRepositoryInfoLib> repositories;
  return ReadRepositoriesForHosts(*this, props, repositories) &&
         _FillHostInfoDetails(host, props, repositories);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Matches in memory, without a request for the repositories. If repository A is presented to
// servers 1 and 2 and B to server 2 alone, host 1 gets A and host 2 gets A and B, in the order of
// the list passed in.
bool COracleVMWrapper::_FillHostInfoDetails(
    SHostInfoLib& host, UINT64 props, const std::vector<SRepositoryInfoLib>& repositories) try {
  if (props & VM_PROP_HOST_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, host.vmIds, props);
  }
  if (props & VM_PROP_HOST_DS_LIST) {
    host.presentedRepositories.clear();  // a fill replaces, as the VM's disk lists do
    for (const SRepositoryInfoLib& repository : repositories) {
      for (const SHostInfoLib& presented : repository.presentedServerIds) {
        if (presented.id.value == host.id.value) {
          host.presentedRepositories.push_back(repository);
          // Adds a repository once even when it names the same server twice.
          break;
        }
      }
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm,
                                 UINT64 props) try {
  return TakeErrorOnFailure(index->GetVMInfo(name, id, vm, props), *index, last) &&
         FillVMInfoDetails(vm, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetVMInfoList(vms, props), *index, last) &&
         FillVMInfoListDetails(vms, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::FillVMInfoListDetails(std::vector<SVMInfoLib>& vms, UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(vms, [&](SVMInfoLib& vm) { return FillVMInfoDetails(vm, props); });
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Fills as much as can be read and still returns true: with three disk mappings of which one
// cannot be read, the VM carries two disks. The index's reasons for such gaps are not copied into
// last, so a caller that needs completeness has to compare the lists with vmDiskMappingIds.
bool COracleVMWrapper::FillVMInfoDetails(SVMInfoLib& vm, UINT64 props) try {
  if (props & VM_PROP_VM_DISK_LIST) {
    // A record may be filled more than once; without clearing, the second fill would list each
    // disk twice.
    vm.virtualDisks.clear();
    vm.physicalDisks.clear();
    for (SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      // Comes first because the mapping may be a bare reference until now, and the disk and
      // element links tested below come with its full record. It is refreshed in place, so the VM
      // keeps the full mapping.
      if (!index->GetDiskMappingInfo(mapping)) {
        continue;
      }
      // The two links are tested independently, and a mapping with neither adds no disk.
      if (!mapping.virtualDiskId.uri.empty()) {
        SDiskInfoLib disk;
        if (index->GetDiskInfo(mapping, disk)) {
          vm.virtualDisks.push_back(std::move(disk));
        }
      }
      if (!mapping.storageElementId.uri.empty()) {
        SStorageElementInfoLib element;
        if (index->GetStorageElementInfo(mapping, element)) {
          // Logged before the move below, which leaves the element's strings unspecified.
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
  // Without a server link there is nothing to ask, and serverOvmVersion keeps the value it had.
  if ((props & VM_PROP_VM_HOST_INFO) && !vm.serverId.uri.empty()) {
    index->GetServerVersion(vm.serverId, vm.serverOvmVersion);
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetRepositoryInfo(const std::string& name, const std::string& id,
                                         SRepositoryInfoLib& repository, UINT64 props) try {
  return TakeErrorOnFailure(queries->GetRepositoryInfo(name, id, repository, props), *queries,
                            last) &&
         FillRepositoryInfoDetails(repository, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories,
                                             UINT64 props) try {
  COracleVMInventoryIndex::Scope bulk(*index);
  return TakeErrorOnFailure(index->GetRepositoryInfoList(repositories, props), *index, last) &&
         FillRepositoryInfoListDetails(repositories, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::FillRepositoryInfoListDetails(std::vector<SRepositoryInfoLib>& repositories,
                                                     UINT64 props) try {
  // Unlike a VM's fill, a repository's can fail: the first file system that cannot be read stops
  // the list here, and the repositories after it stay unfilled.
  COracleVMInventoryIndex::Scope bulk(*index);
  return FillEach(repositories, [&](SRepositoryInfoLib& repository) {
    return FillRepositoryInfoDetails(repository, props);
  });
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// VMs that cannot be looked up are tolerated, but a file system that cannot be read fails the
// fill. The file system is read whatever the mask holds; only the setting or an empty id leaves it
// out.
bool COracleVMWrapper::FillRepositoryInfoDetails(SRepositoryInfoLib& repository, UINT64 props) try {
  if (props & VM_PROP_DS_VM_LIST) {
    LookUpEach(*this, &COracleVMWrapper::GetVMInfo, repository.vmIds, props);
  }
  // Read on every fill, so an operator can change it while the agent runs;
  // without a value in the settings, the facade's own applies.
  const bool skipFileSystem =
      OracleVMSettings::FlagNow(OracleVMSettingKeys::kSkipFetchFSInfo, skipFetchFSInfo, facilities);
  // A copy, since the id lives inside the very record that GetFileSystemInfo is about to
  // overwrite.
  const std::string fileSystemId = repository.fileSystemId.id.value;
  if (skipFileSystem || fileSystemId.empty()) {
    return true;
  }
  return GetFileSystemInfo(std::string(), fileSystemId, repository.fileSystemId, props);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// The type is derived from the file servers: OCFS unless one of them is a NETWORK server whose
// plug-in id contains "NFS". A LOCAL server followed by such a NETWORK one gives NFS, and a later
// server never turns it back. A server that cannot be read fails the call even when NFS was
// already found.
bool COracleVMWrapper::GetFileSystemInfo(const std::string& name, const std::string& id,
                                         SFileSystemInfoLib& fileSystem, UINT64 props) try {
  if (!TakeErrorOnFailure(index->GetFileSystemInfo(name, id, fileSystem, props), *index, last)) {
    return false;
  }
  // Set on each read, so a file system without file servers ends as OCFS and no type from an
  // earlier fill survives.
  fileSystem.fileSystemType = "OCFS";
  // Every file server is read, each NFS one tells its own line.
  for (const SFileServerInfoLib& reference : fileSystem.fileServerIds) {
    // The full record is needed only for the test below. Reading into a copy leaves the file
    // system's own list as references.
    SFileServerInfoLib fileServer = reference;
    if (!TakeErrorOnFailure(index->GetFileServerInfo(fileServer, props), *index, last)) {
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
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetNetworkInfo(const std::string& name, const std::string& id,
                                      SNetworkInfoLib& network, UINT64 props) try {
  return TakeErrorOnFailure(queries->GetNetworkInfo(name, id, network, props), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks,
                                          UINT64 props) try {
  return TakeErrorOnFailure(queries->GetNetworkInfoList(networks, props), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetVMConfigFileContent(const std::string& name, const std::string& id,
                                              std::string& text) try {
  return TakeErrorOnFailure(queries->GetVMConfigFileContent(name, id, text), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetVMConfigJSON(const std::string& name, const std::string& id,
                                       std::string& text) try {
  return TakeErrorOnFailure(queries->GetVMConfigJSON(name, id, text), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Takes an id, or a name when the id is empty; the two-argument overload further down accepts an
// id only.
bool COracleVMWrapper::GetDiskInfo(const std::string& name, const std::string& id,
                                   SDiskInfoLib& disk) try {
  return TakeErrorOnFailure(queries->GetNamedDiskInfo(name, id, disk), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetTypeListJSON(const std::string& type, std::string& text) try {
  return TakeErrorOnFailure(queries->GetTypeListJSON(type, text), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk) try {
  return TakeErrorOnFailure(queries->GetDiskInfo(diskId, disk, MIN_VM_PROPS), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// GetListFromLink is a template that OracleVMQueries.h only declares, so the library has to
// provide its instantiation for SDiskInfoLib or this call does not link.
bool COracleVMWrapper::GetDiskInfoList(std::vector<SDiskInfoLib>& disks) try {
  return TakeErrorOnFailure(queries->GetListFromLink("VirtualDisk", disks), *queries, last);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// ---------------------------------------------------------------------------
// Components' reasons and power state

bool COracleVMWrapper::CopyQueriesError() { return Fail(queries->GetLastOutcome()); }

// Operations keep their own last error. A method that fails there has to copy it, or GetLastError
// would still show an older reason.
bool COracleVMWrapper::CopyOperationsError() { return Fail(operations->GetLastOutcome()); }

bool COracleVMWrapper::Fail(EOutcomeKind kind, const std::string& text) {
  return Fail(SOracleVMOutcome::Failure(kind, text));
}

bool COracleVMWrapper::Fail(const SOracleVMOutcome& outcome) { return last.Call(outcome); }

// Replaces the words of the last failure and keeps the rest, so one told as TooLarge stays
// TooLarge with its status and codes. It works on a copy and stores that through Fail, as any
// other failure is stored.
bool COracleVMWrapper::Restate(const std::string& text) {
  SOracleVMOutcome outcome = last.call;
  outcome.message = COracleVMErrorHandler::ErrorText(text);
  return Fail(outcome);
}

bool COracleVMWrapper::PowerOnVM(const std::string& vmName, const std::string& vmId) try {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_START);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// Sends the kill change, while ShutdownVM sends the stop change; the two must not be swapped.
bool COracleVMWrapper::PowerOffVM(const std::string& vmName, const std::string& vmId) try {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_KILL);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::ShutdownVM(const std::string& vmName, const std::string& vmId) try {
  return ChangeVMPowerState(vmName, vmId, VM_POWER_STOP);
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

// The VM is read first even when an id is given. This turns a name into an id, and a VM that is
// missing or whose name is ambiguous fails here, with the reason already in last, before any
// change is sent.
bool COracleVMWrapper::ChangeVMPowerState(const std::string& vmName, const std::string& vmId,
                                          EVMPowerStateChange change) try {
  SVMInfoLib vm;
  if (!GetVMInfo(vmName, vmId, vm, MIN_VM_PROPS)) {
    return false;
  }
  // Uses the id from the record just read, not vmId, which is empty when the caller gave only a
  // name.
  if (!operations->ChangeVMPowerState(vm.id.value, change)) {
    return CopyOperationsError();
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

}  // namespace OracleVMSDKWrapper
