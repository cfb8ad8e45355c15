// Secrets stay secret: with every log level on and the REST debug flag set,
// a full workflow through the library and through ovmctl writes the
// password, the Authorization value and the session cookies into no log
// line, no error text and no output; and credentials never go to an origin
// other than the manager's, even when the manager's answer links there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DebugLog.h"
#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"
#include "TempFiles.h"

using namespace OracleVMSDKWrapper;
using ovmtest::SimIdOf;
using testing::IsEmpty;
using testing::Not;
namespace json = boost::json;

namespace {

// Returns the standard Base64 form, with padding, as the Basic scheme carries "user:password".
// Each full group of three bytes is packed into a 24-bit number and cut into four 6-bit digits:
// "a:b" is 0x613A62, digits 24, 19, 41, 34, so "YTpi". An empty text gives an empty string.
std::string Base64(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Stops while one or two bytes may still be left over; the branches below pad those. The casts
  // to unsigned char keep bytes above 0x7F from being sign-extended into the other bits.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                       (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    // The top digit needs no mask, because n never has more than 24 bits.
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One byte left: 8 bits fill two digits, the second padded with zero bits, so "a" becomes
  // "YQ==".
  if (i + 1 == text.size()) {
    const unsigned n = static_cast<unsigned char>(text[i]) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    // Two bytes left: 16 bits fill three digits, so "a:" becomes "YTo=".
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                       (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error, so a caller that must know the
// file was written has to look for some expected text in the result.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content, so a second password written to the same file leaves nothing of the
// first. The stream is flushed and closed on return, before a child process is started to read the
// file.
void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class SecretsTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) {
      return;
    }
    // Contains the right password as its tail, so a search for password() finds a leak of either
    // one in the clear. The Base64 forms differ, which is why Secrets() lists both.
    wrongPassword = "wrong-" + password();
    logFile = ovmtest::MakeTempFile("ovmtest-secrets-log");
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which copes
    // with paths that are still empty.
    ASSERT_FALSE(logFile.empty());
    // Every line, detail and bodies included, goes to the file as well as
    // to the sinks.
    DebugLog::SetThreshold(10);
    DebugLog::SetLogFile(logFile);
    SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kDebugRestApi,
                               "true");
  }
  void TearDown() override {
    DebugLog::SetLogFile("");
    DebugLog::SetThreshold(1);
    // A path is empty when the test did not make that file, as with the three ovmctl files in the
    // library-only tests; those are skipped.
    for (const std::string& path : {logFile, passwordFile, settingsFile, ovmctlLog}) {
      if (!path.empty()) {
        std::remove(path.c_str());
      }
    }
    SimFixture::TearDown();
  }

  // Every secret of the run: both passwords, in the clear and as the Basic
  // credentials, and every session cookie any simulator handed out.
  std::vector<std::string> Secrets(const std::vector<const ovmsim::Simulator*>& sims) {
    // The cookies are read at the moment of the call, and one handed out later is not in the list,
    // so build it after the logins whose output is to be checked.
    std::vector<std::string> secrets;
    for (const std::string& secret : {password(), wrongPassword}) {
      secrets.push_back(secret);
      // Base64 is reversible, so the encoded pair gives the password away as surely as the clear
      // text, yet a search for the clear text would not find it.
      secrets.push_back(Base64(user() + ":" + secret));
    }
    for (const ovmsim::Simulator* simulator : sims) {
      for (const std::string& cookie : simulator->IssuedSessionCookies()) {
        secrets.push_back(cookie);
      }
    }
    return secrets;
  }

  void ExpectNoSecret(const std::string& where, const std::string& text,
                      const std::vector<std::string>& secrets) {
    // Uses EXPECT, so one leak does not hide the next. An empty secret would be found at position
    // 0 of any text and fail the check; the message quotes at most the first 2000 characters.
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos)
          << "a secret in " << where << ": " << text.substr(0, 2000);
    }
  }

  // Runs ovmctl with the connection options and the words (split at
  // spaces); its standard output and error together, and its exit status.
#ifdef OVMCTL_PATH
  int RunOvmctl(const std::string& words, std::string& output, bool toLogFile) {
    ovmtest::Exec exec;
    // The password is passed by file, so it is not among the arguments. The caller must have
    // filled passwordFile and settingsFile first, and ovmctlLog too if toLogFile is set.
    exec.argv = {OVMCTL_PATH,  "--host",
                 host(),       "--user",
                 user(),       "--password-file",
                 passwordFile, "--ca-file",
                 caFile(),     "--no-session-cache",
                 "-vv"};
    if (toLogFile) {
      exec.argv.insert(exec.argv.end(), {"--log-file", ovmctlLog});
    }
    // Splits at white space with no quoting, so no single argument in words can contain a space.
    std::istringstream split(words);
    for (std::string word; split >> word;) exec.argv.push_back(word);
    exec.env = ovmtest::InheritedEnvironment("OVM_");
    exec.env.push_back("OVM_SETTINGS_FILE=" + settingsFile);
    const ovmtest::Result result = ovmtest::RunPiped(exec);
    // Standard error follows all of standard output here; the order in which the two were
    // interleaved is lost.
    output = result.out + result.err;
    return result.status;
  }
#endif

  // Built with the fixture, before SetUp runs, and GoogleTest makes a new fixture for each test.
  ovmtest::LogCapture log;
  std::string wrongPassword;
  std::string logFile;
  // This path and the next two stay empty until a test that runs ovmctl makes the files; TearDown
  // removes whichever are set.
  std::string passwordFile;
  std::string settingsFile;
  std::string ovmctlLog;
};

TEST_F(SecretsTest, LibraryWorkflowWritesNoSecret) {
  std::vector<std::string> errors;  // every error text the facades gave
  // Held by pointer so that the test can destroy it before the log is examined, which puts
  // whatever its destruction logs under the check as well.
  auto facade = std::make_unique<COracleVMWrapper>();
  facade->EnableDebug();
  ASSERT_TRUE(facade->Connect(host(), user(), password()));

  std::vector<SVMInfoLib> vms;
  EXPECT_TRUE(facade->GetVMInfoList(vms, VM_PROP_ALL));
  std::vector<SHostInfoLib> hosts;
  EXPECT_TRUE(facade->GetHostInfoList(hosts, VM_PROP_ALL));

  SDiskInfoLib disk;
  disk.id.name = "secret-disk";
  disk.size = 1ull << 30;
  disk.repositoryId.name = "repo-lab";
  // Fatal on failure, because the map, unmap and delete steps below all work on this disk.
  ASSERT_TRUE(facade->CreateDisk(disk, true)) << facade->GetLastError();
  SVMInfoLib target("lab-test1", "");
  EXPECT_TRUE(facade->MapDisk(target, disk, false)) << facade->GetLastError();
  sim().ExpireSessions();  // a second login, a second cookie
  EXPECT_TRUE(facade->UnmapDisk(target, disk)) << facade->GetLastError();
  EXPECT_TRUE(facade->DeleteDisk(disk)) << facade->GetLastError();

  SVMInfoLib source("web01", "");
  SVMInfoLib clone;
  clone.id.name = "secret-clone";
  ASSERT_TRUE(facade->CloneVM(source, clone, false)) << facade->GetLastError();
  EXPECT_TRUE(facade->DeleteVM(clone, true)) << facade->GetLastError();

  // Failures: a refused session request retried with credentials, a
  // manager's error, a failed job.
  ovmsim::Fault unauthorized;
  unauthorized.method = "GET";
  unauthorized.pathPattern = "Vm/.*";
  unauthorized.httpStatus = 401;
  // Just one request is refused, so the repeated one gets the real answer and GetVMInfo is
  // expected to succeed in spite of the 401.
  unauthorized.times = 1;
  sim().AddFault(unauthorized);
  SVMInfoLib vm;
  EXPECT_TRUE(facade->GetVMInfo("web02", "", vm, MIN_VM_PROPS)) << facade->GetLastError();
  sim().ClearFaults();
  sim().AddFault(ovmtest::JobFails("PUT", "Vm/.*/stop",
                                   "OVMAPI_4010E Attempt to send command: stop_vm failed"));
  EXPECT_FALSE(facade->ShutdownVM("web02", ""));
  errors.push_back(facade->GetLastError());
  // Looks up by id alone, with an id that must not exist, to collect the error text of a manager's
  // refusal.
  EXPECT_FALSE(facade->GetVMInfo("", "0004fb0000060000ffffffffffffffff", vm, MIN_VM_PROPS));
  errors.push_back(facade->GetLastError());
  sim().ClearFaults();

  COracleVMWrapper refused;
  refused.EnableDebug();
  EXPECT_FALSE(refused.Connect(host(), user(), wrongPassword));
  // A call on a facade whose Connect failed must fail too; its error text is gathered along with
  // the reason Connect gave.
  EXPECT_FALSE(refused.GetVMInfo("web01", "", vm, MIN_VM_PROPS));
  errors.push_back(refused.GetLastError());
  errors.push_back(refused.GetConnectError());
  facade.reset();

  // Taken after the last login of the test, so the cookies from both before and after
  // ExpireSessions are in it.
  const std::vector<std::string> secrets = Secrets({&sim()});
  ASSERT_GE(sim().IssuedSessionCookies().size(), 2u) << "the run must have had cookies to hide";
  // Guards against an empty success: if no bodies were logged, finding no secret would prove
  // little.
  EXPECT_TRUE(log.HasLevel(0, "Response from GET")) << "the REST debug flag must show bodies";
  // The tag is searched together with the text, since a secret could land in either.
  for (const ovmtest::LogLine& line : log.Lines()) {
    ExpectNoSecret("a log line", line.tag + " " + line.text, secrets);
  }
  ExpectNoSecret("the log file", ReadWhole(logFile), secrets);
  for (const std::string& error : errors) {
    ExpectNoSecret("an error text", error, secrets);
    // An error text must also stay on one line, so that text from a server cannot break a log or a
    // terminal line in two.
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
  }
  // The first entry is the failed ShutdownVM; if it were empty, the search above would have had
  // nothing to look through.
  EXPECT_THAT(errors[0], Not(IsEmpty()));
}

TEST_F(SecretsTest, OvmctlWorkflowShowsNoSecret) {
#ifndef OVMCTL_PATH
  GTEST_SKIP() << "ovmctl is not built (OVM_BUILD_TOOLS=OFF)";
#else
  passwordFile = ovmtest::MakeTempFile("ovmtest-secrets-password");
  settingsFile = ovmtest::MakeTempFile("ovmtest-secrets-settings");
  ovmctlLog = ovmtest::MakeTempFile("ovmtest-secrets-ovmctl-log");
  ASSERT_FALSE(passwordFile.empty() || settingsFile.empty() || ovmctlLog.empty());
  WriteWhole(passwordFile, password() + "\n");
  // ovmctl is a separate process and does not see the override made in SetUp, so the REST debug
  // flag reaches it through this file, named in its environment by RunOvmctl.
  WriteWhole(settingsFile,
             "[Morvant]\nnORACLEVM_DEBUG_RESTAPI = true\nnOracleVMJobPollIntervalSecs = 0\n");

  // Each run logs in: --no-session-cache, so that every run has a login and
  // cookies to hide, and none is written to the user's cache.
  std::string all;  // every output and log of every run
  std::string out;
  // Adds each run's output to all for the one check at the end, and leaves the latest in out for
  // the failure messages. The runs vary toLogFile so that both ways of logging are covered.
  auto run = [&](const std::string& words, bool toLogFile) {
    const int status = RunOvmctl(words, out, toLogFile);
    all += out;
    return status;
  };
  EXPECT_EQ(run("tree", false), 0) << out;
  EXPECT_EQ(run("vm list", true), 0) << out;
  ASSERT_EQ(run("-q disk create --repo repo-lab --name secret-disk --size 1G --sparse", false), 0)
      << out;
  // The id is taken from the simulator's state, so the test does not depend on how ovmctl prints
  // it.
  const std::string diskId = SimIdOf(sim(), "VirtualDisk", "secret-disk");
  ASSERT_FALSE(diskId.empty()) << out;
  EXPECT_EQ(run("disk map --vm lab-test1 " + diskId, true), 0) << out;
  sim().ExpireSessions();
  EXPECT_EQ(run("disk unmap --vm lab-test1 " + diskId, false), 0) << out;
  EXPECT_EQ(run("disk delete " + diskId, true), 0) << out;
  ASSERT_EQ(run("vm clone web01 --name secret-clone", false), 0) << out;
  const std::string cloneId = SimIdOf(sim(), "Vm", "secret-clone");
  ASSERT_FALSE(cloneId.empty()) << out;
  EXPECT_EQ(run("vm delete --with-disks --id " + cloneId, true), 0) << out;
  EXPECT_EQ(run("vm config web01", false), 0) << out;

  // Same file, other password: the next run must be refused at login, which ovmctl reports with
  // exit status 3, where the runs above give 0.
  WriteWhole(passwordFile, wrongPassword + "\n");
  EXPECT_EQ(run("vm list", false), 3) << out;
  // Four of the runs name this log file; it is read once, after the last of them.
  all += ReadWhole(ovmctlLog);

  // Nine runs log in with the right password, so the bound of 5 leaves room while still proving
  // that there were cookies to look for.
  ASSERT_GE(sim().IssuedSessionCookies().size(), 5u) << "the runs must have had cookies to hide";
  EXPECT_NE(all.find("Response from GET"), std::string::npos)
      << "the REST debug flag must show bodies";
  ExpectNoSecret("ovmctl's output or log", all, Secrets({&sim()}));
#endif
}

// A manager that echoes the request puts the credentials and the cookie
// into its answers: an HTML page at connect, a JSON error message, a 502
// page. None of them reaches a log line, the log file (created private), an
// error text or ovmctl's output.
TEST_F(SecretsTest, SecretsEchoedByTheManagerAreHidden) {
  // A new name, because the file from SetUp already exists and the check of the permissions
  // further down needs one that DebugLog creates itself.
  const std::string privateLog = logFile + "-created";
  DebugLog::SetLogFile(privateLog);
  const std::string basic = Base64(user() + ":" + password());
  // Fills in the placeholders, each as often as it occurs. The search restarts at the beginning
  // after every replacement, so it ends only if a value does not contain its own placeholder. An
  // empty cookie simply removes {cookie}.
  auto echo = [&](std::string text, const std::string& cookie) {
    for (const auto& hole : {std::make_pair(std::string("{basic}"), basic),
                             std::make_pair(std::string("{cookie}"), cookie),
                             std::make_pair(std::string("{password}"), password())}) {
      for (size_t at = text.find(hole.first); at != std::string::npos; at = text.find(hole.first)) {
        text.replace(at, hole.first.size(), hole.second);
      }
    }
    return text;
  };
  auto page = [&](const std::string& method, const std::string& pattern, int status,
                  const std::string& contentType, const std::string& body) {
    ovmsim::Fault fault;
    fault.method = method;
    fault.pathPattern = pattern;
    fault.httpStatus = status;
    fault.responseBody = body;
    fault.responseContentType = contentType;
    return fault;
  };
  // Has the header in two spellings, with different case and spacing, and the password in running
  // text, so hiding one fixed form is not enough. The line breaks also test that error texts stay
  // on one line.
  const std::string connectPage =
      "<html><body><h1>Request</h1><pre>GET /ovm/core/wsapi/rest/Manager HTTP/1.1\r\n"
      "authorization: Basic {basic}\r\nAuthorization: basic   {basic}\r\n</pre>"
      "<p>user admin, password {password}</p></body></html>";
  std::vector<std::string> errors;

  // Status 200 with an HTML body: Connect must fail because of the content, not the status. No
  // session is known yet, hence the empty cookie, and this page has no {cookie} in it.
  sim().AddFault(page("GET", "Manager", 200, "text/html", echo(connectPage, "")));
  COracleVMWrapper refused;
  EXPECT_FALSE(refused.Connect(host(), user(), password()));
  errors.push_back(refused.GetLastError());
  errors.push_back(refused.GetConnectError());
  sim().ClearFaults();

  COracleVMWrapper facade;
  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  ASSERT_FALSE(sim().IssuedSessionCookies().empty());
  // The cookie handed out last, by the Connect just above. The assertion before it matters, since
  // back() on an empty vector is undefined.
  const std::string cookie = sim().IssuedSessionCookies().back();
  // Two answers to the same request. The first shows the cookie as a header, as a JSON member and
  // next to the bare password; the second shows it as a bare word too, and its 20000 letters make
  // the body long enough to be cut in the log.
  const ovmsim::Fault answers[] = {
      ovmtest::HttpFails("GET", "Vm/.*", 400,
                         echo("Bad request: Cookie: JSESSIONID={cookie}; Authorization: Basic "
                              "{basic}; {\"JSESSIONID\":\"{cookie}\"} {password}",
                              cookie)),
      page("GET", "Vm/.*", 502, "text/html",
           echo("<html><body>Bad gateway<br>cookie: JSESSIONID={cookie}<br>session {cookie}"
                "<br>" +
                    std::string(20000, 'p') + "</body></html>",
                cookie)),
  };
  SVMInfoLib vm;
  const std::string vmId = SimIdOf(sim(), "Vm", "web01");
  for (const ovmsim::Fault& fault : answers) {
    sim().AddFault(fault);
    EXPECT_FALSE(facade.GetVMInfo("", vmId, vm, MIN_VM_PROPS));
    errors.push_back(facade.GetLastError());
    sim().ClearFaults();
  }
  // Entries 0 and 1 come from the refused Connect, so 2 is the 400 answer. The value must be
  // replaced by *** while the words around it survive, so the message stays useful.
  EXPECT_THAT(errors[2], testing::HasSubstr("Bad request: Cookie: JSESSIONID=***"));
  // Connect quotes a run state other than RUNNING in its reason.
  sim().SetManagerRunState(
      echo("STOPPED\r\nAuthorization: Basic {basic}\r\nuser admin, password {password}", ""));
  COracleVMWrapper stopped;
  EXPECT_FALSE(stopped.Connect(host(), user(), password()));
  EXPECT_THAT(stopped.GetConnectError(), testing::HasSubstr("STOPPED"));
  errors.push_back(stopped.GetConnectError());
  // Needed for the ovmctl runs below: the second one must get past connecting to reach the failing
  // request.
  sim().SetManagerRunState("RUNNING");

  const std::vector<std::string> secrets = Secrets({&sim()});
  for (const ovmtest::LogLine& line : log.Lines()) {
    ExpectNoSecret("a log line", line.text, secrets);
  }
  const std::string written = ReadWhole(privateLog);
  // Shows that the page with the echoed cookie did reach the log file, so its absence of secrets
  // means they were hidden and not that nothing was written.
  EXPECT_NE(written.find("Bad gateway"), std::string::npos) << "the 502 page must be logged";
  EXPECT_NE(written.find("bytes in all]"), std::string::npos) << "a long body is cut";
  ExpectNoSecret("the log file", written, secrets);
  for (const std::string& error : errors) {
    ExpectNoSecret("an error text", error, secrets);
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
  }
  struct stat info {};
  ASSERT_EQ(stat(privateLog.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  DebugLog::SetLogFile("");
  // TearDown knows logFile but not this path, so the test removes it itself.
  std::remove(privateLog.c_str());

#ifdef OVMCTL_PATH
  passwordFile = ovmtest::MakeTempFile("ovmtest-secrets-password");
  settingsFile = ovmtest::MakeTempFile("ovmtest-secrets-settings");
  ASSERT_FALSE(passwordFile.empty() || settingsFile.empty());
  WriteWhole(passwordFile, password() + "\n");
  WriteWhole(settingsFile, "[Morvant]\nnORACLEVM_DEBUG_RESTAPI = true\n");
  sim().AddFault(page("GET", "Manager", 200, "text/html", echo(connectPage, "")));
  std::string out;
  EXPECT_EQ(RunOvmctl("vm list", out, false), 3) << out;
  ExpectNoSecret("ovmctl's output", out, secrets);
  sim().ClearFaults();
  sim().AddFault(answers[0]);
  // Exit status 1, not 3: this time the connection succeeds and the command itself fails.
  EXPECT_EQ(RunOvmctl("vm show --id " + vmId, out, false), 1) << out;
  ExpectNoSecret("ovmctl's output", out, secrets);
  EXPECT_THAT(out, testing::HasSubstr("Basic ***"));
#endif
}

// A link in the manager's answer may name any origin (the manager's own
// address behind a NAT, a proxy or an alias): it is followed at the origin
// the caller connected to, so the credentials and the session cookie never
// go anywhere else and the fills still find the VM's devices.
TEST_F(SecretsTest, CredentialsNeverReachAnotherOrigin) {
  std::unique_ptr<ovmsim::Simulator> other = StartExtraSimulator();
  ASSERT_TRUE(other != nullptr);
  const std::string vmId = SimIdOf(sim(), "Vm", "web01");
  // With equal ids, a request sent to the wrong simulator would be answered just as well, so
  // success alone proves nothing; the test has to look at what the other one received.
  ASSERT_EQ(SimIdOf(*other, "Vm", "web01"), vmId) << "both serve the same site";
  const std::string foreignUri = other->BaseUrl() + "/Vm/" + vmId;

  COracleVMWrapper facade;
  facade.EnableDebug();
  ASSERT_TRUE(facade.Connect(host(), user(), password()));

  // The id list names the VM at the other origin.
  json::array ids;
  // The entry is right in everything but its uri, so the lookup by name below has to pass through
  // the foreign link.
  ids.push_back({{"type", "com.oracle.ovm.mgr.ws.model.Vm"},
                 {"value", vmId},
                 {"uri", foreignUri},
                 {"name", "web01"}});
  ovmsim::Fault idList;
  idList.method = "GET";
  idList.pathPattern = "Vm/id";
  idList.httpStatus = 200;
  idList.responseBody = json::serialize(ids);
  sim().AddFault(idList);
  SVMInfoLib vm;
  EXPECT_TRUE(facade.GetVMInfo("web01", "", vm, MIN_VM_PROPS)) << facade.GetLastError();
  EXPECT_EQ(vm.id.value, vmId);
  sim().ClearFaults();

  // The VM's disk mapping and network card link there too.
  std::string vmJson;
  // Starts from the manager's real document and changes just the links, so that the fills below
  // work on true ids.
  ASSERT_TRUE(facade.GetVMConfigJSON("", vmId, vmJson));
  json::object document = json::parse(vmJson).as_object();
  for (const char* member : {"vmDiskMappingIds", "virtualNicIds"}) {
    // Indexing adds an absent member as null, for which if_array gives a null pointer, so the
    // member is skipped. The references let the links be changed in place.
    if (json::array* refs = document[member].if_array()) {
      for (json::value& ref : *refs) {
        // The second letter tells the two members apart: 'm' in vmDiskMappingIds, 'i' in
        // virtualNicIds.
        ref.as_object()["uri"] = other->BaseUrl() + "/" +
                                 (member[1] == 'm' ? "VmDiskMapping/" : "VirtualNic/") +
                                 std::string(ref.as_object()["value"].as_string());
      }
    }
  }
  ovmsim::Fault vmDocument;
  vmDocument.method = "GET";
  vmDocument.pathPattern = "Vm/" + vmId;
  vmDocument.httpStatus = 200;
  vmDocument.responseBody = json::serialize(document);
  sim().AddFault(vmDocument);
  SVMInfoLib filled;
  EXPECT_TRUE(facade.GetVMInfo("", vmId, filled, VM_PROP_VM_DISK_LIST | VM_PROP_VM_NW_LIST));
  sim().ClearFaults();
  ASSERT_FALSE(filled.vmDiskMappingIds.empty());
  // Each mapping must have led to one disk, virtual or physical, which shows that the rewritten
  // links were still resolved.
  EXPECT_EQ(filled.virtualDisks.size() + filled.physicalDisks.size(),
            filled.vmDiskMappingIds.size());
  for (const SVMNetworkCardInfoLib& nic : filled.virtualNicIds) {
    EXPECT_FALSE(nic.macAddress.empty()) << nic.id.value;
  }

  // The central check: the other simulator saw no request at all, so neither credentials nor a
  // cookie can have reached it.
  EXPECT_TRUE(other->Requests().empty());
  EXPECT_TRUE(other->IssuedSessionCookies().empty());
  EXPECT_TRUE(facade.GetVMInfo("", vmId, vm, MIN_VM_PROPS)) << "the manager still answers";
  ExpectNoSecret("the log", log.Dump(), Secrets({&sim(), other.get()}));
}

}  // namespace
