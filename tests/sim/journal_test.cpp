// The workflow journal against the simulator: a record lives while its
// workflow runs and holds no secret; a folder that cannot take it stops the
// workflow before its first write; a job the wait gave up on stays recorded
// and recovery waits for it; recovery leaves what no record of this manager
// names alone; a folder or record anyone but the user could have written
// is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// Runs the facade's multi-step workflows, cuts some of them short, and checks the records they
// leave in a temporary folder and what RecoverJournal then does with them. This fixture supplies
// the folder and a connected facade; a derived one writes records by hand around jobs that really
// ran, and a third adds whole workflows interrupted midway. Settings are overridden first and a
// new facade is made after, as a facade keeps to the settings it was made with. Recovery is judged
// by its action lines, the records that remain, the requests sent and the simulator's objects
// before and after.
class JournalTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    // On failure the test ends with folder empty and facade null, a state TearDown has to cope
    // with.
    if (!StartSimulator(1)) return;
    folder = ovmtest::MakeTempFolder("ovm-journal");
    ASSERT_FALSE(folder.empty());
    UseFolder(folder);
  }
  void TearDown() override {
    // The flag is static and so outlives the fixture: left on, it would make the record writes of
    // later tests fail.
    RecordFolder::SimulateFullForTest(false);
    // TearDown also runs after a SetUp that failed, when there may be no folder to remove.
    if (!folder.empty()) fs::remove_all(folder);
    SimFixture::TearDown();
  }
  // A facade made now takes the folder and the settings the test set.
  void UseFolder(const std::string& path) {
    SettingsStore::SetOverride(kSection, kJournalDir, path);
    facade = std::make_unique<COracleVMWrapper>();
    ASSERT_TRUE(facade->Connect(host(), user(), password()));
    // Connecting sends requests of its own; clearing them last lets a test count requests from
    // zero.
    sim().ClearRequests();
  }
  std::vector<fs::path> Records() {
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Judges by the last extension, so "x.journal.tmp" and "x.journal.lock" are not counted. The
      // order is the file system's, so tests index the result only where one record is expected.
      if (entry.path().extension() == ".journal") records.push_back(entry.path());
    }
    return records;
  }
  // A file that cannot be opened gives an empty text, which then fails the caller's search.
  static std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The repository is given by name and the disk has no id yet; the creation call fills that in,
  // so each disk a test makes needs a description of its own.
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
  // Two descriptions, because a creation writes the new disk's id back into its argument and the
  // second workflow must start without one.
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
    // The records are read from inside the job observer, while the workflow runs; by the time the
    // call returns they have been removed.
    facade->SetJobObserver([&](const SJobProgress&) {
      for (const fs::path& record : Records()) {
        struct stat info {};
        stat(record.c_str(), &info);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600, meaning read
        // and write for the owner and nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        seen.push_back(Text(record));
      }
    });
    ASSERT_TRUE(c.run()) << facade->GetLastError();
    // Without at least one record seen, the loop below would check nothing and pass.
    ASSERT_FALSE(seen.empty());
    for (const std::string& text : seen) {
      // The search text has no space after the colon because the record is written as compact
      // JSON. Each snapshot taken during the run is checked, so a password written at one stage
      // and dropped at the next would still be found.
      EXPECT_NE(text.find(std::string("\"workflow\":\"") + c.workflow + "\""), std::string::npos);
      EXPECT_NE(text.find(facade->GetManagerInfo().managerUuid), std::string::npos);
      EXPECT_EQ(text.find(password()), std::string::npos);
    }
    EXPECT_TRUE(Records().empty());
  }
}

TEST_F(JournalTest, AFolderThatCannotTakeARecordStopsTheWorkflowBeforeItsFirstWrite) {
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  // Root is not held back by mode bits, so under root the read-only row uses /proc/self, where
  // even root cannot create a file.
  const bool rootIgnoresModes = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  // The rows depend on their order: the read-only row needs the 0500 set above, and the last row
  // has to set 0700 again before it can pretend that the disk is full.
  const std::vector<Case> cases = {
      {"missing", [&] { UseFolder(folder + "/absent"); }, "No such file or directory"},
      {"not a folder", [&] { UseFolder("/dev/null"); }, "Not a directory"},
      {"read-only", [&] { UseFolder(rootIgnoresModes ? "/proc/self" : folder); }, "cannot"},
      {"full",
       [&] {
         chmod(folder.c_str(), 0700);
         UseFolder(folder);
         // Set after the facade is made, and still on when the loop ends; TearDown turns it off.
         RecordFolder::SimulateFullForTest(true);
       },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each arrangement makes a new facade through UseFolder, which also clears the request log, so
    // the counts below cover this row's two calls.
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
    // Stricter than the write count: not even a read was sent, so the journal was tried before the
    // workflow looked anything up on the manager.
    EXPECT_TRUE(sim().Requests().empty());
  }
}

TEST_F(JournalTest, ATimedOutJobIsRecordedAndRecoveryWaitsForIt) {
  // The job outlives a zero wait limit (at least one second), and ends
  // later on its own.
  sim().SetJobDurationMs(2500);
  // The limit has to be overridden before the facade is made again; the one from SetUp would go on
  // waiting with the old limit.
  SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, "0");
  UseFolder(folder);
  const boost::json::object before = ovmtest::SimObjects(sim());
  SVMInfoLib web01("web01", "");
  SDiskInfoLib disk = NewDisk();
  // The call gives up at its first job, the disk's creation, so the mapping is not sent. What
  // remains for recovery is a disk that belongs to an unfinished workflow.
  EXPECT_FALSE(facade->CreateAndMapDisk(web01, disk, true));
  EXPECT_EQ(facade->GetLastError(), "Timeout waiting for job status");
  ASSERT_EQ(Records().size(), 1u);
  const std::string text = Text(Records()[0]);
  EXPECT_NE(text.find("\"stage\":\"timedOut\""), std::string::npos) << text;

  // Recovery waits for the same job, so it gets the ordinary limit back; otherwise it could time
  // out just as the workflow did.
  SettingsStore::ClearOverride(kSection, kJobWaitTimeoutMins);
  UseFolder(folder);
  std::vector<std::string> actions;
  // The second argument asks for a dry run: it reports success and its actions but sends no write
  // and leaves the record for the real run below.
  ASSERT_TRUE(facade->RecoverJournal(actions, true));
  EXPECT_EQ(Records().size(), 1u) << "a dry run keeps the record";
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
  ASSERT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  std::string all;
  // The lines are joined because the order and number of actions are not what is tested, just that
  // the wait and the deletion are both reported.
  for (const std::string& action : actions) all += action + "\n";
  EXPECT_NE(all.find("Waited for job"), std::string::npos) << all;
  EXPECT_NE(all.find("Did delete the disk"), std::string::npos) << all;
  EXPECT_TRUE(Records().empty());
  for (const std::string& difference :
       ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))) {
    // A difference starts with a mark, and ~ stands for an object that changed. With other marks
    // refused, the disk cannot have been left behind and no other object can have gone.
    EXPECT_EQ(difference[0], '~') << difference;
  }
}

// The creation's job is made endless, so the only thing that can end it is the abort sent after
// the timeout.
TEST_F(JournalTest, AbortOnTimeoutAsksTheManagerToAbortTheJob) {
  ovmsim::Fault never;
  never.method = "POST";
  never.pathPattern = "Repository/.*/VirtualDisk";
  never.jobNeverEnds = true;
  sim().AddFault(never);
  SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, "0");
  // Both settings have to be in place before UseFolder makes the facade that reads them.
  SettingsStore::SetOverride(kSection, kAbortJobOnTimeout, "true");
  UseFolder(folder);
  SDiskInfoLib disk = NewDisk();
  EXPECT_FALSE(facade->CreateDisk(disk, true));
  const auto aborts = ovmtest::SimSent(sim(), "PUT", "Job/[0-9]+/abort");
  ASSERT_EQ(aborts.size(), 1u);
  // The manager ends an aborted job in FAILURE, its error of type ABORT.
  const std::string target = aborts.front().target;
  // Cuts the id out between "/Job/", which has 5 characters, and "/abort". In
  // /ovm/core/wsapi/rest/Job/17/abort the first is at 20 and the second at 27, so 27 - 20 - 5 = 2
  // characters from position 25 give "17".
  const std::string jobId =
      target.substr(target.find("/Job/") + 5, target.rfind("/abort") - target.find("/Job/") - 5);
  boost::json::object job;
  ASSERT_TRUE(sim().inventory().Get("Job", jobId, &job)) << jobId;
  EXPECT_EQ(job["jobRunState"], "FAILURE");
  EXPECT_EQ(job["error"].as_object()["type"], "ABORT");
  EXPECT_NE(facade->GetLastError().find("Timeout waiting for job status"), std::string::npos);
  // The abort does not settle the workflow: the caller still hears of the timeout, and the record
  // stays for recovery to decide on.
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(JournalTest, RecoveryLeavesRecordsOfAnotherManagerAndOfARunningWorkflow) {
  SJournalRecord other;
  other.workflow = EWorkflow::CreateAndMapDisk;
  other.managerUuid = "another-manager";
  // The step names a disk that really exists, so a recovery that acted on this record would show
  // up as a write or a missing object.
  other.steps.push_back({EStep::Disk, EJobStage::Succeeded, "1",
                         ovmtest::SimIdOf(sim(), "VirtualDisk", "web01-system")});
  std::string reason;
  RecordFolder records(folder);
  ASSERT_TRUE(records.Write("other.journal", COracleVMJournal::Serialize(other), reason));
  // The same contents under this manager's own id, so the lock taken below is what keeps recovery
  // away from it.
  SJournalRecord running = other;
  running.managerUuid = facade->GetManagerInfo().managerUuid;
  ASSERT_TRUE(records.Write("running.journal", COracleVMJournal::Serialize(running), reason));
  // The lock file is the record's name with .lock added. The lock is held for as long as held
  // lives, so the variable must stay in scope until recovery has run.
  auto held = records.TryLock("running.journal.lock", reason);
  ASSERT_TRUE(held);

  std::vector<std::string> actions;
  // Neither record makes recovery fail: leaving them alone is the proper end.
  EXPECT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  // The one line is for the running workflow; the other manager's record is passed over without a
  // line.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_NE(actions[0].find("held by a running process"), std::string::npos) << actions[0];
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

TEST_F(JournalTest, AFolderOrRecordSomeoneElseCouldHaveWrittenIsRefusedNamingItsPath) {
  // A planted record that, were it trusted, would unmap and delete web01's
  // data disk.
  SJournalRecord planted;
  planted.workflow = EWorkflow::CreateAndMapDisk;
  planted.managerUuid = facade->GetManagerInfo().managerUuid;
  planted.context[EContextKey::VmId] = ovmtest::SimIdOf(sim(), "Vm", "web01");
  planted.steps.push_back({EStep::Disk, EJobStage::Succeeded, "1",
                           ovmtest::SimIdOf(sim(), "VirtualDisk", "web01-data1")});
  const std::string record = folder + "/planted.journal";
  // Picks a uid that is certainly not the test's own: 65534 under root, and 0 under another user.
  // Giving a file away needs root, so without it the rows that do so are skipped.
  const uid_t someoneElse = geteuid() == 0 ? 65534 : 0;
  const bool canChown = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string refused;  // the path the refusal names
    bool wholeFolder;     // the folder is refused, not one record
  };
  // Each arrangement spoils exactly one thing in a folder and record that were in order, so the
  // refusal can be put down to that one thing.
  const std::vector<Case> cases = {
      {"folder writable by others", [&] { chmod(folder.c_str(), 0777); }, folder, true},
      {"folder writable by its group", [&] { chmod(folder.c_str(), 0770); }, folder, true},
      {"folder of another user", [&] { ASSERT_EQ(chown(folder.c_str(), someoneElse, 0), 0); },
       folder, true},
      {"record of another user", [&] { ASSERT_EQ(chown(record.c_str(), someoneElse, 0), 0); },
       record, false},
      {"record readable by others", [&] { chmod(record.c_str(), 0644); }, record, false},
      {"record a link",
       [&] {
         // The renamed file keeps its owner and mode, so the link itself is the reason for the
         // refusal, not the file it leads to.
         fs::rename(record, folder + "/elsewhere");
         fs::create_symlink(folder + "/elsewhere", record);
       },
       record, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows that need chown are told by the words "another user" in their name, so a reworded or
    // new row of that kind must keep those words.
    if (!canChown && std::string(c.what).find("another user") != std::string::npos) continue;
    // Takes away what the previous row left, including its record under another name. A link is
    // removed itself, not followed.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
    std::string reason;
    // The record has to be written while folder, owner and mode are in order, because a spoiled
    // folder would refuse it; the arrangement comes after.
    ASSERT_TRUE(
        RecordFolder(folder).Write("planted.journal", COracleVMJournal::Serialize(planted), reason))
        << reason;
    c.arrange();
    sim().ClearRequests();
    const boost::json::object before = ovmtest::SimObjects(sim());
    std::vector<std::string> actions;
    const bool recovered = facade->RecoverJournal(actions);
    // A refused folder and a refused record may be told in different places, so the last error and
    // the action lines are searched together.
    std::string said = facade->GetLastError() + "\n";
    for (const std::string& action : actions) said += action + "\n";
    EXPECT_FALSE(recovered) << said;
    // The brackets make the match exact: "[folder]" is not found inside
    // "[folder/planted.journal]", so the refusal has to name the right one of the two.
    EXPECT_NE(said.find("[" + c.refused + "]"), std::string::npos) << said;
    EXPECT_TRUE(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())).empty());
    EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
    // symlink_status looks at the link itself; a check that followed it would speak of the file it
    // leads to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(record))) << "the record is kept";
    if (c.wholeFolder) {
      // Nor does a workflow write its record there.
      SDiskInfoLib disk = NewDisk();
      EXPECT_FALSE(facade->CreateDisk(disk, true));
      EXPECT_NE(facade->GetLastError().find("[" + folder + "]"), std::string::npos)
          << facade->GetLastError();
      // Covers the refused creation as well as the recovery, since the log was last cleared before
      // both.
      EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
    }
  }
  // Gives the folder back its mode and owner so that TearDown can remove it.
  chmod(folder.c_str(), 0700);
  chown(folder.c_str(), geteuid(), getegid());
}

// Records made by hand from jobs the simulator really ran: recovery acts
// only on what the manager confirms (the job exists, is this user's,
// describes the step's write and made the step's object), settles writes
// never answered from the manager's jobs, renames only what still has the
// manager's name into a free name, and says what is gone already.
class JournalProofTest : public JournalTest {
 protected:
  // Runs a call, handing back the id of its job that made what made()
  // names (read after the call), or of its last job without made. The
  // jobs' wording is not looked at: it is the manager's.
  std::string JobOf(const std::function<bool()>& call,
                    const std::function<std::string()>& made = nullptr) {
    // Each report overwrites the id, so after a call with several jobs it is the last one's.
    std::string last;
    facade->SetJobObserver([&](const SJobProgress& progress) { last = progress.jobId; });
    EXPECT_TRUE(call()) << facade->GetLastError();
    // The observer writes to a local variable of this function, so it has to be taken off before
    // the function returns.
    facade->SetJobObserver(nullptr);
    if (!made) return last;
    const std::string object = made();
    for (const std::string& id : sim().inventory().Ids("Job")) {
      boost::json::object job;
      // operator[] on a missing member inserts null, so the is_object check comes before
      // as_object, which throws on another kind. Jobs that made nothing are passed over this way.
      if (sim().inventory().Get("Job", id, &job) && job["resultId"].is_object() &&
          job["resultId"].as_object()["value"] == boost::json::value(object)) {
        return id;
      }
    }
    // No job made that object: the caller gets an empty id and has to check for it before using it
    // in a record.
    return "";
  }
  // Writing through RecordFolder gives the record the owner and mode recovery asks for, so its
  // contents alone decide the outcome.
  void Plant(const std::string& file, const SJournalRecord& record) {
    std::string reason;
    ASSERT_TRUE(RecordFolder(folder).Write(file, COracleVMJournal::Serialize(record), reason))
        << reason;
  }
  // Just before the job started, as its write's record would say.
  int64_t SentBefore(const std::string& job) {
    boost::json::object document;
    // For a job the manager does not have, the time is 1, the smallest value that differs from the
    // 0 DiskRecord takes as not given.
    if (!sim().inventory().Get("Job", job, &document)) return 1;
    // Times are in milliseconds: a job that started at 5000 gives 4990, so the write was sent
    // shortly before its job began, as in a real workflow.
    return document.at("startTime").to_number<int64_t>() - 10;
  }
  // The record has a single step, the disk's. Without a time of its own it gets one that fits the
  // job it names, so a row has to pass sentAt itself where the time is what is tested, or where it
  // names no job.
  SJournalRecord DiskRecord(EWorkflow workflow, const std::string& name, EJobStage stage,
                            const std::string& job, const std::string& disk, int64_t sentAt = 0) {
    SJournalRecord record;
    record.workflow = workflow;
    record.managerUuid = facade->GetManagerInfo().managerUuid;
    record.context[EContextKey::DiskName] = name;
    record.context[EContextKey::VmId] = ovmtest::SimIdOf(sim(), "Vm", "lab-test2");
    // The last two values are the job and the object it made; both are empty for a write whose
    // answer was not recorded.
    record.steps.push_back({EStep::Disk, stage, job, disk});
    record.steps.back().sentAt = sentAt != 0 ? sentAt : SentBefore(job);
    return record;
  }
};

TEST_F(JournalProofTest, RecoveryTouchesOnlyWhatTheManagerConfirmsAndSaysWhatIsGone) {
  SDiskInfoLib made = NewDisk();
  // The callbacks are called in turn: the disk's id is read only after the creation has filled it
  // in.
  const std::string diskJob =
      JobOf([&] { return facade->CreateDisk(made, true); }, [&] { return made.id.value; });
  ASSERT_FALSE(diskJob.empty());
  // A real job of the same login that made no object, so a record naming it for the disk shows up
  // as "made []".
  const std::string vmJob = JobOf([&] { return facade->PowerOnVM("lab-test2", ""); });
  // The same job, as another user's.
  boost::json::object foreign = ovmtest::SimDocument(sim(), "Job", diskJob);
  // The copy gets an id and a user of its own and is stored beside the original, which the other
  // rows still rely on.
  foreign["id"].as_object()["value"] = "4242";
  foreign["user"] = "someone-else";
  sim().inventory().Put("Job", foreign);
  const std::string app01Disk = ovmtest::SimIdOf(sim(), "VirtualDisk", "app01-system");
  // A write sent after the job began cannot have queued it.
  const int64_t later = SentBefore(diskJob) + 5000;

  struct Case {
    const char* what;
    SJournalRecord record;
    bool recovered;
    std::string said;  // in the actions
    bool diskGoes;     // the disk made above is deleted
  };
  // The order of the rows matters. The first five must leave the disk standing, the sixth deletes
  // it after finding its job, and the seventh then meets the same disk as gone already.
  const std::vector<Case> cases = {
      {"another object than the job made",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, diskJob, app01Disk),
       false, "made [" + made.id.value + "], not [" + app01Disk + "]", false},
      {"a job of another write",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, vmJob,
                  made.id.value),
       false, "job " + vmJob + " made [], not [" + made.id.value + "]", false},
      // A record restored from a backup, or planted, naming a real earlier
      // job of this login: the job is older than the write it names.
      {"a real earlier job, in a record of a write sent now",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, diskJob,
                  made.id.value, later),
       false, "not while this workflow's disk write (sent at " + std::to_string(later), false},
      {"a job the manager does not have",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, "1", made.id.value),
       false, "job 1 cannot be read", false},
      {"another user's job",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, "4242",
                  made.id.value),
       false, "was started by [someone-else], not by [" + user() + "]", false},
      {"a write never answered, its job found",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Sending, "", "",
                  SentBefore(diskJob)),
       true, "Found job " + diskJob, true},
      {"the own disk, already gone",
       DiskRecord(EWorkflow::CreateAndMapDisk, "scratch", EJobStage::Succeeded, diskJob,
                  made.id.value),
       true, "Found the disk " + made.id.value + " (never mapped) gone already", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& record : Records()) fs::remove(record);
    Plant("case.journal", c.record);
    sim().ClearRequests();
    const boost::json::object before = ovmtest::SimObjects(sim());
    std::vector<std::string> actions;
    // A dry run ends as the run itself does, and changes nothing.
    EXPECT_EQ(facade->RecoverJournal(actions, true), c.recovered);
    // Checked between the two runs, because the real run below may send writes of its own.
    EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
    const bool recovered = facade->RecoverJournal(actions);
    std::string all;
    for (const std::string& action : actions) all += action + "\n";
    EXPECT_EQ(recovered, c.recovered) << all;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    // Compared both ways: a missing deletion fails the row, and so does one reported where the
    // disk should stay.
    EXPECT_EQ(all.find("Did delete") != std::string::npos, c.diskGoes) << all;
    EXPECT_EQ(Records().size(), c.recovered ? 0u : 1u) << "an unproven record is kept";
    for (const std::string& difference :
         ovmtest::SimDifferences(before, ovmtest::SimObjects(sim()))) {
      // The disk goes from its repository's list with it.
      EXPECT_TRUE(c.diskGoes && (difference == "-VirtualDisk/" + made.id.value ||
                                 difference.rfind("~Repository/", 0) == 0))
          << difference;
    }
  }
}

TEST_F(JournalProofTest, AWriteNeverAnsweredSettlesFromItsTmpOrTheJobsAndARefusalIsRecorded) {
  SDiskInfoLib made = NewDisk();
  const std::string diskJob =
      JobOf([&] { return facade->CreateDisk(made, true); }, [&] { return made.id.value; });
  // 2500 ms after the disk's job ended, so a write said to have been sent then cannot have queued
  // that job.
  const int64_t after =
      ovmtest::SimDocument(sim(), "Job", diskJob).at("endTime").to_number<int64_t>() + 2500;
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"the .tmp holds the job",
       [&] {
         Plant("tmp.journal",
               DiskRecord(EWorkflow::CreateDisk, "scratch", EJobStage::Sending, "", ""));
         // The workflow here is the plain creation, whose purpose is the disk itself, so recovery
         // keeps it; the test above uses CreateAndMapDisk, where a disk that was not mapped is
         // deleted.
         const SJournalRecord newer = DiskRecord(EWorkflow::CreateDisk, "scratch",
                                                 EJobStage::Succeeded, diskJob, made.id.value);
         // Sets up a process that ended between writing the new record and putting it in the old
         // one's place: the .journal file still says sending while the .tmp already holds the job.
         std::ofstream(folder + "/tmp.journal.tmp") << COracleVMJournal::Serialize(newer);
         // A file made by ofstream has the mode the umask leaves, commonly 0644; this sets the
         // 0600 of a record, since one readable by others is refused.
         fs::permissions(folder + "/tmp.journal.tmp",
                         fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
       },
       "Kept the disk " + made.id.value},
      {"its job among the manager's",
       [&] {
         Plant("jobs.journal", DiskRecord(EWorkflow::CreateDisk, "scratch", EJobStage::Sending, "",
                                          "", SentBefore(diskJob)));
       },
       "Found job " + diskJob},
      {"no job after it was sent, long enough ago",
       [&] {
         SJournalRecord late =
             DiskRecord(EWorkflow::CreateDisk, "scratch", EJobStage::Sending, "", "");
         late.steps.back().sentAt = after;
         Plant("none.journal", late);
         // Nothing can still be on its way once the request limit passed.
         SettingsStore::SetOverride(kSection, kRequestTimeoutSecs, "1");
         // Makes the facade anew for the one-second limit; the folder override is still in force
         // and needs no change.
         facade = std::make_unique<COracleVMWrapper>();
         ASSERT_TRUE(facade->Connect(host(), user(), password()));
         const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
         // Sleeps until 1100 ms after the recorded time, just past the one-second limit. With a
         // sent time of 12500 and now at 10400, that is 2100 + 1100 = 3200 ms; the max keeps the
         // first part from going negative when that time has passed.
         std::this_thread::sleep_for(
             std::chrono::milliseconds(std::max<int64_t>(after - now, 0) + 1100));
       },
       "left no job on the manager: nothing was made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder entirely, where Records() would leave a .tmp or lock file behind to
    // affect the next row.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    c.plant();
    std::vector<std::string> actions;
    EXPECT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
    std::string all;
    for (const std::string& action : actions) all += action + "\n";
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    EXPECT_TRUE(fs::is_empty(folder)) << "the record and its .tmp are gone";
  }

  // A write the manager refuses at once is recorded as refused, not as
  // sent: recovery knows nothing was made.
  COracleVMJournal journal;
  // The journal is driven directly from here on, without a manager: configure, begin, sending,
  // then the stage of the answer, in the order a workflow goes through them.
  journal.Configure(folder);
  SOracleVMOutcome began;
  ASSERT_TRUE(journal.Begin(EWorkflow::CreateDisk, "m", began)) << began.message;
  journal.Sending(EStep::Disk);
  // A refused write has no job, so an empty one is passed; the stage carries the information.
  journal.JobStage(SJobInfoLib(), EJobStage::Refused);
  // The record is looked at before End, while the workflow still counts as running.
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_NE(Text(Records()[0]).find("\"stage\":\"refused\""), std::string::npos)
      << Text(Records()[0]);
  journal.End(true);
}

TEST_F(JournalProofTest, AHalfMadeCloneIsRenamedOnlyFromTheManagersNameIntoAFreeName) {
  // A clone the manager named (no rename asked), then a record that says
  // the rename to the wanted name never happened.
  SVMInfoLib clone;
  // The clone description has no name, so the manager chooses one and the call hands it back
  // together with the id.
  const std::string cloneJob =
      JobOf([&] { return facade->CloneVM(SVMInfoLib("lab-test2", ""), clone, false); },
            [&] { return clone.id.value; });
  ASSERT_FALSE(cloneJob.empty());
  // Copied now, because later rows change the clone's name on the manager and the records must go
  // on naming the first one.
  const std::string given = clone.id.name;
  // The records differ in the wanted name alone. The step is recorded as succeeded and carries the
  // job and the clone, so what recovery still has to decide is the rename.
  auto record = [&](const std::string& wanted) {
    SJournalRecord r;
    r.workflow = EWorkflow::Clone;
    r.managerUuid = facade->GetManagerInfo().managerUuid;
    r.context[EContextKey::SourceVmName] = "lab-test2";
    r.context[EContextKey::SourceVmId] = ovmtest::SimIdOf(sim(), "Vm", "lab-test2");
    r.context[EContextKey::WantedName] = wanted;
    r.context[EContextKey::CloneName] = given;
    r.steps.push_back({EStep::Clone, EJobStage::Succeeded, cloneJob, clone.id.value});
    r.steps.back().sentAt = SentBefore(cloneJob);
    return r;
  };
  struct Case {
    const char* what;
    std::string wanted;
    bool recovered;
    std::string said;
  };
  // The rows build on each other: the taken name leaves the clone as it was, the free name renames
  // it, and the last row therefore finds a clone that no longer has the manager's name.
  const std::vector<Case> cases = {
      {"the wanted name is taken", "web01", false, "is named web01 now"},
      {"the manager's name, into a free name", "lab-test2-copy", true,
       "Did rename the clone " + clone.id.value + " to lab-test2-copy"},
      {"no longer the manager's name", "lab-test2-other", false,
       "no longer has the name the manager gave it (" + given + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& path : Records()) fs::remove(path);
    Plant("clone.journal", record(c.wanted));
    std::vector<std::string> actions;
    EXPECT_EQ(facade->RecoverJournal(actions), c.recovered) << facade->GetLastError();
    std::string all;
    for (const std::string& action : actions) all += action + "\n";
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    EXPECT_EQ(Records().size(), c.recovered ? 0u : 1u);
  }
  // Still the second row's name at the end: the last row did not rename the clone again.
  EXPECT_EQ(ovmtest::SimIdOf(sim(), "Vm", "lab-test2-copy"), clone.id.value);
}

TEST_F(JournalTest, TwoAgentsCloningOneSourceWithACustomizerEachDeleteOnlyTheirOwnDefinition) {
  // Taken before the agents run, so definitions that were there already do not count as left over.
  const size_t definitions = sim().inventory().Count("VmCloneDefinition");
  const std::string data = ovmtest::SimIdOf(sim(), "VirtualDisk", "lab-build-data1");
  // Each thread writes to its own index and the results are read after both are joined, so no lock
  // is needed.
  bool ok[2] = {false, false};
  std::string errors[2];
  std::vector<std::thread> agents;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop changes it while the threads run; what they share is
    // taken by reference and outlives them.
    agents.emplace_back([&, i] {
      // Each thread has a facade of its own, with the same login and the same journal folder, as
      // two processes of one user would.
      COracleVMWrapper agent;
      if (!agent.Connect(host(), user(), password())) return;
      SVMInfoLib source("lab-build", "");
      SDiskInfoLib left;
      left.id.value = data;
      // Leaving a disk out of the clone is what makes the workflow need a clone definition of its
      // own.
      left.filtered = true;
      source.virtualDisks.push_back(left);
      SVMInfoLib clone;
      clone.id.name = "lab-build-agent" + std::to_string(i);
      ok[i] = agent.CloneVM(source, clone, false);
      errors[i] = agent.GetLastError();
    });
  }
  for (std::thread& agent : agents) agent.join();
  // The source is locked while the other clones: one may be refused, and
  // its definition then refused too (the record left says so); recovery
  // deletes that one, by its id, and nothing else.
  EXPECT_TRUE(ok[0] || ok[1]) << errors[0] << " | " << errors[1];
  // Run through the fixture's own facade after both agents are done, so neither record is still
  // held by a running workflow.
  std::vector<std::string> actions;
  EXPECT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The clone exists exactly where its call succeeded: a refused agent leaves no VM behind, and
    // recovery takes none from the one that succeeded.
    EXPECT_EQ(ovmtest::SimIdOf(sim(), "Vm", "lab-build-agent" + std::to_string(i)).empty(), !ok[i]);
  }
  EXPECT_EQ(sim().inventory().Count("VmCloneDefinition"), definitions);
  EXPECT_TRUE(Records().empty());
}

TEST_F(JournalTest, ADeleteWithDisksCutShortIsFinishedByTheNextDeleteAndAListByTheSameCallAgain) {
  // lab-test2 (stopped) with a second disk; the second disk delete fails.
  SVMInfoLib vm("lab-test2", "");
  SDiskInfoLib extra = NewDisk();
  // The call also fills in the VM's id from its name; the deletes below go by that id.
  ASSERT_TRUE(facade->CreateAndMapDisk(vm, extra, true)) << facade->GetLastError();
  const std::string system = ovmtest::SimIdOf(sim(), "VirtualDisk", "lab-test2-system");
  ovmsim::Fault fails;
  fails.method = "DELETE";
  // The fault names the second disk and applies once, so the repeated delete below gets through.
  fails.pathPattern = "Repository/.*/VirtualDisk/" + extra.id.value;
  fails.httpStatus = 500;
  fails.errorMessage = "disk delete refused";
  fails.times = 1;
  sim().AddFault(fails);
  EXPECT_FALSE(facade->DeleteVM(SVMInfoLib("", vm.id.value), true));
  ASSERT_EQ(Records().size(), 1u) << "the disks to delete stay recorded";
  EXPECT_TRUE(ovmtest::SimHas(sim(), "Vm", vm.id.value));
  EXPECT_TRUE(ovmtest::SimHas(sim(), "VirtualDisk", extra.id.value));
  // The mappings go first, then the disks, and the VM last, so the failed disk delete leaves a VM
  // with nothing mapped.
  EXPECT_TRUE(
      ovmtest::SimDocument(sim(), "Vm", vm.id.value)["vmDiskMappingIds"].as_array().empty());
  // The VM now maps nothing: only the record knows its disks.
  std::vector<std::string> kept;
  // The last argument receives the disks that were kept; it has to stay empty, because the disks
  // come from the record and all of them can now be deleted.
  EXPECT_TRUE(facade->DeleteVM(SVMInfoLib("", vm.id.value), true, kept)) << facade->GetLastError();
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(ovmtest::SimHas(sim(), "Vm", vm.id.value));
  EXPECT_FALSE(ovmtest::SimHas(sim(), "VirtualDisk", extra.id.value));
  EXPECT_FALSE(ovmtest::SimHas(sim(), "VirtualDisk", system));
  EXPECT_TRUE(Records().empty());

  // A map list whose second mapping is refused: the same list again maps
  // the rest, the one mapped counting as done.
  SDiskInfoLib a = NewDisk(), b = NewDisk();
  b.id.name = "scratch-b";
  ASSERT_TRUE(facade->CreateDisk(a, true));
  ASSERT_TRUE(facade->CreateDisk(b, true));
  ovmsim::Fault refused;
  refused.method = "POST";
  refused.pathPattern = "Vm/.*/VmDiskMapping";
  refused.httpStatus = 500;
  refused.errorMessage = "mapping refused";
  // This fault has no status to answer with, so it lets the request through and merely uses itself
  // up on the first mapping. It has to be added before the other, which then meets the second
  // mapping.
  ovmsim::Fault first = refused;
  first.httpStatus = 0;
  first.times = 1;
  refused.times = 1;
  sim().AddFault(first);
  sim().AddFault(refused);
  SVMInfoLib web02("web02", "");
  EXPECT_FALSE(facade->MapDiskList(web02, {a, b}));
  EXPECT_EQ(Records().size(), 1u);
  // Cleared between the two calls so that the count below belongs to the repeat.
  sim().ClearRequests();
  EXPECT_TRUE(facade->MapDiskList(web02, {a, b})) << facade->GetLastError();
  // One POST for a list of two: the disk mapped by the first call is not mapped again.
  EXPECT_EQ(ovmtest::SimSent(sim(), "POST", "Vm/.*/VmDiskMapping").size(), 1u);
  std::vector<std::string> actions;
  EXPECT_TRUE(facade->RecoverJournal(actions)) << facade->GetLastError();
  EXPECT_TRUE(Records().empty());
  // The unmap list again after all is unmapped sends nothing.
  EXPECT_TRUE(facade->UnmapDiskList(web02, {a, b}));
  sim().ClearRequests();
  EXPECT_TRUE(facade->UnmapDiskList(web02, {a, b}));
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

// A record that is there but cannot be read (a FIFO or a file above the
// record limit planted in the folder) is not a workflow that ended: the
// recovery names it and keeps it, never reports nothing to recover.
TEST_F(JournalTest, ARecordThatCannotBeReadIsNamedNotTakenForEnded) {
  // Opening a FIFO for reading blocks until someone writes to it, so recovery has to see what kind
  // of file it is before it reads. The mode is that of a proper record, which leaves the kind as
  // the one reason to refuse it.
  ASSERT_EQ(mkfifo((folder + "/workflow-fifo.journal").c_str(), 0600), 0);
  std::ofstream(folder + "/workflow-large.journal").close();
  // Grows the empty file to 1 << 20 = 1,048,576 bytes; the contents do not matter, since the size
  // alone is to be refused.
  fs::resize_file(folder + "/workflow-large.journal", 1 << 20);
  ASSERT_EQ(chmod((folder + "/workflow-large.journal").c_str(), 0600), 0);

  std::vector<std::string> actions;
  EXPECT_FALSE(facade->RecoverJournal(actions));
  // The trouble lies in a file on this machine, not with the manager, and the outcome's kind says
  // so.
  EXPECT_EQ(facade->GetLastErrorInfo().kind, EOutcomeKind::LocalFile);
  ASSERT_EQ(actions.size(), 2u);
  // The checks by index count on recovery going through the records by name, with fifo ahead of
  // large.
  EXPECT_NE(actions[0].find("workflow-fifo.journal]: it is not a regular file"), std::string::npos)
      << actions[0];
  EXPECT_NE(actions[1].find("workflow-large.journal is larger than"), std::string::npos)
      << actions[1];
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
}

// A map list cut short and finished by the same call again is over: its
// first record must not let a later recovery map a disk again that the
// user unmapped since.
TEST_F(JournalTest, AMapListFinishedByTheSameCallAgainLeavesNothingForRecoveryToRedo) {
  SDiskInfoLib a = NewDisk(), b = NewDisk();
  b.id.name = "scratch-b";
  ASSERT_TRUE(facade->CreateDisk(a, true));
  ASSERT_TRUE(facade->CreateDisk(b, true));
  // Without a status the fault lets the first mapping pass and is then used up; the copy made from
  // it below refuses the second.
  ovmsim::Fault first;
  first.method = "POST";
  first.pathPattern = "Vm/.*/VmDiskMapping";
  first.times = 1;
  ovmsim::Fault refused = first;
  refused.httpStatus = 500;
  refused.errorMessage = "mapping refused";
  sim().AddFault(first);
  sim().AddFault(refused);
  SVMInfoLib web02("web02", "");
  EXPECT_FALSE(facade->MapDiskList(web02, {a, b}));
  // The repeat maps the second disk and completes the list; from here on the first call's record
  // describes work that is done.
  ASSERT_TRUE(facade->MapDiskList(web02, {a, b})) << facade->GetLastError();
  // The user takes disk a off again, by hand.
  ASSERT_TRUE(facade->UnmapDisk(web02, a)) << facade->GetLastError();
  std::vector<std::string> actions;
  // The result is not checked: what counts is the state of the VM afterwards, whether or not there
  // was a record to look at.
  facade->RecoverJournal(actions);
  SVMInfoLib after;
  // The flag asks for the disk list, which the loop below searches; the VM is read anew from the
  // manager, as the description above is older than the recovery.
  ASSERT_TRUE(facade->GetVMInfo("web02", "", after, VM_PROP_VM_DISK_LIST));
  for (const SDiskInfoLib& disk : after.virtualDisks) {
    EXPECT_NE(disk.id.value, a.id.value) << "recovery mapped disk a again";
  }
}

}  // namespace

// Recovery proves its case from what the manager documents: the job its
// write was answered with, that job's user, time and result, and the
// objects as the workflow saw them. Each row is a workflow cut short (or a
// record from elsewhere) and what recovery must and must not do with it;
// the manager's jobs are reworded first, as another version or language
// of the manager would word them.
class RecoveryProofTest : public JournalProofTest {
 protected:
  void RewordJobs() {
    for (const std::string& id : sim().inventory().Ids("Job")) {
      boost::json::object job;
      // The ids and the documents are fetched in separate calls, so a job that is gone in between
      // is skipped.
      if (!sim().inventory().Get("Job", id, &job)) continue;
      // Changes the wording alone: the id, the user, the times and the result stay, and these are
      // what recovery may rely on.
      job["description"] = "Tâche " + id;
      job["name"] = "Tâche " + id;
      sim().inventory().Put("Job", job);
    }
  }
  bool Recover(std::string& all) {
    std::vector<std::string> actions;
    const bool ok = facade->RecoverJournal(actions);
    // Replaces the caller's text, and ends each action with a newline, so that a check can also
    // tell where a line stops.
    all.clear();
    for (const std::string& action : actions) all += action + "\n";
    return ok;
  }
  std::vector<std::string> DisksOf(const std::string& vmId) {
    std::vector<std::string> disks;
    // Goes from the VM to its mappings and from each mapping to its disk; at() throws for a VM the
    // simulator does not have.
    const boost::json::object vm = ovmtest::SimDocument(sim(), "Vm", vmId);
    for (const boost::json::value& ref : vm.at("vmDiskMappingIds").as_array()) {
      const boost::json::object mapping =
          ovmtest::SimDocument(sim(), "VmDiskMapping", std::string(ref.at("value").as_string()));
      disks.push_back(std::string(mapping.at("virtualDiskId").at("value").as_string()));
    }
    return disks;
  }
  // lab-test2 with a second disk, its delete with disks cut short after
  // its mappings went: the record of that delete is left.
  std::string DeleteCutShort(SDiskInfoLib& extra) {
    SVMInfoLib vm("lab-test2", "");
    extra = NewDisk();
    EXPECT_TRUE(facade->CreateAndMapDisk(vm, extra, true)) << facade->GetLastError();
    ovmsim::Fault fails;
    fails.method = "DELETE";
    // Names no particular disk, so whichever is deleted first is refused. The delete stops there
    // with both disks and the VM still present and the mappings gone, and since the fault applies
    // once, a later recovery can finish.
    fails.pathPattern = "Repository/.*/VirtualDisk/.*";
    fails.httpStatus = 500;
    fails.errorMessage = "disk delete refused";
    fails.times = 1;
    sim().AddFault(fails);
    EXPECT_FALSE(facade->DeleteVM(SVMInfoLib("", vm.id.value), true));
    EXPECT_EQ(Records().size(), 1u);
    // The VM's id is returned and the second disk comes back through the argument; the VM's own
    // disk can be looked up by name.
    return vm.id.value;
  }
};

TEST_F(RecoveryProofTest, EachCaseActsOnlyOnWhatTheManagerTiesToTheWorkflow) {
  // A row works in two stages: arrange leaves the records and returns the check that is run after
  // recovery. By then arrange has returned, so a check must hold copies of the values it needs and
  // no references to arrange's variables.
  struct Case {
    const char* what;
    // Leaves the record (or records) and says what must hold after.
    std::function<std::function<void(bool recovered, const std::string& all)>()> arrange;
  };
  const std::vector<Case> cases = {
      {"a clone whose rename was cut short, its jobs worded otherwise",
       [&] {
         SVMInfoLib clone;
         const std::string cloneJob =
             JobOf([&] { return facade->CloneVM(SVMInfoLib("lab-test2", ""), clone, false); },
                   [&] { return clone.id.value; });
         SJournalRecord r;
         r.workflow = EWorkflow::Clone;
         r.managerUuid = facade->GetManagerInfo().managerUuid;
         r.context[EContextKey::SourceVmName] = "lab-test2";
         r.context[EContextKey::SourceVmId] = ovmtest::SimIdOf(sim(), "Vm", "lab-test2");
         // Unlike the earlier rename test, the record does not carry the name the manager gave the
         // clone, so recovery has to manage without it.
         r.context[EContextKey::WantedName] = "lab-test2-copy";
         r.steps.push_back({EStep::Clone, EJobStage::Succeeded, cloneJob, clone.id.value});
         r.steps.back().sentAt = SentBefore(cloneJob);
         Plant("clone.journal", r);
         const std::string id = clone.id.value;
         return std::function<void(bool, const std::string&)>(
             [this, id](bool recovered, const std::string& all) {
               EXPECT_TRUE(recovered) << all;
               EXPECT_EQ(ovmtest::SimIdOf(sim(), "Vm", "lab-test2-copy"), id) << all;
             });
       }},
      {"a delete record whose ids were replaced by another VM's",
       [&] {
         SDiskInfoLib extra;
         DeleteCutShort(extra);
         // app01's VM, mappings and disks put into the record.
         const fs::path path = Records().front();
         SJournalRecord r;
         // Starts from a genuine record of a delete cut short, so that everything not replaced
         // below is exactly what the facade wrote.
         EXPECT_TRUE(COracleVMJournal::Parse(Text(path), r));
         const std::string app01 = ovmtest::SimIdOf(sim(), "Vm", "app01");
         std::vector<std::string> mappings;
         const boost::json::object vm = ovmtest::SimDocument(sim(), "Vm", app01);
         for (const boost::json::value& ref : vm.at("vmDiskMappingIds").as_array()) {
           mappings.push_back(std::string(ref.at("value").as_string()));
         }
         // The ids now point to app01, while the VM's name and network cards in the record are
         // still those of lab-test2; that contradiction is what recovery has to notice.
         r.context[EContextKey::VmId] = app01;
         r.context[EContextKey::MappingIds] = JoinJournalIds(mappings);
         r.context[EContextKey::DiskIds] = JoinJournalIds(DisksOf(app01));
         r.file = path.filename().string();
         // The changed record goes back under the same name, so the folder still holds a single
         // record.
         fs::remove(path);
         Plant(r.file, r);
         // Read before recovery, so the check can compare the VM's disks with what they were.
         const std::vector<std::string> before = DisksOf(app01);
         return std::function<void(bool, const std::string&)>(
             [this, app01, before](bool recovered, const std::string& all) {
               EXPECT_FALSE(recovered) << all;
               EXPECT_NE(all.find("Left VM " + app01 + " alone"), std::string::npos) << all;
               EXPECT_EQ(DisksOf(app01), before);
               for (const std::string& disk : before) {
                 EXPECT_TRUE(ovmtest::SimHas(sim(), "VirtualDisk", disk)) << disk;
               }
             });
       }},
      {"a delete record made over to another VM whole: its name, cards and state too",
       [&] {
         SDiskInfoLib extra;
         DeleteCutShort(extra);
         const fs::path path = Records().front();
         SJournalRecord r;
         EXPECT_TRUE(COracleVMJournal::Parse(Text(path), r));
         const std::string app01 = ovmtest::SimIdOf(sim(), "Vm", "app01");
         const boost::json::object vm = ovmtest::SimDocument(sim(), "Vm", app01);
         std::vector<std::string> mappings, cards;
         for (const boost::json::value& ref : vm.at("vmDiskMappingIds").as_array()) {
           mappings.push_back(std::string(ref.at("value").as_string()));
         }
         for (const boost::json::value& ref : vm.at("virtualNicIds").as_array()) {
           cards.push_back(std::string(ref.at("value").as_string()));
         }
         // Here the name, run state, cards, mappings and disks are all true of app01, so comparing
         // the VM with the record finds nothing wrong. Recovery has to look for a sign that the
         // workflow's change was made at all.
         r.context[EContextKey::VmId] = app01;
         r.context[EContextKey::VmName] = "app01";
         r.context[EContextKey::RunState] = std::string(vm.at("vmRunState").as_string());
         r.context[EContextKey::NicIds] = JoinJournalIds(cards);
         r.context[EContextKey::MappingIds] = JoinJournalIds(mappings);
         r.context[EContextKey::DiskIds] = JoinJournalIds(DisksOf(app01));
         // The names still belong to lab-test2's disks and would give the record away, so they are
         // taken out.
         r.context.erase(EContextKey::DiskNames);
         r.file = path.filename().string();
         fs::remove(path);
         Plant(r.file, r);
         const std::vector<std::string> before = DisksOf(app01);
         return std::function<void(bool, const std::string&)>(
             [this, app01, before](bool recovered, const std::string& all) {
               EXPECT_FALSE(recovered) << all;
               EXPECT_NE(all.find("shows nothing of that change"), std::string::npos) << all;
               EXPECT_TRUE(ovmtest::SimHas(sim(), "Vm", app01)) << all;
               EXPECT_EQ(DisksOf(app01), before);
               for (const std::string& disk : before) {
                 EXPECT_TRUE(ovmtest::SimHas(sim(), "VirtualDisk", disk)) << disk;
               }
             });
       }},
      {"a delete cut short, the VM given a network card since",
       [&] {
         SDiskInfoLib extra;
         const std::string vmId = DeleteCutShort(extra);
         SVMInfoLib vm("", vmId);
         SVMNetworkCardInfoLib card;
         card.networkId.name = "vm-public";
         // The card is added after the delete was cut short, so the VM no longer matches the cards
         // in the record: someone has used it since, and recovery must not finish the delete.
         EXPECT_TRUE(facade->AddNicToVM(vm, card)) << facade->GetLastError();
         const std::string disk = extra.id.value;
         return std::function<void(bool, const std::string&)>(
             [this, vmId, disk](bool recovered, const std::string& all) {
               EXPECT_FALSE(recovered) << all;
               EXPECT_NE(all.find("its network cards are"), std::string::npos) << all;
               EXPECT_TRUE(ovmtest::SimHas(sim(), "Vm", vmId));
               EXPECT_TRUE(ovmtest::SimHas(sim(), "VirtualDisk", disk));
               EXPECT_EQ(Records().size(), 1u);
             });
       }},
      {"a delete cut short, one of its disks gone since",
       [&] {
         SDiskInfoLib extra;
         const std::string vmId = DeleteCutShort(extra);
         const std::string gone = extra.id.value;
         const std::string system = ovmtest::SimIdOf(sim(), "VirtualDisk", "lab-test2-system");
         // Takes the disk out of the simulator directly, with no job and no request, as though it
         // had been deleted elsewhere.
         sim().inventory().Remove("VirtualDisk", gone);
         return std::function<void(bool, const std::string&)>(
             [this, vmId, gone, system](bool recovered, const std::string& all) {
               EXPECT_TRUE(recovered) << all;
               EXPECT_FALSE(ovmtest::SimHas(sim(), "Vm", vmId));
               EXPECT_FALSE(ovmtest::SimHas(sim(), "VirtualDisk", system));
               EXPECT_NE(all.find("Found disk " + gone + " (of VM " + vmId + ") gone already"),
                         std::string::npos)
                   << all;
               // The newline after the one disk makes the list exact: the disk that was already
               // gone must not be counted among those deleted.
               EXPECT_NE(all.find("Did finish the delete of VM " + vmId + " with its disks " +
                                  system + "\n"),
                         std::string::npos)
                   << all;
             });
       }},
      {"a clone whose answer was lost past the request limit",
       [&] {
         // With a limit of 1 second and an answer delayed by 2500 ms, the facade gives up while
         // the request is still on its way, and the clone is made afterwards.
         SettingsStore::SetOverride(kSection, kRequestTimeoutSecs, "1");
         UseFolder(folder);
         ovmsim::Fault late;
         late.method = "PUT";
         late.pathPattern = "Vm/.*/clone";
         late.delayMs = 2500;
         late.times = 1;
         sim().AddFault(late);
         SVMInfoLib clone;
         clone.id.name = "lab-test2-late";
         EXPECT_FALSE(facade->CloneVM(SVMInfoLib("lab-test2", ""), clone, false));
         const SOracleVMOutcome outcome = facade->GetLastErrorInfo();
         EXPECT_EQ(outcome.kind, EOutcomeKind::NoAnswer) << outcome.message;
         // The facade cannot tell whether the clone was made, so it has to say that the write may
         // have happened and must not offer a retry.
         EXPECT_TRUE(outcome.writeMayHaveHappened);
         EXPECT_FALSE(outcome.retryable) << "a retry would make a second clone";
         EXPECT_NE(outcome.message.find("may have happened"), std::string::npos) << outcome.message;
         EXPECT_EQ(Records().size(), 1u) << "the record of a write that may have happened stays";
         EXPECT_NE(Text(Records().front()).find("\"stage\":\"unanswered\""), std::string::npos);
         // The clone lands once the delayed request is handled; its job is
         // waited on as the kept record's hint says (ovmctl job wait).
         std::this_thread::sleep_for(std::chrono::milliseconds(3500));
         // The short limit has done its work; the wait and the recovery below run with the
         // ordinary one.
         SettingsStore::ClearOverride(kSection, kRequestTimeoutSecs);
         UseFolder(folder);
         SJobInfoLib job;
         // Takes the last id as the newest job, so nothing else may queue a job between the clone
         // and this line.
         EXPECT_TRUE(facade->WaitForJob(sim().inventory().Ids("Job").back(), job));
         EXPECT_FALSE(job.resultId.value.empty());
         return std::function<void(bool, const std::string&)>(
             [this](bool recovered, const std::string& all) {
               EXPECT_TRUE(recovered) << all;
               EXPECT_FALSE(ovmtest::SimIdOf(sim(), "Vm", "lab-test2-late").empty()) << all;
               // lab-test2.0 is the name the manager gives the clone; its absence shows that the
               // clone was renamed and not merely left beside the wanted name.
               EXPECT_TRUE(ovmtest::SimIdOf(sim(), "Vm", "lab-test2.0").empty()) << all;
             });
       }},
      {"a clone record left at sending beside another agent's clone of one login",
       [&] {
         const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
         SJournalRecord r;
         r.workflow = EWorkflow::Clone;
         r.managerUuid = facade->GetManagerInfo().managerUuid;
         r.context[EContextKey::SourceVmName] = "lab-test2";
         r.context[EContextKey::SourceVmId] = ovmtest::SimIdOf(sim(), "Vm", "lab-test2");
         r.context[EContextKey::WantedName] = "lab-test2-a";
         r.steps.push_back({EStep::Clone, EJobStage::Sending, "", ""});
         // Sent 10 ms ago with no answer recorded. Agent B's job starts after that, comes from the
         // same login and clones the same source, so by all of these it could pass for this
         // record's job.
         r.steps.back().sentAt = now - 10;
         Plant("agent-a.journal", r);
         // Agent B, with a journal folder of its own, clones the same source.
         const std::string folderB = ovmtest::MakeTempFolder("ovm-journal-b");
         SettingsStore::SetOverride(kSection, kJournalDir, folderB);
         // B is made while the override points to its own folder and keeps to it; UseFolder then
         // puts the override back for the fixture's facade. In the other order both would share
         // one folder.
         auto b = std::make_shared<COracleVMWrapper>();
         EXPECT_TRUE(b->Connect(host(), user(), password()));
         UseFolder(folder);
         sim().SetJobDurationMs(1500);
         bool cloned = false;
         std::thread agent([b, &cloned] {
           SVMInfoLib clone;
           clone.id.name = "lab-test2-b";
           cloned = b->CloneVM(SVMInfoLib("lab-test2", ""), clone, false);
         });
         // 500 ms into a job of 1500 ms, B's clone should be queued and not ended, the moment at
         // which the record cannot be settled.
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         RewordJobs();
         std::string during;
         EXPECT_FALSE(Recover(during)) << during;
         EXPECT_NE(during.find("has not ended; the record is kept"), std::string::npos) << during;
         // cloned is written by the thread, and B uses its journal folder until the clone ends, so
         // the join has to come before both the check and the removal of the folder.
         agent.join();
         EXPECT_TRUE(cloned) << b->GetLastError();
         // The loop does not reset the job duration, so the row puts it back itself.
         sim().SetJobDurationMs(0);
         fs::remove_all(folderB);
         return std::function<void(bool, const std::string&)>(
             [this](bool recovered, const std::string& all) {
               EXPECT_FALSE(recovered) << "the write may still land: " << all;
               EXPECT_FALSE(ovmtest::SimIdOf(sim(), "Vm", "lab-test2-b").empty()) << all;
               EXPECT_TRUE(ovmtest::SimIdOf(sim(), "Vm", "lab-test2-a").empty()) << all;
               EXPECT_EQ(Records().size(), 1u);
             });
       }},
      {"a removal of two network cards cut short at the second",
       [&] {
         SVMInfoLib vm("web01", "");
         std::vector<SVMNetworkCardInfoLib> cards(2);
         for (SVMNetworkCardInfoLib& card : cards) {
           card.networkId.name = "vm-public";
           EXPECT_TRUE(facade->AddNicToVM(vm, card)) << facade->GetLastError();
         }
         // Reads the VM's cards back to get their ids, which the removal goes by.
         EXPECT_TRUE(facade->GetVMInfo("web01", "", vm, VM_PROP_VM_NW_LIST));
         EXPECT_GE(vm.virtualNicIds.size(), 2u);
         // Takes the last two, on the footing that new cards are added at the end: of three cards,
         // those at index 1 and 2. The cards the VM had before must not be removed.
         std::vector<SVMNetworkCardInfoLib> doomed(vm.virtualNicIds.end() - 2,
                                                   vm.virtualNicIds.end());
         // Lets the first removal through and is used up by it, so the refusal added after it
         // meets the second.
         ovmsim::Fault first;
         first.method = "DELETE";
         first.pathPattern = "Vm/.*/VirtualNic/.*";
         first.times = 1;
         ovmsim::Fault refused = first;
         refused.httpStatus = 500;
         refused.errorMessage = "card removal failed";
         sim().AddFault(first);
         sim().AddFault(refused);
         EXPECT_FALSE(facade->RemoveNicsFromVM(vm, doomed));
         EXPECT_EQ(Records().size(), 1u) << "the removal is journaled";
         std::vector<std::string> ids = {doomed[0].id.value, doomed[1].id.value};
         return std::function<void(bool, const std::string&)>(
             [this, ids](bool recovered, const std::string& all) {
               EXPECT_TRUE(recovered) << all;
               for (const std::string& id : ids) {
                 EXPECT_FALSE(ovmtest::SimHas(sim(), "VirtualNic", id)) << id << "\n" << all;
               }
               EXPECT_TRUE(Records().empty());
             });
       }},
      {"a map list cut short whose mapped disk another agent unmapped",
       [&] {
         SDiskInfoLib a = NewDisk(), b = NewDisk();
         b.id.name = "scratch-b";
         EXPECT_TRUE(facade->CreateDisk(a, true));
         EXPECT_TRUE(facade->CreateDisk(b, true));
         ovmsim::Fault first;
         first.method = "POST";
         first.pathPattern = "Vm/.*/VmDiskMapping";
         first.times = 1;
         ovmsim::Fault refused = first;
         refused.httpStatus = 500;
         refused.errorMessage = "mapping refused";
         sim().AddFault(first);
         sim().AddFault(refused);
         // The refused write is settled once its request limit has passed.
         SettingsStore::SetOverride(kSection, kRequestTimeoutSecs, "1");
         UseFolder(folder);
         SVMInfoLib web02("web02", "");
         EXPECT_FALSE(facade->MapDiskList(web02, {a, b}));
         // 1200 ms is longer than the one-second limit in force when the write was sent, so
         // recovery need not reckon with that write still landing.
         std::this_thread::sleep_for(std::chrono::milliseconds(1200));
         SettingsStore::ClearOverride(kSection, kRequestTimeoutSecs);
         UseFolder(folder);
         // A second agent of the same login takes disk a off again.
         COracleVMWrapper other;
         EXPECT_TRUE(other.Connect(host(), user(), password()));
         SVMInfoLib vm("web02", "");
         // The second agent's unmapping is newer than the record, so recovery must respect it and
         // not map disk a again to complete the old list.
         EXPECT_TRUE(other.UnmapDisk(vm, a)) << other.GetLastError();
         const std::string vmId = vm.id.value, disk = a.id.value;
         // The result is left open here; what counts is that the disk stays unmapped and that the
         // report says so.
         return std::function<void(bool, const std::string&)>(
             [this, vmId, disk](bool, const std::string& all) {
               const std::vector<std::string> now = DisksOf(vmId);
               EXPECT_EQ(std::count(now.begin(), now.end(), disk), 0) << all;
               EXPECT_NE(all.find("Left disk " + disk + " unmapped"), std::string::npos) << all;
             });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim().ClearFaults();
    // Each row starts from the default objects; without this, clones, cards and deleted VMs of one
    // row would change what the next one finds.
    sim().inventory().LoadDefault();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    // Makes the facade after the objects are loaded again, so it carries nothing over from the
    // previous row.
    UseFolder(folder);
    const auto check = c.arrange();
    // Comes after the arrangement, so the jobs it queued are reworded too, and before recovery,
    // which therefore cannot go by a job's description.
    RewordJobs();
    std::string all;
    const bool recovered = Recover(all);
    if (check) check(recovered, all);
  }
}
