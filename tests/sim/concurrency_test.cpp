// Parallel use: sixteen facades on sixteen threads against one simulator,
// each reading the inventory and running create, map, clone and delete
// workflows on VMs of its own; and the simulator under sixteen clients at
// once. Every result must be right and the manager's final objects exactly
// what they were: nothing lost, nothing left behind. Run under
// ThreadSanitizer by scripts/sanitize.sh (label "concurrency").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::SimDifferences;
using ovmtest::SimIdOf;
using ovmtest::SimObjects;
using testing::IsEmpty;
namespace json = boost::json;

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 10;  // workflows per thread
// A bound on the whole run, far above its normal length, so that a slow
// machine (or ThreadSanitizer) ends with fewer rounds instead of a time-out.
constexpr auto kTimeBudget = std::chrono::seconds(30);

// Failures seen on one thread, reported on the test's own.
class Failures {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.push_back(what);
  }
  std::vector<std::string> List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
};

class ConcurrencyTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    // Jobs end as they are queued: no job holds a lock another thread's
    // write on the same pool or repository could run into.
    if (!StartSimulator(0)) {
      return;
    }
    before = SimObjects(sim());
  }

  // Runs body(thread index) on kThreads threads at once.
  template <class Body>
  void OnEveryThread(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&body, t] { body(t); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  void ExpectNoFailure(const Failures& failures) {
    for (const std::string& failure : failures.List()) {
      ADD_FAILURE() << failure;
    }
  }

  json::object before;
};

// One workflow of one thread on VMs of its own: create a VM, create a disk
// and map it, read both back, clone the VM, delete the clone and the VM with
// their disks. Each step's result is checked against the manager's answer.
bool Workflow(COracleVMWrapper& facade, const std::string& prefix, const std::string& sharedVmId,
              size_t sharedDisks, Failures& failures) {
  auto fail = [&](const std::string& step) {
    failures.Add(prefix + ": " + step + ": " + facade.GetLastError());
    return false;
  };
  // Reads that every thread makes of the same objects.
  std::vector<SVMInfoLib> vms;
  if (!facade.GetVMInfoList(vms, MIN_VM_PROPS) || vms.empty()) {
    return fail("list the VMs");
  }
  SVMInfoLib shared;
  if (!facade.GetVMInfo("", sharedVmId, shared, VM_PROP_ALL) || shared.id.name != "web01" ||
      shared.virtualDisks.size() != sharedDisks) {
    return fail("read web01 with its disks");
  }

  SVMInfoLib vm(prefix + "-vm", "");
  vm.serverPoolId.name = "pool-lab";
  vm.repositoryId.name = "repo-lab";
  vm.memory = 1024;
  vm.memoryLimit = 1024;
  vm.cpuCount = 1;
  vm.vmDomainType = "XEN_HVM";
  std::string config;
  if (!facade.GetVMConfigJSON("", sharedVmId, config)) {
    return fail("read web01's configuration");
  }
  if (!facade.CreateVMFromJSON(config, vm) || vm.id.value.empty() || vm.id.name != prefix + "-vm") {
    return fail("create the VM");
  }

  SDiskInfoLib disk;
  disk.id.name = prefix + "-disk";
  disk.size = 1ull << 30;
  disk.repositoryId.name = "repo-lab";
  if (!facade.CreateDisk(disk, true) || disk.id.value.empty() || disk.id.name != prefix + "-disk") {
    return fail("create the disk");
  }
  if (!facade.MapDisk(vm, disk, false)) {
    return fail("map the disk");
  }
  SVMInfoLib mapped;
  if (!facade.GetVMInfo("", vm.id.value, mapped, VM_PROP_VM_DISK_LIST) ||
      mapped.virtualDisks.size() != 1 || mapped.virtualDisks[0].id.value != disk.id.value) {
    return fail("read the VM with its one disk");
  }

  SVMInfoLib clone;
  clone.id.name = prefix + "-clone";
  if (!facade.CloneVM(mapped, clone, false) || clone.id.name != prefix + "-clone" ||
      clone.id.value == vm.id.value || clone.virtualDisks.size() != 1 ||
      clone.virtualDisks[0].id.value == disk.id.value) {
    return fail("clone the VM with a copy of its disk");
  }
  if (!facade.DeleteVM(clone, true)) {
    return fail("delete the clone with its disk");
  }
  if (!facade.DeleteVM(mapped, true)) {
    return fail("delete the VM with its disk");
  }
  SVMInfoLib gone;
  if (facade.GetVMInfo("", vm.id.value, gone, MIN_VM_PROPS)) {
    return fail("the deleted VM is still there");
  }
  return true;
}

TEST_F(ConcurrencyTest, SixteenFacadesRunWorkflowsOnTheirOwnVMs) {
  const std::string sharedVmId = SimIdOf(sim(), "Vm", "web01");
  size_t sharedDisks = 0;
  {
    COracleVMWrapper probe;
    ASSERT_TRUE(probe.Connect(host(), user(), password()));
    SVMInfoLib shared;
    ASSERT_TRUE(probe.GetVMInfo("", sharedVmId, shared, VM_PROP_ALL));
    sharedDisks = shared.virtualDisks.size();
  }

  Failures failures;
  std::mutex countMutex;
  int completed = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  OnEveryThread([&](int t) {
    COracleVMWrapper facade;  // made on its own thread, as a caller would
    if (!facade.Connect(host(), user(), password())) {
      failures.Add("thread " + std::to_string(t) + ": cannot connect");
      return;
    }
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
      const std::string prefix = "t" + std::to_string(t) + "-r" + std::to_string(round);
      if (!Workflow(facade, prefix, sharedVmId, sharedDisks, failures)) {
        return;
      }
      std::lock_guard<std::mutex> lock(countMutex);
      ++completed;
    }
  });

  ExpectNoFailure(failures);
  EXPECT_GE(completed, kThreads) << "every thread completed at least one workflow";
  RecordProperty("workflows_completed", completed);
  std::printf("%d threads x workflows: %d completed\n", kThreads, completed);
  EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty())
      << "every VM, disk and mapping made was deleted, and nothing else was touched";
}

TEST_F(ConcurrencyTest, SimulatorUnderSixteenClientsLosesNoRequest) {
  constexpr int kReads = 50;
  constexpr int kDisks = 4;
  const std::string vmId = SimIdOf(sim(), "Vm", "web01");
  const std::string repositoryId = SimIdOf(sim(), "Repository", "repo-lab");
  sim().ClearRequests();

  Failures failures;
  OnEveryThread([&](int t) {
    COracleVMWrapper facade;
    if (!facade.Connect(host(), user(), password())) {  // GET Manager
      failures.Add("client " + std::to_string(t) + ": cannot connect");
      return;
    }
    for (int i = 0; i < kReads; ++i) {  // one GET each
      SVMInfoLib vm;
      if (!facade.GetVMInfo("", vmId, vm, MIN_VM_PROPS) || vm.id.name != "web01") {
        failures.Add("client " + std::to_string(t) + ": read " + std::to_string(i));
      }
    }
    for (int i = 0; i < kDisks; ++i) {
      // POST and the read back: jobs end when queued, so the write's answer
      // shows it done and no poll follows.
      SDiskInfoLib disk;
      disk.id.name = "load-" + std::to_string(t) + "-" + std::to_string(i);
      disk.size = 1ull << 20;
      disk.repositoryId.value = repositoryId;
      if (!facade.CreateDisk(disk, true)) {
        failures.Add("client " + std::to_string(t) + ": create " + disk.id.name);
        continue;
      }
      if (!facade.DeleteDisk(disk)) {  // the read and DELETE
        failures.Add("client " + std::to_string(t) + ": delete " + disk.id.name);
      }
    }
  });

  ExpectNoFailure(failures);
  const size_t perClient = 1 + kReads + kDisks * 4;
  EXPECT_EQ(sim().Requests().size(), kThreads * perClient) << "each request recorded once";
  EXPECT_EQ(ovmtest::SimSent(sim(), "POST", "Repository/.*").size(),
            static_cast<size_t>(kThreads * kDisks));
  EXPECT_EQ(ovmtest::SimSent(sim(), "DELETE", "Repository/.*").size(),
            static_cast<size_t>(kThreads * kDisks));
  EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty());
}

}  // namespace
