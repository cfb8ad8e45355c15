// The typed outcome, kind by kind: each made by a real failure against the
// simulator (a request's answer, a job, a lookup, a local file), with its
// retryable flag, and ovmctl's exit status and Next: hint for it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "Advice.h"
#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "Session.h"
#include "SettingsStore.h"
#include "SimFixture.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace {

using OutcomeTest = ovmtest::ConnectedFacadeFixture;

// The override is not tied to one facade or one test step. It stays in the store until
// ClearOverrides, so a row that changes a setting relies on the loop below to undo it.
void Set(const char* key, const std::string& value) {
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, key, value);
}

// Runs a table of failures. Each row's closure provokes one and returns the outcome, which the
// loop then checks against the row's kind, retry flag, exit status and hint. The rows share one
// simulator and run in order, so a change to its inventory carries over into the rows after it.
TEST_F(OutcomeTest, EveryKindFromARealFailureWithItsRetryFlagExitAndHint) {
  using K = EOutcomeKind;
  // Looked up once, while the name still belongs to a single VM. The rows that must reach this VM
  // use the id, so they still work after a later row adds a second web01.
  const std::string web01 = IdOf("Vm", "web01");
  ASSERT_FALSE(web01.empty());
  // A failure of a fresh facade's Connect, with the settings changed first.
  const auto connect = [&](const char* key, const std::string& value) {
    // Set before the facade is built, so that its Connect runs under the changed value.
    Set(key, value);
    COracleVMWrapper other;
    EXPECT_FALSE(other.Connect(host(), user(), password()));
    EXPECT_EQ(other.GetConnectError(), other.GetLastErrorInfo().message);
    return other.GetLastErrorInfo();
  };
  // Starts the VM by id, with the name left empty. What goes wrong is decided by the fault the row
  // has added beforehand.
  const auto start = [&] {
    EXPECT_FALSE(facade.PowerOnVM("", web01));
    return facade.GetLastErrorInfo();
  };
  // One of name and id is passed empty: an id goes straight to the VM, a name exercises the
  // lookup.
  const auto read = [&](const std::string& name, const std::string& id) {
    SVMInfoLib vm;
    EXPECT_FALSE(facade.GetVMInfo(name, id, vm, MIN_VM_PROPS));
    return facade.GetLastErrorInfo();
  };
  // The start of a VM whose job fails over a lock, or never ends.
  const auto startFault = [](bool& (*flag)(ovmsim::Fault&)) {
    // The flag argument picks which bool member of the fault to raise, so the job faults can share
    // the method and path.
    ovmsim::Fault fault;
    fault.method = "PUT";
    fault.pathPattern = "Vm/.*/start";
    flag(fault) = true;
    return fault;
  };
  // The closure returns the outcome by value because several rows take it from a local facade that
  // is gone once the closure ends.
  struct Case {
    const char* name;
    std::function<SOracleVMOutcome()> fail;
    K kind;
    bool retryable;
    bool atConnect;  // the advice of a failed Connect
    int exit;
    // A fragment to be found somewhere in the advice, not its full text.
    const char* hint;
  };
  const Case cases[] = {
      {"a disk size the manager cannot hold",
       [&] {
         SDiskInfoLib disk;
         disk.id.name = "huge";
         // This is 2^64 - 1, or 18446744073709551615, beyond even a signed 64-bit integer. No
         // fault is added here: the value alone has to cause the failure.
         disk.size = std::numeric_limits<uint64_t>::max();
         disk.repositoryId.name = "repo-lab";
         EXPECT_FALSE(facade.CreateDisk(disk, true));
         return facade.GetLastErrorInfo();
       },
       K::InvalidInput, false, false, ovmctl::kRefused, "mend the value named above"},
      {"no Connect",
       [&] {
         COracleVMWrapper unconnected;
         SVMInfoLib vm;
         EXPECT_FALSE(unconnected.GetVMInfo("web01", "", vm, MIN_VM_PROPS));
         return unconnected.GetLastErrorInfo();
       },
       K::NotConnected, false, false, ovmctl::kNoConnection, "ovmctl manager show"},
      {"no manager at the address",
       [&] {
         Set(OracleVMSettingKeys::kConnectTimeoutSecs, "2");
         COracleVMWrapper other;
         EXPECT_FALSE(other.Connect(ovmtest::UniqueLoopbackAddress(), user(), password()));
         return other.GetLastErrorInfo();
       },
       K::NoAnswer, true, true, ovmctl::kNoConnection, "that the manager runs"},
      {"a connection dropped mid-command",
       [&] {
         // The same kind as the row above, but on a facade already connected, so the advice comes
         // from AdviceAfter and its hint differs.
         ovmsim::Fault drop;
         drop.method = "GET";
         drop.pathPattern = "Vm/.*";
         drop.dropConnection = true;
         sim().AddFault(drop);
         return read("", web01);
       },
       K::NoAnswer, true, false, ovmctl::kNoConnection, "once the manager answers again"},
      {"a certificate that is not the pinned one",
       [&] {
         return connect(OracleVMSettingKeys::kCertPin,
                        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
       },
       K::TlsRefused, false, true, ovmctl::kNoConnection, "ovmctl manager cert"},
      {"a manager not ready (503 without a document)",
       [&] {
         // The empty body offers no error code, so only the status is left to classify by. At 503
         // the outcome is retryable, while the wrong password below gives the same kind without
         // the flag.
         sim().AddFault(ovmtest::HttpFails("GET", "Vm/.*", 503, ""));
         return read("", web01);
       },
       K::HttpStatus, true, false, ovmctl::kRefused, "run again with -v"},
      {"a wrong password",
       [&] {
         COracleVMWrapper other;
         EXPECT_FALSE(other.Connect(host(), user(), "not-the-password"));
         return other.GetLastErrorInfo();
       },
       K::HttpStatus, false, true, ovmctl::kNoConnection, "the password (OVM_PASSWORD"},
      {"a write refused at once over a lock",
       [&] {
         // Here the code stands only at the front of the message text, before the colon.
         sim().AddFault(ovmtest::HttpFails(
             "PUT", "Vm/.*/start", 409,
             "GEN_000029:Object web01 of type Vm could not be modified as it was locked"));
         return start();
       },
       K::ManagerError, true, false, ovmctl::kRefused, "the manager's reason is above"},
      {"a lock refused with the code apart from its message",
       [&] {
         // The status is 400 and the text names no code, so the retry flag has to come from
         // wsErrorCode. Together with the row above, this covers both places a lock's code can
         // arrive in.
         ovmsim::Fault locked =
             ovmtest::HttpFails("PUT", "Vm/.*/start", 400, "Object web01 could not be modified");
         locked.wsErrorCode = "GEN_000029";
         sim().AddFault(locked);
         return start();
       },
       K::ManagerError, true, false, ovmctl::kRefused, "the manager's reason is above"},
      {"a job failed by a rule",
       [&] {
         sim().AddFault(ovmtest::JobFails("PUT", "Vm/.*/start", "OVMAPI_4010E Not allowed"));
         return start();
       },
       K::JobFailed, false, false, ovmctl::kRefused, "the job's error is above"},
      {"a job failed over a lock",
       [&] {
         // The explicit bool& return is needed: without it the lambda would return a copy and
         // would not convert to the pointer type startFault takes.
         sim().AddFault(startFault([](ovmsim::Fault& f) -> bool& { return f.lateLock; }));
         return start();
       },
       K::JobFailed, true, false, ovmctl::kRefused, "the job's error is above"},
      {"a job that outlives the wait",
       [&] {
         sim().AddFault(startFault([](ovmsim::Fault& f) -> bool& { return f.jobNeverEnds; }));
         // A wait of 0 minutes lets the row finish quickly although the job never ends. It needs a
         // new facade, as the shared one was connected before this override.
         Set(OracleVMSettingKeys::kJobWaitTimeoutMins, "0");
         COracleVMWrapper impatient;
         EXPECT_TRUE(impatient.Connect(host(), user(), password()));
         EXPECT_FALSE(impatient.PowerOnVM("", web01));
         return impatient.GetLastErrorInfo();
       },
       K::JobTimedOut, true, false, ovmctl::kRefused, "ovmctl recover"},
      {"no VM of that name", [&] { return read("no-such-vm", ""); }, K::NotFound, false, false,
       ovmctl::kRefused, "ovmctl vm list shows them"},
      {"two VMs of that name",
       [&] {
         // Copies web02's document, keeps its id value and changes the name in both places that
         // hold it. Nothing takes the twin out again, so any row added below must not look up
         // web01 by name.
         json::object twin = Doc("Vm", IdOf("Vm", "web02"));
         twin["name"] = "web01";
         twin["id"].as_object()["name"] = "web01";
         sim().inventory().Put("Vm", twin);
         return read("web01", "");
       },
       K::AmbiguousName, false, false, ovmctl::kRefused, "give the id"},
      {"an answer that is no document",
       [&] {
         sim().AddFault(ovmtest::Answer("GET", "Vm/.*", "[1, 2"));
         return read("", web01);
       },
       K::UnreadableDocument, false, false, ovmctl::kRefused, "the manager's answer in the log"},
      {"an answer above the limit",
       [&] {
         Set(OracleVMSettingKeys::kMaxResponseMB, "1");
         COracleVMWrapper small;
         EXPECT_TRUE(small.Connect(host(), user(), password())) << small.GetConnectError();
         // 2 << 20 is 2097152 spaces, twice the 1 MB limit. Followed by {} they still form valid
         // JSON, so the size is the only thing wrong.
         sim().AddFault(ovmtest::Answer("GET", "Vm/.*", std::string(2 << 20, ' ') + "{}"));
         SVMInfoLib vm;
         EXPECT_FALSE(small.GetVMInfo("", web01, vm, MIN_VM_PROPS));
         return small.GetLastErrorInfo();
       },
       K::TooLarge, false, false, ovmctl::kRefused, "nOracleVMMaxResponseMB"},
      {"a CA file that does not exist",
       [&] { return connect(OracleVMSettingKeys::kCACertFile, caFile() + ".missing"); },
       K::LocalFile, false, true, ovmctl::kUsage, "the CA file (--ca-file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovmtest::LogCapture quiet;
    // Removes a fault left by the previous row, which could otherwise answer this row's requests.
    sim().ClearFaults();
    const SOracleVMOutcome outcome = c.fail();
    // Drops whatever the row has set, and the settings the next rows need with it. The CA file and
    // the poll interval must therefore be set again after this call, not before.
    SettingsStore::ClearOverrides();
    Set(OracleVMSettingKeys::kCACertFile, caFile());
    Set(OracleVMSettingKeys::kJobPollIntervalSecs, "0");
    // Compares names rather than enum values, so a mismatch prints readable words.
    EXPECT_EQ(OutcomeKindName(outcome.kind), std::string(OutcomeKindName(c.kind)))
        << outcome.message;
    EXPECT_EQ(outcome.retryable, c.retryable) << outcome.message;
    EXPECT_FALSE(outcome.message.empty());
    // The kind alone does not settle the advice: NoAnswer at Connect asks whether the manager
    // runs, but after a command it speaks of the manager answering again.
    const ovmctl::Advice advice = c.atConnect ? ovmctl::AdviceAtConnect(outcome.kind)
                                              : ovmctl::AdviceAfter(outcome.kind, "vm");
    EXPECT_EQ(advice.exitCode, c.exit);
    EXPECT_NE(advice.next.find(c.hint), std::string::npos) << advice.next;
  }
}

// The codes of the outcome are the manager's own, beside its message.
TEST_F(OutcomeTest, AnOutcomeCarriesTheManagersCodes) {
  sim().AddFault(ovmtest::HttpFails("PUT", "Vm/.*/start", 409,
                                    "GEN_000029:Object web01 could not be modified"));
  EXPECT_FALSE(facade.PowerOnVM("web01", ""));
  const SOracleVMOutcome& refused = facade.GetLastErrorInfo();
  EXPECT_EQ(refused.httpStatus, 409);
  // Taken from the message's prefix: the fault sets no separate code.
  EXPECT_EQ(refused.wsErrorCode, "GEN_000029");
  EXPECT_EQ(refused.message, facade.GetLastError());

  // Without this the 409 could answer the second start as well, and no job would be reached.
  sim().ClearFaults();
  sim().AddFault(ovmtest::JobFails("PUT", "Vm/.*/start", "OVMAPI_4010E Not allowed"));
  EXPECT_FALSE(facade.PowerOnVM("web01", ""));
  const SOracleVMOutcome& failed = facade.GetLastErrorInfo();
  EXPECT_EQ(failed.jobErrorType, "SERVER");
  // The job failed, not the request, so the 409 of the earlier refusal must not linger in the new
  // outcome.
  EXPECT_EQ(failed.httpStatus, 0);
  EXPECT_EQ(failed.message, "OVMAPI_4010E Not allowed");
}

// A hint names only what exists: for a noun without a list command the
// site's tree, for a clone definition its VM's list, for a disk the list
// with the option it cannot do without.
TEST(AdviceTest, HintsNameOnlyCommandsThatExist) {
  // The noun passed in and the one in the hint differ on purpose: clonedef leads to the list of
  // VMs.
  EXPECT_NE(ovmctl::AdviceAfter(EOutcomeKind::NotFound, "clonedef").next.find("ovmctl vm list"),
            std::string::npos);
  EXPECT_NE(ovmctl::AdviceAfter(EOutcomeKind::NotFound, "recover").next.find("ovmctl tree"),
            std::string::npos);
  EXPECT_NE(ovmctl::AdviceAfter(EOutcomeKind::JobFailed, "disk")
                .next.find("ovmctl disk list --repo REPO"),
            std::string::npos);
}

}  // namespace
