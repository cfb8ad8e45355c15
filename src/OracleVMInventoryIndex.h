// Bulk reads for the facade's list-level calls. While a scope is open and
// the setting "bOracleVMBulkReads" is true, each manager type a call needs
// is read once with one GET of its whole list, indexed by id, and the call's
// object reads are answered from that index: an inventory costs a handful
// of requests whatever its size. Outside a scope, and for a type whose list
// could not be read (a Warning line says so), each read goes to the queries
// as it always did. The records are the same either way. One index serves
// one facade, one caller at a time.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "DebugLog.h"
#include "OracleVMDefs.h"
#include "OracleVMOutcome.h"
#include "OracleVMParser.h"

namespace OracleVMSDKWrapper {

class COracleVMQueries;

class COracleVMInventoryIndex {
 public:
  // bulkReads: list-level calls read each type's whole list once
  // ("bOracleVMBulkReads", as the facade was given it).
  COracleVMInventoryIndex(COracleVMQueries* queries, bool bulkReads);
  ~COracleVMInventoryIndex();
  COracleVMInventoryIndex(const COracleVMInventoryIndex&) = delete;
  COracleVMInventoryIndex& operator=(const COracleVMInventoryIndex&) = delete;

  // A list-level call's scope. The outermost one turns bulk reads on when
  // they were asked for and, at its end, drops what was read; scopes inside it share its index, so
  // a type is read once per outermost call.
  class Scope {
   public:
    explicit Scope(COracleVMInventoryIndex& index);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    COracleVMInventoryIndex& index_;
  };

  // The reads of COracleVMQueries of the same names. From the index, an
  // object is found by id, or when the id is empty by its exact name (a
  // name several objects carry picks none); one that is not there fails as
  // its own read would. On false, GetLastError says why.
  bool GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props);
  bool GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props);
  bool GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  bool GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, UINT64 props);
  bool GetHostInfo(const std::string& name, const std::string& id, SHostInfoLib& host,
                   UINT64 props);
  // The ovmVersion of the server a reference names, without copying its
  // record (a server's record lists every VM on it).
  bool GetServerVersion(const SIdInfoLib& server, std::string& version);
  bool GetFileSystemInfo(const std::string& name, const std::string& id,
                         SFileSystemInfoLib& fileSystem, UINT64 props);
  bool GetFileServerInfo(SFileServerInfoLib& fileServer, UINT64 props);
  bool GetDiskMappingInfo(SDiskMappingInfoLib& mapping);
  // The disk a mapping names, with that mapping as its vmDiskMapping and as
  // the one element of its vmDiskMappingIds (see SDiskInfoLib).
  bool GetDiskInfo(const SDiskMappingInfoLib& mapping, SDiskInfoLib& disk);
  bool GetStorageElementInfo(const SDiskMappingInfoLib& mapping, SStorageElementInfoLib& element);
  bool GetVMNetworkCardInfo(SVMNetworkCardInfoLib& nic);

  const SOracleVMOutcome& GetLastOutcome() const { return lastOutcome; }
  const std::string& GetLastError() const;

 private:
  enum class State { Unread, Indexed, Failed };
  template <class T>
  struct Table {
    State state = State::Unread;
    bool listed = false;     // a list of the type was asked for in this scope
    std::vector<T> records;  // in the manager's order
    std::unordered_map<std::string, size_t> byId;
  };

  template <class T>
  Table<T>& TableOf();
  // The type's table when the index answers for it, reading it first if
  // need be; null when its reads go to the queries.
  template <class T>
  const Table<T>* Served();
  template <class T, class Read>
  bool List(std::vector<T>& records, UINT64 props, Read perObject);
  // The record of the table an id, or when it is empty an exact name,
  // names; null (the last outcome says why) when none or several.
  template <class T>
  const T* Pick(const Table<T>& table, const std::string& name, const std::string& id);
  template <class T, class Read>
  bool Find(const std::string& name, const std::string& id, T& record, Read perObject);
  // A query's result, taking its reason on failure.
  bool FromQueries(bool succeeded);
  void Drop();

  DebugLog debugLog;
  COracleVMQueries* queries;
  int depth = 0;      // scopes open
  bool bulkReads;     // asked for at construction
  bool bulk = false;  // on inside an outermost scope when bulkReads
  SOracleVMOutcome lastOutcome;
  Table<SVMInfoLib> vms;
  Table<SHostInfoLib> hosts;
  Table<SRepositoryInfoLib> repositories;
  Table<SFileSystemInfoLib> fileSystems;
  Table<SFileServerInfoLib> fileServers;
  Table<SDiskMappingInfoLib> mappings;
  Table<SDiskInfoLib> disks;
  Table<SStorageElementInfoLib> storageElements;
  Table<SVMNetworkCardInfoLib> nics;
};

}  // namespace OracleVMSDKWrapper
