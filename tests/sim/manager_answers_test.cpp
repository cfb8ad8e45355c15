// The facade against answers a real manager gives that a lenient simulator
// never did: a second login, null lists, a job that names nothing, a VM's
// own disk limit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMConnection.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::Answer;
namespace json = boost::json;

namespace {

using ManagerAnswersTest = ovmtest::ConnectedFacadeFixture;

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

namespace {

// A clone runs child jobs: the parent is done before them, and one of them
// can fail while the parent's own part succeeded.
TEST_F(ManagerAnswersTest, AJobIsDoneWhenItsChildrenAreAndFailsWithThem) {
  sim().SetJobPolls(2);
  std::vector<SJobProgress> seen;
  facade.SetJobObserver([&seen](const SJobProgress& progress) { seen.push_back(progress); });
  SVMInfoLib source("web02", "");
  ASSERT_TRUE(facade.ShutdownVM("web02", "")) << facade.GetLastError();

  SVMInfoLib clone;
  clone.id.name = "web02-copy";
  ASSERT_TRUE(facade.CloneVM(source, clone, false)) << facade.GetLastError();
  // Some poll saw the clone done with its children still running.
  bool doneBeforeChildren = false;
  for (const SJobProgress& progress : seen) {
    doneBeforeChildren = doneBeforeChildren || (progress.done && !progress.summaryDone);
  }
  EXPECT_TRUE(doneBeforeChildren);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().finished);
  EXPECT_TRUE(seen.back().succeeded);

  ovmsim::Fault fault;
  fault.method = "PUT";
  fault.pathPattern = "Vm/.*/clone";
  fault.failChild = 0;
  fault.childJobError = "OVMAPI_4010E copy of the data disk failed";
  sim().AddFault(fault);
  SVMInfoLib second;
  second.id.name = "web02-copy2";
  seen.clear();
  EXPECT_FALSE(facade.CloneVM(source, second, false));
  EXPECT_NE(facade.GetLastError().find("OVMAPI_4010E copy of the data disk failed"),
            std::string::npos)
      << facade.GetLastError();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().succeeded);
  EXPECT_EQ(seen.back().outcome, facade.GetLastError());
}

// An aborted job fails (there is no ABORTED state) with the abort's reason.
TEST_F(ManagerAnswersTest, AnAbortedJobIsAFailure) {
  sim().SetJobPolls(3);
  // Another client of the manager aborts the job while the facade waits.
  COracleVMConnection operatorConnection;
  SRestAnswer answer;
  ASSERT_TRUE(operatorConnection.connect(host(), user(), password(), answer));
  bool aborted = false;
  facade.SetJobObserver([&](const SJobProgress& progress) {
    if (!aborted && !progress.finished) {
      aborted =
          operatorConnection.send(HTTP_REQ_PUT, "Job/" + progress.jobId + "/abort", "", answer);
    }
  });
  EXPECT_FALSE(facade.PowerOnVM("app01", ""));
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(facade.GetLastError().empty());
  SVMInfoLib vm;
  ASSERT_TRUE(facade.GetVMInfo("app01", "", vm, MIN_VM_PROPS));
  EXPECT_EQ(vm.vmRunState, "STOPPED");
}

// An observer that throws is the caller's fault: told as a Warning each
// time, and the wait and its call go on to their own end.
TEST_F(ManagerAnswersTest, AnObserverThatThrowsIsWarnedOfAndTheWaitGoesOn) {
  sim().SetJobPolls(2);
  ovmtest::LogCapture log;
  size_t calls = 0;
  facade.SetJobObserver([&calls](const SJobProgress&) {
    ++calls;
    throw std::runtime_error("observer broke");
  });
  EXPECT_TRUE(facade.PowerOnVM("app01", "")) << facade.GetLastError();
  EXPECT_GE(calls, 3u);  // the start, the polls and the end
  EXPECT_EQ(log.Count(DebugLog::Kind::Warning, "The job observer threw (observer broke)"), calls)
      << log.Dump();
  EXPECT_EQ(log.Count(DebugLog::Kind::Error, "observer"), 0u) << log.Dump();
}

class LinkHostTest : public ManagerAnswersTest {
 protected:
  // The manager writes a name into its links that resolves nowhere.
  void Customize(ovmsim::Options& options) override {
    options.linkHost = "ovm-manager.invalid:7002";
  }
};

// Fills follow the manager's links at the connected origin, whatever host
// the links name: a VM shows its disks and cards.
TEST_F(LinkHostTest, FillsFollowLinksToTheConnectedOrigin) {
  SVMInfoLib vm;
  ASSERT_TRUE(facade.GetVMInfo("web01", "", vm, VM_PROP_ALL)) << facade.GetLastError();
  EXPECT_EQ(vm.id.uri.rfind("https://ovm-manager.invalid:7002/", 0), 0u) << vm.id.uri;
  ASSERT_EQ(vm.vmDiskMappingIds.size(), 3u);
  EXPECT_EQ(vm.virtualDisks.size(), 3u);
  ASSERT_FALSE(vm.virtualNicIds.empty());
  EXPECT_FALSE(vm.virtualNicIds.front().macAddress.empty());
  EXPECT_FALSE(vm.serverOvmVersion.empty());
}

}  // namespace
