// The write side against the simulator: how a job's outcome becomes the
// result, the 404 rule, the exact link and body of every operation, safe
// paths, and the late-lock recovery of a disk delete.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMConnection.h"
#include "OracleVMOperations.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::Answer;
using ovmtest::HttpFails;
using ovmtest::JobFails;

namespace {

// Every request target starts with this root. PathOf() cuts it off, so the tests can write
// expected paths in the same relative form as the links they pass in, such as "Vm/<id>/start".
const char kRestRoot[] = "/ovm/core/wsapi/rest/";

// Ids in the manager's real forms: they must go out unchanged.
const char kVm[] = "0004fb00000600002d441b5e6431b729";
const char kPool[] = "0004fb0000020000a3e5e8c0a7c1b2d4";
const char kRepo[] = "0004fb00000300007ad8d3e1c0c2cd5e";
// A server id holds colons. In these tests it travels only inside a JSON reference in the body,
// never in a path, so it needs no encoding there.
const char kServer[] = "00:e0:81:4d:5e:6f:00:e0:81:4d:5e:6f:00:e0:81:4d";
// The ".img" ending is part of the id, and the dot must reach the path of a disk delete as it
// stands.
const char kDisk[] = "0004fb0000120000b2f4bc9f9a18ec8a.img";
const char kMapping[] = "0004fb0000130000c6a1f1e2d3b4a5c6";
const char kCloneDef[] = "0004fb0000210000d7e8f9a0b1c2d3e4";

// A job already done, answered to every write and poll by CannedJobs().
const char kCannedJob[] = R"({
  "id": {"type": "com.oracle.ovm.mgr.ws.model.Job", "value": "1448899976258",
         "uri": "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Job/1448899976258",
         "name": "canned"},
  "description": "canned job", "jobRunState": "SUCCESS", "jobSummaryState": "SUCCESS",
  "done": true, "summaryDone": true, "error": {"message": null, "type": null},
  "resultId": {"type": "com.oracle.ovm.mgr.ws.model.Created", "value": "new-object-id",
               "uri": "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Created/new-object-id",
               "name": "new object"}
})";

// Fills all four fields, because ExpectSameRef() compares all four. Ref("Created",
// "new-object-id", "new object") gives exactly the resultId of kCannedJob, which is how the tests
// below tell that a record took the job's result. The host in the uri ends in .invalid and
// resolves nowhere, so a reference is usable only as data.
SIdInfoLib Ref(const std::string& type, const std::string& value, const std::string& name) {
  SIdInfoLib ref;
  ref.type = "com.oracle.ovm.mgr.ws.model." + type;
  ref.value = value;
  ref.uri = "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/" + type + "/" + value;
  ref.name = name;
  return ref;
}

// The JSON form of a reference as a request body carries it. Boost.JSON compares objects by key,
// so the order of the members here does not matter to the comparisons. An unset field still
// appears, as an empty string.
boost::json::object RefJson(const SIdInfoLib& ref) {
  return {{"name", ref.name}, {"uri", ref.uri}, {"value", ref.value}, {"type", ref.type}};
}

// Bad text is reported as a test failure and gives an empty object, so the caller goes on. A later
// at() on that empty object throws, while a comparison simply fails and shows the difference.
boost::json::object ParseObject(const std::string& text) {
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << text;
    return {};
  }
  return value.as_object();
}

// Field by field, so that a mismatch names the field that differs instead of only saying that two
// references are unequal.
void ExpectSameRef(const SIdInfoLib& actual, const SIdInfoLib& expected) {
  EXPECT_EQ(actual.type, expected.type);
  EXPECT_EQ(actual.value, expected.value);
  EXPECT_EQ(actual.uri, expected.uri);
  EXPECT_EQ(actual.name, expected.name);
}

// Fixture for the operations class over a real connection to the simulator. The simulator starts
// in SetUp(), while the connection, the queries and the operations wait for the first Ops() call.
// Settings overrides therefore have to be made before that call, or be followed by
// operations.reset().
class OperationsTest : public ovmtest::SimFixture {
 protected:
  // Starts the simulator only. Nothing is logged in yet, so a test can still look up ids and add
  // faults or settings before the operations exist.
  void SetUp() override { StartSimulator(1); }

  // Made on first use, so that a test's own settings are read.
  COracleVMOperations& Ops() {
    // The block runs once, until a test resets the operations. A non-void function cannot use
    // ASSERT, so a failed login is recorded as a failure and the objects are made all the same.
    if (!operations) {
      SRestAnswer answer;
      EXPECT_TRUE(connection.connect(host(), user(), password(), answer));
      // The order matters: the operations are handed the raw pointer of the queries, so the
      // queries must exist first. A test that wants new operations resets the old ones before
      // calling Ops(), so that none are left holding the pointer of the queries replaced here.
      queries.reset(new COracleVMQueries(&connection, &parser));
      operations.reset(new COracleVMOperations(&connection, &parser, queries.get()));
      // Drops the login's own requests, so that counts and request indexes start with the
      // operation under test.
      sim().ClearRequests();
    }
    return *operations;
  }

  // Every write and every poll is answered with kCannedJob: the wire alone is
  // under test, whatever the simulator's inventory holds.
  void CannedJobs() {
    // The pattern matches any path, so even ids unknown to the inventory are answered with
    // success. Reads other than job polls are left out and still reach the inventory.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      sim().AddFault(Answer(method, ".*", kCannedJob));
    }
    sim().AddFault(Answer("GET", "Job/.*", kCannedJob));
  }

  // Turns "/ovm/core/wsapi/rest/Vm/x?y=1" into "Vm/x?y=1": the query stays and nothing is decoded,
  // so encoding can be checked on the result. A target outside the root comes back whole, which
  // makes a wrong root visible in the failed comparison.
  static std::string PathOf(const ovmsim::RecordedRequest& request) {
    const std::string& target = request.target;
    // sizeof counts the closing null character of the array, hence the minus one. A target shorter
    // than the root is compared as far as it goes and just comes out unequal.
    return target.compare(0, sizeof(kRestRoot) - 1, kRestRoot) == 0
               ? target.substr(sizeof(kRestRoot) - 1)
               : target;
  }
  // Whatever is not a GET counts as a write, in the order the simulator recorded it. An empty
  // result is how the tests show that an operation was refused before it reached the wire.
  std::vector<ovmsim::RecordedRequest> Writes() const {
    std::vector<ovmsim::RecordedRequest> writes;
    for (const auto& request : sim().Requests()) {
      if (request.method != "GET") {
        writes.push_back(request);
      }
    }
    return writes;
  }
  // The path part is a plain substring, unlike the patterns given to faults. "/refresh" matches
  // "Repository/<id>/refresh" for whatever repository.
  size_t Count(const std::string& method, const std::string& pathPart) const {
    size_t count = 0;
    for (const auto& request : sim().Requests()) {
      if (request.method == method && PathOf(request).find(pathPart) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  // Counts the reads of single jobs, whichever job they ask for. Tests call ClearRequests() first,
  // so that the polls of an earlier operation do not add to the number.
  size_t Polls() const { return Count("GET", "Job/"); }

  // Any object of the type will do for the tests that use this. With none in the inventory it
  // records a failure and returns an empty string, since front() on an empty vector is undefined.
  std::string FirstId(const std::string& type) const {
    const std::vector<std::string> ids = sim().inventory().Ids(type);
    EXPECT_FALSE(ids.empty()) << "no " << type << " in the inventory";
    return ids.empty() ? std::string() : ids.front();
  }
  std::string Serialized(const SDiskInfoLib& record) {
    std::string text;
    parser.SerializeObject(record, text);
    return text;
  }

  // The operations and queries hold raw pointers to the members declared above them. Members are
  // destroyed in reverse order, so the connection and the parser outlive both; keep this order
  // when adding a member.
  COracleVMConnection connection;
  COracleVMParser parser;
  std::unique_ptr<COracleVMQueries> queries;
  std::unique_ptr<COracleVMOperations> operations;
};

// ---------------------------------------------------------------------------
// Job tracking

TEST_F(OperationsTest, JobDoneAtTheFirstPollOrAfterSeveral) {
  const std::string repo = FirstId("Repository");
  // One poll is the shortest wait and four is one with several rounds. Both go through the same
  // operations object, since SetJobPolls() acts on the simulator and not on the facade's settings.
  for (int polls : {1, 4}) {
    SCOPED_TRACE(polls);
    sim().SetJobPolls(polls);
    Ops();
    sim().ClearRequests();
    ovmtest::LogCapture log;
    SJobInfoLib job;
    ASSERT_TRUE(Ops().PutObjectToLinkAndWaitForJob("Repository/" + repo + "/refresh", "", job))
        << Ops().GetLastError() << log.Dump();
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.jobRunState, "SUCCESS");
    // A refresh runs child jobs: the wait goes on past the job's own end
    // until they are done too.
    EXPECT_TRUE(job.summaryDone);
    EXPECT_EQ(job.jobSummaryState, "SUCCESS");
    // Strictly more than the parent job needs: with four polls for the parent, at least a fifth
    // must follow for its children. A wait that ended on the parent's "done" alone would fail
    // here.
    EXPECT_GT(Polls(), static_cast<size_t>(polls));
    // A waiting line is logged after each poll that finds the job unfinished, and the last poll
    // finds it over. Five polls therefore leave four lines.
    EXPECT_EQ(log.Count(DebugLog::Kind::Detail, "Waiting for job [" + job.id.value + "]"),
              Polls() - 1);
    EXPECT_TRUE(log.HasLevel(2, "Job [" + job.id.value + "] completed. TotalWaitTime ["))
        << log.Dump();
  }
}

// An answer to a write already holds a job document, so the wait looks at it before it polls. Each
// row scripts that answer and gives the number of polls that must follow; the poll itself always
// finds the job over, so one is enough.
TEST_F(OperationsTest, AWriteAnsweredWithItsJobOverIsNotPolled) {
  const std::string repo = FirstId("Repository");
  const std::string refresh = "Repository/.*/refresh";
  // The polls, when any are sent, find job 77 over.
  const ovmsim::Fault polled = Answer(
      "GET", "Job/.*",
      R"({"id": {"value": "77"}, "done": true, "summaryDone": true, "jobRunState": "SUCCESS"})");
  struct Case {
    const char* answer;
    size_t polls;
  };
  // In the first row summaryDone is missing and the job still counts as over, so an absent member
  // is not taken as false. Only an explicit false, as in the third row, keeps the wait going once
  // "done" is true.
  const Case cases[] = {
      {R"({"id": {"value": "77"}, "done": true, "jobRunState": "SUCCESS"})", 0},
      {R"({"id": {"value": "77"}, "done": true, "summaryDone": true, "jobRunState": "SUCCESS"})",
       0},
      // Its own part over, its children not yet.
      {R"({"id": {"value": "77"}, "done": true, "summaryDone": false, "jobRunState": "SUCCESS"})",
       1},
      {R"({"id": {"value": "77"}, "done": false, "jobRunState": "RUNNING"})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Faults stay in the simulator until they are cleared. Without this the previous row's answer
    // would still match the same PUT.
    sim().ClearFaults();
    sim().AddFault(Answer("PUT", refresh, c.answer));
    sim().AddFault(polled);
    sim().ClearRequests();
    EXPECT_TRUE(Ops().RefreshRepository(repo)) << Ops().GetLastError();
    EXPECT_EQ(Polls(), c.polls);
  }
  // Over at the write, and failed: judged as a poll's answer would be.
  sim().ClearFaults();
  // Neither summaryDone nor a poll is needed for the verdict: the run state FAILURE in the write's
  // own answer makes the call fail, and the error message in it becomes the last error.
  sim().AddFault(Answer("PUT", refresh,
                        R"({"id": {"value": "77"}, "done": true, "jobRunState": "FAILURE",
                            "error": {"message": "OVMAPI_4010E refused", "type": "EXCEPTION"}})"));
  sim().ClearRequests();
  EXPECT_FALSE(Ops().RefreshRepository(repo));
  EXPECT_NE(Ops().GetLastError().find("OVMAPI_4010E refused"), std::string::npos)
      << Ops().GetLastError();
  EXPECT_EQ(Polls(), 0u);
}

// A refresh of 150 ms and its children's 150 ms: how many polls each way of
// waiting sends for 300 ms (upper bounds only; a slow machine sends fewer).
TEST_F(OperationsTest, PollsAreNeverCloserThanFiftyMilliseconds) {
  using namespace OracleVMSettingKeys;
  const std::string repo = FirstId("Repository");
  struct Case {
    const char* label;
    const char* intervalSecs;
    const char* adaptive;
    size_t most;
  };
  // Each limit leaves one poll to spare over the number worked out: seven gives 8 and five gives
  // 6. The times of the adaptive row come from pauses that grow by about a quarter: 50, 62, 78, 98
  // and 122 ms add up to 50, 112, 190, 288 and 410. With an upper bound of 0 the adaptive way
  // cannot grow, so it gets the limit of the fixed one.
  const Case cases[] = {
      // 300 ms at 50 ms at the least: no more than seven polls.
      {"fixed, no pause asked", "0", "false", 8},
      {"fixed, a pause below the floor", "0.001", "false", 8},
      // 50, 112, 190, 288, 410 ms: the job is seen done at the fifth.
      {"adaptive up to 5 s", "5", "true", 6},
      {"adaptive, a pause below the floor", "0", "true", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both overrides have to be in place before the reset and the Ops() call below, because the
    // new object takes its way of waiting from them when it is made.
    SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, c.intervalSecs);
    SettingsStore::SetOverride(kSection, kAdaptivePoll, c.adaptive);
    operations.reset();  // settings are read when the operations are made
    Ops();
    // The duration goes to the parent and then to its children, so the whole wait is twice this
    // value. It is set after Ops() and just before the write, so that the login takes no part in
    // the measurement.
    sim().SetJobDurationMs(150);
    sim().ClearRequests();
    SJobInfoLib job;
    ASSERT_TRUE(Ops().PutObjectToLinkAndWaitForJob("Repository/" + repo + "/refresh", "", job))
        << Ops().GetLastError();
    EXPECT_TRUE(job.summaryDone);
    EXPECT_GE(Polls(), 1u);
    EXPECT_LE(Polls(), c.most);
  }
}

// Each row scripts one way for a refresh to end and names the text that must come out of
// GetLastError(). The outcome is judged in steps: the write's answer must be a JSON document with
// a job id, the poll must be readable and about the same job, and then the run state and the
// summary state must both be good.
TEST_F(OperationsTest, JobOutcomeBecomesTheResultAndTheLastError) {
  const std::string repo = FirstId("Repository");
  const std::string refresh = "Repository/.*/refresh";
  // The write queues job 77, so that the scripted polls answer for it.
  const ovmsim::Fault queuedAs77 =
      Answer("PUT", refresh, R"({"id": {"value": "77"}, "done": false})");
  struct Case {
    const char* label;
    std::vector<ovmsim::Fault> faults;
    bool result;
    // Searched for inside the last error, not compared whole. The row about another job can thus
    // give only the end of its message, as the real job's id is not known beforehand.
    std::string lastError;
    size_t polls;
  };
  // The first row shows that line breaks are removed and not replaced: "refresh\r\nfailed."
  // becomes "refreshfailed.". The second shows that states are compared with their case, so
  // "success" is not "SUCCESS"; the empty brackets in its message are the description that the
  // answer lacks. The third has a good run state, and fails by the summary state alone.
  const Case cases[] = {
      {"failure with a line break in the message",
       {JobFails("PUT", refresh, "OVMAPI_4010E Attempt to send command: refresh\r\nfailed.")},
       false,
       "OVMAPI_4010E Attempt to send command: refreshfailed.",
       1},
      {"run state in lower case, no error object",
       {queuedAs77, Answer("GET", "Job/.*",
                           R"({"id": {"value": "77"}, "done": true, "jobRunState": "success"})")},
       false,
       "Job [77] [] ended in state [success] without an error message",
       1},
      {"done with its children, one of them failed",
       {queuedAs77, Answer("GET", "Job/.*",
                           R"({"id": {"value": "77"}, "done": true, "jobRunState": "SUCCESS",
                               "summaryDone": true, "jobSummaryState": "FAILURE"})")},
       false,
       "Job [77] [] ended with summary state [FAILURE]",
       1},
      {"poll answered with another job",
       {Answer("GET", "Job/.*", R"({"id": {"value": "78"}, "done": true,
                                    "jobRunState": "SUCCESS"})")},
       false,
       "with another job [78]; its outcome is unknown",
       1},
      {"failing poll",
       {HttpFails("GET", "Job/.*", 500, "GEN_000000:Job store unavailable")},
       false,
       "GEN_000000:Job store unavailable",
       1},
      {"write answered without a job id",
       {Answer("PUT", refresh, "{}")},
       false,
       "The manager answered the write without a job id",
       0},
      {"write answered with no JSON",
       {Answer("PUT", refresh, "<html>busy</html>")},
       false,
       "The manager's answer to [Repository/" + repo + "/refresh] is not the document expected",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim().ClearFaults();
    for (const auto& fault : c.faults) {
      sim().AddFault(fault);
    }
    // Old texts are planted in both the operations and the queries. A row passes only if the call
    // put its own reason in place of them, whichever of the two objects the reason came from.
    Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
    queries->SetLastError(EOutcomeKind::InvalidInput, "text the queries held");
    sim().ClearRequests();
    ovmtest::LogCapture log;
    EXPECT_EQ(Ops().RefreshRepository(repo), c.result) << log.Dump();
    EXPECT_NE(Ops().GetLastError().find(c.lastError), std::string::npos) << Ops().GetLastError();
    EXPECT_EQ(Polls(), c.polls);
    // One write per call, however it ends. A job that failed or whose outcome is unknown is not
    // started a second time.
    EXPECT_EQ(Count("PUT", "/refresh"), 1u);
    // A case whose polls were answered for another job leaves the real one
    // running, and the repository locked until it is over: see it out.
    sim().ClearFaults();
    // Goes through the simulator's own job documents, as the facade's record of the job is out of
    // reach inside RefreshRepository(). Setting the id is enough for WaitForJob() to poll the
    // rest. Without this step the next row's refresh could meet the lock instead of its scripted
    // fault.
    for (const std::string& id : sim().inventory().Ids("Job")) {
      SJobInfoLib left;
      left.id.value = id;
      if (!ovmtest::SimDocument(sim(), "Job", id).at("summaryDone").as_bool()) {
        EXPECT_TRUE(Ops().WaitForJob(left)) << Ops().GetLastError();
      }
    }
  }
}

// The log keeps the manager's message as it came, line break included, while the last error has it
// removed. The job record is filled in on failure too, and the expected log line is built from it.
TEST_F(OperationsTest, FailedJobLogsItsStateAndMessage) {
  sim().AddFault(JobFails("PUT", "Repository/.*/refresh", "OVMAPI_4010E no\nway"));
  ovmtest::LogCapture log;
  SJobInfoLib job;
  EXPECT_FALSE(Ops().PutObjectToLinkAndWaitForJob(
      "Repository/" + FirstId("Repository") + "/refresh", "", job));
  EXPECT_EQ(job.jobRunState, "FAILURE");
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Job [" + job.id.value + "] [" + job.description +
                                                 "] State [FAILURE] Error [OVMAPI_4010E no\nway]"))
      << log.Dump();
}

TEST_F(OperationsTest, JobStillRunningAtAZeroLimitTimesOut) {
  // A limit of zero minutes, set before the first Ops() call because the operations read it when
  // they are made.
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kJobWaitTimeoutMins, "0");
  ovmsim::Fault fault;
  fault.method = "PUT";
  fault.pathPattern = "Repository/.*/refresh";
  // The simulated job stays running for good, so only the limit can end this wait.
  fault.jobNeverEnds = true;
  sim().AddFault(fault);
  ovmtest::LogCapture log;
  SJobInfoLib job;
  EXPECT_FALSE(Ops().PutObjectToLinkAndWaitForJob(
      "Repository/" + FirstId("Repository") + "/refresh", "", job));
  EXPECT_EQ(Ops().GetLastError(), "Timeout waiting for job status");
  // Running out of time says nothing about the job: the record still shows it unfinished, and it
  // may go on at the manager after the call has returned.
  EXPECT_FALSE(job.done);
  // The poll interval is 0: polls follow each other until a second has passed.
  EXPECT_GE(Polls(), 2u);
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error,
                      "Timeout waiting for job [" + job.id.value + "] elapsedTime ["))
      << log.Dump();
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "maxWaitTimeout [0 secs]")) << log.Dump();
}

TEST_F(OperationsTest, SettingsAreLoggedWhenTheyChangeTheWait) {
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kJobWaitTimeoutMins, "7");
  // With its override cleared the poll interval is no longer changed by the test, and the
  // constructor must then say nothing about it. Only the changed wait limit is logged.
  SettingsStore::ClearOverride(OracleVMSettingKeys::kSection,
                               OracleVMSettingKeys::kJobPollIntervalSecs);
  ovmtest::LogCapture log;
  // Made directly instead of through Ops(), since the logging under test happens in the
  // constructor. The log capture has to exist before it. No request is sent, so neither a login
  // nor queries are needed.
  COracleVMOperations ops(&connection, &parser, nullptr);
  EXPECT_TRUE(log.Has(DebugLog::Kind::Debug, "OVM job maximum wait time set to [7 mins]"));
  EXPECT_FALSE(log.AnyContains("OVM job poll interval set to"));
}

// ---------------------------------------------------------------------------
// Write helpers

TEST_F(OperationsTest, NotFoundCountsAsDeletedOnlyForADelete) {
  struct Case {
    const char* method;
    int status;
    bool result;
    // Used twice: as the message that the refusal carries and as the last error expected after the
    // call.
    std::string lastError;
  };
  const Case cases[] = {
      {"DELETE", 404, true, "earlier failure"},
      {"DELETE", 409, false, "GEN_000029:Object is locked"},
      {"PUT", 404, false, "GEN_000002:No such object"},
      {"POST", 404, false, "GEN_000002:No such object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    sim().ClearFaults();
    sim().AddFault(HttpFails(c.method, "Vm/.*", c.status, c.lastError));
    Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
    sim().ClearRequests();
    ovmtest::LogCapture log;
    const std::string link = std::string("Vm/") + kVm;
    SJobInfoLib job;
    // Marks the caller's job record. A refused write has started no job, so nothing may be copied
    // into the record, whether the call counts as success or not.
    job.description = "the caller's";
    bool result = false;
    if (std::string(c.method) == "DELETE") {
      result = Ops().DeleteObjectFromLinkAndWaitForJob(link, "", job);
    } else if (std::string(c.method) == "PUT") {
      result = Ops().PutObjectToLinkAndWaitForJob(link, "{}", job);
    } else {
      result = Ops().PostObjectToLinkAndWaitForJob(link, "{}", job);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Ops().GetLastError(), c.lastError);
    EXPECT_EQ(job.description, "the caller's");
    EXPECT_EQ(Polls(), 0u);
    // The note that an object is assumed deleted is logged at Error level although the call
    // succeeds. The only row with a true result is the delete answered 404, so c.result also tells
    // where the note belongs.
    EXPECT_EQ(
        log.Has(DebugLog::Kind::Error, "Object [" + link + "] not found. Assuming it as deleted"),
        c.result)
        << log.Dump();
  }
}

TEST_F(OperationsTest, WriteWithoutAnAnswerLeavesTheTransportsReason) {
  ovmsim::Fault fault;
  fault.method = "PUT";
  fault.pathPattern = "Repository/.*/refresh";
  // The connection closes without any HTTP answer, so there is no status and no manager's message
  // to report.
  fault.dropConnection = true;
  sim().AddFault(fault);
  Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
  EXPECT_FALSE(Ops().RefreshRepository(FirstId("Repository")));
  EXPECT_NE(Ops().GetLastError(), "earlier failure");
  // rfind() with position 0 tests how the text begins. What follows the colon comes from the
  // transport and may differ between systems, so the next line only asks that there is something.
  EXPECT_EQ(Ops().GetLastError().rfind("No answer from the manager: ", 0), 0u);
  EXPECT_GT(Ops().GetLastError().size(), std::string("No answer from the manager: ").size());
}

// The caller's reference must change as a whole or not at all. A mix of the new value with the old
// uri or name would point at two objects at once.
TEST_F(OperationsTest, GetResultReplacesTheWholeReferenceOnlyOnSuccess) {
  CannedJobs();
  const SIdInfoLib callers = Ref("Vm", "callers-id", "callers-name");
  SIdInfoLib result = callers;
  ASSERT_TRUE(Ops().PostObjectToLinkAndGetResult("Vm", "{}", result));
  ExpectSameRef(result, Ref("Created", "new-object-id", "new object"));

  // The canned answers match every PUT and have to go before the failing job is scripted. From
  // here on the simulator itself runs the job, so the link names objects from its inventory.
  sim().ClearFaults();
  sim().AddFault(JobFails("PUT", "Vm/.*", "OVMAPI_4010E clone refused"));
  // The first half has overwritten the reference. It is put back so that the last check can show
  // that a failure leaves it alone.
  result = callers;
  EXPECT_FALSE(Ops().PutObjectToLinkAndGetResult(
      std::string("Vm/") + FirstId("Vm") + "/clone?serverPoolId=" + FirstId("ServerPool") +
          "&repositoryId=" + FirstId("Repository") + "&createTemplate=false",
      "", result));
  EXPECT_EQ(Ops().GetLastError(), "OVMAPI_4010E clone refused");
  ExpectSameRef(result, callers);
}

// ---------------------------------------------------------------------------
// Links and bodies

TEST_F(OperationsTest, EveryOperationSendsItsLinkAndBody) {
  // One row per operation, each giving the method, the path with its query, and the exact body.
  // The canned jobs make every call succeed at once, so each row must produce one write and no
  // poll, and the ids need not exist in the simulator.
  CannedJobs();
  SVMInfoLib clone;
  SDiskMappingInfoLib mapping;
  mapping.id = Ref("VmDiskMapping", kMapping, "mapping");
  mapping.vmId = Ref("Vm", "some-other-vm", "other");  // not read for a delete
  mapping.virtualDiskId = Ref("VirtualDisk", kDisk, "data.img");
  mapping.diskTarget = 2;
  SVMNetworkCardInfoLib nic;
  nic.id.name = "eth1";
  nic.networkId = Ref("Network", "0a0b0c00", "net");
  nic.macAddress = "00:21:f6:00:00:01";
  SVMCloneDefinitionInfoLib definition;
  definition.name = "thin";
  SVMCloneStorageMappingInfoLib storage;
  storage.name = "map disk";
  storage.cloneType = "THIN_CLONE";
  storage.vmDiskMappingId = Ref("VmDiskMapping", kMapping, "mapping");
  storage.repositoryId = Ref("Repository", kRepo, "repo");

  // Uses the facade's own parser, so the rows check that an operation sends the record just as the
  // parser writes it, byte for byte. How the parser forms its members is not tested here.
  auto body = [this](const auto& record) {
    std::string text;
    parser.SerializeObject(record, text);
    return text;
  };
  const std::string vm = std::string("Vm/") + kVm;
  struct Case {
    const char* label;
    std::function<bool()> call;
    const char* method;
    std::string path;
    std::string body;
  };
  const std::string cloneDefBody = body(definition);
  // The bodies are worked out while the table is built, before any call is made. That matters
  // because creating a card or a clone definition changes the id of its record. The calls capture
  // by reference, so those changes do land in the records above and can be checked after the loop.
  const Case cases[] = {
      {"clone", [&] { return Ops().CloneVM(kVm, kPool, kRepo, "", false, clone); }, "PUT",
       vm + "/clone?serverPoolId=" + kPool + "&repositoryId=" + kRepo + "&createTemplate=false",
       ""},
      {"clone as template", [&] { return Ops().CloneVM(kVm, kPool, kRepo, "", true, clone); },
       "PUT",
       vm + "/clone?serverPoolId=" + kPool + "&repositoryId=" + kRepo + "&createTemplate=true", ""},
      {"clone through a definition",
       [&] { return Ops().CloneVM(kVm, kPool, kRepo, kCloneDef, false, clone); }, "PUT",
       vm + "/clone?vmCloneDefinitionId=" + kCloneDef + "&serverPoolId=" + kPool +
           "&repositoryId=" + kRepo + "&createTemplate=false",
       ""},
      {"template through a definition",
       [&] { return Ops().CloneVM(kVm, kPool, kRepo, kCloneDef, true, clone); }, "PUT",
       vm + "/clone?vmCloneDefinitionId=" + kCloneDef + "&serverPoolId=" + kPool +
           "&repositoryId=" + kRepo + "&createTemplate=true",
       ""},
      {"delete VM", [&] { return Ops().DeleteVM(kVm); }, "DELETE", vm, ""},
      {"start", [&] { return Ops().ChangeVMPowerState(kVm, VM_POWER_START); }, "PUT", vm + "/start",
       ""},
      {"stop", [&] { return Ops().ChangeVMPowerState(kVm, VM_POWER_STOP); }, "PUT", vm + "/stop",
       ""},
      {"restart", [&] { return Ops().ChangeVMPowerState(kVm, VM_POWER_RESTART); }, "PUT",
       vm + "/restart", ""},
      {"kill", [&] { return Ops().ChangeVMPowerState(kVm, VM_POWER_KILL); }, "PUT", vm + "/kill",
       ""},
      {"refresh repository", [&] { return Ops().RefreshRepository(kRepo); }, "PUT",
       std::string("Repository/") + kRepo + "/refresh", ""},
      {"delete disk", [&] { return Ops().DeleteDisk(kRepo, kDisk); }, "DELETE",
       std::string("Repository/") + kRepo + "/VirtualDisk/" + kDisk, ""},
      {"create disk mapping", [&] { return Ops().CreateDiskMapping(kVm, mapping); }, "POST",
       vm + "/VmDiskMapping", body(mapping)},
      {"delete disk mapping", [&] { return Ops().DeleteDiskMapping(kVm, mapping); }, "DELETE",
       vm + "/VmDiskMapping/" + kMapping, ""},
      {"delete clone definition", [&] { return Ops().DeleteVmCloneDefinition(kVm, kCloneDef); },
       "DELETE", vm + "/VmCloneDefinition/" + kCloneDef, ""},
      {"create network card", [&] { return Ops().CreateNic(kVm, nic); }, "POST", vm + "/VirtualNic",
       body(nic)},
      {"create clone definition", [&] { return Ops().CreateVmCloneDefinition(kVm, definition); },
       "POST", vm + "/VmCloneDefinition", cloneDefBody},
      {"add clone storage mapping",
       [&] { return Ops().AddVmCloneStorageMapping(kCloneDef, storage); }, "POST",
       std::string("VmCloneDefinition/") + kCloneDef + "/VmCloneStorageMapping", body(storage)},
  };
  // Creating and deleting a mapping go through the same record. Its text from before shows
  // afterwards that neither call has written the job's result into it.
  const std::string mappingBefore = body(mapping);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ops();
    sim().ClearRequests();
    EXPECT_TRUE(c.call()) << Ops().GetLastError();
    const auto writes = Writes();
    // Stops the test if there is not exactly one write, as the lines below index the first one.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].method, c.method);
    EXPECT_EQ(PathOf(writes[0]), c.path);
    EXPECT_EQ(writes[0].body, c.body);
    EXPECT_EQ(Polls(), 0u) << "the write's answer shows the job done";
  }
  // Only the clone, the clone definition and the network card take the
  // job's result.
  ExpectSameRef(clone.id, Ref("Created", "new-object-id", "new object"));
  ExpectSameRef(definition.id, Ref("Created", "new-object-id", "new object"));
  ExpectSameRef(nic.id, Ref("Created", "new-object-id", "new object"));
  EXPECT_EQ(body(mapping), mappingBefore);
  EXPECT_EQ(mapping.id.value, kMapping);
}

TEST_F(OperationsTest, UnsupportedPowerChangeSendsNothing) {
  Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
  ovmtest::LogCapture log;
  // A value outside the four changes that the table above covers. The request is refused before a
  // path is built, and the last error is replaced by the reason; the log line adds the VM's id.
  EXPECT_FALSE(Ops().ChangeVMPowerState(kVm, static_cast<EVMPowerStateChange>(4)));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Ops().GetLastError(), "Unsupported power state [4]");
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error,
                      std::string("Unsupported power state [4] vmid [") + kVm + "]"));
}

// The record goes in with a wrong type and comes out describing the new disk. The sparse flag
// travels only in the query, so both values are tried with an otherwise equal record.
TEST_F(OperationsTest, CreateDiskAsksForAVirtualDiskAndTakesItsReference) {
  const std::string repo = FirstId("Repository");
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse);
    SDiskInfoLib disk;
    disk.repositoryId.value = repo;
    disk.id.name = sparse ? "sparse.img" : "full.img";
    disk.id.type = "caller's type";
    // A wrong type on purpose. CreateDisk() must overwrite it with VIRTUAL_DISK both in the record
    // and in the body that it sends.
    disk.diskType = "VIRTUAL_CDROM";
    disk.size = 1073741824ULL;
    Ops();
    sim().ClearRequests();
    ASSERT_TRUE(Ops().CreateDisk(disk, sparse)) << Ops().GetLastError();
    EXPECT_EQ(disk.diskType, "VIRTUAL_DISK");
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].method, "POST");
    EXPECT_EQ(PathOf(writes[0]),
              "Repository/" + repo + "/VirtualDisk?sparse=" + (sparse ? "true" : "false"));
    const boost::json::object sent = ParseObject(writes[0].body);
    EXPECT_EQ(sent.at("diskType"), "VIRTUAL_DISK");

    // The new disk's reference, as the simulator made it.
    ASSERT_FALSE(disk.id.value.empty());
    boost::json::object created;
    // Looks the returned id up in the simulator, which shows that the record names the disk really
    // made and not the job or the repository.
    ASSERT_TRUE(sim().inventory().Get("VirtualDisk", disk.id.value, &created));
    EXPECT_EQ(disk.id.type, "com.oracle.ovm.mgr.ws.model.VirtualDisk");
    EXPECT_EQ(disk.id.name, boost::json::value_to<std::string>(created.at("name")));
    EXPECT_NE(disk.id.uri.find("/VirtualDisk/"), std::string::npos);
  }

  // The simulated job fails after the write was taken. The record must then keep the caller's id,
  // since no disk exists that it could refer to.
  sim().AddFault(JobFails("POST", "Repository/.*/VirtualDisk", "OVMAPI_7000E no space"));
  SDiskInfoLib disk;
  disk.repositoryId.value = repo;
  disk.id.value = "caller's value";
  EXPECT_FALSE(Ops().CreateDisk(disk, true));
  EXPECT_EQ(disk.id.value, "caller's value");
  EXPECT_EQ(Ops().GetLastError(), "OVMAPI_7000E no space");
  sim().ClearFaults();

  // The manager's model takes signed 64-bit sizes: a larger one is refused
  // before anything is sent, the largest it takes is sent.
  for (const uint64_t size : {0x8000000000000000ULL, ~0ULL}) {
    SCOPED_TRACE(size);
    disk.size = size;
    sim().ClearRequests();
    EXPECT_FALSE(Ops().CreateDisk(disk, true));
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Ops().GetLastError(),
              "Disk size [" + std::to_string(size) +
                  "] bytes is above the largest the manager takes (9223372036854775807)");
  }
  // 2^63 - 1, the last size that passes the check. Only the request matters here, so the result of
  // the call is left unread.
  disk.size = 0x7fffffffffffffffULL;
  sim().ClearRequests();
  Ops().CreateDisk(disk, true);
  ASSERT_EQ(Writes().size(), 1u);
  // Read back as an integer, so a size that went out rounded, as a floating-point number would be,
  // does not pass.
  EXPECT_EQ(ParseObject(Writes()[0].body).at("size").to_number<int64_t>(), INT64_MAX);
}

// ---------------------------------------------------------------------------
// VM creation and rename

TEST_F(OperationsTest, CreateFromJsonKeepsSettingsAndTakesTheCallersIdentityAndPlacement) {
  CannedJobs();
  const SIdInfoLib server = Ref("Server", kServer, "server1");
  const SIdInfoLib pool = Ref("ServerPool", kPool, "pool1");
  const SIdInfoLib repo = Ref("Repository", kRepo, "repo1");
  // A configuration as a manager would have given it for an existing VM. Its id, server, pool,
  // repository, disk mappings and cards belong to that old VM and must not reach the new one.
  const boost::json::object saved = {
      {"id", RefJson(Ref("Vm", kVm, "saved"))},
      {"name", "saved"},
      {"memory", 2048},
      {"osType", "Oracle Linux 7"},
      {"userData", nullptr},
      {"serverId", RefJson(Ref("Server", "old-server", "old"))},
      {"serverPoolId", RefJson(Ref("ServerPool", "old-pool", "old"))},
      {"repositoryId", RefJson(Ref("Repository", "old-repo", "old"))},
      {"vmDiskMappingIds", boost::json::array{RefJson(Ref("VmDiskMapping", kMapping, "m"))}},
      {"virtualNicIds", boost::json::array{RefJson(Ref("VirtualNic", "nic", "n"))}},
  };
  // What has to survive from the saved text in every row. The null userData is here to show that a
  // null member is passed on as null and not dropped.
  const boost::json::object settings = {
      {"memory", 2048}, {"osType", "Oracle Linux 7"}, {"userData", nullptr}};
  // Adds a row's own members to a copy of the settings. The bodies are compared as whole objects,
  // so an old member that slipped through would fail the row just as a missing one would.
  auto with = [&settings](std::initializer_list<std::pair<const char*, boost::json::value>> more) {
    boost::json::object object = settings;
    for (const auto& member : more) {
      object[member.first] = member.second;
    }
    return object;
  };
  boost::json::object savedWithoutName = saved;
  savedWithoutName.erase("name");

  struct Case {
    const char* label;
    boost::json::object saved;
    std::string name;
    SIdInfoLib server, pool, repo;
    boost::json::object body;
  };
  // The caller's name wins, then the saved one, and with neither the body has no name at all. A
  // placement without an id is left out: in the second row there is no serverId, not the old
  // server's. The third row leaves only the settings.
  const Case cases[] = {
      {"everything resolved", saved, "new vm", server, pool, repo,
       with({{"name", "new vm"},
             {"serverId", RefJson(server)},
             {"serverPoolId", RefJson(pool)},
             {"repositoryId", RefJson(repo)}})},
      {"pool only, saved name", saved, "", SIdInfoLib(), pool, repo,
       with({{"name", "saved"}, {"serverPoolId", RefJson(pool)}, {"repositoryId", RefJson(repo)}})},
      {"nothing resolved, no name anywhere", savedWithoutName, "", SIdInfoLib(), SIdInfoLib(),
       SIdInfoLib(), settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SVMInfoLib vm;
    vm.id.name = c.name;
    vm.serverId = c.server;
    vm.serverPoolId = c.pool;
    vm.repositoryId = c.repo;
    Ops();
    sim().ClearRequests();
    ASSERT_TRUE(Ops().CreateVMFromJSON(boost::json::serialize(c.saved), vm))
        << Ops().GetLastError();
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].method, "POST");
    EXPECT_EQ(PathOf(writes[0]), "Vm");
    EXPECT_EQ(ParseObject(writes[0].body), c.body) << writes[0].body;
    ExpectSameRef(vm.id, Ref("Created", "new-object-id", "new object"));
  }

  SVMInfoLib vm;
  vm.id.value = "untouched";
  Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
  sim().ClearRequests();
  // Valid JSON that is not an object and text that is no JSON get the same message. Nothing is
  // sent in either case, and the record keeps its id.
  EXPECT_FALSE(Ops().CreateVMFromJSON("[1, 2]", vm));
  EXPECT_FALSE(Ops().CreateVMFromJSON("not json", vm));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(vm.id.value, "untouched");
  EXPECT_EQ(Ops().GetLastError(), "The VM configuration is not a JSON object");
}

TEST_F(OperationsTest, CreateFromRecordNeedsNameAndPlacement) {
  const std::string server = FirstId("Server");
  boost::json::object serverDoc;
  ASSERT_TRUE(sim().inventory().Get("Server", server, &serverDoc));
  // The pool is taken from the server's own document, so that the two agree and the simulator can
  // place the VM.
  const std::string pool =
      boost::json::value_to<std::string>(serverDoc.at("serverPoolId").as_object().at("value"));
  // The smallest record that can be created, with a few settings to follow into the body. Only the
  // id values of the placement are set, which is enough to pass the check for mandatory inputs.
  SVMInfoLib full;
  full.id.name = "from record";
  full.memory = 4096;
  full.memoryLimit = 8192;
  full.cpuCount = 2;
  full.vmDomainType = "XEN_HVM";
  full.serverId.value = server;
  full.serverPoolId.value = pool;
  full.repositoryId.value = FirstId("Repository");

  struct Case {
    const char* label;
    std::function<void(SVMInfoLib&)> blank;
  };
  // One row for each of the four mandatory inputs. Each row starts from the complete record and
  // blanks a single field, so the refusal can only come from that field.
  const Case cases[] = {
      {"no name", [](SVMInfoLib& vm) { vm.id.name.clear(); }},
      {"no server", [](SVMInfoLib& vm) { vm.serverId.value.clear(); }},
      {"no pool", [](SVMInfoLib& vm) { vm.serverPoolId.value.clear(); }},
      {"no repository", [](SVMInfoLib& vm) { vm.repositoryId.value.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SVMInfoLib vm = full;
    c.blank(vm);
    Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
    sim().ClearRequests();
    ovmtest::LogCapture log;
    EXPECT_FALSE(Ops().CreateVMFromVMInfo(vm));
    EXPECT_TRUE(Writes().empty());
    EXPECT_NE(Ops().GetLastError().find("Mandatory inputs for creating the VM are empty"),
              std::string::npos);
    EXPECT_TRUE(
        log.Has(DebugLog::Kind::Error, "Mandatory inputs for creating the VM are empty. Exiting."));
  }

  SVMInfoLib vm = full;
  sim().ClearRequests();
  ASSERT_TRUE(Ops().CreateVMFromVMInfo(vm)) << Ops().GetLastError();
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(PathOf(writes[0]), "Vm");
  // The complete body: a further member, such as an id or an unset field, would break the
  // comparison. The description goes out although it is empty, and the references carry empty
  // names, uris and types because the record holds only their values.
  const boost::json::object expected = {
      {"name", "from record"},
      {"description", ""},
      {"memory", 4096},
      {"memoryLimit", 8192},
      {"cpuCount", 2},
      {"vmDomainType", "XEN_HVM"},
      {"serverId", RefJson(full.serverId)},
      {"serverPoolId", RefJson(full.serverPoolId)},
      {"repositoryId", RefJson(full.repositoryId)},
  };
  EXPECT_EQ(ParseObject(writes[0].body), expected) << writes[0].body;
  ASSERT_FALSE(vm.id.value.empty());
  boost::json::object created;
  ASSERT_TRUE(sim().inventory().Get("Vm", vm.id.value, &created));
  EXPECT_EQ(created.at("name"), "from record");
}

// A PUT replaces the document, so RenameVM() has to send back everything it read, including
// members that the VM record does not know. The expected body is therefore the manager's own text
// with one member changed.
TEST_F(OperationsTest, RenameReadsTheWholeDocumentAndWritesItBack) {
  const std::string id = FirstId("Vm");
  Ops();
  std::string before;
  SRestAnswer read;
  ASSERT_TRUE(connection.send(HTTP_REQ_GET, "Vm/" + id, "", read));
  before = read.body;
  boost::json::object expected = ParseObject(before);
  // Only the top-level name changes. The reference under "id" inside the document goes back just
  // as it was read.
  expected["name"] = "renamed vm";

  SVMInfoLib vm;
  vm.id.value = id;
  vm.id.name = "old name";
  vm.description = "the caller's";
  // Drops the test's own read of the VM, so that requests[0] below is the read made by RenameVM()
  // itself.
  sim().ClearRequests();
  ASSERT_TRUE(Ops().RenameVM("renamed vm", vm)) << Ops().GetLastError();
  const auto requests = sim().Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(PathOf(requests[0]), "Vm/" + id);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PUT");
  EXPECT_EQ(PathOf(writes[0]), "Vm/" + id);
  EXPECT_EQ(ParseObject(writes[0].body), expected);
  // On success the record takes the new name and nothing else from the document that was read: the
  // caller's description stays, though the manager's may differ.
  EXPECT_EQ(vm.id.name, "renamed vm");
  EXPECT_EQ(vm.id.value, id);
  EXPECT_EQ(vm.description, "the caller's");
  boost::json::object stored;
  ASSERT_TRUE(sim().inventory().Get("Vm", id, &stored));
  EXPECT_EQ(stored.at("name"), "renamed vm");
}

TEST_F(OperationsTest, FailedRenameLeavesTheRecord) {
  const std::string id = FirstId("Vm");
  struct Case {
    const char* label;
    ovmsim::Fault fault;
    size_t writes;
    std::string lastError;
  };
  // A failed read stops the rename before any write; a failed job comes after one. In both rows
  // the record keeps its old name, so it is changed only once the job has succeeded.
  const Case cases[] = {
      {"the VM cannot be read",
       HttpFails("GET", "Vm/.*", 404, "GEN_000002:No object of type Vm with id"), 0,
       "GEN_000002:No object of type Vm with id"},
      {"the write's job fails", JobFails("PUT", "Vm/.*", "OVMAPI_5001E name refused"), 1,
       "OVMAPI_5001E name refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim().ClearFaults();
    sim().AddFault(c.fault);
    SVMInfoLib vm;
    vm.id.value = id;
    vm.id.name = "old name";
    Ops().SetLastError(EOutcomeKind::InvalidInput, "earlier failure");
    sim().ClearRequests();
    EXPECT_FALSE(Ops().RenameVM("new name", vm));
    EXPECT_EQ(Writes().size(), c.writes);
    EXPECT_EQ(vm.id.name, "old name");
    EXPECT_EQ(Ops().GetLastError(), c.lastError);
  }
}

// ---------------------------------------------------------------------------
// Safe paths

TEST_F(OperationsTest, IdsAreEncodedAsOneSegmentOrOneQueryValue) {
  CannedJobs();
  SVMInfoLib clone;
  const struct {
    const char* label;
    std::function<bool(COracleVMOperations&)> call;
    std::string path;
  } rows[] = {
      {"path delimiters in a VM id",
       [](COracleVMOperations& ops) { return ops.DeleteVM("a/b?c#d e%f"); },
       "Vm/a%2Fb%3Fc%23d%20e%25f"},
      {"a line break in a disk id",
       [](COracleVMOperations& ops) { return ops.DeleteDisk(kRepo, "x\r\ny.img"); },
       std::string("Repository/") + kRepo + "/VirtualDisk/x%0D%0Ay.img"},
      {"query delimiters in a pool id",
       [&clone](COracleVMOperations& ops) {
         return ops.CloneVM(kVm, "p&q=r", "s t", "", false, clone);
       },
       std::string("Vm/") + kVm +
           "/clone?serverPoolId=p%26q%3Dr&repositoryId=s%20t&createTemplate=false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Ops();
    sim().ClearRequests();
    EXPECT_TRUE(row.call(Ops())) << Ops().GetLastError();
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(PathOf(writes[0]), row.path);
  }
}

// ---------------------------------------------------------------------------
// Disk deletion and the late-lock recovery

class DeleteDiskTest : public OperationsTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since it starts the simulator whose inventory is read here.
    // The repository is taken from the disk's own document, so the delete names the place where
    // the disk really is.
    OperationsTest::SetUp();
    disk = FirstId("VirtualDisk");
    boost::json::object document;
    ASSERT_TRUE(sim().inventory().Get("VirtualDisk", disk, &document));
    repo = boost::json::value_to<std::string>(document.at("repositoryId").as_object().at("value"));
  }
  std::string repo;
  std::string disk;
};

// The late lock is told by the manager's own message, whole, from a failed
// job or a refused request: both "OVMAPI_A019E" and "late lock exception",
// whatever the error type. An ordinary lock (type LOCK) is not one.
TEST_F(DeleteDiskTest, LateLockRecoveryPaths) {
  const std::string lateLockWords =
      "OVMAPI_A019E Server Failed Command: delete virtual disk\n"
      "late lock exception [Tue Dec 01 10:12:56 CET 2015]";
  const std::string deletePath = "Repository/.*/VirtualDisk/.*";
  const std::string refreshPath = "Repository/.*/refresh";
  ovmsim::Fault lateLock;
  lateLock.method = "DELETE";
  lateLock.pathPattern = deletePath;
  lateLock.lateLock = true;
  ovmsim::Fault ordinaryLock =
      JobFails("DELETE", deletePath, "OVMAPI_B000E Object is locked by another job");
  ordinaryLock.jobErrorType = "LOCK";
  // The same words as a late lock, but with the error type of an ordinary lock. The text decides,
  // so this one does start the recovery.
  ovmsim::Fault wordsOfTypeLock = JobFails("DELETE", deletePath, lateLockWords);
  wordsOfTypeLock.jobErrorType = "LOCK";
  // Past the length an outcome's message keeps: the test reads the whole.
  const std::string wordsAfterALongText = std::string(20000, 'x') + " " + lateLockWords;
  struct Case {
    const char* label;
    std::vector<ovmsim::Fault> faults;
    bool result;
    size_t refreshes;
    std::string lastError;  // "" stands for the still-exists text
    bool stillLocked;       // the outcome says a retry may help
  };
  // Code and words must both be there in the manager's own case, so a text with only OVMAPI_A019E,
  // or one in lower case, starts no refresh. After the refresh only a 404 for the disk means that
  // it is gone; a 500 leaves that open and the call fails.
  const Case cases[] = {
      {"plain failure",
       {JobFails("DELETE", deletePath, "OVMAPI_6000E Virtual disk is in use")},
       false,
       0,
       "OVMAPI_6000E Virtual disk is in use",
       false},
      {"an ordinary lock of type LOCK",
       {ordinaryLock},
       false,
       0,
       "OVMAPI_B000E Object is locked by another job",
       true},
      {"the late-lock words in a job failure of another type",
       {JobFails("DELETE", deletePath, lateLockWords)},
       false,
       1,
       "",
       false},
      {"the late-lock words of type LOCK", {wordsOfTypeLock}, false, 1, "", true},
      {"the late-lock words after a long text",
       {JobFails("DELETE", deletePath, wordsAfterALongText)},
       false,
       1,
       "",
       false},
      {"the late-lock words refused at once",
       {HttpFails("DELETE", deletePath, 500, lateLockWords)},
       false,
       1,
       "",
       false},
      {"the code without the words",
       {JobFails("DELETE", deletePath, "OVMAPI_A019E Server Failed Command: delete")},
       false,
       0,
       "OVMAPI_A019E Server Failed Command: delete",
       false},
      {"the words in another case",
       {JobFails("DELETE", deletePath, "ovmapi_a019e Late Lock Exception")},
       false,
       0,
       "ovmapi_a019e Late Lock Exception",
       false},
      {"late lock, refresh ok, the disk still there", {lateLock}, false, 1, "", true},
      {"refresh failed",
       {lateLock, JobFails("PUT", refreshPath, "OVMAPI_4004E Repository is not presented")},
       false,
       1,
       "OVMAPI_4004E Repository is not presented",
       false},
      {"the disk cannot be read after the refresh",
       {lateLock, HttpFails("GET", "VirtualDisk/.*", 500, "GEN_000000:Store unavailable")},
       false,
       1,
       "GEN_000000:Store unavailable",
       false},
      {"late lock, refresh ok, the disk gone",
       {lateLock, HttpFails("GET", "VirtualDisk/.*", 404, "GEN_000002:An object was not found")},
       true,
       1,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim().ClearFaults();
    for (const auto& fault : c.faults) {
      sim().AddFault(fault);
    }
    Ops();
    sim().ClearRequests();
    ovmtest::LogCapture log;
    EXPECT_EQ(Ops().DeleteDisk(repo, disk), c.result) << log.Dump();
    // The recovery does not send the delete again. It only finds out whether the first one took
    // effect.
    EXPECT_EQ(Count("DELETE", "/VirtualDisk/"), 1u);
    EXPECT_EQ(Count("PUT", "/refresh"), c.refreshes);
    if (!c.result) {
      const std::string lastError =
          c.lastError.empty() ? "Disk [" + disk + "] still exists after the repository refresh"
                              : c.lastError;
      // Compares the beginning only, so the message may go on after the expected text.
      EXPECT_EQ(Ops().GetLastError().rfind(lastError, 0), 0u) << Ops().GetLastError();
    }
    if (c.stillLocked) {
      // Still locked: a retry once the lock's job ends may help.
      EXPECT_EQ(Ops().GetLastOutcome().kind, EOutcomeKind::JobFailed);
      EXPECT_EQ(Ops().GetLastOutcome().jobErrorType, "LOCK");
      EXPECT_TRUE(Ops().GetLastOutcome().retryable);
    }
    const std::string notice =
        "OVM reported late lock exception error -- refreshing the repository [" + repo + "]";
    // The notice appears once for each refresh and not at all without one, so it ties the log to
    // the request count checked above.
    EXPECT_EQ(log.Count(DebugLog::Kind::Error, notice), c.refreshes) << log.Dump();
    EXPECT_EQ(log.Has(DebugLog::Kind::Error, "Failed to refresh the repository [" + repo + "]"),
              std::string(c.label) == "refresh failed");
  }
}

TEST_F(DeleteDiskTest, DiskAlreadyGoneIsDeletedWithoutARefresh) {
  // With the disk out of the inventory the delete finds nothing to remove. That counts as deleted
  // by the 404 rule, so the late-lock recovery, and with it a costly refresh, is never entered.
  sim().inventory().Remove("VirtualDisk", disk);
  Ops();
  sim().ClearRequests();
  EXPECT_TRUE(Ops().DeleteDisk(repo, disk)) << Ops().GetLastError();
  EXPECT_EQ(Count("PUT", "/refresh"), 0u);
}

}  // namespace
