// An unruly manager: the simulator refuses, drops, truncates, stalls, fails
// jobs, forgets sessions and is still starting, and the facade must answer
// false (or true where a retry is the design), say why in GetLastError, not
// hang, and leave the manager's objects as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::SimDifferences;
using ovmtest::SimObjects;
using ovmtest::SimSent;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
namespace json = boost::json;

namespace {

// The two kinds of call a fault can meet: a read (a lookup by id) and a
// write (a power change, which the simulator applies only when it succeeds).
enum class Call { Read, Write };

const char* CallName(Call call) { return call == Call::Read ? "read" : "write"; }

// SetUp leaves a connected facade, a snapshot of the simulator's objects and an empty request
// record. A test then adds a fault, makes the call with Run, counts what was sent with SentFor and
// compares the objects with ExpectNothingChanged.
class FaultTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) {
      return;
    }
    // The calls name the VM by this id and leave its name empty, so the faults and the counts can
    // be tied to the paths under Vm/ and this id.
    vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
    ASSERT_FALSE(vmId.empty());
    facade = Connected();
    ASSERT_TRUE(facade != nullptr);
    before = SimObjects(sim());
    // Cleared last, so that the login made by Connected() is not among the requests a test counts.
    sim().ClearRequests();
  }

  // A facade made now, so that it reads the settings set so far, and
  // connected; null (with a failure) when it cannot connect.
  std::unique_ptr<COracleVMWrapper> Connected() {
    auto made = std::make_unique<COracleVMWrapper>();
    if (!made->Connect(host(), user(), password())) {
      ADD_FAILURE() << "cannot connect\n" << log.Dump();
      return nullptr;
    }
    return made;
  }

  // The pattern is a regular expression on the request's path, such as Job/.* for the polls of any
  // job. What goes wrong is left for the caller to set before AddFault.
  ovmsim::Fault On(const std::string& method, const std::string& pattern) {
    ovmsim::Fault fault;
    fault.method = method;
    fault.pathPattern = pattern;
    return fault;
  }
  // The fault's request pattern for a kind of call on the test's VM.
  ovmsim::Fault On(Call call) {
    return call == Call::Read ? On("GET", "Vm/" + vmId) : On("PUT", "Vm/" + vmId + "/stop");
  }
  // Makes the call that On(call) breaks and SentFor(call) counts. The three must name the same
  // requests: if one changes alone, a fault may hit nothing or a count may speak of another
  // request.
  bool Run(Call call) {
    if (call == Call::Read) {
      SVMInfoLib vm;
      return facade->GetVMInfo("", vmId, vm, MIN_VM_PROPS);
    }
    return facade->ShutdownVM("", vmId);
  }
  // Counts from the last ClearRequests, so 1 means sent once and 2 means sent again after a
  // failure.
  size_t SentFor(Call call) {
    return call == Call::Read ? SimSent(sim(), "GET", "Vm/" + vmId).size()
                              : SimSent(sim(), "PUT", "Vm/" + vmId + "/stop").size();
  }

  // Nothing but jobs was added, removed or changed since SetUp.
  void ExpectNothingChanged() { EXPECT_THAT(SimDifferences(before, SimObjects(sim())), IsEmpty()); }
  // Asks the simulator and not the facade, so the answer holds even when the facade's own calls
  // fail.
  std::string RunState(const std::string& id) {
    return ovmsim::StringMember(ovmtest::SimDocument(sim(), "Vm", id), "vmRunState");
  }

  ovmtest::LogCapture log;
  std::string vmId;  // web01, running
  std::unique_ptr<COracleVMWrapper> facade;
  // Taken once in SetUp and not renewed between the cases of a loop: a change made by one case
  // would show up in the checks of the later ones.
  json::object before;
};

// ---------------------------------------------------------------------------
// No answer

TEST_F(FaultTest, ConnectionRefusedFailsEveryCallWithTheReason) {
  const std::string nobody = ovmtest::UniqueLoopbackAddress();  // nothing listens there
  COracleVMWrapper lonely;
  EXPECT_FALSE(lonely.Connect(nobody, user(), password()));
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, nobody)) << log.Dump();

  SVMInfoLib vm;
  // This facade never connected, so its calls fail with the reason of the failed Connect, which
  // names the address. That is why the address is looked for in the error of each call.
  EXPECT_FALSE(lonely.GetVMInfo("", vmId, vm, MIN_VM_PROPS));
  EXPECT_THAT(lonely.GetLastError(), HasSubstr(nobody)) << "a read";
  EXPECT_FALSE(lonely.DeleteVM("", vmId, false));
  EXPECT_THAT(lonely.GetLastError(), HasSubstr(nobody)) << "a write";
  // The record was emptied in SetUp and no call since was meant for the simulator; a request here
  // would mean that a call went to the wrong host.
  EXPECT_TRUE(sim().Requests().empty());
}

TEST_F(FaultTest, ConnectionDroppedWithoutAnAnswer) {
  for (Call call : {Call::Read, Call::Write}) {
    SCOPED_TRACE(CallName(call));
    sim().ClearRequests();
    ovmsim::Fault fault = On(call);
    fault.dropConnection = true;
    const int handle = sim().AddFault(fault);

    EXPECT_FALSE(Run(call));
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
    // Only the write is counted, since a stop sent twice could act twice. How often a read is
    // tried is left open.
    if (call == Call::Write) {
      EXPECT_EQ(SentFor(call), 1u) << "a write that left whole is not sent again";
    }
    ExpectNothingChanged();

    // Removed before the next call, which must find the same facade usable after a lost
    // connection.
    sim().RemoveFault(handle);
    EXPECT_TRUE(Run(Call::Read)) << "the next call works again";
  }
}

TEST_F(FaultTest, ConnectionDroppedMidBody) {
  std::string vmJson;
  // Read before the fault is added and the record cleared, so the broken answer below starts like
  // a real one and this request is not counted.
  ASSERT_TRUE(facade->GetVMConfigJSON("", vmId, vmJson));
  const std::string job =
      R"({"id": {"type": "com.oracle.ovm.mgr.ws.model.Job", "value": "1448899976123"},)"
      R"( "jobRunState": "RUNNING", "done": false, "description": "Stop VM"})";
  for (Call call : {Call::Read, Call::Write}) {
    SCOPED_TRACE(CallName(call));
    sim().ClearRequests();
    ovmsim::Fault fault = On(call);
    fault.httpStatus = 200;
    fault.responseBody = call == Call::Read ? vmJson : job;
    // Half the length, rounded down: a body of 1001 bytes breaks after 500. The closing brace of
    // the document therefore never arrives.
    fault.breakBodyAfter = static_cast<int>(fault.responseBody.size() / 2);
    const int handle = sim().AddFault(fault);

    EXPECT_FALSE(Run(call)) << "half a document is no answer";
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
    EXPECT_EQ(SentFor(call), 1u) << "an answer that began is not asked again";
    ExpectNothingChanged();
    sim().RemoveFault(handle);
  }
}

// ---------------------------------------------------------------------------
// Answers that are no answer

TEST_F(FaultTest, TruncatedJsonIsAFailure) {
  std::string vmJson;
  ASSERT_TRUE(facade->GetVMConfigJSON("", vmId, vmJson));
  // Here the transfer itself ends properly with status 200 and only the JSON is cut, so the
  // failure has to come from reading the document, not from the connection.
  const std::string halfVm = vmJson.substr(0, vmJson.size() / 2);
  const std::string halfJob =
      R"({"id": {"type": "com.oracle.ovm.mgr.ws.model.Job", "value": "1448899976123", "name": "Sto)";

  struct Case {
    const char* name;
    std::string method;
    std::string pattern;
    std::string body;
    Call call;
  };
  // The first two faults replace the answer to the call itself. The third lets the stop through
  // and spoils only the polls of its job, so a write can also fail after the manager accepted it.
  const Case cases[] = {
      {"the object read", "GET", "Vm/" + vmId, halfVm, Call::Read},
      {"the job a write answers with", "PUT", "Vm/" + vmId + "/stop", halfJob, Call::Write},
      {"a poll of the job", "GET", "Job/.*", halfJob, Call::Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new facade for each case, so that the error text checked below cannot be left over from
    // the case before.
    facade = Connected();
    ASSERT_TRUE(facade != nullptr);
    ovmsim::Fault fault = On(c.method, c.pattern);
    fault.httpStatus = 200;
    fault.responseBody = c.body;
    sim().AddFault(fault);

    EXPECT_FALSE(Run(c.call));
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
    sim().ClearFaults();
    // Not checked for the writes: when a poll cannot be read, the stop itself was accepted and may
    // still take effect.
    if (c.call == Call::Read) {
      ExpectNothingChanged();
    }
  }
}

TEST_F(FaultTest, TruncatedListsFailAndLeaveTheCallersList) {
  // One marked entry stands in the list beforehand. It must survive the failed call, which shows
  // that the list is not emptied or partly filled before the answer has been read.
  std::vector<SVMInfoLib> vms(1, SVMInfoLib("kept", "kept-id"));
  // Matches both Vm and Vm/id, so the cut list is met whichever of the two the facade asks for.
  ovmsim::Fault fault = On("GET", "Vm(/id)?");
  fault.httpStatus = 200;
  fault.responseBody = R"([{"id": {"value": "0004fb0000060000)";
  sim().AddFault(fault);
  EXPECT_FALSE(facade->GetVMInfoList(vms, MIN_VM_PROPS));
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0].id.value, "kept-id");

  sim().ClearFaults();
  // The same cut body now answers the manager list. Connect reads that list, so a facade not yet
  // connected is needed to meet the fault.
  fault.pathPattern = "Manager";
  sim().AddFault(fault);
  COracleVMWrapper late;
  EXPECT_FALSE(late.Connect(host(), user(), password()));
}

TEST_F(FaultTest, ErrorStatusWithAnHtmlOrEmptyBody) {
  const std::string page =
      "<html><head><title>Error 502--Bad Gateway</title></head><body>Bad Gateway</body></html>";
  struct Case {
    int status;
    std::string body;
    std::string contentType;
  };
  // With an empty body there is no text to quote, yet the error must still say something; with a
  // page there is text, but no JSON.
  const Case cases[] = {
      {500, page, "text/html"},
      {502, page, "text/html"},
      {500, "", "text/plain"},
      {502, "", "text/plain"},
  };
  for (const Case& c : cases) {
    for (Call call : {Call::Read, Call::Write}) {
      SCOPED_TRACE(std::to_string(c.status) + (c.body.empty() ? " empty " : " html ") +
                   CallName(call));
      facade = Connected();
      ASSERT_TRUE(facade != nullptr);
      // Without this the requests of the earlier passes would add up, and the second status would
      // already count two reads.
      sim().ClearRequests();
      ovmsim::Fault fault = On(call);
      fault.httpStatus = c.status;
      fault.responseBody = c.body;
      fault.responseContentType = c.contentType;
      sim().AddFault(fault);

      EXPECT_FALSE(Run(call));
      EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
      EXPECT_EQ(SentFor(call), 1u) << "an answer, even a bad one, is not asked again";
      ExpectNothingChanged();
      sim().ClearFaults();
    }
  }
}

// ---------------------------------------------------------------------------
// Time limits

TEST_F(FaultTest, StalledAnswerEndsAtTheStallLimit) {
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kRequestStallSecs,
                             "1");
  // Replaces the facade from SetUp, which keeps the stall limit it was made with.
  facade = Connected();
  ASSERT_TRUE(facade != nullptr);
  for (Call call : {Call::Read, Call::Write}) {
    SCOPED_TRACE(CallName(call));
    sim().ClearRequests();
    ovmsim::Fault fault = On(call);
    fault.delayMs = 3000;  // beyond the limit, so the client gives up first
    const int handle = sim().AddFault(fault);

    EXPECT_FALSE(Run(call));
    EXPECT_THAT(facade->GetLastError(), Not(IsEmpty()));
    // The objects are not compared in this test: a delayed write is still carried out by the
    // simulator, so the VM may stop after the client has given up.
    if (call == Call::Write) {
      EXPECT_EQ(SentFor(call), 1u) << "a write that left whole is not sent again";
    }
    sim().RemoveFault(handle);
  }
}

TEST_F(FaultTest, BodyStallingMidWayEndsAtTheStallLimit) {
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kRequestStallSecs,
                             "1");
  facade = Connected();
  ASSERT_TRUE(facade != nullptr);
  std::string vmJson;
  ASSERT_TRUE(facade->GetVMConfigJSON("", vmId, vmJson));
  // Drops the full read above, made only to get a body, so that the count at the end covers the
  // stalled read alone.
  sim().ClearRequests();
  ovmsim::Fault fault = On(Call::Read);
  fault.httpStatus = 200;
  fault.responseBody = vmJson;
  fault.breakBodyAfter = static_cast<int>(vmJson.size() / 2);
  // The server would close the connection after 10 s; the stall limit must
  // end the transfer before (libcurl judges the speed over a few seconds).
  fault.stallMs = 10000;
  sim().AddFault(fault);

  EXPECT_FALSE(Run(Call::Read));
  EXPECT_THAT(facade->GetLastError(), HasSubstr("too slow")) << "libcurl's words for the limit";
  EXPECT_EQ(SentFor(Call::Read), 1u) << "a time-out is not retried";
}

TEST_F(FaultTest, JobThatNeverEndsEndsAtTheJobTimeLimit) {
  // The limit test is elapsed > minutes * 60 in whole seconds: with 0 the
  // wait ends within about a second.
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kJobWaitTimeoutMins, "0");
  facade = Connected();
  ASSERT_TRUE(facade != nullptr);
  ovmsim::Fault fault = On(Call::Write);
  // The stop is accepted as usual and answers with a job; that job then stays unfinished however
  // often it is polled.
  fault.jobNeverEnds = true;
  sim().AddFault(fault);

  // With a limit of 0 the test 0 > 0 still waits, and the first whole second, 1 > 0, ends it.
  EXPECT_FALSE(Run(Call::Write));
  EXPECT_EQ(facade->GetLastError(), "Timeout waiting for job status");
  // The job is named in the log only; the error handed to the caller is the plain sentence above.
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Timeout waiting for job [")) << log.Dump();
  // The job is left running on the manager, not cancelled: its VM stays
  // locked, and nothing else changed.
  EXPECT_EQ(RunState(vmId), "RUNNING");
  // Exactly one difference is allowed, the tilde marking a changed object. Jobs are left out of
  // the comparison, so the one still running is looked for separately below.
  EXPECT_THAT(SimDifferences(before, SimObjects(sim())), testing::ElementsAre("~Vm/" + vmId));
  EXPECT_EQ(ovmtest::SimDocument(sim(), "Vm", vmId).at("locked"), json::value(true));
  bool running = false;
  for (const std::string& id : sim().inventory().Ids("Job")) {
    const json::object job = ovmtest::SimDocument(sim(), "Job", id);
    running = running || ovmsim::StringMember(job, "jobRunState") == "RUNNING";
  }
  EXPECT_TRUE(running);
}

// ---------------------------------------------------------------------------
// Jobs that fail

TEST_F(FaultTest, FailingJobReportsTheManagersMessage) {
  const std::string message =
      "OVMAPI_4010E Attempt to send command: dom0_stop to server: ovs-prod01 failed.\r\n"
      "OVMAPI_4004E Server Failed Command: stop_vm, Status: Server error\n"
      "[Tue Dec 01 10:00:00 UTC 2026]";
  // The line breaks, both CR LF and LF alone, are dropped with nothing put in their place:
  // "failed." is followed directly by "OVMAPI_4004E".
  const std::string oneLine =
      "OVMAPI_4010E Attempt to send command: dom0_stop to server: ovs-prod01 failed."
      "OVMAPI_4004E Server Failed Command: stop_vm, Status: Server error"
      "[Tue Dec 01 10:00:00 UTC 2026]";
  const std::string repositoryId = ovmtest::SimIdOf(sim(), "Repository", "repo-lab");

  struct Case {
    const char* name;
    std::string method;
    std::string pattern;
    std::function<bool()> run;
  };
  // Declared outside the cases so that its id can still be looked at after the loop.
  SDiskInfoLib disk;
  // Three kinds of write that end in a job. The functions reach the facade through the fixture, so
  // each uses the one made anew in the loop, not the one present when the table was built.
  const Case cases[] = {
      {"power", "PUT", "Vm/" + vmId + "/stop", [&] { return facade->ShutdownVM("", vmId); }},
      {"creation", "POST", "Repository/" + repositoryId + "/VirtualDisk",
       [&] {
         disk = SDiskInfoLib();
         disk.id.name = "never-made";
         disk.size = 1ull << 30;
         disk.diskType = "VIRTUAL_DISK";
         disk.repositoryId.value = repositoryId;
         return facade->CreateDisk(disk, true);
       }},
      {"deletion", "DELETE", "Vm/" + vmId, [&] { return facade->DeleteVM("", vmId, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facade = Connected();
    ASSERT_TRUE(facade != nullptr);
    ovmsim::Fault fault = On(c.method, c.pattern);
    fault.jobError = message;
    sim().AddFault(fault);

    EXPECT_FALSE(c.run());
    EXPECT_EQ(facade->GetLastError(), oneLine);
    ExpectNothingChanged();
    sim().ClearFaults();
  }
  EXPECT_TRUE(disk.id.value.empty()) << "a failed creation names no object";
}

// ---------------------------------------------------------------------------
// Sessions and the manager's state

TEST_F(FaultTest, UnauthorizedOnTheLoginThenSuccess) {
  ovmsim::Fault fault = On("GET", "Manager");
  fault.httpStatus = 401;
  fault.errorMessage = "AUTH_000005:Invalid credentials";
  // Only the first request for the manager is refused; the one from the second Connect gets the
  // real answer.
  fault.times = 1;
  sim().AddFault(fault);

  COracleVMWrapper second;
  // This request already carried the credentials, so the refusal is final and Connect does not try
  // again by itself. Two Connects thus give the two requests counted below.
  EXPECT_FALSE(second.Connect(host(), user(), password()));
  EXPECT_TRUE(second.Connect(host(), user(), password()));
  const auto managers = SimSent(sim(), "GET", "Manager");
  ASSERT_EQ(managers.size(), 2u);
  EXPECT_TRUE(managers[1].HasHeader("Authorization")) << "the login is tried again in full";
  SVMInfoLib vm;
  EXPECT_TRUE(second.GetVMInfo("", vmId, vm, MIN_VM_PROPS)) << second.GetLastError();
}

TEST_F(FaultTest, UnauthorizedOnASessionRequestIsRetriedWithCredentials) {
  ovmsim::Fault fault = On(Call::Read);
  fault.httpStatus = 401;
  fault.errorMessage = "AUTH_000005:Session expired";
  // Refused once only, so the repeat with credentials passes. A refused session is made good
  // within the call, unlike a refused login.
  fault.times = 1;
  sim().AddFault(fault);

  EXPECT_TRUE(Run(Call::Read)) << facade->GetLastError();
  const auto reads = SimSent(sim(), "GET", "Vm/" + vmId);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[0].HasHeader("Authorization")) << "the session's cookie only";
  EXPECT_TRUE(reads[1].HasHeader("Authorization"));
}

TEST_F(FaultTest, SessionExpiryBetweenTheStepsOfAWorkflow) {
  const std::string repositoryId = ovmtest::SimIdOf(sim(), "Repository", "repo-lab");
  const std::string targetVm = ovmtest::SimIdOf(sim(), "Vm", "lab-test1");
  SDiskInfoLib disk;
  disk.id.name = "expiry-disk";
  disk.size = 1ull << 30;
  disk.diskType = "VIRTUAL_DISK";
  disk.repositoryId.value = repositoryId;
  SVMInfoLib vm("", targetVm);

  // The sessions are ended before each of the four steps, so each has to log in again. The steps
  // must keep this order: CreateDisk fills in the id that the later ones use, and a disk is
  // unmapped before it is deleted.
  sim().ExpireSessions();
  ASSERT_TRUE(facade->CreateDisk(disk, true)) << facade->GetLastError();
  sim().ExpireSessions();
  ASSERT_TRUE(facade->MapDisk(vm, disk, false)) << facade->GetLastError();
  sim().ExpireSessions();
  ASSERT_TRUE(facade->UnmapDisk(vm, disk)) << facade->GetLastError();
  sim().ExpireSessions();
  ASSERT_TRUE(facade->DeleteDisk(disk)) << facade->GetLastError();
  // The steps undo each other, so the objects must be those of SetUp again: no disk and no mapping
  // left over.
  ExpectNothingChanged();
  EXPECT_GE(SimSent(sim(), "GET", ".*").size(), 4u);
}

TEST_F(FaultTest, SessionExpiryAtAnyMomentOfACloneAndDelete) {
  // Sessions end all the time while the workflow runs: every step, job
  // polls included, must log in again by itself.
  sim().SetJobPolls(3);
  // Atomic because the thread reads it while the test sets it.
  std::atomic<bool> done{false};
  std::thread expirer([&] {
    while (!done) {
      sim().ExpireSessions();
      std::this_thread::yield();
    }
  });
  SVMInfoLib source("", vmId);
  SVMInfoLib clone;
  clone.id.name = "web01-expiry-clone";
  // The results are kept and checked only after the join: leaving the test early with the thread
  // still running would end the whole program, as a joinable std::thread must not be destroyed.
  const bool cloned = facade->CloneVM(source, clone, false);
  // Deletes only a clone that was made; if cloning failed, both checks below report it.
  const bool deleted = cloned && facade->DeleteVM(clone, true);
  done = true;
  expirer.join();

  EXPECT_TRUE(cloned) << facade->GetLastError();
  EXPECT_TRUE(deleted) << facade->GetLastError();
  ExpectNothingChanged();
}

TEST_F(FaultTest, StartingManagerIsRefused) {
  sim().SetManagerRunState("STARTING");
  COracleVMWrapper early;
  EXPECT_FALSE(early.Connect(host(), user(), password()));
  EXPECT_EQ(early.GetManagerInfo().managerRunState, "STARTING");
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Manager RunState is [STARTING]")) << log.Dump();
  ExpectNothingChanged();

  sim().SetManagerRunState("RUNNING");
  // The same facade is used again on purpose: a refused Connect must not keep it from connecting
  // later.
  EXPECT_TRUE(early.Connect(host(), user(), password())) << "and accepted once it runs";
}

}  // namespace
