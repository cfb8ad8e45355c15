/*
 * Answers object and list look-ups from whole lists held in memory, falling back to the queries
 * object when no list can serve. A Scope turns this on at depth one and empties the tables when
 * the last scope closes. Public reads go through List or Find, except the server version, which
 * calls Served and Pick itself. Served fills a type's table on first need, and Pick chooses the
 * record. A failure on either path lands in lastOutcome, which outlives the scope, so its reason
 * can still be read after the tables are gone.
 */
#include "OracleVMInventoryIndex.h"

#include "OracleVMQueries.h"

namespace OracleVMSDKWrapper {

namespace {

// The manager's name of each indexed type: its list is "GET <name>".
const char* TypeName(const SVMInfoLib*) { return "Vm"; }
// The argument is never read: its pointer type alone picks the overload, so callers pass a cast
// null pointer.
const char* TypeName(const SHostInfoLib*) { return "Server"; }
const char* TypeName(const SRepositoryInfoLib*) { return "Repository"; }
const char* TypeName(const SFileSystemInfoLib*) { return "FileSystem"; }
const char* TypeName(const SFileServerInfoLib*) { return "FileServer"; }
const char* TypeName(const SDiskMappingInfoLib*) { return "VmDiskMapping"; }
const char* TypeName(const SDiskInfoLib*) { return "VirtualDisk"; }
const char* TypeName(const SStorageElementInfoLib*) { return "StorageElement"; }
const char* TypeName(const SVMNetworkCardInfoLib*) { return "VirtualNic"; }

// What an indexed record keeps: all of it, but a disk's list of every VM's
// mappings, which a look-up replaces (a shared ISO lists every VM's mapping,
// and copying it into each of them made a fill grow with the square of the site).
template <class T>
void KeepWhatLookUpsGive(T&) {}
// Overload resolution prefers this plain function to the template above for disks; the other
// record types take the empty template.
void KeepWhatLookUpsGive(SDiskInfoLib& disk) {
  // Swapping with an empty temporary gives the memory back, where clear() would normally keep the
  // capacity.
  std::vector<SIdInfoLib>().swap(disk.vmDiskMappingIds);
}

}  // namespace

// bulkReads only remembers the wish. Until a Scope opens, bulk stays false and reads go to the
// queries.
COracleVMInventoryIndex::COracleVMInventoryIndex(COracleVMQueries* q, bool bulkReadsAsked)
    : queries(q), bulkReads(bulkReadsAsked) {}

// The queries object is borrowed, so it is not deleted here.
COracleVMInventoryIndex::~COracleVMInventoryIndex() { queries = nullptr; }

COracleVMInventoryIndex::Scope::Scope(COracleVMInventoryIndex& index) : index_(index) {
  // Post-increment: the outermost scope sees 0 and switches bulk on, while a scope inside it sees
  // 1 or more and leaves the shared state alone.
  if (index_.depth++ == 0) {
    index_.bulk = index_.bulkReads;
  }
}

COracleVMInventoryIndex::Scope::~Scope() {
  if (--index_.depth == 0) {
    index_.Drop();
  }
}

// A fresh table is Unread again, so a type whose list failed in this scope gets a new attempt in
// the next one. Pointers obtained from Served or Pick dangle after this.
void COracleVMInventoryIndex::Drop() {
  bulk = false;
  vms = {};
  hosts = {};
  repositories = {};
  fileSystems = {};
  fileServers = {};
  mappings = {};
  disks = {};
  storageElements = {};
  nics = {};
}

// These specializations map a record type to its member table. They must stand before Served and
// List, whose instantiation uses them. The primary template has no body, so a new indexed type
// needs a specialization here, a TypeName and a line in Drop.
template <>
COracleVMInventoryIndex::Table<SVMInfoLib>& COracleVMInventoryIndex::TableOf() {
  return vms;
}
template <>
COracleVMInventoryIndex::Table<SHostInfoLib>& COracleVMInventoryIndex::TableOf() {
  return hosts;
}
template <>
COracleVMInventoryIndex::Table<SRepositoryInfoLib>& COracleVMInventoryIndex::TableOf() {
  return repositories;
}
template <>
COracleVMInventoryIndex::Table<SFileSystemInfoLib>& COracleVMInventoryIndex::TableOf() {
  return fileSystems;
}
template <>
COracleVMInventoryIndex::Table<SFileServerInfoLib>& COracleVMInventoryIndex::TableOf() {
  return fileServers;
}
template <>
COracleVMInventoryIndex::Table<SDiskMappingInfoLib>& COracleVMInventoryIndex::TableOf() {
  return mappings;
}
template <>
COracleVMInventoryIndex::Table<SDiskInfoLib>& COracleVMInventoryIndex::TableOf() {
  return disks;
}
template <>
COracleVMInventoryIndex::Table<SStorageElementInfoLib>& COracleVMInventoryIndex::TableOf() {
  return storageElements;
}
template <>
COracleVMInventoryIndex::Table<SVMNetworkCardInfoLib>& COracleVMInventoryIndex::TableOf() {
  return nics;
}

// Null means "ask the queries". A Failed state is remembered, so a list that could not be read is
// requested once per outermost scope, not again for every object. The returned table stays valid
// until Drop.
template <class T>
const COracleVMInventoryIndex::Table<T>* COracleVMInventoryIndex::Served() {
  if (!bulk) {
    return nullptr;
  }
  Table<T>& table = TableOf<T>();
  if (table.state == State::Unread) {
    const char* type = TypeName(static_cast<const T*>(nullptr));
    if (queries->GetListFromLink(type, table.records)) {
      table.state = State::Indexed;
      table.byId.reserve(table.records.size());
      for (size_t i = 0; i < table.records.size(); ++i) {
        // The index stores positions, not pointers, and emplace ignores an id already present. Ids
        // a, b, a give a=0 and b=1; the third record stays in the list but is not reachable by id.
        table.byId.emplace(table.records[i].id.value, i);  // the first of an id wins
        KeepWhatLookUpsGive(table.records[i]);
      }
    } else {
      table.state = State::Failed;
      // Whatever a failed read may have left in the list must not be taken for the whole of it.
      table.records.clear();
      debugLog.Warning(OVM_FUNC, "Bulk read of [%s] failed (%s); reading its objects one by one",
                       type, queries->GetLastError().c_str());
    }
  }
  return table.state == State::Indexed ? &table : nullptr;
}

// A success leaves lastOutcome alone, so it is meaningful only right after a call that returned
// false.
bool COracleVMInventoryIndex::FromQueries(bool succeeded) {
  if (!succeeded) {
    lastOutcome = queries->GetLastOutcome();
  }
  return succeeded;
}

// A list is one request either way. The list the outermost call returns is
// not kept for lookups that may never come (the caller's copy would double
// the memory of the biggest list) unless the type is indexed already; a
// list inside a walk (the repositories of each server of a pool) is indexed
// and served from there.
template <class T, class Read>
bool COracleVMInventoryIndex::List(std::vector<T>& records, UINT64 props, Read perObject) {
  // With one scope open, a first VM list goes straight to the queries; had a VM look-up already
  // indexed the type, the list would come from the table. At depth 2 even the first request fills
  // the table, so the next one costs nothing.
  const bool outermost = depth == 1 && TableOf<T>().state == State::Unread;
  // Minimal lists bypass the index even when the type is indexed. Outside a scope, Served gives
  // null because bulk is false.
  const Table<T>* served = props == MIN_VM_PROPS || outermost ? nullptr : Served<T>();
  if (served == nullptr) {
    return FromQueries(perObject());
  }
  records = served->records;
  return true;
}

template <class T>
const T* COracleVMInventoryIndex::Pick(const Table<T>& table, const std::string& name,
                                       const std::string& id) {
  const char* type = TypeName(static_cast<const T*>(nullptr));
  // Once an id is given the name plays no part in the search: an unknown id fails even if the name
  // would match.
  if (!id.empty()) {
    const auto found = table.byId.find(id);
    if (found != table.byId.end()) {
      return &table.records[found->second];
    }
  } else {
    // Names are not unique: as a lookup through the queries, a name that
    // several objects carry picks none of them.
    std::vector<const T*> matches;
    // Names have no index, so this scans the whole list, and it cannot stop at the first hit
    // because a second one changes the result.
    for (const T& candidate : table.records) {
      if (candidate.id.name == name) {
        matches.push_back(&candidate);
      }
    }
    if (matches.size() == 1) {
      return matches.front();
    }
    if (matches.size() > 1) {
      std::string ids;
      for (const T* match : matches) {
        ids += (ids.empty() ? "" : ", ") + match->id.value;
      }
      lastOutcome = SOracleVMOutcome::Failure(
          EOutcomeKind::AmbiguousName,
          StringUtil::Format("Name [%s] matches %zu objects of [%s]: %s; give the id", name.c_str(),
                             matches.size(), type, ids.c_str()));
      debugLog.Error(OVM_FUNC, "%s", lastOutcome.message.c_str());
      return nullptr;
    }
  }
  // Reached for an unknown id and for a name nobody carries; several matches have returned above.
  lastOutcome = SOracleVMOutcome::Failure(
      EOutcomeKind::NotFound,
      StringUtil::Format("Could not find [%s/%s] in the manager's list of [%s]", name.c_str(),
                         id.c_str(), type));
  debugLog.Error(OVM_FUNC, "%s", lastOutcome.message.c_str());
  return nullptr;
}

// The callback fills record itself through its captures. When the table answers, the record is
// assigned only on a hit, so a miss leaves the caller's object untouched.
template <class T, class Read>
bool COracleVMInventoryIndex::Find(const std::string& name, const std::string& id, T& record,
                                   Read perObject) {
  const Table<T>* table = Served<T>();
  if (table == nullptr) {
    return FromQueries(perObject());
  }
  const T* found = Pick(*table, name, id);
  if (found != nullptr) {
    record = *found;
  }
  return found != nullptr;
}

// The lambda runs only when the index does not answer. It captures by reference, so it must not
// outlive this call, and List runs it at once.
bool COracleVMInventoryIndex::GetVMInfoList(std::vector<SVMInfoLib>& records, UINT64 props) {
  return List(records, props, [&] { return queries->GetVMInfoList(records, props); });
}

bool COracleVMInventoryIndex::GetHostInfoList(std::vector<SHostInfoLib>& records, UINT64 props) {
  return List(records, props, [&] { return queries->GetHostInfoList(records, props); });
}

bool COracleVMInventoryIndex::GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& records,
                                                    UINT64 props) {
  return List(records, props, [&] { return queries->GetRepositoryInfoList(records, props); });
}

// Here props reaches only the queries; a record served from the index comes as the whole list gave
// it.
bool COracleVMInventoryIndex::GetVMInfo(const std::string& name, const std::string& id,
                                        SVMInfoLib& vm, UINT64 props) {
  return Find(name, id, vm, [&] { return queries->GetVMInfo(name, id, vm, props); });
}

bool COracleVMInventoryIndex::GetHostInfo(const std::string& name, const std::string& id,
                                          SHostInfoLib& host, UINT64 props) {
  return Find(name, id, host, [&] { return queries->GetHostInfo(name, id, host, props); });
}

// Uses Pick directly, since Find would copy the record. On failure version keeps its former value.
bool COracleVMInventoryIndex::GetServerVersion(const SIdInfoLib& server, std::string& version) {
  const Table<SHostInfoLib>* table = Served<SHostInfoLib>();
  if (table == nullptr) {
    SHostInfoLib host;
    if (!FromQueries(queries->GetHostInfo(server.name, server.value, host, MIN_VM_PROPS))) {
      return false;
    }
    version = host.ovmVersion;
    return true;
  }
  const SHostInfoLib* host = Pick(*table, server.name, server.value);
  if (host != nullptr) {
    version = host->ovmVersion;
  }
  return host != nullptr;
}

bool COracleVMInventoryIndex::GetFileSystemInfo(const std::string& name, const std::string& id,
                                                SFileSystemInfoLib& fileSystem, UINT64 props) {
  return Find(name, id, fileSystem,
              [&] { return queries->GetFileSystemInfo(name, id, fileSystem, props); });
}

bool COracleVMInventoryIndex::GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 props) {
  // fileServer is both the question and the answer, so the search keys are copied before anything
  // can overwrite it.
  const std::string name = fileServer.name;
  const std::string id = fileServer.id.value;
  return Find(name, id, fileServer, [&] { return queries->GetFileServerInfo(fileServer, props); });
}

bool COracleVMInventoryIndex::GetDiskMappingInfo(SDiskMappingInfoLib& mapping) {
  const std::string id = mapping.id.value;
  return Find(mapping.id.name, id, mapping, [&] { return queries->GetDiskMappingInfo(mapping); });
}

bool COracleVMInventoryIndex::GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk) {
  if (!Find(mapping.virtualDiskId.name, mapping.virtualDiskId.value, disk,
            [&] { return queries->GetDiskInfo(mapping, disk); })) {
    return false;
  }
  // Indexed disks had this list emptied by KeepWhatLookUpsGive. Setting it after Find, whichever
  // path answered, makes both give the same record.
  disk.vmDiskMappingIds.assign(1, mapping.id);
  disk.vmDiskMapping = mapping;
  return true;
}

bool COracleVMInventoryIndex::GetStorageElementInfo(const SDiskMappingInfoLib& mapping,
                                                    SStorageElementInfoLib& element) {
  if (!Find(mapping.storageElementId.name, mapping.storageElementId.value, element,
            [&] { return queries->GetStorageElementInfo(mapping, element); })) {
    return false;
  }
  // The table's element belongs to no particular mapping, so the caller's is put on the copy.
  element.vmDiskMapping = mapping;
  return true;
}

bool COracleVMInventoryIndex::GetVMNetworkCardInfo(SVMNetworkCardInfoLib& nic) {
  const std::string id = nic.id.value;
  return Find(nic.id.name, id, nic, [&] { return queries->GetVMNetworkCardInfo(nic); });
}

// The reference follows lastOutcome: the next failure changes the text behind it.
const std::string& COracleVMInventoryIndex::GetLastError() const { return lastOutcome.message; }

}  // namespace OracleVMSDKWrapper
