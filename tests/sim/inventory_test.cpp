// Inventory through the facade against the simulator: nested details as the
// property mask asks, the disk, server, repository and file-system fills,
// and the requests each one sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InventoryDocs.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"

using namespace OracleVMSDKWrapper;

namespace {

const char kServer1[] = "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:01";
const char kServer2[] = "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:02";
const char kVm[] = "0004fb00000600000000000000000001";
const char kVmWithoutServer[] = "0004fb00000600000000000000000002";
// No test puts a document under this id, so every reference to it makes a lookup fail.
const char kMissing[] = "0004fb00009900000000000000000404";

class InventoryTest : public ovmtest::SimFixture {
 protected:
  // Connecting comes before both clears, so the requests of the connect never show up in the exact
  // path lists the tests compare. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    ovmtest::SimFixture::SetUp();
    ASSERT_TRUE(facade.Connect(host(), user(), password()));
    sim().inventory().Clear();
    sim().ClearRequests();
  }
  // The override is set through a static call and not on the fixture, so it is cleared here to
  // keep it from reaching the next test. gtest runs TearDown even when an ASSERT has ended the
  // test early.
  void TearDown() override {
    SettingsStore::ClearOverride(OracleVMSettingKeys::kSection,
                                 OracleVMSettingKeys::kSkipFetchFSInfo);
    ovmtest::SimFixture::TearDown();
  }

  // Each call makes a new helper over the same simulator, so documents put through separate calls
  // land in one inventory.
  ovmtest::InventoryDocs docs() { return ovmtest::InventoryDocs(sim()); }

  // Whole paths are compared, so a count for Repository leaves out Repository/id and the reads of
  // single repositories. Each comparison adds 0 or 1.
  size_t CountPath(const std::string& path) {
    size_t count = 0;
    for (const std::string& p : RequestPaths()) count += p == path;
    return count;
  }

  void PutServer(const char* id, const char* name, const char* version) {
    auto server = docs().Doc("Server", id, name);
    server["ovmVersion"] = version;
    docs().Put("Server", server);
  }
  // A VM that runs on the given server ("" for none), with these mappings and cards.
  void PutVm(const char* id, const char* name, const std::string& serverId,
             boost::json::array mappings = {}, boost::json::array nics = {}) {
    auto vm = docs().Doc("Vm", id, name);
    vm["vmRunState"] = "RUNNING";
    vm["vmDiskMappingIds"] = std::move(mappings);
    vm["virtualNicIds"] = std::move(nics);
    // A VM without a server carries the key with a JSON null, which the version lookup has to tell
    // apart from a reference.
    if (serverId.empty()) {
      vm["serverId"] = nullptr;
    } else {
      vm["serverId"] = docs().Ref("Server", serverId, "server");
    }
    docs().Put("Vm", vm);
  }
  // Pass nullptr for diskId or elementId to write a JSON null. A mapping can so name a virtual
  // disk, a physical one or both, but its VM is always kVm.
  void PutMapping(const char* id, const char* diskId, const char* elementId, int target) {
    auto mapping = docs().Doc("VmDiskMapping", id, std::string("Mapping ") + id);
    mapping["vmId"] = docs().Ref("Vm", kVm, "vm-with-disks");
    // The explicit json::value gives both arms of the conditional one type; a reference and
    // nullptr alone have none in common.
    mapping["virtualDiskId"] =
        diskId ? boost::json::value(docs().Ref("VirtualDisk", diskId, diskId)) : nullptr;
    mapping["storageElementId"] =
        elementId ? boost::json::value(docs().Ref("StorageElement", elementId, "lun-1")) : nullptr;
    mapping["diskTarget"] = target;
    mapping["diskWriteMode"] = "READ_WRITE";
    docs().Put("VmDiskMapping", mapping);
  }
  // An empty fileSystemId is written as null, so the repository has no file system to read.
  // Putting an id a second time replaces the document, which the list test below relies on to
  // change a repository after its place in the order is known.
  void PutRepository(const std::string& id, boost::json::array presentedTo,
                     const std::string& fileSystemId = std::string()) {
    auto repository = docs().Doc("Repository", id, "repo " + id);
    repository["presentedServerIds"] = std::move(presentedTo);
    repository["vmIds"] = boost::json::array();
    if (fileSystemId.empty()) {
      repository["fileSystemId"] = nullptr;
    } else {
      repository["fileSystemId"] = docs().Ref("FileSystem", fileSystemId, "fs " + fileSystemId);
    }
    docs().Put("Repository", repository);
  }
  // The name is built just as PutRepository builds it for its reference, so both sides agree on
  // what the file system is called.
  void PutFileSystem(const std::string& id, boost::json::array fileServers) {
    auto fileSystem = docs().Doc("FileSystem", id, "fs " + id);
    fileSystem["fileServerIds"] = std::move(fileServers);
    docs().Put("FileSystem", fileSystem);
  }
  void PutFileServer(const std::string& id, const char* type, const char* plugin) {
    auto server = docs().Doc("FileServer", id, "ref name");
    server["name"] = "server " + id;  // the top-level name, not the reference's
    server["fileServerType"] = type;
    server["fileServerPluginId"] = docs().Ref("FileServerPlugin", plugin, "plug-in");
    docs().Put("FileServer", server);
  }

  COracleVMWrapper facade;
};

// Order and duplicates are kept, so comparing the result with a list also checks the sequence and
// that nothing was added twice.
template <class T>
std::vector<std::string> Ids(const std::vector<T>& records) {
  std::vector<std::string> ids;
  for (const T& record : records) ids.push_back(record.id.value);
  return ids;
}

TEST_F(InventoryTest, VmDiskFillReadsEachMappingOnceAndSkipsAFailingOne) {
  const char* disk = "0004fb0000120000000000000000d001.img";
  const char* element = "0004fb00001800000000000000000e01";
  auto lun = docs().Doc("StorageElement", element, "lun-1");
  lun["name"] = "lun-1";
  // Two device names, because the log line checked below joins them with a comma.
  lun["deviceNames"] = boost::json::array{"/dev/mapper/3600a0b8", "/dev/sdb"};
  docs().Put("StorageElement", lun);
  docs().Put("VirtualDisk", docs().Doc("VirtualDisk", disk, "system"));
  docs().Put("VirtualDisk", docs().Doc("VirtualDisk", "EMPTY_CDROM", "EMPTY_CDROM"));
  // This mapping names a virtual disk and a storage element, so one read of it must add an entry
  // to each of the two disk lists.
  PutMapping("0004fb00001300000000000000000m01", disk, element, 0);  // both at once
  PutMapping("0004fb00001300000000000000000m02", "EMPTY_CDROM", nullptr, 1);
  // The middle mapping is not in the inventory: its refresh fails.
  PutVm(kVm, "vm-with-disks", kServer1,
        docs().Refs({{"VmDiskMapping", "0004fb00001300000000000000000m01"},
                     {"VmDiskMapping", kMissing},
                     {"VmDiskMapping", "0004fb00001300000000000000000m02"}}));

  ovmtest::LogCapture log;
  SVMInfoLib vm;
  // With an empty name the VM is read straight by its id, without a request for the id list.
  ASSERT_TRUE(facade.GetVMInfo("", kVm, vm, VM_PROP_VM_DISK_LIST));
  // The disks follow the order of the mappings. The failing one between them leaves no gap and
  // does not fail the call.
  EXPECT_EQ(Ids(vm.virtualDisks), (std::vector<std::string>{disk, "EMPTY_CDROM"}));
  ASSERT_EQ(Ids(vm.physicalDisks), std::vector<std::string>{element});
  EXPECT_EQ(vm.virtualDisks[0].vmDiskMapping.id.value, "0004fb00001300000000000000000m01");
  EXPECT_EQ(vm.virtualDisks[1].vmDiskMapping.diskTarget, 1);
  EXPECT_EQ(vm.physicalDisks[0].vmDiskMapping.id.value, "0004fb00001300000000000000000m01");
  EXPECT_EQ(vm.vmDiskMappingIds[0].diskWriteMode, "READ_WRITE");  // refreshed in place
  EXPECT_EQ(log.Count(DebugLog::Kind::Debug,
                      "Found physical disk [lun-1] [/dev/mapper/3600a0b8,/dev/sdb] attached to "
                      "VM [vm-with-disks]"),
            1u)
      << log.Dump();
  // Straight query failures do not reach the facade's error.
  EXPECT_EQ(facade.GetLastError(), "");
  // Each mapping is followed at once by the disks it names, before the next mapping is read. The
  // missing one costs its own request and nothing more. The VM has a server, yet no Server path
  // appears, since the mask holds only the disk bit.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{
                std::string("Vm/") + kVm, "VmDiskMapping/0004fb00001300000000000000000m01",
                std::string("VirtualDisk/") + disk, std::string("StorageElement/") + element,
                std::string("VmDiskMapping/") + kMissing,
                "VmDiskMapping/0004fb00001300000000000000000m02", "VirtualDisk/EMPTY_CDROM"}));
  // Nothing the mask did not ask for.
  EXPECT_EQ(vm.serverOvmVersion, "");

  // Filled again: each disk once. Without the bit: the lists stay.
  ASSERT_TRUE(facade.FillVMInfoDetails(vm, VM_PROP_VM_DISK_LIST));
  // A fill that appended to the old lists would give 4 and 2 here.
  EXPECT_EQ(vm.virtualDisks.size(), 2u);
  EXPECT_EQ(vm.physicalDisks.size(), 1u);
  // The first fill's requests are dropped so that the empty list at the end speaks for the network
  // bit alone.
  sim().ClearRequests();
  ASSERT_TRUE(facade.FillVMInfoDetails(vm, VM_PROP_VM_NW_LIST));  // the VM has no cards
  EXPECT_EQ(vm.virtualDisks.size(), 2u);
  EXPECT_EQ(vm.physicalDisks.size(), 1u);
  EXPECT_TRUE(RequestPaths().empty());
}

TEST_F(InventoryTest, VmCardsAndServerVersionOnlyWhenAskedAndPresent) {
  PutServer(kServer1, "server-1", "3.4.6-2105");
  auto nic = docs().Doc("VirtualNic", "0004fb00000700000000000000000n01", "00:21:f6:00:00:01");
  nic["macAddress"] = "00:21:f6:00:00:01";
  docs().Put("VirtualNic", nic);
  PutVm(kVm, "on-a-server", kServer1, {},
        docs().Refs({{"VirtualNic", "0004fb00000700000000000000000n01"}}));
  PutVm(kVmWithoutServer, "stopped", "");

  SVMInfoLib vm;
  // The server bits would read the repositories if the server took the VM's mask.
  ASSERT_TRUE(
      facade.GetVMInfo("", kVm, vm, VM_PROP_VM_HOST_INFO | VM_PROP_VM_NW_LIST | VM_PROP_ALL_HOST));
  // The version comes from the server document, not from the VM, which holds only a reference to
  // its server.
  EXPECT_EQ(vm.serverOvmVersion, "3.4.6-2105");
  ASSERT_EQ(vm.virtualNicIds.size(), 1u);
  EXPECT_EQ(vm.virtualNicIds[0].macAddress, "00:21:f6:00:00:01");
  // The server is looked up with no details of its own.
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{std::string("Vm/") + kVm,
                                                      "VirtualNic/0004fb00000700000000000000000n01",
                                                      std::string("Server/") + kServer1}));

  sim().ClearRequests();
  SVMInfoLib noServer;
  // A marker value: with no server the field must be left alone, not emptied.
  noServer.serverOvmVersion = "kept";
  ASSERT_TRUE(facade.GetVMInfo("", kVmWithoutServer, noServer, VM_PROP_ALL));
  EXPECT_EQ(noServer.serverOvmVersion, "kept");
  // Even the full mask costs one request here, because this VM has no mappings, no cards and no
  // server to follow.
  EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string("Vm/") + kVmWithoutServer});
}

TEST_F(InventoryTest, PoolFillLooksUpItsVmsAndServersWithTheSameMask) {
  PutServer(kServer1, "server-1", "3.4.6-2105");
  PutVm(kVm, "vm-1", "");
  auto pool = docs().Doc("ServerPool", "0004fb00000200000000000000000p01", "pool-1");
  // One VM that exists and one that does not, so a single fill shows both a refreshed reference
  // and a failed one.
  pool["vmIds"] = docs().Refs({{"Vm", kVm}, {"Vm", kMissing}});
  pool["serverIds"] = docs().Refs({{"Server", kServer1}});
  docs().Put("ServerPool", pool);

  SPoolInfoLib idsOnly;
  // A lookup by name needs two requests, first the id list to find the id and then the pool
  // itself. The smallest mask adds none for the members, so their run state stays empty.
  ASSERT_TRUE(facade.GetPoolInfo("pool-1", "", idsOnly, MIN_VM_PROPS));
  EXPECT_EQ(idsOnly.vmIds[0].vmRunState, "");
  EXPECT_EQ(RequestPaths().size(), 2u);  // the id list and the pool

  SPoolInfoLib filled;
  ASSERT_TRUE(facade.GetPoolInfo("", "0004fb00000200000000000000000p01", filled,
                                 VM_PROP_CLUSTER_VM_LIST | VM_PROP_CLUSTER_HOST_LIST));
  EXPECT_EQ(filled.vmIds[0].vmRunState, "RUNNING");
  // The failed reference keeps its place, so the positions in vmIds still match those in the pool
  // document.
  EXPECT_EQ(filled.vmIds[1].id.value, kMissing);  // left as it was
  EXPECT_EQ(filled.serverIds[0].ovmVersion, "3.4.6-2105");
  // The failed nested lookup does not fail the pool but tells its reason.
  EXPECT_NE(facade.GetLastError().find(kMissing), std::string::npos) << facade.GetLastError();
}

TEST_F(InventoryTest, ServersCarryEachPresentedRepositoryOnceAloneOrInAList) {
  PutServer(kServer1, "server-1", "3.4.6-2105");
  PutServer(kServer2, "server-2", "3.4.6-2105");
  const std::string r1 = "0004fb00000300000000000000000r01";
  const std::string r2 = "0004fb00000300000000000000000r02";
  const std::string r3 = "0004fb00000300000000000000000r03";
  // The same server is named twice on purpose: the repository must still appear once in that
  // server's list.
  PutRepository(r1, docs().Refs({{"Server", kServer1}, {"Server", kServer1}}));
  PutRepository(r2, docs().Refs({{"Server", kServer2}}));
  PutRepository(r3, docs().Refs({{"Server", kServer2}, {"Server", kServer1}}));
  std::vector<std::string> server1Expected, server2Expected;
  // The expected lists are built in the inventory's own order, because the comparison below is
  // exact. Server 1 gets r1 and r3, server 2 gets r2 and r3.
  for (const std::string& id : sim().inventory().Ids("Repository")) {
    if (id != r2) server1Expected.push_back(id);
    if (id != r1) server2Expected.push_back(id);
  }

  SHostInfoLib alone;
  ASSERT_TRUE(facade.GetHostInfo("", kServer1, alone, VM_PROP_HOST_DS_LIST));
  EXPECT_EQ(Ids(alone.presentedRepositories), server1Expected);

  sim().ClearRequests();
  std::vector<SHostInfoLib> hosts;
  ASSERT_TRUE(facade.GetHostInfoList(hosts, VM_PROP_HOST_DS_LIST));
  ASSERT_EQ(hosts.size(), 2u);
  // The order of the hosts is not assumed: each one picks its expected list by its id.
  for (const SHostInfoLib& host : hosts) {
    SCOPED_TRACE(host.id.value);
    EXPECT_EQ(Ids(host.presentedRepositories),
              host.id.value == kServer1 ? server1Expected : server2Expected);
  }
  // Reading the list anew for each host would give 2 here.
  EXPECT_EQ(CountPath("Repository"), 1u);  // once for the whole list

  // Without the bit no repository is read or added.
  sim().ClearRequests();
  ASSERT_TRUE(facade.GetHostInfoList(hosts, VM_PROP_HOST_VM_LIST));
  // hosts still held the repositories of the earlier call, so the empty list also shows that the
  // call replaces old records.
  EXPECT_TRUE(hosts[0].presentedRepositories.empty());
  EXPECT_EQ(RequestPaths(), std::vector<std::string>{"Server"});
}

TEST_F(InventoryTest, ServerFillFailsWhenTheRepositoryListCannotBeRead) {
  PutServer(kServer1, "server-1", "3.4.6-2105");
  ovmsim::Fault fault;
  fault.method = "GET";
  // The anchors limit the fault to the repository list. The server itself is still read, so the
  // failure can come only from the fill.
  fault.pathPattern = "^Repository$";
  fault.httpStatus = 500;
  sim().AddFault(fault);
  SHostInfoLib host;
  EXPECT_FALSE(facade.GetHostInfo("", kServer1, host, VM_PROP_HOST_DS_LIST));
  std::vector<SHostInfoLib> hosts;
  EXPECT_FALSE(facade.GetHostInfoList(hosts, VM_PROP_HOST_DS_LIST));
}

// The four file servers cover the two conditions apart and together: s01 and s04 meet both, s02
// lacks the NFS plug-in and s03 is not a network server. Only a server that meets both may turn
// OCFS into NFS.
TEST_F(InventoryTest, FileSystemIsNfsWhenANetworkServerHasAnNfsPlugin) {
  const char* nfsPlugin = "oracle.generic.NFSPlugin.GenericNFSPlugin (1.1.0)";
  const char* ocfsPlugin = "oracle.ocfs2.OCFS2.OCFS2Plugin (0.1.0-38)";
  PutFileServer("0004fb00000900000000000000000s01", "NETWORK", nfsPlugin);
  PutFileServer("0004fb00000900000000000000000s02", "NETWORK", ocfsPlugin);
  PutFileServer("0004fb00000900000000000000000s03", "LOCAL", nfsPlugin);
  PutFileServer("0004fb00000900000000000000000s04", "NETWORK", nfsPlugin);
  // type is the file system type expected even when result is false, and nfsLines is how many log
  // lines must name an NFS server.
  struct Row {
    const char* name;
    std::vector<std::string> servers;
    bool result;
    const char* type;
    size_t nfsLines;
  };
  const Row rows[] = {
      {"no file server", {}, true, "OCFS", 0},
      {"network without NFS", {"s02"}, true, "OCFS", 0},
      {"NFS plug-in on a local server", {"s03"}, true, "OCFS", 0},
      {"network with NFS", {"s01"}, true, "NFS", 1},
      {"every server read, each NFS one told", {"s01", "s02", "s04"}, true, "NFS", 2},
      {"a failing server after an NFS one", {"s01", "404"}, false, "NFS", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boost::json::array servers;
    for (const std::string& s : row.servers) {
      // A short name such as s02 is added to the common prefix to give the full id. The name 404
      // stands for the server that is not in the inventory.
      const std::string id =
          s == "404" ? std::string(kMissing) : "0004fb00000900000000000000000" + s;
      servers.push_back(docs().Ref("FileServer", id, "ref name"));
    }
    // The id is the same in each row, so this replaces the document of the row before.
    PutFileSystem("0004fb00000500000000000000000f01", servers);

    // A capture made inside the loop starts empty, so each row counts only its own lines.
    ovmtest::LogCapture log;
    SFileSystemInfoLib fileSystem;
    EXPECT_EQ(
        facade.GetFileSystemInfo("", "0004fb00000500000000000000000f01", fileSystem, MIN_VM_PROPS),
        row.result);
    // In the last row s01 has already set NFS when the missing server fails the call. The type
    // stays set, so a caller can get false together with a changed record.
    EXPECT_EQ(fileSystem.fileSystemType, row.type);
    EXPECT_EQ(log.Count(DebugLog::Kind::Error, "Found NFS file server"), row.nfsLines)
        << log.Dump();
    // The failing server's reference is still in the list.
    EXPECT_EQ(fileSystem.fileServerIds.size(), row.servers.size());
    for (const auto& reference : fileSystem.fileServerIds) {
      EXPECT_EQ(reference.fileServerType, "");  // only the copies are read
    }
    if (!row.result) {
      EXPECT_NE(facade.GetLastError().find(kMissing), std::string::npos);
    }
  }
  // One more run with a single NFS server checks the whole log line. It gives name and id for both
  // the server and the file system, and the server's name is the top-level one, not the
  // reference's.
  ovmtest::LogCapture log;
  SFileSystemInfoLib fileSystem;
  PutFileSystem(
      "0004fb00000500000000000000000f01",
      boost::json::array{docs().Ref("FileServer", "0004fb00000900000000000000000s01", "ref name")});
  ASSERT_TRUE(
      facade.GetFileSystemInfo("", "0004fb00000500000000000000000f01", fileSystem, MIN_VM_PROPS));
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error,
                      "Found NFS file server [server 0004fb00000900000000000000000s01/"
                      "0004fb00000900000000000000000s01], marking file system [fs "
                      "0004fb00000500000000000000000f01/0004fb00000500000000000000000f01] as NFS"))
      << log.Dump();
}

TEST_F(InventoryTest, RepositoryFillReadsItsFileSystemUnlessTheSettingSkipsIt) {
  PutFileServer("0004fb00000900000000000000000s01", "NETWORK",
                "oracle.generic.NFSPlugin.GenericNFSPlugin (1.1.0)");
  PutFileSystem("0004fb00000500000000000000000f01",
                docs().Refs({{"FileServer", "0004fb00000900000000000000000s01"}}));
  PutRepository("0004fb00000300000000000000000r01", {}, "0004fb00000500000000000000000f01");
  // This repository points to a file system that does not exist, which makes the setting visible:
  // skipping gives success after one request, reading gives failure after two.
  PutRepository("0004fb00000300000000000000000r02", {}, kMissing);

  // Whatever the mask, the file system and its servers are read.
  SRepositoryInfoLib nfs;
  ASSERT_TRUE(facade.GetRepositoryInfo("", "0004fb00000300000000000000000r01", nfs, MIN_VM_PROPS));
  EXPECT_EQ(nfs.fileSystemId.fileSystemType, "NFS");
  EXPECT_EQ(nfs.fileSystemId.id.name, "fs 0004fb00000500000000000000000f01");

  // The setting is read on every fill.
  struct Row {
    const char* setting;  // nullptr: absent
    bool result;
    size_t requests;
  };
  // One facade goes through all three values, so a setting read only once would fail the second
  // row. An absent setting must behave like false.
  const Row rows[] = {{"true", true, 1}, {"false", false, 2}, {nullptr, false, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "absent");
    if (row.setting) {
      SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                                 OracleVMSettingKeys::kSkipFetchFSInfo, row.setting);
    } else {
      // The row before has stored false, so without this call the absent case would only test
      // false again.
      SettingsStore::ClearOverride(OracleVMSettingKeys::kSection,
                                   OracleVMSettingKeys::kSkipFetchFSInfo);
    }
    sim().ClearRequests();
    SRepositoryInfoLib repository;
    EXPECT_EQ(
        facade.GetRepositoryInfo("", "0004fb00000300000000000000000r02", repository, MIN_VM_PROPS),
        row.result);
    EXPECT_EQ(RequestPaths().size(), row.requests);
  }
}

// A facade given the flag in code skips the file system; a value in the
// settings store, read at each fill, still wins.
TEST_F(InventoryTest, SkipFlagGivenInCodeHoldsUnlessTheStoreSaysOtherwise) {
  PutRepository("0004fb00000300000000000000000r02", {}, kMissing);
  // The flag is set on a loaded copy before the facade is built from it. The fixture's own facade
  // is not touched.
  OracleVMSettings settings = OracleVMSettings::Load();
  settings.skipFetchFSInfo = true;
  COracleVMWrapper given(settings);
  // The new facade has its own connection to open; the one made in SetUp belongs to the fixture's
  // facade.
  ASSERT_TRUE(given.Connect(host(), user(), password()));
  SettingsStore::ClearOverride(OracleVMSettingKeys::kSection,
                               OracleVMSettingKeys::kSkipFetchFSInfo);
  // The first pass stores nothing, so the flag given in code applies: success after one request.
  // The second stores false, which wins over the flag, so the missing file system is read and the
  // call fails after two.
  for (const char* stored : {"", "false"}) {
    SCOPED_TRACE(stored);
    if (*stored != '\0') {
      SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                                 OracleVMSettingKeys::kSkipFetchFSInfo, stored);
    }
    sim().ClearRequests();
    SRepositoryInfoLib repository;
    EXPECT_EQ(
        given.GetRepositoryInfo("", "0004fb00000300000000000000000r02", repository, MIN_VM_PROPS),
        *stored == '\0');
    EXPECT_EQ(RequestPaths().size(), *stored == '\0' ? 1u : 2u);
  }
}

TEST_F(InventoryTest, RepositoryListStopsAtTheFirstFailingFill) {
  PutFileSystem("0004fb00000500000000000000000f01", {});
  PutRepository("0004fb00000300000000000000000r01", {});
  PutRepository("0004fb00000300000000000000000r02", {});
  // The inventory decides the order in which repositories are listed, so it is asked for that
  // order before one of them is made to fail. The failing one must come first, or the stop could
  // not be seen.
  const std::vector<std::string> order = sim().inventory().Ids("Repository");
  ASSERT_EQ(order.size(), 2u);
  // Both repositories are put again under the same ids: the first now points to a missing file
  // system, the second to a good one.
  PutRepository(order[0], {}, kMissing);
  PutRepository(order[1], {}, "0004fb00000500000000000000000f01");

  std::vector<SRepositoryInfoLib> repositories;
  EXPECT_FALSE(facade.GetRepositoryInfoList(repositories, VM_PROP_VM_HOST_INFO));
  // Both records are handed back although the call fails. The empty type of the second shows that
  // its fill was never reached.
  ASSERT_EQ(repositories.size(), 2u);
  EXPECT_EQ(repositories[1].fileSystemId.fileSystemType, "");
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{"Repository", std::string("FileSystem/") + kMissing}));

  // Id-only records have no file system to read.
  sim().ClearRequests();
  // The same inventory that just failed now succeeds, because the smallest mask lists only ids and
  // leads to no fill.
  EXPECT_TRUE(facade.GetRepositoryInfoList(repositories, MIN_VM_PROPS));
  EXPECT_EQ(RequestPaths(), std::vector<std::string>{"Repository/id"});
}

TEST_F(InventoryTest, LookupsWithoutFillSendOneRequestAndCopyTheError) {
  docs().Put("Network", docs().Doc("Network", "c0a80100", "192.168.1.0"));
  docs().Put("VirtualDisk", docs().Doc("VirtualDisk", "EMPTY_CDROM", "EMPTY_CDROM"));
  PutVm(kVm, "vm-1", kServer1);

  SNetworkInfoLib network;
  std::vector<SNetworkInfoLib> networks;
  std::vector<SVMInfoLib> vms;
  SDiskInfoLib disk;
  std::string text;
  // The full mask is passed to show that it adds no request: a network has no nested details to
  // read.
  EXPECT_TRUE(facade.GetNetworkInfo("", "c0a80100", network, VM_PROP_ALL));
  EXPECT_TRUE(facade.GetNetworkInfoList(networks, VM_PROP_ALL));
  EXPECT_TRUE(facade.GetDiskInfo("EMPTY_CDROM", disk));
  EXPECT_TRUE(facade.GetVMConfigJSON("", kVm, text));
  EXPECT_TRUE(facade.GetVMInfoList(vms, MIN_VM_PROPS));
  EXPECT_EQ(vms[0].vmRunState, "");
  // Five calls and five paths. The VM list read with the smallest mask goes to Vm/id, which is why
  // its record has no run state.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{"Network/c0a80100", "Network", "VirtualDisk/EMPTY_CDROM",
                                      std::string("Vm/") + kVm, "Vm/id"}));

  SPoolInfoLib pool;
  EXPECT_FALSE(facade.GetPoolInfo("no such pool", "", pool, VM_PROP_ALL));
  // A name that is not found gives a fixed text, while the failed read by id below gives one that
  // contains the id.
  EXPECT_EQ(facade.GetLastError(), "Could not find pool");
  SVMInfoLib vm;
  EXPECT_FALSE(facade.GetVMInfo("", kMissing, vm, VM_PROP_ALL));
  EXPECT_NE(facade.GetLastError().find(kMissing), std::string::npos) << facade.GetLastError();
}

TEST_F(InventoryTest, DefaultSiteReadsWhole) {
  // This fills the inventory that SetUp emptied. The counts and names below come from the default
  // site, so a change to that site has to be matched here.
  sim().inventory().LoadDefault();
  // The lambda is generic because it is used on disks as well as repositories. It keeps the order,
  // as Ids does, but gives names, which read better for the default site.
  auto names = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.id.name);
    return out;
  };

  std::vector<SRepositoryInfoLib> repositories;
  ASSERT_TRUE(facade.GetRepositoryInfoList(repositories, VM_PROP_ALL_DS));
  ASSERT_EQ(repositories.size(), 3u);
  for (const SRepositoryInfoLib& repository : repositories) {
    SCOPED_TRACE(repository.id.name);
    // Only repo-nfs may come out as NFS, so this also catches a type carried over from one
    // repository to the next.
    EXPECT_EQ(repository.fileSystemId.fileSystemType,
              repository.id.name == "repo-nfs" ? "NFS" : "OCFS");
  }

  SVMInfoLib db;
  ASSERT_TRUE(facade.GetVMInfo("db01", "", db, VM_PROP_ALL));
  EXPECT_EQ(names(db.physicalDisks), std::vector<std::string>{"db01-data-lun"});
  EXPECT_FALSE(db.virtualDisks.empty());
  EXPECT_FALSE(db.serverOvmVersion.empty());
  // An ASSERT, because the next line reads the first element and would be undefined on an empty
  // list.
  ASSERT_FALSE(db.virtualNicIds.empty());
  EXPECT_FALSE(db.virtualNicIds[0].macAddress.empty());

  std::vector<SHostInfoLib> hosts;
  ASSERT_TRUE(facade.GetHostInfoList(hosts, VM_PROP_HOST_DS_LIST));
  ASSERT_EQ(hosts.size(), 4u);
  for (const SHostInfoLib& host : hosts) {
    SCOPED_TRACE(host.id.name);
    // True only when the name starts with ovs-prod. Such a host is expected to carry repo-prod and
    // any other repo-lab, while repo-nfs is presented to all four and comes last.
    const bool prod = host.id.name.rfind("ovs-prod", 0) == 0;
    EXPECT_EQ(names(host.presentedRepositories),
              (std::vector<std::string>{prod ? "repo-prod" : "repo-lab", "repo-nfs"}));
  }
}

}  // namespace
