// Bad input from the caller: empty and path-like ids, huge names, JSON that
// is not JSON, power changes that do not exist and records that lack what a
// workflow needs. Each must give a clean false with a reason, send no write,
// and leave every object of the manager as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Documents.h"
#include "LogCapture.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::SimDifferences;
using ovmtest::SimObjects;
using ovmtest::SimWrites;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
namespace json = boost::json;

namespace {

const char kRestRoot[] = "/ovm/core/wsapi/rest/";

class BadInputTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) {
      return;
    }
    vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
    repositoryId = ovmtest::SimIdOf(sim(), "Repository", "repo-lab");
    ASSERT_FALSE(vmId.empty());
    facade = std::make_unique<COracleVMWrapper>();
    ASSERT_TRUE(facade->Connect(host(), user(), password()));
    before = SimObjects(sim());
    sim().ClearRequests();
  }

  // The call sent no write and changed no object.
  void ExpectNoWriteAndNoChange() {
    EXPECT_EQ(SimWrites(sim()), 0u);
    EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty());
  }
  // Every request went to the resource it names: no query, fragment or dot
  // segment came out of an id, and the path decodes to what was meant.
  void ExpectEveryRequestOn(const std::vector<std::string>& allowedPaths) {
    for (const auto& request : sim().Requests()) {
      SCOPED_TRACE(request.method + " " + request.target);
      ASSERT_EQ(request.target.rfind(kRestRoot, 0), 0u);
      const std::string path = request.target.substr(sizeof kRestRoot - 1);
      EXPECT_EQ(path.find_first_of("?#"), std::string::npos);
      EXPECT_THAT(allowedPaths, testing::Contains(ovmsim::PercentDecode(path)));
    }
  }

  ovmtest::LogCapture log;
  std::string vmId;
  std::string repositoryId;
  std::unique_ptr<COracleVMWrapper> facade;
  json::object before;
};

// ---------------------------------------------------------------------------
// Ids that look like paths

TEST_F(BadInputTest, IdsWithPathCharactersReachNoOtherObject) {
  const std::string ids[] = {
      "/",
      "?",
      "#",
      "%",
      " ",
      "\n",
      ".",
      "..",
      "id",
      "%2F",
      "../ServerPool",
      "../../../Manager",
      vmId + "/stop",
      vmId + "?x=1",
      vmId + "#top",
      vmId + " ",
      vmId + "\r\nX-Injected: 1",
      "a/../" + vmId,
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(testing::PrintToString(id));
    sim().ClearRequests();
    facade = std::make_unique<COracleVMWrapper>();
    ASSERT_TRUE(facade->Connect(host(), user(), password()));
    sim().ClearRequests();

    SVMInfoLib vm;
    EXPECT_FALSE(facade->GetVMInfo("", id, vm, VM_PROP_ALL));
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
    EXPECT_FALSE(facade->ShutdownVM("", id));
    SDiskInfoLib disk;
    EXPECT_FALSE(facade->GetDiskInfo(id, disk));
    // A delete of an object the manager does not have may count as done;
    // it must not have reached another object.
    facade->DeleteVM("", id, false);
    disk.id.value = id;
    facade->DeleteDisk(disk);

    ExpectEveryRequestOn({"Vm/" + id, "VirtualDisk/" + id});
    for (const auto& request : sim().Requests()) {
      EXPECT_FALSE(request.HasHeader("X-Injected"));
    }
    EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty());
  }
}

// The dot segments would be squashed on the way ("Vm/.." is the REST root):
// they are refused before anything is sent.
TEST_F(BadInputTest, DotSegmentIdsAreRefusedWithoutARequest) {
  for (const std::string id : {".", ".."}) {
    SCOPED_TRACE(id);
    SVMInfoLib vm;
    EXPECT_FALSE(facade->GetVMInfo("", id, vm, MIN_VM_PROPS));
    EXPECT_THAT(facade->GetLastError(), HasSubstr("Invalid object id"));
    EXPECT_FALSE(facade->DeleteVM("", id, false));
    EXPECT_THAT(facade->GetLastError(), HasSubstr("Invalid object id"));
  }
  EXPECT_TRUE(sim().Requests().empty());
}

// ---------------------------------------------------------------------------
// Empty ids and names, records missing what a workflow needs

TEST_F(BadInputTest, EmptyIdsNamesAndRecordsFailCleanly) {
  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  SVMInfoLib vm;
  SHostInfoLib server;
  SPoolInfoLib pool;
  SRepositoryInfoLib repository;
  SNetworkInfoLib network;
  SDiskInfoLib disk;
  SVMNetworkCardInfoLib card;
  std::string text;
  bool found = false;
  // The facade is made anew for each case: calls go through this.
  auto f = [this]() -> COracleVMWrapper& { return *facade; };
  const Case cases[] = {
      {"GetVMInfo", [&] { return f().GetVMInfo("", "", vm, VM_PROP_ALL); }},
      {"GetHostInfo", [&] { return f().GetHostInfo("", "", server, VM_PROP_ALL); }},
      {"GetPoolInfo", [&] { return f().GetPoolInfo("", "", pool, VM_PROP_ALL); }},
      {"GetRepositoryInfo", [&] { return f().GetRepositoryInfo("", "", repository, 0); }},
      {"GetFileSystemInfo",
       [&] {
         SFileSystemInfoLib fileSystem;
         return f().GetFileSystemInfo("", "", fileSystem, MIN_VM_PROPS);
       }},
      {"GetNetworkInfo", [&] { return f().GetNetworkInfo("", "", network, VM_PROP_ALL); }},
      {"GetDiskInfo", [&] { return f().GetDiskInfo("", disk); }},
      {"GetVMConfigJSON", [&] { return f().GetVMConfigJSON("", "", text); }},
      {"GetVMConfigFileContent", [&] { return f().GetVMConfigFileContent("", "", text); }},
      {"PowerOnVM", [&] { return f().PowerOnVM("", ""); }},
      {"DeleteVM", [&] { return f().DeleteVM("", "", false); }},
      {"DeleteVM with disks", [&] { return f().DeleteVM("", "", true); }},
      {"CreateVMFromVMInfo without placement",
       [&] {
         SVMInfoLib record("no-placement", "");
         return f().CreateVMFromVMInfo(record);
       }},
      {"CreateVMFromVMInfo without repository",
       [&] {
         SVMInfoLib record("no-repository", "");
         record.serverPoolId.name = "pool-lab";
         return f().CreateVMFromVMInfo(record);
       }},
      {"CreateDisk without repository",
       [&] {
         SDiskInfoLib record;
         record.id.name = "nowhere";
         record.size = 1 << 30;
         return f().CreateDisk(record, true);
       }},
      {"DeleteDisk without id", [&] { return f().DeleteDisk(SDiskInfoLib()); }},
      {"MapDisk without disk id",
       [&] {
         SVMInfoLib target("", vmId);
         SDiskInfoLib none;
         return f().MapDisk(target, none, false);
       }},
      {"MapDisk without VM", [&] { return f().MapDisk("", "", disk, false); }},
      {"UnmapDisk without disk id",
       [&] {
         SVMInfoLib target("", vmId);
         SDiskInfoLib none;
         return f().UnmapDisk(target, none);
       }},
      {"UnmapAllDisks", [&] { return f().UnmapAllDisks("", ""); }},
      {"AddNicToVM without network",
       [&] {
         SVMInfoLib target("", vmId);
         return f().AddNicToVM(target, card);
       }},
      {"CloneVM without source",
       [&] {
         SVMInfoLib clone;
         return f().CloneVM(SVMInfoLib(), clone, false);
       }},
      {"CheckNetworkMACAddress without network",
       [&] { return f().CheckNetworkMACAddress(SNetworkInfoLib(), "00:21:f6:00:00:01", found); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facade = std::make_unique<COracleVMWrapper>();
    ASSERT_TRUE(facade->Connect(host(), user(), password()));
    log.Clear();
    EXPECT_FALSE(c.call());
    // A facade made anew holds no older text: this one is the call's own.
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
  }
  ExpectNoWriteAndNoChange();
}

// ---------------------------------------------------------------------------
// Very long names

TEST_F(BadInputTest, HundredKilobyteNamesAndIds) {
  const std::string huge(100 * 1024, 'n');
  SVMInfoLib vm;
  EXPECT_FALSE(facade->GetVMInfo(huge, "", vm, MIN_VM_PROPS));
  EXPECT_EQ(facade->GetLastError(), "Could not find virtual machine");
  SRepositoryInfoLib repository;
  EXPECT_FALSE(facade->GetRepositoryInfo(huge, "", repository, MIN_VM_PROPS));
  EXPECT_EQ(facade->GetLastError(), "Could not find repository");

  facade = std::make_unique<COracleVMWrapper>();
  ASSERT_TRUE(facade->Connect(host(), user(), password()));
  EXPECT_FALSE(facade->GetVMInfo("", huge, vm, MIN_VM_PROPS)) << "an id no manager has";
  EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
  EXPECT_FALSE(facade->ShutdownVM("", huge));
  ExpectNoWriteAndNoChange();

  // A huge name is the caller's to choose: it goes out whole and comes back
  // whole, or the call fails with a reason.
  SDiskInfoLib disk;
  disk.id.name = huge;
  disk.size = 1ull << 30;
  disk.repositoryId.value = repositoryId;
  if (facade->CreateDisk(disk, true)) {
    EXPECT_EQ(disk.id.name, huge);
    EXPECT_EQ(
        ovmsim::StringMember(ovmtest::SimDocument(sim(), "VirtualDisk", disk.id.value), "name"),
        huge);
    EXPECT_TRUE(facade->DeleteDisk(disk)) << facade->GetLastError();
  } else {
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
  }
  EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty());
}

// ---------------------------------------------------------------------------
// Configuration JSON that is not JSON

TEST_F(BadInputTest, CreateVMFromInvalidJsonSendsNothing) {
  const std::string texts[] = {
      "",
      "{",
      "[]",
      "null",
      "\"a string\"",
      "{\"name\": \"x\"} trailing",
      "{\"name\": \"x\",}",
      std::string(100, '[') + std::string(100, ']'),
      "{\"name\": \"\xff\xfe\"}",
      std::string("{\"name\": \"a\0b\"}", 15),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    log.Clear();
    SVMInfoLib vm("from-bad-json", "");
    vm.serverPoolId.name = "pool-lab";
    vm.repositoryId.name = "repo-lab";
    EXPECT_FALSE(facade->CreateVMFromJSON(text, vm));
    EXPECT_TRUE(vm.id.value.empty());
    EXPECT_GT(log.Count(DebugLog::Kind::Error, ""), 0u) << "no reason anywhere";
  }
  ExpectNoWriteAndNoChange();
}

// ---------------------------------------------------------------------------
// Power changes that do not exist

TEST_F(BadInputTest, UnsupportedPowerValuesSendNoWrite) {
  for (int value : {4, 7, 255, -1}) {
    SCOPED_TRACE(value);
    log.Clear();
    EXPECT_FALSE(facade->ChangeVMPowerState("", vmId, static_cast<EVMPowerStateChange>(value)));
    EXPECT_TRUE(
        log.Has(DebugLog::Kind::Error, "Unsupported power state [" + std::to_string(value) + "]"))
        << log.Dump();
  }
  ExpectNoWriteAndNoChange();
}

}  // namespace
