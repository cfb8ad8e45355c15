// Jobs by id: the facade's job calls and ovmctl's job noun, against a
// simulator whose jobs are queued by writes sent outside the facade (as
// another agent or the manager's own console would).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FaultBuilders.h"
#include "Faults.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace json = boost::json;
using namespace OracleVMSDKWrapper;

namespace {

// Lists, reads, waits for and aborts jobs, first through the facade and then through the ovmctl
// binary, against a running simulator. Jobs are mostly queued by a raw PUT that bypasses the
// facade, so the calls under test start from nothing but an id. Faults that shape a refresh match
// that PUT, so they have to be planted before the refresh is queued. The command-line half, built
// when OVMCTL_PATH is defined, runs ovmctl as a child process, judges its exit status, stdout and
// stderr, and checks job states through the facade.
const std::string kRoot = "/ovm/core/wsapi/rest";

// OvmctlJobTest derives from this fixture, so a change to its setup or helpers reaches the
// command-line tests as well.
class JobsTest : public ovmtest::ConnectedFacadeFixture {
 protected:
  void SetUp() override {
    ConnectedFacadeFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // lookup below would run on a facade that may not be connected.
    if (HasFatalFailure()) return;
    repository = IdOf("Repository", "repo-prod");
    ASSERT_FALSE(repository.empty());
  }

  // Sends a write without waiting for its job; the job's id.
  std::string Queue(const std::string& path) {
    // The certificate check stays on, so the CA file must vouch for the simulator's certificate;
    // otherwise there is no answer and the failure branch below is taken.
    httplib::SSLClient client(host(), 7002);
    client.set_ca_cert_path(caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_basic_auth(user(), password());
    client.set_default_headers({{"Accept", "application/json"}});
    // The slash after the root is added here, so a path must not begin with one:
    // "Repository/7/refresh" becomes /ovm/core/wsapi/rest/Repository/7/refresh.
    auto answer = client.Put(kRoot + "/" + path, "", "application/json");
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded, the
    // test goes on, and the caller holds an empty id.
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << "PUT " << path << ": " << (answer ? answer->body : "no answer");
      return "";
    }
    // The answer is the job's document, whose id is an object; at() throws if a member is missing,
    // which ends the test as failed.
    return std::string(json::parse(answer->body).at("id").at("value").as_string());
  }

  // A repository refresh: a job with one child, the file system's refresh.
  std::string QueueRefresh() { return Queue("Repository/" + repository + "/refresh"); }

  // The pattern takes in a refresh of any repository, and the fault is added to those already
  // there: a test that changes the kind of failure clears the earlier one first.
  void FaultRefresh(const std::function<void(ovmsim::Fault&)>& set) {
    ovmsim::Fault fault;
    fault.method = "PUT";
    fault.pathPattern = "Repository/.*/refresh";
    set(fault);
    sim().AddFault(fault);
  }

  // The refresh's child fails with this error; its own part succeeds.
  void FailRefreshChild(const std::string& error) {
    FaultRefresh([&](ovmsim::Fault& fault) {
      // Children are counted from zero, and a refresh has just one.
      fault.failChild = 0;
      fault.childJobError = error;
    });
  }
  // Such a job is queued and answered like another but stays unfinished until it is aborted, so an
  // unbounded wait on it would not return.
  void RefreshNeverEnds() {
    FaultRefresh([](ovmsim::Fault& fault) { fault.jobNeverEnds = true; });
  }

  // Compares ids and ignores states: what a hit means depends on which list the caller passes.
  static bool Listed(const std::vector<SJobInfoLib>& jobs, const std::string& id) {
    for (const SJobInfoLib& job : jobs) {
      if (job.id.value == id) return true;
    }
    return false;
  }

  std::string repository;
};

TEST_F(JobsTest, AJobWithChildrenIsListedReadAndWaitedForToItsEnd) {
  // Keeps the job unfinished long enough to be seen in the running list and to give the wait
  // something to poll.
  sim().SetJobPolls(2);
  const std::string id = QueueRefresh();
  std::vector<SJobInfoLib> running, all;
  // The second argument true asks for the jobs not yet over, false for the whole list.
  ASSERT_TRUE(facade.GetJobList(running, true)) << facade.GetLastError();
  EXPECT_TRUE(Listed(running, id));
  ASSERT_TRUE(facade.GetJobList(all, false)) << facade.GetLastError();
  // The manager's own jobs of the history are done: only in the whole list.
  EXPECT_GT(all.size(), running.size());
  for (const SJobInfoLib& job : running) EXPECT_FALSE(JobIsOver(job)) << job.id.value;

  // The wait has to report at least a beginning, a poll and an end; the size is asserted before
  // front() and back(), which are undefined on an empty vector.
  std::vector<SJobProgress> told;
  facade.SetJobObserver([&](const SJobProgress& progress) { told.push_back(progress); });
  SJobInfoLib job;
  ASSERT_TRUE(facade.WaitForJob(id, job)) << facade.GetLastError();
  // done is the end of the job's own part, summaryDone the end of the job with its children; the
  // wait may return only when both hold.
  EXPECT_TRUE(job.done && job.summaryDone);
  EXPECT_EQ(job.jobSummaryState, "SUCCESS");
  // The same wait as a change's: the observer saw it begin, poll and end.
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told.front().jobId, id);
  EXPECT_FALSE(told.front().finished);
  EXPECT_TRUE(told.back().finished && told.back().succeeded);

  std::vector<SJobInfoLib> children;
  ASSERT_TRUE(facade.GetJobInfo(id, job, children)) << facade.GetLastError();
  ASSERT_EQ(children.size(), 1u);
  // The child documents follow the order of the ids in the parent, so index 0 names the same job
  // in both.
  EXPECT_EQ(children[0].id.value, job.childJobIds[0].value);
  EXPECT_NE(children[0].description.find("Refresh File System"), std::string::npos);
  EXPECT_EQ(children[0].jobRunState, "SUCCESS");
  // Reads into the vector that already held the id: the check below also shows that the call
  // replaces old contents instead of appending to them.
  ASSERT_TRUE(facade.GetJobList(running, true));
  EXPECT_FALSE(Listed(running, id));
}

TEST_F(JobsTest, AFailedChildFailsTheWaitWithItsError) {
  FailRefreshChild("OVMAPI_4010E the file system is gone");
  const std::string id = QueueRefresh();
  SJobInfoLib job;
  EXPECT_FALSE(facade.WaitForJob(id, job));
  // Checked before the next facade call, which may put another outcome in its place.
  const SOracleVMOutcome& outcome = facade.GetLastErrorInfo();
  EXPECT_EQ(outcome.kind, EOutcomeKind::JobFailed);
  EXPECT_NE(outcome.message.find("the file system is gone"), std::string::npos) << outcome.message;
  // The job's own part succeeded; its summary tells of the child.
  EXPECT_EQ(job.jobRunState, "SUCCESS");
  EXPECT_EQ(job.jobSummaryState, "FAILURE");
  std::vector<SJobInfoLib> children;
  // Reading a failed job is itself a success: the call returns true and the failure is found in
  // the child's state and error.
  ASSERT_TRUE(facade.GetJobInfo(id, job, children));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].jobRunState, "FAILURE");
  EXPECT_NE(children[0].error.message.find("the file system is gone"), std::string::npos);
}

// A manager that sends no summaryDone: a job that succeeded is over once
// its children are, and fails with the child that failed.
TEST_F(JobsTest, WithoutASummaryTheWaitFollowsTheChildren) {
  ASSERT_TRUE(sim().SetVariants({"no-summary"}));
  sim().SetJobPolls(2);
  SJobInfoLib job;
  ASSERT_TRUE(facade.WaitForJob(QueueRefresh(), job)) << facade.GetLastError();
  // hasSummaryDone tells an absent member from one that is false; when it is absent, the wait has
  // to look at the child jobs itself.
  EXPECT_FALSE(job.hasSummaryDone);
  ASSERT_EQ(job.childJobIds.size(), 1u);
  std::vector<SJobInfoLib> children;
  ASSERT_TRUE(facade.GetJobInfo(job.id.value, job, children));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(children[0].done);
  // The repository is unlocked by the time the wait has returned, so a caller may go on to change
  // it.
  EXPECT_EQ(Doc("Repository", repository).at("locked"), false);

  FailRefreshChild("OVMAPI_4010E the file system is gone");
  EXPECT_FALSE(facade.WaitForJob(QueueRefresh(), job));
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::JobFailed);
  EXPECT_NE(facade.GetLastError().find("the file system is gone"), std::string::npos)
      << facade.GetLastError();
}

// A member the wait decides on, of the wrong kind: the job is unreadable at
// once, not a job that never ends.
TEST_F(JobsTest, AJobMemberOfTheWrongKindEndsTheWait) {
  // One job serves all rows, because the answers planted below hide its real state.
  const std::string id = QueueRefresh();
  // The id is well formed in every row, so the member under test is the one thing wrong: the
  // second row's body ends in "done": 1} after the id.
  const std::string head =
      R"({"id": {"type": "com.oracle.ovm.mgr.ws.model.Job", "value": ")" + id + R"("}, )";
  // The last two rows say done is true, so the job reads as over and it is the run state or the
  // error that has to be rejected.
  for (const char* member :
       {R"("done": "true")", R"("done": 1)", R"("summaryDone": "false")",
        R"("jobRunState": 3, "done": true)", R"("error": "failed", "done": true)"}) {
    SCOPED_TRACE(member);
    // The last row's answer matches the same path and would otherwise still be in force.
    sim().ClearFaults();
    sim().AddFault(ovmtest::Answer("GET", "Job/.*", head + member + "}"));
    SJobInfoLib job;
    EXPECT_FALSE(facade.WaitForJob(id, job));
    EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::UnreadableDocument)
        << facade.GetLastError();
  }
}

TEST_F(JobsTest, AJobThatNeverEndsIsAbortedAndItsEndSeen) {
  RefreshNeverEnds();
  const std::string id = QueueRefresh();
  ASSERT_TRUE(facade.AbortJob(id)) << facade.GetLastError();
  SJobInfoLib job;
  // An aborted job counts as failed for whoever waits on it, although the abort itself succeeded.
  EXPECT_FALSE(facade.WaitForJob(id, job));
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::JobFailed);
  EXPECT_TRUE(job.done);
  EXPECT_EQ(job.jobRunState, "FAILURE");
  EXPECT_EQ(job.abortedByUser, user());
  // Once over it cannot be aborted again: the manager says why.
  EXPECT_FALSE(facade.AbortJob(id));
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::ManagerError);
}

TEST_F(JobsTest, IdsThatNameNoJobAreRefused) {
  // ".." as a path segment means the parent and an empty id leaves no segment, so both are refused
  // before sending; the sent column records which ids reach the manager.
  const struct {
    std::string id;
    EOutcomeKind kind;
    bool sent;
  } cases[] = {
      {"1234567890", EOutcomeKind::NotFound, true},
      {"..", EOutcomeKind::InvalidInput, false},
      {"../Vm", EOutcomeKind::NotFound, true},  // one segment, encoded
      {"", EOutcomeKind::InvalidInput, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Limits the request check at the end of the row to this row's three calls.
    sim().ClearRequests();
    SJobInfoLib job;
    std::vector<SJobInfoLib> children;
    EXPECT_FALSE(facade.GetJobInfo(c.id, job, children));
    EXPECT_EQ(facade.GetLastErrorInfo().kind, c.kind) << facade.GetLastError();
    EXPECT_FALSE(facade.WaitForJob(c.id, job));
    EXPECT_EQ(facade.GetLastErrorInfo().kind, c.kind) << facade.GetLastError();
    EXPECT_FALSE(facade.AbortJob(c.id));
    EXPECT_EQ(RequestPaths().empty(), !c.sent);
  }
}

// ---------------------------------------------------------------------------
// ovmctl job

#ifdef OVMCTL_PATH

class OvmctlJobTest : public JobsTest {
 protected:
  // The caller's arguments come after the connection options, so they may begin with a global
  // option such as --json or -q ahead of the noun.
  ovmtest::Exec Command(const std::vector<std::string>& args) const {
    ovmtest::Exec exec;
    exec.argv = {OVMCTL_PATH, "--host", host(), "--ca-file", caFile(), "--poll-secs", "0"};
    exec.argv.insert(exec.argv.end(), args.begin(), args.end());
    exec.env = {"PATH=/usr/bin:/bin", "OVM_PASSWORD=" + password()};
    return exec;
  }
  // Returns once ovmctl has exited; a wait on an endless job needs RunPiped with a callback that
  // brings the process to an end.
  ovmtest::Result Ctl(const std::vector<std::string>& args) {
    return ovmtest::RunPiped(Command(args));
  }

  // Until the simulator was asked for the job's state since the last clear.
  void AwaitPoll(const std::string& id) {
    // 6000 rounds of 10 ms give the child at least 60 seconds. Running out is not fatal, so the
    // callback still goes on to stop the simulator or kill the process and the test does not hang.
    for (int i = 0; i < 6000; ++i) {
      for (const std::string& path : RequestPaths()) {
        // Compares the whole path, so neither "Job/123" nor "Job/12/abort" passes for "Job/12".
        if (path == "Job/" + id) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job " << id << " was never polled";
  }
};

TEST_F(OvmctlJobTest, ListShowsTheJobsNotDoneFirstThenTheLatestDone) {
  RefreshNeverEnds();
  const std::string running = QueueRefresh();
  std::vector<SJobInfoLib> all;
  ASSERT_TRUE(facade.GetJobList(all, false));

  const ovmtest::Result table = Ctl({"job", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  const size_t header = table.out.find("ID ");
  ASSERT_NE(header, std::string::npos) << table.out;
  // The first row is the running job, with its user and states.
  const std::string first = table.out.substr(table.out.find('\n', header) + 1);
  // rfind(x, 0) == 0 asks whether the text begins with x; the next check cuts the text at its
  // first newline so that another row's RUNNING cannot satisfy it.
  EXPECT_EQ(first.rfind(running, 0), 0u) << table.out;
  EXPECT_NE(first.substr(0, first.find('\n')).find("RUNNING"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("admin"), std::string::npos) << table.out;

  // The limit counts finished jobs alone: with one job running, --limit 1 gives 1 + 1 = 2 rows and
  // --limit 0 still gives 1.
  const struct {
    std::vector<std::string> args;
    size_t rows;
  } cases[] = {
      {{"job", "list", "--limit", "1"}, 2},
      {{"job", "list", "--all"}, all.size()},
      {{"job", "list", "--limit", "0"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // With -q the output is one id per line, so counting newlines counts jobs.
    args.insert(args.begin(), "-q");
    const ovmtest::Result ids = Ctl(args);
    ASSERT_EQ(ids.status, 0) << ids.err;
    EXPECT_EQ(static_cast<size_t>(std::count(ids.out.begin(), ids.out.end(), '\n')), c.rows)
        << ids.out;
    EXPECT_EQ(ids.out.rfind(running + "\n", 0), 0u) << ids.out;
  }
  const ovmtest::Result records = Ctl({"--json", "job", "list", "--limit", "1"});
  ASSERT_EQ(records.status, 0) << records.err;
  const json::array listed = json::parse(records.out).as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(json::value_to<std::string>(listed[0].at("id").at("value")), running);
  EXPECT_EQ(listed[0].at("done"), false);
  EXPECT_EQ(listed[1].at("done"), true);
  // An argument that does not parse exits with 2, apart from the 1 of a failed job.
  EXPECT_EQ(Ctl({"job", "list", "--limit", "x"}).status, 2);
}

TEST_F(OvmctlJobTest, ShowGivesChildrenErrorAndResult) {
  FailRefreshChild("OVMAPI_4010E child broke");
  const std::string id = QueueRefresh();
  SJobInfoLib job;
  // The result is ignored because the wait is meant to fail; it is here so that the job is over
  // before it is shown.
  facade.WaitForJob(id, job);

  // Showing a failed job exits with 0, where waiting for it exits with 1.
  const ovmtest::Result shown = Ctl({"job", "show", id});
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const std::string& part :
       {std::string("Refresh Repository"), std::string("Children:"),
        std::string("Refresh File System"), std::string("child broke"), std::string("FAILURE")}) {
    EXPECT_NE(shown.out.find(part), std::string::npos) << part << " in\n" << shown.out;
  }
  const ovmtest::Result record = Ctl({"--json", "job", "show", id});
  ASSERT_EQ(record.status, 0) << record.err;
  const json::object document = json::parse(record.out).as_object();
  EXPECT_EQ(document.at("jobSummaryState"), "FAILURE");
  ASSERT_EQ(document.at("children").as_array().size(), 1u);
  EXPECT_EQ(document.at("children").as_array()[0].at("jobRunState"), "FAILURE");

  // A creation's job names what it made.
  SDiskInfoLib disk;
  disk.id.name = "jobs-test-disk";
  disk.size = 1 << 20;
  disk.repositoryId.value = repository;
  ASSERT_TRUE(facade.CreateDisk(disk, true)) << facade.GetLastError();
  std::vector<SJobInfoLib> jobs;
  ASSERT_TRUE(facade.GetJobList(jobs, false));
  std::string creation;
  // The creation hands back the disk's id and not its job's, so the job is found by the object it
  // made.
  for (const SJobInfoLib& listed : jobs) {
    if (listed.resultId.value == disk.id.value) creation = listed.id.value;
  }
  ASSERT_FALSE(creation.empty());
  const ovmtest::Result made = Ctl({"job", "show", creation});
  EXPECT_NE(made.out.find("VirtualDisk jobs-test-disk (id " + disk.id.value + ")"),
            std::string::npos)
      << made.out;
  const ovmtest::Result missing = Ctl({"job", "show", "1234567890"});
  EXPECT_EQ(missing.status, 1) << missing.err;
}

TEST_F(OvmctlJobTest, WaitExitsWithTheCodeOfTheJobsOutcome) {
  sim().SetJobPolls(2);
  const ovmtest::Result succeeded = Ctl({"job", "wait", QueueRefresh()});
  EXPECT_EQ(succeeded.status, 0) << succeeded.err;
  EXPECT_NE(succeeded.out.find("ended in SUCCESS"), std::string::npos) << succeeded.out;

  FailRefreshChild("OVMAPI_4010E child broke");
  // A failed job still prints its record on stdout while the error goes to stderr, which keeps
  // stdout parseable as JSON.
  const ovmtest::Result failed = Ctl({"--json", "job", "wait", QueueRefresh()});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("child broke"), std::string::npos) << failed.err;
  EXPECT_EQ(json::parse(failed.out).at("jobSummaryState"), "FAILURE") << failed.out;
  const std::string failedId = json::parse(failed.out).at("id").at("value").as_string().c_str();
  EXPECT_NE(failed.err.find("Next: check the job with ovmctl job show " + failedId + ";"),
            std::string::npos)
      << failed.err;

  // The child failure still matches the same PUT, and the next refresh has to meet the endless
  // fault alone.
  sim().ClearFaults();
  RefreshNeverEnds();
  const std::string endless = QueueRefresh();
  // Cleared after queueing and before ovmctl starts, so the poll awaited below can only be its
  // own.
  sim().ClearRequests();
  // The simulator stops once a poll was seen, so the manager is lost during the wait and not while
  // connecting. Nothing after this may need the simulator.
  const ovmtest::Result lost = ovmtest::RunPiped(Command({"job", "wait", endless}), "", [&](pid_t) {
    AwaitPoll(endless);
    sim().Stop();
  });
  EXPECT_EQ(lost.status, 3) << lost.err;
  EXPECT_NE(lost.err.find("lost the manager"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("\nNext: ovmctl job wait " + endless + "\n"), std::string::npos)
      << lost.err;
}

TEST_F(OvmctlJobTest, AbortEndsAJobThatNeverEnds) {
  RefreshNeverEnds();
  const std::string id = QueueRefresh();
  // The exit status is that of the abort, so it is 0 even though the job ends in FAILURE.
  const ovmtest::Result aborted = Ctl({"job", "abort", id});
  EXPECT_EQ(aborted.status, 0) << aborted.err;
  EXPECT_NE(aborted.out.find("Aborted job " + id), std::string::npos) << aborted.out;
  SJobInfoLib job;
  ASSERT_TRUE(facade.GetJobInfo(id, job));
  EXPECT_EQ(job.jobRunState, "FAILURE");
  EXPECT_EQ(job.abortedByUser, user());
  // A job already over: the manager's refusal.
  const ovmtest::Result again = Ctl({"job", "abort", id});
  EXPECT_EQ(again.status, 1) << again.err;
}

// The job a timed-out change names is the one the Next line follows.
TEST_F(OvmctlJobTest, ATimedOutChangeEndsWithTheJobToFollow) {
  ovmsim::Fault endless;
  endless.method = "PUT";
  endless.pathPattern = "Vm/.*/start";
  endless.jobNeverEnds = true;
  sim().AddFault(endless);
  const ovmtest::Result timedOut = Ctl({"--job-timeout-mins", "0", "vm", "start", "lab-test2"});
  EXPECT_EQ(timedOut.status, 1) << timedOut.err;
  EXPECT_NE(timedOut.err.find("Timeout waiting for job status"), std::string::npos) << timedOut.err;
  // Said once: the job goes on, then what to check once it ends.
  const std::string goesOn = "goes on on the manager";
  // Searches again from one past the first hit; npos means the phrase has no second occurrence.
  EXPECT_EQ(timedOut.err.find(goesOn, timedOut.err.find(goesOn) + 1), std::string::npos)
      << timedOut.err;
  EXPECT_NE(timedOut.err.find("once it ends, check with ovmctl vm "), std::string::npos)
      << timedOut.err;
  const std::string next = "\nNext: ovmctl job wait ";
  const size_t at = timedOut.err.rfind(next);
  ASSERT_NE(at, std::string::npos) << timedOut.err;
  // Takes what lies between the prefix and the final newline. The prefix has 23 characters: with
  // 130 characters in all and the prefix at 100, the id starts at 123 and is 130 - 100 - 23 - 1 =
  // 6 long.
  const std::string id =
      timedOut.err.substr(at + next.size(), timedOut.err.size() - at - next.size() - 1);
  ASSERT_EQ(timedOut.err.back(), '\n');
  SJobInfoLib job;
  ASSERT_TRUE(facade.GetJobInfo(id, job)) << id;
  EXPECT_NE(job.description.find("lab-test2"), std::string::npos) << job.description;
  // Ends the endless job and shows that the id from the Next line works as an argument.
  EXPECT_EQ(Ctl({"job", "abort", id}).status, 0);
}

TEST_F(OvmctlJobTest, AWaitKilledIsTakenUpByAnotherProcess) {
  // The job must outlast the first process's start and poll and still be running after the kill,
  // which is checked below.
  sim().SetJobDurationMs(3000);
  const std::string id = QueueRefresh();
  sim().ClearRequests();
  const ovmtest::Result killed =
      ovmtest::RunPiped(Command({"job", "wait", id}), "", [&](pid_t pid) {
        AwaitPoll(id);
        // SIGKILL cannot be caught, so the first process gets no chance to tidy up or tell the
        // manager anything.
        kill(pid, SIGKILL);
      });
  // A process ended by a signal reports the negated signal number, -9 here.
  EXPECT_EQ(killed.status, -SIGKILL);
  SJobInfoLib job;
  ASSERT_TRUE(facade.GetJobInfo(id, job));
  EXPECT_FALSE(JobIsOver(job)) << "the job ended before the first wait was killed";

  // The second process shares nothing with the first but the id: the job's state lives on the
  // manager.
  const ovmtest::Result resumed = Ctl({"job", "wait", id});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("ended in SUCCESS"), std::string::npos) << resumed.out;
  ASSERT_TRUE(facade.GetJobInfo(id, job));
  EXPECT_TRUE(JobIsOver(job));
}

#endif  // OVMCTL_PATH

}  // namespace
