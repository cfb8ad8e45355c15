// ovmctl as a user runs it: the binary in a child process, talking HTTPS to
// a simulator of this process, with the password in its environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FaultBuilders.h"
#include "Inventory.h"
#include "OracleVMJournal.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "RecordFolder.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"
#include "TempFiles.h"

namespace json = boost::json;

namespace {

// Upper bound in seconds for a program run by RunOnTerminal, and the number its failure message
// prints. When it runs out the child is killed, so a hanging ovmctl fails one test instead of
// stopping the whole suite.
constexpr int kDeadlineSecs = 60;

using ovmtest::Exec;
using ovmtest::ExecArrays;
using ovmtest::Result;
using ovmtest::RunPiped;

// Runs on a terminal (standard input, output and error on one pty). When
// the output shows `prompt`, `answer` is typed.
Result RunOnTerminal(const Exec& exec, const std::string& prompt = "",
                     const std::string& answer = "") {
  // The argument and environment arrays are built before the fork. The child of a process with
  // threads should do no more than execve and _exit: an allocation there could wait forever for a
  // lock that another thread held at the moment of the fork.
  ExecArrays arrays(exec);
  int master = -1;
  // forkpty gives the child a new terminal as its standard input, output and error, and gives the
  // parent the other end as master. Both output streams therefore arrive mixed in result.out, a
  // newline comes as "\r\n", and typed text comes back too unless the child turned echo off.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
    // Reached only if execve failed. 127 is the status a shell gives for a command it cannot run,
    // and _exit skips the exit handlers and buffered output the child inherited from the test
    // process.
    _exit(127);
  }
  Result result;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  // With no prompt to wait for, the answer counts as given already, so the loop below just
  // collects output.
  bool answered = prompt.empty();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSecs);
  bool done = false;
  // Ends when the child closes the terminal or when the deadline passes. Since each poll waits at
  // most one second, a silent child is noticed at most about a second after the deadline.
  while (!done && std::chrono::steady_clock::now() <= deadline) {
    pollfd fd = {master, POLLIN, 0};
    // A timeout (0) and an interrupted or failed poll (-1) are treated alike: go round again and
    // let the deadline decide.
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
      done = true;  // EIO once the child has closed the terminal
      break;
    }
    result.out.append(buffer, static_cast<size_t>(got));
    // The search runs over everything collected so far, not just the last read, because a prompt
    // may arrive split over two reads. The flag makes sure the answer is typed once, although the
    // prompt stays in result.out and would be found again after every later read.
    if (!answered && result.out.find(prompt) != std::string::npos) {
      answered = true;
      if (write(master, answer.data(), answer.size()) < 0) ADD_FAILURE() << "write";
    }
  }
  close(master);
  EXPECT_TRUE(done) << "ovmctl did not finish within " << kDeadlineSecs << " s";
  // The kill must come before the waitpid below. That call has no time limit, so waiting for a
  // child that still hangs would block the test after its deadline had already been reported.
  if (!done) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = ovmtest::ExitStatus(status);
  return result;
}

// Parses through the overload that reports by error code, so bad output becomes a test failure
// that quotes the text instead of an exception. The value is then null, and the caller goes on
// with it. Text after the document is an error too, which is how the tests notice anything printed
// beside the JSON.
json::value ParseJson(const std::string& text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  EXPECT_FALSE(error) << "not one JSON document: " << text;
  return value;
}

// Copies, so that they may be taken from a temporary document.
json::object Object(const json::value& value) {
  // A value of another kind is reported as a failure with its text, and an empty object is
  // returned so that the test can go on. A following at() on that empty object throws, which ends
  // the test as failed.
  const json::object* object = value.if_object();
  EXPECT_NE(object, nullptr) << json::serialize(value);
  return object != nullptr ? *object : json::object();
}

// The array counterpart of Object: a copy of the list, or a reported failure and an empty list.
// Loops over the result run zero times then, so the failure recorded here is what tells an empty
// list from a wrong type.
json::array Array(const json::value& value) {
  const json::array* array = value.if_array();
  EXPECT_NE(array, nullptr) << json::serialize(value);
  return array != nullptr ? *array : json::array();
}

// Unlike Object and Array this reports nothing: a null or a number reads as "". Comparisons with
// an expected text still fail, but a check that a text is empty also passes when the value is not
// a string.
std::string Text(const json::value& value) {
  const json::string* text = value.if_string();
  return text != nullptr ? std::string(*text) : "";
}

// The name of the record's own reference.
std::string IdPart(const json::value& record, const char* part) {
  // Every step down may be missing: the record may be no object, have no id, have an id that is
  // null, or lack the part asked for. All of these end in "", so a caller that needs a real id
  // must check for an empty result before using it as an argument.
  const json::object* object = record.if_object();
  const json::value* id = object != nullptr ? object->if_contains("id") : nullptr;
  const json::object* ref = id != nullptr ? id->if_object() : nullptr;
  const json::value* text = ref != nullptr ? ref->if_contains(part) : nullptr;
  return text != nullptr ? Text(*text) : "";
}

std::string IdName(const json::value& record) { return IdPart(record, "name"); }
// The name in a reference member, "" when the reference is null.
std::string RefName(const json::value& record, const char* member) {
  // The member itself must be there, since at() throws otherwise. Its value may be null: a stopped
  // VM has a null serverId, for example, and reads as "" here.
  const json::value& ref = record.at(member);
  return ref.is_object() ? Text(ref.at("name")) : "";
}
std::string IdValue(const json::value& record) { return IdPart(record, "value"); }

// Strips line ends from the end of the text only, so that an id printed with -q can be passed on
// as an argument. Line breaks inside the text stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Base of the command tests. SetUp starts a simulator inside the test process, Command describes a
// child ovmctl that talks to it, and Ctl, Ok and OkJson run that child with growing demands: any
// result, exit status 0, and status 0 with one JSON document. Tests compare what the child printed
// with sim(), whose state they can read and change directly without HTTP.
class OvmctlTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
#ifndef OVMCTL_PATH
    // The skip returns from SetUp right here, so no simulator is started. A derived SetUp goes on
    // after this call, however, and has to check IsSkipped itself.
    GTEST_SKIP() << "ovmctl is not built";
#endif
    // Jobs end at their first poll: no test waits for one.
    StartSimulator(1);
  }

  static std::string Binary() {
#ifdef OVMCTL_PATH
    return OVMCTL_PATH;
#else
    return "";
#endif
  }

  // ovmctl against this test's simulator, password in the environment.
  Exec Command(const std::vector<std::string>& args, const std::string& password) const {
    // The order matters to two kinds of caller. The host stands at argv[2], where a test replaces
    // it, and the test's own arguments come last, so a --host or --ca-file given there follows the
    // defaults and is the one that counts.
    Exec exec;
    exec.argv = {Binary(), "--host", host(), "--ca-file", caFile(), "--poll-secs", "0"};
    exec.argv.insert(exec.argv.end(), args.begin(), args.end());
    // The child gets this environment and nothing of the tester's, so an OVM_HOST or
    // OVM_SETTINGS_FILE set in the developer's shell cannot change a result. Tests that need more
    // variables push them onto exec.env afterwards.
    exec.env = {"PATH=/usr/bin:/bin"};
    // An empty password means that the variable is absent, not that it is set to nothing. The
    // tests of prompts and password files rely on this.
    if (!password.empty()) exec.env.push_back("OVM_PASSWORD=" + password);
    return exec;
  }

  Result Ctl(const std::vector<std::string>& args) { return RunPiped(Command(args, password())); }

  // Runs a command that must succeed; its standard output.
  std::string Ok(const std::vector<std::string>& args) {
    // A failed run is recorded with the command line and its error text, yet the output is still
    // returned. The caller carries on, so one that takes an id from here may pass on an empty
    // string unless it asserts first.
    const Result result = Ctl(args);
    EXPECT_EQ(result.status, 0) << Joined(args) << "\n" << result.err;
    return result.out;
  }

  // The manager's document of a VM, to answer with a changed copy of it.
  json::object VmDocument(const std::string& vmId) {
    // Asks through the library's facade from the test process, not through ovmctl, so the document
    // is what the manager sends rather than what a command made of it. Any failure gives an empty
    // object, and callers assert on that before they change members of the copy.
    OracleVMSDKWrapper::COracleVMWrapper facade;
    std::string text;
    if (!facade.Connect(host(), user(), password()) || !facade.GetVMConfigJSON("", vmId, text)) {
      return json::object();
    }
    return json::parse(text).as_object();
  }

  json::value OkJson(std::vector<std::string> args) {
    // --json is a global option and goes before the noun. The arguments are taken by value for
    // this, so the caller's list stays as it was and can be run again without the option.
    args.insert(args.begin(), "--json");
    return ParseJson(Ok(args));
  }

  // The command line as text, for failure messages and traces. It does no quoting, so it is for
  // reading and not for pasting into a shell, and it shows no environment.
  static std::string Joined(const std::vector<std::string>& args) {
    std::string text = "ovmctl";
    for (const std::string& arg : args) text += " " + arg;
    return text;
  }

  std::string TempFile(const std::string& content) {
    // Returns the path while the TempFile object stays in files_ until the fixture is destroyed at
    // the end of the test. A local object would be gone before the child process opened the path.
    return files_.emplace_back("ovmctl-test", content).path();
  }

 private:
  // A deque, since adding at its end neither moves nor copies the elements already there: each
  // TempFile stays the same object however many follow.
  std::deque<ovmtest::TempFile> files_;
};

// Each read shows what the manager holds about the object, beyond what the
// command line named: the values come from the site, never from the args.
TEST_F(OvmctlTest, EveryReadCommandShowsTheInventory) {
  // The expectations that differ from site to site are read first with --json: a disk id, a MAC
  // address, a file system id. The table below then looks for them in the plain text output, so
  // the two forms of output are checked against each other.
  const json::value web01 = OkJson({"vm", "show", "web01", "--disks", "--nics"});
  const json::array& disks = Array(Object(web01).at("virtualDisks"));
  ASSERT_FALSE(disks.empty());
  const json::object& disk = Object(disks[0]);
  const std::string diskId = IdValue(disks[0]);
  const json::array& nics = Array(Object(web01).at("virtualNics"));
  ASSERT_FALSE(nics.empty());
  const std::string mac = Text(Object(nics[0]).at("macAddress"));
  const json::array& systems = Array(OkJson({"fs", "list"}));
  ASSERT_FALSE(systems.empty());
  // The manager names file systems "" (file servers name them): by id.
  const std::string fsId = IdValue(systems[0]);
  const json::object& system = Object(systems[0]);

  // One row per command: its arguments, then texts that must all occur somewhere in standard
  // output. Most of them are values the arguments do not contain, so echoing the command line
  // would not satisfy a row. Add a row here when a read command is added.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shows;
  } cases[] = {
      {{"manager", "show"}, {"RUNNING", "3.3.3.1085", "OVM Manager"}},
      {{"tree"}, {"Pool pool-prod", "Server ovs-prod01", "VM web01", "web01-data1"}},
      {{"pool", "list"}, {"pool-lab", "pool-prod", "10.10.1.30"}},
      {{"pool", "show", "pool-prod", "--servers", "--vms"},
       {"10.10.1.20", "ovs-prod02", "10.10.1.12", "web02"}},
      {{"server", "list"}, {"ovs-lab02", "10.10.1.22", "pool-lab"}},
      {{"server", "show", "ovs-prod01", "--repos"}, {"repo-nfs", "10.10.1.11", "pool-prod"}},
      // The manager's kHz, and its memory in MB.
      {{"server", "show", "ovs-prod01"}, {"72 cores, 3.59 GHz", "245.7G usable", "db01"}},
      {{"vm", "list"}, {"lab-build", "ovs-lab01", "32G"}},
      {{"vm", "list", "--details"}, {"ol7-template", "TEMPLATE"}},
      {{"vm", "show", "web01", "--disks", "--nics", "--server-version"},
       {"web01-system", "20G", mac, "repo-prod"}},
      {{"vm", "show", "web01", "--server-version"}, {"Server OVM version:  3.3.3-1085"}},
      {{"vm", "show", "web01", "--nics"}, {mac, "vm-public"}},
      {{"vm", "config", "web01"}, {"\"memory\":4096", "\"osType\":\"Oracle Linux 7\""}},
      {{"vm", "config", "web01", "--file"}, {"OVM_simple_name = 'web01'", "memory = 4096"}},
      {{"repo", "list"}, {"repo-lab", "500G", "NFS"}},
      {{"repo", "show", "repo-nfs", "--vms"}, {"NFS", "nfs-app01", "ovs-lab02", "1.5T free"}},
      {{"fs", "list"}, {fsId, Text(system.at("fileSystemType"))}},
      {{"fs", "show", "--id", fsId},
       {Text(system.at("path")), "Type:          " + Text(system.at("fileSystemType"))}},
      {{"network", "list"}, {"storage-net", "STORAGE", "MANAGEMENT"}},
      {{"network", "show", "vm-public"}, {"VIRTUAL_MACHINE", mac}},
      {{"disk", "list", "--vm", "db01"}, {"PHYSICAL", "db01-system", "200G"}},
      {{"disk", "show", diskId},
       {"Name:         " + Text(Object(disk.at("id")).at("name")), Text(disk.at("path")),
        "Repository:   " + Text(Object(disk.at("repositoryId")).at("name"))}},
      {{"nic", "list", "--vm", "web01"}, {mac, "vm-public"}},
      {{"nic", "check-mac", "00:21:f6:00:00:01", "--network", "vm-public"}, {"is free"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Result result = Ctl(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const std::string& shown : c.shows) {
      EXPECT_NE(result.out.find(shown), std::string::npos) << shown << " in\n" << result.out;
    }
    // A read that works must leave standard error empty, so a stray warning or progress line fails
    // the row even when all its texts were found.
    EXPECT_EQ(result.err, "");
  }
}

// Runs one show without and with --servers. The first must lack the STATE heading and any row that
// ends in a lone dash, yet still name the server; the second must bring heading and version back.
// Without the second run, a table that lost the column altogether would pass.
TEST_F(OvmctlTest, ShowsLeaveOutColumnsBlankInEveryRow) {
  // Without --servers the pool's servers are references only: no state,
  // address or version to show.
  const std::string refs = Ok({"pool", "show", "pool-prod"});
  EXPECT_EQ(refs.find("STATE"), std::string::npos) << refs;
  EXPECT_EQ(refs.find("  -\n"), std::string::npos) << refs;
  EXPECT_NE(refs.find("ovs-prod01"), std::string::npos) << refs;
  const std::string full = Ok({"pool", "show", "pool-prod", "--servers"});
  EXPECT_NE(full.find("STATE"), std::string::npos) << full;
  EXPECT_NE(full.find("3.3.3-1085"), std::string::npos) << full;
}

// Each row pairs a command with a check on its parsed document. OkJson parses standard output as a
// single document, so two documents in a row or a line of text beside one fail before the check
// runs. The counts, such as 4 servers, 3 networks and 2 pools, are those of the simulator's
// default site and change with it.
TEST_F(OvmctlTest, JsonOutputIsOneDocumentOfTheLibrarysRecords) {
  // The VM's id is looked up by name first, so that the --id row below exercises the lookup by id
  // with a real value.
  const std::string vmId = IdValue(OkJson({"vm", "show", "web01"}));
  const struct {
    std::vector<std::string> args;
    std::function<void(const json::value&)> check;
  } cases[] = {
      {{"manager", "show"},
       [](const json::value& v) { EXPECT_EQ(Text(Object(v).at("managerRunState")), "RUNNING"); }},
      {{"vm", "list"},
       [](const json::value& v) {
         bool found = false;
         for (const json::value& vm : Array(v)) found = found || IdName(vm) == "web01";
         EXPECT_TRUE(found);
       }},
      {{"vm", "show", "--id", vmId, "--disks"},
       [](const json::value& v) {
         const json::object& vm = Object(v);
         EXPECT_EQ(IdName(v), "web01");
         EXPECT_EQ(Text(vm.at("vmRunState")), "RUNNING");
         EXPECT_EQ(vm.at("cpuCount").to_number<int64_t>(), 2);
         EXPECT_EQ(vm.at("memory").to_number<uint64_t>(), 4096u);
         // Two virtual disks and the CD-ROM image, each with its mapping.
         const json::array& disks = Array(vm.at("virtualDisks"));
         // ASSERT here leaves only the lambda, not the test. That is enough to protect the index
         // below, and the rows that follow still run.
         ASSERT_EQ(disks.size(), 3u);
         // 20 GiB, given by the JSON in bytes: 20 shifted left by 30 is 21474836480. The text form
         // of the same disk shows 20G.
         EXPECT_EQ(disks[0].at("size").to_number<uint64_t>(), 20ull << 30);
         EXPECT_TRUE(Object(disks[0]).at("vmDiskMapping").is_object());
       }},
      {{"tree"},
       [](const json::value& v) {
         const json::array& pools = Array(Object(v).at("pools"));
         ASSERT_EQ(pools.size(), 2u);
         EXPECT_EQ(Array(Object(pools[0]).at("servers")).size(), 2u);
         EXPECT_EQ(Array(Object(v).at("unassignedVms")).size(), 1u);  // the template
       }},
      {{"pool", "show", "pool-lab", "--servers"},
       [](const json::value& v) { EXPECT_EQ(Array(Object(v).at("serverIds")).size(), 2u); }},
      {{"server", "list"}, [](const json::value& v) { EXPECT_EQ(Array(v).size(), 4u); }},
      {{"repo", "show", "repo-nfs"},
       [](const json::value& v) {
         EXPECT_EQ(Text(Object(Object(v).at("fileSystemId")).at("fileSystemType")), "NFS");
       }},
      {{"network", "list"}, [](const json::value& v) { EXPECT_EQ(Array(v).size(), 3u); }},
      {{"disk", "list", "--vm", "db01"},
       [](const json::value& v) { EXPECT_EQ(Array(Object(v).at("physicalDisks")).size(), 1u); }},
      {{"vm", "config", "web01", "--file"},
       [](const json::value& v) { EXPECT_FALSE(Text(Object(v).at("cfgFileContent")).empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    c.check(OkJson(c.args));
  }
}

// Takes one disk through its life: created unmapped, mapped read-only, listed by VM and by
// repository, unmapped by name, deleted. It then does the same with two disks in one command. The
// steps build on each other, so a failure early on usually brings later ones with it.
TEST_F(OvmctlTest, DiskIsCreatedMappedUnmappedAndDeleted) {
  // With -q the command prints the new disk's id and a line end. That id, not the name, is used
  // for the following steps.
  const std::string id = Trimmed(Ok({"-q", "disk", "create", "--repo", "repo-lab", "--name",
                                     "extra01", "--size", "512M", "--sparse"}));
  ASSERT_FALSE(id.empty());
  const json::value disk = OkJson({"disk", "show", id});
  EXPECT_EQ(IdName(disk), "extra01");
  // 512M is read in binary units: 512 shifted left by 20 is 536870912 bytes.
  EXPECT_EQ(disk.at("size").to_number<uint64_t>(), 512ull << 20);

  // lab-test2 has its system disk in slot 0: the new disk takes slot 1.
  Ok({"disk", "map", id, "--vm", "lab-test2", "--read-only"});
  // The flag proves that the loop met the disk. Without it a list that lacks the disk would skip
  // every check in the body and pass.
  bool mapped = false;
  for (const json::value& d :
       Array(OkJson({"disk", "list", "--vm", "lab-test2"}).at("virtualDisks"))) {
    if (IdValue(d) != id) continue;
    mapped = true;
    const json::object& mapping = Object(Object(d).at("vmDiskMapping"));
    EXPECT_EQ(mapping.at("diskTarget").to_number<int>(), 1);
    EXPECT_EQ(Text(mapping.at("diskWriteMode")), "READ_ONLY");
  }
  EXPECT_TRUE(mapped);
  // The repository's list has every disk, mapped or not, with the VMs that
  // map it.
  const auto mappedBy = [&](const std::string& diskId) {
    std::vector<std::string> vms;
    bool listed = false;
    for (const json::value& d :
         Array(OkJson({"disk", "list", "--repo", "repo-lab"}).at("virtualDisks"))) {
      if (IdValue(d) != diskId) continue;
      listed = true;
      for (const json::value& vm : Array(Object(d).at("vms"))) {
        vms.push_back(Text(Object(vm).at("name")));
      }
    }
    EXPECT_TRUE(listed) << diskId;
    return vms;
  };
  EXPECT_EQ(mappedBy(id), std::vector<std::string>{"lab-test2"});
  // A disk list needs to know whose disks are meant. With neither --vm nor --repo it is a usage
  // error, status 2.
  EXPECT_EQ(Ctl({"disk", "list"}).status, 2);

  Ok({"disk", "unmap", "extra01", "--vm", "lab-test2"});  // by its name among the VM's disks
  EXPECT_EQ(mappedBy(id), std::vector<std::string>{});
  EXPECT_EQ(Array(OkJson({"disk", "list", "--vm", "lab-test2"}).at("virtualDisks")).size(), 1u);
  Ok({"disk", "delete", id});
  // Status 1 and not 2: the arguments are well formed, but the id no longer names a disk.
  EXPECT_EQ(Ctl({"disk", "show", id}).status, 1);

  // Several disks in one command: each takes the next free slot, and one
  // command unmaps them all.
  std::vector<std::string> ids;
  for (const char* name : {"extra02", "extra03"}) {
    ids.push_back(Trimmed(
        Ok({"-q", "disk", "create", "--repo-id", IdValue(OkJson({"repo", "show", "repo-lab"})),
            "--name", name, "--size", "1G"})));
  }
  Ok({"disk", "map", ids[0], ids[1], "--vm", "lab-test2"});
  std::vector<int> slots;
  for (const json::value& d :
       Array(OkJson({"disk", "list", "--vm", "lab-test2"}).at("virtualDisks"))) {
    slots.push_back(d.at("vmDiskMapping").at("diskTarget").to_number<int>());
  }
  // Slot 0 holds the system disk, so the two new disks take 1 and 2 in the order of the arguments.
  // The comparison also fixes the order of the list itself, which follows the slots.
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 2}));
  Ok({"disk", "unmap", ids[0], ids[1], "--vm", "lab-test2"});
  EXPECT_EQ(Array(OkJson({"disk", "list", "--vm", "lab-test2"}).at("virtualDisks")).size(), 1u);

  // Unmapping everything leaves the VM without mappings.
  Ok({"disk", "unmap-all", "--vm", "lab-test1"});
  EXPECT_EQ(Array(OkJson({"vm", "show", "lab-test1"}).at("vmDiskMappingIds")).size(), 0u);
}

// Follows a VM from creation through its run states to deletion, and then makes another from a
// saved configuration. The first creation is refused for its arguments, so the name new01 is still
// free for the second.
TEST_F(OvmctlTest, VmIsCreatedPoweredAndDeleted) {
  // A count the manager cannot hold is refused here, not sent.
  const Result wide = Ctl({"vm", "create", "--name", "new01", "--server", "ovs-lab01", "--repo",
                           "repo-lab", "--memory", "2G", "--cpus", "4294967296"});
  EXPECT_EQ(wide.status, 2) << wide.err;
  EXPECT_NE(wide.err.find("--cpus takes a whole number from 1 to 2147483647"), std::string::npos)
      << wide.err;
  const json::value made = OkJson({"vm", "create", "--name", "new01", "--server", "ovs-lab01",
                                   "--repo", "repo-lab", "--memory", "2G", "--cpus", "2"});
  EXPECT_EQ(IdName(made), "new01");
  // The option takes 2G, while the record counts in MiB: 2 times 1024 is 2048.
  EXPECT_EQ(made.at("memory").to_number<uint64_t>(), 2048u);
  EXPECT_EQ(Text(made.at("serverPoolId").at("name")), "pool-lab");

  // The rows are one sequence, not separate cases: each verb starts from the state the row before
  // left behind. Starting again after the shutdown is what gives poweroff a running VM to act on,
  // and the last row leaves the VM stopped for the delete that follows.
  const struct {
    const char* verb;
    const char* state;
  } steps[] = {{"start", "RUNNING"},
               {"restart", "RUNNING"},
               {"shutdown", "STOPPED"},
               {"start", "RUNNING"},
               {"poweroff", "STOPPED"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.verb);
    Ok({"vm", step.verb, "new01"});
    EXPECT_EQ(Text(OkJson({"vm", "show", "new01"}).at("vmRunState")), step.state);
  }
  Ok({"vm", "delete", "new01"});
  EXPECT_EQ(Ctl({"vm", "show", "new01"}).status, 1);

  // A saved configuration makes a VM in a pool.
  const std::string saved = TempFile(Ok({"vm", "config", "web02"}));
  const json::value copy = OkJson({"vm", "create", "--from-json", saved, "--name", "web02-copy",
                                   "--pool", "pool-prod", "--repo", "repo-prod"});
  EXPECT_EQ(IdName(copy), "web02-copy");
  EXPECT_EQ(copy.at("cpuCount").to_number<int>(), 2);
  Ok({"vm", "delete", "web02-copy"});
}

// Checks the plan of a clone with --dry-run, then the clone, then its deletion together with its
// disk, and at the end the clone definition as an object of its own. The inventory is counted
// directly in the simulator to see definitions left over, which no command output above would
// show.
TEST_F(OvmctlTest, CloneLeavesOutTheExcludedDiskAndIsDeletedWithItsDisks) {
  const json::value plan =
      OkJson({"vm", "clone", "lab-build", "--exclude-disk", "lab-build-data1", "--dry-run"});
  EXPECT_TRUE(plan.at("cloneCustomizer").as_bool());
  // lab-build has two disks. With one excluded a single copy is planned, and the clone made below
  // has exactly one virtual disk.
  EXPECT_EQ(Array(plan.at("copiedDisks")).size(), 1u);

  const json::value clone = OkJson({"vm", "clone", "lab-build", "--name", "lab-build-copy",
                                    "--exclude-disk", "lab-build-data1"});
  EXPECT_EQ(IdName(clone), "lab-build-copy");
  const json::array& disks = Array(clone.at("virtualDisks"));
  ASSERT_EQ(disks.size(), 1u);
  // The id of the clone's disk has to be kept before the clone is deleted, because afterwards no
  // VM leads to it any more.
  const std::string cloneDisk = IdValue(disks[0]);
  // The customizer's definition is gone once the clone is made.
  EXPECT_EQ(sim().inventory().Count("VmCloneDefinition"), 3u);

  Ok({"vm", "delete", "lab-build-copy", "--with-disks"});
  EXPECT_EQ(Ctl({"vm", "show", "lab-build-copy"}).status, 1);
  EXPECT_EQ(Ctl({"disk", "show", cloneDisk}).status, 1);
  // The source keeps both disks.
  EXPECT_EQ(Array(OkJson({"disk", "list", "--vm", "lab-build"}).at("virtualDisks")).size(), 2u);

  const std::string definition =
      Trimmed(Ok({"-q", "clonedef", "create", "lab-build", "--exclude-disk", "lab-build-data1"}));
  EXPECT_FALSE(definition.empty());
  EXPECT_EQ(sim().inventory().Count("VmCloneDefinition"), 4u);
  // lab-build has more than one definition, and without --name the command does not pick one: it
  // ends as a usage error and the count stays at 4.
  EXPECT_EQ(Ctl({"clonedef", "delete", "lab-build"}).status, 2);
  // The create printed an id, but this delete goes by name, so the name is read from the
  // simulator's document for that id.
  const std::string name =
      Text(ovmtest::SimDocument(sim(), "VmCloneDefinition", definition).at("name"));
  Ok({"clonedef", "delete", "lab-build", "--name", name});
  EXPECT_EQ(sim().inventory().Count("VmCloneDefinition"), 3u);
}

// Adds one card with a fixed MAC and then asks for that address in several spellings. The exit
// status and the found member of the JSON must agree for every spelling, and the address in the
// answer must be in the colon form whatever was typed.
TEST_F(OvmctlTest, NetworkCardIsAddedAndItsMacFound) {
  const std::string mac = "00:21:f6:0c:0f:ee";
  Ok({"nic", "add", "--vm", "lab-test2", "--network", "vm-public", "--mac", mac});
  EXPECT_NE(Ok({"nic", "list", "--vm", "lab-test2"}).find(mac), std::string::npos);
  // Any case and separator; 0 when free, 1 when in use, as grep does.
  const struct {
    std::string mac;
    int status;
  } checks[] = {{mac, 1},
                {"00:21:F6:0C:0F:EE", 1},
                {"00-21-f6-0c-0f-ee", 1},
                {"0021.f60c.0fee", 1},
                {"0021F60C0FEE", 1},
                {"00:21:f6:0c:0f:ef", 0}};
  for (const auto& check : checks) {
    SCOPED_TRACE(check.mac);
    // Ctl is used and not OkJson, since status 1 is the expected answer for an address in use and
    // OkJson would report it as a failed command.
    const Result result = Ctl({"--json", "nic", "check-mac", check.mac, "--network", "vm-public"});
    EXPECT_EQ(result.status, check.status) << result.err;
    const json::value answer = ParseJson(result.out);
    EXPECT_EQ(answer.at("found").as_bool(), check.status == 1);
    EXPECT_EQ(Text(answer.at("network").at("name")), "vm-public");
    EXPECT_FALSE(Text(answer.at("network").at("value")).empty());
    EXPECT_EQ(Text(answer.at("macAddress")), check.mac == "00:21:f6:0c:0f:ef" ? check.mac : mac);
  }
  // Five octets are no MAC address. That is status 2, and must not be mistaken for 1, which on
  // this command means in use.
  EXPECT_EQ(Ctl({"nic", "check-mac", "00:21:f6:0c:0f", "--network", "vm-public"}).status, 2);
  const Result noNetwork = Ctl({"nic", "check-mac", mac, "--network", "no-such-net"});
  EXPECT_EQ(noNetwork.status, 1);
  EXPECT_NE(noNetwork.err.find("no-such-net"), std::string::npos) << noNetwork.err;

  // A card the manager named after its MAC shows no name of its own.
  const std::string table = Ok({"nic", "list", "--vm", "web01"});
  EXPECT_EQ(table.find("\n00:21:"), std::string::npos) << table;
}

// A retry after "cannot create" would make a second disk: a creation whose
// read-back failed says that the disk exists, with its id.
TEST_F(OvmctlTest, CreatedButNotReadBackSaysItExists) {
  // The pattern matches reads of a single disk and not the request that creates one. The creation
  // goes through, and the read that should fetch the new record is what fails.
  sim().AddFault(ovmtest::HttpFails("GET", "VirtualDisk/.*", 500, "disk store busy"));
  const size_t disksBefore = sim().inventory().Ids("VirtualDisk").size();
  const Result result =
      Ctl({"disk", "create", "--repo", "repo-lab", "--name", "made-once", "--size", "1G"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("disk made-once was created (id "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("disk store busy"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("do not create it again"), std::string::npos) << result.err;
  // Counted in the simulator's inventory, which the HTTP fault does not touch. Exactly one more
  // disk shows that the command neither gave up before creating nor tried the creation a second
  // time.
  EXPECT_EQ(sim().inventory().Ids("VirtualDisk").size(), disksBefore + 1);
}

// Fixes what scripts may rely on: 1 when the manager or an object stood in the way, 2 when the
// command line was wrong, 3 when the manager could not be reached or refused the login. Each row
// also asks for a piece of the message, so a right status for a wrong reason still fails.
TEST_F(OvmctlTest, ExitStatusSaysWhatWentWrong) {
  sim().AddFault(ovmtest::JobFails(
      "PUT", "Vm/.*/start",
      "OVMAPI_4010E Attempt to send command: start_vm to server: ovs-lab01 failed"));

  // Most rows are usage errors. Those with status 1 got as far as the manager: the failed start
  // job, an unknown VM and empty names or ids. The start of lab-test2 depends on the fault added
  // above.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"vm", "start", "lab-test2"}, 1, "OVMAPI_4010E"},
      {{"vm", "show", "no-such-vm"}, 1, "no-such-vm"},
      {{"vm", "frobnicate"}, 2, "the verbs are"},
      {{"vm", "start"}, 2, "--id ID"},
      {{"vm", "start", "a", "b"}, 2, "unexpected argument"},
      {{"frob"}, 2, "unknown noun"},
      // An empty argument is a value, never an option (no --version, no --insecure).
      {{""}, 2, "unknown noun"},
      {{"vm", "show", ""}, 1, "cannot find VM"},
      {{"job", "show", ""}, 1, "Invalid object id"},
      {{"job", "abort", ""}, 1, "Invalid object id"},
      {{"vm", "list", "--color"}, 2, "unknown option --color"},
      {{"disk", "create", "--repo", "repo-lab", "--name", "d", "--size", "ten"}, 2, "--size"},
      {{"disk", "create", "--repo", "repo-lab", "--size", "1G"}, 2, "missing --name"},
      {{"disk", "map", "x", "--vm", "a", "--vm-id", "b"}, 2, "not both"},
      {{"vm", "clone", "web01"}, 2, "--name"},
      {{"--poll-secs", "soon", "vm", "list"}, 2, "number of seconds"},
      {{"--poll-secs", "99999999999", "vm", "list"}, 2, "at most 86400"},
      {{"--poll-secs", "86400.001", "vm", "list"}, 2, "at most 86400"},
      // Sizes the manager's signed 64-bit model cannot hold, memory it
      // would take as 0 MiB.
      {{"disk", "create", "--repo", "repo-lab", "--name", "d", "--size", "16383P"}, 2, "--size"},
      {{"disk", "create", "--repo", "repo-lab", "--name", "d", "--size", "8192P"}, 2, "--size"},
      {{"disk", "create", "--repo", "repo-lab", "--name", "d", "--size", "9223372036854775808"},
       2,
       "--size"},
      {{"disk", "create", "--repo", "repo-lab", "--name", "d", "--size",
        "99999999999999999999999999"},
       2,
       "--size"},
      {{"vm", "create", "--name", "t", "--server", "ovs-lab01", "--repo", "repo-lab", "--memory",
        "100K"},
       2,
       "at least 1M"},
      {{"vm", "create", "--name", "t", "--server", "ovs-lab01", "--repo", "repo-lab",
        "--memory-limit", "1023K"},
       2,
       "at least 1M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Result result = Ctl(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }

  // A bare byte count is read whatever its digits, up to 2^63-1: 1 PiB and
  // the largest are sizes, whatever the repository then says of them.
  for (const char* bytes : {"1125899906842624", "9223372036854775807"}) {
    SCOPED_TRACE(bytes);
    const Result result =
        Ctl({"disk", "create", "--repo", "repo-lab", "--name", "huge", "--size", bytes});
    EXPECT_NE(result.status, 2) << result.err;
    EXPECT_EQ(result.err.find("--size"), std::string::npos) << result.err;
  }

  // Command puts the given password into the environment instead of the simulator's own. A refused
  // login has the status of an unreachable manager, 3, and is told from it by the message.
  const Result wrong = RunPiped(Command({"vm", "list"}, "not-the-password"));
  EXPECT_EQ(wrong.status, 3);
  EXPECT_NE(wrong.err.find("user name or password"), std::string::npos) << wrong.err;

  // Logged in, then refused as unauthenticated even with the credentials
  // sent again (the session ended, the user was disabled): exit 3 as well.
  ovmsim::Fault unauthenticated = ovmtest::HttpFails("GET", "Vm(/.*)?", 401, "not authenticated");
  sim().AddFault(unauthenticated);
  const Result lost = Ctl({"vm", "show", "web01"});
  EXPECT_EQ(lost.status, 3) << lost.err;
  EXPECT_NE(lost.err.find("check the user"), std::string::npos) << lost.err;
  // Also removes the failing start job from the top of the test, leaving the simulator without
  // faults.
  sim().ClearFaults();

  Exec elsewhere = Command({"vm", "list"}, password());
  // Replaces the host that Command put at index 2, just after --host. This position has to change
  // along with the argument order in Command.
  elsewhere.argv[2] = ovmtest::UniqueLoopbackAddress();  // nothing listens there
  const Result unreachable = RunPiped(elsewhere);
  EXPECT_EQ(unreachable.status, 3);
  EXPECT_NE(unreachable.err.find("cannot connect"), std::string::npos) << unreachable.err;
}

// A password file that is no regular file, or too large, is refused at
// once instead of blocking or filling memory.
TEST_F(OvmctlTest, PasswordFileMustBeASmallRegularFile) {
  const std::string fifo = TempFile("");
  // TempFile is used here to get a path nobody else has. The regular file must be removed first,
  // since mkfifo fails on an existing path.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The rows cover a device that delivers bytes without end, a pipe that no one writes to, a file
  // of 1048577 bytes, one more than the limit, and a file whose first line is empty. The last one
  // shows that a password on the second line is not used.
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {"/dev/zero", "cannot read the password file: /dev/zero is not a regular file"},
      {fifo, "cannot read the password file: " + fifo + " is not a regular file"},
      {TempFile(std::string(1024 * 1024 + 1, 'p')), "is larger than 1048576 bytes"},
      {TempFile("\nsecond-line"), "no password on its first line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The password passed to Command is empty, so OVM_PASSWORD is not set and the file is the one
    // source. With the variable set, a refused file might go unnoticed.
    const Result result = RunPiped(Command({"--password-file", c.path, "vm", "list"}, ""));
    EXPECT_EQ(result.status, 2) << result.err;  // the caller's file, as a missing password
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// The files that decide whom the password goes to (the CA file, the
// settings file, the password file) count only when no one but the user
// or root could have written them or the folders above; otherwise they are
// refused with the path and the reason. Verification turned off by a
// setting is warned of as --insecure is.
TEST_F(OvmctlTest, TrustFilesAreTakenOnlyFromTheUserOrRoot) {
  char made[] = "/tmp/ovmctl-trust-XXXXXX";
  // mkdtemp makes the folder with mode 0700, which gives most cases a private place. Only the open
  // folder below it lets others in, so the row that uses it fails for the folder and not for the
  // file.
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made, open = folder + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The chmod is needed because mkdir's mode passes through the process's umask and could lose
  // bits. Nor is there a sticky bit here, unlike /tmp itself, so anyone could rename or replace
  // what lies in this folder.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);  // anyone may swap what is in it
  std::ifstream in(caFile());
  // A copy of the simulator's real certificate. The content is therefore right in every CA row,
  // and a refusal can come only from the owner, the mode or the folder.
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string skip = "[Morvant]\nbOracleVMSkipCertVerify = true\n";
  const std::string warning =
      "WARNING: the setting bOracleVMSkipCertVerify turns TLS "
      "certificate verification off";
  // Each row describes one file and how ovmctl is pointed at it. runs tells whether the command
  // must succeed, and says is a text that standard error must hold, with "" for no demand. The
  // rows reuse the same few paths, so a file from one row has to be cleared away before the next.
  const struct {
    const char* name;
    const char* option;  // what names the file: an option or OVM_SETTINGS_FILE
    std::string file, content;
    unsigned mode;
    long owner;  // -1: the user
    bool runs;
    std::string says;
  } cases[] = {
      {"the user's CA file", "--ca-file", folder + "/ca.pem", pem, 0644, -1, true, ""},
      {"another user's CA file", "--ca-file", folder + "/ca.pem", pem, 0644, 65534, false,
       folder + "/ca.pem is refused"},
      {"a CA file others may write", "--ca-file", folder + "/ca.pem", pem, 0666, -1, false,
       folder + "/ca.pem is refused"},
      {"a CA file in a folder others may write", "--ca-file", open + "/ca.pem", pem, 0644, -1,
       false, open + "/ca.pem is refused"},
      {"another user's password file", "--password-file", folder + "/pw", password(), 0644, 65534,
       false, "cannot read the password file: " + folder + "/pw is refused"},
      {"the user's settings turning verification off", "OVM_SETTINGS_FILE", folder + "/settings",
       skip, 0600, -1, true, warning},
      {"another user's settings turning it off", "OVM_SETTINGS_FILE", folder + "/settings", skip,
       0644, 65534, false, folder + "/settings is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root. Run as an ordinary user, the test leaves out these
    // rows and still checks the others.
    if (c.owner >= 0 && geteuid() != 0) continue;
    // Removed rather than overwritten: an existing file would keep the owner and mode that the
    // previous row gave it, and those are the very things under test.
    std::filesystem::remove(c.file);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode and owner change and before ovmctl reads the file.
    std::ofstream(c.file) << c.content;
    ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    if (c.owner >= 0) {
      ASSERT_EQ(chown(c.file.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(c.owner)), 0);
    }
    // The command is built by hand and not with Command, which would add a good --ca-file every
    // time. In the settings rows no CA file is given at all, so the run can succeed only if the
    // setting that turns verification off was taken.
    Exec exec;
    exec.env = {"PATH=/usr/bin:/bin"};
    exec.argv = {Binary(), "--host", host(), "--poll-secs", "0"};
    const std::string option = c.option;
    if (option == "OVM_SETTINGS_FILE") {
      exec.env.push_back("OVM_SETTINGS_FILE=" + c.file);
    } else {
      exec.argv.insert(exec.argv.end(), {c.option, c.file});
    }
    // The password row still needs a CA file to connect, and gets the simulator's own. In the
    // other rows it would hide the effect being tested.
    if (option != "--ca-file" && option != "OVM_SETTINGS_FILE") {
      exec.argv.insert(exec.argv.end(), {"--ca-file", caFile()});
    }
    if (option != "--password-file") exec.env.push_back("OVM_PASSWORD=" + password());
    exec.argv.insert(exec.argv.end(), {"-q", "vm", "list"});
    const Result result = RunPiped(exec);
    EXPECT_EQ(result.status == 0, c.runs) << result.err;
    if (!c.says.empty()) {
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // The warning belongs to one row alone. In the row with another user's settings its absence
    // shows that the refused file had no effect at all.
    if (c.says != warning) {
      EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
    }
  }
  std::filesystem::remove_all(folder);
}

// Every file ovmctl is pointed at goes through the one file rule: a FIFO,
// a device or a file of gigabytes is refused at once, named with its
// reason, instead of hanging ovmctl or filling its memory.
TEST_F(OvmctlTest, EveryFileItReadsMustBeASmallRegularFile) {
  const std::string fifo = TempFile("");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = TempFile("");
  // truncate sets the length to 2 GiB without writing data, so the file system stores a hole.
  // ovmctl sees a regular file of that size, far too large to read into memory.
  ASSERT_EQ(truncate(huge.c_str(), 2LL * 1024 * 1024 * 1024), 0);  // sparse: takes no room
  const struct {
    std::string path;
    std::string says;
  } files[] = {
      {fifo, fifo + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {huge, huge + " is larger than "},
  };
  // How each file reaches ovmctl, and what it does then.
  const struct {
    const char* use;
    std::function<Exec(const std::string&)> exec;
    int status;
  } uses[] = {
      {"OVM_SETTINGS_FILE",
       [&](const std::string& file) {
         // A settings file that cannot be used is reported, and the command goes on without it,
         // hence status 0 in this use. The CA file from Command is still there, so the connection
         // does not depend on the settings.
         Exec exec = Command({"manager", "show"}, password());
         exec.env.push_back("OVM_SETTINGS_FILE=" + file);
         return exec;
       },
       0},
      {"--password-file",
       [&](const std::string& file) {
         return Command({"--password-file", file, "manager", "show"}, "");
       },
       2},
      // A local file that cannot be used, the caller's to mend: no lost manager.
      {"--ca-file",
       [&](const std::string& file) {
         // Command already gives a valid --ca-file, and this second one after it is the one used:
         // the message asserted below names its path.
         return Command({"--ca-file", file, "manager", "show"}, password());
       },
       2},
      {"--from-json",
       [&](const std::string& file) {
         return Command(
             {"vm", "create", "--from-json", file, "--server", "ovs-lab01", "--repo", "repo-lab"},
             password());
       },
       2},
      {"--sim-state",
       [&](const std::string& file) {
         Exec exec;
         // The simulator mode takes neither host nor password, so the state file is the only
         // outside input of this run.
         exec.argv = {Binary(), "--sim", "--sim-state", file, "vm", "list"};
         exec.env = {"PATH=/usr/bin:/bin"};
         return exec;
       },
       2},
  };
  for (const auto& use : uses) {
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(use.use) + " " + file.path);
      const Result result = RunPiped(use.exec(file.path));
      EXPECT_EQ(result.status, use.status) << result.err;
      EXPECT_NE(result.err.find(file.says), std::string::npos) << result.err;
    }
  }
  // A state file that is no saved state is the caller's to mend as well.
  Exec notState;
  // One opening brace is a small regular file that passes the file checks and then fails as JSON,
  // which leads to a different message than the three files above.
  notState.argv = {Binary(), "--sim", "--sim-state", TempFile("{"), "vm", "list"};
  notState.env = {"PATH=/usr/bin:/bin"};
  const Result result = RunPiped(notState);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("a saved state"), std::string::npos) << result.err;
}

// Names, descriptions and messages from the manager reach the terminal with
// their control characters escaped; --json keeps them exact.
TEST_F(OvmctlTest, ControlCharactersFromTheManagerAreShownEscaped) {
  const std::string vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
  json::object vm = VmDocument(vmId);
  ASSERT_FALSE(vm.empty());
  // One name with all the dangerous kinds: escape sequences that set the title and clear the
  // screen, a bell, a carriage return, a newline that would fake a table row, DEL, and in UTF-8
  // the C1 control U+009B and the bidirectional marks U+202E and U+2066.
  const std::string name =
      "evil\x1b]0;owned\x07\x1b[2J\rweb01  Running\nfake-row\x7f\xc2\x9b bidi\xe2\x80\xaegnp.exe"
      "\xe2\x81\xa6";
  vm["name"] = name;
  // The name is held twice in a document, as a member of its own and inside the id. Both are
  // changed, so whichever one an output uses, it shows the hostile text.
  vm["id"].as_object()["name"] = name;
  vm["description"] = "line\x1b[31m red";
  // The list and the single record are answered separately, as vm list reads one and vm show --id
  // the other. The third fault puts control characters into an error message of the manager rather
  // than into a name.
  sim().AddFault(ovmtest::Answer("GET", "Vm", json::serialize(json::array{vm})));
  sim().AddFault(ovmtest::Answer("GET", "Vm/" + vmId, json::serialize(vm)));
  sim().AddFault(ovmtest::HttpFails("PUT", "Vm/.*/start", 400, "refused\x1b[2J\nError: forged"));

  // --wide keeps the name from being cut, so that the whole escaped text can be compared below.
  const Result list = Ctl({"--wide", "vm", "list"});
  const Result show = Ctl({"vm", "show", "--id", vmId});
  const Result start = Ctl({"vm", "start", "--id", vmId});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(start.status, 1) << start.err;
  for (const Result* result : {&list, &show, &start}) {
    // Looked for in both streams of all three runs. A plain newline is missing from this list
    // because every output has some; the fake row is checked on its own further down.
    for (const char control : {'\x1b', '\x07', '\r', '\x7f'}) {
      EXPECT_EQ(result->all().find(control), std::string::npos) << result->all();
    }
    for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
      EXPECT_EQ(result->all().find(raw), std::string::npos) << result->all();
    }
  }
  EXPECT_NE(list.out.find("bidi\\u202egnp.exe\\u2066"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("evil\\x1b]0;owned\\x07\\x1b[2J\\rweb01  Running\\nfake-row\\x7f"
                          "\\u009b"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find("\nfake-row"), std::string::npos);
  EXPECT_NE(show.out.find("line\\x1b[31m red"), std::string::npos) << show.out;
  EXPECT_NE(start.err.find("refused\\x1b[2J"), std::string::npos) << start.err;

  // --json escapes what its writer leaves raw (DEL, C1, bidirectional
  // controls) and keeps the text whole.
  const std::string json = Ok({"--json", "vm", "list"});
  for (const char* raw : {"\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
    EXPECT_EQ(json.find(raw), std::string::npos) << json;
  }
  EXPECT_NE(json.find("\\u007f\\u009b bidi\\u202egnp.exe\\u2066"), std::string::npos) << json;
  const json::value listed = json::parse(json);
  // The raw output held no such character, yet parsing it gives back exactly the name that was
  // planted. The escapes are thus JSON's own and lose nothing.
  EXPECT_EQ(std::string(listed.as_array().at(0).at("id").at("name").as_string()), name);
}

// An answer of more list elements than the bound fails with the setting's
// name, in a list of records and in a capture alike; without a bound, memory that runs out fails
// the command with 1, as any other failure, never with an abort.
TEST_F(OvmctlTest, AListBeyondItsBoundOrBeyondMemoryExitsWithOne) {
  std::string empties = "[";
  // Two million empty objects make an answer of about 6 MB, small as text, but eight times over
  // the limit of 250000 elements. The failure is therefore about the count and not about the size
  // of the response.
  for (int i = 0; i < 2000000; ++i) empties += i == 0 ? "{}" : ",{}";
  empties += "]";
  sim().AddFault(ovmtest::Answer("GET", "Vm", empties));
  const Result bounded = Ctl({"vm", "list"});
  EXPECT_EQ(bounded.status, 1) << bounded.err;
  EXPECT_NE(bounded.err.find("nOracleVMMaxListElements"), std::string::npos) << bounded.err;
  // The advice names the bound the error names, not another one alone.
  EXPECT_EQ(bounded.err.find("raise nOracleVMMaxResponseMB"), std::string::npos) << bounded.err;
  // A capture reads its lists whole as text, under the same bound.
  sim().AddFault(ovmtest::Answer("GET", "Vm", empties));
  const Result captured = Ctl({"capture"});
  EXPECT_EQ(captured.status, 1) << captured.err;
  EXPECT_NE(captured.err.find("holds more than 250000 array elements, the limit of "
                              "nOracleVMMaxListElements"),
            std::string::npos)
      << captured.err;
  EXPECT_EQ(captured.out, "");

  // The rest needs the prlimit program and a build where memory can be limited in a meaningful
  // way. Otherwise the test ends here as passed, with the bounded cases checked.
  if (access("/usr/bin/prlimit", X_OK) != 0 || !ovmtest::kPeaksMeasurable) return;
  sim().AddFault(ovmtest::Answer("GET", "Vm", empties));
  Exec unbounded = Command({"vm", "list"}, password());
  // The setting 0 turns the element limit off, so nothing but memory stops the list from being
  // built.
  unbounded.env.push_back("OVM_SETTINGS_FILE=" +
                          TempFile("[Morvant]\nnOracleVMMaxListElements = 0\n"));
  // prlimit takes the place of the program and starts ovmctl as its own argument with 1 GiB of
  // address space. The full path is required because the child is started with execve, which does
  // not search PATH.
  unbounded.argv.insert(unbounded.argv.begin(), {"/usr/bin/prlimit", "--as=1073741824", "--"});
  const Result outOfMemory = RunPiped(unbounded);
  EXPECT_EQ(outOfMemory.status, 1) << outOfMemory.err;
  EXPECT_NE(outOfMemory.err.find("ran out of memory"), std::string::npos) << outOfMemory.err;
}

// A name of a million letters is shown in a table, a tree and a field. In each the short form must
// be cut, while --wide and --json must both give it whole. It starts with a two-byte letter so
// that a cut counted in bytes would give a different result from one counted in characters.
TEST_F(OvmctlTest, ALongNameIsCutInTablesTreesAndFieldsAndShownWholeWithWide) {
  const std::string vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
  json::object vm = VmDocument(vmId);
  ASSERT_FALSE(vm.empty());
  const std::string name = "\xc3\xa9" + std::string(1 << 20, 'n');  // 1 MiB
  vm["name"] = name;
  vm["id"].as_object()["name"] = name;
  for (int i = 0; i < 3; ++i) {
    sim().AddFault(ovmtest::Answer("GET", "Vm", json::serialize(json::array{vm})));
  }
  const std::string cut = Ok({"vm", "list"});
  // Every row stays a row's width: the cell ends in an ellipsis at 64 characters.
  std::istringstream rows(cut);
  // 400 bytes is a generous width for a row. The point is that no row comes anywhere near the
  // megabyte of the name.
  for (std::string row; std::getline(rows, row);) EXPECT_LT(row.size(), 400u) << row.substr(0, 400);
  // One accented letter, 62 times n and the ellipsis are 64 characters, though 67 bytes in UTF-8.
  // The blank after it shows that the cell ends there and the next column follows.
  EXPECT_NE(cut.find("\xc3\xa9" + std::string(62, 'n') + "\xe2\x80\xa6 "), std::string::npos)
      << cut.substr(0, 400);
  EXPECT_NE(Ok({"--wide", "vm", "list"}).find(name), std::string::npos);
  EXPECT_NE(Ok({"--json", "vm", "list"}).find(name), std::string::npos);

  // The tree's line and the show's field are cut alike.
  const std::string shownCut = "\xc3\xa9" + std::string(62, 'n') + "\xe2\x80\xa6";
  const std::vector<std::vector<std::string>> views = {{"tree"}, {"vm", "show", vmId}};
  for (const auto& view : views) {
    SCOPED_TRACE(Joined(view));
    // The tree reads the list of VMs while vm show with an id reads the one record, so the answer
    // is planted at a different path and in a different form, an array or a single object.
    const std::string pattern = view[0] == "tree" ? "Vm" : "Vm/" + vmId;
    const std::string body =
        view[0] == "tree" ? json::serialize(json::array{vm}) : json::serialize(vm);
    for (int i = 0; i < 3; ++i) sim().AddFault(ovmtest::Answer("GET", pattern, body));
    const std::string shown = Ok(view);
    // A whole tree may well be long, but it stays far below the size of one uncut name.
    EXPECT_LT(shown.size(), 20000u);
    EXPECT_NE(shown.find(shownCut), std::string::npos) << shown.substr(0, 2000);
    std::vector<std::string> wide = {"--wide"};
    wide.insert(wide.end(), view.begin(), view.end());
    EXPECT_NE(Ok(wide).find(name), std::string::npos);
    std::vector<std::string> asJson = {"--json"};
    asJson.insert(asJson.end(), view.begin(), view.end());
    EXPECT_NE(Ok(asJson).find(name), std::string::npos);
  }
}

// A list is cut name by name, never as one text: four servers of 30
// characters each still show whole in the repository's field.
TEST_F(OvmctlTest, AListFieldIsCutNameByNameNotAsOneText) {
  std::vector<std::string> names;
  // Takes the repository's stored document by name out of the simulator, as a copy. An empty
  // object means that it was not found, which the assertion below turns into a clear failure.
  json::object repo = sim().inventory().With([](const ovmsim::Inventory::Store& store) {
    for (const json::object& document : store.All("Repository")) {
      if (document.at("name") == "repo-nfs") return document;
    }
    return json::object();
  });
  ASSERT_FALSE(repo.empty());
  for (json::value& server : repo["presentedServerIds"].as_array()) {
    // 26 letters and a four-digit number from 1000 up make 30 characters, and each name is
    // different. Three of them already hold 90 characters, beyond the 64 at which a single name is
    // cut, while none of them reaches that limit by itself.
    names.push_back(std::string(26, 's') + std::to_string(1000 + names.size()));
    server.as_object()["name"] = names.back();
  }
  ASSERT_GE(names.size(), 3u);
  sim().inventory().Put("Repository", repo);
  const std::string shown = Ok({"repo", "show", "repo-nfs"});
  for (const std::string& name : names) {
    // Every name but the last is followed by a comma, and the last by the end of the line.
    // Accepting either avoids relying on the order in which the servers are shown.
    if (shown.find(name + ",") == std::string::npos) {
      EXPECT_NE(shown.find(name + "\n"), std::string::npos) << name << "\n" << shown;
    }
  }
}

// Runs with the most detailed log and looks for the password in both output streams: after
// successful commands, after a refused login, when it is wrongly given as an option, and when it
// comes from a file.
TEST_F(OvmctlTest, PasswordIsNeverPrinted) {
  const std::vector<std::vector<std::string>> runs = {
      {"-vv", "manager", "show"},
      {"-vv", "disk", "create", "--repo", "repo-lab", "--name", "d1", "--size", "1G"},
      {"-vv", "--json", "vm", "show", "web01", "--disks"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(Joined(args));
    const Result result = Ctl(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // The log has to be there for the next check to mean anything: a run that logged nothing could
    // not leak the password and would pass.
    EXPECT_NE(result.err.find("Lvl2"), std::string::npos);  // the log is there
    EXPECT_EQ(result.all().find(password()), std::string::npos);
  }
  const Result wrong = RunPiped(Command({"-vv", "vm", "list"}, "wrong-secret-123"));
  EXPECT_EQ(wrong.status, 3);
  EXPECT_EQ(wrong.all().find("wrong-secret-123"), std::string::npos);

  // Not even when a user tries to give it as an option.
  const Result given = Ctl({"--password", "given-secret-456", "vm", "list"});
  EXPECT_EQ(given.status, 2);
  EXPECT_EQ(given.all().find("given-secret-456"), std::string::npos);

  // A password file does as well as the environment.
  Exec fromFile = Command({"--password-file", TempFile(password() + "\n"), "vm", "list"}, "");
  const Result filed = RunPiped(fromFile);
  EXPECT_EQ(filed.status, 0) << filed.err;
  EXPECT_EQ(filed.all().find(password()), std::string::npos);
}

// On a terminal ovmctl asks, and RunOnTerminal types the answer once the prompt has appeared. The
// terminal would send typed text back if echo were on, so the password missing from the output
// shows that echo was off when it was typed.
TEST_F(OvmctlTest, PromptsForThePasswordWithoutEchoOnATerminal) {
  const Result result =
      RunOnTerminal(Command({"manager", "show"}, ""), "Password for", password() + "\n");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("RUNNING"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(password()), std::string::npos) << result.out;

  // Without a terminal there is no prompt: the error says where to put it.
  const Result piped = RunPiped(Command({"manager", "show"}, ""), password() + "\n");
  EXPECT_EQ(piped.status, 2);
  EXPECT_NE(piped.err.find("OVM_PASSWORD"), std::string::npos) << piped.err;
}

// Runs a job of several polls twice, over pipes and on a terminal. Over pipes standard error must
// stay empty and standard output hold the one final line; on a terminal the waiting line must
// appear as well.
TEST_F(OvmctlTest, ProgressLineOnlyOnATerminal) {
  sim().SetJobPolls(3);  // two polls find the job running
  const Result piped = Ctl({"vm", "start", "lab-test2"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "VM lab-test2 started.\n");

  const Result terminal = RunOnTerminal(Command({"vm", "shutdown", "lab-test2"}, password()));
  EXPECT_EQ(terminal.status, 0) << terminal.out;
  // The job described as the manager describes it, and the seconds waited.
  EXPECT_NE(terminal.out.find(" (job "), std::string::npos) << terminal.out;
  // Whole seconds of the clock: the first poll, 50 ms in, may read 0 s or 1 s.
  const size_t waiting = terminal.out.find("): waiting ");
  ASSERT_NE(waiting, std::string::npos) << terminal.out;
  // The text "): waiting " has 11 characters, so this is the character right after it, the first
  // digit of the seconds. The cast keeps isdigit within its defined range where char is signed.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(terminal.out[waiting + 11]))) << terminal.out;
  // The carriage return is what lets the progress line be written over in place.
  EXPECT_NE(terminal.out.find("\r"), std::string::npos);
  EXPECT_NE(terminal.out.find("VM lab-test2 shut down."), std::string::npos);
}

// Asks for help in both forms, as an option after a noun or verb and as the help command, and
// expects it on standard output with status 0. Without arguments, or for a noun or verb that does
// not exist, the status is 2.
TEST_F(OvmctlTest, HelpOnEveryLevelAndVersion) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--help"}, 0, "NOUN VERB"},
      {{"vm", "--help"}, 0, "clone"},
      {{"vm", "create", "--help"}, 0, "--from-json FILE"},
      {{"disk", "map", "-h"}, 0, "--read-only"},
      {{"tree", "--help"}, 0, "usage: ovmctl"},
      {{"help"}, 0, "NOUN VERB"},
      {{"help", "vm"}, 0, "clone"},
      {{"help", "vm", "create"}, 0, "--from-json FILE"},
      {{"help", "tree"}, 0, "usage: ovmctl [global options] tree"},
      {{"--version"}, 0, "ovmctl "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Result result = Ctl(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
  }
  EXPECT_EQ(Ctl({}).status, 2);
  EXPECT_EQ(Ctl({"help", "frob"}).status, 2);
  EXPECT_EQ(Ctl({"help", "vm", "frob"}).status, 2);
}

// There is no host, CA file or password in this command, and only PATH in the environment. --sim
// alone has to supply everything.
TEST_F(OvmctlTest, SimOptionNeedsNoManager) {
  Exec exec;
  exec.argv = {Binary(), "--sim", "--json", "vm", "list"};
  exec.env = {"PATH=/usr/bin:/bin"};
  const Result result = RunPiped(exec);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GE(Array(ParseJson(result.out)).size(), 12u);
}

// ---------------------------------------------------------------------------
// Scale: a generated site of a thousand VMs, read by every list, show and
// tree command and every list call of the facade, checked against the seed.

class OvmctlScaleTest : public OvmctlTest {
 protected:
  // Size of the generated site. The expected totals below are worked out from it or from the seed,
  // apart from a few fixed names such as vm00100 and pool01, which must exist at the chosen size.
  static constexpr int kVms = 1000;

  void SetUp() override {
    // A skip or fatal failure in the base SetUp returns only from that function, not from this
    // one. Without the check that follows, the seed would be loaded into a simulator that was
    // never started.
    OvmctlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(sim().inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(kVms), &error)) << error;
  }

  // The seed's documents of a type.
  std::vector<json::object> Seed(const std::string& type) {
    // Copies the documents out of the simulator in the order it keeps them. Tests compare lists
    // with this order, so it is part of what is checked.
    return sim().inventory().With([&](const ovmsim::Inventory::Store& store) {
      std::vector<json::object> documents;
      for (const json::object& document : store.All(type)) documents.push_back(document);
      return documents;
    });
  }
  std::vector<std::string> SeedNames(const std::string& type) {
    std::vector<std::string> names;
    for (const json::object& document : Seed(type)) {
      names.push_back(ovmsim::StringMember(document, "name"));
    }
    return names;
  }
  json::object SeedNamed(const std::string& type, const std::string& name) {
    for (json::object& document : Seed(type)) {
      // Returns the first document with this name as a copy. A missing name is reported here, and
      // the empty object returned then leads to counts of 0 in Listed.
      if (ovmsim::StringMember(document, "name") == name) return document;
    }
    ADD_FAILURE() << "no " << type << " " << name << " in the seed";
    return {};
  }
  static size_t Listed(const json::object& document, const char* member) {
    // A member that is missing or is no list counts as 0, so an object without VMs needs no
    // special case in the comparisons.
    const json::value* list = document.if_contains(member);
    return list != nullptr && list->is_array() ? list->get_array().size() : 0;
  }
  static std::vector<std::string> Names(const json::array& records) {
    std::vector<std::string> names;
    for (const json::value& record : records) names.push_back(IdName(record));
    return names;
  }
  // The seed's mappings of a VM, virtual and physical.
  std::pair<size_t, size_t> SeedMappings(const json::object& vm) {
    size_t virtualDisks = 0, physicalDisks = 0;
    const std::string vmId = ovmsim::RefValue(vm, "id");
    // A mapping points either to a virtual disk or to a storage element, and the reference it
    // lacks reads as "". Each comparison adds 0 or 1, so one pass gives both counts.
    for (const json::object& mapping : Seed("VmDiskMapping")) {
      if (ovmsim::RefValue(mapping, "vmId") != vmId) continue;
      virtualDisks += !ovmsim::RefValue(mapping, "virtualDiskId").empty();
      physicalDisks += !ovmsim::RefValue(mapping, "storageElementId").empty();
    }
    return {virtualDisks, physicalDisks};
  }
};

// Compares each list with the seed by name and order, every detailed VM record with its seed
// document, then the tree and one show of each kind. The expected values come from the simulator's
// store and the actual ones through HTTP and the command, so a record lost on the way shows up.
TEST_F(OvmctlScaleTest, EveryListShowAndTreeCommandReadsTheWholeSite) {
  EXPECT_EQ(Names(Array(OkJson({"pool", "list"}))), SeedNames("ServerPool"));
  EXPECT_EQ(Names(Array(OkJson({"server", "list"}))), SeedNames("Server"));
  EXPECT_EQ(Names(Array(OkJson({"repo", "list"}))), SeedNames("Repository"));
  EXPECT_EQ(Names(Array(OkJson({"network", "list"}))), SeedNames("Network"));
  EXPECT_EQ(Array(OkJson({"fs", "list"})).size(), Seed("Repository").size());
  EXPECT_EQ(Names(Array(OkJson({"vm", "list"}))), SeedNames("Vm"));

  // Every VM with every detail, against its seed document.
  const json::array vms = Array(OkJson({"vm", "list", "--details"}));
  // The size is asserted because the loop below uses the same index for the listed VMs and for
  // those of the seed.
  ASSERT_EQ(vms.size(), static_cast<size_t>(kVms));
  std::map<std::string, std::pair<size_t, size_t>> mappings;  // VM id: virtual, physical
  std::map<std::string, size_t> nics;
  for (const json::object& mapping : Seed("VmDiskMapping")) {
    // The counts are gathered once for the whole site. Calling SeedMappings for each of the
    // thousand VMs would copy and walk all mappings a thousand times.
    auto& counts = mappings[ovmsim::RefValue(mapping, "vmId")];
    counts.first += !ovmsim::RefValue(mapping, "virtualDiskId").empty();
    counts.second += !ovmsim::RefValue(mapping, "storageElementId").empty();
  }
  for (const json::object& nic : Seed("VirtualNic")) ++nics[ovmsim::RefValue(nic, "vmId")];
  const std::vector<json::object> seedVms = Seed("Vm");
  for (size_t i = 0; i < vms.size(); ++i) {
    const json::object vm = Object(vms[i]);
    const std::string id = IdValue(vm);
    SCOPED_TRACE(IdName(vm));
    // Stops at the first VM out of place, since every later comparison would be between two
    // different VMs. A VM without mappings or cards gets 0 from the maps, because looking up a
    // missing key creates a zero entry.
    ASSERT_EQ(id, ovmsim::RefValue(seedVms[i], "id"));
    EXPECT_EQ(Array(vm.at("virtualDisks")).size(), mappings[id].first);
    EXPECT_EQ(Array(vm.at("physicalDisks")).size(), mappings[id].second);
    EXPECT_EQ(Array(vm.at("virtualNicIds")).size(), nics[id]);
    // The server's version is known exactly for the VMs that have a server. A VM without one must
    // show an empty version rather than someone else's.
    EXPECT_EQ(Text(vm.at("serverOvmVersion")).empty(),
              ovmsim::RefValue(seedVms[i], "serverId").empty());
  }

  // The tree names every server and VM.
  const std::string tree = Ok({"tree"});
  for (const std::string& name : SeedNames("Server")) {
    // The blank after the name ends it, so a name that is only the beginning of a longer one does
    // not count as found.
    EXPECT_NE(tree.find("Server " + name + " "), std::string::npos) << name;
  }
  for (const std::string& name : SeedNames("Vm")) {
    EXPECT_NE(tree.find("VM " + name + " "), std::string::npos) << name;
  }

  // One of each show, against the seed.
  const json::object pool = SeedNamed("ServerPool", "pool01");
  const json::object shownPool = Object(OkJson({"pool", "show", "pool01", "--servers", "--vms"}));
  EXPECT_EQ(Array(shownPool.at("serverIds")).size(), Listed(pool, "serverIds"));
  EXPECT_EQ(Array(shownPool.at("vmIds")).size(), Listed(pool, "vmIds"));
  const json::object server = SeedNamed("Server", "ovs0001");
  const json::object shownServer = Object(OkJson({"server", "show", "ovs0001", "--repos"}));
  EXPECT_EQ(Array(shownServer.at("vmIds")).size(), Listed(server, "vmIds"));
  EXPECT_FALSE(Array(shownServer.at("presentedRepositories")).empty());
  const json::object repo = SeedNamed("Repository", "repo01");
  EXPECT_EQ(Array(Object(OkJson({"repo", "show", "repo01", "--vms"})).at("vmIds")).size(),
            Listed(repo, "vmIds"));
  size_t repoDisks = 0;
  for (const json::object& disk : Seed("VirtualDisk")) {
    repoDisks += ovmsim::RefValue(disk, "repositoryId") == ovmsim::RefValue(repo, "id");
  }
  EXPECT_EQ(Array(OkJson({"disk", "list", "--repo", "repo01"}).at("virtualDisks")).size(),
            repoDisks);
  const json::object vm = SeedNamed("Vm", "vm00100");  // the hundredth has a LUN
  const json::object shownVm =
      Object(OkJson({"vm", "show", "vm00100", "--disks", "--nics", "--server-version"}));
  EXPECT_EQ(Array(shownVm.at("virtualDisks")).size(), SeedMappings(vm).first);
  const json::object disks = Object(OkJson({"disk", "list", "--vm", "vm00100"}));
  EXPECT_EQ(Array(disks.at("physicalDisks")).size(), 1u);
  const std::string diskId = IdValue(Array(disks.at("virtualDisks")).at(0));
  EXPECT_EQ(IdValue(OkJson({"disk", "show", diskId})), diskId);
  EXPECT_EQ(Array(OkJson({"nic", "list", "--vm", "vm00100"})).size(), Listed(vm, "virtualNicIds"));
  const json::object network = SeedNamed("Network", "vm-net");
  EXPECT_EQ(Array(Object(OkJson({"network", "show", "vm-net"})).at("virtualNicIds")).size(),
            Listed(network, "virtualNicIds"));
  // File systems are named "" on the manager: shown by id.
  const std::string fsId = IdValue(Array(OkJson({"fs", "list"})).at(0));
  EXPECT_EQ(IdValue(OkJson({"fs", "show", "--id", fsId})), fsId);
  EXPECT_EQ(Text(Object(OkJson({"manager", "show"})).at("managerRunState")), "RUNNING");
}

// Every list call of the facade in bulk: the whole site in a few requests.
TEST_F(OvmctlScaleTest, EveryFacadeListCallReadsTheWholeSiteInAFewRequests) {
  // The setting is overridden in this process, since the facade is called here directly and not in
  // a child ovmctl. The override is removed at the end of the test so that it does not carry over
  // into tests run after it.
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads,
                             "true");
  OracleVMSDKWrapper::COracleVMWrapper facade;
  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  // Runs one call and returns how many HTTP requests it cost. The record is cleared first, so
  // neither the login nor an earlier call is counted, and a failed call is reported with the
  // facade's last error.
  const auto requests = [&](const std::function<bool()>& call) {
    sim().ClearRequests();
    EXPECT_TRUE(call()) << facade.GetLastError();
    return sim().Requests().size();
  };
  using namespace OracleVMSDKWrapper;
  std::vector<SVMInfoLib> vms;
  // Ten requests for a thousand VMs with all their properties rule out one request per VM. The
  // bound leaves room for one bulk read per type of object involved.
  EXPECT_LE(requests([&] { return facade.GetVMInfoList(vms, VM_PROP_ALL); }), 10u);
  ASSERT_EQ(vms.size(), static_cast<size_t>(kVms));
  size_t disks = 0;
  for (const SVMInfoLib& vm : vms) disks += vm.virtualDisks.size() + vm.physicalDisks.size();
  // Every mapping of the site must turn up at exactly one VM, either as a virtual or as a physical
  // disk, so the sum over all VMs equals the number of mappings.
  EXPECT_EQ(disks, Seed("VmDiskMapping").size());
  std::vector<SHostInfoLib> hosts;
  EXPECT_LE(requests([&] { return facade.GetHostInfoList(hosts, VM_PROP_ALL); }), 10u);
  size_t hosted = 0;
  for (const SHostInfoLib& host : hosts) hosted += host.vmIds.size();
  EXPECT_EQ(hosts.size(), Seed("Server").size());
  // 1000 times 3 divided by 4 is 750: the stopped VMs are on no server and so in no host's list.
  // The repositories further down hold all 1000, since a stopped VM is still stored somewhere.
  EXPECT_EQ(hosted, static_cast<size_t>(kVms * 3 / 4));  // a quarter is stopped
  std::vector<SRepositoryInfoLib> repositories;
  EXPECT_LE(requests([&] { return facade.GetRepositoryInfoList(repositories, VM_PROP_ALL); }), 10u);
  size_t stored = 0;
  for (const SRepositoryInfoLib& repository : repositories) stored += repository.vmIds.size();
  EXPECT_EQ(stored, static_cast<size_t>(kVms));
  std::vector<SPoolInfoLib> pools;
  EXPECT_LE(requests([&] { return facade.GetPoolInfoList(pools, VM_PROP_ALL); }), 10u);
  EXPECT_EQ(pools.size(), Seed("ServerPool").size());
  std::vector<SNetworkInfoLib> networks;
  EXPECT_EQ(requests([&] { return facade.GetNetworkInfoList(networks, VM_PROP_ALL); }), 1u);
  EXPECT_EQ(networks.size(), Seed("Network").size());
  std::vector<SDiskInfoLib> allDisks;
  EXPECT_EQ(requests([&] { return facade.GetDiskInfoList(allDisks); }), 1u);
  EXPECT_EQ(allDisks.size(), Seed("VirtualDisk").size());
  SettingsStore::ClearOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kBulkReads);
}

// Reads each list once with --json to learn the ids and their order, then with -q, and demands
// exactly those ids, one to a line, with nothing before, between or after them.
TEST_F(OvmctlTest, QuietListsPrintIdsOneALine) {
  const struct {
    std::vector<std::string> args;
    // Picks the ids out of the JSON document. nullptr stands for the usual case, a plain array of
    // records; a disk list is an object with two arrays and needs its own function.
    std::function<std::vector<std::string>(const json::value&)> ids;
  } cases[] = {
      {{"vm", "list"}, nullptr},
      {{"pool", "list"}, nullptr},
      {{"server", "list"}, nullptr},
      {{"repo", "list"}, nullptr},
      {{"fs", "list"}, nullptr},
      {{"network", "list"}, nullptr},
      {{"nic", "list", "--vm", "web02"}, nullptr},
      {{"disk", "list", "--vm", "db01"},
       [](const json::value& v) {
         std::vector<std::string> ids;
         // The order is part of the expectation: virtual disks first, then physical ones.
         for (const json::value& d : Array(v.at("virtualDisks"))) ids.push_back(IdValue(d));
         for (const json::value& d : Array(v.at("physicalDisks"))) ids.push_back(IdValue(d));
         return ids;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const json::value document = OkJson(c.args);
    std::vector<std::string> expected;
    if (c.ids) {
      expected = c.ids(document);
    } else {
      for (const json::value& record : Array(document)) expected.push_back(IdValue(record));
    }
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-q");
    std::string lines;
    for (const std::string& id : expected) lines += id + "\n";
    EXPECT_EQ(Ok(args), lines);
  }
}

// An option that names another object takes its name or its id, as a
// command's own object does: the same answer either way.
TEST_F(OvmctlTest, EveryOptionNamingAnObjectTakesANameOrAnId) {
  const std::string network = IdName(Array(OkJson({"network", "list"})).at(0));
  const struct {
    std::vector<std::string> args;  // the option's value last
    std::vector<std::string> show;  // what reads the object's id
  } cases[] = {
      {{"disk", "list", "--vm", "db01"}, {"vm", "show", "db01"}},
      {{"disk", "list", "--repo", "repo-lab"}, {"repo", "show", "repo-lab"}},
      {{"nic", "list", "--vm", "web02"}, {"vm", "show", "web02"}},
      {{"vm", "list", "--pool", "pool-lab"}, {"pool", "show", "pool-lab"}},
      {{"vm", "list", "--server", "ovs-lab01"}, {"server", "show", "ovs-lab01"}},
      {{"vm", "list", "--repo", "repo-lab"}, {"repo", "show", "repo-lab"}},
      {{"nic", "check-mac", "00:21:f6:00:00:01", "--network", network},
       {"network", "show", network}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> byName = {"--json"}, byId = {"--json"};
    byName.insert(byName.end(), c.args.begin(), c.args.end());
    byId.insert(byId.end(), c.args.begin(), c.args.end());
    // The last argument is the option's value, which is why the table keeps it last. Only the
    // value changes from name to id; the option itself stays the same, so --vm has to accept both.
    byId.back() = IdValue(OkJson(c.show));
    ASSERT_FALSE(byId.back().empty());
    const Result named = Ctl(byName), identified = Ctl(byId);
    // check-mac answers 1 for an address in use, so both 0 and 1 are results here, and 2 or 3 are
    // failures. What counts is that name and id give the same status and the same output.
    EXPECT_LE(named.status, 1) << named.err;
    EXPECT_EQ(identified.status, named.status) << identified.err;
    EXPECT_EQ(identified.out, named.out);
    EXPECT_FALSE(named.out.empty());
  }
}

// Applies each filter twice: ovmctl does it with its options, and the test does it with a function
// over the unfiltered list. The ids must agree in content and order. The state is given once in
// lower and once in upper case, and two filters together must both hold.
TEST_F(OvmctlTest, VmListFilters) {
  const std::string labBuild = IdValue(OkJson({"vm", "show", "lab-build"}));
  const std::string repoLab = IdValue(OkJson({"repo", "show", "repo-lab"}));
  ASSERT_FALSE(labBuild.empty());
  const struct {
    std::vector<std::string> filters;
    // The test's own version of the filter, applied to one record of the full list. It has to
    // allow for references that are null, as a stopped VM has no server.
    std::function<bool(const json::value&)> keeps;
  } cases[] = {
      {{"--state", "stopped"},
       [](const json::value& vm) { return Text(vm.at("vmRunState")) == "STOPPED"; }},
      {{"--pool", "pool-lab"},
       [](const json::value& vm) { return RefName(vm, "serverPoolId") == "pool-lab"; }},
      {{"--server", "ovs-lab01", "--state", "RUNNING"},
       [](const json::value& vm) {
         return RefName(vm, "serverId") == "ovs-lab01" && Text(vm.at("vmRunState")) == "RUNNING";
       }},
      {{"--repo-id", repoLab},
       [&](const json::value& vm) {
         const json::value& ref = vm.at("repositoryId");
         return ref.is_object() && Text(ref.at("value")) == repoLab;
       }},
  };
  const json::array all = Array(OkJson({"vm", "list"}));
  for (const auto& c : cases) {
    std::vector<std::string> args = {"vm", "list"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    SCOPED_TRACE(Joined(args));
    std::vector<std::string> expected, got;
    for (const json::value& vm : all) {
      if (c.keeps(vm)) expected.push_back(IdValue(vm));
    }
    for (const json::value& vm : Array(OkJson(args))) got.push_back(IdValue(vm));
    EXPECT_EQ(got, expected);
  }
  // The filters cut the list in some case, and keep something in another.
  EXPECT_LT(Array(OkJson({"vm", "list", "--pool", "pool-lab"})).size(), all.size());
  // A pool by name and a pool by id at once are refused as a usage error, even before it matters
  // whether either of them exists.
  EXPECT_EQ(Ctl({"vm", "list", "--pool", "a", "--pool-id", "b"}).status, 2);

  // A filter that can match nothing is a mistake, told before any list.
  const struct {
    std::vector<std::string> filter;
    int status;
    std::string says;
  } wrong[] = {
      {{"--state", "STOPED"}, 2, "the states are RUNNING, STARTING, STOPPING, STOPPED"},
      {{"--server", "ovs-lab99"}, 1, "cannot find server ovs-lab99"},
      {{"--pool", "no-such-pool"}, 1, "cannot find pool no-such-pool"},
      {{"--repo-id", "0004fb00000300000000000000000000"}, 1, "cannot find repository id 0004fb"},
  };
  for (const auto& c : wrong) {
    std::vector<std::string> args = {"vm", "list"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    SCOPED_TRACE(Joined(args));
    const Result result = Ctl(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// What a list prints with -q, a show takes back: an argument that reads as
// an id of the object's type is its id, any other a name.
TEST_F(OvmctlTest, WhatAListPrintsAShowTakesBack) {
  const struct {
    std::vector<std::string> list;
    std::string noun;
  } lists[] = {
      {{"vm", "list"}, "vm"},
      {{"pool", "list"}, "pool"},
      {{"server", "list"}, "server"},
      {{"repo", "list"}, "repo"},
      {{"fs", "list"}, "fs"},
      {{"network", "list"}, "network"},
      {{"disk", "list", "--repo", "repo-lab"}, "disk"},
      {{"disk", "list", "--vm", "db01"}, "disk"},  // a physical disk too
  };
  for (const auto& l : lists) {
    std::vector<std::string> quiet = l.list;
    quiet.insert(quiet.begin(), "-q");
    // The output is split by line, so every id the list printed is shown in turn, and each show
    // must print the same id again and nothing else.
    std::istringstream ids(Ok(quiet));
    size_t shown = 0;
    for (std::string id; std::getline(ids, id); ++shown) {
      SCOPED_TRACE(l.noun + " show " + id);
      EXPECT_EQ(Ok({"-q", l.noun, "show", id}), id + "\n");
    }
    // An empty list would pass the loop without a single check. At least two ids are demanded in
    // every case.
    EXPECT_GT(shown, 1u) << Joined(l.list);
  }
  // Names still name, and a name that reads as no id is never taken for one.
  EXPECT_EQ(IdName(OkJson({"server", "show", "ovs-lab01"})), "ovs-lab01");
  EXPECT_EQ(IdName(OkJson({"network", "show", "vm-public"})), "vm-public");
  // The id of a VM is given where a pool is expected. It does not read as a pool's id, so it is
  // looked up as a name, and the message says "pool" followed by the text rather than "pool id".
  const Result wrongType = Ctl({"pool", "show", IdValue(OkJson({"vm", "show", "web01"}))});
  EXPECT_EQ(wrongType.status, 1);
  EXPECT_NE(wrongType.err.find("cannot find pool 0004fb0000060000"), std::string::npos)
      << wrongType.err;
}

// One document shape per noun whatever the flags: members not read are left
// out, and an absent reference is null.
TEST_F(OvmctlTest, JsonShapesDoNotChangeWithTheFlags) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"disk", "list", "--vm", "db01"},
        std::vector<std::string>{"disk", "list", "--repo", "repo-prod"}}) {
    SCOPED_TRACE(Joined(args));
    const json::object list = Object(OkJson(args));
    // Exactly the two members, virtualDisks and physicalDisks, whether the list is that of a VM or
    // of a repository. A third member, or one left out because it is empty, would change the shape
    // for the reader.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(Array(list.at("virtualDisks")).empty());
    EXPECT_TRUE(list.at("physicalDisks").is_array());
  }
  const json::object refsOnly = Object(OkJson({"vm", "show", "app01"}));  // stopped
  // A stopped VM has no server but still a pool. The member is present and null rather than
  // absent, which is what lets a reader tell no server from not read.
  EXPECT_TRUE(refsOnly.at("serverId").is_null());
  EXPECT_FALSE(refsOnly.at("serverPoolId").is_null());
  for (const char* member : {"virtualDisks", "physicalDisks", "serverOvmVersion"}) {
    EXPECT_FALSE(refsOnly.contains(member)) << member;
  }
  const json::array mappings = Array(refsOnly.at("vmDiskMappingIds"));
  ASSERT_FALSE(mappings.empty());
  EXPECT_FALSE(Object(mappings[0]).contains("virtualDiskId"));  // a reference only
  EXPECT_FALSE(Text(mappings[0].at("value")).empty());

  const json::object full =
      Object(OkJson({"vm", "show", "app01", "--disks", "--nics", "--server-version"}));
  EXPECT_FALSE(Array(full.at("virtualDisks")).empty());
  EXPECT_FALSE(Text(full.at("vmDiskMappings").at(0).at("virtualDiskId").at("value")).empty());
  EXPECT_FALSE(Text(full.at("virtualNics").at(0).at("macAddress")).empty());
  EXPECT_TRUE(full.contains("serverOvmVersion"));
  for (const auto& member : refsOnly) {
    // Every member of the plain form must be in the full form with the same value. The flags may
    // add members but not change any.
    EXPECT_EQ(member.value(), full.at(member.key())) << member.key();  // the same, flags or not
  }

  // Whatever a flag reads in full, a list of ids stays a list of references.
  const std::set<std::string> refKeys = {"type", "value", "uri", "name"};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> records;  // the members the flags add
  } reads[] = {
      {{"vm", "show", "web01", "--disks", "--nics"}, {"vmDiskMappings", "virtualNics"}},
      {{"pool", "show", "pool-prod", "--servers", "--vms"}, {"servers", "vms"}},
      {{"server", "show", "ovs-prod01", "--vms"}, {"vms"}},
      {{"repo", "show", "repo-prod", "--vms"}, {"vms"}},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(Joined(read.args));
    std::vector<std::string> bare = read.args;
    // Cuts the command to noun, verb and name, which drops the flags. Every row must therefore
    // keep its object's name as the third argument.
    bare.resize(3);
    const json::object plain = Object(OkJson(bare));
    const json::object flagged = Object(OkJson(read.args));
    for (const std::string& member : read.records) {
      EXPECT_FALSE(plain.contains(member)) << member;
      EXPECT_TRUE(IdPart(Array(flagged.at(member)).at(0), "value").size() > 0) << member;
    }
    for (const auto& member : flagged) {
      const std::string key = member.key();
      // Looks at members whose name ends in Ids. The length is tested first because size() is
      // unsigned and the subtraction would wrap round for shorter names.
      if (key.size() < 3 || key.compare(key.size() - 3, 3, "Ids") != 0) continue;
      EXPECT_EQ(member.value(), plain.at(key)) << key;
      for (const json::value& ref : Array(member.value())) {
        std::set<std::string> keys;
        for (const auto& part : Object(ref)) keys.insert(part.key());
        // Comparing sets of keys demands exactly these four in every reference. A record read in
        // full would bring more of them and fail.
        EXPECT_EQ(keys, refKeys) << key;
      }
    }
  }
}

// Runs keep one manager session between them: its cookies in a file of the
// user's cache folder that only the user may read, never the password.
TEST_F(OvmctlTest, RunsShareOneSessionKeptInTheUsersCache) {
  char folder[] = "/tmp/ovmctl-cache-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string cache = folder;
  // Every run of this test gets the same private cache folder, the only thing the runs share.
  // Without the variable set here they would not find the same session.
  const auto run = [&](std::vector<std::string> args) {
    Exec exec = Command(args, password());
    exec.env.push_back("XDG_CACHE_HOME=" + cache);
    return RunPiped(exec);
  };
  // Counts the session cookies the simulator has issued so far, which is the number of logins. The
  // test follows this count from here to the end, and each expected step above before stands for
  // one login with a reason.
  const auto sessions = [&] { return sim().IssuedSessionCookies().size(); };
  const size_t before = sessions();
  for (int i = 0; i < 5; ++i) {
    const Result result = run({"-q", "pool", "list"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Forgets the first run's requests, since that one has to send the password to log in. What is
    // recorded afterwards belongs to the four runs that must get along with the cookie.
    if (i == 0) sim().ClearRequests();
  }
  EXPECT_EQ(sessions(), before + 1);
  // While the session lives, the password is not sent again.
  for (const ovmsim::RecordedRequest& request : sim().Requests()) {
    EXPECT_FALSE(request.HasHeader("Authorization")) << request.target;
  }

  const std::string dir = cache + "/ovmctl";
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Beside it, the names the list showed, for the completion.
    if (entry.path().filename().string().rfind("session-", 0) == 0) {
      files.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(files[0]);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds the newest cookie the simulator issued, so it is the session in use and not an
  // older one that was left lying there.
  EXPECT_NE(kept.find(sim().IssuedSessionCookies().back()), std::string::npos) << kept;
  EXPECT_EQ(kept.find(password()), std::string::npos);

  // A file holds as many cookies as a run saves: up to the bound it is
  // taken up again, beyond it the run logs in anew.
  std::string session, line;
  size_t keptCookies = 0;
  for (std::istringstream lines(kept); std::getline(lines, line);) {
    // Lines that begin with a hash and a blank are remarks and are not counted. A hash followed
    // directly by other text still counts as a cookie, as cookie files mark some cookies that way.
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    ++keptCookies;
    if (line.find(sim().IssuedSessionCookies().back()) != std::string::npos) session = line;
  }
  // The fields of a line are separated by tabs, with the cookie's name just before its value.
  // nameAt is the tab in front of the value, asserted on the next line, and nameFrom is the first
  // character of the name, found from the tab before it.
  const size_t nameAt = session.find(sim().IssuedSessionCookies().back()) - 1;
  ASSERT_EQ(session[nameAt], '\t') << session;
  const size_t nameFrom = session.rfind('\t', nameAt - 1) + 1;
  const auto keepCookies = [&](size_t count) {
    std::string text = kept;
    // Adds copies of the session's line under other names until the file holds count cookies. With
    // one cookie kept and a count of 64, these are extra1 to extra63. The original line stays, so
    // the session itself remains usable.
    for (size_t i = keptCookies; i < count; ++i) {
      text +=
          session.substr(0, nameFrom) + "extra" + std::to_string(i) + session.substr(nameAt) + "\n";
    }
    // Truncating keeps the file and with it the mode 0600. A file made anew would get its mode
    // from the umask and could be refused for that, and not for the number of cookies.
    std::ofstream(files[0], std::ios::trunc) << text;
  };
  keepCookies(64);
  const Result many = run({"-q", "pool", "list"});
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.err, "");
  EXPECT_EQ(sessions(), before + 1);
  keepCookies(65);
  const Result tooMany = run({"-q", "pool", "list"});
  EXPECT_EQ(tooMany.status, 0) << tooMany.err;
  EXPECT_NE(tooMany.err.find("holds more than 64 cookies"), std::string::npos) << tooMany.err;
  // The second login: one cookie over the limit makes the file useless, the warning says so, and
  // the command still succeeds with a new session.
  EXPECT_EQ(sessions(), before + 2);
  std::ofstream(files[0], std::ios::trunc) << kept;

  // A session the manager no longer accepts is replaced, once.
  sim().ExpireSessions();
  EXPECT_EQ(run({"-q", "pool", "list"}).status, 0);
  EXPECT_EQ(run({"-q", "pool", "list"}).status, 0);
  // The two runs after the expiry cost one login together. The first replaces the dead session and
  // saves the new one, and the second uses it.
  EXPECT_EQ(sessions(), before + 3);
  // Without the cache every run logs in, and the file is left as it was.
  EXPECT_EQ(run({"--no-session-cache", "-q", "pool", "list"}).status, 0);
  EXPECT_EQ(sessions(), before + 4);
  // logout forgets it: the next run logs in anew.
  const Result logout = run({"logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_NE(logout.out.find("Forgot the session of " + user() + " at " + host()), std::string::npos)
      << logout.out;
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  // The file is gone by now, so a second logout succeeds as a command but reports that nothing was
  // forgotten.
  EXPECT_FALSE(Object(ParseJson(run({"--json", "logout"}).out)).at("forgotten").as_bool());
  EXPECT_EQ(run({"-q", "pool", "list"}).status, 0);
  EXPECT_EQ(sessions(), before + 5);

  // A folder others may enter is refused, and nothing is kept there.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const Result open = run({"-q", "pool", "list"});
  EXPECT_EQ(open.status, 0);
  EXPECT_NE(open.err.find("may be used by others (its mode must be 0700)"), std::string::npos)
      << open.err;
  EXPECT_EQ(run({"-q", "pool", "list"}).status, 0);
  // Both runs with the open folder logged in by themselves, which makes two more. If the refused
  // folder had still been used, the second run would have found a session there.
  EXPECT_EQ(sessions(), before + 7);
  // So is a file of the session that others may read.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
  }
  const Result readable = run({"-q", "pool", "list"});
  EXPECT_EQ(readable.status, 0);
  EXPECT_NE(readable.err.find("its mode must be 0600"), std::string::npos) << readable.err;
  EXPECT_EQ(sessions(), before + 8);
  std::filesystem::remove_all(cache);
}

// -q prints the id of what a show shows, and is refused where no id is.
TEST_F(OvmctlTest, QuietHasAMeaningOrIsRefused) {
  const std::string id = IdValue(OkJson({"vm", "show", "web01"}));
  // The flag --disks makes the command read more, yet -q prints the VM's id alone and not those of
  // its disks.
  EXPECT_EQ(Ok({"-q", "vm", "show", "web01", "--disks"}), id + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "tree"},
        std::vector<std::string>{"-q", "vm", "config", "web01"},
        std::vector<std::string>{"-q", "capture"},
        std::vector<std::string>{"-q", "vm", "clone", "web01", "--dry-run"}}) {
    SCOPED_TRACE(Joined(args));
    const Result result = Ctl(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("-q has no meaning"), std::string::npos) << result.err;
  }
}

// Adds three cards, one for each form of output, and compares what each form said with the list
// and the simulator's count. It then removes them by id, by MAC and in JSON form, and expects both
// counts to be back where they started.
TEST_F(OvmctlTest, NetworkCardIsAddedShownAndRemoved) {
  const size_t before = sim().inventory().Count("VirtualNic");
  const size_t had = Array(OkJson({"nic", "list", "--vm", "lab-test2"})).size();
  // Each form says what was made: the card's id and the MAC the manager picked.
  const std::string text = Ok({"nic", "add", "--vm", "lab-test2", "--network", "vm-public"});
  const std::string quiet = Trimmed(Ok({"-q", "nic", "add", "--vm", "lab-test2", "--network",
                                        "vm-public", "--mac", "00:21:f6:0c:0f:01"}));
  const json::value made = OkJson({"nic", "add", "--vm", "lab-test2", "--network", "vm-public"});
  EXPECT_EQ(sim().inventory().Count("VirtualNic"), before + 3);
  const json::array cards = Array(OkJson({"nic", "list", "--vm", "lab-test2"}));
  ASSERT_EQ(cards.size(), had + 3);
  // New cards are added at the end of the list, so had is the index of the first one, followed by
  // the -q card and then the JSON card.
  const std::string first = IdValue(cards[had]);
  const std::string firstMac = Text(cards[had].at("macAddress"));
  // The MAC was picked by the manager, not given, so the message can be right only if the command
  // read the new card back.
  EXPECT_EQ(text, "Added network card " + first + " with MAC " + firstMac +
                      " to VM lab-test2 on network vm-public.\n");
  EXPECT_EQ(quiet, IdValue(cards[had + 1]));
  EXPECT_EQ(IdValue(made), IdValue(cards[had + 2]));
  EXPECT_FALSE(Text(made.at("macAddress")).empty());
  EXPECT_EQ(Text(made.at("vmId").at("name")), "lab-test2");

  // By id, and by MAC address in another form.
  Ok({"nic", "remove", first, "--vm", "lab-test2"});
  Ok({"nic", "remove", "0021.F60C.0F01", "--vm", "lab-test2"});
  const json::value removed = OkJson({"nic", "remove", IdValue(made), "--vm", "lab-test2"});
  EXPECT_EQ(Array(removed.at("nics")).size(), 1u);
  EXPECT_EQ(sim().inventory().Count("VirtualNic"), before);
  EXPECT_EQ(Array(OkJson({"nic", "list", "--vm", "lab-test2"})).size(), had);
  const Result gone = Ctl({"nic", "remove", first, "--vm", "lab-test2"});
  // Removing the same card a second time is status 2 here: the argument names no card of this VM.
  // This differs from vm delete and disk delete by id, which count an object already gone as
  // success.
  EXPECT_EQ(gone.status, 2);
  EXPECT_NE(gone.err.find("has no network card"), std::string::npos) << gone.err;

  // A refusal points at a command that exists.
  const Result refused =
      Ctl({"nic", "add", "--vm", "lab-test2", "--network", "vm-public", "--mac", "00:21:zz"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Next: check the object's state with ovmctl nic list --vm VM"),
            std::string::npos)
      << refused.err;
}

// First checks that changes asked for by name report the VM's id in their JSON. The second half
// tells three situations apart: deleting by an id that is gone, which succeeds and says so;
// deleting by an unknown name, which fails; and deleting the same disk twice.
TEST_F(OvmctlTest, ChangesNameTheirObjectByIdAndTellAGoneObjectApart) {
  const std::string id = IdValue(OkJson({"vm", "show", "lab-test2"}));
  const json::value started = OkJson({"vm", "start", "lab-test2"});
  EXPECT_EQ(Text(started.at("vm").at("value")), id);
  // The shutdown also prepares the mapping below, which is then done on a stopped VM.
  const json::value stopped = OkJson({"vm", "shutdown", "lab-test2"});
  EXPECT_EQ(Text(stopped.at("vm").at("value")), id);
  EXPECT_EQ(Text(stopped.at("vm").at("name")), "lab-test2");
  const std::string extra = Trimmed(
      Ok({"-q", "disk", "create", "--repo", "repo-lab", "--name", "extra09", "--size", "1G"}));
  EXPECT_EQ(Text(OkJson({"disk", "map", extra, "--vm", "lab-test2"}).at("vm").at("value")), id);
  EXPECT_EQ(Text(OkJson({"disk", "unmap-all", "--vm", "lab-test2"}).at("vm").at("value")), id);

  // Has the form of a VM's id but names nothing at this site. An id is never given to another
  // object by mistake, which is why its absence can count as already deleted.
  const std::string gone = "0004fb0000060000ffffffffffffffff";
  const Result deleted = Ctl({"vm", "delete", "--id", gone});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_NE(deleted.out.find("already gone; nothing deleted"), std::string::npos) << deleted.out;
  // What is known of an object already gone is its id: the rest is null,
  // for a VM as for a disk.
  const json::object goneVm = Object(OkJson({"vm", "delete", "--id", gone}));
  EXPECT_TRUE(goneVm.at("alreadyGone").as_bool());
  EXPECT_EQ(
      goneVm.at("vm"),
      (json::object{{"type", nullptr}, {"value", gone}, {"uri", nullptr}, {"name", nullptr}}));
  // By name, not finding a VM cannot prove that it was deleted.
  const Result byName = Ctl({"vm", "delete", "never-was"});
  EXPECT_EQ(byName.status, 1);
  EXPECT_NE(byName.err.find("cannot find VM never-was"), std::string::npos) << byName.err;
  EXPECT_NE(byName.err.find("by name, a VM not found cannot be told deleted"), std::string::npos)
      << byName.err;

  const std::string disk = Trimmed(
      Ok({"-q", "disk", "create", "--repo", "repo-lab", "--name", "gone01", "--size", "1G"}));
  // The first delete still knows the disk's name and says that it was there. In the repeats
  // further down the id is all that is left, and the name is null.
  const json::value first = OkJson({"disk", "delete", disk});
  EXPECT_FALSE(first.at("alreadyGone").as_bool());
  EXPECT_EQ(Text(first.at("disk").at("value")), disk);
  EXPECT_EQ(Text(first.at("disk").at("name")), "gone01");
  EXPECT_NE(Ok({"disk", "delete", disk}).find("already gone"), std::string::npos);
  const json::object goneDisk = Object(OkJson({"disk", "delete", disk}));
  EXPECT_TRUE(goneDisk.at("alreadyGone").as_bool());
  EXPECT_EQ(Text(goneDisk.at("disk").at("value")), disk);
  EXPECT_TRUE(goneDisk.at("disk").at("name").is_null());

  // A VM that is not there by name is a refusal that names it and what to do.
  const Result missing = Ctl({"vm", "start", "no-such-vm"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no-such-vm"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("ovmctl vm list"), std::string::npos) << missing.err;
}

// Each row holds a refused command, the start of its message and the next step it must suggest.
// The object has to be named right after "ovmctl: ", at the very beginning of standard error, and
// the advice has to follow on a line of its own.
TEST_F(OvmctlTest, RefusalsNameTheObjectAndWhatToDoNext) {
  const struct {
    std::vector<std::string> args;
    std::string names;
    std::string next;
  } cases[] = {
      {{"vm", "show", "web09"}, "cannot find VM web09", "ovmctl vm list"},
      {{"repo", "show", "--id", "0004fb00000300000000000000000000"},
       "cannot find repository id 0004fb",
       "ovmctl repo list shows them and their ids"},
      {{"disk", "list", "--vm", "web09"}, "cannot find VM web09", "ovmctl vm list"},
      {{"nic", "check-mac", "00:21:f6:00:00:01", "--network", "net09"},
       "cannot find network net09",
       "ovmctl network list"},
      {{"vm", "delete", "web01"},
       "cannot delete VM web01",
       "check the object's state with ovmctl vm list"},
      {{"disk", "show", "0004fb00001200000000000000000000"},
       "cannot find disk 0004fb",
       "ovmctl disk list --repo REPO shows them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Result result = Ctl(c.args);
    EXPECT_EQ(result.status, 1);
    // rfind with start position 0 can match at the beginning only, so this is a test for a prefix.
    EXPECT_EQ(result.err.rfind("ovmctl: " + c.names, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\nNext: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.next), std::string::npos) << result.err;
  }
}

// Waits until the simulator has been asked for a job's state: ovmctl waits.
// Until the simulator saw a write and then a poll of a job: a poll of an
// earlier run, recorded late, does not count.
void AwaitJobPoll(ovmsim::Simulator& sim) {
  // Checks up to 6000 times, 10 ms apart, which bounds the wait to about a minute plus the time
  // the checks take. It returns without a result either way, and the caller's own checks show
  // whether the moment was right.
  for (int i = 0; i < 6000; ++i) {
    bool wrote = false;
    for (const ovmsim::RecordedRequest& request : sim.Requests()) {
      // The requests are walked in the order they were recorded, and a poll counts only after a
      // PUT. A caller that ran a changing command before has to call ClearRequests first, or the
      // old pair of requests ends the wait at once.
      wrote = wrote || request.method == "PUT";
      if (wrote && request.method == "GET" && request.target.find("/Job/") != std::string::npos) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Cuts off a waiting command in three ways: Ctrl-C during a start, Ctrl-C during a clone, and the
// loss of the manager. In each case the job was already running, so the message must say that its
// outcome is open and which command to use next.
TEST_F(OvmctlTest, LosingTheManagerOrCtrlCMidCommandSaysTheJobGoesOn) {
  ovmsim::Fault endless;
  endless.method = "PUT";
  endless.pathPattern = "Vm/.*/start";
  // The job never finishes, so the command is sure to be still waiting when the signal arrives. No
  // timing is involved beyond AwaitJobPoll.
  endless.jobNeverEnds = true;
  sim().AddFault(endless);

  const Result interrupted =
      RunPiped(Command({"vm", "start", "lab-test2"}, password()), "", [this](pid_t pid) {
        AwaitJobPoll(sim());
        kill(pid, SIGINT);
      });
  // 128 plus 2, the number of SIGINT, as a shell reports a command ended by Ctrl-C.
  EXPECT_EQ(interrupted.status, 130) << interrupted.err;
  EXPECT_NE(interrupted.err.find("goes on on the manager"), std::string::npos) << interrupted.err;
  EXPECT_NE(interrupted.err.find("interrupted. Job "), std::string::npos) << interrupted.err;
  EXPECT_NE(interrupted.err.find("ovmctl vm show"), std::string::npos) << interrupted.err;
  EXPECT_NE(interrupted.err.find("\nNext: ovmctl job wait "), std::string::npos) << interrupted.err;

  // A clone cut short is cleaned up after by recover.
  endless.pathPattern = "Vm/.*/clone";
  sim().AddFault(endless);
  // Without this the PUT and the poll of the start above would satisfy AwaitJobPoll at once, and
  // the signal might reach the clone before its job was made.
  sim().ClearRequests();
  const Result clone = RunPiped(
      Command({"vm", "clone", "web02", "--name", "cut-short"}, password()), "", [this](pid_t pid) {
        AwaitJobPoll(sim());
        kill(pid, SIGINT);
      });
  EXPECT_EQ(clone.status, 130) << clone.err;
  EXPECT_NE(clone.err.find("check with ovmctl recover before trying again"), std::string::npos)
      << clone.err;

  sim().ClearRequests();
  const Result lost =
      RunPiped(Command({"vm", "start", "lab-test1"}, password()), "", [this](pid_t) {
        AwaitJobPoll(sim());
        // This case has to come last: the simulator is gone afterwards, and no later command could
        // reach it.
        sim().Stop();  // the manager goes away
      });
  EXPECT_EQ(lost.status, 3) << lost.err;
  EXPECT_NE(lost.err.find("lost the manager"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("outcome is unknown: job "), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("ovmctl vm show"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("\nNext: ovmctl job wait "), std::string::npos) << lost.err;
}

// Covers the ways to name the manager and to trust it: a certificate pin, a CA file by option,
// variable or setting, and no verification. Wrong or contradictory options and settings files
// follow. Pins and CA files are used one at a time, so each is shown to be enough by itself.
TEST_F(OvmctlTest, HostTrustAndSimulatorOptions) {
  // The certificate, fetched unverified, gives the pin that trusts it.
  Exec fetch;
  // There is neither a CA file nor a password here: the certificate must be readable before
  // anything is trusted or any login is made.
  fetch.argv = {Binary(), "-q", "--host", host(), "manager", "cert"};
  fetch.env = {"PATH=/usr/bin:/bin"};
  const Result cert = RunPiped(fetch);
  ASSERT_EQ(cert.status, 0) << cert.err;
  const std::string pin = Trimmed(cert.out);
  EXPECT_EQ(pin.rfind("sha256//", 0), 0u) << pin;
  fetch.argv = {Binary(), "--json", "--host", host(), "manager", "cert"};
  EXPECT_EQ(Text(ParseJson(RunPiped(fetch).out).at("pem")), sim().CertificatePem());

  // Unlike Command this adds no host, CA file or other option, so a row's arguments and variables
  // are everything the run knows of the manager. Only PATH and the password are common to all
  // rows.
  const auto run = [&](const std::vector<std::string>& args, std::vector<std::string> env) {
    Exec exec;
    exec.argv = {Binary()};
    exec.argv.insert(exec.argv.end(), args.begin(), args.end());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("OVM_PASSWORD=" + password());
    exec.env = env;
    return RunPiped(exec);
  };
  const std::string missingFile = ::testing::TempDir() + "ovmctl-no-such-settings.ini";
  // An empty says is a strict demand here: standard error must then hold nothing at all. The rows
  // with an odd settings file end with status 0 and a warning, since such a file does not stop the
  // command.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {{"--host", "https://" + host() + ":7002/", "--ca-file", caFile(), "manager", "show"},
       {},
       0,
       ""},
      {{"--host", host() + ":7002", "manager", "show"}, {"OVM_CA_FILE=" + caFile()}, 0, ""},
      {{"manager", "show"}, {"OVM_HOST=https://" + host(), "OVM_CA_FILE=" + caFile()}, 0, ""},
      {{"--host", host(), "--pin", pin, "manager", "show"}, {}, 0, ""},
      {{"--host", host(), "manager", "show"}, {"OVM_INSECURE=1"}, 0, "WARNING: --insecure"},
      {{"--host", host(), "--pin",
        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "manager", "show"},
       {},
       3,
       "cannot connect"},
      {{"--host", "http://" + host(), "manager", "show"}, {}, 2, "HTTPS only"},
      {{"--host", host() + ":70000", "manager", "show"}, {}, 2, "not a host"},
      {{"--sim", "--host", host(), "vm", "list"}, {}, 2, "not both"},
      {{"--sim-state", missingFile, "vm", "list"}, {}, 2, "goes with --sim"},
      // A password in the host is never echoed.
      {{"--host", "https://admin:Hunter2-secret@" + host(), "manager", "show"},
       {},
       2,
       "--host https://***@" + host() + ": give no user or password in the host"},
      {{"manager", "show"},
       {"OVM_HOST=http://admin:Hunter2-secret@" + host() + "/x@y"},
       2,
       "--host http://***@" + host() + "/x@y: give no user"},
      {{"--host", host(), "--ca-file", caFile(), "manager", "show"},
       {"OVM_SETTINGS_FILE=" + missingFile},
       0,
       "Warning: the settings file"},
      {{"--host", host(), "--ca-file", caFile(), "manager", "show"},
       {"OVM_SETTINGS_FILE=" + TempFile("[Other]\nnOracleVMJobPollIntervalSecs = 1\n")},
       0,
       "has no [Morvant] section"},
      {{"--host", host(), "manager", "show"},
       {"OVM_SETTINGS_FILE=" + TempFile("[ MORVANT ]\nsOracleVMCACertFile = " + caFile() + "\n")},
       0,
       ""},
      {{"--host", host(), "--ca-file", caFile(), "manager", "show"},
       {"OVM_SETTINGS_FILE=" + TempFile("[morvant]\nnOracleVMConnectTimeoutSecs = soon\n")},
       0,
       "nOracleVMConnectTimeoutSecs is not a whole number"},
      // The REST debug key reads as a boolean, whatever its first letter says.
      {{"--host", host(), "--ca-file", caFile(), "manager", "show"},
       {"OVM_SETTINGS_FILE=" + TempFile("[Morvant]\nnORACLEVM_DEBUG_RESTAPI = true\n")},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Result result = run(c.args, c.env);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Checked on every row, not just on those with credentials in the host, and in both streams.
    EXPECT_EQ(result.all().find("Hunter2"), std::string::npos) << result.all();
    if (c.says.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
  }
}

// A failed Connect is told by its kind: its exit status and hint follow it,
// a CA file that does not exist is no lost manager.
TEST_F(OvmctlTest, AFailedConnectIsAdvisedByItsKind) {
  // Four causes that all begin with the same message. They differ in status and advice: a local
  // file that is missing is 2, while a refused password, a certificate that does not match and a
  // silent host are 3. The row's arguments come after the defaults from Command and replace them.
  const struct {
    std::vector<std::string> args;
    std::string password;
    int status;
    std::string next;
  } cases[] = {
      {{"--ca-file", ::testing::TempDir() + "ovmctl-no-such-ca.pem"},
       password(),
       2,
       "Next: check the file named above: the CA file (--ca-file)"},
      {{}, "not-the-password", 3, "Next: check the user (--user or OVM_USER) and the password"},
      {{"--pin", "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
       password(),
       3,
       "Next: check the manager's certificate: ovmctl manager cert shows it"},
      {{"--host", ovmtest::UniqueLoopbackAddress()},
       password(),
       3,
       "Next: check the host and port (--host or OVM_HOST) and that the manager runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"manager", "show"});
    const Result result = RunPiped(Command(args, c.password));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find("ovmctl: cannot connect to the manager"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(c.next), std::string::npos) << result.err;
    // "No answer" would suggest that the manager was asked. With status 2 the command stopped at
    // the caller's own file, so the text must not appear.
    if (c.status != 3) {
      EXPECT_EQ(result.err.find("No answer"), std::string::npos) << result.err;
    }
  }
}

// The hint after a failure speaks of what failed: a read that failed before
// a delete is no VM to stop first.
TEST_F(OvmctlTest, TheHintFollowsTheFailureNotTheCommand) {
  // The fault hits reads below Vm, so the delete fails while it looks at the VM and before it
  // tries to remove anything. web01 is running and could not be deleted either, and that is just
  // what makes the wrong hint tempting here.
  sim().AddFault(ovmtest::HttpFails("GET", "Vm/.*", 500, "GEN_000000:Store unavailable"));
  const Result result = Ctl({"vm", "delete", "web01"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("GEN_000000:Store unavailable"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("stopped first"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\nNext: check the object's state with ovmctl vm list"),
            std::string::npos)
      << result.err;
}

// Makes a disk in one run of --sim and reads it in another, with the state file as the only link
// between them. A third run without the file must not know the disk, which shows that the state
// came from the file and from nowhere else.
TEST_F(OvmctlTest, SimStateIsKeptAcrossCommands) {
  const std::string state = TempFile("");
  std::remove(state.c_str());  // a state that does not exist yet: the default site
  Exec exec;
  exec.env = {"PATH=/usr/bin:/bin"};
  exec.argv = {Binary(), "--sim",    "--sim-state", state,  "-q",     "disk", "create",
               "--repo", "repo-lab", "--name",      "kept", "--size", "1G"};
  const Result made = RunPiped(exec);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string id = Trimmed(made.out);
  exec.argv = {Binary(), "--sim", "--sim-state", state, "--json", "disk", "show", id};
  const Result shown = RunPiped(exec);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(IdName(ParseJson(shown.out)), "kept");
  // Without the state, a new simulator has the default site only.
  exec.argv = {Binary(), "--sim", "disk", "show", id};
  EXPECT_EQ(RunPiped(exec).status, 1);
}

// The state is written whole or not at all, never through a link another
// user planted beside it or at it, and never into another user's file.
TEST_F(OvmctlTest, SimStateIsNeverWrittenThroughALinkOrIntoAnotherUsersFile) {
  char made[] = "/tmp/ovmctl-state-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made, state = folder + "/state", precious = folder + "/precious";
  // The same command every time: create a disk, which changes the state and forces a save to the
  // state path. The plant function of the last case uses it as well, to get a valid state file.
  const auto run = [&] {
    Exec exec;
    exec.env = {"PATH=/usr/bin:/bin"};
    exec.argv = {Binary(), "--sim",    "--sim-state", state,  "-q",     "disk", "create",
                 "--repo", "repo-lab", "--name",      "kept", "--size", "1G"};
    return RunPiped(exec);
  };
  // plant prepares the folder and returns whether that worked, so that a case that could not be
  // set up fails at its assertion instead of passing for no reason.
  const struct {
    const char* name;
    std::function<bool()> plant;
    std::string says;  // "" when written
  } cases[] = {
      {"links where a temporary might go",
       [&] {
         // The links carry likely names of a temporary file and all point to the precious file.
         // The save must succeed and leave that file alone.
         for (const char* suffix : {".tmp", ".saving", ".new"}) {
           if (symlink(precious.c_str(), (state + suffix).c_str()) != 0) return false;
         }
         return true;
       },
       ""},
      {"a dangling link at the state",
       [&] { return symlink((folder + "/nowhere").c_str(), state.c_str()) == 0; },
       state + " is a symbolic link"},
      {"another user's state",
       [&] { return run().status == 0 && chown(state.c_str(), 65534, 65534) == 0; },
       state + " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away, so the case is left out for other users. It is recognised by
    // the text of its expected message.
    if (geteuid() != 0 && c.says.find("another user") != std::string::npos) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // Removing an entry that is a link removes the link and not what it points to. Each case
      // thus starts from an empty folder.
      std::filesystem::remove(entry.path());
    }
    std::ofstream(precious) << "precious";
    ASSERT_TRUE(c.plant());
    const Result result = run();
    EXPECT_EQ(result.status == 0, c.says.empty()) << result.err;
    if (!c.says.empty()) {
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    std::ifstream in(precious);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "precious");
    struct stat info {};
    if (c.says.empty()) {
      // lstat looks at the path itself. stat would follow a link and report a regular file even if
      // the state had been left as one.
      ASSERT_EQ(lstat(state.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  }
  std::filesystem::remove_all(folder);
}

// Generates the documentation in each format and checks it: the markdown against the copy in the
// source tree, byte for byte, the man page and the help for a choice of entries, and the bash
// completion by sourcing it in a real shell.
TEST_F(OvmctlTest, ReferenceCompletionAndManPageComeFromTheCommandTables) {
  Exec exec;
  exec.env = {"PATH=/usr/bin:/bin"};
  exec.argv = {Binary(), "--generate-reference", "markdown"};
  const Result markdown = RunPiped(exec);
  ASSERT_EQ(markdown.status, 0);
  std::ifstream in(std::string(OVM_SOURCE_DIR) + "/docs/ovmctl.md");
  const std::string committed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // Compared as a truth value, so that a difference prints the hint on how to write the file again
  // and not both documents in full.
  EXPECT_TRUE(markdown.out == committed)
      << "docs/ovmctl.md is not what the command tables give; write it again with\n"
         "  build/tools/ovmctl --generate-reference markdown > docs/ovmctl.md";

  exec.argv = {Binary(), "--generate-reference", "man"};
  const Result man = RunPiped(exec);
  exec.argv = {Binary(), "--help"};
  const std::string help = RunPiped(exec).out;
  for (const char* command :
       {"manager cert", "vm list", "disk map", "nic check", "tree", "job wait", "job abort"}) {
    SCOPED_TRACE(command);
    std::string escaped = command;
    // The man page writes the hyphen in check-mac as \-, as roff asks for, while the markdown has
    // it plain. The shortened entry "nic check" fits the markdown as a prefix, and only the man
    // page needs the full escaped form.
    if (escaped == "nic check") escaped = "nic check\\-mac";
    EXPECT_NE(man.out.find(".SS " + escaped), std::string::npos);
    EXPECT_NE(markdown.out.find(std::string("`") + command), std::string::npos);
  }
  for (const char* option : {"--sim-state FILE", "--pin PIN", "-q, --quiet"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }

  exec.argv = {Binary(), "--generate-reference", "bash"};
  const std::string completion = TempFile(RunPiped(exec).out);
  const struct {
    std::string line;
    std::string offers;
  } cases[] = {
      {"ovmctl vm cl", "clone"},
      {"ovmctl ",
       "help manager tree pool server vm clonedef repo fs network disk nic recover job capture "
       "logout"},
      {"ovmctl job ", "list show wait abort"},
      {"ovmctl --host h d", "disk"},
      {"ovmctl help vm sh", "show shutdown"},
      {"ovmctl vm list --st", "--state"},
      {"ovmctl -q nic check-mac x --net", "--network --network-id"},
      {"ovmctl --ca", "--ca-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Plays the part of the interactive shell. The script arrives as $0 and the line as $1; read
    // splits the line into COMP_WORDS, and a line that ends in a blank gets an empty last word,
    // the one being completed. COMP_CWORD is the last index: "ovmctl vm cl" gives three words and
    // index 2.
    exec.argv = {"/bin/bash", "-c",
                 "source \"$0\"; read -ra COMP_WORDS <<<\"$1\"; "
                 "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                 "_ovmctl; echo \"${COMPREPLY[*]}\"",
                 completion, c.line};
    EXPECT_EQ(Trimmed(RunPiped(exec).out), c.offers);
  }
}

// The completion offers the manager's names: from what the last list
// showed, or read when a password needs no prompt; never a prompt.
TEST_F(OvmctlTest, CompletionOffersTheManagersNames) {
  char folder[] = "/tmp/ovmctl-names-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string cache = folder;
  Exec exec;
  exec.env = {"PATH=/usr/bin:/bin", "XDG_CACHE_HOME=" + cache};
  exec.argv = {Binary(), "--generate-reference", "bash"};
  const std::string completion = TempFile(RunPiped(exec).out);
  // The folder of the binary goes first on the shell's PATH, so the name ovmctl on the completed
  // line means the program under test.
  const std::string tools = Binary().substr(0, Binary().rfind('/'));
  const std::string globals = "ovmctl --host " + host() + " --ca-file " + caFile() + " ";
  // Completes one line and returns the candidates in one line, separated by blanks. The password
  // is given only where reading from the manager is intended; without it the kept names are the
  // only source. The host and CA file stand on the line itself, where a user would type them.
  const auto complete = [&](const std::string& line, bool withPassword) {
    Exec shell;
    shell.env = {"PATH=" + tools + ":/usr/bin:/bin", "XDG_CACHE_HOME=" + cache};
    if (withPassword) shell.env.push_back("OVM_PASSWORD=" + password());
    shell.argv = {"/bin/bash", "-c",
                  "source \"$0\"; read -ra COMP_WORDS <<<\"$1\"; "
                  "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                  "_ovmctl; echo \"${COMPREPLY[*]}\"",
                  completion, globals + line};
    return Trimmed(RunPiped(shell).out);
  };
  // Nothing known yet and no password: nothing offered, nothing asked.
  EXPECT_EQ(complete("vm show w", false), "");
  Exec list = Command({"-q", "vm", "list"}, password());
  list.env.push_back("XDG_CACHE_HOME=" + cache);
  ASSERT_EQ(RunPiped(list).status, 0);
  // The count is taken after the list has run. That it is still the same after the next three
  // completions proves that they asked the manager nothing.
  const size_t requests = sim().Requests().size();
  EXPECT_EQ(complete("vm show w", false), "web01 web02");
  EXPECT_EQ(complete("disk list --vm d", false), "db01");
  EXPECT_EQ(complete("vm show web01 --d", false), "--disks --details");
  EXPECT_EQ(sim().Requests().size(), requests);  // from the list kept
  // An --id takes an id, which no name is.
  EXPECT_EQ(complete("vm start --id w", false), "");
  // A filtered list keeps every name for the completion, not only those shown.
  Exec filtered = Command({"-q", "vm", "list", "--state", "stopped"}, password());
  filtered.env.push_back("XDG_CACHE_HOME=" + cache);
  ASSERT_EQ(RunPiped(filtered).status, 0);
  EXPECT_EQ(complete("vm show w", false), "web01 web02");
  // With a password in the environment the names are read.
  EXPECT_EQ(complete("disk show web01-", true), "web01-system web01-data1");
  EXPECT_EQ(complete("vm list --repo repo-l", true), "repo-lab");
  std::filesystem::remove_all(cache);
}

// Names the manager holds reach the shell as text, never as code: a name
// holding $(...), backticks, a glob or quotes completes to itself, quoted,
// and runs nothing, from a fresh read and from the names kept alike; a name
// holding a control, a bidirectional mark or the password is offered by its
// id, which neither the cache nor __complete shows raw.
TEST_F(OvmctlTest, CompletionRunsNothingAManagersNameHolds) {
  const std::string webId = ovmtest::SimIdOf(sim(), "Vm", "web01");
  json::object web = VmDocument(webId);
  ASSERT_FALSE(web.empty());
  // Harmful if it were ever evaluated: it would create the file pwned1. ${IFS} takes the place of
  // the blank, so the name stays one word however the shell splits it.
  const std::string subst = "$(touch${IFS}pwned1)";
  const std::string tick = "`touch pwned2`";
  const std::string quotes = "it's \"q\" \\ ;touch pwned3";
  const std::string lines = "two\nlines";
  const std::string secret = "vm-" + password() + "-x";
  const std::string bidi = "bidi\xe2\x80\xaegnp";
  // A name ovmctl would read as an option is offered by its id as well.
  const std::string option = "--insecure";
  // The order gives the indexes used below: entries 0 to 3 are offered by name, quoted for the
  // shell, and 4 to 7, with the newline, the password, the bidirectional mark and the leading
  // dashes, are offered by id.
  const std::vector<std::string> names = {subst, tick, "web*", quotes, lines, secret, bidi, option};
  json::array list, idList;
  std::vector<std::string> ids;
  for (size_t i = 0; i < names.size(); ++i) {
    json::object vm = web;
    // The first 30 digits of a real id with "a" and one digit added, so the length and the type's
    // prefix stay those of a VM's id. The eight ids end in a0 to a7.
    const std::string id = webId.substr(0, 30) + "a" + std::to_string(i);
    vm["name"] = names[i];
    vm["id"].as_object()["name"] = names[i];
    vm["id"].as_object()["value"] = id;
    list.push_back(vm);
    idList.push_back(vm["id"]);
    ids.push_back(id);
  }
  // A list's whole records, and the ids alone that the completion reads.
  sim().AddFault(ovmtest::Answer("GET", "Vm", json::serialize(list)));
  sim().AddFault(ovmtest::Answer("GET", "Vm/id", json::serialize(idList)));

  char made[] = "/tmp/ovmctl-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made, cache = folder + "/cache", cwd = folder + "/cwd";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
  // The shell changes into this folder before it completes. An unquoted web* would turn into
  // webfile there, and a touch that ran would leave its file beside it.
  std::ofstream(cwd + "/webfile") << "";  // what the glob would find
  Exec exec;
  exec.env = {"PATH=/usr/bin:/bin"};
  exec.argv = {Binary(), "--generate-reference", "bash"};
  const std::string completion = TempFile(RunPiped(exec).out);
  const std::string tools = Binary().substr(0, Binary().rfind('/'));
  // Each candidate, then what the shell makes of it as the word typed.
  const auto complete = [&](const std::string& words, const std::string& cur,
                            const std::string& open, bool read) {
    Exec shell;
    shell.env = {"PATH=" + tools + ":/usr/bin:/bin", "XDG_CACHE_HOME=" + cache};
    if (read) shell.env.push_back("OVM_PASSWORD=" + password());
    // The arguments after "bash", which is $0, are the folder, the completion script, the words
    // before the cursor, the word being typed and the quote it opened. The eval puts that quote
    // round each candidate and reads it as the shell would, so every output line holds the
    // candidate and, after a tab, the word it becomes.
    shell.argv = {"/bin/bash",
                  "-c",
                  "cd \"$1\" && source \"$2\" && read -ra COMP_WORDS <<<\"$3\" && "
                  "COMP_WORDS+=(\"$4\") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _ovmctl; "
                  "for c in \"${COMPREPLY[@]}\"; do eval \"real=$5$c$5\"; "
                  "printf '%s\\t%s\\n' \"$c\" \"$real\"; done",
                  "bash",
                  cwd,
                  completion,
                  "ovmctl --host " + host() + " --ca-file " + caFile() +
                      (read ? " --no-session-cache " : " ") + words,
                  cur,
                  open};
    return RunPiped(shell).out;
  };
  // The left part of each line is what is put on the command line, the right part what the shell
  // makes of it. For the four names the two differ by the quoting, and for the four ids they are
  // the same.
  const std::string all = "\\$\\(touch\\$\\{IFS\\}pwned1\\)\t" + subst + "\n" +
                          "\\`touch\\ pwned2\\`\t" + tick + "\n" + "web\\*\tweb*\n" +
                          "it\\'s\\ \\\"q\\\"\\ \\\\\\ \\;touch\\ pwned3\t" + quotes + "\n" +
                          ids[4] + "\t" + ids[4] + "\n" + ids[5] + "\t" + ids[5] + "\n" + ids[6] +
                          "\t" + ids[6] + "\n" + ids[7] + "\t" + ids[7] + "\n";
  // open is the quote already typed. Inside single quotes $( is plain text, so the name is offered
  // unescaped; outside quotes it needs backslashes. The case with "'-" shows that the name
  // --insecure is not offered by its text even when it is asked for.
  const struct {
    std::string words, cur, open, offers;
  } cases[] = {
      {"vm show", "", "", all},
      {"disk list --vm", "", "", all},
      {"vm show", "\\$\\(to", "", "\\$\\(touch\\$\\{IFS\\}pwned1\\)\t" + subst + "\n"},
      {"vm show", "'$(to", "'", subst + "\t" + subst + "\n"},
      {"vm show", "web", "", "web\\*\tweb*\n"},
      {"vm show", "\"we", "\"", "web*\tweb*\n"},
      // Within double quotes a backtick would run: not offered there.
      {"vm show", "\"`", "\"", ""},
      {"vm show", "it\\'s\\ \\\"", "",
       "it\\'s\\ \\\"q\\\"\\ \\\\\\ \\;touch\\ pwned3\t" + quotes + "\n"},
      {"vm show", "x", "", ""},
      {"vm show", "'-", "'", ""},
  };
  // The first pass has the password and reads from the manager. The second has none, so its
  // candidates can come only from the names stored by the list run in between. Both must give the
  // same result.
  for (bool read : {true, false}) {
    if (!read) {
      // The names kept by a list, as a user's list keeps them.
      Exec listed = Command({"-q", "vm", "list"}, password());
      listed.env.push_back("XDG_CACHE_HOME=" + cache);
      ASSERT_EQ(RunPiped(listed).status, 0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE((read ? "read: " : "kept: ") + c.words + " " + c.cur);
      EXPECT_EQ(complete(c.words, c.cur, c.open, read), c.offers);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
    left.push_back(entry.path().filename().string());
  }
  // The planted file must be the only one left. Any pwned file would mean that part of a name was
  // run during one of the completions.
  EXPECT_EQ(left, std::vector<std::string>{"webfile"});
  // Neither the names kept nor __complete hold the secret or a control.
  Exec raw = Command({"__complete", "vm"}, password());
  raw.env.push_back("XDG_CACHE_HOME=" + cache);
  std::string kept = RunPiped(raw).out;
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/ovmctl")) {
    std::ifstream in(entry.path());
    kept += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Makes the search below meaningful: the VM whose name holds the password is present by its id,
  // so its name was really replaced and not simply missing because nothing was kept.
  EXPECT_NE(kept.find(ids[5]), std::string::npos) << kept;
  for (const std::string& hidden : {password(), lines, bidi}) {
    EXPECT_EQ(kept.find(hidden), std::string::npos) << kept;
  }
  std::filesystem::remove_all(folder);
}

// ---- capture ----

const std::string kModelPrefix = "com.oracle.ovm.mgr.ws.model.";

// Without the links, which name the simulator a document was read from.
void DropLinks(json::value& node) {
  if (json::array* list = node.if_array()) {
    // Goes through lists and objects at any depth and changes them in place. The uri member is
    // erased before the loop over the members starts, since erasing during the loop would disturb
    // it.
    for (json::value& element : *list) DropLinks(element);
  } else if (json::object* members = node.if_object()) {
    members->erase("uri");
    for (auto& member : *members) DropLinks(member.value());
  }
}

// A simulator's seed as capture writes it: no jobs, no links.
json::object Comparable(const ovmsim::Simulator& sim) {
  // Brings two simulators to a form that can be compared with ==. The jobs differ by what was run
  // on each, and the links by the address each listens on, so both are taken out.
  json::value seed = json::parse(sim.ExportSeed());
  seed.as_object().erase("Job");
  DropLinks(seed);
  return seed.as_object();
}

// Every id object of the seed that names an object the seed holds, with
// that object's name.
void ExpectReferencesNameTheirObjects(const json::object& seed) {
  // Works in two passes. The first notes the name of every document under its type and id, the
  // second walks all documents and compares each reference it meets with that table. A reference
  // to an object the seed does not hold, or one without a name, is passed over.
  std::map<std::string, json::value> names;  // "Type id" -> name
  for (const auto& type : seed) {
    for (const json::value& document : type.value().as_array()) {
      names[std::string(type.key()) + " " + IdValue(document)] = document.at("name");
    }
  }
  size_t checked = 0;
  // A std::function, because the lambda calls itself and needs a name it can capture.
  std::function<void(const json::value&)> walk = [&](const json::value& node) {
    if (const json::array* list = node.if_array()) {
      for (const json::value& element : *list) walk(element);
      return;
    }
    const json::object* members = node.if_object();
    if (members == nullptr) return;
    const json::value* type = members->if_contains("type");
    if (type != nullptr && type->is_string() && members->contains("value")) {
      // Cuts the prefix off, so com.oracle.ovm.mgr.ws.model.Vm becomes "Vm" followed by the id.
      // Every type text met here must be at least as long as the prefix, as substr throws beyond
      // the end of a string.
      const std::string key =
          Text(*type).substr(kModelPrefix.size()) + " " + Text(members->at("value"));
      const auto found = names.find(key);
      const json::value* name = members->if_contains("name");
      if (found != names.end() && name != nullptr && !name->is_null()) {
        EXPECT_EQ(*name, found->second) << key;
        ++checked;
      }
      return;
    }
    for (const auto& member : *members) walk(member.value());
  };
  for (const auto& type : seed) walk(type.value());
  // Guards against a walk that finds nothing: without a fair number of references compared, an
  // empty or changed format would pass.
  EXPECT_GT(checked, 100u);
}

// An element of a list that is no object (a list of objects, a bare text)
// is no reason to write what it holds: its secrets stay behind and its texts
// are replaced as any other.
TEST_F(OvmctlTest, CaptureHidesWhatAnElementThatIsNoObjectHolds) {
  // The answer to the VM list is an array with another array in it and a bare string beside it,
  // where records are expected. The secret and the texts sit inside these two elements.
  sim().AddFault(ovmtest::Answer(
      "GET", "Vm",
      "[[{\"id\":{\"type\":\"com.oracle.ovm.mgr.ws.model.Vm\",\"value\":\"v9\"},"
      "\"adminPassword\":\"never-written\",\"name\":\"site-own-name\"}],\"site-own-text\"]"));
  for (const char* mode : {"", "--anonymize"}) {
    SCOPED_TRACE(mode);
    // The exit status is left open. Whether the capture is refused or written, the member with the
    // secret must not be in its output, and with --anonymize neither may the two texts.
    const Result r = *mode ? Ctl({"capture", mode}) : Ctl({"capture"});
    EXPECT_EQ(r.out.find("never-written"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("adminPassword"), std::string::npos);
    if (*mode) {
      EXPECT_EQ(r.out.find("site-own-name"), std::string::npos);
      EXPECT_EQ(r.out.find("site-own-text"), std::string::npos);
    }
  }
}

// Without --anonymize the site's texts stay, but a password, a Basic string
// or a session cookie written into them does not: a capture travels.
TEST_F(OvmctlTest, CaptureHidesSecretsWrittenIntoTexts) {
  const std::string vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
  json::object vm = VmDocument(vmId);
  ASSERT_FALSE(vm.empty());
  // The password stands in the middle of a longer name, so the expected "vm-***-x" below shows
  // that just the secret is replaced and the text round it stays.
  const std::string name = "vm-" + password() + "-x";
  vm["name"] = name;
  vm["id"].as_object()["name"] = name;
  // Neither of these two is a secret this run used. They have to be recognised by the words in
  // front of them, and those words remain in the result.
  vm["description"] =
      "login with basic YWHcfT32g9DgTCCymWKbd5wgmcG= or JSESSIONID=c0ffee0123456789";
  sim().AddFault(ovmtest::Answer("GET", "Vm", json::serialize(json::array{vm})));
  const Result r = Ctl({"capture"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& secret :
       {password(), std::string("YWHcfT32g9DgTCCymWKbd5wgmcG="), std::string("c0ffee0123456789")}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
  }
  const json::value seed = ParseJson(r.out);
  const json::object& captured = seed.at("Vm").at(0).as_object();
  EXPECT_EQ(std::string(captured.at("name").as_string()), "vm-***-x");
  EXPECT_EQ(std::string(captured.at("description").as_string()),
            "login with basic *** or JSESSIONID=***");
}

// A WWN is replaced as a WWN, not read as the IPv6 address its form also is.
TEST_F(OvmctlTest, AnonymizedCaptureKeepsAWwnAWwn) {
  const std::string vmId = ovmtest::SimIdOf(sim(), "Vm", "web01");
  json::object vm = VmDocument(vmId);
  ASSERT_FALSE(vm.empty());
  vm["portWwn"] = "50:01:43:80:12:34:56:78";
  sim().AddFault(ovmtest::Answer("GET", "Vm", json::serialize(json::array{vm})));
  const json::value seed = ParseJson(Ok({"capture", "--anonymize"}));
  // Eight pairs of hex digits again, starting with 50 and numbered from 1, so the replacement
  // still has the form of the value it stands for.
  EXPECT_EQ(std::string(seed.at("Vm").at(0).at("portWwn").as_string()), "50:00:00:00:00:00:00:01");
}

// Plants members with and without secrets on one document, captures the site in both modes, and
// then starts a second simulator from the plain capture. The two sites must be equal once the
// members that capture leaves out are removed from the original.
TEST_F(OvmctlTest, CaptureIsASeedThatServesTheSameSite) {
  // A member that may hold a secret stays on the manager.
  const std::string fileServer = sim().inventory().Ids("FileServer").front();
  json::object withSecret;
  ASSERT_TRUE(sim().inventory().Get("FileServer", fileServer, &withSecret));
  // Names that look like a credential's, by the rule and not by a list.
  const char* secretNames[] = {"adminPassword", "passphrase", "apiKey",        "pwd",
                               "adminPass",     "authString", "sshKey",        "X_PRIVATE_KEY",
                               "authorization", "rootPw",     "authenticator", "psk",
                               "otp",           "hmac",       "signature",     "HMACKey"};
  for (const char* name : secretNames) withSecret[name] = "never-written";
  // Members of the manager's documents nearest the rule, and kinds of a
  // secret, which hold none: each is written as it is.
  const std::pair<const char*, json::value> kept[] = {
      {"keymapName", "en-us"},
      {"macAddress", "00:21:f6:0f:d6:2c"},
      {"agentLogin", "oracle"},
      {"secureVmMigrate", false},
      {"sslVncPort", "6902"},
      {"serialNumber", "SN-1"},
      {"page83Id", "350014ee65ae7247a"},
      {"storageInitiatorIds", json::array()},
      {"authType", "CHAP"},
  };
  for (const auto& [name, value] : kept) withSecret[name] = value;
  sim().inventory().Put("FileServer", withSecret);

  for (const char* mode : {"", "--anonymize"}) {
    SCOPED_TRACE(mode);
    const std::string written = *mode ? Ok({"capture", mode}) : Ok({"capture"});
    EXPECT_EQ(written.find("never-written"), std::string::npos);
    for (const char* name : secretNames) {
      // The name is searched together with its quotes, so a short one such as "pwd" or "otp"
      // cannot be found by chance inside another word.
      EXPECT_EQ(written.find(std::string("\"") + name + "\""), std::string::npos) << name;
    }
    for (const auto& [name, value] : kept) {
      EXPECT_NE(written.find(std::string("\"") + name + "\":"), std::string::npos) << name;
      // The values are compared in the plain mode alone, since --anonymize may replace them. The
      // member itself must be there in both.
      if (!*mode) {
        EXPECT_NE(written.find(std::string("\"") + name + "\":" + json::serialize(value)),
                  std::string::npos)
            << name;
      }
    }
  }
  const std::string captured = Ok({"capture"});

  const std::string file = TempFile(captured);
  auto copy = StartExtraSimulator([&](ovmsim::Options& options) { options.seedFile = file; });
  ASSERT_TRUE(copy);
  // capture dropped these members on purpose, so the original has to lose them too before the
  // comparison. The harmless ones stay on both sides and are compared with everything else.
  for (const char* name : secretNames) withSecret.erase(name);
  sim().inventory().Put("FileServer", withSecret);
  EXPECT_EQ(Comparable(*copy), Comparable(sim()));
}

// Takes an anonymized capture and checks it from two sides. As text it must hold none of the
// site's own words; loaded into a second simulator it must give the same objects with the same ids
// in the same order, and references that still agree with the objects they name.
TEST_F(OvmctlTest, AnonymizedCaptureKeepsTheSiteButNoneOfItsNamesOrAddresses) {
  const std::string captured = Ok({"capture", "--anonymize"});
  // The same site, the same replacements.
  EXPECT_TRUE(Ok({"capture", "--anonymize"}) == captured);

  const json::object original = Comparable(sim());
  // The site's own words, each as a JSON string.
  for (const auto& type : original) {
    for (const json::value& document : type.value().as_array()) {
      // Every member that carries the site's own words, not only names.
      for (const char* member :
           {"name", "description", "macAddress", "ipAddress", "hostname", "virtualIp", "accessHost",
            "networkInstallPath", "origin", "path", "serialNumber", "agentLogin", "manufacturer",
            "productName", "biosVendor", "page83Id", "deviceNames", "vendor"}) {
        const json::value* word = document.as_object().if_contains(member);
        if (word == nullptr) continue;
        // A member is either one text or a list of texts, as deviceNames can be. Both are brought
        // into one list, so that the check below is written once.
        std::vector<json::value> words = {*word};
        if (word->is_array()) words.assign(word->as_array().begin(), word->as_array().end());
        for (const json::value& one : words) {
          if (!one.is_string() || one.as_string().empty()) continue;
          // An object known by its name (a storage initiator's IQN) keeps it
          // as its id, and ids stay.
          if (one.as_string() == IdValue(document)) continue;
          // The word is searched as a JSON string with its quotes. A short word inside a longer
          // one is therefore no false alarm, and quotes or backslashes in it are escaped the way
          // the capture has them.
          EXPECT_EQ(captured.find(json::serialize(one)), std::string::npos)
              << type.key() << " " << member << " " << one;
        }
      }
    }
  }

  const std::string file = TempFile(captured);
  auto copy = StartExtraSimulator([&](ovmsim::Options& options) { options.seedFile = file; });
  ASSERT_TRUE(copy);
  const json::object anonymized = Comparable(*copy);
  // The same objects in the same order, each reference where it was.
  ASSERT_EQ(anonymized.size(), original.size());
  for (const auto& type : original) {
    SCOPED_TRACE(std::string(type.key()));
    EXPECT_EQ(copy->inventory().Ids(std::string(type.key())),
              sim().inventory().Ids(std::string(type.key())));
  }
  ExpectReferencesNameTheirObjects(anonymized);
  // A card named after its MAC address still is, after the new one.
  size_t namedByMac = 0;
  for (const json::value& nic : anonymized.at("VirtualNic").as_array()) {
    // Finds the same card in the original by its id, which anonymizing leaves alone. Names and
    // addresses cannot serve for this, since they are what was changed.
    const json::value& before = *std::find_if(
        original.at("VirtualNic").as_array().begin(), original.at("VirtualNic").as_array().end(),
        [&](const json::value& o) { return IdValue(o) == IdValue(nic); });
    if (before.at("name") == before.at("macAddress")) {
      EXPECT_EQ(nic.at("name"), nic.at("macAddress"));
      ++namedByMac;
    }
  }
  // Makes sure that the site has at least one card named after its address. Otherwise the check in
  // the loop would never have run.
  EXPECT_GT(namedByMac, 0u);
  // The replacement still tells the kind of object: the name of a VM begins with "vm-".
  EXPECT_EQ(Text(anonymized.at("Vm").at(0).at("name")).rfind("vm-", 0), 0u);
}

}  // namespace

namespace {

// Disks are named by id or by name everywhere; a name two disks carry picks
// neither.
TEST_F(OvmctlTest, DisksByNameOrId) {
  // Uses the name while it is unique, then makes a second disk of the same name and expects the
  // name to be refused. Deleting the first by its id makes the name unique again, and the last
  // show must find the remaining disk.
  ASSERT_EQ(
      Ctl({"disk", "create", "--repo", "repo-lab", "--name", "by-name", "--size", "1G"}).status, 0);
  const std::string id = IdValue(OkJson({"disk", "show", "by-name"}));
  EXPECT_EQ(IdValue(OkJson({"disk", "show", id})), id);
  Ok({"disk", "map", "by-name", "--vm", "lab-test2"});
  Ok({"disk", "unmap", "by-name", "--vm", "lab-test2"});
  ASSERT_EQ(
      Ctl({"disk", "create", "--repo", "repo-lab", "--name", "by-name", "--size", "1G"}).status, 0);
  const Result shared = Ctl({"disk", "delete", "by-name"});
  // Status 1, and the message gives the number of matches. Neither disk is deleted, as the
  // following delete by id still succeeds.
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.err.find("Name [by-name] matches 2 virtual disks: "), std::string::npos)
      << shared.err;
  Ok({"disk", "delete", id});
  EXPECT_EQ(IdName(OkJson({"disk", "show", "by-name"})), "by-name");  // the other one
  EXPECT_EQ(Ctl({"disk", "show", "no-such-disk"}).status, 1);
}

}  // namespace

// Tries to create and to clone under the name web01, which is taken. Both must be refused with the
// id of the VM that has the name and with the option that allows it anyway, and both must work
// once that option is added.
TEST_F(OvmctlTest, ANewVmTakesAFreeNameUnlessADuplicateIsAllowed) {
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {"create",
       {"vm", "create", "--name", "web01", "--server", "ovs-lab01", "--repo", "repo-lab"}},
      {"clone", {"vm", "clone", "lab-test2", "--name", "web01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count of writes below covers the time since this call. Without it, the second case would
    // count the writes of the first.
    sim().ClearRequests();
    const size_t vms = sim().inventory().Count("Vm");
    const Result refused = Ctl(c.command);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("web01 is taken by VM id " + ovmtest::SimIdOf(sim(), "Vm", "web01")),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--allow-duplicate-name"), std::string::npos) << refused.err;
    // The refusal has to come before anything was changed on the manager: no disk, no definition
    // and no VM may be left behind by it.
    EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
    std::vector<std::string> allowed = c.command;
    allowed.push_back("--allow-duplicate-name");
    Ok(allowed);
    EXPECT_EQ(sim().inventory().Count("Vm"), vms + 1);
  }
}

// One disk is mapped to two VMs. Deleting the first with its disks must remove the disk that is
// its own, keep the shared one because lab-build still maps it, and name the kept disk in the text
// form as well as in the JSON form.
TEST_F(OvmctlTest, DeleteWithDisksNamesTheDisksItKeptForOtherVms) {
  const std::string shared =
      Trimmed(Ok({"-q", "disk", "create", "--repo", "repo-lab", "--name", "shared", "--size", "1G",
                  "--shareable", "--vm", "lab-test2"}));
  Ok({"disk", "map", "--vm", "lab-build", shared});
  // Looked up now, because the VM that leads to this disk is gone after the delete and its absence
  // has to be checked by id.
  const std::string own = ovmtest::SimIdOf(sim(), "VirtualDisk", "lab-test2-system");
  // The text and the JSON form of the same delete, each on a VM of its own.
  const std::string text = Ok({"vm", "delete", "lab-test2", "--with-disks"});
  EXPECT_NE(text.find("1 disk, which another VM maps, kept: " + shared), std::string::npos) << text;
  EXPECT_FALSE(ovmtest::SimHas(sim(), "VirtualDisk", own));
  EXPECT_TRUE(ovmtest::SimHas(sim(), "VirtualDisk", shared));

  // lab-test1 has to be stopped before it can be deleted. The shared disk survived the first
  // delete and is mapped here again, so the same situation arises a second time for the JSON form.
  Ok({"vm", "shutdown", "lab-test1"});
  Ok({"disk", "map", "--vm", "lab-test1", shared});
  const json::value deleted = OkJson({"vm", "delete", "lab-test1", "--with-disks"});
  ASSERT_EQ(Array(deleted.at("keptDiskIds")).size(), 1u);
  EXPECT_EQ(Text(deleted.at("keptDiskIds").as_array()[0]), shared);
  const json::value plain = OkJson({"vm", "delete", "app01"});
  // Without --with-disks the list is still there and empty, so a reader of the JSON does not have
  // to ask whether the member exists.
  EXPECT_TRUE(Array(plain.at("keptDiskIds")).empty());
}

// Plants the record of an unfinished workflow in a private state folder and takes it through
// recover: tried, listed, dropped by name, and gone. A dry run has to end with the same status as
// the run itself, which is 1 while a record cannot be completed.
TEST_F(OvmctlTest, RecoverListsForgetsAndEndsItsDryRunAsTheRunItself) {
  using namespace OracleVMSDKWrapper;
  char pattern[] = "/tmp/ovmctl-recover-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string state = pattern;
  const std::string folder = state + "/ovmctl";
  // Mode 0700, as for other private folders of ovmctl. It lies below the folder that
  // XDG_STATE_HOME names in the runs, under the program's own name, which is where recover looks
  // for its records.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A record whose job the manager never ran: recovery must keep it.
  SJournalRecord planted;
  planted.workflow = EWorkflow::CreateAndMapDisk;
  COracleVMWrapper facade;
  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  // The record carries the id of this very manager, asked from it just before, so recover treats
  // it as one of its own. The VM and the disk it names exist as well.
  planted.managerUuid = facade.GetManagerInfo().managerUuid;
  planted.context[EContextKey::VmId] = ovmtest::SimIdOf(sim(), "Vm", "web01");
  planted.steps.push_back({EStep::Disk, EJobStage::Succeeded, "1",
                           ovmtest::SimIdOf(sim(), "VirtualDisk", "web01-data1")});
  std::string reason;
  ASSERT_TRUE(
      RecordFolder(folder).Write("planted.journal", COracleVMJournal::Serialize(planted), reason));
  auto run = [&](const std::vector<std::string>& args) {
    Exec exec = Command(args, password());
    exec.env.push_back("XDG_STATE_HOME=" + state);
    return RunPiped(exec);
  };
  // The rows depend on each other and run in this order. The dry run and the real run must both
  // leave the record in place for the list, the forget removes it, and the next two rows see that
  // it is gone. The last one is a pure usage error.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } steps[] = {
      {{"recover", "--dry-run"}, 1, "not every workflow would be brought to an end"},
      {{"recover"}, 1, "\nNext: ovmctl recover --list shows the records kept"},
      {{"recover", "--list"}, 0, "planted.journal: workflow createAndMapDisk"},
      {{"recover", "--forget", "planted.journal"}, 0, "Dropped record planted.journal."},
      {{"recover", "--list"}, 0, "No records"},
      {{"recover", "--forget", "planted.journal"}, 1, "no record [planted.journal]"},
      {{"recover", "--list", "--dry-run"}, 2, "go alone"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(Joined(step.args));
    const Result result = run(step.args);
    EXPECT_EQ(result.status, step.status) << result.out << result.err;
    // The two streams are searched together, because the rows with status 0 report on standard
    // output and the failures on standard error.
    EXPECT_NE((result.out + result.err).find(step.says), std::string::npos)
        << result.out << result.err;
  }
  // Over all these steps nothing was written to the manager. In particular, the disk named in the
  // record was not touched by a recovery that could not settle what had become of its job.
  EXPECT_EQ(ovmtest::SimWrites(sim()), 0u);
  std::filesystem::remove_all(state);
}
