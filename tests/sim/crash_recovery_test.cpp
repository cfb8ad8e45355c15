// Crash safety of the journaled workflows: a workflow runs in a child
// process that is killed (SIGKILL) at each of its write steps in turn, the
// write sent and its job running, then the job ended; recovery then runs.
// For every crash point the simulator afterwards holds what it held before
// the workflow, or the workflow's intended end, and nothing else changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"
#include "TempFiles.h"

using namespace OracleVMSDKWrapper;
using namespace OracleVMSettingKeys;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

class CrashRecoveryTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) return;
    root = ovmtest::MakeTempFolder("ovm-crash");
    ASSERT_FALSE(root.empty());
    journalDir = root + "/ovmctl";
    fs::create_directories(journalDir);
    SettingsStore::SetOverride(kSection, kJournalDir, journalDir);
    SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "0");
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
    SimFixture::TearDown();
  }

  ovmtest::RunningChild Spawn(const std::vector<std::string>& args) {
    ovmtest::Exec exec;
    exec.argv = args;
    exec.env = {"OVM_PASSWORD=" + password(), "OVM_CA_FILE=" + caFile(),
                "OVM_JOURNAL_DIR=" + journalDir, "XDG_STATE_HOME=" + root, "HOME=" + root};
    return ovmtest::RunningChild(exec);
  }
  // The jobs a workflow child saw, in order, by description.
  static std::vector<std::string> JobsOf(const ovmtest::RunningChild& child) {
    std::vector<std::string> jobs;
    std::istringstream lines(child.rest());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("JOB ", 0) == 0) jobs.push_back(line.substr(4));
    }
    return jobs;
  }
  std::vector<std::string> Ovmctl(const std::vector<std::string>& command) {
    std::vector<std::string> args = {OVMCTL_PATH, "--host",      host(), "--ca-file",
                                     caFile(),    "--poll-secs", "1"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  size_t Records() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(journalDir)) {
      count += entry.path().extension() == ".journal";
    }
    return count;
  }
  // Requests matching since index `from` of the wire record.
  bool SentSince(size_t from, const std::string& method, const std::string& pattern) {
    const auto requests = sim().Requests();
    const std::regex wanted(pattern);
    for (size_t i = from; i < requests.size(); ++i) {
      const std::string path = requests[i].target.substr(requests[i].target.find("/rest/") + 6);
      if (requests[i].method == method && std::regex_match(path, wanted)) return true;
    }
    return false;
  }
  size_t IndexOf(const std::string& method, const std::string& pattern) {
    const auto requests = sim().Requests();
    const std::regex wanted(pattern);
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string path = requests[i].target.substr(requests[i].target.find("/rest/") + 6);
      if (requests[i].method == method && std::regex_match(path, wanted)) return i;
    }
    return requests.size();
  }
  // OVM_CRASH_EVERY=N takes every N-th crash point of a table only: the
  // smaller budget of a slow build (scripts/sanitize.sh).
  bool TakesNextPoint() {
    const char* text = std::getenv("OVM_CRASH_EVERY");
    const long every = text != nullptr ? std::max(1L, std::strtol(text, nullptr, 10)) : 1;
    return points_++ % every == 0;
  }
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // What a run changed, by kind: "+Type" for each object added, "-Type/id"
  // for each removed, "~Type/id" for each changed.
  static std::multiset<std::string> Shape(const std::vector<std::string>& differences) {
    std::multiset<std::string> shape;
    for (const std::string& difference : differences) {
      shape.insert(difference[0] == '+' ? difference.substr(0, difference.find('/')) : difference);
    }
    return shape;
  }
  // "restored" when nothing was added or removed and only objects the
  // workflow itself changes changed; "completed" when the change is the
  // clean run's; else a description of what differs.
  static std::string Judge(const std::multiset<std::string>& shape,
                           const std::multiset<std::string>& intended) {
    if (shape == intended) return "completed";
    for (const std::string& entry : shape) {
      if (entry[0] != '~' || intended.count(entry) == 0) {
        std::string all;
        for (const std::string& e : shape) all += e + " ";
        return "differs: " + all;
      }
    }
    return "restored";
  }

  std::string root;
  std::string journalDir;
  long points_ = 0;
};

TEST_F(CrashRecoveryTest, CloneWithCustomizerRecoversFromAKillAtEveryStep) {
  // A clean run gives the intended end and the number of jobs.
  json::object before = ovmtest::SimObjects(sim());
  sim().ClearRequests();
  ovmtest::RunningChild reference =
      Spawn({WORKFLOW_CHILD_PATH, host(), "clone", "db01", "db01-copy", "none"});
  ASSERT_EQ(reference.Wait(), 0) << reference.rest();
  const std::multiset<std::string> intended =
      Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())));
  const std::vector<std::string> steps = JobsOf(reference);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(Records(), 0u);
  // The method of each write, in order: one write per job.
  std::vector<std::string> methods;
  for (const auto& request : sim().Requests()) {
    if (request.method != "GET") methods.push_back(request.method);
  }
  ASSERT_EQ(methods.size(), steps.size());

  std::vector<std::string> table;
  for (size_t job = 1; job <= steps.size(); ++job) {
    for (const std::string stage : {"sending", "poll", "end"}) {
      if (!TakesNextPoint()) continue;
      const std::string point = stage + ":" + std::to_string(job);
      SCOPED_TRACE(point + " " + steps[job - 1]);
      before = ovmtest::SimObjects(sim());
      // A name of its own: the clones before hold theirs.
      const std::string name = "db01-copy-" + stage + std::to_string(job);
      if (stage == "sending") {
        // The job-th write is held until after the kill: sent, its answer
        // never read, carried out all the same, its job ending on its own.
        const std::string method = methods[job - 1];
        const int before = static_cast<int>(
            std::count(methods.begin(), methods.begin() + static_cast<long>(job) - 1, method));
        ovmsim::Fault pass, hold;
        pass.method = hold.method = method;
        pass.pathPattern = hold.pathPattern = ".*";
        pass.times = before;
        hold.delayMs = 800;
        hold.times = 1;
        if (before > 0) sim().AddFault(pass);
        sim().AddFault(hold);
        sim().SetJobDurationMs(50);
        sim().ClearRequests();
        ovmtest::RunningChild child =
            Spawn({WORKFLOW_CHILD_PATH, host(), "clone", "db01", name, "none"});
        ASSERT_TRUE(WaitUntil([&] {
          return static_cast<int>(ovmtest::SimSent(sim(), method, ".*").size()) > before;
        }));
        kill(child.pid(), SIGKILL);
        ASSERT_EQ(child.Wait(), -SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        sim().ClearFaults();
        ASSERT_TRUE(ovmtest::SimJobsSettled(sim(), 20000));
        sim().SetJobPolls(1);
      } else {
        ovmtest::RunningChild child =
            Spawn({WORKFLOW_CHILD_PATH, host(), "clone", "db01", name, point});
        ASSERT_EQ(child.Wait(), -SIGKILL) << child.rest();
      }
      COracleVMWrapper facade;
      ASSERT_TRUE(facade.Connect(host(), user(), password()));
      std::vector<std::string> actions;
      EXPECT_TRUE(facade.RecoverJournal(actions)) << facade.GetLastError();
      EXPECT_EQ(Records(), 0u);
      const std::string verdict =
          Judge(Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))), intended);
      EXPECT_EQ(verdict.rfind("differs", 0), std::string::npos) << verdict;
      table.push_back("clone | job " + std::to_string(job) + " " + steps[job - 1] + " | " +
                      (stage == "sending" ? "sent, answer never read"
                       : stage == "poll"  ? "sent, job running"
                                          : "job ended") +
                      " | recovered, " + verdict);
    }
  }
  for (const std::string& row : table) std::cout << row << "\n";
}

TEST_F(CrashRecoveryTest, OvmctlDiskCreateAndMapRecoversFromAKillAtEveryStep) {
  const std::vector<std::string> create = Ovmctl({"disk", "create", "--repo", "repo-lab", "--name",
                                                  "scratch", "--size", "1G", "--vm", "web01"});
  json::object before = ovmtest::SimObjects(sim());
  ovmtest::RunningChild reference = Spawn(create);
  ASSERT_EQ(reference.Wait(), 0) << reference.rest();
  const std::multiset<std::string> intended =
      Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())));
  EXPECT_EQ(Records(), 0u);
  // The mapping must be taken away again for the next runs to find a slot.
  const std::vector<std::string> unmapAll = Ovmctl({"disk", "unmap", "--vm", "web01", "scratch"});
  ASSERT_EQ(Spawn(unmapAll).Wait(), 0);

  struct Point {
    std::string step;
    std::string write;  // the write whose job is held, or after whose job the child stops
    std::string held;   // for a kill after a job: the first read after it, held
  };
  const std::vector<Point> points = {
      {"disk sent, job running", "Repository/.*/VirtualDisk.*", ""},
      {"disk job ended", "Repository/.*/VirtualDisk.*", "VirtualDisk/.*"},
      {"mapping sent, job running", "Vm/.*/VmDiskMapping", ""},
      {"mapping job ended", "Vm/.*/VmDiskMapping", "Vm/[^/]*"},
  };
  std::vector<std::string> table;
  for (const Point& point : points) {
    SCOPED_TRACE(point.step);
    sim().ClearRequests();
    sim().SetJobPolls(3);
    before = ovmtest::SimObjects(sim());
    ovmtest::RunningChild child = Spawn(create);
    ASSERT_TRUE(WaitUntil([&] { return SentSince(0, "POST", point.write); }));
    const size_t sent = IndexOf("POST", point.write);
    if (point.held.empty()) {
      // Polled once: the answer with the job was read.
      ASSERT_TRUE(WaitUntil([&] { return SentSince(sent + 1, "GET", "Job/.*"); }));
    } else {
      ovmsim::Fault hold;
      hold.method = "GET";
      hold.pathPattern = point.held;
      hold.delayMs = 3000;
      hold.times = 1;
      sim().AddFault(hold);
      ASSERT_TRUE(WaitUntil([&] { return SentSince(sent + 1, "GET", point.held); }));
    }
    ASSERT_EQ(child.Wait(SIGKILL), -SIGKILL);
    sim().ClearFaults();
    ovmtest::RunningChild recover = Spawn(Ovmctl({"--poll-secs", "0", "recover"}));
    EXPECT_EQ(recover.Wait(), 0) << recover.rest();
    EXPECT_EQ(Records(), 0u);
    const std::string verdict =
        Judge(Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))), intended);
    EXPECT_EQ(verdict.rfind("differs", 0), std::string::npos) << verdict << recover.rest();
    table.push_back("ovmctl disk create --vm | " + point.step + " | recovered, " + verdict);
    if (verdict == "completed") {
      ASSERT_EQ(Spawn(unmapAll).Wait(), 0);
    }
  }
  for (const std::string& row : table) std::cout << row << "\n";
}

struct ListWorkflow {
  const char* id;  // the test's name
  const char* name;
  const char* action;
  bool mapped;
  const char* method;  // of its writes
};

void PrintTo(const ListWorkflow& workflow, std::ostream* out) { *out << workflow.name; }

// vm delete --with-disks and the disk lists: one test per workflow and kind
// of crash point, so that ctest runs them side by side.
class CrashRecoveryListTest
    : public CrashRecoveryTest,
      public ::testing::WithParamInterface<std::tuple<ListWorkflow, std::string>> {};

TEST_P(CrashRecoveryListTest, RecoversFromAKillAtEveryStep) {
  // lab-test2 (stopped, one disk) gets two disks more: mapped for the
  // delete and the unmap list, free for the map list.
  const std::string site = sim().ExportSeed();
  // Jobs end on their own, as the manager's do: one a killed process left
  // running ends without it.
  sim().SetJobDurationMs(100);
  auto arrange = [&](bool mapped) {
    std::string error;
    EXPECT_TRUE(sim().LoadSeed(site, &error)) << error;
    for (const auto& entry : fs::directory_iterator(journalDir)) fs::remove(entry.path());
    COracleVMWrapper facade;
    EXPECT_TRUE(facade.Connect(host(), user(), password()));
    std::string ids;
    for (const char* name : {"extra-a", "extra-b"}) {
      SVMInfoLib vm("lab-test2", "");
      SDiskInfoLib disk;
      disk.id.name = name;
      disk.size = 1ULL << 30;
      disk.repositoryId.name = "repo-lab";
      EXPECT_TRUE(mapped ? facade.CreateAndMapDisk(vm, disk, true) : facade.CreateDisk(disk, true))
          << facade.GetLastError();
      ids += (ids.empty() ? "" : ",") + disk.id.value;
    }
    sim().ClearRequests();
    return ids;
  };
  // The disks are made afresh for each run: what changed is told by kind.
  auto kinds = [](const std::vector<std::string>& differences) {
    std::multiset<std::string> shape;
    for (const std::string& difference : differences) {
      shape.insert(difference.substr(0, difference.find('/')));
    }
    return shape;
  };
  const ListWorkflow& workflow = std::get<0>(GetParam());
  const std::string& kind = std::get<1>(GetParam());  // of the crash points taken
  std::vector<std::string> table;
  std::string disks = arrange(workflow.mapped);
  json::object before = ovmtest::SimObjects(sim());
  ovmtest::RunningChild reference =
      Spawn({WORKFLOW_CHILD_PATH, host(), workflow.action, "lab-test2", disks, "none"});
  ASSERT_EQ(reference.Wait(), 0) << reference.rest();
  const std::multiset<std::string> intended =
      kinds(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())));
  const std::vector<std::string> jobs = JobsOf(reference);
  ASSERT_GE(jobs.size(), 2u);
  EXPECT_EQ(Records(), 0u);
  for (size_t job = 1; job <= jobs.size(); ++job) {
    for (const std::string stage : {"sending", "poll", "end"}) {
      if (stage != kind || !TakesNextPoint()) continue;
      SCOPED_TRACE(stage + ":" + std::to_string(job) + " " + jobs[job - 1]);
      disks = arrange(workflow.mapped);
      before = ovmtest::SimObjects(sim());
      if (stage == "sending") {
        // The job-th write is held until after the kill: sent, its
        // answer never read; the manager carries it out all the same.
        ovmsim::Fault pass, hold;
        pass.method = hold.method = workflow.method;
        pass.pathPattern = hold.pathPattern = ".*";
        pass.times = static_cast<int>(job) - 1;
        hold.delayMs = 800;
        hold.times = 1;
        if (job > 1) sim().AddFault(pass);
        sim().AddFault(hold);
        ovmtest::RunningChild child =
            Spawn({WORKFLOW_CHILD_PATH, host(), workflow.action, "lab-test2", disks, "none"});
        ASSERT_TRUE(WaitUntil(
            [&] { return ovmtest::SimSent(sim(), workflow.method, ".*").size() >= job; }));
        kill(child.pid(), SIGKILL);
        ASSERT_EQ(child.Wait(), -SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        sim().ClearFaults();
      } else {
        ovmtest::RunningChild child =
            Spawn({WORKFLOW_CHILD_PATH, host(), workflow.action, "lab-test2", disks,
                   stage + ":" + std::to_string(job)});
        ASSERT_EQ(child.Wait(), -SIGKILL) << child.rest();
      }
      ASSERT_TRUE(ovmtest::SimJobsSettled(sim(), 20000));
      COracleVMWrapper facade;
      ASSERT_TRUE(facade.Connect(host(), user(), password()));
      std::vector<std::string> actions;
      EXPECT_TRUE(facade.RecoverJournal(actions)) << facade.GetLastError();
      EXPECT_EQ(Records(), 0u);
      const std::string verdict =
          Judge(kinds(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))), intended);
      std::string said;
      for (const std::string& action : actions) said += action + "; ";
      EXPECT_EQ(verdict.rfind("differs", 0), std::string::npos) << verdict << "\n" << said;
      table.push_back(std::string(workflow.name) + " | job " + std::to_string(job) + " " +
                      jobs[job - 1] + " | " +
                      (stage == "sending" ? "sent, answer never read"
                       : stage == "poll"  ? "sent, job running"
                                          : "job ended") +
                      " | recovered, " + verdict);
    }
  }
  for (const std::string& row : table) std::cout << row << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Workflows, CrashRecoveryListTest,
    ::testing::Combine(
        ::testing::Values(ListWorkflow{"VmDeleteWithDisks", "vm delete --with-disks", "delete",
                                       true, "DELETE"},
                          ListWorkflow{"MapDiskList", "MapDiskList", "map", false, "POST"},
                          ListWorkflow{"UnmapDiskList", "UnmapDiskList", "unmap", true, "DELETE"}),
        ::testing::Values("sending", "poll", "end")),
    [](const ::testing::TestParamInfo<CrashRecoveryListTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).id) + "_" + std::get<1>(info.param);
    });

}  // namespace
