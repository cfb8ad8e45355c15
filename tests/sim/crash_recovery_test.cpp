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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
};

TEST_F(CrashRecoveryTest, CloneWithCustomizerRecoversFromAKillAtEveryStep) {
  // A clean run gives the intended end and the number of jobs.
  json::object before = ovmtest::SimObjects(sim());
  ovmtest::RunningChild reference =
      Spawn({WORKFLOW_CHILD_PATH, host(), "clone", "db01", "db01-copy", "none"});
  ASSERT_EQ(reference.Wait(), 0) << reference.rest();
  const std::multiset<std::string> intended =
      Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())));
  std::vector<std::string> steps;
  std::istringstream lines(reference.rest());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("JOB ", 0) == 0) steps.push_back(line.substr(4));
  }
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(Records(), 0u);

  std::vector<std::string> table;
  for (size_t job = 1; job <= steps.size(); ++job) {
    for (const std::string stage : {"poll", "end"}) {
      const std::string point = stage + ":" + std::to_string(job);
      SCOPED_TRACE(point + " " + steps[job - 1]);
      before = ovmtest::SimObjects(sim());
      ovmtest::RunningChild child =
          Spawn({WORKFLOW_CHILD_PATH, host(), "clone", "db01", "db01-copy", point});
      ASSERT_EQ(child.Wait(), -SIGKILL) << child.rest();
      COracleVMWrapper facade;
      ASSERT_TRUE(facade.Connect(host(), user(), password()));
      std::vector<std::string> actions;
      EXPECT_TRUE(facade.RecoverJournal(actions)) << facade.GetLastError();
      EXPECT_EQ(Records(), 0u);
      const std::string verdict =
          Judge(Shape(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))), intended);
      EXPECT_EQ(verdict.rfind("differs", 0), std::string::npos) << verdict;
      table.push_back("clone | job " + std::to_string(job) + " " + steps[job - 1] + " | " +
                      (stage == std::string("poll") ? "sent, job running" : "job ended") +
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

}  // namespace
