/*
 * Builds a manager's site as linked JSON documents in an Inventory::Store, and edits them while
 * keeping both ends of a link in step. An Add method makes an id, fills a document, stores it, and
 * then appends a reference to it on the objects that list it, so whatever it belongs to has to be
 * added before it: pool, server, storage, repository, VM, then mappings and NICs. References carry
 * a copy of the target's name, which is why a new document is stored before it is referred to and
 * why Rename walks the whole store. The Remove methods run the links backwards, unlisting an
 * object and dropping the clone mappings that hang on it. Ids, MAC addresses and initiator names
 * all draw on one seeded generator, so the order of calls decides their values.
 */
#include "SiteBuilder.h"

#include <set>

#include "Documents.h"

namespace ovmsim {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Ids and display names of plugins that servers and file servers refer to. They go through
// ForeignRef, as this builder stores no document for them.
const char kNfsPlugin[] = "oracle.generic.NFSPlugin.GenericNFSPlugin (1.1.0)";
const char kNfsPluginName[] = "Oracle Generic Network File System";
const char kOcfs2Plugin[] = "oracle.ocfs2.OCFS2.OCFS2Plugin (0.1.0-42.1)";
const char kOcfs2PluginName[] = "Oracle OCFS2 File system";
const char kScsiPlugin[] = "oracle.generic.SCSIPlugin.GenericPlugin (1.1.0)";
const char kScsiPluginName[] = "Oracle Generic SCSI Plugin";

// Counts a list member, with an absent member or one that is not an array counting as 0.
size_t ListSize(const object& document, const char* member) {
  const value* found = document.if_contains(member);
  return found != nullptr && found->is_array() ? found->get_array().size() : 0;
}

// Every id object within the value that names that object takes its new
// name.
void RenameReferences(value& node, const std::string& modelType, const std::string& id,
                      const std::string& name) {
  // Lists are searched item by item, so references in arrays such as "vmIds" are reached as well
  // as single ones.
  if (node.is_array()) {
    for (value& item : node.get_array()) {
      RenameReferences(item, modelType, id, name);
    }
    return;
  }
  if (!node.is_object()) {
    return;
  }
  object& members = node.get_object();
  // An id object is told from other nested objects by having the model type, the id and a "uri"
  // together. The search ends at a match, so "name" is written outside the loop that walks the
  // members.
  if (StringMember(members, "type") == modelType && StringMember(members, "value") == id &&
      members.contains("uri")) {
    members["name"] = name;
    return;
  }
  for (auto& member : members) {
    RenameReferences(member.value(), modelType, id, name);
  }
}

}  // namespace

// The store is held by the caller and must outlive the builder. The same seed, starting store and
// sequence of calls give the same ids.
SiteBuilder::SiteBuilder(Inventory::Store& store, uint64_t seed) : store_(store), random_(seed) {
  // Made once here so that all storage elements this builder adds name the same array. It is also
  // the first draw from the generator.
  sanArrayId_ = NewId("StorageArray");
}

// Draws ids until one is free in the store. Ids made for objects that are merely referred to are
// checked the same way, but nothing reserves them, since no document is stored under them.
std::string SiteBuilder::NewId(const std::string& type) {
  // ISO images are kept among the virtual disks, so a clash has to be looked for there, while the
  // id itself is still made for the ISO type.
  const std::string storedAs = type == "ISO" ? "VirtualDisk" : type;
  for (;;) {
    std::string id = MakeId(type, random_);
    if (store_.Find(storedAs, id) == nullptr) {
      return id;
    }
  }
}

// The object must exist, as the result of Find is dereferenced directly. Callers that may hold an
// unknown or empty id use Find, Append or Unlist, which cope with a missing object.
object& SiteBuilder::Doc(const std::string& type, const std::string& id) {
  return *store_.Find(type, id);
}

// Tells a missing object (nullopt) from one that is there, whose name is returned even when empty.
std::optional<std::string> SiteBuilder::NameOf(const std::string& type,
                                               const std::string& id) const {
  const object* document = store_.Find(type, id);
  if (document == nullptr) {
    return std::nullopt;
  }
  return StringMember(*document, "name");
}

// The name is looked up now and copied into the reference. An object that is not stored yet would
// therefore be referred to without its name, and a later change of name reaches the copy through
// Rename alone.
value SiteBuilder::Ref(const std::string& type, const std::string& id) const {
  // The manager names no file system in its id objects.
  return IdObject(type, id, type == "FileSystem" ? std::nullopt : NameOf(type, id),
                  kStoredRestRoot);
}

// For targets whose name the store cannot supply, or should not: the caller gives the name, or
// nullopt for none, and nothing is looked up.
value SiteBuilder::ForeignRef(const std::string& type, const std::string& id,
                              const std::optional<std::string>& name) {
  return IdObject(type, id, name, kStoredRestRoot);
}

// Adds a reference to a list of a stored object. A missing object is passed over silently, which
// AddMapping relies on for whichever of disk and storage element it was not given. Duplicates are
// not checked for.
void SiteBuilder::Append(const std::string& type, const std::string& id, const char* member,
                         value ref) {
  object* document = store_.Find(type, id);
  if (document == nullptr) {
    return;
  }
  // The index operator creates an absent member as null, so an absent list and a null one are both
  // turned into an empty array before the push.
  value& list = (*document)[member];
  if (!list.is_array()) {
    list = array();
  }
  list.get_array().push_back(std::move(ref));
  // With raiseParents_ set, a change to an object's list counts as a change to the object: a pool
  // at generation 12 that gains a server goes to 13. Without it the generations given at creation
  // stand.
  if (raiseParents_) {
    (*document)["generation"] = IntMember(*document, "generation", 0) + 1;
  }
}

// The reverse of Append: takes every item with that id out of the list. The id alone is compared,
// not the type, and a missing object, member or list leaves everything as it was.
void SiteBuilder::Unlist(const std::string& type, const std::string& id, const char* member,
                         const std::string& refId) {
  object* document = store_.Find(type, id);
  value* list = document != nullptr ? document->if_contains(member) : nullptr;
  if (list == nullptr || !list->is_array()) {
    return;
  }
  array& items = list->get_array();
  const size_t before = items.size();
  for (auto it = items.begin(); it != items.end();) {
    // Erasing returns the iterator to the following item, so the loop steps forward by itself only
    // when it keeps one.
    it = it->is_object() && StringMember(it->get_object(), "value") == refId ? items.erase(it)
                                                                             : it + 1;
  }
  // The generation rises once per call however many items went, and not at all when nothing
  // matched.
  if (raiseParents_ && items.size() != before) {
    (*document)["generation"] = IntMember(*document, "generation", 0) + 1;
  }
}

// Members that both kinds of file system start with; the callers add path, sizes and links.
object SiteBuilder::FileSystemHeader(const std::string& id, int64_t generation) {
  object fileSystem = Header("FileSystem", id, "", generation);
  // Nulls the name in the object's own id object, to agree with the references Ref makes to file
  // systems.
  fileSystem["id"].get_object()["name"] = nullptr;
  fileSystem["fileSystemMountIds"] = array();
  fileSystem["clusterId"] = nullptr;
  fileSystem["clusterHeartbeatDeviceId"] = nullptr;
  fileSystem["accessGroupId"] = nullptr;
  return fileSystem;
}

// Fixes the REST root for all documents built here, so their own ids and the references to them
// are written under the same one.
object SiteBuilder::Header(const std::string& type, const std::string& id, const std::string& name,
                           int64_t generation) {
  return ObjectHeader(type, id, name, kStoredRestRoot, generation);
}

// Stores a pool with empty lists and no master. AddServer fills in "serverIds" and the master, and
// AddVm fills "vmIds".
std::string SiteBuilder::AddPool(const std::string& name, const std::string& virtualIp) {
  const std::string id = NewId("ServerPool");
  object pool = Header("ServerPool", id, name, 12);
  pool["virtualIp"] = virtualIp;
  // Members whose value comes later are set to null here to hold their place, since a JSON object
  // keeps the order in which members were inserted.
  pool["masterServerId"] = nullptr;
  pool["serverIds"] = array();
  pool["vmIds"] = array();
  pool["clusterId"] = nullptr;
  pool["keymapName"] = "en-us";
  pool["vmStartPolicy"] = "BEST_SERVER";
  pool["secureVmMigrate"] = false;
  pool["serverPoolPolicyIds"] = array();
  pool["zoneId"] = nullptr;
  pool["keymap"] = "en-us";
  pool["affinityGroupIds"] = array();
  pool["unassignedVmIds"] = array();
  pool["serverPoolPolicyId"] =
      ForeignRef("ServerPoolPolicy", NewId("ServerPoolPolicy"), std::nullopt);
  pool["serverUpdateConfigurationId"] = nullptr;
  pool["managerUuid"] = kSiteManagerUuid;
  store_.Put("ServerPool", std::move(pool));
  return id;
}

// The pool must exist already. The server is stored first with its links empty, then tied to the
// pool and given its own local file server.
std::string SiteBuilder::AddServer(const std::string& poolId, const ServerSpec& spec) {
  const std::string id = NewId("Server");
  object server = Header("Server", id, spec.name, 48);
  server["serverRunState"] = "RUNNING";
  server["ipAddress"] = spec.ipAddress;
  server["serverRoles"] = array{"UTILITY", "VM"};
  server["maintenanceMode"] = false;
  server["agentLogin"] = "oracle";
  server["statisticInterval"] = 20;
  server["ntpServers"] = array{"10.10.1.2"};
  server["biosVendor"] = "American Megatrends Inc.";
  server["biosVersion"] = "17021300";
  server["biosReleaseDate"] = "06/12/2014";
  server["processorType"] = "X86_64";
  server["processorSpeed"] = spec.processorSpeed;
  server["populatedProcessorSockets"] = spec.sockets;
  server["threadsPerCore"] = spec.threadsPerCore;
  server["coresPerProcessorSocket"] = spec.coresPerSocket;
  // Totals are worked out from the spec: 2 sockets of 8 cores give 16, and all of them count as
  // enabled.
  server["totalProcessorCores"] = spec.sockets * spec.coresPerSocket;
  server["enabledProcessorCores"] = spec.sockets * spec.coresPerSocket;
  server["memory"] = spec.memory;
  server["usableMemory"] = spec.usableMemory;
  server["noExecuteFlag"] = true;
  server["ovmVersion"] = spec.ovmVersion;
  server["hostname"] = spec.name;
  server["managerUuid"] = kSiteManagerUuid;
  server["manufacturer"] = spec.manufacturer;
  server["productName"] = spec.productName;
  // The count is taken before this server is stored, so the first gets "1348NM1000" and the second
  // "1348NM1001".
  server["serialNumber"] = "1348NM" + std::to_string(1000 + store_.Count("Server"));
  server["controlDomainIds"] =
      array{ForeignRef("ControlDomain", NewId("ControlDomain"), std::string("Control Domain"))};
  array cpus;
  // One reference per core, not per thread, numbered from 1. The id is a phrase holding the
  // server's id, which keeps it distinct between servers.
  for (int cpu = 1; cpu <= spec.sockets * spec.coresPerSocket; ++cpu) {
    cpus.push_back(
        ForeignRef("Cpu", "Processor (" + std::to_string(cpu) + ") in " + id, std::nullopt));
  }
  server["cpuIds"] = std::move(cpus);
  server["hypervisor"] = object{
      {"capabilities", array{"XEN_3_0_PVM_x86_64", "XEN_3_0_PVM_x86_32", "XEN_3_0_HVM_x86_32",
                             "XEN_3_0_HVM_x86_32_PAE", "XEN_3_0_HVM_x86_64"}},
      {"version", "4.3.1OVM"},
      {"type", "XEN"}};
  server["serverControllerId"] = nullptr;
  server["cpuCompatibilityGroupId"] = ForeignRef("CpuCompatibilityGroup", "Default_Intel_F6_M62",
                                                 std::string("Default_Intel_Family:6_Model:62"));
  server["repositoryExportIds"] = array();
  server["vmIds"] = array();
  server["serverPoolId"] = nullptr;
  array ports;
  // Three ports, eth0 to eth2. Their position in the list matters, because AddNetwork picks a port
  // by index.
  for (int port = 0; port < 3; ++port) {
    ports.push_back(ForeignRef("EthernetPort", NewId("EthernetPort"),
                               "eth" + std::to_string(port) + " on " + spec.name));
  }
  server["ethernetPortIds"] = std::move(ports);
  server["clusterId"] = nullptr;
  server["networkIds"] = array();
  server["fileSystemMountIds"] = array();
  server["fileServerPluginIds"] =
      array{ForeignRef("FileServerPlugin", kNfsPlugin, kNfsPluginName),
            ForeignRef("FileServerPlugin", kOcfs2Plugin, kOcfs2PluginName)};
  server["storageArrayPluginIds"] =
      array{ForeignRef("StorageArrayPlugin", kScsiPlugin, kScsiPluginName)};
  server["localStorageArrayId"] = ForeignRef("StorageArray", NewId("StorageArray"),
                                             "Generic Local Storage Array @ " + spec.name);
  std::string initiator = "iqn.1988-12.com.oracle:";
  // Only characters 20 to 31 of a fresh id are used, as the varying end of the initiator name; the
  // type passed to MakeId names no object here. The id must have at least 20 characters, or substr
  // throws.
  initiator += MakeId("ControlDomain", random_).substr(20, 12);
  const std::string localInitiator = "storage.LocalStorageInitiator in " + id;
  server["storageInitiatorIds"] =
      array{ForeignRef("StorageInitiator", initiator, initiator),
            ForeignRef("StorageInitiator", localInitiator, localInitiator)};
  server["storageElementIds"] = array();
  server["refreshFileServerIds"] = array();
  server["accessGroupIds"] = array();
  server["localFileServerId"] = nullptr;
  server["serverAbilities"] = object{{"cluster", true},
                                     {"nfs", true},
                                     {"fibreChannel", true},
                                     {"highAvailability", true},
                                     {"vmSuspend", true},
                                     {"perVmCpuOverSubscribe", true},
                                     {"allVmCpuOverSubscribe", true},
                                     {"bondModeActiveBackup", true},
                                     {"bondModeLinkAggregation", true},
                                     {"bondModeAdaptiveLoadBalancing", true},
                                     {"mtuConfiguration", true},
                                     {"localStorageElement", true},
                                     {"vmMemoryAlignment", 1048576},
                                     {"vncConsole", true},
                                     {"serialConsole", true},
                                     {"migrationSetup", false},
                                     {"hvmMaxVnics", 8},
                                     {"serverPackageUpdate", true},
                                     {"powerOnWOL", true},
                                     {"repositoryOnSharedDisk", true},
                                     {"repositoryOnLocalDisk", true},
                                     {"clusterFsOnPhysicalDisk", true},
                                     {"vmEmptyCdrom", true},
                                     {"iScsi", true}};
  server["serverUpToDate"] = true;
  server["rebootOnUpgrade"] = true;
  server["protected"] = false;
  store_.Put("Server", std::move(server));

  // Linked after Put, because Ref finds the server's name in the store.
  Doc("Server", id)["serverPoolId"] = Ref("ServerPool", poolId);
  Append("ServerPool", poolId, "serverIds", Ref("Server", id));
  object& pool = Doc("ServerPool", poolId);
  // The first server added to a pool becomes its master, and later ones leave that unchanged.
  // AddOcfs2FileSystem depends on a master being there.
  if (pool["masterServerId"].is_null()) {
    pool["masterServerId"] = Ref("Server", id);
  }
  // LocalFileServer refers back to this server by name, so it can run only once the server is
  // stored.
  Doc("Server", id)["localFileServerId"] = Ref("FileServer", LocalFileServer(id));
  return id;
}

// Makes the file server that stands for a server's own storage and returns its id; the caller
// records it on the server. AddOcfs2FileSystem later lists file systems under it.
std::string SiteBuilder::LocalFileServer(const std::string& serverId) {
  const std::string id = NewId("FileServer");
  const object& server = Doc("Server", serverId);
  object fileServer = Header("FileServer", id, "Local FS " + StringMember(server, "name"), 3);
  fileServer["fileSystemIds"] = array();
  fileServer["fileServerType"] = "LOCAL";
  fileServer["zoneIds"] = array();
  fileServer["fileServerPluginId"] = ForeignRef("FileServerPlugin", kOcfs2Plugin, kOcfs2PluginName);
  fileServer["accessHost"] = "";
  fileServer["storageDescription"] = nullptr;
  fileServer["adminServerIds"] = array{Ref("Server", serverId)};
  fileServer["serverId"] = Ref("Server", serverId);
  fileServer["refreshServerIds"] = nullptr;
  fileServer["accessGroupIds"] = nullptr;
  fileServer["uniformExports"] = nullptr;
  store_.Put("FileServer", std::move(fileServer));
  return id;
}

// The network's address serves as its id, so none is generated. Ports are gathered from the
// servers stored at this moment, and a server added later does not join by itself.
std::string SiteBuilder::AddNetwork(const std::string& address, const std::string& name,
                                    const std::vector<std::string>& roles, int portIndex) {
  object network = Header("Network", address, name, 6);
  array roleList;
  for (const std::string& role : roles) {
    roleList.push_back(value(role));
  }
  network["roles"] = std::move(roleList);
  array ports;
  for (const object& server : store_.All("Server")) {
    const value* serverPorts = server.if_contains("ethernetPortIds");
    // A server with too few ports is left out. With three ports each, indexes 0 to 2 match; a
    // negative index turns into a huge unsigned number and matches none.
    if (serverPorts != nullptr && serverPorts->is_array() &&
        static_cast<size_t>(portIndex) < serverPorts->get_array().size()) {
      ports.push_back(serverPorts->get_array()[static_cast<size_t>(portIndex)]);
    }
  }
  network["ethernetPortIds"] = std::move(ports);
  network["bondPortIds"] = array();
  network["vlanInterfaceIds"] = array();
  network["virtualNicIds"] = array();
  network["managerUuid"] = kSiteManagerUuid;
  network["serverLocal"] = false;
  network["mtu"] = 1500;
  network["serverId"] = nullptr;
  store_.Put("Network", std::move(network));
  return address;
}

// Stores a LUN and lists it on each server given. Server ids that are not in the store are passed
// over by Append.
std::string SiteBuilder::AddStorageElement(const std::string& name, const std::string& page83Id,
                                           uint64_t size,
                                           const std::vector<std::string>& serverIds) {
  const std::string id = NewId("StorageElement");
  object element = Header("StorageElement", id, name, 4);
  element["type"] = "LUN";
  element["size"] = size;
  element["thinProvision"] = false;
  // The letter comes from the number of elements already stored: the first gets sdb, the 24th sdy,
  // and the 25th starts again at sdb.
  const char letter = static_cast<char>('b' + store_.Count("StorageElement") % 24);
  element["deviceNames"] =
      array{value("/dev/mapper/" + page83Id), value(std::string("/dev/sd") + letter)};
  element["page83Id"] = page83Id;
  element["shareable"] = false;
  element["vmDiskMappingIds"] = array();
  element["fileSystemIds"] = array();
  element["storageArrayId"] =
      ForeignRef("StorageArray", sanArrayId_, std::string("Unmanaged iSCSI Storage Array"));
  element["volumeGroupId"] = ForeignRef("VolumeGroup", sanArrayId_ + "_vg", std::nullopt);
  element["accessGroupIds"] = array();
  element["extraInfo"] = nullptr;
  element["state"] = "ONLINE";
  element["status"] = "OK";
  element["vendor"] = "SUN";
  element["userFriendlyName"] = name;
  element["extraInformation"] = nullptr;
  element["qos"] = "MEDIUM";
  element["serverReserved"] = false;
  element["reservingServerIds"] = array();
  element["storagePathIds"] = array();
  element["storageTargetNames"] = array();
  store_.Put("StorageElement", std::move(element));
  // Runs after Put so that the references carry the element's name.
  for (const std::string& serverId : serverIds) {
    Append("Server", serverId, "storageElementIds", Ref("StorageElement", id));
  }
  return id;
}

// Puts a file system on an existing LUN, taking its size and path from it. The pool must already
// have a server, since the file system is listed under the local file server of the pool's master.
std::string SiteBuilder::AddOcfs2FileSystem(const std::string& poolId, const std::string& lunId) {
  const std::string id = NewId("FileSystem");
  const object lun = Doc("StorageElement", lunId);
  // Throws if the stored size is not a number that fits an unsigned 64-bit integer.
  const uint64_t size = lun.at("size").to_number<uint64_t>();
  object fileSystem = FileSystemHeader(id, 5);
  fileSystem["path"] = "/dev/mapper/" + StringMember(lun, "page83Id");
  fileSystem["size"] = size;
  // About three fifths is free. Dividing first keeps the product from overflowing but rounds down:
  // 100 gives 60, and 12 gives 6.
  fileSystem["freeSize"] = size / 5 * 3;
  fileSystem["shared"] = true;
  fileSystem["refreshed"] = true;
  fileSystem["repositoryIds"] = array();
  fileSystem["fileServerIds"] = array();
  fileSystem["storageElementId"] = Ref("StorageElement", lunId);
  fileSystem["managerUuid"] = kSiteManagerUuid;
  store_.Put("FileSystem", std::move(fileSystem));

  const std::string master = RefValue(Doc("ServerPool", poolId), "masterServerId");
  const std::string localFs = RefValue(Doc("Server", master), "localFileServerId");
  // The link to the file server is entered on both sides, and the LUN lists the file system too,
  // so it can be followed from any of the three.
  Append("FileSystem", id, "fileServerIds", Ref("FileServer", localFs));
  Append("FileServer", localFs, "fileSystemIds", Ref("FileSystem", id));
  Append("StorageElement", lunId, "fileSystemIds", Ref("FileSystem", id));
  return id;
}

// Makes a new network file server and one file system on it, and returns the file system's id. A
// second call for the same host makes a second file server.
std::string SiteBuilder::AddNfsFileSystem(const std::string& host, const std::string& exportPath,
                                          uint64_t size,
                                          const std::vector<std::string>& adminServerIds) {
  const std::string serverId = NewId("FileServer");
  object fileServer = Header("FileServer", serverId, host, 9);
  fileServer["fileSystemIds"] = array();
  fileServer["fileServerType"] = "NETWORK";
  fileServer["zoneIds"] = array();
  fileServer["fileServerPluginId"] = ForeignRef("FileServerPlugin", kNfsPlugin, kNfsPluginName);
  fileServer["accessHost"] = host;
  fileServer["storageDescription"] = nullptr;
  array admins;
  for (const std::string& admin : adminServerIds) {
    admins.push_back(Ref("Server", admin));
  }
  fileServer["adminServerIds"] = std::move(admins);
  fileServer["serverId"] = nullptr;
  fileServer["refreshServerIds"] = nullptr;
  fileServer["accessGroupIds"] = nullptr;
  fileServer["uniformExports"] = nullptr;
  store_.Put("FileServer", std::move(fileServer));

  const std::string id = NewId("FileSystem");
  object fileSystem = FileSystemHeader(id, 7);
  fileSystem["path"] = host + ":" + exportPath;
  fileSystem["size"] = size;
  // About three quarters is free, dividing first as for OCFS2: 100 gives 75, and 10 gives 6.
  fileSystem["freeSize"] = size / 4 * 3;
  fileSystem["shared"] = true;
  fileSystem["refreshed"] = true;
  fileSystem["repositoryIds"] = array();
  fileSystem["fileServerIds"] = array{Ref("FileServer", serverId)};
  fileSystem["storageElementId"] = nullptr;
  fileSystem["managerUuid"] = kSiteManagerUuid;
  store_.Put("FileSystem", std::move(fileSystem));
  Append("FileServer", serverId, "fileSystemIds", Ref("FileSystem", id));
  return id;
}

// The file system and the presented servers must exist: the first to list the repository, the
// others because their names are read for the mount references.
std::string SiteBuilder::AddRepository(const std::string& name, const std::string& fileSystemId,
                                       const std::vector<std::string>& presentedServerIds) {
  const std::string id = NewId("Repository");
  object repository = Header("Repository", id, name, 17);
  repository["virtualDiskIds"] = array();
  repository["vmIds"] = array();
  repository["assemblyIds"] = array();
  array presented;
  for (const std::string& serverId : presentedServerIds) {
    presented.push_back(Ref("Server", serverId));
  }
  repository["presentedServerIds"] = std::move(presented);
  // The manager leaves the file system's name out of this reference.
  repository["fileSystemId"] = ForeignRef("FileSystem", fileSystemId, std::nullopt);
  repository["managerUuid"] = kSiteManagerUuid;
  repository["refreshed"] = true;
  repository["sharePath"] = "";
  store_.Put("Repository", std::move(repository));
  Append("FileSystem", fileSystemId, "repositoryIds", Ref("Repository", id));
  // Each server presented to gets a mount reference, whose id and name are built from the server's
  // id and name and the mount point. No mount document is stored.
  for (const std::string& serverId : presentedServerIds) {
    const std::string mountPoint = "/OVS/Repositories/" + id;
    Append("Server", serverId, "fileSystemMountIds",
           ForeignRef("FileSystemMount", serverId + "_mount_" + mountPoint,
                      StringMember(Doc("Server", serverId), "name") + "_" + mountPoint));
  }
  return id;
}

// Builds the VM as one that does not run, overrides that for templates and running VMs, then links
// it to whichever of repository, pool and server the spec names. Disks, NICs and clone definitions
// are added by separate calls that need the returned id.
std::string SiteBuilder::AddVm(const VmSpec& spec) {
  const std::string id = NewId("Vm");
  const bool running = spec.runState == "RUNNING";
  const bool hvm = spec.domainType == "XEN_HVM";
  object vm = Header("Vm", id, spec.name, 23);
  vm["description"] = spec.description;
  vm["vmRunState"] = spec.runState;
  vm["cpuPriority"] = 50;
  vm["memory"] = spec.memory;
  vm["memoryLimit"] = spec.memory;
  vm["hugePagesEnabled"] = false;
  vm["cpuCount"] = spec.cpuCount;
  vm["cpuCountLimit"] = spec.cpuCount;
  vm["cpuUtilizationCap"] = 100;
  vm["highAvailability"] = false;
  vm["bootOrder"] = hvm ? array{"CDROM", "DISK"} : array{"DISK"};
  vm["vmMouseType"] = "OS_DEFAULT";
  vm["osType"] = spec.osType;
  vm["vmDomainType"] = spec.domainType;
  // The limit follows the domain type: 4 disks for XEN_HVM, 104 for the others.
  vm["diskLimit"] = hvm ? 4 : 104;
  vm["vmDiskMappingIds"] = array();
  vm["virtualNicIds"] = array();
  vm["repositoryId"] = nullptr;
  vm["serverPoolId"] = nullptr;
  vm["networkInstallPath"] = "";
  vm["vmCloneDefinitionIds"] = array();
  vm["origin"] = "";
  vm["keymapName"] = "en-us";
  vm["serverId"] = nullptr;
  vm["sslVncPort"] = nullptr;
  vm["sslTtyPort"] = nullptr;
  vm["affinityGroupIds"] = array();
  vm["osVersion"] = nullptr;
  vm["kernelVersion"] = nullptr;
  vm["guestDriverVersion"] = nullptr;
  vm["vmApiVersion"] = nullptr;
  vm["vmStartPolicy"] = "BEST_SERVER";
  // The manager writes -1 for what a VM that does not run has not.
  vm["currentMemory"] = -1;
  vm["currentCpuCount"] = -1;
  vm["currentDomainId"] = -1;
  vm["architecture"] = nullptr;
  vm["restartActionOnCrash"] = "RESTART";
  vm["restartActionOnPowerOff"] = "STOP";
  vm["restartActionOnRestart"] = "RESTART";
  // A template has null here where other VMs have a policy and a list.
  if (spec.runState == "TEMPLATE") {
    vm["vmStartPolicy"] = nullptr;
    vm["affinityGroupIds"] = nullptr;
  }
  if (running) {
    // Each running VM takes the next domain number, and its console ports follow from it: domain 3
    // gets "6903" and "10003", written as strings. A VM in another state uses up no number.
    const int domain = nextDomainId_++;
    vm["sslVncPort"] = std::to_string(6900 + domain);
    vm["sslTtyPort"] = std::to_string(10000 + domain);
    // Slightly above the configured amount: 4096 becomes 4099.
    vm["currentMemory"] = spec.memory + 3;
    vm["currentCpuCount"] = spec.cpuCount;
    vm["currentDomainId"] = domain;
  }
  store_.Put("Vm", std::move(vm));

  // The local object was moved into the store, so the links are written to the stored copy. An
  // empty id in the spec leaves that member null and lists the VM nowhere.
  object& stored = Doc("Vm", id);
  if (!spec.repositoryId.empty()) {
    stored["repositoryId"] = Ref("Repository", spec.repositoryId);
    Append("Repository", spec.repositoryId, "vmIds", Ref("Vm", id));
  }
  if (!spec.poolId.empty()) {
    Doc("Vm", id)["serverPoolId"] = Ref("ServerPool", spec.poolId);
    Append("ServerPool", spec.poolId, "vmIds", Ref("Vm", id));
  }
  if (!spec.serverId.empty()) {
    Doc("Vm", id)["serverId"] = Ref("Server", spec.serverId);
    Append("Server", spec.serverId, "vmIds", Ref("Vm", id));
  }
  return id;
}

// Shared by virtual disks and ISOs: both are stored as "VirtualDisk" and told apart by "diskType",
// while the type passed in decides the id and the members below. The repository must exist for the
// disk to be listed in it.
std::string SiteBuilder::AddDisk(const std::string& type, const std::string& repositoryId,
                                 const std::string& name, uint64_t size, const char* diskType,
                                 const char* folder) {
  const std::string id = NewId(type);
  object disk = Header("VirtualDisk", id, name, 2);
  disk["diskType"] = diskType;
  disk["size"] = size;
  // An ISO takes up its full size, a virtual disk an eighth of it: 8 GiB occupies 1 GiB.
  disk["onDiskSize"] = type == "ISO" ? size : size / 8;
  // The folder is joined as it is, so it has to end in a slash.
  disk["path"] = std::string(folder) + id;
  // An ISO is shared by the VMs that mount it, under the file it came from.
  disk["shareable"] = type == "ISO";
  disk["importFileName"] = type == "ISO" ? value(name) : value(nullptr);
  disk["vmDiskMappingIds"] = array();
  disk["repositoryId"] = nullptr;
  disk["assemblyVirtualDiskId"] = nullptr;
  store_.Put("VirtualDisk", std::move(disk));
  Doc("VirtualDisk", id)["repositoryId"] = Ref("Repository", repositoryId);
  Append("Repository", repositoryId, "virtualDiskIds", Ref("VirtualDisk", id));
  return id;
}

std::string SiteBuilder::AddVirtualDisk(const std::string& repositoryId, const std::string& name,
                                        uint64_t size) {
  return AddDisk("VirtualDisk", repositoryId, name, size, "VIRTUAL_DISK", "/VirtualDisks/");
}

std::string SiteBuilder::AddIso(const std::string& repositoryId, const std::string& name,
                                uint64_t size) {
  return AddDisk("ISO", repositoryId, name, size, "VIRTUAL_CDROM", "/ISOs/");
}

// Returns the one document that stands for a drive with no disc, making it on first use. Its id is
// fixed, so all VMs with an empty drive map the same object, and it belongs to no repository.
std::string SiteBuilder::EmptyCdrom() {
  const std::string id = "EMPTY_CDROM";
  if (store_.Find("VirtualDisk", id) == nullptr) {
    object disk = Header("VirtualDisk", id, "Empty CDROM", 0);
    disk["diskType"] = "VIRTUAL_CDROM";
    disk["size"] = 0;
    disk["onDiskSize"] = 0;
    disk["path"] = nullptr;
    disk["shareable"] = true;
    disk["importFileName"] = nullptr;
    disk["vmDiskMappingIds"] = array();
    disk["repositoryId"] = nullptr;
    disk["assemblyVirtualDiskId"] = nullptr;
    store_.Put("VirtualDisk", std::move(disk));
  }
  return id;
}

// Attaches a virtual disk or a storage element to a VM that must exist. The spec names one of the
// two; the other id stays empty and its member null.
std::string SiteBuilder::AddMapping(const MappingSpec& spec) {
  const std::string id = NewId("VmDiskMapping");
  const std::string mapped = spec.diskId.empty() ? spec.storageElementId : spec.diskId;
  // Finds nothing when a storage element is mapped, which then counts as not being a CD-ROM.
  const object* disk = store_.Find("VirtualDisk", spec.diskId);
  const bool cdrom = disk != nullptr && StringMember(*disk, "diskType") == "VIRTUAL_CDROM";
  object mapping =
      Header("VmDiskMapping", id,
             spec.name.empty() ? "Mapping for disk Id (" + mapped + ")" : spec.name, 3);
  mapping["description"] = spec.description;
  mapping["vmId"] = Ref("Vm", spec.vmId);
  mapping["virtualDiskId"] = spec.diskId.empty() ? value(nullptr) : Ref("VirtualDisk", spec.diskId);
  mapping["storageElementId"] =
      spec.storageElementId.empty() ? value(nullptr) : Ref("StorageElement", spec.storageElementId);
  // A negative target means the next slot, taken as the number of mappings the VM already lists:
  // the first gets 0, the third 2. It has to be read before this mapping is appended below.
  mapping["diskTarget"] =
      spec.target >= 0 ? spec.target
                       : static_cast<int64_t>(ListSize(Doc("Vm", spec.vmId), "vmDiskMappingIds"));
  mapping["emulatedBlockDevice"] = false;
  // A mode in the spec wins; otherwise CD-ROMs, the empty one included, are read-only and all else
  // is writable.
  mapping["diskWriteMode"] =
      !spec.writeMode.empty() ? spec.writeMode : (cdrom ? "READ_ONLY" : "READ_WRITE");
  store_.Put("VmDiskMapping", std::move(mapping));
  // All three lists are tried, and Append passes over the one whose id is empty.
  Append("Vm", spec.vmId, "vmDiskMappingIds", Ref("VmDiskMapping", id));
  Append("VirtualDisk", spec.diskId, "vmDiskMappingIds", Ref("VmDiskMapping", id));
  Append("StorageElement", spec.storageElementId, "vmDiskMappingIds", Ref("VmDiskMapping", id));
  return id;
}

// The spec's other fields keep their defaults, so AddMapping chooses the name and write mode where
// those are empty.
std::string SiteBuilder::MapDisk(const std::string& vmId, const std::string& diskId) {
  MappingSpec spec;
  spec.vmId = vmId;
  spec.diskId = diskId;
  return AddMapping(spec);
}

std::string SiteBuilder::MapEmptyCdrom(const std::string& vmId) {
  return MapDisk(vmId, EmptyCdrom());
}

std::string SiteBuilder::MapStorageElement(const std::string& vmId,
                                           const std::string& storageElementId) {
  MappingSpec spec;
  spec.vmId = vmId;
  spec.storageElementId = storageElementId;
  return AddMapping(spec);
}

// An empty MAC asks for a generated one, and an empty name makes the address the name. The VM and
// network should exist, since both list the NIC and a missing one is skipped.
std::string SiteBuilder::AddNic(const std::string& vmId, const std::string& networkId,
                                const std::string& mac, const std::string& name,
                                const std::string& description) {
  const std::string id = NewId("VirtualNic");
  const std::string address = mac.empty() ? NewMac() : mac;
  object nic = Header("VirtualNic", id, name.empty() ? address : name, 2);
  nic["description"] = description;
  nic["macAddress"] = address;
  nic["ipAddresses"] = array();
  nic["interfaceName"] = "";
  nic["vmId"] = Ref("Vm", vmId);
  nic["networkId"] = Ref("Network", networkId);
  store_.Put("VirtualNic", std::move(nic));
  Append("Vm", vmId, "virtualNicIds", Ref("VirtualNic", id));
  Append("Network", networkId, "virtualNicIds", Ref("VirtualNic", id));
  return id;
}

// Stores a definition with no mappings; AddCloneStorageMapping and AddCloneNetworkMapping attach
// them to the id returned.
std::string SiteBuilder::AddCloneDefinition(const std::string& vmId, const std::string& name,
                                            const std::string& description) {
  const std::string id = NewId("VmCloneDefinition");
  object definition = Header("VmCloneDefinition", id, name, 1);
  definition["description"] = description;
  definition["vmId"] = Ref("Vm", vmId);
  definition["vmCloneStorageMappingIds"] = array();
  definition["vmCloneNetworkMappingIds"] = array();
  store_.Put("VmCloneDefinition", std::move(definition));
  Append("Vm", vmId, "vmCloneDefinitionIds", Ref("VmCloneDefinition", id));
  return id;
}

// Says how one disk mapping is cloned and into which repository. It is listed on the definition
// alone; the disk mapping holds no link back, so removing that one means searching for it
// (RemoveCloneMappingsOf).
std::string SiteBuilder::AddCloneStorageMapping(
    const std::string& definitionId, const std::string& mappingId, const std::string& repositoryId,
    const std::string& cloneType, const std::string& name, const std::string& description) {
  const std::string id = NewId("VmCloneStorageMapping");
  object storage = Header("VmCloneStorageMapping", id, name, 1);
  storage["description"] = description;
  storage["cloneType"] = cloneType;
  storage["vmCloneDefinitionId"] = Ref("VmCloneDefinition", definitionId);
  storage["vmDiskMappingId"] = Ref("VmDiskMapping", mappingId);
  storage["repositoryId"] = Ref("Repository", repositoryId);
  store_.Put("VmCloneStorageMapping", std::move(storage));
  Append("VmCloneDefinition", definitionId, "vmCloneStorageMappingIds",
         Ref("VmCloneStorageMapping", id));
  return id;
}

std::string SiteBuilder::AddCloneNetworkMapping(const std::string& definitionId,
                                                const std::string& nicId, const std::string& name) {
  const std::string id = NewId("VmCloneNetworkMapping");
  object network = Header("VmCloneNetworkMapping", id, name, 1);
  network["vmCloneDefinitionId"] = Ref("VmCloneDefinition", definitionId);
  network["virtualNicId"] = Ref("VirtualNic", nicId);
  // The network is copied from the NIC as it is now, so the NIC must exist, and moving it later
  // does not alter the clone mapping.
  network["networkId"] = Ref("Network", RefValue(Doc("VirtualNic", nicId), "networkId"));
  store_.Put("VmCloneNetworkMapping", std::move(network));
  Append("VmCloneDefinition", definitionId, "vmCloneNetworkMappingIds",
         Ref("VmCloneNetworkMapping", id));
  return id;
}

// Builds a whole definition from what the VM has at this moment: a thin clone for each virtual
// disk and a network mapping for each NIC. Disks and NICs added afterwards are not covered.
std::string SiteBuilder::AddThinCloneDefinition(const std::string& vmId, const std::string& name,
                                                const std::string& repositoryId) {
  const std::string id = AddCloneDefinition(vmId, name);
  const object vm = Doc("Vm", vmId);
  for (const std::string& mappingId : ListedIds(vm, "vmDiskMappingIds")) {
    const std::string diskId = RefValue(Doc("VmDiskMapping", mappingId), "virtualDiskId");
    // Mappings of storage elements have no virtual disk, and CD-ROMs have another disk type;
    // neither gets a storage mapping. The empty id is tested first because Doc needs an existing
    // object.
    if (diskId.empty() || StringMember(Doc("VirtualDisk", diskId), "diskType") != "VIRTUAL_DISK") {
      continue;
    }
    AddCloneStorageMapping(id, mappingId, repositoryId, "THIN_CLONE", name + " disk " + diskId);
  }
  for (const std::string& nicId : ListedIds(vm, "virtualNicIds")) {
    AddCloneNetworkMapping(id, nicId, name + " nic " + nicId);
  }
  return id;
}

// Stores three finished jobs a minute apart, as the manager's own tasks leave them. Ids and names
// come from the time, not from the generator.
void SiteBuilder::AddManagerJobs(int64_t startMs) {
  static const std::pair<const char*, const char*> kTasks[] = {
      {"StatsIntervalAdjusterTaskDbImpl", "Set statistic manager interval to 20 seconds"},
      {"ServerStatisticsCollectorTaskImpl", "Collect server statistics"},
      {"RepositoryRefresherTaskImpl", "Refresh repositories presented to the servers"},
  };
  int64_t at = startMs;
  for (const auto& task : kTasks) {
    // With a start of 1000000 the first job has id "1000001", a name ending in "_1000000", and
    // runs from 1000088 to 1000108; the second counts from 1060000.
    const std::string id = std::to_string(at + 1);
    const std::string name = std::string(task.first) + "_" + std::to_string(at);
    object job = Header("Job", id, name, 0);
    job["description"] = task.second;
    job["userData"] = nullptr;
    job["resourceGroupIds"] = nullptr;
    job["resultId"] = nullptr;
    job["jobRunState"] = "SUCCESS";
    job["jobSummaryState"] = "SUCCESS";
    job["done"] = true;
    job["summaryDone"] = true;
    job["jobGroup"] = false;
    job["error"] = object{{"message", nullptr}, {"type", nullptr}};
    job["progressMessage"] = nullptr;
    job["latestSummaryProgressMessage"] = nullptr;
    job["extraInfo"] = nullptr;
    job["parentJobId"] = nullptr;
    job["childJobIds"] = array();
    job["user"] = "@OvmAdmin";
    job["abortedByUser"] = nullptr;
    job["startTime"] = at + 88;
    job["endTime"] = at + 108;
    store_.Put("Job", std::move(job));
    at += 60000;
  }
}

// Points a mapping at another virtual disk, keeping its id, target, name and write mode. The
// mapping must exist.
void SiteBuilder::MoveMapping(const std::string& mappingId, const std::string& diskId) {
  object& mapping = Doc("VmDiskMapping", mappingId);
  // The old disk's id is read from the mapping, so this has to come before the member is
  // overwritten.
  Unlist("VirtualDisk", RefValue(mapping, "virtualDiskId"), "vmDiskMappingIds", mappingId);
  mapping["virtualDiskId"] = Ref("VirtualDisk", diskId);
  Append("VirtualDisk", diskId, "vmDiskMappingIds", Ref("VmDiskMapping", mappingId));
}

// Moves a VM to a server, or off any server when the id is empty. It changes the links alone: run
// state, domain number and console ports stay as they are.
void SiteBuilder::PlaceVm(const std::string& vmId, const std::string& serverId) {
  object& vm = Doc("Vm", vmId);
  // Taken off the old server while the VM still names it. For a VM without a server this does
  // nothing.
  Unlist("Server", RefValue(vm, "serverId"), "vmIds", vmId);
  vm["serverId"] = serverId.empty() ? value(nullptr) : Ref("Server", serverId);
  if (!serverId.empty()) {
    Append("Server", serverId, "vmIds", Ref("Vm", vmId));
  }
}

// Changes the object's name and each copy of it held in an id object anywhere in the store. Names
// worked into other text stay, such as "eth0 on ..." after a server is renamed, and no generation
// is raised.
void SiteBuilder::Rename(const std::string& type, const std::string& id, const std::string& name) {
  Doc(type, id)["name"] = name;
  const std::string modelType = ModelType(type);
  // Any type may refer to the object, so all documents are searched; the cost grows with the whole
  // store.
  for (const std::string& holder : store_.Types()) {
    for (const std::string& holderId : store_.Ids(holder)) {
      for (auto& member : Doc(holder, holderId)) {
        RenameReferences(member.value(), modelType, id, name);
      }
    }
  }
}

// Finds the lowest free number for a copy: with "web", "web.0" and "web.2" taken, base "web" gives
// "web.1". The name is not reserved, so the caller must store it before asking again.
std::string SiteBuilder::CopyName(const std::string& type, const std::string& base) const {
  std::set<std::string> taken;
  for (const object& document : store_.All(type)) {
    taken.insert(StringMember(document, "name"));
  }
  for (int n = 0;; ++n) {
    const std::string name = base + "." + std::to_string(n);
    if (taken.count(name) == 0) {
      return name;
    }
  }
}

// Draws addresses under a fixed prefix until one is not in macs_, and keeps each it hands out
// there, so no two calls return the same one.
std::string SiteBuilder::NewMac() {
  static const char kHex[] = "0123456789abcdef";
  // The addresses of stored NICs are read once, on the first call, rather than for each new
  // address.
  if (!macsRead_) {
    macsRead_ = true;
    for (const object& nic : store_.All("VirtualNic")) {
      macs_.insert(StringMember(nic, "macAddress"));
    }
  }
  for (;;) {
    std::string mac = "00:21:f6";
    const uint64_t bits = random_();
    for (int byte = 0; byte < 3; ++byte) {
      // Takes the low three bytes of the draw, lowest first: bits ending in a1b2c3 give
      // "00:21:f6:c3:b2:a1".
      const unsigned b = static_cast<unsigned>(bits >> (8 * byte)) & 0xff;
      mac += ':';
      mac += kHex[b >> 4];
      mac += kHex[b & 0xf];
    }
    // The insert is both test and reservation: it fails when the address is already known, and
    // another is drawn.
    if (macs_.insert(mac).second) {
      return mac;
    }
  }
}

// Removes the clone mappings whose given member refers to refId, and unlists them from their
// definitions. Both kinds are searched: "vmCloneDefinitionId" is in both, "vmDiskMappingId" in the
// storage kind and "virtualNicId" in the network kind.
void SiteBuilder::RemoveCloneMappingsOf(const char* member, const std::string& refId) {
  static const std::pair<const char*, const char*> kKinds[] = {
      {"VmCloneStorageMapping", "vmCloneStorageMappingIds"},
      {"VmCloneNetworkMapping", "vmCloneNetworkMappingIds"}};
  for (const auto& kind : kKinds) {
    // Ids are collected first, so nothing is removed from a type while its documents are being
    // walked.
    std::vector<std::string> referring;
    for (const object& document : store_.All(kind.first)) {
      if (RefValue(document, member) == refId) {
        referring.push_back(RefValue(document, "id"));
      }
    }
    for (const std::string& id : referring) {
      // The definition is read from the clone mapping, so unlisting comes before the removal.
      Unlist("VmCloneDefinition", RefValue(Doc(kind.first, id), "vmCloneDefinitionId"), kind.second,
             id);
      store_.Remove(kind.first, id);
    }
  }
}

// Detaches a disk without deleting it: the virtual disk or storage element stays. An unknown id is
// ignored, so removing twice does no harm.
void SiteBuilder::RemoveMapping(const std::string& id) {
  const object* mapping = store_.Find("VmDiskMapping", id);
  if (mapping == nullptr) {
    return;
  }
  // Copied out as strings, so they stay usable whatever the steps below do to the documents.
  const std::string vmId = RefValue(*mapping, "vmId");
  const std::string diskId = RefValue(*mapping, "virtualDiskId");
  const std::string elementId = RefValue(*mapping, "storageElementId");
  Unlist("Vm", vmId, "vmDiskMappingIds", id);
  Unlist("VirtualDisk", diskId, "vmDiskMappingIds", id);
  Unlist("StorageElement", elementId, "vmDiskMappingIds", id);
  // Clone definitions may still name this mapping, and nothing on the mapping says which, hence
  // the search.
  RemoveCloneMappingsOf("vmDiskMappingId", id);
  store_.Remove("VmDiskMapping", id);
}

// Follows RemoveMapping: both lists first, then the clone mappings that name the NIC, and the
// document last, since its links are read until then.
void SiteBuilder::RemoveNic(const std::string& id) {
  const object* nic = store_.Find("VirtualNic", id);
  if (nic == nullptr) {
    return;
  }
  Unlist("Vm", RefValue(*nic, "vmId"), "virtualNicIds", id);
  Unlist("Network", RefValue(*nic, "networkId"), "virtualNicIds", id);
  RemoveCloneMappingsOf("virtualNicId", id);
  store_.Remove("VirtualNic", id);
}

void SiteBuilder::RemoveCloneDefinition(const std::string& id) {
  const object* definition = store_.Find("VmCloneDefinition", id);
  if (definition == nullptr) {
    return;
  }
  // The definition's own mappings go first, while it still exists to be unlisted from.
  RemoveCloneMappingsOf("vmCloneDefinitionId", id);
  Unlist("Vm", RefValue(*definition, "vmId"), "vmCloneDefinitionIds", id);
  store_.Remove("VmCloneDefinition", id);
}

// Removes a VM with its mappings, NICs and clone definitions. Its virtual disks stay in their
// repository, for RemoveVirtualDisk to delete.
void SiteBuilder::RemoveVm(const std::string& id) {
  const object* found = store_.Find("Vm", id);
  if (found == nullptr) {
    return;
  }
  // Works from a copy, because each removal below edits the lists of the stored VM.
  const object vm = *found;
  for (const std::string& mappingId : ListedIds(vm, "vmDiskMappingIds")) {
    RemoveMapping(mappingId);
  }
  for (const std::string& nicId : ListedIds(vm, "virtualNicIds")) {
    RemoveNic(nicId);
  }
  // By now the clone mappings tied to this VM's disks and NICs are gone; this takes the
  // definitions and whatever mappings they have left.
  for (const std::string& definitionId : ListedIds(vm, "vmCloneDefinitionIds")) {
    RemoveCloneDefinition(definitionId);
  }
  // A link that is null, such as the server of a VM that was not placed, has no object to unlist
  // from and is passed over.
  Unlist("Repository", RefValue(vm, "repositoryId"), "vmIds", id);
  Unlist("ServerPool", RefValue(vm, "serverPoolId"), "vmIds", id);
  Unlist("Server", RefValue(vm, "serverId"), "vmIds", id);
  store_.Remove("Vm", id);
}

// Takes the disk out of its repository and deletes it. Disk mappings are not touched, so a caller
// detaches the disk first with RemoveMapping or MoveMapping.
void SiteBuilder::RemoveVirtualDisk(const std::string& id) {
  const object* disk = store_.Find("VirtualDisk", id);
  if (disk == nullptr) {
    return;
  }
  Unlist("Repository", RefValue(*disk, "repositoryId"), "virtualDiskIds", id);
  store_.Remove("VirtualDisk", id);
}

}  // namespace ovmsim
