/*
 * Carries out changes to the inventory's store: creating, modifying, cloning and removing objects,
 * and switching VMs on and off. An effect looks up the objects a request names, checks the rules
 * and then changes the store, mostly through a SiteBuilder that Site makes for that call. A
 * JobResult with an empty error means success, and creating effects also fill resultId. Checks
 * come before changes, so a refusal leaves the store as it was, except that CloneVm can run out of
 * space halfway. Free space is kept on a repository's file system, taken by NewDisk and given back
 * by DeleteDisk.
 */
#include "Effects.h"

#include <strings.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "BodyModel.h"
#include "SiteBuilder.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;
using Store = Inventory::Store;

// The builder the effects make and remove objects with; ids of its own
// generator.
SiteBuilder Site(Store& store) {
  // The generator is made once per thread and each call draws its next number, so builders made
  // one after another do not begin with a restarted sequence.
  thread_local std::mt19937_64 random(std::random_device{}());
  SiteBuilder site(store, random());
  site.RaiseParents(store.ChildRaisesParent());
  return site;
}

JobResult NotFound(const std::string& type, const std::string& id) {
  return JobFailure("RULE", "OVMAPI_5001E Object not found: " + type + " (" + id + ").");
}

// Whether the disk may be mapped into the VM by a new mapping or by the
// mapping `mappingId` taking it: a disk is mapped once into a VM (the empty
// CD drive aside), and one that is not shareable into one VM only.
JobResult DiskFitsVm(const Store& store, const object& vm, const std::string& diskId,
                     const std::string& mappingId) {
  const std::string vmId = RefValue(vm, "id");
  for (const std::string& otherId : ListedIds(vm, "vmDiskMappingIds")) {
    const object* other = store.Find("VmDiskMapping", otherId);
    // The mapping that is changing is left out, or it would collide with its own entry in the VM's
    // list.
    if (other != nullptr && otherId != mappingId && diskId != "EMPTY_CDROM" &&
        RefValue(*other, "virtualDiskId") == diskId) {
      return JobFailure("RULE", "OVMAPI_4037E Virtual disk " + diskId +
                                    " is already mapped to VM " + StringMember(vm, "name") + ".");
    }
  }
  if (const object* disk = store.Find("VirtualDisk", diskId);
      disk != nullptr && !BoolMember(*disk, "shareable")) {
    // Only mappings into other VMs matter here, as the loop above has dealt with this one. Listed
    // ids without an object behind them are passed over.
    for (const std::string& otherId : ListedIds(*disk, "vmDiskMappingIds")) {
      const object* other = store.Find("VmDiskMapping", otherId);
      if (other != nullptr && RefValue(*other, "vmId") != vmId) {
        return JobFailure("RULE", "OVMAPI_4039E Virtual disk " + StringMember(*disk, "name") +
                                      " is not shareable and is already mapped to another VM.");
      }
    }
  }
  return {};
}

// Whether a new mapping, or the mapping `mappingId` moving, may take the
// target: within the VM's disk limit and a slot no other mapping takes.
JobResult TargetFree(const Store& store, const object& vm, int64_t target,
                     const std::string& mappingId) {
  const std::string vmName = StringMember(vm, "name");
  const int64_t limit = IntMember(vm, "diskLimit", 0);
  // A limit of 0, or none at all, sets no upper bound. Targets count from 0, so a limit of 4
  // leaves targets 0 to 3.
  if (limit > 0 && target >= limit) {
    return JobFailure("RULE", "OVMAPI_4035E Disk target " + std::to_string(target) +
                                  " is out of range for VM " + vmName + ": its disk limit is " +
                                  std::to_string(limit) + ".");
  }
  for (const std::string& otherId : ListedIds(vm, "vmDiskMappingIds")) {
    const object* other = store.Find("VmDiskMapping", otherId);
    // A mapping without a diskTarget reads as -1 and so blocks no slot from 0 upwards.
    if (other != nullptr && otherId != mappingId && IntMember(*other, "diskTarget", -1) == target) {
      return JobFailure("RULE", "OVMAPI_4036E Disk target " + std::to_string(target) + " of VM " +
                                    vmName + " is already in use by " +
                                    StringMember(*other, "name") + ".");
    }
  }
  return {};
}

// The error stays empty, which is what callers read as success; the reference goes into resultId
// so that the job can name what it made.
JobResult Created(const SiteBuilder& site, const std::string& type, const std::string& id) {
  JobResult result;
  result.resultId = site.Ref(type, id);
  return result;
}

// Members of a VM's document that say what the VM is, not what it is
// called, where it is or what it holds: these are taken over from a body or
// a clone's source.
bool IsVmSetting(const std::string& member) {
  // This is an exclusion list: a member not named here counts as a setting. A new member that
  // tells identity, placement or run-time state has to be added, or a clone takes it over from its
  // source.
  static const std::set<std::string> kNot = {"id",
                                             "name",
                                             "locked",
                                             "readOnly",
                                             "generation",
                                             "userData",
                                             "resourceGroupIds",
                                             "vmRunState",
                                             "repositoryId",
                                             "serverPoolId",
                                             "serverId",
                                             "vmDiskMappingIds",
                                             "virtualNicIds",
                                             "vmCloneDefinitionIds",
                                             "sslVncPort",
                                             "sslTtyPort",
                                             "currentMemory",
                                             "currentCpuCount",
                                             "currentDomainId",
                                             "affinityGroupIds"};
  return kNot.count(member) == 0;
}

void CopyVmSettings(const object& from, object& to) {
  // Walks the new document and not the given one, so a given member that the document does not
  // already have is ignored.
  for (auto& member : to) {
    const std::string key(member.key());
    const value* given = from.if_contains(key);
    if (given != nullptr && IsVmSetting(key)) {
      member.value() = *given;
    }
  }
}

std::string NewVm(SiteBuilder& site, Store& store, const std::string& name,
                  const std::string& poolId, const std::string& repositoryId,
                  const std::string& runState, const object& settings) {
  VmSpec wanted;
  wanted.name = name;
  wanted.poolId = poolId;
  wanted.repositoryId = repositoryId;
  wanted.runState = runState;
  const std::string domainType = StringMember(settings, "vmDomainType");
  if (!domainType.empty()) {
    wanted.domainType = domainType;
  }
  const std::string id = site.AddVm(wanted);
  // The settings go on after AddVm has made the document, because CopyVmSettings only overwrites
  // members that are already there.
  CopyVmSettings(settings, *store.Find("Vm", id));
  return id;
}

// The file system a repository is on, or nullptr.
object* FileSystemOf(Store& store, const std::string& repositoryId) {
  const object* repository = store.Find("Repository", repositoryId);
  return repository != nullptr ? store.Find("FileSystem", RefValue(*repository, "fileSystemId"))
                               : nullptr;
}

// What a repository's file system has free, in bytes.
uint64_t FreeSpace(Store& store, const std::string& repositoryId) {
  const object* fileSystem = FileSystemOf(store, repositoryId);
  // A repository without a file system, or with a negative freeSize, counts as having nothing
  // free.
  const int64_t free = fileSystem != nullptr ? IntMember(*fileSystem, "freeSize", 0) : 0;
  return free > 0 ? static_cast<uint64_t>(free) : 0;
}

// The space a disk takes on its file system: taken (bytes > 0) or given
// back (bytes < 0).
void TakeSpace(Store& store, const std::string& repositoryId, int64_t bytes) {
  if (object* fileSystem = FileSystemOf(store, repositoryId)) {
    // Subtracting a negative amount adds it: 100 free and bytes of -30 give 130. Taking 130 from
    // 100 stops at 0 instead of going negative.
    const int64_t free = IntMember(*fileSystem, "freeSize", 0) - bytes;
    (*fileSystem)["freeSize"] = free > 0 ? free : 0;
  }
}

// A non-sparse disk needs its whole size free in its repository.
JobResult CheckSpace(Store& store, const DiskRequest& disk) {
  // A sparse disk passes whatever its size, even where no file system is found.
  if (disk.sparse || disk.size <= FreeSpace(store, disk.repositoryId)) {
    return {};
  }
  return JobFailure("SERVER", "OVMAPI_4016E Server Failed Command: create virtual disk " +
                                  disk.name + " of " + std::to_string(disk.size) +
                                  " bytes: not enough free space in the repository (" +
                                  std::to_string(FreeSpace(store, disk.repositoryId)) +
                                  " bytes free).");
}

std::string NewDisk(SiteBuilder& site, Store& store, const DiskRequest& disk) {
  const std::string id = site.AddVirtualDisk(disk.repositoryId, disk.name, disk.size);
  object& document = *store.Find("VirtualDisk", id);
  document["description"] = disk.description;
  document["shareable"] = disk.shareable;
  // Records the same amount that TakeSpace takes on the next line, 0 for a sparse disk, so that
  // DeleteDisk can give exactly that back. TakeSpace refuses nothing, so callers run CheckSpace
  // before they come here.
  document["onDiskSize"] = disk.sparse ? 0 : disk.size;
  TakeSpace(store, disk.repositoryId, disk.sparse ? 0 : static_cast<int64_t>(disk.size));
  return id;
}

// Whether a disk's repository is on an OCFS2 file system (a LUN the
// servers share), which a hot clone needs.
bool OnOcfs2(Store& store, const object& disk) {
  const object* fileSystem = FileSystemOf(store, RefValue(disk, "repositoryId"));
  // Having a storage element is the whole test; no member that states a file system type is read.
  return fileSystem != nullptr && !RefValue(*fileSystem, "storageElementId").empty();
}

// Puts a VM on a server of its pool when it has none.
JobResult PlaceOnServer(SiteBuilder& site, Store& store, const std::string& id) {
  const object& vm = *store.Find("Vm", id);
  // A VM that has a server keeps it, so a restart or a resume stays where the VM was.
  if (!RefValue(vm, "serverId").empty()) {
    return {};
  }
  const std::string name = StringMember(vm, "name");
  const object* pool = store.Find("ServerPool", RefValue(vm, "serverPoolId"));
  if (pool == nullptr) {
    return JobFailure("RULE", "OVMAPI_4008E VM " + name + " is in no server pool.");
  }
  // Takes the first listed server that exists, in list order and without weighing how many VMs it
  // already has.
  for (const std::string& serverId : ListedIds(*pool, "serverIds")) {
    if (store.Find("Server", serverId) != nullptr) {
      site.PlaceVm(id, serverId);
      return {};
    }
  }
  return JobFailure("SERVER", "OVMAPI_4010E Attempt to send command: start_vm to server pool: " +
                                  StringMember(*pool, "name") + " failed. No server available.");
}

// A VM that starts gets a domain id of its own; a stopped one has none,
// and no server.
void SetRunState(SiteBuilder& site, Store& store, const std::string& id, const std::string& state) {
  // One above the highest id of all VMs cannot be in use: with ids -1, 3 and 1 the next is 4.
  // Starting from 0 makes the very first id 1, since stopped VMs hold -1.
  int64_t domain = 0;
  for (const object& other : store.All("Vm")) {
    domain = std::max(domain, IntMember(other, "currentDomainId", 0));
  }
  object& vm = *store.Find("Vm", id);
  const bool wasRunning = StringMember(vm, "vmRunState") == "RUNNING";
  vm["vmRunState"] = state;
  if (state == "RUNNING") {
    vm["currentMemory"] = vm["memory"];
    vm["currentCpuCount"] = vm["cpuCount"];
    // A restart of a running VM comes from RUNNING and keeps its domain id; a resume comes from
    // SUSPENDED and gets a new one.
    if (!wasRunning) {
      vm["currentDomainId"] = domain + 1;
    }
  } else if (state == "STOPPED") {
    // -1 stands for no current value. SUSPENDED enters neither branch, so a suspended VM keeps its
    // memory, CPU count, domain id and server.
    vm["currentMemory"] = -1;
    vm["currentCpuCount"] = -1;
    vm["currentDomainId"] = -1;
    site.PlaceVm(id, "");
  }
}

}  // namespace

JobResult CreateVm(Store& store, const object& body) {
  const std::string name = StringMember(body, "name");
  const std::string serverId = RefValue(body, "serverId");
  const std::string repositoryId = RefValue(body, "repositoryId");
  std::string poolId = RefValue(body, "serverPoolId");
  if (!serverId.empty()) {
    const object* server = store.Find("Server", serverId);
    if (server == nullptr) {
      return NotFound("Server", serverId);
    }
    // The server decides the pool: a pool given beside it must be the same one, and when none is
    // given the server's is used. If the server is in no pool either, poolId stays empty and the
    // next check refuses the request.
    const std::string serverPool = RefValue(*server, "serverPoolId");
    if (!poolId.empty() && poolId != serverPool) {
      return JobFailure("RULE", "OVMAPI_4024E Server " + StringMember(*server, "name") +
                                    " is not in server pool " + poolId + ".");
    }
    poolId = serverPool;
  }
  if (poolId.empty()) {
    return JobFailure("RULE", "OVMAPI_4019E No server pool given for the new VM " + name + ".");
  }
  if (store.Find("ServerPool", poolId) == nullptr) {
    return NotFound("ServerPool", poolId);
  }
  if (repositoryId.empty()) {
    return JobFailure("RULE", "OVMAPI_4020E No repository given for the new VM " + name + ".");
  }
  if (store.Find("Repository", repositoryId) == nullptr) {
    return NotFound("Repository", repositoryId);
  }
  // Everything the VM refers to has been looked up by now, so a refused request creates nothing.
  // The VM begins as STOPPED even when the body names a server for it.
  SiteBuilder site = Site(store);
  const std::string id = NewVm(site, store, name, poolId, repositoryId, "STOPPED", body);
  if (!serverId.empty()) {
    site.PlaceVm(id, serverId);
  }
  return Created(site, "Vm", id);
}

// A mapping takes another disk: it leaves the old disk's list for the new
// one's and keeps its name, as the manager's mappings do.
static JobResult MoveMapping(Store& store, const object& mapping, const std::string& diskId) {
  const std::string id = RefValue(mapping, "id");
  const std::string oldDiskId = RefValue(mapping, "virtualDiskId");
  // Taking the disk it already has succeeds without a change, so a body that repeats the current
  // disk id is harmless to the mapping.
  if (diskId == oldDiskId) {
    return {};
  }
  if (store.Find("VirtualDisk", diskId) == nullptr) {
    return NotFound("VirtualDisk", diskId);
  }
  const object* vm = store.Find("Vm", RefValue(mapping, "vmId"));
  if (vm != nullptr) {
    // The mapping's own id is passed so that its present entry is not counted against it. A
    // mapping whose VM cannot be found skips this check.
    const JobResult fits = DiskFitsVm(store, *vm, diskId, id);
    if (!fits.error.empty()) {
      return fits;
    }
  }
  Site(store).MoveMapping(id, diskId);
  return {};
}

JobResult ModifyObject(Store& store, const BodyModel& model, const std::string& id,
                       const object& body) {
  object* document = store.Find(model.type, id);
  if (document == nullptr) {
    return NotFound(model.type, id);
  }
  if (model.type == "VmDiskMapping") {
    // A body without diskTarget is checked with the present slot, which passes as far as other
    // mappings go because TargetFree leaves this one out. The check runs before the disk is moved,
    // so a taken slot leaves the old disk in place.
    const int64_t target = IntMember(body, "diskTarget", IntMember(*document, "diskTarget", -1));
    const object* vm = store.Find("Vm", RefValue(*document, "vmId"));
    const JobResult free = vm != nullptr ? TargetFree(store, *vm, target, id) : JobResult{};
    if (!free.error.empty()) {
      return free;
    }
  }
  if (model.type == "VmDiskMapping" && !RefValue(body, "virtualDiskId").empty()) {
    const JobResult moved = MoveMapping(store, *document, RefValue(body, "virtualDiskId"));
    if (!moved.error.empty()) {
      return moved;
    }
    // The move went through a builder that works on the same store, so the document is looked up
    // again before anything is written to it.
    document = store.Find(model.type, id);
  }
  for (const MemberRule& rule : model.members) {
    const value* given = body.if_contains(rule.name);
    // Members without a rule or not writable are dropped without an error, and a null leaves the
    // stored value alone. The name is held back for Rename, which runs after the other members are
    // written.
    if (rule.writable && given != nullptr && !given->is_null() &&
        std::string(rule.name) != "name") {
      (*document)[rule.name] = *given;
    }
  }
  (*document)["generation"] = IntMember(*document, "generation", 0) + 1;
  if (body.contains("name") && body.at("name").is_string()) {
    Site(store).Rename(model.type, id, StringMember(body, "name"));
  }
  return {};
}

JobResult DeleteVm(Store& store, const std::string& id) {
  const object* vm = store.Find("Vm", id);
  if (vm == nullptr) {
    return NotFound("Vm", id);
  }
  const std::string state = StringMember(*vm, "vmRunState");
  // A suspended VM still holds its server and domain id, so it is refused like a running one. A
  // stopped VM or a template passes.
  if (state == "RUNNING" || state == "SUSPENDED") {
    return JobFailure("ILLEGAL_OPERATION", "OVMAPI_4005E Cannot delete VM " +
                                               StringMember(*vm, "name") + " in state " + state +
                                               ". Stop the VM first.");
  }
  Site(store).RemoveVm(id);
  return {};
}

JobResult ChangePower(Store& store, const std::string& id, const std::string& action) {
  const object* found = store.Find("Vm", id);
  if (found == nullptr) {
    return NotFound("Vm", id);
  }
  const std::string name = StringMember(*found, "name");
  const std::string state = StringMember(*found, "vmRunState");
  // The action's name goes into the message, so "start" is shown as start_vm. The lambda captures
  // by reference and is used only within this call.
  auto refused = [&](const std::string& why) {
    return JobFailure("ILLEGAL_OPERATION", "OVMAPI_4010E Attempt to send command: " + action +
                                               "_vm for VM " + name + " failed. " + why);
  };
  // Tested ahead of the actions, so a template refuses all of them, stop and kill included.
  if (state == "TEMPLATE") {
    return refused("The VM is a template.");
  }
  std::string next;
  if (action == "start") {
    if (state == "RUNNING") {
      return refused("The VM is already running.");
    }
    next = "RUNNING";
  } else if (action == "stop" || action == "kill") {
    // Both have the same effect and no condition on the state: stopping a VM that is already
    // stopped succeeds and leaves it stopped.
    next = "STOPPED";
  } else if (action == "restart") {
    // There is no condition here either, so restarting a stopped VM acts as a start.
    next = "RUNNING";
  } else if (action == "suspend") {
    if (state != "RUNNING") {
      return refused("The VM is not running.");
    }
    next = "SUSPENDED";
  } else {  // resume
    // Any action word not handled above lands here and is treated as a resume, so a new action
    // needs a branch of its own before this one.
    if (state != "SUSPENDED") {
      return refused("The VM is not suspended.");
    }
    next = "RUNNING";
  }
  SiteBuilder site = Site(store);
  // The server is settled first: when none can be found, the run state has not been touched yet.
  // SetRunState itself does not look for a server.
  if (next == "RUNNING") {
    JobResult placed = PlaceOnServer(site, store, id);
    if (!placed.error.empty()) {
      return placed;
    }
  }
  SetRunState(site, store, id, next);
  return {};
}

JobResult CloneVm(Store& store, const CloneRequest& clone) {
  const object* found = store.Find("Vm", clone.sourceId);
  if (found == nullptr) {
    return NotFound("Vm", clone.sourceId);
  }
  // The pool must exist even when a template is wanted, although the template is then created
  // without one.
  if (store.Find("ServerPool", clone.poolId) == nullptr) {
    return NotFound("ServerPool", clone.poolId);
  }
  if (store.Find("Repository", clone.repositoryId) == nullptr) {
    return NotFound("Repository", clone.repositoryId);
  }
  // A running VM is cloned hot, from disks the servers share on OCFS2.
  if (StringMember(*found, "vmRunState") == "RUNNING") {
    for (const std::string& mappingId : ListedIds(*found, "vmDiskMappingIds")) {
      const object* mapping = store.Find("VmDiskMapping", mappingId);
      const object* disk = mapping != nullptr
                               ? store.Find("VirtualDisk", RefValue(*mapping, "virtualDiskId"))
                               : nullptr;
      // Only disks of type VIRTUAL_DISK are held to this, the same ones that are copied further
      // down; a disk of another type is just mapped again.
      if (disk != nullptr && StringMember(*disk, "diskType") == "VIRTUAL_DISK" &&
          !OnOcfs2(store, *disk)) {
        return JobFailure("RULE", "OVMAPI_4041E Cannot clone the running VM " +
                                      StringMember(*found, "name") + ": its disk " +
                                      StringMember(*disk, "name") +
                                      " is not on OCFS2 storage. Stop the VM first.");
      }
    }
  }
  // What to copy: each disk mapping of the source, with the repository its
  // disk is copied into.
  std::vector<std::pair<std::string, std::string>> copies;
  // Without a definition each existing disk mapping is copied into the request's repository. With
  // one, only the mappings it lists are taken, each into a repository of its own, so a disk the
  // definition does not list is absent from the clone.
  if (clone.definitionId.empty()) {
    for (const std::string& mappingId : ListedIds(*found, "vmDiskMappingIds")) {
      if (store.Find("VmDiskMapping", mappingId) != nullptr) {
        copies.emplace_back(mappingId, clone.repositoryId);
      }
    }
  } else {
    const object* definition = store.Find("VmCloneDefinition", clone.definitionId);
    // A definition that belongs to another VM is answered as not found, just like an unknown id.
    if (definition == nullptr || RefValue(*definition, "vmId") != clone.sourceId) {
      return NotFound("VmCloneDefinition", clone.definitionId);
    }
    for (const std::string& storageId : ListedIds(*definition, "vmCloneStorageMappingIds")) {
      const object* storage = store.Find("VmCloneStorageMapping", storageId);
      // A listed id without an object is skipped, whereas a storage mapping that names a missing
      // disk mapping or repository stops the clone. Nothing has been created at that point.
      if (storage == nullptr) {
        continue;
      }
      const std::string mappingId = RefValue(*storage, "vmDiskMappingId");
      const object* mapping = store.Find("VmDiskMapping", mappingId);
      if (mapping == nullptr || RefValue(*mapping, "vmId") != clone.sourceId) {
        return NotFound("VmDiskMapping", mappingId);
      }
      const std::string target = RefValue(*storage, "repositoryId");
      if (store.Find("Repository", target) == nullptr) {
        return NotFound("Repository", target);
      }
      copies.emplace_back(mappingId, target);
    }
  }

  SiteBuilder site = Site(store);
  // Copied by value because NewVm adds to the store that found points into, while the source's
  // settings and NIC list are still read during and after that.
  const object source = *found;
  const std::string id = NewVm(site, store, site.CopyName("Vm", StringMember(source, "name")),
                               clone.asTemplate ? "" : clone.poolId, clone.repositoryId,
                               clone.asTemplate ? "TEMPLATE" : "STOPPED", source);
  for (const auto& copy : copies) {
    // The id was found when copies was filled and nothing is removed in between, so the lookup is
    // not tested again. The value is copied because disks and mappings are added while it is in
    // use.
    const object mapping = *store.Find("VmDiskMapping", copy.first);
    MappingSpec spec;
    spec.vmId = id;
    spec.diskId = RefValue(mapping, "virtualDiskId");
    spec.storageElementId = RefValue(mapping, "storageElementId");
    spec.target = IntMember(mapping, "diskTarget", 0);
    spec.writeMode = StringMember(mapping, "diskWriteMode");
    const object* disk = store.Find("VirtualDisk", spec.diskId);
    // A VIRTUAL_DISK gets a copy of its own. A disk of another type is shared: the clone's mapping
    // names the same disk id as the source's.
    if (disk != nullptr && StringMember(*disk, "diskType") == "VIRTUAL_DISK") {
      DiskRequest copied;
      copied.repositoryId = copy.second;
      copied.name = site.CopyName("VirtualDisk", StringMember(*disk, "name"));
      copied.description = StringMember(*disk, "description");
      copied.size = static_cast<uint64_t>(IntMember(*disk, "size", 0));
      copied.shareable = BoolMember(*disk, "shareable");
      // Copies made by a definition are sparse and take no space; without a definition they are
      // full size and have to fit.
      copied.sparse = !clone.definitionId.empty();
      // Checked disk by disk, since each copy lowers what is free for the next: with 100 bytes
      // free and two full disks of 60 in one repository, the first leaves 40 and the second is
      // refused.
      if (JobResult space = CheckSpace(store, copied); !space.error.empty()) {
        return space;  // what was copied so far stays, as on the manager
      }
      spec.diskId = NewDisk(site, store, copied);
    } else if (disk == nullptr) {
      spec.diskId.clear();
    }
    // When the disk is gone its id has been cleared, and the mapping survives only if it names a
    // storage element. With neither there is nothing to map.
    if (!spec.diskId.empty() || !spec.storageElementId.empty()) {
      site.AddMapping(spec);
    }
  }
  for (const std::string& nicId : ListedIds(source, "virtualNicIds")) {
    const object* nic = store.Find("VirtualNic", nicId);
    const std::string networkId = nic != nullptr ? RefValue(*nic, "networkId") : "";
    // No MAC address is passed on, so the source's is not repeated in the clone. A NIC whose
    // network cannot be found is left out without failing the job.
    if (store.Find("Network", networkId) != nullptr) {
      site.AddNic(id, networkId);
    }
  }
  return Created(site, "Vm", id);
}

JobResult CreateDisk(Store& store, const DiskRequest& disk) {
  if (store.Find("Repository", disk.repositoryId) == nullptr) {
    return NotFound("Repository", disk.repositoryId);
  }
  // NewDisk takes the space without a check of its own, so this has to come first.
  if (JobResult space = CheckSpace(store, disk); !space.error.empty()) {
    return space;
  }
  SiteBuilder site = Site(store);
  return Created(site, "VirtualDisk", NewDisk(site, store, disk));
}

JobResult DeleteDisk(Store& store, const std::string& id) {
  const object* disk = store.Find("VirtualDisk", id);
  if (disk == nullptr) {
    return NotFound("VirtualDisk", id);
  }
  SiteBuilder site = Site(store);
  std::string users;
  for (const std::string& mappingId : ListedIds(*disk, "vmDiskMappingIds")) {
    // Listed mappings that no longer exist do not block the deletion. Where no name is found for
    // the VM, its id is shown instead.
    if (const object* mapping = store.Find("VmDiskMapping", mappingId)) {
      const auto vmName = site.NameOf("Vm", RefValue(*mapping, "vmId"));
      users += (users.empty() ? "" : ", ") + vmName.value_or(RefValue(*mapping, "vmId"));
    }
  }
  if (!users.empty()) {
    return JobFailure("RULE", "OVMAPI_4038E Cannot delete virtual disk " +
                                  StringMember(*disk, "name") + " (" + id +
                                  "): it is mapped to VM(s): " + users + ".");
  }
  // Negated so that TakeSpace adds the amount, and done before the removal because disk points
  // into the document that is about to go. A sparse disk gives back the 0 it was recorded with.
  TakeSpace(store, RefValue(*disk, "repositoryId"), -IntMember(*disk, "onDiskSize", 0));
  site.RemoveVirtualDisk(id);
  return {};
}

JobResult RefreshRepository(Store& store, const std::string& id) {
  // A refresh only sets a mark on the repository; its sizes and its list of contents are not
  // worked out again.
  object* repository = store.Find("Repository", id);
  if (repository == nullptr) {
    return NotFound("Repository", id);
  }
  (*repository)["refreshed"] = true;
  return {};
}

JobResult CreateMapping(Store& store, const std::string& vmId, const object& body) {
  const object* vm = store.Find("Vm", vmId);
  if (vm == nullptr) {
    return NotFound("Vm", vmId);
  }
  MappingSpec spec;
  spec.vmId = vmId;
  spec.diskId = RefValue(body, "virtualDiskId");
  spec.storageElementId = RefValue(body, "storageElementId");
  // The storage element counts only when no disk is named. If both are given the disk wins and the
  // element is cleared; if neither is given the lookup runs with an empty disk id.
  if (!spec.storageElementId.empty() && spec.diskId.empty()) {
    if (store.Find("StorageElement", spec.storageElementId) == nullptr) {
      return NotFound("StorageElement", spec.storageElementId);
    }
  } else if (store.Find("VirtualDisk", spec.diskId) == nullptr) {
    return NotFound("VirtualDisk", spec.diskId);
  } else {
    spec.storageElementId.clear();
  }
  // A body without a target asks for slot 0, so it is refused when another mapping of the VM sits
  // there.
  spec.target = IntMember(body, "diskTarget", 0);
  const JobResult free = TargetFree(store, *vm, spec.target, "");
  if (!free.error.empty()) {
    return free;
  }
  // The sharing rules are about virtual disks, so a mapping of a storage element skips them. The
  // empty mapping id leaves no existing mapping out of the comparison.
  if (!spec.diskId.empty()) {
    const JobResult fits = DiskFitsVm(store, *vm, spec.diskId, "");
    if (!fits.error.empty()) {
      return fits;
    }
  }
  spec.writeMode = StringMember(body, "diskWriteMode");
  spec.name = StringMember(body, "name");
  spec.description = StringMember(body, "description");
  SiteBuilder site = Site(store);
  return Created(site, "VmDiskMapping", site.AddMapping(spec));
}

// The id is looked up first so that an unknown one is reported to the client and does not reach
// the builder.
JobResult DeleteMapping(Store& store, const std::string& id) {
  if (store.Find("VmDiskMapping", id) == nullptr) {
    return NotFound("VmDiskMapping", id);
  }
  Site(store).RemoveMapping(id);
  return {};
}

JobResult CreateNic(Store& store, const std::string& vmId, const object& body) {
  if (store.Find("Vm", vmId) == nullptr) {
    return NotFound("Vm", vmId);
  }
  const std::string networkId = RefValue(body, "networkId");
  if (store.Find("Network", networkId) == nullptr) {
    return NotFound("Network", networkId);
  }
  const std::string mac = StringMember(body, "macAddress");
  // An address is optional: an empty one passes here and is handed to AddNic as it is.
  if (!mac.empty() && !IsMacAddress(mac)) {
    return JobFailure("RULE",
                      "OVMAPI_4046E The MAC address " + mac + " is not six pairs of hex digits.");
  }
  for (const object& nic : store.All("VirtualNic")) {
    // NICs of all VMs are compared, not just this one's, and letter case is ignored, so
    // 00:21:F6:00:00:01 and 00:21:f6:00:00:01 count as the same address.
    if (!mac.empty() && strcasecmp(StringMember(nic, "macAddress").c_str(), mac.c_str()) == 0) {
      return JobFailure("RULE", "OVMAPI_4047E The MAC address " + mac + " is already in use.");
    }
  }
  SiteBuilder site = Site(store);
  return Created(site, "VirtualNic",
                 site.AddNic(vmId, networkId, mac, StringMember(body, "name"),
                             StringMember(body, "description")));
}

JobResult DeleteNic(Store& store, const std::string& id) {
  if (store.Find("VirtualNic", id) == nullptr) {
    return NotFound("VirtualNic", id);
  }
  Site(store).RemoveNic(id);
  return {};
}

JobResult CreateDefinition(Store& store, const std::string& vmId, const object& body) {
  if (store.Find("Vm", vmId) == nullptr) {
    return NotFound("Vm", vmId);
  }
  // Only the name and description are taken from the body; the disks come later through
  // CreateStorageMapping. CloneVm copies no disk for a definition that lists no storage mappings.
  SiteBuilder site = Site(store);
  return Created(
      site, "VmCloneDefinition",
      site.AddCloneDefinition(vmId, StringMember(body, "name"), StringMember(body, "description")));
}

JobResult DeleteDefinition(Store& store, const std::string& id) {
  if (store.Find("VmCloneDefinition", id) == nullptr) {
    return NotFound("VmCloneDefinition", id);
  }
  Site(store).RemoveCloneDefinition(id);
  return {};
}

JobResult CreateStorageMapping(Store& store, const std::string& definitionId, const object& body) {
  const object* definition = store.Find("VmCloneDefinition", definitionId);
  if (definition == nullptr) {
    return NotFound("VmCloneDefinition", definitionId);
  }
  const std::string mappingId = RefValue(body, "vmDiskMappingId");
  const object* mapping = store.Find("VmDiskMapping", mappingId);
  // The disk mapping must belong to the VM the definition is for. CloneVm tests the same thing and
  // would refuse the whole clone over a foreign mapping, so it is stopped here already.
  if (mapping == nullptr || RefValue(*mapping, "vmId") != RefValue(*definition, "vmId")) {
    return NotFound("VmDiskMapping", mappingId);
  }
  const std::string repositoryId = RefValue(body, "repositoryId");
  // This repository is where CloneVm puts the copy of this one disk, independently of the
  // repository that the clone request names for the VM itself.
  if (store.Find("Repository", repositoryId) == nullptr) {
    return NotFound("Repository", repositoryId);
  }
  SiteBuilder site = Site(store);
  return Created(site, "VmCloneStorageMapping",
                 site.AddCloneStorageMapping(
                     definitionId, mappingId, repositoryId, StringMember(body, "cloneType"),
                     StringMember(body, "name"), StringMember(body, "description")));
}

}  // namespace ovmsim
