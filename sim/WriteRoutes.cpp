#include "WriteRoutes.h"

#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "Documents.h"
#include "ReadRoutes.h"
#include "SiteBuilder.h"

namespace ovmsim {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using Store = Inventory::Store;
using Effect = std::function<JobResult(Store&)>;

// --- Documents ---------------------------------------------------------------

std::mt19937_64& Random() {
  thread_local std::mt19937_64 random(std::random_device{}());
  return random;
}

std::optional<std::string> NameOf(const Store& store, const std::string& type,
                                  const std::string& id) {
  const object* document = store.Find(type, id);
  if (document == nullptr) {
    return std::nullopt;
  }
  return StringMember(*document, "name");
}

value Ref(const Store& store, const std::string& type, const std::string& id) {
  return IdObject(type, id, NameOf(store, type, id), kStoredRestRoot);
}

// A reference member: null when the id is empty.
value RefOrNull(const Store& store, const std::string& type, const std::string& id) {
  return id.empty() ? value(nullptr) : Ref(store, type, id);
}

void Append(Store& store, const std::string& type, const std::string& id, const char* member,
            value ref) {
  object* document = store.Find(type, id);
  if (document == nullptr) {
    return;
  }
  value& list = (*document)[member];
  if (!list.is_array()) {
    list = array();
  }
  list.get_array().push_back(std::move(ref));
}

// Takes the reference to refId out of a document's list.
void Unlist(Store& store, const std::string& type, const std::string& id, const char* member,
            const std::string& refId) {
  object* document = store.Find(type, id);
  value* list = document != nullptr ? document->if_contains(member) : nullptr;
  if (list == nullptr || !list->is_array()) {
    return;
  }
  array& items = list->get_array();
  for (auto it = items.begin(); it != items.end();) {
    it = it->is_object() && StringMember(it->get_object(), "value") == refId ? items.erase(it)
                                                                             : it + 1;
  }
}

// The ids a document lists under a member.
std::vector<std::string> Listed(const object& document, const char* member) {
  std::vector<std::string> ids;
  const value* list = document.if_contains(member);
  if (list != nullptr && list->is_array()) {
    for (const value& ref : list->get_array()) {
      if (ref.is_object()) {
        ids.push_back(StringMember(ref.get_object(), "value"));
      }
    }
  }
  return ids;
}

// The ids of the objects of a type whose reference member names refId.
std::vector<std::string> Referring(const Store& store, const std::string& type, const char* member,
                                   const std::string& refId) {
  std::vector<std::string> ids;
  for (const object& document : store.All(type)) {
    if (RefValue(document, member) == refId) {
      ids.push_back(RefValue(document, "id"));
    }
  }
  return ids;
}

bool BoolMember(const object& document, const char* key) {
  const value* found = document.if_contains(key);
  return found != nullptr && found->is_bool() && found->get_bool();
}

// Every id object within the value that names that object takes its new
// name.
void RenameReferences(value& node, const std::string& modelType, const std::string& id,
                      const std::string& name);

void RenameReferences(object& members, const std::string& modelType, const std::string& id,
                      const std::string& name) {
  if (StringMember(members, "type") == modelType && StringMember(members, "value") == id &&
      members.contains("uri")) {
    members["name"] = name;
    return;
  }
  for (auto& member : members) {
    RenameReferences(member.value(), modelType, id, name);
  }
}

void RenameReferences(value& node, const std::string& modelType, const std::string& id,
                      const std::string& name) {
  if (node.is_array()) {
    for (value& item : node.get_array()) {
      RenameReferences(item, modelType, id, name);
    }
  } else if (node.is_object()) {
    RenameReferences(node.get_object(), modelType, id, name);
  }
}

void RenameEverywhere(Store& store, const std::string& type, const std::string& id,
                      const std::string& name) {
  const std::string modelType = ModelType(type);
  for (const std::string& holder : store.Types()) {
    for (const std::string& holderId : store.Ids(holder)) {
      RenameReferences(*store.Find(holder, holderId), modelType, id, name);
    }
  }
}

// The manager names a copy after its original with the lowest free counter:
// "test2" gives "test2.0", then "test2.1".
std::string CopyName(const Store& store, const std::string& type, const std::string& base) {
  std::set<std::string> taken;
  for (const object& document : store.All(type)) {
    taken.insert(StringMember(document, "name"));
  }
  for (int n = 0;; ++n) {
    const std::string name = base + "." + std::to_string(n);
    if (taken.count(name) == 0) {
      return name;
    }
  }
}

std::string NewMac(const Store& store) {
  static const char kHex[] = "0123456789abcdef";
  std::set<std::string> taken;
  for (const object& nic : store.All("VirtualNic")) {
    taken.insert(StringMember(nic, "macAddress"));
  }
  for (;;) {
    std::string mac = "00:21:f6";
    const uint64_t bits = Random()();
    for (int byte = 0; byte < 3; ++byte) {
      const unsigned b = static_cast<unsigned>(bits >> (8 * byte)) & 0xff;
      mac += ':';
      mac += kHex[b >> 4];
      mac += kHex[b & 0xf];
    }
    if (taken.count(mac) == 0) {
      return mac;
    }
  }
}

JobResult NotFound(const std::string& type, const std::string& id) {
  return JobFailure("RULE", "OVMAPI_5001E Object not found: " + type + " (" + id + ").");
}

JobResult Created(const Store& store, const std::string& type, const std::string& id) {
  JobResult result;
  result.resultId = Ref(store, type, id);
  return result;
}

// --- Creating and removing objects ---------------------------------------------

std::string NewMapping(Store& store, const std::string& vmId, const std::string& diskId,
                       const std::string& storageElementId, int64_t target,
                       const std::string& writeMode, const std::string& name,
                       const std::string& description) {
  const std::string id = store.NewId("VmDiskMapping");
  const std::string mapped = diskId.empty() ? storageElementId : diskId;
  object mapping = ObjectHeader("VmDiskMapping", id,
                                name.empty() ? "Mapping for disk Id (" + mapped + ")" : name,
                                kStoredRestRoot, 1);
  mapping["description"] = description;
  mapping["vmId"] = Ref(store, "Vm", vmId);
  mapping["virtualDiskId"] = RefOrNull(store, "VirtualDisk", diskId);
  mapping["storageElementId"] = RefOrNull(store, "StorageElement", storageElementId);
  mapping["diskTarget"] = target;
  mapping["emulatedBlockDevice"] = false;
  mapping["diskWriteMode"] = writeMode.empty() ? "READ_WRITE" : writeMode;
  store.Put("VmDiskMapping", std::move(mapping));
  Append(store, "Vm", vmId, "vmDiskMappingIds", Ref(store, "VmDiskMapping", id));
  Append(store, "VirtualDisk", diskId, "vmDiskMappingIds", Ref(store, "VmDiskMapping", id));
  Append(store, "StorageElement", storageElementId, "vmDiskMappingIds",
         Ref(store, "VmDiskMapping", id));
  return id;
}

std::string NewNic(Store& store, const std::string& vmId, const std::string& networkId,
                   const std::string& mac, const std::string& name,
                   const std::string& description) {
  const std::string id = store.NewId("VirtualNic");
  object nic = ObjectHeader("VirtualNic", id, name.empty() ? mac : name, kStoredRestRoot, 1);
  nic["description"] = description;
  nic["macAddress"] = mac;
  nic["ipAddresses"] = array();
  nic["interfaceName"] = "";
  nic["vmId"] = Ref(store, "Vm", vmId);
  nic["networkId"] = Ref(store, "Network", networkId);
  store.Put("VirtualNic", std::move(nic));
  Append(store, "Vm", vmId, "virtualNicIds", Ref(store, "VirtualNic", id));
  Append(store, "Network", networkId, "virtualNicIds", Ref(store, "VirtualNic", id));
  return id;
}

std::string NewDisk(Store& store, const std::string& repositoryId, const std::string& name,
                    const std::string& description, uint64_t size, bool shareable, bool sparse) {
  SiteBuilder site(store, Random()());
  const std::string id = site.AddVirtualDisk(repositoryId, name, size);
  object& disk = *store.Find("VirtualDisk", id);
  disk["description"] = description;
  disk["shareable"] = shareable;
  disk["onDiskSize"] = sparse ? 0 : size;
  return id;
}

// The storage mappings and network mappings of clone definitions that name
// the object under that member.
void RemoveCloneMappingsOf(Store& store, const char* member, const std::string& refId) {
  static const std::pair<const char*, const char*> kKinds[] = {
      {"VmCloneStorageMapping", "vmCloneStorageMappingIds"},
      {"VmCloneNetworkMapping", "vmCloneNetworkMappingIds"}};
  for (const auto& kind : kKinds) {
    for (const std::string& id : Referring(store, kind.first, member, refId)) {
      Unlist(store, "VmCloneDefinition",
             RefValue(*store.Find(kind.first, id), "vmCloneDefinitionId"), kind.second, id);
      store.Remove(kind.first, id);
    }
  }
}

void RemoveMapping(Store& store, const std::string& id) {
  const object* mapping = store.Find("VmDiskMapping", id);
  if (mapping == nullptr) {
    return;
  }
  const std::string vmId = RefValue(*mapping, "vmId");
  const std::string diskId = RefValue(*mapping, "virtualDiskId");
  const std::string elementId = RefValue(*mapping, "storageElementId");
  Unlist(store, "Vm", vmId, "vmDiskMappingIds", id);
  Unlist(store, "VirtualDisk", diskId, "vmDiskMappingIds", id);
  Unlist(store, "StorageElement", elementId, "vmDiskMappingIds", id);
  RemoveCloneMappingsOf(store, "vmDiskMappingId", id);
  store.Remove("VmDiskMapping", id);
}

void RemoveNic(Store& store, const std::string& id) {
  const object* nic = store.Find("VirtualNic", id);
  if (nic == nullptr) {
    return;
  }
  Unlist(store, "Vm", RefValue(*nic, "vmId"), "virtualNicIds", id);
  Unlist(store, "Network", RefValue(*nic, "networkId"), "virtualNicIds", id);
  RemoveCloneMappingsOf(store, "virtualNicId", id);
  store.Remove("VirtualNic", id);
}

void RemoveDefinition(Store& store, const std::string& id) {
  const object* definition = store.Find("VmCloneDefinition", id);
  if (definition == nullptr) {
    return;
  }
  RemoveCloneMappingsOf(store, "vmCloneDefinitionId", id);
  Unlist(store, "Vm", RefValue(*definition, "vmId"), "vmCloneDefinitionIds", id);
  store.Remove("VmCloneDefinition", id);
}

// The VM with its mappings, cards and clone definitions; its disks stay.
void RemoveVm(Store& store, const std::string& id) {
  const object vm = *store.Find("Vm", id);
  for (const std::string& mappingId : Listed(vm, "vmDiskMappingIds")) {
    RemoveMapping(store, mappingId);
  }
  for (const std::string& nicId : Listed(vm, "virtualNicIds")) {
    RemoveNic(store, nicId);
  }
  for (const std::string& definitionId : Listed(vm, "vmCloneDefinitionIds")) {
    RemoveDefinition(store, definitionId);
  }
  Unlist(store, "Repository", RefValue(vm, "repositoryId"), "vmIds", id);
  Unlist(store, "ServerPool", RefValue(vm, "serverPoolId"), "vmIds", id);
  Unlist(store, "Server", RefValue(vm, "serverId"), "vmIds", id);
  store.Remove("Vm", id);
}

// Members of a VM's document that say what the VM is, not what it is
// called, where it is or what it holds: these are taken over from a body or
// a clone's source.
bool IsVmSetting(const std::string& member) {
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
  for (auto& member : to) {
    const std::string key(member.key());
    const value* given = from.if_contains(key);
    if (given != nullptr && IsVmSetting(key)) {
      member.value() = *given;
    }
  }
}

std::string NewVm(Store& store, const std::string& name, const std::string& poolId,
                  const std::string& serverId, const std::string& repositoryId,
                  const std::string& runState, const object& settings) {
  VmSpec wanted;
  wanted.name = name;
  wanted.poolId = poolId;
  wanted.serverId = serverId;
  wanted.repositoryId = repositoryId;
  wanted.runState = runState;
  const std::string domainType = StringMember(settings, "vmDomainType");
  if (!domainType.empty()) {
    wanted.domainType = domainType;
  }
  SiteBuilder site(store, Random()());
  const std::string id = site.AddVm(wanted);
  CopyVmSettings(settings, *store.Find("Vm", id));
  return id;
}

// --- Effects -------------------------------------------------------------------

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
  const std::string id = NewVm(store, name, poolId, serverId, repositoryId, "STOPPED", body);
  return Created(store, "Vm", id);
}

JobResult RenameVm(Store& store, const std::string& id, const std::string& name) {
  object* vm = store.Find("Vm", id);
  if (vm == nullptr) {
    return NotFound("Vm", id);
  }
  (*vm)["name"] = name;
  (*vm)["generation"] = IntMember(*vm, "generation", 0) + 1;
  RenameEverywhere(store, "Vm", id, name);
  return {};
}

JobResult DeleteVm(Store& store, const std::string& id) {
  const object* vm = store.Find("Vm", id);
  if (vm == nullptr) {
    return NotFound("Vm", id);
  }
  const std::string state = StringMember(*vm, "vmRunState");
  if (state == "RUNNING" || state == "SUSPENDED") {
    return JobFailure("ILLEGAL_OPERATION", "OVMAPI_4005E Cannot delete VM " +
                                               StringMember(*vm, "name") + " in state " + state +
                                               ". Stop the VM first.");
  }
  RemoveVm(store, id);
  return {};
}

// Puts a VM on a server of its pool when it has none.
JobResult PlaceOnServer(Store& store, const std::string& id) {
  object& vm = *store.Find("Vm", id);
  if (!RefValue(vm, "serverId").empty()) {
    return {};
  }
  const std::string name = StringMember(vm, "name");
  const object* pool = store.Find("ServerPool", RefValue(vm, "serverPoolId"));
  if (pool == nullptr) {
    return JobFailure("RULE", "OVMAPI_4008E VM " + name + " is in no server pool.");
  }
  for (const std::string& serverId : Listed(*pool, "serverIds")) {
    if (store.Find("Server", serverId) != nullptr) {
      vm["serverId"] = Ref(store, "Server", serverId);
      Append(store, "Server", serverId, "vmIds", Ref(store, "Vm", id));
      return {};
    }
  }
  return JobFailure("SERVER", "OVMAPI_4010E Attempt to send command: start_vm to server pool: " +
                                  StringMember(*pool, "name") + " failed. No server available.");
}

void SetRunState(object& vm, const std::string& state) {
  const bool running = state == "RUNNING";
  vm["vmRunState"] = state;
  vm["currentMemory"] = running ? vm["memory"] : value(nullptr);
  vm["currentCpuCount"] = running ? vm["cpuCount"] : value(nullptr);
}

JobResult ChangePower(Store& store, const std::string& id, const std::string& action) {
  const object* found = store.Find("Vm", id);
  if (found == nullptr) {
    return NotFound("Vm", id);
  }
  const std::string name = StringMember(*found, "name");
  const std::string state = StringMember(*found, "vmRunState");
  auto refused = [&](const std::string& why) {
    return JobFailure("ILLEGAL_OPERATION", "OVMAPI_4010E Attempt to send command: " + action +
                                               "_vm for VM " + name + " failed. " + why);
  };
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
    next = "STOPPED";
  } else if (action == "restart") {
    next = "RUNNING";
  } else if (action == "suspend") {
    if (state != "RUNNING") {
      return refused("The VM is not running.");
    }
    next = "SUSPENDED";
  } else {  // resume
    if (state != "SUSPENDED") {
      return refused("The VM is not suspended.");
    }
    next = "RUNNING";
  }
  if (next == "RUNNING") {
    JobResult placed = PlaceOnServer(store, id);
    if (!placed.error.empty()) {
      return placed;
    }
  }
  SetRunState(*store.Find("Vm", id), next);
  return {};
}

struct CloneRequest {
  std::string sourceId;
  std::string poolId;
  std::string repositoryId;
  std::string definitionId;  // "" for a plain clone
  bool asTemplate = false;
};

JobResult CloneVm(Store& store, const CloneRequest& clone) {
  const object* found = store.Find("Vm", clone.sourceId);
  if (found == nullptr) {
    return NotFound("Vm", clone.sourceId);
  }
  if (store.Find("ServerPool", clone.poolId) == nullptr) {
    return NotFound("ServerPool", clone.poolId);
  }
  if (store.Find("Repository", clone.repositoryId) == nullptr) {
    return NotFound("Repository", clone.repositoryId);
  }
  // What to copy: each disk mapping of the source, with the repository its
  // disk is copied into.
  std::vector<std::pair<std::string, std::string>> copies;
  if (clone.definitionId.empty()) {
    for (const std::string& mappingId : Listed(*found, "vmDiskMappingIds")) {
      if (store.Find("VmDiskMapping", mappingId) != nullptr) {
        copies.emplace_back(mappingId, clone.repositoryId);
      }
    }
  } else {
    const object* definition = store.Find("VmCloneDefinition", clone.definitionId);
    if (definition == nullptr || RefValue(*definition, "vmId") != clone.sourceId) {
      return NotFound("VmCloneDefinition", clone.definitionId);
    }
    for (const std::string& storageId : Listed(*definition, "vmCloneStorageMappingIds")) {
      const object* storage = store.Find("VmCloneStorageMapping", storageId);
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

  const object source = *found;
  const std::string id = NewVm(store, CopyName(store, "Vm", StringMember(source, "name")),
                               clone.asTemplate ? "" : clone.poolId, "", clone.repositoryId,
                               clone.asTemplate ? "TEMPLATE" : "STOPPED", source);
  for (const auto& copy : copies) {
    const object mapping = *store.Find("VmDiskMapping", copy.first);
    std::string diskId = RefValue(mapping, "virtualDiskId");
    const object* disk = store.Find("VirtualDisk", diskId);
    if (disk != nullptr && StringMember(*disk, "diskType") == "VIRTUAL_DISK") {
      const uint64_t size = static_cast<uint64_t>(IntMember(*disk, "size", 0));
      diskId =
          NewDisk(store, copy.second, CopyName(store, "VirtualDisk", StringMember(*disk, "name")),
                  StringMember(*disk, "description"), size, BoolMember(*disk, "shareable"),
                  !clone.definitionId.empty());
    } else if (disk == nullptr) {
      diskId.clear();
    }
    const std::string elementId = RefValue(mapping, "storageElementId");
    if (!diskId.empty() || !elementId.empty()) {
      NewMapping(store, id, diskId, elementId, IntMember(mapping, "diskTarget", 0),
                 StringMember(mapping, "diskWriteMode"), "", "");
    }
  }
  for (const std::string& nicId : Listed(source, "virtualNicIds")) {
    const object* nic = store.Find("VirtualNic", nicId);
    const std::string networkId = nic != nullptr ? RefValue(*nic, "networkId") : "";
    if (store.Find("Network", networkId) != nullptr) {
      NewNic(store, id, networkId, NewMac(store), "", "");
    }
  }
  return Created(store, "Vm", id);
}

struct DiskRequest {
  std::string repositoryId;
  std::string name;
  std::string description;
  uint64_t size = 0;
  bool shareable = false;
  bool sparse = false;
};

JobResult CreateDisk(Store& store, const DiskRequest& disk) {
  if (store.Find("Repository", disk.repositoryId) == nullptr) {
    return NotFound("Repository", disk.repositoryId);
  }
  const std::string id = NewDisk(store, disk.repositoryId, disk.name, disk.description, disk.size,
                                 disk.shareable, disk.sparse);
  return Created(store, "VirtualDisk", id);
}

JobResult DeleteDisk(Store& store, const std::string& repositoryId, const std::string& id) {
  const object* disk = store.Find("VirtualDisk", id);
  if (disk == nullptr) {
    return NotFound("VirtualDisk", id);
  }
  std::string users;
  for (const std::string& mappingId : Listed(*disk, "vmDiskMappingIds")) {
    if (const object* mapping = store.Find("VmDiskMapping", mappingId)) {
      const auto vmName = NameOf(store, "Vm", RefValue(*mapping, "vmId"));
      users += (users.empty() ? "" : ", ") + vmName.value_or(RefValue(*mapping, "vmId"));
    }
  }
  if (!users.empty()) {
    return JobFailure("RULE", "OVMAPI_4038E Cannot delete virtual disk " +
                                  StringMember(*disk, "name") + " (" + id +
                                  "): it is mapped to VM(s): " + users + ".");
  }
  Unlist(store, "Repository", repositoryId, "virtualDiskIds", id);
  store.Remove("VirtualDisk", id);
  return {};
}

JobResult RefreshRepository(Store& store, const std::string& id) {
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
  const std::string diskId = RefValue(body, "virtualDiskId");
  const std::string elementId = RefValue(body, "storageElementId");
  if (!elementId.empty() && diskId.empty()) {
    if (store.Find("StorageElement", elementId) == nullptr) {
      return NotFound("StorageElement", elementId);
    }
  } else if (store.Find("VirtualDisk", diskId) == nullptr) {
    return NotFound("VirtualDisk", diskId);
  }
  const int64_t target = IntMember(body, "diskTarget", 0);
  for (const std::string& mappingId : Listed(*vm, "vmDiskMappingIds")) {
    const object* mapping = store.Find("VmDiskMapping", mappingId);
    if (mapping != nullptr && IntMember(*mapping, "diskTarget", -1) == target) {
      return JobFailure("RULE", "OVMAPI_4036E Disk target " + std::to_string(target) + " of VM " +
                                    StringMember(*vm, "name") + " is already in use by " +
                                    StringMember(*mapping, "name") + ".");
    }
  }
  const std::string id =
      NewMapping(store, vmId, diskId.empty() ? "" : diskId, diskId.empty() ? elementId : "", target,
                 StringMember(body, "diskWriteMode"), StringMember(body, "name"),
                 StringMember(body, "description"));
  return Created(store, "VmDiskMapping", id);
}

JobResult CreateNic(Store& store, const std::string& vmId, const object& body) {
  if (store.Find("Vm", vmId) == nullptr) {
    return NotFound("Vm", vmId);
  }
  const std::string networkId = RefValue(body, "networkId");
  if (store.Find("Network", networkId) == nullptr) {
    return NotFound("Network", networkId);
  }
  std::string mac = StringMember(body, "macAddress");
  if (mac.empty()) {
    mac = NewMac(store);
  } else {
    for (const object& nic : store.All("VirtualNic")) {
      if (StringMember(nic, "macAddress") == mac) {
        return JobFailure("RULE", "OVMAPI_4047E The MAC address " + mac + " is already in use.");
      }
    }
  }
  const std::string id = NewNic(store, vmId, networkId, mac, StringMember(body, "name"),
                                StringMember(body, "description"));
  return Created(store, "VirtualNic", id);
}

JobResult CreateDefinition(Store& store, const std::string& vmId, const object& body) {
  if (store.Find("Vm", vmId) == nullptr) {
    return NotFound("Vm", vmId);
  }
  const std::string id = store.NewId("VmCloneDefinition");
  object definition =
      ObjectHeader("VmCloneDefinition", id, StringMember(body, "name"), kStoredRestRoot, 1);
  definition["description"] = StringMember(body, "description");
  definition["vmId"] = Ref(store, "Vm", vmId);
  definition["vmCloneStorageMappingIds"] = array();
  definition["vmCloneNetworkMappingIds"] = array();
  store.Put("VmCloneDefinition", std::move(definition));
  Append(store, "Vm", vmId, "vmCloneDefinitionIds", Ref(store, "VmCloneDefinition", id));
  return Created(store, "VmCloneDefinition", id);
}

JobResult CreateStorageMapping(Store& store, const std::string& definitionId, const object& body) {
  const object* definition = store.Find("VmCloneDefinition", definitionId);
  if (definition == nullptr) {
    return NotFound("VmCloneDefinition", definitionId);
  }
  const std::string mappingId = RefValue(body, "vmDiskMappingId");
  const object* mapping = store.Find("VmDiskMapping", mappingId);
  if (mapping == nullptr || RefValue(*mapping, "vmId") != RefValue(*definition, "vmId")) {
    return NotFound("VmDiskMapping", mappingId);
  }
  const std::string repositoryId = RefValue(body, "repositoryId");
  if (store.Find("Repository", repositoryId) == nullptr) {
    return NotFound("Repository", repositoryId);
  }
  const std::string id = store.NewId("VmCloneStorageMapping");
  object storage =
      ObjectHeader("VmCloneStorageMapping", id, StringMember(body, "name"), kStoredRestRoot, 1);
  storage["description"] = StringMember(body, "description");
  storage["cloneType"] = StringMember(body, "cloneType");
  storage["vmCloneDefinitionId"] = Ref(store, "VmCloneDefinition", definitionId);
  storage["vmDiskMappingId"] = Ref(store, "VmDiskMapping", mappingId);
  storage["repositoryId"] = Ref(store, "Repository", repositoryId);
  store.Put("VmCloneStorageMapping", std::move(storage));
  Append(store, "VmCloneDefinition", definitionId, "vmCloneStorageMappingIds",
         Ref(store, "VmCloneStorageMapping", id));
  return Created(store, "VmCloneStorageMapping", id);
}

// Effect of a removal that only checks the object is still there.
Effect Removal(const std::string& type, const std::string& id,
               void (*remove)(Store&, const std::string&)) {
  return [type, id, remove](Store& store) {
    if (store.Find(type, id) == nullptr) {
      return NotFound(type, id);
    }
    remove(store, id);
    return JobResult{};
  };
}

// --- Requests ------------------------------------------------------------------

// One write being planned: the store under lock, the request, and the
// refusal when it is answered at once.
struct Write {
  Store& store;
  const RestRequest& request;
  RestResponse refusal;

  bool Refuse(int status, boost::json::object error) {
    refusal = Answer(status, std::move(error));
    return false;
  }
  // The object the link names, or nullptr after a 404 refusal.
  const object* Need(const std::string& type, const std::string& id) {
    const object* found = store.Find(type, id);
    if (found == nullptr) {
      Refuse(404, ObjectNotFound(type, id));
    }
    return found;
  }
  // A child the link names under its parent: 404 unless the child's
  // reference member names the parent.
  const object* NeedChild(const std::string& type, const std::string& id, const char* member,
                          const std::string& parentId) {
    const object* found = store.Find(type, id);
    if (found == nullptr || RefValue(*found, member) != parentId) {
      Refuse(404, ObjectNotFound(type, id));
      return nullptr;
    }
    return found;
  }
  bool Body(object* body) {
    boost::json::error_code ec;
    value parsed = boost::json::parse(request.body, ec);
    if (ec || !parsed.is_object()) {
      return Refuse(400, ErrorDocument("", "The request body is not a JSON object"));
    }
    *body = std::move(parsed.get_object());
    return true;
  }
  std::string Query(const char* key) const {
    const auto found = request.query.find(key);
    return found == request.query.end() ? "" : found->second;
  }
  bool NeedQuery(const char* key, std::string* valueOut) {
    *valueOut = Query(key);
    if (valueOut->empty()) {
      return Refuse(400, ErrorDocument("", std::string("The value for the argument \"") + key +
                                               "\" was found to be null"));
    }
    return true;
  }
  std::string Name(const object& document) const { return StringMember(document, "name"); }
};

bool Matches(const std::vector<std::string>& path, std::initializer_list<const char*> shape) {
  if (path.size() != shape.size()) {
    return false;
  }
  size_t i = 0;
  for (const char* part : shape) {
    if (std::string(part) != "*" && path[i] != part) {
      return false;
    }
    ++i;
  }
  return true;
}

bool IsPowerAction(const std::string& action) {
  static const std::set<std::string> kActions = {"start",   "stop",    "kill",
                                                 "restart", "suspend", "resume"};
  return kActions.count(action) != 0;
}

std::string Capitalized(std::string word) {
  if (!word.empty()) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  }
  return word;
}

// Fills the job of the write the request names; false when it is refused
// at once (w.refusal). *known is false when no write is served at that link.
bool Plan(Write& w, JobPlan* job, bool* known) {
  const std::string& method = w.request.method;
  const std::vector<std::string>& p = w.request.path;
  *known = true;

  if (method == "POST" && Matches(p, {"Vm"})) {
    object body;
    if (!w.Body(&body)) {
      return false;
    }
    job->description = "Create VM: " + StringMember(body, "name");
    job->locks = {{"Repository", RefValue(body, "repositoryId")},
                  {"Server", RefValue(body, "serverId")}};
    job->effect = [body](Store& store) { return CreateVm(store, body); };
    return true;
  }
  if (method == "POST" && Matches(p, {"Repository", "*", "VirtualDisk"})) {
    object body;
    if (w.Need("Repository", p[1]) == nullptr || !w.Body(&body)) {
      return false;
    }
    DiskRequest disk;
    disk.repositoryId = p[1];
    disk.name = StringMember(body, "name");
    disk.description = StringMember(body, "description");
    disk.size = static_cast<uint64_t>(IntMember(body, "size", 0));
    disk.shareable = BoolMember(body, "shareable");
    disk.sparse = w.Query("sparse") == "true";
    job->description = "Create Virtual Disk: " + disk.name;
    job->locks = {{"Repository", p[1]}};
    job->effect = [disk](Store& store) { return CreateDisk(store, disk); };
    return true;
  }
  if (method == "DELETE" && Matches(p, {"Repository", "*", "VirtualDisk", "*"})) {
    if (w.Need("Repository", p[1]) == nullptr) {
      return false;
    }
    const object* disk = w.NeedChild("VirtualDisk", p[3], "repositoryId", p[1]);
    if (disk == nullptr) {
      return false;
    }
    const std::string repositoryId = p[1];
    const std::string diskId = p[3];
    job->description = "Delete Virtual Disk: " + w.Name(*disk);
    job->locks = {{"VirtualDisk", diskId}, {"Repository", repositoryId}};
    job->effect = [repositoryId, diskId](Store& store) {
      return DeleteDisk(store, repositoryId, diskId);
    };
    return true;
  }
  if (method == "PUT" && Matches(p, {"Repository", "*", "refresh"})) {
    const object* repository = w.Need("Repository", p[1]);
    if (repository == nullptr) {
      return false;
    }
    const std::string id = p[1];
    job->description = "Refresh Repository: " + w.Name(*repository);
    job->locks = {{"Repository", id}};
    job->effect = [id](Store& store) { return RefreshRepository(store, id); };
    return true;
  }
  if (method == "POST" && Matches(p, {"VmCloneDefinition", "*", "VmCloneStorageMapping"})) {
    object body;
    const object* definition = w.Need("VmCloneDefinition", p[1]);
    if (definition == nullptr || !w.Body(&body)) {
      return false;
    }
    const std::string id = p[1];
    job->description = "Create VM Clone Storage Mapping: " + w.Name(*definition);
    job->locks = {{"VmCloneDefinition", id}};
    job->effect = [id, body](Store& store) { return CreateStorageMapping(store, id, body); };
    return true;
  }

  if (p.size() < 2 || p[0] != "Vm" || (method != "POST" && method != "PUT" && method != "DELETE")) {
    *known = false;
    return false;
  }
  const std::string vmId = p[1];
  const std::string child = p.size() > 2 ? p[2] : "";
  const bool served =
      (p.size() == 2 && method != "POST") ||
      (p.size() == 3 && method == "PUT" && (IsPowerAction(child) || child == "clone")) ||
      (p.size() == 3 && method == "POST" &&
       (child == "VmDiskMapping" || child == "VirtualNic" || child == "VmCloneDefinition")) ||
      (p.size() == 4 && method == "DELETE" &&
       (child == "VmDiskMapping" || child == "VmCloneDefinition"));
  if (!served) {
    *known = false;
    return false;
  }
  const object* vm = w.Need("Vm", vmId);
  if (vm == nullptr) {
    return false;
  }
  const std::string vmName = w.Name(*vm);
  job->locks = {{"Vm", vmId}};

  if (p.size() == 2 && method == "PUT") {
    object body;
    if (!w.Body(&body)) {
      return false;
    }
    const value* name = body.if_contains("name");
    if (name == nullptr || !name->is_string()) {
      return w.Refuse(400, ErrorDocument("", "The VM's name is missing"));
    }
    const std::string newName(name->get_string());
    job->description = "Modify VM: " + vmName + " to " + newName;
    job->effect = [vmId, newName](Store& store) { return RenameVm(store, vmId, newName); };
    return true;
  }
  if (p.size() == 2) {
    job->description = "Delete VM: " + vmName;
    job->effect = [vmId](Store& store) { return DeleteVm(store, vmId); };
    return true;
  }
  if (IsPowerAction(child)) {
    job->description = Capitalized(child) + " VM: " + vmName;
    job->effect = [vmId, child](Store& store) { return ChangePower(store, vmId, child); };
    return true;
  }
  if (child == "clone") {
    CloneRequest clone;
    clone.sourceId = vmId;
    if (!w.NeedQuery("serverPoolId", &clone.poolId) ||
        !w.NeedQuery("repositoryId", &clone.repositoryId)) {
      return false;
    }
    clone.definitionId = w.Query("vmCloneDefinitionId");
    clone.asTemplate = w.Query("createTemplate") == "true";
    job->description = (clone.asTemplate ? "Clone VM to template: " : "Clone VM: ") + vmName;
    job->locks.push_back({"Repository", clone.repositoryId});
    job->locks.push_back({"VmCloneDefinition", clone.definitionId});
    job->effect = [clone](Store& store) { return CloneVm(store, clone); };
    return true;
  }
  if (method == "DELETE") {
    const std::string id = p[3];
    if (w.NeedChild(child, id, "vmId", vmId) == nullptr) {
      return false;
    }
    job->locks.push_back({child, id});
    if (child == "VmDiskMapping") {
      job->description = "Delete VM Disk Mapping: " + vmName;
      job->effect = Removal(child, id, RemoveMapping);
    } else {
      job->description = "Delete VM Clone Definition: " + vmName;
      job->effect = Removal(child, id, RemoveDefinition);
    }
    return true;
  }
  object body;
  if (!w.Body(&body)) {
    return false;
  }
  if (child == "VmDiskMapping") {
    job->description = "Create VM Disk Mapping: " + vmName;
    job->effect = [vmId, body](Store& store) { return CreateMapping(store, vmId, body); };
  } else if (child == "VirtualNic") {
    job->description = "Create Virtual NIC: " + vmName;
    job->effect = [vmId, body](Store& store) { return CreateNic(store, vmId, body); };
  } else {
    job->description = "Create VM Clone Definition: " + StringMember(body, "name");
    job->effect = [vmId, body](Store& store) { return CreateDefinition(store, vmId, body); };
  }
  return true;
}

}  // namespace

bool ServeWrite(const RestRequest& request, Inventory& inventory, JobEngine& jobs,
                const JobFault& fault, RestResponse* response) {
  return inventory.With([&](Store& store) {
    Write write{store, request, RestResponse()};
    JobPlan job;
    bool known = false;
    if (!Plan(write, &job, &known)) {
      if (known) {
        *response = write.refusal;
      }
      return known;
    }
    object queued;
    ObjectKey locked;
    if (!jobs.Queue(store, std::move(job), fault, &queued, &locked)) {
      *response = Answer(409, LockedError(locked));
      return true;
    }
    value answer = std::move(queued);
    RewriteLinks(answer, request.baseUrl);
    *response = Answer(200, std::move(answer));
    return true;
  });
}

}  // namespace ovmsim
