// Bulk reads: every list call and list fill gives, member by member, the
// records the object-by-object walk gives, on the default site, on a
// generated one and on one with references to objects that are gone, in a
// handful of requests; a type whose list cannot be read falls back to
// object reads with a Warning line.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "Output.h"
#include "SettingsStore.h"
#include "SimFixture.h"

using namespace OracleVMSDKWrapper;

namespace {

class BulkReadsTest : public ovmtest::SimFixture {
 protected:
  void TearDown() override {
    SettingsStore::ClearOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads);
    ovmtest::SimFixture::TearDown();
  }

  // What one list call gives, as ovmctl --json writes it, and the requests
  // it sent.
  struct Reading {
    bool ok = false;
    std::string records;
    size_t requests = 0;
  };
  using Call = std::function<bool(COracleVMWrapper&, boost::json::array&)>;

  Reading Read(bool bulk, const Call& call) {
    SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads,
                               bulk ? "true" : "false");
    COracleVMWrapper facade;
    Reading reading;
    if (!facade.Connect(host(), user(), password())) {
      ADD_FAILURE() << "no connection";
      return reading;
    }
    sim().ClearRequests();
    boost::json::array records;
    reading.ok = call(facade, records);
    reading.records = boost::json::serialize(records);
    reading.requests = sim().Requests().size();
    return reading;
  }

  // Every list call and list fill, with every detail and with none.
  static std::vector<std::pair<std::string, Call>> Calls() {
    std::vector<std::pair<std::string, Call>> calls;
    for (UINT64 props : {static_cast<UINT64>(VM_PROP_ALL), static_cast<UINT64>(MIN_VM_PROPS)}) {
      const std::string mask = props == MIN_VM_PROPS ? " (ids)" : " (all)";
      calls.emplace_back("GetVMInfoList" + mask, [props](COracleVMWrapper& f, auto& out) {
        std::vector<SVMInfoLib> list;
        const bool ok = f.GetVMInfoList(list, props);
        out = ovmctl::ToJsonList(list);
        return ok;
      });
      calls.emplace_back("GetHostInfoList" + mask, [props](COracleVMWrapper& f, auto& out) {
        std::vector<SHostInfoLib> list;
        const bool ok = f.GetHostInfoList(list, props);
        out = ovmctl::ToJsonList(list);
        return ok;
      });
      calls.emplace_back("GetRepositoryInfoList" + mask, [props](COracleVMWrapper& f, auto& out) {
        std::vector<SRepositoryInfoLib> list;
        const bool ok = f.GetRepositoryInfoList(list, props);
        out = ovmctl::ToJsonList(list);
        return ok;
      });
      calls.emplace_back("GetPoolInfoList" + mask, [props](COracleVMWrapper& f, auto& out) {
        std::vector<SPoolInfoLib> list;
        const bool ok = f.GetPoolInfoList(list, props);
        out = ovmctl::ToJsonList(list);
        return ok;
      });
    }
    // The fills, on lists of references.
    calls.emplace_back("FillVMInfoListDetails", [](COracleVMWrapper& f, auto& out) {
      std::vector<SVMInfoLib> list;
      const bool ok =
          f.GetVMInfoList(list, MIN_VM_PROPS) && f.FillVMInfoListDetails(list, VM_PROP_ALL);
      out = ovmctl::ToJsonList(list);
      return ok;
    });
    calls.emplace_back("FillHostInfoListDetails", [](COracleVMWrapper& f, auto& out) {
      std::vector<SHostInfoLib> list;
      const bool ok =
          f.GetHostInfoList(list, VM_PROP_ALL) && f.FillHostInfoListDetails(list, VM_PROP_ALL);
      out = ovmctl::ToJsonList(list);
      return ok;
    });
    calls.emplace_back("FillRepositoryInfoListDetails", [](COracleVMWrapper& f, auto& out) {
      std::vector<SRepositoryInfoLib> list;
      const bool ok = f.GetRepositoryInfoList(list, MIN_VM_PROPS) &&
                      f.FillRepositoryInfoListDetails(list, VM_PROP_ALL);
      out = ovmctl::ToJsonList(list);
      return ok;
    });
    calls.emplace_back("FillPoolInfoListDetails", [](COracleVMWrapper& f, auto& out) {
      std::vector<SPoolInfoLib> list;
      const bool ok =
          f.GetPoolInfoList(list, VM_PROP_ALL) && f.FillPoolInfoListDetails(list, VM_PROP_ALL);
      out = ovmctl::ToJsonList(list);
      return ok;
    });
    return calls;
  }

  // Bulk and object by object agree on every call; bulk sends at most
  // maxRequests for each call of the facade (a fill after its list: two).
  void ExpectSameRecords(size_t maxRequests) {
    for (const auto& [name, call] : Calls()) {
      SCOPED_TRACE(name);
      const size_t calls = name.rfind("Fill", 0) == 0 ? 2 : 1;
      const Reading walk = Read(false, call);
      const Reading bulk = Read(true, call);
      EXPECT_TRUE(walk.ok);
      EXPECT_EQ(bulk.ok, walk.ok);
      EXPECT_EQ(bulk.records, walk.records);
      EXPECT_GT(walk.records.size(), 2u) << "nothing read";
      EXPECT_LE(bulk.requests, calls * maxRequests) << "per-object: " << walk.requests;
    }
  }
};

TEST_F(BulkReadsTest, DefaultSiteGivesTheSameRecords) { ExpectSameRecords(10); }

TEST_F(BulkReadsTest, GeneratedSiteGivesTheSameRecordsWhateverItsSize) {
  ovmsim::SiteProportions shape;
  shape.vms = 60;
  shape.vmsPerServer = 12;
  shape.disksPerVm = 3;
  shape.nicsPerVm = 2;
  shape.repositories = 3;
  std::string error;
  ASSERT_TRUE(sim().inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
  ExpectSameRecords(10);
}

// A disk, a card and a server that are gone while references to them stay:
// the walk's read of each fails and is skipped, and so is bulk's lookup.
TEST_F(BulkReadsTest, ReferencesToObjectsThatAreGoneAreSkippedAlike) {
  ovmsim::Inventory& inventory = sim().inventory();
  ASSERT_TRUE(inventory.Remove("VirtualDisk", inventory.Ids("VirtualDisk").front()));
  ASSERT_TRUE(inventory.Remove("VirtualNic", inventory.Ids("VirtualNic").front()));
  ASSERT_TRUE(inventory.Remove("VmDiskMapping", inventory.Ids("VmDiskMapping").back()));
  ExpectSameRecords(10);
}

// When one type's list fails, its objects are read one by one: the records
// are the same, a Warning line names the type, and only that type costs a
// request per object.
TEST_F(BulkReadsTest, AFailedListFallsBackToObjectReads) {
  ovmsim::Fault fault;
  fault.method = "GET";
  fault.pathPattern = "VirtualNic";
  fault.httpStatus = 500;
  fault.errorMessage = "list unavailable";
  sim().AddFault(fault);
  const Call vms = Calls().front().second;  // GetVMInfoList (all)
  const Reading walk = Read(false, vms);
  ovmtest::LogCapture log;
  const Reading bulk = Read(true, vms);
  ASSERT_TRUE(bulk.ok);
  EXPECT_EQ(bulk.records, walk.records);
  EXPECT_EQ(log.Count(DebugLog::Kind::Warning, "Bulk read of [VirtualNic] failed"), 1u)
      << log.Dump();
  size_t nicReads = 0;
  size_t otherReads = 0;
  for (const std::string& path : RequestPaths()) {
    (path.rfind("VirtualNic/", 0) == 0 ? nicReads : otherReads) += 1;
  }
  EXPECT_EQ(nicReads, sim().inventory().Count("VirtualNic"));
  EXPECT_LE(otherReads, 8u);
}

// A reference by a name two VMs carry: the walk's lookup picks neither, and
// neither may bulk's index (it must not take the first of them).
TEST_F(BulkReadsTest, ASharedNameFillsNoRecordInBulkEither) {
  ovmsim::Inventory& inventory = sim().inventory();
  boost::json::object twin;
  ASSERT_TRUE(inventory.Get("Vm", inventory.Ids("Vm").front(), &twin));
  const std::string shared(twin.at("name").as_string());
  twin["id"].as_object()["value"] = "0004fb0000060000aaaaaaaaaaaaaaaa";
  inventory.Put("Vm", twin);
  const Call fill = [shared](COracleVMWrapper& f, boost::json::array& out) {
    std::vector<SHostInfoLib> hosts;
    if (!f.GetHostInfoList(hosts, MIN_VM_PROPS) || hosts.empty()) return false;
    hosts.resize(1);
    hosts[0].vmIds = {SVMInfoLib(shared, "")};
    const bool ok = f.FillHostInfoListDetails(hosts, VM_PROP_HOST_VM_LIST);
    out = ovmctl::ToJsonList(hosts[0].vmIds);
    return ok;
  };
  const Reading walk = Read(false, fill);
  const Reading bulk = Read(true, fill);
  EXPECT_EQ(bulk.ok, walk.ok);
  EXPECT_EQ(bulk.records, walk.records);
  EXPECT_EQ(walk.records.find("0004fb00000600"), std::string::npos) << walk.records;
}

// Single-object calls read object by object whatever the setting.
TEST_F(BulkReadsTest, SingleObjectCallsStayPerObject) {
  const std::string vmId = sim().inventory().Ids("Vm").front();
  const Call one = [vmId](COracleVMWrapper& f, boost::json::array& out) {
    SVMInfoLib vm;
    const bool ok = f.GetVMInfo("", vmId, vm, VM_PROP_ALL);
    out.push_back(ovmctl::ToJson(vm));
    return ok;
  };
  const Reading walk = Read(false, one);
  const Reading bulk = Read(true, one);
  EXPECT_EQ(bulk.records, walk.records);
  EXPECT_EQ(bulk.requests, walk.requests);
  for (const std::string& path : RequestPaths()) {
    EXPECT_NE(path, "VmDiskMapping") << "a whole list read for one VM";
  }
}

// An ISO every tenth VM maps: reached through a VM's fill, the disk lists
// that VM's mapping only, in bulk and object by object alike; read by
// itself it lists every VM's.
TEST_F(BulkReadsTest, AFilledDiskListsOnlyTheMappingItWasReachedThrough) {
  ovmsim::SiteProportions shape;
  shape.vms = 40;
  std::string error;
  ASSERT_TRUE(sim().inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
  std::map<std::string, size_t> mappedBy;  // disk id -> VMs mapping it, per walk
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "object by object");
    SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads,
                               bulk ? "true" : "false");
    COracleVMWrapper facade;
    ASSERT_TRUE(facade.Connect(host(), user(), password()));
    std::vector<SVMInfoLib> vms;
    ASSERT_TRUE(facade.GetVMInfoList(vms, VM_PROP_VM_DISK_LIST));
    mappedBy.clear();
    for (const SVMInfoLib& vm : vms) {
      for (const SDiskInfoLib& disk : vm.virtualDisks) {
        ASSERT_EQ(disk.vmDiskMappingIds.size(), 1u) << disk.id.value;
        EXPECT_EQ(disk.vmDiskMappingIds[0].value, disk.vmDiskMapping.id.value);
        EXPECT_EQ(disk.vmDiskMapping.vmId.value, vm.id.value);
        ++mappedBy[disk.id.value];
      }
    }
    const auto shared = std::max_element(mappedBy.begin(), mappedBy.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
    ASSERT_GE(shared->second, 4u);
    SDiskInfoLib disk;
    ASSERT_TRUE(facade.GetDiskInfo(shared->first, disk));
    EXPECT_EQ(disk.vmDiskMappingIds.size(), shared->second);
  }
}

}  // namespace

namespace {

// Review: a generated site of 1,000 VMs (an ISO every tenth VM maps):
// GetVMInfoList with every detail gives the same records in bulk and object
// by object, and the shared ISO read by its id lists every VM's mapping.
TEST_F(BulkReadsTest, AThousandVmSiteGivesTheSameRecordsAndTheIsoListsEveryMapping) {
  ovmsim::SiteProportions shape;
  shape.vms = 1000;
  std::string error;
  ASSERT_TRUE(sim().inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
  const Call vms = Calls().front().second;  // GetVMInfoList (all)
  const Reading walk = Read(false, vms);
  const Reading bulk = Read(true, vms);
  ASSERT_TRUE(walk.ok && bulk.ok);
  EXPECT_EQ(bulk.records, walk.records);
  EXPECT_LE(bulk.requests, 10u);
  std::map<std::string, size_t> mappingsOf;  // disk id -> mappings naming it
  for (const std::string& id : sim().inventory().Ids("VmDiskMapping")) {
    boost::json::object mapping;
    ASSERT_TRUE(sim().inventory().Get("VmDiskMapping", id, &mapping));
    const boost::json::value* disk = mapping.if_contains("virtualDiskId");
    if (disk != nullptr && disk->is_object()) {
      ++mappingsOf[std::string(disk->at("value").as_string())];
    }
  }
  const auto iso = std::max_element(mappingsOf.begin(), mappingsOf.end(),
                                    [](auto& a, auto& b) { return a.second < b.second; });
  ASSERT_GE(iso->second, 100u);
  for (const bool bulkReads : {false, true}) {
    SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads,
                               bulkReads ? "true" : "false");
    COracleVMWrapper facade;
    ASSERT_TRUE(facade.Connect(host(), user(), password()));
    SDiskInfoLib disk;
    ASSERT_TRUE(facade.GetDiskInfo(iso->first, disk));
    EXPECT_EQ(disk.vmDiskMappingIds.size(), iso->second);
  }
}

}  // namespace
