// Virtual machines: inventory, configuration, create, power, delete, clone,
// and the clone definitions behind a customized clone.
#include <OracleVMSDKWrapper/FileUtil.h>
#include <strings.h>

#include <cstdint>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

// Pairs each read option with the property bit it asks for. VmList and VmShow hand this table to
// MaskFrom, so the spellings here must stay the same as in VmReadOptions.
const std::vector<std::pair<std::string, UINT64>> kVmBits = {
    {"--disks", VM_PROP_VM_DISK_LIST},
    {"--nics", VM_PROP_VM_NW_LIST},
    {"--server-version", VM_PROP_VM_HOST_INFO}};

// Shared by vm list and vm show, which turn the options into a mask in the same way. DetailsFlag
// comes from elsewhere and has no row in kVmBits.
std::vector<OptionDef> VmReadOptions() {
  return {Flag("--disks", "read the disk mappings, virtual and physical disks"),
          Flag("--nics", "read the network cards"),
          Flag("--server-version", "read the OVM version of the VM's server"), DetailsFlag()};
}

// ---- reads ----

std::vector<OptionDef> VmFilterOptions() {
  std::vector<OptionDef> options = {
      Value("--state", "STATE", "only VMs in this run state (RUNNING, STOPPED, ...; any case)")};
  // Ref makes the options for one kind of object, and its help text is replaced here because these
  // options filter rather than place a VM. The value name tells the forms apart: for pool, the
  // form taking an ID reads "only the VMs of this pool, by id", the other "..., by name (or id)".
  for (const auto& ref : {std::make_pair("pool", "only the VMs of this pool"),
                          std::make_pair("server", "only the VMs on this server"),
                          std::make_pair("repo", "only the VMs kept in this repository")}) {
    for (OptionDef def : Ref(ref.first, "", false)) {
      def.help =
          std::string(ref.second) + (def.valueName == "ID" ? ", by id" : ", by name (or id)");
      options.push_back(def);
    }
  }
  return options;
}

// Whether ref is the object a --KEY NAME or --KEY-id ID option names.
bool RefMatches(const Args& args, const std::string& key, const SIdInfoLib& ref) {
  // A filter not given matches everything, so VmList can test pool, server and repository in one
  // condition without asking first which were used.
  if (!args.HasRef(key)) return true;
  const std::string id = args.RefId(key);
  // An id decides alone when there is one, and its letter case does not matter. Without an id the
  // name must match exactly: a filter for "Lab" does not keep a VM of the pool "lab".
  return id.empty() ? ref.name == args.RefName(key)
                    : strcasecmp(ref.value.c_str(), id.c_str()) == 0;
}

// The run states the manager gives a VM.
const char* const kRunStates[] = {"RUNNING",   "STARTING", "STOPPING", "STOPPED",
                                  "SUSPENDED", "TEMPLATE", "ERROR",    "UNKNOWN"};

// Compares without regard to case, as the filter in VmList does, so a state accepted here, such as
// "running", also finds the VMs in RUNNING.
bool KnownRunState(const std::string& state) {
  for (const char* known : kRunStates) {
    if (strcasecmp(known, state.c_str()) == 0) return true;
  }
  return false;
}

// A filter naming no object is a mistake, not an empty answer: kOk when
// each one given names an object, else the exit status to return.
int CheckFilterObjects(Context& ctx, const Args& args) {
  // Each object is read with the minimal properties and then dropped, since only whether it exists
  // counts here. The checks run in the order pool, server, repository, and the first one that
  // fails sets the exit status.
  if (args.HasRef("pool")) {
    SPoolInfoLib pool;
    if (!ctx.facade().GetPoolInfo(args.RefName("pool"), args.RefId("pool"), pool, MIN_VM_PROPS)) {
      return ctx.NotFound("pool", "pool", args.RefName("pool"), args.RefId("pool"));
    }
  }
  if (args.HasRef("server")) {
    SHostInfoLib host;
    if (!ctx.facade().GetHostInfo(args.RefName("server"), args.RefId("server"), host,
                                  MIN_VM_PROPS)) {
      return ctx.NotFound("server", "server", args.RefName("server"), args.RefId("server"));
    }
  }
  if (args.HasRef("repo")) {
    SRepositoryInfoLib repo;
    if (!ctx.facade().GetRepositoryInfo(args.RefName("repo"), args.RefId("repo"), repo,
                                        MIN_VM_PROPS)) {
      return ctx.NotFound("repository", "repo", args.RefName("repo"), args.RefId("repo"));
    }
  }
  return kOk;
}

int VmList(Context& ctx, const Args& args) {
  // Checked before connecting, so a mistyped state is answered without asking the manager
  // anything. The message lists the states from kRunStates, the same table that decides.
  if (args.Has("--state") && !KnownRunState(args.Get("--state"))) {
    std::string states;
    for (const char* known : kRunStates)
      states += (states.empty() ? "" : ", ") + std::string(known);
    return ctx.Usage("--state " + args.Get("--state") + " is no run state; the states are " +
                     states + " (any case)");
  }
  // A status other than zero ends the command and becomes its exit status. This form, used all
  // through these commands, relies on kOk being zero.
  if (const int failed = ctx.Connect()) return failed;
  if (const int unknown = CheckFilterObjects(ctx, args)) return unknown;
  std::vector<SVMInfoLib>& all = KeptUntilExit<SVMInfoLib>();
  // One mask decides what is read and is also given to PrintList below, so that the output can go
  // by what was really asked for.
  const UINT64 mask = MaskFrom(args, kVmBits);
  if (!ctx.facade().GetVMInfoList(all, mask)) {
    return ctx.ListFailed("VMs");
  }
  // Every name, not only those the filters keep: the completion offers them.
  RememberNames(ctx, "vm", all);
  std::vector<SVMInfoLib>& vms = KeptUntilExit<SVMInfoLib>();
  // The kept VMs are moved out of the full list, which leaves hollow entries behind. Whatever
  // needs the full list, such as RememberNames above, must therefore come before this loop.
  for (SVMInfoLib& vm : all) {
    if (args.Has("--state") &&
        strcasecmp(vm.vmRunState.c_str(), args.Get("--state").c_str()) != 0) {
      continue;
    }
    // The filters add up: a VM stays only when it passes the state test and all three of these.
    // Each compares the reference stored in the VM record, so no further read is needed per VM.
    if (!RefMatches(args, "pool", vm.serverPoolId) || !RefMatches(args, "server", vm.serverId) ||
        !RefMatches(args, "repo", vm.repositoryId)) {
      continue;
    }
    vms.push_back(std::move(vm));
  }
  PrintList(
      ctx.listView(), vms,
      {"NAME", "ID", "STATE", "SERVER", "POOL", "CPUS", "MEMORY", "DISKS", "NICS"},
      [](const SVMInfoLib& vm) {
        // One row, in the order of the headings above; a new column needs a change in both places.
        // The record holds memory in MiB and it is multiplied up to bytes for FormatSize: 2048
        // becomes 2147483648. The disk and card counts are the sizes of the id lists.
        return std::vector<std::string>{RefText(vm.id),
                                        vm.id.value,
                                        OrDash(vm.vmRunState),
                                        RefText(vm.serverId),
                                        RefText(vm.serverPoolId),
                                        std::to_string(vm.cpuCount),
                                        FormatSize(vm.memory * 1024 * 1024),
                                        std::to_string(vm.vmDiskMappingIds.size()),
                                        std::to_string(vm.virtualNicIds.size())};
      },
      mask);
  return kOk;
}

int VmShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm;
  const UINT64 mask = MaskFrom(args, kVmBits);
  // The name and the id are both passed on as the command line gave them, and the read fills the
  // whole record, including the id that is reported below.
  if (!ctx.facade().GetVMInfo(args.name, args.id, vm, mask)) {
    return ctx.NotFound("VM", "vm", args.name, args.id);
  }
  return ctx.Report(ToJson(vm, mask), vm.id.value, [&] {
    // The disk and network parts are printed only when their bits were in the mask. Otherwise a
    // list that was never read would look like a VM without disks or cards.
    PrintVm(vm, (mask & VM_PROP_VM_DISK_LIST) != 0, (mask & VM_PROP_VM_NW_LIST) != 0);
  });
}

int VmConfig(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  std::string text;
  const bool file = args.Has("--file");
  // Both calls fill the same text, so the error and the printing below serve either form.
  const bool read = file ? ctx.facade().GetVMConfigFileContent(args.name, args.id, text)
                         : ctx.facade().GetVMConfigJSON(args.name, args.id, text);
  if (!read) return ctx.Refused("cannot read the configuration of VM " + Named(args.name, args.id));
  // The configuration file is plain text, so for JSON output it is wrapped in an object. Without
  // --file the text is the manager's JSON already and is printed the same way with or without
  // --json.
  if (file && ctx.json()) {
    PrintJson(json::object{{"cfgFileContent", text}});
    return kOk;
  }
  std::cout << ShownLines(text);
  // An empty configuration still gives one line end.
  if (text.empty()) std::cout << "\n";
  return kOk;
}

// ---- create ----

// The document of --from-json: a file by the file rule, or "-" standard
// input, bounded alike. False with the reason.
bool ReadInput(const std::string& path, std::string& text, std::string& reason) {
  // Both ways in share one limit, kDocumentLimit. VmCreate puts the reason after "cannot read
  // --from-json: ".
  if (path != "-") return FileUtil::ReadRegularFile(path, FileUtil::kDocumentLimit, text, reason);
  text.clear();
  char chunk[65536];
  // The last chunk is usually short: read then fails, but gcount still tells how many bytes came.
  // For 100000 bytes the rounds bring 65536 and 34464, and the next one brings 0 and ends the
  // loop. Without the gcount test the tail would be lost.
  while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
    const size_t got = static_cast<size_t>(std::cin.gcount());
    // Tested before appending, so the text never grows past the limit; input of exactly the limit
    // is still accepted.
    if (text.size() + got > FileUtil::kDocumentLimit) {
      reason =
          "standard input holds more than " + std::to_string(FileUtil::kDocumentLimit) + " bytes";
      // Cleared so that the caller is not left with the first part of a document that was refused.
      text.clear();
      return false;
    }
    text.append(chunk, got);
  }
  return true;
}

// The manager lets two VMs carry one name, and a name is how people (and
// ovmctl's own commands) find a VM: a new VM takes a name no other VM or
// template holds unless --allow-duplicate-name. kOk, or the exit status.
int RefuseTakenName(Context& ctx, const Args& args, const std::string& name) {
  // An empty name means there is nothing to compare, as when a saved JSON file holds no name that
  // is a string.
  if (name.empty() || args.Has("--allow-duplicate-name")) return kOk;
  std::vector<SVMInfoLib> vms;
  // A failed list stops the command: without the list, nobody can tell whether the name is free.
  if (!ctx.facade().GetVMInfoList(vms, MIN_VM_PROPS)) return ctx.ListFailed("VMs");
  for (const SVMInfoLib& vm : vms) {
    // The match is exact, so "web01" and "Web01" count as two names. The list is not narrowed to a
    // pool or server, so a VM of that name anywhere in it refuses the new one.
    if (vm.id.name == name) {
      return ctx.Failed(
          "the name " + name + " is taken by VM id " + vm.id.value + "; nothing was sent",
          "choose another --name, or add --allow-duplicate-name to make a second "
          "VM of that name");
    }
  }
  return kOk;
}

// Used by vm create and vm clone, the two commands that call RefuseTakenName, which looks for this
// very spelling.
OptionDef AllowDuplicateNameFlag() {
  return Flag("--allow-duplicate-name", "make the VM even when another VM carries its name");
}

// Checks all it can from the command line and the file first, and only then connects, tests the
// name and creates. A usage mistake therefore ends the command before the manager is contacted.
// The record starts as the request and, after a successful creation, is what gets shown.
int VmCreate(Context& ctx, const Args& args) {
  SVMInfoLib vm;
  vm.id.name = args.Get("--name");
  vm.serverId.name = args.RefName("server");
  vm.serverId.value = args.RefId("server");
  vm.serverPoolId.name = args.RefName("pool");
  vm.serverPoolId.value = args.RefId("pool");
  vm.repositoryId.name = args.RefName("repo");
  vm.repositoryId.value = args.RefId("repo");
  // A pool is enough at this point because a saved JSON file may go to one; the branch for options
  // below asks for a server as well.
  if (!args.HasRef("server") && !args.HasRef("pool")) {
    return ctx.Usage("say where the VM runs: --server NAME or --pool NAME (or their -id forms)");
  }

  std::string config;
  const std::string from = args.Get("--from-json");
  if (!from.empty()) {
    // These values come from the document when there is one, so giving them beside it is refused
    // instead of being dropped silently.
    for (const char* option : {"--memory", "--memory-limit", "--cpus", "--domain-type"}) {
      if (args.Has(option)) {
        return ctx.Usage(std::string(option) +
                         " goes with a VM made from options; edit the "
                         "saved JSON instead");
      }
    }
    std::string why;
    if (!ReadInput(from, config, why)) return ctx.Usage("cannot read --from-json: " + why);
    boost::system::error_code error;
    // This parse only checks that the text is a JSON object, and the error code form reports bad
    // input without throwing. What is sent later is the text itself, so parts of the document this
    // code does not know are kept.
    const json::value parsed = json::parse(config, error);
    if (error || !parsed.is_object()) {
      return ctx.Usage(from + " is not a JSON object (save one with: ovmctl vm config VM > FILE)");
    }
  } else {
    if (vm.id.name.empty()) return ctx.Usage("a new VM needs --name NAME");
    // The manager places a VM made from a record on a server.
    if (!args.HasRef("server")) {
      return ctx.Usage(
          "a VM made from options needs --server NAME (a saved JSON file, "
          "--from-json, can go to a pool)");
    }
    // The default is 1 GiB, held in bytes until the record is filled. The second argument of
    // ParseSize is the unit of a bare number, here one MiB, so 2048 and 2G mean the same.
    uint64_t memory = 1024ull * 1024 * 1024;
    if (args.Has("--memory") && !ParseSize(args.Get("--memory"), 1024 * 1024, memory)) {
      return ctx.Usage("--memory takes a size such as 2G or 2048M (a bare number is MiB)");
    }
    // Starts from the memory already parsed, so this must come after it: --memory 2G alone gives a
    // limit of 2G too.
    uint64_t limit = memory;
    if (args.Has("--memory-limit") && !ParseSize(args.Get("--memory-limit"), 1024 * 1024, limit)) {
      return ctx.Usage("--memory-limit takes a size such as 4G (a bare number is MiB)");
    }
    // The manager counts memory in whole MiB: less would be sent as 0.
    if (memory < 1024 * 1024 || limit < 1024 * 1024) {
      return ctx.Usage("--memory and --memory-limit take at least 1M");
    }
    int64_t cpus = 1;
    // The manager keeps a count in 32 bits: more would wrap there.
    if (args.Has("--cpus") &&
        (!ParseCount(args.Get("--cpus"), cpus) || cpus < 1 || cpus > INT32_MAX)) {
      return ctx.Usage("--cpus takes a whole number from 1 to 2147483647");
    }
    // Whole division drops a part of a MiB: 1572864 bytes, one and a half MiB, are sent as 1. The
    // test for at least 1M above is what keeps the result from being 0.
    vm.memory = memory / (1024 * 1024);
    vm.memoryLimit = limit / (1024 * 1024);
    vm.cpuCount = cpus;
    vm.vmDomainType = args.Has("--domain-type") ? args.Get("--domain-type") : "XEN_HVM";
    vm.description = args.Get("--description");
  }

  if (const int failed = ctx.Connect()) return failed;
  std::string name = vm.id.name;
  // A --name given wins over the one in the file. The same text passed the parse above as an
  // object, so as_object finds one here. The name is looked up only for the duplicate test;
  // vm.id.name stays empty.
  if (name.empty() && !from.empty()) {
    // Kept from the saved configuration.
    const json::value* saved = json::parse(config).as_object().if_contains("name");
    if (saved != nullptr && saved->is_string()) name = std::string(saved->as_string());
  }
  if (const int taken = RefuseTakenName(ctx, args, name)) return taken;
  // The record goes in with the name and place asked for and comes back describing the new VM. Its
  // id is empty before the call, which is why an id after a failure shows that the VM was made.
  const bool made = from.empty() ? ctx.facade().CreateVMFromVMInfo(vm)
                                 : ctx.facade().CreateVMFromJSON(config, vm);
  if (!made) {
    // The job named the new VM: only its read-back failed.
    if (!vm.id.value.empty()) return ctx.CreatedButUnread("VM " + vm.id.name, vm.id.value);
    return ctx.Refused("cannot create VM" + (vm.id.name.empty() ? "" : " " + vm.id.name));
  }
  // The disk and network parts are left out of the text, as both flags to PrintVm are false.
  return ctx.Report(ToJson(vm, kFullRecords), vm.id.value, [&] {
    std::cout << "Created VM " << Shown(vm.id.name) << ".\n\n";
    PrintVm(vm, false, false);
  });
}

// ---- power and delete ----

// The VM the command names, read for its name and id; kOk, or the exit
// status to return.
int FindVm(Context& ctx, const Args& args, SVMInfoLib& vm) {
  if (!ctx.facade().GetVMInfo(args.name, args.id, vm, kFullRecords)) {
    return ctx.NotFound("VM", "vm", args.name, args.id);
  }
  return kOk;
}

// The one path behind the four power commands. "action" completes "cannot ... VM" and is also the
// JSON value, while "done" completes the success line: for VmPowerOff they are "power off" and
// "powered off".
int Power(Context& ctx, const Args& args, EVMPowerStateChange change, const char* action,
          const char* done) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm;
  // Reading the VM first gives the change both its name and its id, however the user named it, and
  // gives the state for the error message.
  if (const int missing = FindVm(ctx, args, vm)) return missing;
  if (!ctx.facade().ChangeVMPowerState(vm.id.name, vm.id.value, change)) {
    // The state shown is the one read before the attempt, so a refused start can end with "(it is
    // RUNNING)".
    return ctx.Refused(std::string("cannot ") + action + " VM " + RefText(vm.id) + " (it is " +
                       OrDash(vm.vmRunState) + ")");
  }
  return ctx.Done("VM " + RefText(vm.id) + " " + done + ".",
                  json::object{{"vm", ToJson(vm.id)}, {"action", action}, {"ok", true}});
}

int VmStart(Context& ctx, const Args& args) {
  return Power(ctx, args, VM_POWER_START, "start", "started");
}
// Sends STOP, which asks the guest to stop, where VmPowerOff sends KILL and cuts the power at
// once.
int VmShutdown(Context& ctx, const Args& args) {
  return Power(ctx, args, VM_POWER_STOP, "shut down", "shut down");
}
int VmPowerOff(Context& ctx, const Args& args) {
  return Power(ctx, args, VM_POWER_KILL, "power off", "powered off");
}
int VmRestart(Context& ctx, const Args& args) {
  return Power(ctx, args, VM_POWER_RESTART, "restart", "restarted");
}

int VmDelete(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const bool withDisks = args.Has("--with-disks");
  // The library counts a VM already gone as deleted; a read before tells
  // the two apart for the user.
  SVMInfoLib vm(args.name, args.id);
  const bool existed = ctx.facade().GetVMInfo(args.name, args.id, vm, kFullRecords);
  // Names are not unique and not kept: a name found nowhere may never have
  // been a VM's. Only an id tells that the VM it named is gone.
  if (!existed && args.id.empty()) {
    // Only an answer of NotFound means that no VM has the name. Any other failure of the read,
    // such as a lost connection, is reported as a refusal and says nothing about whether the VM
    // exists.
    if (ctx.facade().GetLastErrorInfo().kind != EOutcomeKind::NotFound) {
      return ctx.Refused("cannot find VM " + args.name, "vm");
    }
    return ctx.Failed("cannot find VM " + args.name + ": " + ctx.facade().GetLastError(),
                      "by name, a VM not found cannot be told deleted: ovmctl vm list shows the "
                      "VMs and their ids, and vm delete ID counts a VM already gone as deleted");
  }
  // Only a command with an id gets here without a VM. The record is built again from what was
  // typed, whatever the failed read left in it, so the deletion and the message name what the user
  // asked for.
  if (!existed) vm = SVMInfoLib(args.name, args.id);
  std::vector<std::string> kept;
  // A fresh record with just the name and id is passed, not the full one read above. The call
  // fills the list of disks it kept, which the message and the JSON below both use.
  if (!ctx.facade().DeleteVM(SVMInfoLib(vm.id.name, vm.id.value), withDisks, kept)) {
    return ctx.Refused("cannot delete VM " + Named(args.name, args.id));
  }
  const std::string named = Named(vm.id.name, vm.id.value);
  // The text for a deleted VM has no full stop yet; exactly one of the three conditions below
  // finishes it. With two disks kept it reads "VM ... deleted with its virtual disks but 2 disks,
  // which other VMs map, kept: ID, ID."
  std::string message =
      existed ? "VM " + named + " deleted" : "VM " + named + " is already gone; nothing deleted.";
  if (existed && !withDisks) message += ".";
  if (existed && withDisks && kept.empty()) message += " with its virtual disks.";
  if (existed && withDisks && !kept.empty()) {
    std::string disks;
    for (const std::string& id : kept) disks += (disks.empty() ? "" : ", ") + id;
    message += " with its virtual disks but " + std::to_string(kept.size()) +
               (kept.size() == 1 ? " disk, which another VM maps, kept: "
                                 : " disks, which other VMs map, kept: ") +
               disks + ".";
  }
  return ctx.Done(message, json::object{{"vm", ToJsonKnown(vm.id)},
                                        {"action", "delete"},
                                        {"withDisks", withDisks},
                                        {"alreadyGone", !existed},
                                        {"keptDiskIds", ToJsonList(kept)},
                                        {"ok", true}});
}

// ---- clone ----

// Reads the VM with its disks and marks the disks named by --exclude-disk
// (an id in any letter case, or a name) as left out. kOk, or the exit
// status to return.
int ReadMarkedVm(Context& ctx, const Args& args, SVMInfoLib& vm) {
  // The disk list has to be asked for besides the full records, because the marks are set on the
  // entries of virtualDisks.
  if (!ctx.facade().GetVMInfo(args.name, args.id, vm, kFullRecords | VM_PROP_VM_DISK_LIST)) {
    return ctx.NotFound("VM", "vm", args.name, args.id);
  }
  for (const std::string& wanted : args.All("--exclude-disk")) {
    bool found = false;
    // The loop goes on after a match: disk names may repeat, and then every disk of that name is
    // marked.
    for (SDiskInfoLib& disk : vm.virtualDisks) {
      if (strcasecmp(disk.id.value.c_str(), wanted.c_str()) == 0 || disk.id.name == wanted) {
        disk.filtered = true;
        found = true;
      }
    }
    // A disk that matches nothing is an error, since going on would copy a disk the user wanted
    // left out. Nothing has been changed at this point, as the marks live only in this record.
    if (!found) {
      return ctx.Usage("VM " + vm.id.name + " has no virtual disk '" + wanted +
                       "' (ovmctl disk list --vm " + vm.id.name + " shows its disks)");
    }
  }
  return kOk;
}

// A name is looked up to get the object's id, while an id is passed on without a lookup. With
// neither, the id stays empty, which the options describe as keeping the VM's own pool or
// repository.
bool ResolvePlacement(Context& ctx, const Args& args, SVMInfoLib& clone, std::string& failed) {
  if (!args.RefName("pool").empty()) {
    SPoolInfoLib pool;
    if (!ctx.facade().GetPoolInfo(args.RefName("pool"), "", pool, MIN_VM_PROPS)) {
      failed = "cannot find pool " + args.RefName("pool");
      return false;
    }
    clone.serverPoolId = pool.id;
  } else {
    clone.serverPoolId.value = args.RefId("pool");
  }
  if (!args.RefName("repo").empty()) {
    SRepositoryInfoLib repo;
    if (!ctx.facade().GetRepositoryInfo(args.RefName("repo"), "", repo, MIN_VM_PROPS)) {
      failed = "cannot find repository " + args.RefName("repo");
      return false;
    }
    clone.repositoryId = repo.id;
  } else {
    clone.repositoryId.value = args.RefId("repo");
  }
  return true;
}

int PrintClonePlan(Context& ctx, const SVMInfoLib& source) {
  // The library itself is asked which way it would clone, on the record that carries the exclusion
  // marks, so the plan follows its choice.
  const bool customizer = ctx.facade().ShouldUseCloneCustomizer(source);
  json::array copied;
  std::vector<std::vector<std::string>> rows;
  for (const SDiskInfoLib& disk : source.virtualDisks) {
    // Without a customizer every virtual disk is copied, a CD-ROM image too. With one, the later
    // test wins: a CD-ROM that was also excluded shows as "left out", not as "not copied
    // (CD-ROM)".
    const bool cdrom = disk.diskType == "VIRTUAL_CDROM";
    std::string fate = "copied";
    if (customizer && cdrom) fate = "not copied (CD-ROM)";
    if (customizer && disk.filtered) fate = "left out";
    // Compares the very word set above, so changing that word in one place only would empty the
    // JSON list.
    if (fate == "copied") copied.push_back(ToJson(disk.id));
    rows.push_back({RefText(disk.id), disk.id.value, FormatSize(disk.size), fate});
  }
  // Physical disks appear in the table alone; the JSON lists only the virtual disks that would be
  // copied.
  for (const SStorageElementInfoLib& element : source.physicalDisks) {
    rows.push_back({OrDash(element.name), element.id.value, FormatSize(element.size),
                    "not copied (physical)"});
  }
  if (ctx.json()) {
    PrintJson(json::object{
        {"vm", ToJson(source.id)}, {"cloneCustomizer", customizer}, {"copiedDisks", copied}});
    return kOk;
  }
  std::cout << "A clone of " << Shown(source.id.name) << " would use "
            << (customizer ? "a clone customizer (only the disks marked copied are cloned)"
                           : "a plain clone (every disk is copied)")
            << ".\n\n";
  PrintTable({"DISK", "ID", "SIZE", "IN THE CLONE"}, rows);
  return kOk;
}

int VmClone(Context& ctx, const Args& args) {
  const bool dryRun = args.Has("--dry-run");
  // The name is checked here because a dry run has no need of one.
  if (!dryRun && !args.Has("--name")) return ctx.Usage("the clone needs --name NAME");
  if (dryRun && ctx.quiet()) {
    return ctx.Usage(
        "-q has no meaning with --dry-run, which makes nothing (--json gives the plan)");
  }
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib source;
  const int marked = ReadMarkedVm(ctx, args, source);
  if (marked != kOk) return marked;
  // The plan is printed before placement and name are looked at, so --pool, --repo and --name have
  // no effect on a dry run.
  if (dryRun) return PrintClonePlan(ctx, source);

  SVMInfoLib clone;
  clone.id.name = args.Get("--name");
  std::string failed;
  if (!ResolvePlacement(ctx, args, clone, failed)) return ctx.Refused(failed);
  if (const int taken = RefuseTakenName(ctx, args, clone.id.name)) return taken;
  // The source carries the marks from ReadMarkedVm, and that is how the excluded disks reach the
  // library. The clone holds the name and place asked for, and is then reported as the new VM.
  if (!ctx.facade().CloneVM(source, clone, args.Has("--template"))) {
    return ctx.Refused("cannot clone VM " + source.id.name);
  }
  return ctx.Report(ToJson(clone), clone.id.value, [&] {
    std::cout << "Cloned VM " << Shown(source.id.name) << " to " << Shown(clone.id.name) << ".\n\n";
    PrintVm(clone, true, true);
  });
}

// ---- clone definitions ----

int CloneDefCreate(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm;
  // Marks the disks as for a clone, so the same --exclude-disk values describe the same choice
  // here.
  const int marked = ReadMarkedVm(ctx, args, vm);
  if (marked != kOk) return marked;
  SVMCloneDefinitionInfoLib definition;
  if (!ctx.facade().CreateVMCloneCustomizer(vm, definition)) {
    return ctx.Refused("cannot create a clone definition for VM " + vm.id.name);
  }
  return ctx.Done("Created clone definition " + definition.name + " (id " + definition.id.value +
                      ") on VM " + vm.id.name + ".",
                  ToJson(definition), definition.id.value);
}

int CloneDefDelete(Context& ctx, const Args& args) {
  // Each clone names its definition for itself: only a name given picks one.
  if (!args.Has("--name")) {
    return ctx.Usage("say which definitions: --name NAME (ovmctl clonedef create prints it)");
  }
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm(args.name, args.id);
  // The VM is read first so that the definitions are deleted by its id even when the command gave
  // a name, and so that a VM not found is reported as such.
  if (!ctx.facade().GetVMInfo(args.name, args.id, vm, MIN_VM_PROPS)) {
    return ctx.NotFound("VM", "vm", args.name, args.id);
  }
  const std::string name = args.Get("--name");
  ctx.facade().DeleteVMCloneDefinition(vm.id.value, name);
  return ctx.Done("Clone definitions named " + name + " on VM " + vm.id.name + " deleted.",
                  json::object{{"vm", ToJson(vm.id)}, {"name", name}, {"ok", true}});
}

}  // namespace

// One Command is filled again and again, and push_back stores a copy each time, so later changes
// do not reach the commands already added. Assigning {} between them drops the old object, options
// and notes.
void AddVmCommands(std::vector<Command>& commands) {
  Command c;
  c.noun = "vm";
  c.verb = "list";
  c.summary = "every VM, or those the filters choose";
  c.options = VmReadOptions();
  for (const OptionDef& filter : VmFilterOptions()) c.options.push_back(filter);
  c.run = VmList;
  commands.push_back(c);

  // Goes on from the list command without a reset: the noun stays, and the options are replaced so
  // that the filters do not carry over to show.
  c.options = VmReadOptions();
  c.verb = "show";
  c.summary = "one VM, with its disks and network cards as asked";
  c.object = "VM";
  c.run = VmShow;
  commands.push_back(c);

  c = {};
  c.noun = "vm";
  c.object = "VM";
  c.verb = "config";
  c.summary = "the VM's configuration as the manager's JSON (or, with --file, its file text)";
  c.options = {Flag("--file", "the configuration file's text instead of the JSON")};
  c.notes = "The JSON can be saved and given to ovmctl vm create --from-json.";
  c.run = VmConfig;
  c.noQuiet = "a configuration is no id";
  commands.push_back(c);

  c = {};
  c.noun = "vm";
  c.verb = "create";
  c.summary = "create a VM from a saved JSON file or from options, and show it";
  c.options = {Value("--name", "NAME", "name of the new VM (kept from the JSON file if not given)"),
               Value("--from-json", "FILE",
                     "a VM's saved JSON (ovmctl vm config VM > FILE); - for standard input")};
  // Ref gives several options for one object, its name and id forms, so they are added one by one.
  for (const auto& ref : Ref("server", "the server to run on", false)) c.options.push_back(ref);
  for (const auto& ref : Ref("pool", "the pool to run in (the server's pool wins)", false)) {
    c.options.push_back(ref);
  }
  for (const auto& ref : Ref("repo", "the repository for the VM's files", true)) {
    c.options.push_back(ref);
  }
  c.options.push_back(Value("--memory", "SIZE", "memory, e.g. 2G (default 1G)"));
  c.options.push_back(Value("--memory-limit", "SIZE", "memory limit (default: the memory)"));
  c.options.push_back(Value("--cpus", "N", "virtual CPUs (default 1)"));
  c.options.push_back(Value("--domain-type", "TYPE", "XEN_HVM (default), XEN_PVM, ..."));
  c.options.push_back(Value("--description", "TEXT", "description"));
  c.options.push_back(AllowDuplicateNameFlag());
  c.notes =
      "From options the VM needs --name and --server; from a JSON file a pool is enough.\n"
      "Examples:\n"
      "  ovmctl vm create --name test01 --server ovs-lab01 --repo repo-lab --memory 2G --cpus 2\n"
      "  ovmctl vm config web01 > web01.json\n"
      "  ovmctl vm create --from-json web01.json --name web03 --pool pool-prod --repo repo-prod";
  c.run = VmCreate;
  commands.push_back(c);

  struct PowerVerb {
    const char* verb;
    const char* summary;
    Handler run;
  };
  const PowerVerb power[] = {
      {"start", "power a VM on", VmStart},
      {"shutdown", "shut a VM down (the guest is asked to stop)", VmShutdown},
      {"poweroff", "power a VM off at once", VmPowerOff},
      {"restart", "restart a VM", VmRestart},
  };
  // The power commands differ only in verb, summary and handler. A new one needs a row in the
  // table and a short handler that calls Power.
  for (const PowerVerb& verb : power) {
    c = {};
    c.noun = "vm";
    c.verb = verb.verb;
    c.summary = verb.summary;
    c.object = "VM";
    c.run = verb.run;
    commands.push_back(c);
  }

  c = {};
  c.noun = "vm";
  c.verb = "delete";
  c.summary = "delete a VM (named by id, a VM already gone counts as deleted)";
  c.notes =
      "By name, a VM not found is an error: names are not unique and not kept, so not\n"
      "finding one cannot prove that it was deleted.";
  c.object = "VM";
  c.options = {Flag("--with-disks",
                    "first unmap every disk and delete the virtual disks (CD-ROM images and "
                    "physical disks stay)")};
  c.run = VmDelete;
  commands.push_back(c);

  c = {};
  c.noun = "vm";
  c.verb = "clone";
  c.summary = "clone a VM, leaving out the disks named, and show the clone";
  c.object = "VM";
  // The help does not call the name required, since --dry-run works without it; VmClone makes that
  // check itself.
  c.options = {Value("--name", "NAME", "name of the clone")};
  for (const auto& ref : Ref("pool", "the clone's pool (default: the VM's)", false)) {
    c.options.push_back(ref);
  }
  for (const auto& ref : Ref("repo", "the clone's repository (default: the VM's)", false)) {
    c.options.push_back(ref);
  }
  c.options.push_back(Flag("--template", "make the clone a template"));
  c.options.push_back(
      Repeated("--exclude-disk", "DISK", "leave this virtual disk out (its id or name)"));
  c.options.push_back(AllowDuplicateNameFlag());
  c.options.push_back(Flag("--dry-run", "tell how the clone would be made and change nothing"));
  c.notes =
      "A VM with physical disks, or with disks left out, is cloned through a clone\n"
      "customizer that copies only the other virtual disks.";
  c.run = VmClone;
  commands.push_back(c);

  c = {};
  c.noun = "clonedef";
  c.verb = "create";
  c.summary = "create the clone definition a customized clone of the VM would use";
  c.object = "VM";
  c.options = {
      Repeated("--exclude-disk", "DISK", "give this virtual disk no storage mapping (id or name)")};
  c.run = CloneDefCreate;
  commands.push_back(c);

  c = {};
  c.noun = "clonedef";
  c.verb = "delete";
  c.summary = "delete the VM's clone definitions of a name";
  c.object = "VM";
  c.options = {Value("--name", "NAME", "the definitions' name, in any letter case (required)")};
  c.run = CloneDefDelete;
  commands.push_back(c);
}

}  // namespace ovmctl
