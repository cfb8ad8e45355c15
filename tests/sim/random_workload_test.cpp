// A seeded, stateful random workload: sequences of facade calls and ovmctl
// commands (create, clone with and without a customizer, map, unmap,
// delete with disks, network cards, power, recover), stale and planted
// journal records, random faults from the simulator's fault table and
// random SIGKILLs of the ovmctl processes, sometimes two of them at once.
// After every step, and after each recovery, four invariants are checked
// against the simulator's state:
//  1. nothing disappears unless a call that may remove it (or the recovery
//     of a workflow that was cut short and could have) removed it;
//  2. a call that returned true left what it promised; one that returned
//     false said why;
//  3. after a clean recovery nothing is half made: no clone definition, no
//     clone without its asked name, no disk left unmapped by a delete or a
//     workflow, every multi-disk map, unmap or delete all done or not begun;
//  4. recovery touches nothing that a record does not prove its own.
// A failure prints the seed and the shortest sequence found that still
// fails. OVM_RANDOM_SEED picks the first seed, OVM_RANDOM_OPS the number of
// operations (the CI budget by default), OVM_RANDOM_SECONDS runs sequences
// until that much time has passed instead (scripts/soak.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugLog.h"
#include "OracleVMJournal.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using namespace OracleVMSettingKeys;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

enum class Kind {
  CreateVm,
  CreateDisk,
  CreateAndMapDisk,
  Clone,
  MapDisks,
  UnmapDisks,
  UnmapAll,
  DeleteWithDisks,
  AddNic,
  Power,
  Recover,
  TwoAgentsClone,
  PlantForeignRecord,
  PlantSendingRecord,
};
const char* const kKindNames[] = {"create-vm",
                                  "create-disk",
                                  "create-and-map-disk",
                                  "clone",
                                  "map-disks",
                                  "unmap-disks",
                                  "unmap-all",
                                  "delete-with-disks",
                                  "add-nic",
                                  "power",
                                  "recover",
                                  "two-agents-clone",
                                  "plant-foreign-record",
                                  "plant-sending-record"};

enum class FaultKind { None, HttpError, JobFailure, LateLock, Stall, Drop };
const char* const kFaultNames[] = {"none", "http-500", "job-failure", "late-lock", "stall", "drop"};

// One step, every random choice made when the sequence is drawn, so that a
// shorter sequence replays the same steps. Targets are picks among what
// exists when the step runs.
struct Op {
  Kind kind = Kind::CreateVm;
  bool viaOvmctl = false;
  bool customizer = false;
  unsigned pick = 0;
  unsigned pick2 = 0;
  int count = 1;
  FaultKind fault = FaultKind::None;
  std::string faultMethod;
  int killAfterMs = -1;  // ovmctl only: SIGKILL after this long
  int index = 0;         // the step's number in the drawn sequence, for names
};

std::string Describe(const Op& op) {
  std::ostringstream text;
  text << "#" << op.index << " " << kKindNames[static_cast<int>(op.kind)]
       << (op.viaOvmctl ? " (ovmctl)" : " (facade)") << (op.customizer ? " customizer" : "")
       << " pick=" << op.pick << "," << op.pick2 << " n=" << op.count;
  if (op.fault != FaultKind::None) {
    text << " fault=" << kFaultNames[static_cast<int>(op.fault)] << ":" << op.faultMethod;
  }
  if (op.killAfterMs >= 0) text << " kill@" << op.killAfterMs << "ms";
  return text.str();
}

std::vector<Op> Draw(unsigned seed, int length) {
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Weights: creations first feed the destructive steps.
  const std::vector<std::pair<Kind, int>> weights = {
      {Kind::CreateVm, 8},
      {Kind::CreateDisk, 6},
      {Kind::CreateAndMapDisk, 10},
      {Kind::Clone, 12},
      {Kind::MapDisks, 10},
      {Kind::UnmapDisks, 8},
      {Kind::UnmapAll, 3},
      {Kind::DeleteWithDisks, 10},
      {Kind::AddNic, 5},
      {Kind::Power, 6},
      {Kind::Recover, 6},
      {Kind::TwoAgentsClone, 4},
      {Kind::PlantForeignRecord, 4},
      {Kind::PlantSendingRecord, 3},
  };
  int total = 0;
  for (const auto& weight : weights) total += weight.second;
  std::vector<Op> ops;
  for (int i = 0; i < length; ++i) {
    Op op;
    op.index = i;
    int roll = static_cast<int>(random() % total);
    // A sequence begins with something to work on.
    const Kind opening[] = {Kind::Clone, Kind::CreateVm, Kind::CreateAndMapDisk};
    if (i < 3) roll = -1;
    if (roll < 0) op.kind = opening[i];
    for (const auto& weight : weights) {
      if (roll < 0) break;
      if (roll < weight.second) {
        op.kind = weight.first;
        break;
      }
      roll -= weight.second;
    }
    op.pick = random();
    op.pick2 = random();
    op.count = 1 + static_cast<int>(random() % 3);
    op.customizer = chance(50);
    const bool childCapable = op.kind == Kind::Clone || op.kind == Kind::MapDisks ||
                              op.kind == Kind::UnmapDisks || op.kind == Kind::DeleteWithDisks ||
                              op.kind == Kind::CreateAndMapDisk || op.kind == Kind::Recover ||
                              op.kind == Kind::TwoAgentsClone;
    op.viaOvmctl = op.kind == Kind::TwoAgentsClone || (childCapable && chance(60));
    if (op.viaOvmctl && chance(40)) op.killAfterMs = static_cast<int>(random() % 400);
    if (op.kind != Kind::PlantForeignRecord && op.kind != Kind::PlantSendingRecord && chance(30)) {
      op.fault = static_cast<FaultKind>(1 + random() % 5);
      const char* const methods[] = {"POST", "PUT", "DELETE", ""};
      op.faultMethod = methods[random() % 4];
    }
    ops.push_back(op);
  }
  return ops;
}

// What one run counted, summed over every run.
struct Tally {
  int ops = 0, facade = 0, ovmctl = 0, kills = 0, faults = 0, twoAgents = 0, recoveries = 0,
      planted = 0, sequences = 0, leftToOperator = 0;
  std::map<std::string, int> byFault;
  std::string Line() const {
    std::ostringstream text;
    text << sequences << " sequences, " << ops << " operations (" << facade << " facade, " << ovmctl
         << " ovmctl), " << kills << " kills, " << faults << " faults (";
    bool first = true;
    for (const auto& entry : byFault) {
      text << (first ? "" : ", ") << entry.first << " " << entry.second;
      first = false;
    }
    text << "), " << twoAgents << " two-agent runs, " << recoveries << " recoveries, " << planted
         << " planted records, " << leftToOperator << " records left to the operator";
    return text.str();
  }
};

using Keys = std::set<std::string>;  // "Type/id"

class RandomWorkloadTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) return;
    // The library's Error lines of thousands of refused steps say nothing
    // the invariants do not.
    DebugLog::SetStderrEnabled(false);
    sim().SetJobDurationMs(40);
    char pattern[] = "/tmp/ovm-random-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    journalDir = root + "/ovmctl";
    fs::create_directories(journalDir);
    fs::permissions(journalDir, fs::perms::owner_all, fs::perm_options::replace);
    SettingsStore::SetOverride(kSection, kJournalDir, journalDir);
    SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "0");
    // Recovery waits this long for a request held on its way (the stalls
    // hold one up to 1.2 seconds).
    SettingsStore::SetOverride(kSection, kRequestTimeoutSecs, "3");
    // ovmctl's too: a record waits for the limit its write was sent with.
    settingsFile = root + "/settings.ini";
    std::ofstream(settingsFile) << "[" << kSection << "]\n" << kRequestTimeoutSecs << " = 3\n";
    fs::permissions(settingsFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    initialSeed = sim().ExportSeed();
    initial = KeysOf(ovmtest::SimObjects(sim()));
    COracleVMWrapper facade;
    ASSERT_TRUE(facade.Connect(host(), user(), password()));
    managerUuid = facade.GetManagerInfo().managerUuid;
  }
  void TearDown() override {
    DebugLog::SetStderrEnabled(true);
    if (!root.empty()) fs::remove_all(root);
    SimFixture::TearDown();
  }

  // --- the simulator's state -------------------------------------------------

  static Keys KeysOf(const json::object& state) {
    Keys keys;
    for (const auto& type : state) {
      if (!type.value().is_array()) continue;
      for (const json::value& document : type.value().get_array()) {
        keys.insert(std::string(type.key()) + "/" + IdOf(document.as_object()));
      }
    }
    return keys;
  }
  static std::string IdOf(const json::object& document) {
    const json::value* id = document.if_contains("id");
    if (id == nullptr || !id->is_object()) return "";
    const json::value* value = id->as_object().if_contains("value");
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : "";
  }
  static std::string Str(const json::object& document, const char* key) {
    const json::value* value = document.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : "";
  }
  static std::string RefId(const json::object& document, const char* key) {
    const json::value* value = document.if_contains(key);
    return value != nullptr && value->is_object() ? IdOf(json::object{{"id", *value}}) : "";
  }
  std::vector<json::object> All(const std::string& type) {
    std::vector<json::object> documents;
    for (const std::string& id : sim().inventory().Ids(type)) {
      json::object document;
      if (sim().inventory().Get(type, id, &document)) documents.push_back(document);
    }
    return documents;
  }
  // The workload's own VMs (not the site's), by name order.
  std::vector<json::object> WorkloadVms() {
    std::vector<json::object> vms;
    for (json::object& vm : All("Vm")) {
      if (initial.count("Vm/" + IdOf(vm)) == 0) vms.push_back(vm);
    }
    std::sort(vms.begin(), vms.end(),
              [](const json::object& a, const json::object& b) { return IdOf(a) < IdOf(b); });
    return vms;
  }
  // mapping id -> (vm id, disk id)
  std::map<std::string, std::pair<std::string, std::string>> Mappings() {
    std::map<std::string, std::pair<std::string, std::string>> mappings;
    for (const json::object& mapping : All("VmDiskMapping")) {
      mappings[IdOf(mapping)] = {RefId(mapping, "vmId"), RefId(mapping, "virtualDiskId")};
    }
    return mappings;
  }
  std::vector<std::string> DisksOf(const std::string& vmId) {
    std::vector<std::string> disks;
    for (const auto& entry : Mappings()) {
      if (entry.second.first == vmId && !entry.second.second.empty()) {
        json::object disk = ovmtest::SimDocument(sim(), "VirtualDisk", entry.second.second);
        if (Str(disk, "diskType") != "VIRTUAL_CDROM") disks.push_back(entry.second.second);
      }
    }
    std::sort(disks.begin(), disks.end());
    return disks;
  }
  bool Mapped(const std::string& vmId, const std::string& diskId) {
    for (const auto& entry : Mappings()) {
      if (entry.second == std::make_pair(vmId, diskId)) return true;
    }
    return false;
  }
  // Unmapped workload disks that are not CD-ROM images.
  std::vector<std::string> FreeWorkloadDisks() {
    std::set<std::string> mapped;
    for (const auto& entry : Mappings()) mapped.insert(entry.second.second);
    std::vector<std::string> free;
    for (const json::object& disk : All("VirtualDisk")) {
      const std::string id = IdOf(disk);
      if (initial.count("VirtualDisk/" + id) == 0 && mapped.count(id) == 0) free.push_back(id);
    }
    std::sort(free.begin(), free.end());
    return free;
  }
  // Jobs still running: a killed process's jobs go on without it.
  void SettleJobs() { ovmtest::SimJobsSettled(sim(), 20000); }
  size_t Records() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(journalDir)) {
      count += entry.path().extension() == ".journal";
    }
    return count;
  }

  // --- running a step ---------------------------------------------------------

  struct Outcome {
    bool ok = false;
    bool killed = false;
    std::string said;  // the error, or the process's output
  };

  Outcome Ovmctl(const std::vector<std::string>& command, int killAfterMs) {
    return RunChildren({command}, {killAfterMs}).front();
  }
  std::vector<Outcome> RunChildren(const std::vector<std::vector<std::string>>& commands,
                                   const std::vector<int>& killAfterMs) {
    std::vector<pid_t> pids;
    std::vector<std::string> outFiles;
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> args = {OVMCTL_PATH, "--host",      host(), "--ca-file",
                                       caFile(),    "--poll-secs", "0"};
      args.insert(args.end(), command.begin(), command.end());
      const std::vector<std::string> env = {
          "OVM_PASSWORD=" + password(), "OVM_JOURNAL_DIR=" + journalDir,
          "OVM_SETTINGS_FILE=" + settingsFile, "XDG_STATE_HOME=" + root, "HOME=" + root};
      std::vector<char*> argv, envp;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      outFiles.push_back(root + "/out-" + std::to_string(++children));
      const int out = open(outFiles.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      close(out);
      pids.push_back(pid);
    }
    std::vector<Outcome> outcomes(pids.size());
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> ended(pids.size(), false), sent(pids.size(), false);
    for (size_t left = pids.size(); left > 0;) {
      for (size_t i = 0; i < pids.size(); ++i) {
        if (ended[i]) continue;
        int status = 0;
        if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
          ended[i] = true;
          --left;
          outcomes[i].ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
          outcomes[i].killed = WIFSIGNALED(status);
          std::ifstream in(outFiles[i]);
          std::stringstream text;
          text << in.rdbuf();
          outcomes[i].said = (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                : std::string("killed")) +
                             ": " + text.str();
          if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1 &&
              WEXITSTATUS(status) != 3) {
            Violation("ovmctl exited " + std::to_string(WEXITSTATUS(status)) +
                      ", not a refusal (1) or a lost connection (3): " + outcomes[i].said);
          }
          continue;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (killAfterMs[i] >= 0 && elapsed >= killAfterMs[i] && !sent[i]) {
          kill(pids[i], SIGKILL);
          sent[i] = true;
          tally.kills++;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return outcomes;
  }

  void AddFault(const Op& op) {
    if (op.fault == FaultKind::None) return;
    ovmsim::Fault fault;
    fault.method = op.faultMethod;
    fault.pathPattern = ".*";
    fault.times = 1;
    switch (op.fault) {
      case FaultKind::HttpError:
        fault.httpStatus = 500;
        fault.errorMessage = "OVMAPI_9999E Injected internal error";
        break;
      case FaultKind::JobFailure:
        fault.jobError = "OVMAPI_4010E Injected job failure";
        if (fault.method.empty()) fault.method = "PUT";
        break;
      case FaultKind::LateLock:
        fault.lateLock = true;
        if (fault.method.empty()) fault.method = "DELETE";
        break;
      case FaultKind::Stall:
        fault.delayMs = 200 + static_cast<int>(op.pick2 % 1000);
        fault.times = 2;
        break;
      case FaultKind::Drop:
        fault.dropConnection = true;
        break;
      case FaultKind::None:
        break;
    }
    sim().AddFault(fault);
    tally.faults++;
    tally.byFault[kFaultNames[static_cast<int>(op.fault)]]++;
  }

  void Violation(const std::string& what) {
    if (failure.empty()) failure = what;
  }

  // --- the model --------------------------------------------------------------

  // Names asked for; every workload VM carries one once recovered.
  std::set<std::string> askedNames;
  // Disks that are unmapped by intent: made alone, or unmapped by a step.
  std::set<std::string> freeByIntent;
  // What steps cut short may have removed, or made, until a clean recovery.
  Keys pendingScope;
  // Workload objects whose step ended cleanly and that no later step
  // touched: nothing but a step may remove them.
  Keys finished;
  // All-or-nothing groups of steps cut short: a VM and the disks a
  // delete removes; a VM and the disks a map or unmap list names.
  struct Group {
    std::string what;  // "delete", "map", "unmap"
    std::string vmId;
    std::vector<std::string> diskIds;
  };
  std::vector<Group> groups;
  // Planted records: file names, removed after recovery kept them; the
  // foreign ones (naming objects they never made) must be kept.
  std::vector<std::string> planted, foreign;

  // Removed between two states, and outside what may be removed.
  void CheckRemovals(const Keys& before, const Keys& after, const Keys& mayRemove,
                     const std::string& step) {
    for (const std::string& key : before) {
      if (after.count(key) == 0 && mayRemove.count(key) == 0) {
        Violation(step + " removed " + key + ", which it had no call to remove");
      }
    }
  }
  // Site objects changed outside what a step or recovery may change.
  void CheckUntouched(const json::object& before, const json::object& after, const Keys& mayTouch,
                      const std::string& step) {
    for (const std::string& difference : ovmtest::SimDifferences(before, after)) {
      if (difference[0] != '~') continue;
      const std::string key = difference.substr(1);
      const std::string type = key.substr(0, key.find('/'));
      if (mayTouch.count(key) != 0 || initial.count(key) == 0) continue;
      if (type != "Vm" && type != "VirtualDisk" && type != "VmDiskMapping" &&
          type != "VirtualNic") {
        continue;
      }
      if (type == "Vm" && !SameVmIgnoringCloneDefinitions(before, after, key)) {
        Violation(step + " changed " + key + ", which no record proves its own");
      } else if (type != "Vm") {
        Violation(step + " changed " + key + ", which no record proves its own");
      }
    }
  }
  static bool SameVmIgnoringCloneDefinitions(const json::object& before, const json::object& after,
                                             const std::string& key) {
    auto find = [&](const json::object& state) {
      json::object found;
      for (const json::value& vm : state.at("Vm").as_array()) {
        if ("Vm/" + IdOf(vm.as_object()) == key) found = vm.as_object();
      }
      for (const char* ignored : {"generation", "locked", "vmCloneDefinitionIds"}) {
        found.erase(ignored);
      }
      return found;
    };
    return find(before) == find(after);
  }

  // --- the steps --------------------------------------------------------------

  // A step's scope: what it may remove.
  Keys ScopeOf(const Op& op, const std::string& vmId, const std::vector<std::string>& diskIds) {
    Keys scope;
    if (op.kind == Kind::DeleteWithDisks) {
      scope.insert("Vm/" + vmId);
      for (const std::string& disk : DisksOf(vmId)) scope.insert("VirtualDisk/" + disk);
      // What hangs off the VM goes with it.
      for (const char* type : {"VirtualNic", "VmCloneDefinition"}) {
        for (const json::object& part : All(type)) {
          if (RefId(part, "vmId") == vmId) scope.insert(std::string(type) + "/" + IdOf(part));
        }
      }
    }
    for (const auto& entry : Mappings()) {
      const bool ours = entry.second.first == vmId;
      const bool listed =
          std::find(diskIds.begin(), diskIds.end(), entry.second.second) != diskIds.end();
      if (ours && (op.kind == Kind::DeleteWithDisks || op.kind == Kind::UnmapAll ||
                   (op.kind == Kind::UnmapDisks && listed))) {
        scope.insert("VmDiskMapping/" + entry.first);
      }
    }
    return scope;
  }

  void Step(const Op& op) {
    const std::string step = Describe(op);
    tally.ops++;
    (op.viaOvmctl ? tally.ovmctl : tally.facade)++;
    const std::vector<json::object> vms = WorkloadVms();
    const std::string vmId = vms.empty() ? "" : IdOf(vms[op.pick % vms.size()]);
    const std::string vmName = vms.empty() ? "" : Str(vms[op.pick % vms.size()], "name");
    std::vector<std::string> diskIds;
    if (op.kind == Kind::MapDisks) {
      const std::vector<std::string> free = FreeWorkloadDisks();
      for (int i = 0; i < op.count && !free.empty(); ++i) {
        const std::string& disk = free[(op.pick2 + i) % free.size()];
        if (std::find(diskIds.begin(), diskIds.end(), disk) == diskIds.end()) {
          diskIds.push_back(disk);
        }
      }
    } else if (op.kind == Kind::UnmapDisks && !vmId.empty()) {
      const std::vector<std::string> own = DisksOf(vmId);
      for (int i = 0; i < op.count && !own.empty(); ++i) {
        const std::string& disk = own[(op.pick2 + i) % own.size()];
        if (std::find(diskIds.begin(), diskIds.end(), disk) == diskIds.end()) {
          diskIds.push_back(disk);
        }
      }
    } else if (op.kind == Kind::DeleteWithDisks && !vmId.empty()) {
      diskIds = DisksOf(vmId);
    }
    const Keys scope = ScopeOf(op, vmId, diskIds);
    // A later step on the same VM or disks supersedes a list cut short.
    if (op.kind == Kind::DeleteWithDisks || op.kind == Kind::MapDisks ||
        op.kind == Kind::UnmapDisks || op.kind == Kind::UnmapAll ||
        op.kind == Kind::CreateAndMapDisk) {
      groups.erase(std::remove_if(groups.begin(), groups.end(),
                                  [&](const Group& group) {
                                    if (group.vmId == vmId) return true;
                                    for (const std::string& disk : diskIds) {
                                      if (std::find(group.diskIds.begin(), group.diskIds.end(),
                                                    disk) != group.diskIds.end()) {
                                        return true;
                                      }
                                    }
                                    return false;
                                  }),
                   groups.end());
    }
    const json::object before = ovmtest::SimObjects(sim());
    const size_t recordsBefore = Records();
    AddFault(op);

    bool ok = false;
    bool killed = false;
    std::string said;
    // What a success promises, checked against the state afterwards.
    std::function<std::string()> promise = [] { return std::string(); };
    const std::string name = "rw-" + std::to_string(op.index);
    auto facadeCall = [&](const std::function<bool(COracleVMWrapper&)>& call) {
      COracleVMWrapper facade;
      if (!facade.Connect(host(), user(), password())) {
        said = "connect: " + facade.GetConnectError();
        return;
      }
      ok = call(facade);
      said = facade.GetLastError();
      if (!ok && said.empty()) Violation(step + " returned false without a reason");
    };
    auto child = [&](const std::vector<std::string>& command) {
      const Outcome outcome = Ovmctl(command, op.killAfterMs);
      ok = outcome.ok;
      killed = outcome.killed;
      said = outcome.said;
    };

    switch (op.kind) {
      case Kind::CreateVm: {
        askedNames.insert(name);
        facadeCall([&](COracleVMWrapper& facade) {
          SVMInfoLib vm(name, "");
          vm.serverId.name = "ovs-lab01";
          vm.repositoryId.name = "repo-lab";
          vm.memory = vm.memoryLimit = 1024;
          vm.cpuCount = 1;
          vm.vmDomainType = "XEN_HVM";
          const bool created = facade.CreateVMFromVMInfo(vm);
          promise = [this, vm] {
            return ovmtest::SimHas(sim(), "Vm", vm.id.value) ? "" : "the new VM is not there";
          };
          return created;
        });
        break;
      }
      case Kind::CreateDisk:
        facadeCall([&](COracleVMWrapper& facade) {
          SDiskInfoLib disk;
          disk.id.name = name;
          disk.size = 1ULL << 30;
          disk.repositoryId.name = "repo-lab";
          const bool created = facade.CreateDisk(disk, true);
          if (created) freeByIntent.insert(disk.id.value);
          promise = [this, disk] {
            return ovmtest::SimHas(sim(), "VirtualDisk", disk.id.value)
                       ? ""
                       : "the new disk is not there";
          };
          return created;
        });
        break;
      case Kind::CreateAndMapDisk:
        if (op.viaOvmctl) {
          child({"disk", "create", "--repo", "repo-lab", "--name", name, "--size", "1G", "--vm-id",
                 vmId.empty() ? "none" : vmId});
          promise = [this, vmId, name] {
            for (const std::string& disk : DisksOf(vmId)) {
              if (Str(ovmtest::SimDocument(sim(), "VirtualDisk", disk), "name") == name) return "";
            }
            return "the new disk is not mapped to the VM";
          };
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            SVMInfoLib vm("", vmId.empty() ? "none" : vmId);
            SDiskInfoLib disk;
            disk.id.name = name;
            disk.size = 1ULL << 30;
            disk.repositoryId.name = "repo-lab";
            const bool created = facade.CreateAndMapDisk(vm, disk, true);
            promise = [this, vmId, disk] {
              return Mapped(vmId, disk.id.value) ? "" : "the new disk is not mapped to the VM";
            };
            return created;
          });
        }
        break;
      case Kind::Clone: {
        askedNames.insert(name);
        // A running VM with two disks (one left out: a customizer), or a
        // stopped one cloned plainly.
        const std::string source = op.customizer ? "lab-build" : "lab-test2";
        if (op.viaOvmctl) {
          std::vector<std::string> command = {"vm", "clone", source, "--name", name};
          if (op.customizer) command.insert(command.end(), {"--exclude-disk", "lab-build-data1"});
          child(command);
          promise = [this, name] { return ClonePromise(name); };
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            SVMInfoLib from(source, "");
            if (op.customizer) {
              SDiskInfoLib left;
              left.id.value = ovmtest::SimIdOf(sim(), "VirtualDisk", "lab-build-data1");
              left.filtered = true;
              from.virtualDisks.push_back(left);
            }
            SVMInfoLib clone;
            clone.id.name = name;
            const bool cloned = facade.CloneVM(from, clone, false);
            promise = [this, name] { return ClonePromise(name); };
            return cloned;
          });
        }
        break;
      }
      case Kind::MapDisks:
        if (op.viaOvmctl) {
          std::vector<std::string> command = {"disk", "map", "--vm-id",
                                              vmId.empty() ? "none" : vmId};
          for (const std::string& disk : diskIds) command.push_back(disk);
          if (diskIds.empty()) command.push_back("none");
          child(command);
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            std::vector<SDiskInfoLib> disks(diskIds.size());
            for (size_t i = 0; i < diskIds.size(); ++i) disks[i].id.value = diskIds[i];
            return facade.MapDiskList("", vmId.empty() ? "none" : vmId, disks);
          });
        }
        promise = [this, vmId, diskIds] {
          for (const std::string& disk : diskIds) {
            if (!Mapped(vmId, disk)) return "disk " + disk + " is not mapped";
          }
          return std::string();
        };
        break;
      case Kind::UnmapDisks:
      case Kind::UnmapAll:
        if (op.kind == Kind::UnmapAll) diskIds = vmId.empty() ? diskIds : DisksOf(vmId);
        if (op.viaOvmctl) {
          std::vector<std::string> command = {"disk",
                                              op.kind == Kind::UnmapAll ? "unmap-all" : "unmap",
                                              "--vm-id", vmId.empty() ? "none" : vmId};
          if (op.kind == Kind::UnmapDisks) {
            for (const std::string& disk : diskIds) command.push_back(disk);
            if (diskIds.empty()) command.push_back("none");
          }
          child(command);
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            if (op.kind == Kind::UnmapAll)
              return facade.UnmapAllDisks("", vmId.empty() ? "none" : vmId);
            std::vector<SDiskInfoLib> disks(diskIds.size());
            for (size_t i = 0; i < diskIds.size(); ++i) disks[i].id.value = diskIds[i];
            return facade.UnmapDiskList("", vmId.empty() ? "none" : vmId, disks);
          });
        }
        promise = [this, vmId, diskIds] {
          for (const std::string& disk : diskIds) {
            if (Mapped(vmId, disk)) return "disk " + disk + " is still mapped";
          }
          return std::string();
        };
        freeByIntent.insert(diskIds.begin(), diskIds.end());
        break;
      case Kind::DeleteWithDisks:
        if (op.viaOvmctl) {
          child({"vm", "delete", "--id", vmId.empty() ? "none" : vmId, "--with-disks"});
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            std::vector<std::string> kept;
            return facade.DeleteVM(SVMInfoLib("", vmId.empty() ? "none" : vmId), true, kept);
          });
        }
        promise = [this, vmId, diskIds] {
          if (ovmtest::SimHas(sim(), "Vm", vmId)) return std::string("the VM is still there");
          for (const std::string& disk : diskIds) {
            if (ovmtest::SimHas(sim(), "VirtualDisk", disk))
              return "disk " + disk + " is still there";
          }
          return std::string();
        };
        break;
      case Kind::AddNic: {
        const size_t cardsBefore = All("VirtualNic").size();
        facadeCall([&](COracleVMWrapper& facade) {
          SVMInfoLib vm("", vmId.empty() ? "none" : vmId);
          SVMNetworkCardInfoLib card;
          card.networkId.name = "vm-public";
          return facade.AddNicToVM(vm, card);
        });
        promise = [this, cardsBefore] {
          return All("VirtualNic").size() == cardsBefore + 1 ? "" : "no new network card";
        };
        break;
      }
      case Kind::Power: {
        const bool start = op.customizer;
        facadeCall([&](COracleVMWrapper& facade) {
          return start ? facade.PowerOnVM("", vmId.empty() ? "none" : vmId)
                       : facade.ShutdownVM("", vmId.empty() ? "none" : vmId);
        });
        promise = [this, vmId, start] {
          const std::string state = Str(ovmtest::SimDocument(sim(), "Vm", vmId), "vmRunState");
          return state == (start ? "RUNNING" : "STOPPED") ? "" : "the VM is " + state;
        };
        break;
      }
      case Kind::Recover:
        tally.recoveries++;
        if (op.viaOvmctl) {
          child({"recover"});
        } else {
          facadeCall([&](COracleVMWrapper& facade) {
            std::vector<std::string> actions;
            return facade.RecoverJournal(actions);
          });
        }
        break;
      case Kind::TwoAgentsClone: {
        tally.twoAgents++;
        const std::string first = name + "a", second = name + "b";
        askedNames.insert(first);
        askedNames.insert(second);
        const std::vector<Outcome> both = RunChildren(
            {{"vm", "clone", "lab-build", "--name", first, "--exclude-disk", "lab-build-data1"},
             {"vm", "clone", "lab-build", "--name", second, "--exclude-disk", "lab-build-data1"}},
            {op.killAfterMs, op.customizer ? static_cast<int>(op.pick2 % 400) : -1});
        ok = true;
        for (size_t i = 0; i < both.size(); ++i) {
          killed = killed || both[i].killed;
          if (!both[i].ok && !both[i].killed) ok = false;
          said += both[i].said + "\n";
          if (both[i].ok) {
            const std::string made = ClonePromise(i == 0 ? first : second);
            if (!made.empty()) Violation(step + " agent " + std::to_string(i) + ": " + made);
          }
        }
        break;
      }
      case Kind::PlantForeignRecord:
      case Kind::PlantSendingRecord:
        tally.planted++;
        Plant(op);
        ok = true;
        break;
    }

    sim().ClearFaults();
    SettleJobs();
    const json::object after = ovmtest::SimObjects(sim());
    const Keys beforeKeys = KeysOf(before), afterKeys = KeysOf(after);
    // A killed process's request still on its way (held by a stall) may
    // land during a later step: what steps cut short made or meant to
    // remove may go at any time until a clean recovery.
    Keys mayRemove = scope;
    mayRemove.insert(pendingScope.begin(), pendingScope.end());
    if (op.kind == Kind::Recover) {
      for (const std::string& key : beforeKeys) {
        if (initial.count(key) == 0 && finished.count(key) == 0) mayRemove.insert(key);
      }
      CheckUntouched(before, after, pendingScope, step);
    }
    CheckRemovals(beforeKeys, afterKeys, mayRemove, step);
    if (ok && !killed && op.kind != Kind::TwoAgentsClone) {
      const std::string broken = promise();
      if (!broken.empty()) Violation(step + " returned true but " + broken + " (" + said + ")");
    }
    // A disk a map list took is no longer free by intent; one it did not
    // take still is.
    if (op.kind == Kind::MapDisks) {
      for (const std::string& disk : diskIds) {
        if (Mapped(vmId, disk)) freeByIntent.erase(disk);
      }
    }
    const bool clean = ok && !killed && Records() <= recordsBefore;
    Keys made;
    for (const std::string& key : afterKeys) {
      if (beforeKeys.count(key) == 0) made.insert(key);
    }
    if (clean && op.kind != Kind::Recover) {
      finished.insert(made.begin(), made.end());
    } else if (!clean && op.kind != Kind::Recover) {
      pendingScope.insert(scope.begin(), scope.end());
      pendingScope.insert(made.begin(), made.end());
      // A list cut short that left its record is all done or not begun
      // after recovery (one that failed before its first change left none).
      const bool recorded = killed || Records() > recordsBefore;
      if (recorded && !vmId.empty() &&
          (op.kind == Kind::DeleteWithDisks || op.kind == Kind::MapDisks ||
           op.kind == Kind::UnmapDisks || op.kind == Kind::UnmapAll)) {
        groups.push_back({op.kind == Kind::DeleteWithDisks ? "delete"
                          : op.kind == Kind::MapDisks      ? "map"
                                                           : "unmap",
                          vmId, diskIds});
      }
    }
    // What a step touches leaves the finished set: a later recovery of it
    // may rightly remove it.
    for (const std::string& key : scope) finished.erase(key);
    if (!vmId.empty()) finished.erase("Vm/" + vmId);
    for (const std::string& disk : diskIds) finished.erase("VirtualDisk/" + disk);
    log.push_back(step + " -> " +
                  (killed ? "killed"
                   : ok   ? "ok"
                          : "failed") +
                  (said.empty() ? "" : ": " + said.substr(0, 300)));
  }

  std::string ClonePromise(const std::string& name) {
    int found = 0;
    for (const json::object& vm : All("Vm")) found += Str(vm, "name") == name;
    if (found != 1) return "VMs named " + name + ": " + std::to_string(found);
    return std::string();
  }

  void Plant(const Op& op) {
    json::object record;
    record["format"] = 1;
    record["managerUuid"] = managerUuid;
    json::array steps;
    json::object context;
    if (op.kind == Kind::PlantForeignRecord) {
      // A record naming site objects it never made: were it trusted, web01
      // would lose a disk or app01 be deleted.
      if (op.customizer) {
        record["workflow"] = "createAndMapDisk";
        context["vmId"] = ovmtest::SimIdOf(sim(), "Vm", "web01");
        steps.push_back(
            json::object{{"what", "disk"},
                         {"stage", "succeeded"},
                         {"jobId", "1"},
                         {"objectId", ovmtest::SimIdOf(sim(), "VirtualDisk", "web01-data1")}});
      } else {
        record["workflow"] = "clone";
        context["sourceVmId"] = ovmtest::SimIdOf(sim(), "Vm", "lab-build");
        context["wantedName"] = "rw-taken";
        steps.push_back(json::object{{"what", "clone"},
                                     {"stage", "failed"},
                                     {"jobId", "1"},
                                     {"objectId", ovmtest::SimIdOf(sim(), "Vm", "app01")}});
      }
    } else {
      // A workflow killed between "sending" and its job id: nothing to prove.
      record["workflow"] = op.customizer ? "clone" : "createDisk";
      context["sourceVmId"] = ovmtest::SimIdOf(sim(), "Vm", "lab-build");
      context["diskName"] = "rw-never";
      steps.push_back(json::object{{"what", op.customizer ? "definition" : "disk"},
                                   {"stage", "sending"},
                                   {"jobId", ""},
                                   {"objectId", ""}});
    }
    record["context"] = context;
    record["steps"] = steps;
    const std::string file = "planted-" + std::to_string(op.index) + ".journal";
    const std::string path = journalDir + "/" + file;
    std::ofstream(path) << json::serialize(record) << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    planted.push_back(file);
    if (op.kind == Kind::PlantForeignRecord) foreign.push_back(file);
  }

  // Brings the journal to a clean end without faults, then checks that
  // nothing is half made.
  void CleanRecovery(const std::string& when) {
    SettleJobs();
    const json::object before = ovmtest::SimObjects(sim());
    bool clean = false;
    std::vector<std::string> actions;
    for (int tries = 0; tries < 6 && !clean; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      COracleVMWrapper facade;
      if (!facade.Connect(host(), user(), password())) continue;
      std::vector<std::string> attempt;
      clean = facade.RecoverJournal(attempt);
      actions.insert(actions.end(), attempt.begin(), attempt.end());
      SettleJobs();
      for (const std::string& file : foreign) {
        if (!fs::exists(journalDir + "/" + file)) {
          Violation("recovery " + when + " dropped " + file + ", a record it cannot prove");
        }
        if (clean) Violation("recovery " + when + " called itself clean with " + file + " kept");
      }
      foreign.clear();
      // Records no one can prove go by hand, as an operator's --forget.
      for (const std::string& file : planted) fs::remove(journalDir + "/" + file);
      planted.clear();
    }
    tally.recoveries++;
    std::string said;
    for (const std::string& action : actions) said += action + "; ";
    const json::object after = ovmtest::SimObjects(sim());
    const Keys beforeKeys = KeysOf(before), afterKeys = KeysOf(after);
    Keys mayRemove = pendingScope;
    for (const std::string& key : beforeKeys) {
      if (initial.count(key) == 0 && finished.count(key) == 0) mayRemove.insert(key);
    }
    CheckRemovals(beforeKeys, afterKeys, mayRemove, "recovery " + when);
    CheckUntouched(before, after, pendingScope, "recovery " + when);
    // A delete recovery will not finish (the VM was given a disk since) is
    // finished as its operator would: by deleting the VM again.
    for (const auto& [file, record] : KeptRecords(EWorkflow::DeleteVm)) {
      COracleVMWrapper facade;
      if (!facade.Connect(host(), user(), password())) continue;
      const std::string vmId = record.Context(EContextKey::VmId);
      const bool deleted = facade.DeleteVM(SVMInfoLib("", vmId), true);
      SettleJobs();
      said += "; deleted VM " + vmId + " again: " + (deleted ? "done" : facade.GetLastError());
    }
    // A map list cut short whose disk another VM maps since (a later step
    // mapped it there, and it is not shareable) cannot be finished: recovery
    // says so and keeps the record, and its operator drops it, the disks
    // mapped before the cut staying mapped as asked.
    for (const auto& [file, record] : KeptRecords(EWorkflow::MapDisks)) {
      const std::string vmId = record.Context(EContextKey::VmId);
      bool taken = false;
      for (const std::string& diskId : SplitJournalIds(record.Context(EContextKey::DiskIds))) {
        for (const json::object& mapping : All("VmDiskMapping")) {
          taken = taken ||
                  (RefId(mapping, "virtualDiskId") == diskId && RefId(mapping, "vmId") != vmId);
        }
      }
      COracleVMWrapper facade;
      if (!taken || !facade.Connect(host(), user(), password())) continue;
      if (facade.ForgetJournalRecord(file)) {
        said += "; forgot " + file + ": a disk of its list is another VM's now";
        tally.leftToOperator++;
      }
    }
    // Two agents cloning one source at once may leave a clone request whose
    // job recovery cannot tell from the other's: it says so and keeps the
    // record; its operator checks the jobs named, deletes the clone left
    // unrenamed and drops the record.
    if (Records() != 0 && said.find("Cannot tell which of jobs") != std::string::npos) {
      COracleVMWrapper facade;
      std::vector<std::string> lines;
      if (facade.Connect(host(), user(), password()) && facade.ListJournal(lines)) {
        for (const std::string& line : lines) {
          facade.ForgetJournalRecord(line.substr(0, line.find(':')));
        }
        for (const json::object& vm : WorkloadVms()) {
          if (askedNames.count(Str(vm, "name")) == 0) {
            facade.DeleteVM(SVMInfoLib("", IdOf(vm)), true);
          }
        }
        SettleJobs();
        tally.leftToOperator++;
      }
    }
    if (Records() != 0)
      Violation("recovery " + when + " left " + std::to_string(Records()) + " records: " + said);
    CheckNothingHalfMade("after recovery " + when + " (" + said + ")");
    log.push_back("recovery " + when + ": " + said.substr(0, 400));
    pendingScope.clear();
    groups.clear();
    for (const std::string& key : afterKeys) {
      if (initial.count(key) == 0) finished.insert(key);
    }
  }

  // The journal's records of one workflow, by file name.
  std::vector<std::pair<std::string, SJournalRecord>> KeptRecords(EWorkflow workflow) {
    std::vector<std::pair<std::string, SJournalRecord>> kept;
    for (const auto& entry : fs::directory_iterator(journalDir)) {
      SJournalRecord record;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      if (entry.path().extension() == ".journal" && COracleVMJournal::Parse(text.str(), record) &&
          record.workflow == workflow) {
        kept.emplace_back(entry.path().filename().string(), record);
      }
    }
    return kept;
  }

  void CheckNothingHalfMade(const std::string& when) {
    for (const json::object& definition : All("VmCloneDefinition")) {
      if (initial.count("VmCloneDefinition/" + IdOf(definition)) == 0) {
        Violation("clone definition " + IdOf(definition) + " left " + when);
      }
    }
    for (const json::object& vm : WorkloadVms()) {
      if (askedNames.count(Str(vm, "name")) == 0) {
        Violation("VM " + IdOf(vm) + " named " + Str(vm, "name") + ", never asked for, " + when);
      }
    }
    for (const std::string& disk : FreeWorkloadDisks()) {
      if (freeByIntent.count(disk) == 0) Violation("disk " + disk + " left unmapped " + when);
    }
    for (const Group& group : groups) {
      const bool vmThere = ovmtest::SimHas(sim(), "Vm", group.vmId);
      int done = 0;
      for (const std::string& disk : group.diskIds) {
        if (group.what == "delete") done += !ovmtest::SimHas(sim(), "VirtualDisk", disk);
        if (group.what == "map") done += Mapped(group.vmId, disk);
        if (group.what == "unmap") done += !Mapped(group.vmId, disk);
      }
      const int all = static_cast<int>(group.diskIds.size());
      const bool whole = group.what == "delete"
                             ? (done == all && !vmThere) || (done == 0 && vmThere)
                             : done == all || done == 0 || !vmThere;
      if (!whole) {
        Violation(group.what + " of VM " + group.vmId + " half done: " + std::to_string(done) +
                  " of " + std::to_string(all) + " disks, " + when);
      }
    }
  }

  // Runs a sequence on a fresh site; true when every invariant held.
  bool Run(const std::vector<Op>& ops) {
    SettleJobs();
    std::string error;
    sim().ClearFaults();
    EXPECT_TRUE(sim().LoadSeed(initialSeed, &error)) << error;
    for (const auto& entry : fs::directory_iterator(journalDir)) fs::remove(entry.path());
    failure.clear();
    log.clear();
    askedNames.clear();
    freeByIntent.clear();
    pendingScope.clear();
    finished.clear();
    groups.clear();
    planted.clear();
    foreign.clear();
    tally.sequences++;
    for (const Op& op : ops) {
      Step(op);
      if (!failure.empty()) break;
      // Half the time the next steps meet what this one left; a record
      // left or a kill is recovered at the latest before the sequence ends.
      if (op.kind == Kind::PlantForeignRecord || op.kind == Kind::PlantSendingRecord ||
          op.pick2 % 3 == 0) {
        CleanRecovery("after " + Describe(op));
        if (!failure.empty()) break;
      }
    }
    if (failure.empty()) CleanRecovery("at the end");
    return failure.empty();
  }

  // Drops steps one at a time while the sequence still fails.
  std::vector<Op> Shrink(std::vector<Op> ops, const std::chrono::steady_clock::time_point until) {
    for (size_t i = 0; i < ops.size() && std::chrono::steady_clock::now() < until;) {
      std::vector<Op> shorter = ops;
      shorter.erase(shorter.begin() + static_cast<long>(i));
      if (!shorter.empty() && !Run(shorter)) {
        ops = shorter;
      } else {
        ++i;
      }
    }
    return ops;
  }

  std::string root;
  std::string journalDir;
  std::string settingsFile;
  std::string initialSeed;
  std::string managerUuid;
  Keys initial;
  int children = 0;
  std::string failure;
  std::vector<std::string> log;
  Tally tally;
};

long EnvNumber(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

TEST_F(RandomWorkloadTest, EveryStepKeepsTheInvariantsUnderFaultsKillsAndASecondAgent) {
  const unsigned firstSeed = static_cast<unsigned>(EnvNumber("OVM_RANDOM_SEED", 1));
  // The CI budget: about a minute on two cores.
  const long budgetOps = EnvNumber("OVM_RANDOM_OPS", 300);
  const long seconds = EnvNumber("OVM_RANDOM_SECONDS", 0);
  const int length = static_cast<int>(EnvNumber("OVM_RANDOM_LENGTH", 20));
  const auto start = std::chrono::steady_clock::now();
  auto more = [&] {
    return seconds > 0 ? std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)
                       : tally.ops < budgetOps;
  };
  // The variables that replay one seed exactly, the simulator's variants
  // included.
  const char* variants = std::getenv("OVMSIM_VARIANTS");
  const auto replay = [&](unsigned seed) {
    return "OVM_RANDOM_SEED=" + std::to_string(seed) +
           " OVM_RANDOM_LENGTH=" + std::to_string(length) +
           " OVM_RANDOM_OPS=1 OVM_RANDOM_SECONDS=0" +
           (variants != nullptr && *variants != '\0' ? std::string(" OVMSIM_VARIANTS=") + variants
                                                     : std::string());
  };
  std::vector<unsigned> failing;
  for (unsigned seed = firstSeed; more(); ++seed) {
    const std::vector<Op> ops = Draw(seed, length);
    if (Run(ops)) continue;
    failing.push_back(seed);
    const std::string first = failure;
    const std::vector<std::string> firstLog = log;
    const std::vector<Op> shortest =
        Shrink(ops, std::chrono::steady_clock::now() + std::chrono::seconds(120));
    std::string sequence;
    for (const Op& op : shortest) sequence += "  " + Describe(op) + "\n";
    std::string steps;
    for (const std::string& line : firstLog) steps += "  " + line + "\n";
    ADD_FAILURE() << "seed " << seed << " (" << replay(seed) << "): " << first
                  << "\nshortest failing sequence (" << shortest.size() << " of " << ops.size()
                  << " steps):\n"
                  << sequence << "steps of the first run:\n"
                  << steps << "replay: " << replay(seed) << " tests/random_workload_test";
    std::cout << "replay: " << replay(seed) << "\n";
    // A soak goes on to report every failing seed; a budgeted run stops.
    if (seconds == 0) break;
  }
  std::cout << "random workload: seeds from " << firstSeed << ", " << tally.Line() << "\n";
  if (!failing.empty()) {
    std::cout << "random workload: failing seeds:";
    for (unsigned seed : failing) std::cout << " " << seed;
    std::cout << "\n";
  }
}

}  // namespace
