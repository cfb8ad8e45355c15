/*
 * Answers GET requests from stored documents and writes a VM's configuration text. ServeRead
 * chooses the form of the answer from the number of path segments and the words in them, looks the
 * objects up and answers with copies whose links are rewritten, so the stored documents stay
 * unchanged. Child lists and the configuration text both find related objects by following the ids
 * a document lists. No lock is taken here: the caller keeps the store unchanged until the call
 * returns.
 */
#include "ReadRoutes.h"

#include <cctype>

#include "Documents.h"
#include "Surface.h"

namespace ovmsim {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Works on a copy, because RewriteLinks changes its argument in place and the stored document has
// to stay as it is for later reads.
value Served(const object& document, const std::string& restRoot) {
  value copy = document;
  RewriteLinks(copy, restRoot);
  return copy;
}

// "VmDiskMapping" -> "vmDiskMappingIds": the member a parent lists its
// children of that type under.
std::string ChildListMember(const std::string& childType) {
  std::string member = childType;
  if (!member.empty()) {
    member[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(member[0])));
  }
  return member + "Ids";
}

// The stored objects a document lists under a member, in its order.
std::vector<const object*> Listed(const Inventory::Store& store, const object& document,
                                  const std::string& member, const std::string& type) {
  // The pointers lead into the store and hold while it is unchanged. An id with no object behind
  // it is left out, so the result can be shorter than the member's list.
  std::vector<const object*> found;
  for (const std::string& id : ListedIds(document, member)) {
    if (const object* child = store.Find(type, id)) {
      found.push_back(child);
    }
  }
  return found;
}

// Follows a member that holds a single reference; null when the store finds no object under the id
// read from it.
const object* Referenced(const Inventory::Store& store, const object& document, const char* member,
                         const std::string& type) {
  return store.Find(type, RefValue(document, member));
}

// "0004fb00000600006f8e65a5d245ea0c" -> "0004fb00-0006-0000-6f8e-65a5d245ea0c"
std::string Uuid(const std::string& id) {
  // An id of another length is passed through as it is. The cuts below take 8, 4, 4 and 4
  // characters and then the last 12.
  if (id.size() != 32) {
    return id;
  }
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
         "-" + id.substr(20);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Two items a and b give ['a', 'b'], and no items give [].
std::string QuotedList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    list += (i == 0 ? "" : ", ") + Quoted(items[i]);
  }
  return list + "]";
}

// The Xen action for the manager's restart action.
std::string XenAction(const std::string& action) {
  if (action == "STOP") return "destroy";
  if (action == "RESTART") return "restart";
  if (action == "PRESERVE") return "preserve";
  // A text that matches none of the three, an empty one included, ends like STOP.
  return "destroy";
}

// Builds one entry of the disk list: source, device and mode, separated by commas. A storage
// element is tried first, then the empty drive, then a virtual disk. The result is "" when no disk
// is found, and VmConfigFile then leaves the mapping out.
std::string DiskEntry(const Inventory::Store& store, const object& mapping, bool hvm) {
  const int64_t target = IntMember(mapping, "diskTarget", 0);
  std::string device = hvm ? "hd" : "xvd";
  // Targets 0 to 25 become the letters a to z, so target 2 of an HVM guest is hdc; a target
  // outside that range becomes a.
  device += static_cast<char>('a' + (target >= 0 && target < 26 ? target : 0));
  const std::string mode = StringMember(mapping, "diskWriteMode") == "READ_ONLY" ? "r" : "w";
  if (const object* element = Referenced(store, mapping, "storageElementId", "StorageElement")) {
    return "phy:/dev/mapper/" + StringMember(*element, "page83Id") + "," + device + "," + mode;
  }
  const std::string diskId = RefValue(mapping, "virtualDiskId");
  // This word takes the place of a disk id, so it is tested before the store is asked. The source
  // ahead of the comma stays empty.
  if (diskId == "EMPTY_CDROM") {
    return "," + device + ":cdrom,r";
  }
  const object* disk = store.Find("VirtualDisk", diskId);
  if (disk == nullptr) {
    return "";
  }
  const std::string file =
      "file:/OVS/Repositories/" + RefValue(*disk, "repositoryId") + StringMember(*disk, "path");
  // A CD image is mapped read-only whatever the mapping's diskWriteMode says.
  if (StringMember(*disk, "diskType") == "VIRTUAL_CDROM") {
    return file + "," + device + ":cdrom,r";
  }
  return file + "," + device + "," + mode;
}

}  // namespace

// Walks arrays and objects recursively and goes no deeper once it has set an id object's link. An
// object whose type TypeOfModel does not know is not taken for an id object; its members are
// searched instead.
void RewriteLinks(value& node, const std::string& restRoot) {
  if (node.is_array()) {
    for (value& element : node.get_array()) {
      RewriteLinks(element, restRoot);
    }
    return;
  }
  if (!node.is_object()) {
    return;
  }
  object& members = node.get_object();
  const value* type = members.if_contains("type");
  const value* id = members.if_contains("value");
  const std::string typeName =
      type != nullptr && type->is_string() ? TypeOfModel(type->get_string()) : "";
  if (!typeName.empty() && id != nullptr && id->is_string()) {
    // The link is complete before members["uri"] runs, because adding a member can move the
    // storage that id points into.
    std::string uri = ObjectUri(restRoot, typeName, std::string(id->get_string()));
    members["uri"] = std::move(uri);
    return;
  }
  for (auto& member : members) {
    RewriteLinks(member.value(), restRoot);
  }
}

// Gathers the cards and disks first, then writes one "key = setting" line after another in a fixed
// order. The domain type decides between the lines for HVM guests and those for the others.
std::string VmConfigFile(const Inventory::Store& store, const object& vm) {
  const std::string id = RefValue(vm, "id");
  const bool hvm = StringMember(vm, "vmDomainType") == "XEN_HVM";

  std::vector<std::string> vifs;
  for (const object* nic : Listed(store, vm, "virtualNicIds", "VirtualNic")) {
    vifs.push_back("mac=" + StringMember(*nic, "macAddress") +
                   ",bridge=" + RefValue(*nic, "networkId"));
  }
  std::vector<std::string> disks;
  for (const object* mapping : Listed(store, vm, "vmDiskMappingIds", "VmDiskMapping")) {
    // An empty entry would put '' into the list, so a mapping that leads to no disk is dropped.
    const std::string entry = DiskEntry(store, *mapping, hvm);
    if (!entry.empty()) {
      disks.push_back(entry);
    }
  }
  std::string domainType = StringMember(vm, "vmDomainType");
  for (char& c : domainType) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string osType = StringMember(vm, "osType");
  const int64_t cpus = IntMember(vm, "cpuCount", 1);
  const int64_t memory = IntMember(vm, "memory", 0);

  std::string text;
  auto line = [&text](const std::string& key, const std::string& setting) {
    text += key + " = " + setting + "\n";
  };
  line("vif", QuotedList(vifs));
  line("OVM_simple_name", Quoted(StringMember(vm, "name")));
  line("disk", QuotedList(disks));
  line("uuid", Quoted(Uuid(id)));
  line("on_reboot", Quoted(XenAction(StringMember(vm, "restartActionOnRestart"))));
  // In Xen's boot order d is the CD drive and c the hard disk, so an HVM guest tries the CD first.
  // The other guests start through pygrub instead.
  if (hvm) {
    line("boot", Quoted("dc"));
  } else {
    line("bootloader", Quoted("/usr/bin/pygrub"));
  }
  // A VM without a cpuPriority counts as 50, which gives a weight of 50 * 550 = 27500.
  line("cpu_weight", std::to_string(IntMember(vm, "cpuPriority", 50) * 550));
  line("memory", std::to_string(memory));
  line("cpu_cap", "0");
  // Without a limit of its own, a VM's maximum is its present count; maxmem falls back to memory
  // in the same way.
  line("maxvcpus", std::to_string(IntMember(vm, "cpuCountLimit", cpus)));
  // The tests for presence and kind come before get_bool, which needs a bool; a missing or other
  // value reads as False.
  line("OVM_high_availability", vm.contains("highAvailability") &&
                                        vm.at("highAvailability").is_bool() &&
                                        vm.at("highAvailability").get_bool()
                                    ? "True"
                                    : "False");
  line("maxmem", std::to_string(IntMember(vm, "memoryLimit", memory)));
  if (hvm) {
    line("vnclisten", Quoted("127.0.0.1"));
    line("vnc", Quoted("1"));
    line("vncunused", Quoted("1"));
  } else {
    line("vfb", QuotedList({"type=vnc,vncunused=1,vnclisten=127.0.0.1,keymap=" +
                            StringMember(vm, "keymapName")}));
  }
  line("OVM_description", Quoted(StringMember(vm, "description")));
  line("on_poweroff", Quoted(XenAction(StringMember(vm, "restartActionOnPowerOff"))));
  line("on_crash", Quoted(XenAction(StringMember(vm, "restartActionOnCrash"))));
  line("guest_os_type", Quoted(osType.find("Windows") != std::string::npos ? "windows" : "linux"));
  line("name", Quoted(id));
  if (hvm) {
    line("builder", Quoted("hvm"));
    line("serial", Quoted("pty"));
  }
  line("vcpus", std::to_string(cpus));
  line("keymap", Quoted(StringMember(vm, "keymapName")));
  line("OVM_os_type", Quoted(osType));
  line("OVM_cpu_compat_group", Quoted(""));
  line("OVM_domain_type", Quoted(domainType));
  return text;
}

// The first row takes the bare type, the second the paths with more segments after it.
void AddReadRows(Dispatcher& dispatcher, const std::string& type, const ResourceHandler& serve,
                 bool kept) {
  dispatcher.Add("GET", {type}, serve, kept);
  dispatcher.Add("GET", {type, "**"}, serve, kept);
}

// The order of the tests matters. "id" and "SupportedOsTypes" stand where an object's id would, so
// they are answered before the second segment is looked up in the store.
RestResponse ServeRead(const Inventory::Store& store, const RestRequest& request) {
  const std::vector<std::string>& path = request.path;
  if (path.empty()) {
    return NoResource(request);
  }
  const std::string& type = path[0];
  if (path.size() == 1) {
    array list;
    for (const object& document : store.All(type)) {
      list.push_back(Served(document, request.baseUrl));
      if (type == "Job") {
        // The manager's job list leaves the error out and lists no user data.
        object& job = list.back().get_object();
        // The changes go into the copy just added to the list, so a read of the single job still
        // shows what is stored.
        job["error"] = nullptr;
        job["userData"] = array();
        job["resourceGroupIds"] = array();
      }
    }
    return Answer(200, std::move(list));
  }
  if (path.size() == 2 && path[1] == "id") {
    array ids;
    for (const object& document : store.All(type)) {
      if (const value* id = document.if_contains("id")) {
        ids.push_back(*id);
      }
    }
    value served = std::move(ids);
    RewriteLinks(served, request.baseUrl);
    return Answer(200, std::move(served));
  }
  if (path.size() == 2 && type == "Vm" && path[1] == "SupportedOsTypes") {
    array names;
    for (const std::string& name : SupportedOsTypes()) {
      names.push_back(value(name));
    }
    return Answer(200, object{{"strings", std::move(names)}});
  }
  const object* document = store.Find(type, path[1]);
  if (document == nullptr) {
    return Answer(404, ObjectNotFound(type, path[1]));
  }
  if (path.size() == 2) {
    return Answer(200, Served(*document, request.baseUrl));
  }
  if (path.size() == 3 && type == "Vm" && path[2] == "cfgFileContent") {
    RestResponse text;
    // With a content type set, Negotiate sends the text as it stands instead of turning a body
    // into JSON or XML.
    text.contentType = "text/plain";
    text.text = VmConfigFile(store, *document);
    return text;
  }
  const std::string& childType = path[2];
  const std::vector<const object*> children =
      Listed(store, *document, ChildListMember(childType), childType);
  // The list member decides which 404 is given: a parent without it has no such path, while an id
  // missing from an existing list is an object not found. An existing but empty list answers with
  // an empty array.
  if (!document->contains(ChildListMember(childType)) || path.size() > 4) {
    return NoResource(request);
  }
  if (path.size() == 3) {
    array list;
    for (const object* child : children) {
      list.push_back(Served(*child, request.baseUrl));
    }
    return Answer(200, std::move(list));
  }
  // The search covers the parent's own children, so an object that the store holds but this parent
  // does not list answers 404.
  for (const object* child : children) {
    if (RefValue(*child, "id") == path[3]) {
      return Answer(200, Served(*child, request.baseUrl));
    }
  }
  return Answer(404, ObjectNotFound(childType, path[3]));
}

}  // namespace ovmsim
