// Virtual disks (create, delete, map, unmap) and network cards (add, MAC
// address check). The manager knows a disk by its id; where a VM is given,
// its disks can also be named.
#include <strings.h>

#include <cctype>
#include <iostream>
#include <map>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

// Carries out the disk and nic commands of ovmctl and enters them in the command table.
// AddDiskCommands, at the end, ties a noun and verb to a handler through the run pointer. A
// handler takes the parsed Args, opens the session with Connect, fills library records from the
// options, calls the facade and turns the outcome into an exit status through the Context. The
// facade is used only after Connect has returned kOk, so helpers such as FindDisk and
// RepositoryDiskList count on their caller having connected. The handlers share no state of their
// own; names shown by the disk lists are also kept for the shell's completion.
std::vector<OptionDef> VmRef() { return Ref("vm", "the VM", true); }

json::array Strings(const std::vector<std::string>& texts) { return ToJsonList(texts); }

// Six hex pairs in any case, separated by ':', '-' or '.', or not at all,
// as the manager writes them: "00:21:f6:0c:0f:ee".
bool NormalMac(const std::string& text, std::string& mac) {
  // Gathers the digits first and puts the colons in afterwards, so the separators have no say in
  // the result: "00-21-F6-0C-0F-EE" and "0021f60c0fee" both become "00:21:f6:0c:0f:ee". On false,
  // mac is left as the caller passed it.
  std::string digits;
  for (char c : text) {
    // The cast is needed because isxdigit and tolower are undefined for a negative char, which a
    // non-ASCII byte in the argument can be.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c != ':' && c != '-' && c != '.') {
      return false;
    }
  }
  if (digits.size() != 12) return false;
  // Cleared only once the text has passed both checks, since the loop below appends; a mac that
  // already held text would otherwise keep it in front.
  mac.clear();
  for (size_t i = 0; i < 12; i += 2) mac += (i == 0 ? "" : ":") + digits.substr(i, 2);
  return true;
}

// Used for messages only; the JSON documents carry lists instead. An empty list gives an empty
// string, so DiskUnmap tests for that before it builds a sentence around the result.
std::string JoinIds(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  return joined;
}

// ---- disks ----

// A disk named by its id or by its name (unique among the manager's disks).
bool FindDisk(Context& ctx, const std::string& text, SDiskInfoLib& disk) {
  // One of name and id is always passed empty, and the form of the text alone decides which. A
  // disk whose name reads as an id can therefore be reached by its id only.
  return IsIdOf("DISK", text) ? ctx.facade().GetDiskInfo("", text, disk)
                              : ctx.facade().GetDiskInfo(text, "", disk);
}

// Goes through Refused, so the exit status and the hint follow from the library's last outcome. No
// noun is passed: the callers are all disk commands, and the command's own noun is the default.
int DiskNotFound(Context& ctx, const std::string& text) {
  return ctx.Refused("cannot find disk " + text);
}

// A physical disk (a LUN) is reached through the VMs that map it: the one
// of that id, as the first VM mapping it shows it.
int PhysicalDiskShow(Context& ctx, const std::string& id) {
  // There is no direct read by id here, so the whole VM list is fetched with its disk mappings and
  // searched. A physical disk that no VM maps ends as not found.
  std::vector<SVMInfoLib> vms;
  if (!ctx.facade().GetVMInfoList(vms, kFullRecords | VM_PROP_VM_DISK_LIST)) {
    return ctx.ListFailed("VMs");
  }
  for (const SVMInfoLib& vm : vms) {
    for (const SStorageElementInfoLib& element : vm.physicalDisks) {
      // The id is compared without regard to letter case, as the user may have typed it either
      // way. The search stops at the first hit, so "Mapped by" names one VM even when a shareable
      // disk is mapped by several.
      if (strcasecmp(element.id.value.c_str(), id.c_str()) != 0) continue;
      // The lambda holds vm and element by reference, and both live in vms, so it has to run
      // before this method returns.
      return ctx.Report(ToJson(element), element.id.value, [&] {
        PrintFields({{"Name", element.name},
                     {"Id", element.id.value},
                     {"Type", "PHYSICAL"},
                     {"Size", FormatSize(element.size)},
                     {"Shareable", element.shareable ? "yes" : "no"},
                     {"Mapped by", RefText(vm.id) + " (slot " +
                                       std::to_string(element.vmDiskMapping.diskTarget) + ")"}});
      });
    }
  }
  return DiskNotFound(ctx, id);
}

int DiskShow(Context& ctx, const Args& args) {
  // Relies on kOk being 0: any other status is true here and goes straight back as the exit
  // status, Connect having printed why.
  if (const int failed = ctx.Connect()) return failed;
  // Has to come before FindDisk, which knows only the DISK form of an id and would look up a
  // physical disk's id as if it were a name.
  if (IsIdOf("PHYSICAL_DISK", args.positional[0])) {
    return PhysicalDiskShow(ctx, args.positional[0]);
  }
  SDiskInfoLib disk;
  if (!FindDisk(ctx, args.positional[0], disk)) return DiskNotFound(ctx, args.positional[0]);
  return ctx.Report(ToJson(disk), disk.id.value, [&] { PrintDisk(disk); });
}

// Every disk of a repository, mapped or not, with the VMs that map it.
int RepositoryDiskList(Context& ctx, const Args& args) {
  // Read first to turn a name into the repository's id, because the disks below are matched by
  // repository id. Only the id and name are used, so the minimal property mask is enough.
  SRepositoryInfoLib repository;
  if (!ctx.facade().GetRepositoryInfo(args.RefName("repo"), args.RefId("repo"), repository,
                                      MIN_VM_PROPS)) {
    return ctx.Refused("cannot find repository " + Named(args.RefName("repo"), args.RefId("repo")),
                       "repo");
  }
  std::vector<SDiskInfoLib> all;
  std::vector<SVMInfoLib> vms;
  // Neither list is enough alone: the disk list knows the repository, the VM list knows the
  // mappings. If the first read fails the second is not tried.
  if (!ctx.facade().GetDiskInfoList(all) ||
      !ctx.facade().GetVMInfoList(vms, kFullRecords | VM_PROP_VM_DISK_LIST)) {
    return ctx.Refused("cannot read the disks of repository " + repository.id.name);
  }
  // Turns the mappings round, from disks per VM to VMs per disk. If web01 and web02 both map disk
  // d1, mappedBy["d1"] holds both, and the row of d1 later shows "web01, web02".
  std::map<std::string, std::vector<SIdInfoLib>> mappedBy;  // disk id: the VMs mapping it
  for (const SVMInfoLib& vm : vms) {
    for (const SDiskInfoLib& disk : vm.virtualDisks) mappedBy[disk.id.value].push_back(vm.id);
  }
  json::array list;
  std::vector<std::string> ids;
  std::vector<std::vector<std::string>> rows;
  for (const SDiskInfoLib& disk : all) {
    if (disk.repositoryId.value != repository.id.value) continue;
    // For a disk that no VM maps, operator[] adds an empty list, so the reference is valid, "vms"
    // becomes an empty array and the table shows a dash.
    const std::vector<SIdInfoLib>& users = mappedBy[disk.id.value];
    json::object entry = ToJson(disk);
    // Read from the repository's list, not through a mapping of one VM.
    entry.erase("vmDiskMapping");
    entry["vms"] = ToJsonList(users);
    list.push_back(std::move(entry));
    ids.push_back(disk.id.value);
    std::string names;
    for (const SIdInfoLib& user : users) names += (names.empty() ? "" : ", ") + RefText(user);
    // The cells follow the order of the five headings given to PrintTable below; a column added
    // here needs its heading there.
    rows.push_back({OrDash(disk.id.name), disk.id.value, FormatSize(disk.size),
                    OrDash(disk.diskType), OrDash(names)});
  }
  // Holds the names of this repository's disks only, with the id in place of a name that Offered
  // will not pass on.
  std::vector<std::string> names;
  for (const SDiskInfoLib& disk : all) {
    if (disk.repositoryId.value == repository.id.value)
      names.push_back(Offered(disk.id.name, disk.id.value));
  }
  // Being a list of strings, names picks the plain overload, not the template that takes records.
  // It runs before the output branches, so --json and -q runs feed the completion as well.
  RememberNames(ctx, "disk", names);
  // The same document as for a VM's disks; a repository holds no physical disks.
  if (ctx.json()) {
    PrintJson(json::object{{"virtualDisks", list}, {"physicalDisks", json::array()}});
  } else if (ctx.quiet()) {
    for (const std::string& id : ids) PrintId(id);
  } else {
    PrintTable({"NAME", "ID", "SIZE", "TYPE", "MAPPED BY"}, rows);
  }
  return kOk;
}

int DiskList(Context& ctx, const Args& args) {
  // Equal answers mean both or neither were given: true == true and false == false are each
  // refused, and exactly one passes. The table cannot say this, since a group ties only the name
  // and id of one Ref. The check comes before Connect, so the mistake costs no session.
  if (args.HasRef("vm") == args.HasRef("repo")) {
    return ctx.Usage("disk list takes --vm (the disks of a VM) or --repo (those of a repository)");
  }
  if (const int failed = ctx.Connect()) return failed;
  if (args.HasRef("repo")) return RepositoryDiskList(ctx, args);
  SVMInfoLib vm;
  if (!ctx.facade().GetVMInfo(args.RefName("vm"), args.RefId("vm"), vm,
                              kFullRecords | VM_PROP_VM_DISK_LIST)) {
    return ctx.NotFound("VM", "vm", args.RefName("vm"), args.RefId("vm"));
  }
  // Only virtual disks are remembered; physical ones appear in the output below but are not
  // offered by the completion.
  RememberNames(ctx, "disk", vm.virtualDisks);
  if (ctx.json()) {
    PrintJson(json::object{{"virtualDisks", ToJsonList(vm.virtualDisks)},
                           {"physicalDisks", ToJsonList(vm.physicalDisks)}});
  } else if (ctx.quiet()) {
    // Virtual ids come first, then physical ones, with nothing between them to mark the change.
    for (const SDiskInfoLib& disk : vm.virtualDisks) PrintId(disk.id.value);
    for (const SStorageElementInfoLib& element : vm.physicalDisks) PrintId(element.id.value);
  } else {
    PrintVmDisks(vm);
  }
  return kOk;
}

int DiskCreate(Context& ctx, const Args& args) {
  SDiskInfoLib disk;
  // The size is parsed straight into the record. The bare unit 1 makes "4096" mean 4096 bytes, and
  // a size of zero is turned down here, before the session is opened.
  if (!ParseSize(args.Get("--size"), 1, disk.size) || disk.size == 0) {
    return ctx.Usage("--size takes a size such as 10G, 512M or 1T (a bare number is bytes)");
  }
  disk.id.name = args.Get("--name");
  // RefName and RefId are both copied and the library gets whichever was given; the table makes
  // --repo required, so there is no check here.
  disk.repositoryId.name = args.RefName("repo");
  disk.repositoryId.value = args.RefId("repo");
  disk.diskType = "VIRTUAL_DISK";
  disk.shareable = args.Has("--shareable");
  disk.description = args.Get("--description");
  if (const int failed = ctx.Connect()) return failed;
  // With --vm, creating and mapping is one library call, not two from here, so that a failed
  // mapping can take the new disk away again, as the command's notes promise.
  if (args.HasRef("vm")) {
    SVMInfoLib vm(args.RefName("vm"), args.RefId("vm"));
    if (!ctx.facade().CreateAndMapDisk(vm, disk, args.Has("--sparse"))) {
      return ctx.Refused("cannot create disk " + disk.id.name + " and map it to VM " +
                         Named(args.RefName("vm"), args.RefId("vm")));
    }
    // The record is reported after the call because the id is not known before it: the user gave
    // only a name.
    return ctx.Report(ToJson(disk), disk.id.value, [&] {
      std::cout << "Created disk " << Shown(disk.id.name) << " and mapped it to VM "
                << Shown(vm.id.name) << ".\n\n";
      PrintDisk(disk);
    });
  }
  if (!ctx.facade().CreateDisk(disk, args.Has("--sparse"))) {
    // The job named the new disk: only its read-back failed.
    if (!disk.id.value.empty()) return ctx.CreatedButUnread("disk " + disk.id.name, disk.id.value);
    return ctx.Refused("cannot create disk " + disk.id.name);
  }
  return ctx.Report(ToJson(disk), disk.id.value, [&] {
    std::cout << "Created disk " << Shown(disk.id.name) << ".\n\n";
    PrintDisk(disk);
  });
}

int DiskDelete(Context& ctx, const Args& args) {
  SDiskInfoLib disk;
  // Right as it stands when the argument is an id. A name is replaced further down by the id that
  // was read, because the deletion works on the id.
  disk.id.value = args.positional[0];
  disk.repositoryId.name = args.RefName("repo");
  disk.repositoryId.value = args.RefId("repo");
  if (const int failed = ctx.Connect()) return failed;
  // The library counts a disk already gone as deleted; a read before tells
  // the two apart for the user. A name must name one disk that is there.
  SDiskInfoLib before;
  const bool existed = FindDisk(ctx, args.positional[0], before);
  if (!IsIdOf("DISK", args.positional[0])) {
    // A name that is not found must stop here, as it gives no id to delete. An unknown id goes on:
    // DeleteDisk counts it as deleted, and the answer then says it was already gone.
    if (!existed) return DiskNotFound(ctx, args.positional[0]);
    disk.id.value = before.id.value;
  }
  if (!ctx.facade().DeleteDisk(disk)) {
    return ctx.Refused("cannot delete disk " + disk.id.value);
  }
  // When the disk was there, the JSON names it from the record read beforehand, since it can no
  // longer be read; otherwise the id typed is what remains to report.
  return ctx.Done(existed ? "Disk " + disk.id.value + " deleted."
                          : "Disk " + disk.id.value + " is already gone; nothing deleted.",
                  json::object{{"disk", ToJsonKnown(existed ? before.id : disk.id)},
                               {"action", "delete"},
                               {"alreadyGone", !existed},
                               {"ok", true}});
}

int DiskMap(Context& ctx, const Args& args) {
  // Kept apart from the number because slot 0 is a real choice: target is 0 both for "--target 0"
  // and when the option is missing, and only this flag tells them apart.
  const bool atTarget = args.Has("--target");
  int64_t target = 0;
  // Slot 103 is the last of 104, counted from 0, which is also why the table lets disk map take up
  // to 104 disks.
  if (atTarget && (!ParseCount(args.Get("--target"), target) || target > 103)) {
    return ctx.Usage("--target takes a slot number from 0 to 103");
  }
  // One slot holds one disk, and the call for a fixed slot below takes only disks[0]; further
  // disks would be dropped without a word.
  if (atTarget && args.positional.size() > 1) {
    return ctx.Usage("--target goes with one disk only");
  }
  if (const int failed = ctx.Connect()) return failed;
  std::vector<SDiskInfoLib> disks;
  // The whole list is built before anything is mapped, so a mistyped name among several ends the
  // command with the VM unchanged. An id is taken without a read, while a name costs one.
  for (const std::string& text : args.positional) {
    SDiskInfoLib disk;
    if (IsIdOf("DISK", text)) {
      disk.id.value = text;
    } else if (!FindDisk(ctx, text, disk)) {
      return DiskNotFound(ctx, text);
    }
    disk.readOnly = args.Has("--read-only");
    disk.vmDiskMapping.diskTarget = static_cast<int32_t>(target);
    disks.push_back(disk);
  }
  const std::string vmName = args.RefName("vm");
  const std::string vmId = args.RefId("vm");
  // The record overloads fill the VM in, so the answer names it by id too.
  SVMInfoLib vm(vmName, vmId);
  // The list form counts a disk the VM maps already as done: the same
  // command run again finishes what a run cut short began.
  const bool mapped =
      atTarget ? ctx.facade().MapDisk(vm, disks[0], true) : ctx.facade().MapDiskList(vm, disks);
  if (!mapped) return ctx.Refused("cannot map to VM " + Named(vmName, vmId));
  // The answer repeats the disks as the user typed them, names or ids, while disk unmap answers
  // with ids.
  return ctx.Done("Mapped " + JoinIds(args.positional) + " to VM " + Named(vmName, vmId) +
                      (args.Has("--read-only") ? " read-only." : "."),
                  json::object{{"vm", ToJson(vm.id)},
                               {"disks", Strings(args.positional)},
                               {"readOnly", args.Has("--read-only")},
                               {"action", "map"},
                               {"ok", true}});
}

int DiskUnmap(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm(args.RefName("vm"), args.RefId("vm"));
  if (!ctx.facade().GetVMInfo(vm.id.name, vm.id.value, vm, VM_PROP_VM_DISK_LIST)) {
    return ctx.NotFound("VM", "vm", args.RefName("vm"), args.RefId("vm"));
  }
  // Named by id in any letter case or by name among the VM's disks; a disk
  // the VM no longer maps is unmapped already (the same command run again
  // finishes what a run cut short began), one that is nowhere is not found.
  std::vector<SDiskInfoLib> disks;
  std::vector<std::string> ids, already;
  for (const std::string& wanted : args.positional) {
    // Points into vm.virtualDisks, which stays unchanged during the loop; the record is copied
    // into disks below.
    const SDiskInfoLib* found = nullptr;
    for (const SDiskInfoLib& disk : vm.virtualDisks) {
      if (strcasecmp(disk.id.value.c_str(), wanted.c_str()) == 0 || disk.id.name == wanted) {
        found = &disk;
      }
    }
    if (found == nullptr) {
      // Looked up among the manager's disks only when the VM does not map it, to tell "already
      // unmapped" from "no such disk". The latter returns before the unmap call, so nothing has
      // been changed yet.
      SDiskInfoLib elsewhere;
      if (!FindDisk(ctx, wanted, elsewhere)) return DiskNotFound(ctx, wanted);
      already.push_back(elsewhere.id.value);
      continue;
    }
    disks.push_back(*found);
    ids.push_back(found->id.value);
  }
  // With every disk already unmapped there is nothing to send, and the command still succeeds.
  if (!disks.empty() && !ctx.facade().UnmapDiskList(vm, disks)) {
    return ctx.Refused("cannot unmap from VM " + vm.id.name);
  }
  // Either sentence may be absent. For "disk unmap d1 d2" where only d2 is still mapped to web01,
  // it reads "Unmapped d2 from VM web01. Not mapped to VM web01 (already unmapped): d1."; the
  // single space is added only when both parts are there.
  return ctx.Done(
      (ids.empty() ? std::string() : "Unmapped " + JoinIds(ids) + " from VM " + vm.id.name + ".") +
          (already.empty() || ids.empty() ? "" : " ") +
          (already.empty() ? std::string()
                           : "Not mapped to VM " + vm.id.name +
                                 " (already unmapped): " + JoinIds(already) + "."),
      json::object{{"vm", ToJson(vm.id)},
                   {"disks", Strings(ids)},
                   {"alreadyUnmapped", Strings(already)},
                   {"action", "unmap"},
                   {"ok", true}});
}

int DiskUnmapAll(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const std::string vmName = args.RefName("vm");
  const std::string vmId = args.RefId("vm");
  SVMInfoLib vm(vmName, vmId);
  // Only the VM is passed and no disks are read here, so the answer can name the VM but not the
  // disks that were unmapped.
  if (!ctx.facade().UnmapAllDisks(vm)) {
    return ctx.Refused("cannot unmap the disks of VM " + Named(vmName, vmId));
  }
  return ctx.Done("Every disk of VM " + Named(vmName, vmId) + " unmapped.",
                  json::object{{"vm", ToJson(vm.id)}, {"action", "unmap-all"}, {"ok", true}});
}

// ---- network cards ----

int NicList(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm;
  if (!ctx.facade().GetVMInfo(args.RefName("vm"), args.RefId("vm"), vm,
                              kFullRecords | VM_PROP_VM_NW_LIST)) {
    return ctx.NotFound("VM", "vm", args.RefName("vm"), args.RefId("vm"));
  }
  if (ctx.json()) {
    // A bare array, unlike disk list, whose object keeps two kinds of disk apart; scripts rely on
    // the shape.
    PrintJson(ToJsonList(vm.virtualNicIds));
  } else if (ctx.quiet()) {
    for (const SVMNetworkCardInfoLib& card : vm.virtualNicIds) PrintId(card.id.value);
  } else {
    PrintNics(vm.virtualNicIds);
  }
  return kOk;
}

int NicAdd(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm(args.RefName("vm"), args.RefId("vm"));
  SVMNetworkCardInfoLib card;
  card.id.name = args.Get("--name");
  card.description = args.Get("--description");
  // Empty without --mac, which leaves the choice to the manager. The message below reads the
  // address back from card after the call, so it can show one the user never gave.
  card.macAddress = args.Get("--mac");
  card.networkId.name = args.RefName("network");
  card.networkId.value = args.RefId("network");
  if (!ctx.facade().AddNicToVM(vm, card)) {
    // The job named the new card: only its read-back failed.
    if (!card.id.value.empty()) return ctx.CreatedButUnread("network card", card.id.value);
    return ctx.Refused("cannot add a network card to VM " +
                       Named(args.RefName("vm"), args.RefId("vm")));
  }
  return ctx.Done("Added network card " + card.id.value + " with MAC " + card.macAddress +
                      " to VM " + vm.id.name + " on network " + RefText(card.networkId) + ".",
                  ToJson(card), card.id.value);
}

// A card of the VM named by its id, its MAC address (any case and
// separators) or its own name.
const SVMNetworkCardInfoLib* FindCard(const SVMInfoLib& vm, const std::string& wanted) {
  // The result points into vm.virtualNicIds and is valid only while that list is unchanged; it is
  // null when no card fits.
  std::string mac;
  const bool isMac = NormalMac(wanted, mac);
  for (const SVMNetworkCardInfoLib& card : vm.virtualNicIds) {
    // The isMac test matters: for text that is no MAC, mac is empty and would match a card whose
    // own address is empty.
    if (strcasecmp(card.id.value.c_str(), wanted.c_str()) == 0 || card.id.name == wanted ||
        (isMac && strcasecmp(card.macAddress.c_str(), mac.c_str()) == 0)) {
      return &card;
    }
  }
  return nullptr;
}

int NicRemove(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SVMInfoLib vm;
  if (!ctx.facade().GetVMInfo(args.RefName("vm"), args.RefId("vm"), vm,
                              kFullRecords | VM_PROP_VM_NW_LIST)) {
    return ctx.NotFound("VM", "vm", args.RefName("vm"), args.RefId("vm"));
  }
  std::vector<SVMNetworkCardInfoLib> cards;
  // As in disk map, every argument is resolved before the first change, so one unknown card leaves
  // the others in place.
  for (const std::string& wanted : args.positional) {
    const SVMNetworkCardInfoLib* found = FindCard(vm, wanted);
    if (found == nullptr) {
      return ctx.Usage("VM " + vm.id.name + " has no network card '" + wanted +
                       "' (ovmctl nic list --vm " + vm.id.name + " shows its cards)");
    }
    cards.push_back(*found);
  }
  std::vector<std::string> ids;
  for (const SVMNetworkCardInfoLib& card : cards) ids.push_back(card.id.value);
  // One journaled workflow: cut short, ovmctl recover removes the rest.
  if (!ctx.facade().RemoveNicsFromVM(vm, cards)) {
    return ctx.Refused("cannot remove network cards " + JoinIds(ids) + " from VM " + vm.id.name,
                       "nic");
  }
  return ctx.Done(
      "Removed network card " + JoinIds(ids) + " from VM " + vm.id.name + ".",
      json::object{
          {"vm", ToJson(vm.id)}, {"nics", Strings(ids)}, {"action", "remove"}, {"ok", true}});
}

int NicCheckMac(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SNetworkInfoLib network;
  network.id.name = args.RefName("network");
  network.id.value = args.RefId("network");
  std::string mac;
  // The check gets the address in the lower-case colon form, whatever form was typed, and the
  // answer shows that form too.
  if (!NormalMac(args.positional[0], mac)) {
    return ctx.Usage("'" + args.positional[0] +
                     "' is not a MAC address: give six hex pairs, such as 00:21:f6:0c:0f:ee");
  }
  // The network's id for the answer, and its existence checked by name too.
  if (!ctx.facade().GetNetworkInfo(network.id.name, network.id.value, network, kFullRecords)) {
    return ctx.NotFound("network", "network", args.RefName("network"), args.RefId("network"));
  }
  // Kept separate from the call's result: false from the call means the check itself failed, while
  // found holds the answer of a check that worked.
  bool found = false;
  if (!ctx.facade().CheckNetworkMACAddress(network, mac, found)) {
    return ctx.Refused("cannot check MAC " + mac + " on network " + RefText(network.id));
  }
  // The status is held back, not returned at once, so that an address in use can turn kOk into
  // kRefused; a status other than kOk from Done is passed on as it is.
  const int status = ctx.Done(
      "MAC " + mac + (found ? " is in use" : " is free") + " on network " + RefText(network.id) +
          ".",
      json::object{{"network", ToJson(network.id)}, {"macAddress", mac}, {"found", found}});
  // As grep does: 0 for free, 1 for in use, so that a script can branch on it.
  return status == kOk && found ? kRefused : status;
}

}  // namespace

// One Command is filled, copied into the table by push_back and used again for the next. The
// limits set here are what let handlers read positional[0] without a check of its size.
void AddDiskCommands(std::vector<Command>& commands) {
  Command c;
  c.noun = "disk";
  c.verb = "list";
  c.summary =
      "the disks of a VM, virtual and physical, with their slots; or every disk of a "
      "repository with the VMs that map it";
  // Both pairs are optional for the parser; DiskList itself insists on exactly one of them.
  c.options = Ref("vm", "the VM", false);
  for (const OptionDef& repo : Ref("repo", "the repository", false)) c.options.push_back(repo);
  c.run = DiskList;
  commands.push_back(c);

  // Clears what the previous command set. Without it, disk show would inherit the --vm and --repo
  // options of disk list.
  c = {};
  c.noun = "disk";
  c.verb = "show";
  c.summary = "one virtual disk, or a physical disk a VM maps";
  c.positional = "DISK";
  c.notes = kDiskNote;
  c.minPositional = c.maxPositional = 1;
  c.run = DiskShow;
  commands.push_back(c);

  c = {};
  c.noun = "disk";
  c.verb = "create";
  c.summary = "create a virtual disk in a repository, and show it";
  // Assigned, not appended, so it has to come before the push_back calls below, which it would
  // otherwise wipe out.
  c.options = Ref("repo", "the repository", true);
  c.options.push_back(Value("--name", "NAME", "the disk's name", true));
  c.options.push_back(
      Value("--size", "SIZE", "its size: 10G, 512M, 1T (a bare number is bytes)", true));
  c.options.push_back(Flag("--sparse", "allocate space only as it is written"));
  c.options.push_back(Flag("--shareable", "let several VMs map it"));
  c.options.push_back(Value("--description", "TEXT", "description"));
  for (OptionDef ref : Ref("vm", "map it to this VM", false)) c.options.push_back(ref);
  c.notes =
      "Example: ovmctl disk create --repo repo-lab --name data01 --size 10G --sparse\n"
      "With --vm the new disk is mapped to the VM in its lowest free slot; when that fails the\n"
      "disk is deleted again. A run cut short is finished by: ovmctl recover";
  c.run = DiskCreate;
  commands.push_back(c);

  c = {};
  c.noun = "disk";
  c.verb = "delete";
  c.summary = "delete a virtual disk (a disk already gone counts as deleted)";
  c.positional = "DISK";
  c.notes = kDiskNote;
  c.minPositional = c.maxPositional = 1;
  // Optional, so DiskDelete may pass an empty repository name and id; the help tells the user what
  // then applies.
  c.options = Ref("repo", "the repository holding it (default: as the manager reports)", false);
  c.run = DiskDelete;
  commands.push_back(c);

  c = {};
  c.noun = "disk";
  c.verb = "map";
  c.summary = "map virtual disks to a VM, each into the lowest free slot";
  c.positional = "DISK...";
  c.notes = kDiskNote;
  c.minPositional = 1;
  c.maxPositional = 104;
  c.options = VmRef();
  c.options.push_back(Flag("--read-only", "map read-only"));
  c.options.push_back(Value("--target", "SLOT", "this slot instead of the lowest free one"));
  c.run = DiskMap;
  commands.push_back(c);

  c = {};
  c.noun = "disk";
  c.verb = "unmap";
  c.summary = "unmap virtual disks from a VM; the disks stay in their repository";
  c.positional = "DISK...";
  c.minPositional = 1;
  c.maxPositional = 104;
  c.options = VmRef();
  c.notes = kDiskNote;
  c.run = DiskUnmap;
  commands.push_back(c);

  c = {};
  c.noun = "disk";
  c.verb = "unmap-all";
  c.summary = "unmap every disk of a VM (physical disks and CD-ROMs too)";
  // No positional limits are set, so they stay 0 and the command takes no disk arguments.
  c.options = VmRef();
  c.run = DiskUnmapAll;
  commands.push_back(c);

  c = {};
  c.noun = "nic";
  c.verb = "list";
  c.summary = "the network cards of a VM";
  c.options = VmRef();
  c.run = NicList;
  commands.push_back(c);

  c = {};
  c.noun = "nic";
  c.verb = "add";
  c.summary = "add a network card to a VM, on a network";
  c.options = VmRef();
  // Appended after VmRef, so nic add needs two references, a VM and a network, each by name or by
  // id.
  for (const auto& ref : Ref("network", "the network", true)) c.options.push_back(ref);
  c.options.push_back(Value("--mac", "MAC", "its MAC address (default: the manager picks one)"));
  c.options.push_back(Value("--name", "NAME", "its name"));
  c.options.push_back(Value("--description", "TEXT", "description"));
  c.notes = "Check a MAC address first with: ovmctl nic check-mac MAC --network NETWORK";
  c.run = NicAdd;
  commands.push_back(c);

  c = {};
  c.noun = "nic";
  c.verb = "remove";
  c.summary = "remove network cards from a VM";
  c.positional = "NIC...";
  c.minPositional = 1;
  c.maxPositional = 64;
  c.options = VmRef();
  c.notes = "A NIC is a card's id, its MAC address or its own name, among the VM's cards.";
  c.run = NicRemove;
  commands.push_back(c);

  c = {};
  c.noun = "nic";
  c.verb = "check-mac";
  c.summary = "tell whether a network card on a network has this MAC address";
  c.positional = "MAC";
  c.minPositional = c.maxPositional = 1;
  c.options = Ref("network", "the network", true);
  c.notes =
      "The address is taken in any letter case, with ':', '-' or '.' between the pairs or "
      "nothing. The exit status is 0 when no card of the network has it (free), 1 when one "
      "has (in use), as grep's is.";
  c.run = NicCheckMac;
  commands.push_back(c);
}

}  // namespace ovmctl
