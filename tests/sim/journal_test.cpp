// The workflow journal against the simulator: a record lives while its
// workflow runs and holds no secret; a folder that cannot take it stops the
// workflow before its first write; a job the wait gave up on stays recorded
// and recovery waits for it; recovery leaves what no record of this manager
// names alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OracleVMJournal.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "RecordFolder.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"
#include "TempFiles.h"

using namespace OracleVMSDKWrapper;
using namespace OracleVMSettingKeys;
namespace fs = std::filesystem;

namespace {

class JournalTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) return;
    folder = ovmtest::MakeTempFolder("ovm-journal");
    ASSERT_FALSE(folder.empty());
    UseFolder(folder);
  }
  void TearDown() override {
    RecordFolder::SimulateFullForTest(false);
    if (!folder.empty()) fs::remove_all(folder);
    SimFixture::TearDown();
  }
  // A facade made now takes the folder and the settings the test set.
  void UseFolder(const std::string& path) {
    SettingsStore::SetOverride(kSection, kJournalDir, path);
    facade = std::make_unique<COracleVMWrapper>();
    ASSERT_TRUE(facade->Connect(host(), user(), password()));
    sim().ClearRequests();
  }
  std::vector<fs::path> Records() {
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".journal") records.push_back(entry.path());
    }
    return records;
  }
  static std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  SDiskInfoLib NewDisk() {
    SDiskInfoLib disk;
    disk.id.name = "scratch";
    disk.size = 1ULL << 30;
    disk.repositoryId.name = "repo-lab";
    return disk;
  }

  std::string folder;
  std::unique_ptr<COracleVMWrapper> facade;
};

TEST_F(JournalTest, EachWorkflowKeepsAPrivateRecordWhileItRunsAndRemovesIt) {
  struct Case {
    const char* workflow;
    std::function<bool()> run;
  };
  SVMInfoLib clone, web01("web01", ""), vm("made01", "");
  vm.repositoryId.name = "repo-lab";
  vm.serverId.name = "ovs-lab01";
  vm.memory = 2048;
  vm.memoryLimit = 2048;
  vm.cpuCount = 2;
  vm.vmDomainType = "XEN_HVM";
  SDiskInfoLib disk = NewDisk(), mapped = NewDisk();
  clone.id.name = "db01-copy";
  const std::vector<Case> cases = {
      {"clone", [&] { return facade->CloneVM(SVMInfoLib("db01", ""), clone, false); }},
      {"createDisk", [&] { return facade->CreateDisk(disk, true); }},
      {"createAndMapDisk", [&] { return facade->CreateAndMapDisk(web01, mapped, true); }},
      {"createVm", [&] { return facade->CreateVMFromVMInfo(vm); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workflow);
    std::vector<std::string> seen;
    facade->SetJobObserver([&](const SJobProgress&) {
      for (const fs::path& record : Records()) {
        struct stat info {};
        stat(record.c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        seen.push_back(Text(record));
      }
    });
    ASSERT_TRUE(c.run()) << facade->GetLastError();
    ASSERT_FALSE(seen.empty());
    for (const std::string& text : seen) {
      EXPECT_NE(text.find(std::string("\"workflow\":\"") + c.workflow + "\""), std::string::npos);
      EXPECT_NE(text.find(facade->GetManagerInfo().managerUuid), std::string::npos);
      EXPECT_EQ(text.find(password()), std::string::npos);
    }
    EXPECT_TRUE(Records().empty());
  }
}

TEST_F(JournalTest, AFolderThatCannotTakeARecordStopsTheWorkflowBeforeItsFirstWrite) {
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  const bool rootIgnoresModes = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { UseFolder(folder + "/absent"); }, "No such file or directory"},
      {"not a folder", [&] { UseFolder("/dev/null"); }, "Not a directory"},
      {"read-only", [&] { UseFolder(rootIgnoresModes ? "/proc/self" : folder); }, "cannot"},
      {"full",
       [&] {
         chmod(folder.c_str(), 0700);
         UseFolder(folder);
         RecordFolder::SimulateFullForTest(true);
       },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    SDiskInfoLib disk = NewDisk();
    SVMInfoLib clone;
    EXPECT_FALSE(facade->CreateDisk(disk, true));
    EXPECT_NE(facade->GetLastError().find("journal cannot be written, nothing was sent"),
              std::string::npos)
        << facade->GetLastError();
    EXPECT_NE(facade->GetLastError().find(c.reason), std::string::npos) << facade->GetLastError();
    EXPECT_FALSE(facade->CloneVM(SVMInfoLib("db01", ""), clone, false));
    EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
    EXPECT_TRUE(sim().Requests().empty());
  }
}

TEST_F(JournalTest, ATimedOutJobIsRecordedAndRecoveryWaitsForIt) {
  // The job outlives a zero wait limit (at least one second), and ends
  // later on its own.
  sim().SetJobDurationMs(2500);
  SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, "0");
  UseFolder(folder);
  const boost::json::object before = ovmtest::SimObjects(sim());
  SVMInfoLib web01("web01", "");
  SDiskInfoLib disk = NewDisk();
  EXPECT_FALSE(facade->CreateAndMapDisk(web01, disk, true));
  EXPECT_EQ(facade->GetLastError(), "Timeout waiting for job status");
  ASSERT_EQ(Records().size(), 1u);
  const std::string text = Text(Records()[0]);
  EXPECT_NE(text.find("\"stage\":\"timedOut\""), std::string::npos) << text;

  SettingsStore::ClearOverride(kSection, kJobWaitTimeoutMins);
  UseFolder(folder);
  std::vector<std::string> actions;
  ASSERT_TRUE(facade->RecoverJournal(actions, true));
  EXPECT_EQ(Records().size(), 1u) << "a dry run keeps the record";
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
  ASSERT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  std::string all;
  for (const std::string& action : actions) all += action + "\n";
  EXPECT_NE(all.find("Waited for job"), std::string::npos) << all;
  EXPECT_NE(all.find("Did delete the disk"), std::string::npos) << all;
  EXPECT_TRUE(Records().empty());
  for (const std::string& difference :
       ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))) {
    EXPECT_EQ(difference[0], '~') << difference;
  }
}

TEST_F(JournalTest, AbortOnTimeoutAsksTheManagerToAbortTheJob) {
  ovmsim::Fault never;
  never.method = "POST";
  never.pathPattern = "Repository/.*/VirtualDisk";
  never.jobNeverEnds = true;
  sim().AddFault(never);
  SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, "0");
  SettingsStore::SetOverride(kSection, kAbortJobOnTimeout, "true");
  UseFolder(folder);
  SDiskInfoLib disk = NewDisk();
  EXPECT_FALSE(facade->CreateDisk(disk, true));
  const auto aborts = ovmtest::SimSent(sim(), "PUT", "Job/[0-9]+/abort");
  ASSERT_EQ(aborts.size(), 1u);
  // The manager ends an aborted job in FAILURE, its error of type ABORT.
  const std::string target = aborts.front().target;
  const std::string jobId =
      target.substr(target.find("/Job/") + 5, target.rfind("/abort") - target.find("/Job/") - 5);
  boost::json::object job;
  ASSERT_TRUE(sim().inventory().Get("Job", jobId, &job)) << jobId;
  EXPECT_EQ(job["jobRunState"], "FAILURE");
  EXPECT_EQ(job["error"].as_object()["type"], "ABORT");
  EXPECT_NE(facade->GetLastError().find("Timeout waiting for job status"), std::string::npos);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(JournalTest, RecoveryLeavesRecordsOfAnotherManagerAndOfARunningWorkflow) {
  SJournalRecord other;
  other.workflow = EWorkflow::CreateAndMapDisk;
  other.managerUuid = "another-manager";
  other.steps.push_back({EStep::Disk, EJobStage::Succeeded, "1",
                         ovmtest::SimIdOf(sim(), "VirtualDisk", "web01-system")});
  std::string reason;
  RecordFolder records(folder);
  ASSERT_TRUE(records.Write("other.journal", COracleVMJournal::Serialize(other), reason));
  SJournalRecord running = other;
  running.managerUuid = facade->GetManagerInfo().managerUuid;
  ASSERT_TRUE(records.Write("running.journal", COracleVMJournal::Serialize(running), reason));
  auto held = records.TryLock("running.journal.lock", reason);
  ASSERT_TRUE(held);

  std::vector<std::string> actions;
  EXPECT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_NE(actions[0].find("held by a running process"), std::string::npos) << actions[0];
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

// A record that is there but cannot be read (a FIFO or a file above the
// record limit planted in the folder) is not a workflow that ended: the
// recovery names it and keeps it, never reports nothing to recover.
TEST_F(JournalTest, ARecordThatCannotBeReadIsNamedNotTakenForEnded) {
  ASSERT_EQ(mkfifo((folder + "/workflow-fifo.journal").c_str(), 0600), 0);
  std::ofstream(folder + "/workflow-large.journal").close();
  fs::resize_file(folder + "/workflow-large.journal", 1 << 20);

  std::vector<std::string> actions;
  EXPECT_FALSE(facade->RecoverJournal(actions));
  EXPECT_EQ(facade->GetLastErrorInfo().kind, EOutcomeKind::LocalFile);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_NE(actions[0].find("workflow-fifo.journal is not a regular file"), std::string::npos)
      << actions[0];
  EXPECT_NE(actions[1].find("workflow-large.journal is larger than"), std::string::npos)
      << actions[1];
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

}  // namespace
