// The facade against answers a real manager gives that a lenient simulator
// never did: a second login, null lists, a job that names nothing, a VM's
// own disk limit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::Answer;
namespace json = boost::json;

namespace {

class ManagerAnswersTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) {
      return;
    }
    ASSERT_TRUE(facade.Connect(host(), user(), password()));
    sim().ClearRequests();
  }
  std::string IdOf(const std::string& type, const std::string& name) {
    return ovmtest::SimIdOf(sim(), type, name);
  }
  json::object Doc(const std::string& type, const std::string& id) {
    json::object document;
    EXPECT_TRUE(sim().inventory().Get(type, id, &document)) << type << "/" << id;
    return document;
  }

  COracleVMWrapper facade;
};

// Each Connect is a new login: a wrong password is refused even while the
// first session lives, and a failover to another manager sends the
// credentials there.
TEST_F(ManagerAnswersTest, EveryConnectLogsInAfresh) {
  std::unique_ptr<ovmsim::Simulator> other = StartExtraSimulator();
  ASSERT_TRUE(other != nullptr);
  COracleVMWrapper facade;
  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  sim().ClearRequests();
  EXPECT_FALSE(facade.Connect(host(), user(), password() + "-wrong"));
  EXPECT_EQ(facade.GetConnectError(), "The manager refused the user name or password (HTTP 401)");
  ASSERT_EQ(sim().Requests().size(), 1u);
  EXPECT_TRUE(sim().Requests().front().HasHeader("Authorization"));
  EXPECT_FALSE(sim().Requests().front().HasHeader("Cookie")) << "the old session was dropped";

  const std::string otherHost = other->BaseUrl().substr(8, other->BaseUrl().find(':', 8) - 8);
  EXPECT_TRUE(facade.Connect(otherHost, user(), password())) << facade.GetConnectError();
  EXPECT_EQ(facade.GetConnectError(), "");
  ASSERT_FALSE(other->Requests().empty());
  EXPECT_TRUE(other->Requests().front().HasHeader("Authorization"));
}

TEST_F(ManagerAnswersTest, ConnectToAHostWithItsPort) {
  COracleVMWrapper second;
  EXPECT_TRUE(second.Connect(host() + ":7002", user(), password())) << second.GetConnectError();
  EXPECT_FALSE(second.Connect(host() + ":notaport", user(), password()));
  EXPECT_NE(second.GetConnectError().find("Invalid manager host"), std::string::npos);
}

// The delete works on a fresh read: a manager that answers null for the
// mappings must not make the caller's old copy of them be deleted.
TEST_F(ManagerAnswersTest, DeleteWithDisksReadsTheVmAfresh) {
  const std::string vmId = IdOf("Vm", "lab-test2");
  SVMInfoLib stale;
  ASSERT_TRUE(facade.GetVMInfo("", vmId, stale, VM_PROP_VM_DISK_LIST));
  ASSERT_FALSE(stale.vmDiskMappingIds.empty());
  const size_t disksBefore = sim().inventory().Ids("VirtualDisk").size();

  json::object document = Doc("Vm", vmId);
  document["vmDiskMappingIds"] = nullptr;
  document["vmRunState"] = "STOPPED";
  sim().AddFault(Answer("GET", "^Vm/" + vmId + "$", json::serialize(document)));
  sim().ClearRequests();
  facade.DeleteVM(stale, true);
  EXPECT_FALSE(ovmtest::SimSent(sim(), "DELETE", "Vm/.*").empty()) << "the VM delete went out";
  EXPECT_TRUE(ovmtest::SimSent(sim(), "DELETE", "Vm/.*/VmDiskMapping/.*").empty());
  EXPECT_TRUE(ovmtest::SimSent(sim(), "DELETE", "Repository/.*/VirtualDisk/.*").empty());
  EXPECT_EQ(sim().inventory().Ids("VirtualDisk").size(), disksBefore);
}

// A creating job that succeeds without naming its object: no read-back by
// an empty id (which could read some other object into the record).
TEST_F(ManagerAnswersTest, CreationWhoseJobNamesNoObjectFails) {
  sim().AddFault(Answer("POST", "Repository/.*/VirtualDisk", R"({"id": {"value": "77"}})"));
  sim().AddFault(Answer("GET", "^Job/77$",
                        R"({"id": {"value": "77"}, "description": "Create disk", "done": true,
                            "jobRunState": "SUCCESS", "resultId": null})"));
  SDiskInfoLib disk;
  disk.id.name = "never-named";
  disk.size = 1 << 30;
  disk.repositoryId.value = IdOf("Repository", "repo-lab");
  facade.SetJobObserver(nullptr);
  EXPECT_FALSE(facade.CreateDisk(disk, true));
  EXPECT_EQ(facade.GetLastError(), "Job [77] [Create disk] succeeded but named no new object");
  EXPECT_FALSE(ovmtest::SimSent(sim(), "GET", "Job/77").empty()) << "the job was polled";
  EXPECT_TRUE(ovmtest::SimSent(sim(), "GET", "VirtualDisk.*").empty());
  EXPECT_TRUE(disk.id.value.empty());
}

// A VM's diskLimit bounds its slots: web01 (HVM, limit 4) has three taken.
TEST_F(ManagerAnswersTest, MappingStaysBelowTheVmsDiskLimit) {
  SVMInfoLib vm("web01", "");
  ASSERT_TRUE(facade.GetVMInfo("web01", "", vm, VM_PROP_VM_DISK_LIST));
  ASSERT_EQ(vm.diskLimit, 4);
  ASSERT_EQ(vm.vmDiskMappingIds.size(), 3u);
  std::vector<SDiskInfoLib> disks(2);
  for (size_t i = 0; i < disks.size(); ++i) {
    disks[i].id.name = "extra" + std::to_string(i);
    disks[i].size = 1 << 30;
    disks[i].repositoryId.name = "repo-prod";
    ASSERT_TRUE(facade.CreateDisk(disks[i], true)) << facade.GetLastError();
  }
  EXPECT_TRUE(facade.MapDisk(vm, disks[0], false)) << facade.GetLastError();
  sim().ClearRequests();
  EXPECT_FALSE(facade.MapDisk(vm, disks[1], false));
  EXPECT_EQ(
      facade.GetLastError(),
      "No free disk slot on VM [web01]: its 4 targets (0 to 3, its disk limit) are all taken");
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);

  disks[1].vmDiskMapping.diskTarget = 4;
  EXPECT_FALSE(facade.MapDisk(vm, disks[1], true));
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

// Two VMs of one name: a name picks neither, and the delete sends nothing.
TEST_F(ManagerAnswersTest, ASharedNamePicksNoObject) {
  const std::string web02 = IdOf("Vm", "web02");
  json::object twin = Doc("Vm", IdOf("Vm", "lab-test2"));
  twin["name"] = "web02";
  json::object& ref = twin["id"].as_object();
  ref["name"] = "web02";
  sim().inventory().Put("Vm", twin);
  sim().ClearRequests();
  EXPECT_FALSE(facade.DeleteVM("web02", "", false));
  EXPECT_NE(facade.GetLastError().find("Name [web02] matches 2 virtual machines: "),
            std::string::npos)
      << facade.GetLastError();
  EXPECT_NE(facade.GetLastError().find(web02), std::string::npos);
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

}  // namespace
