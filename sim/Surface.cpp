/*
 * Gives a stored document to each surface object that other documents merely link to. The stored
 * documents are walked for id objects of surface types, links to the same object are gathered with
 * the documents holding them, and a document with back references is built from that. Existing
 * surface documents are kept as they are, so links added after one was made don't reach its back
 * references. File systems come last, because their mount lists are read from mount documents the
 * earlier step may just have stored.
 */
#include "Surface.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "Documents.h"

namespace ovmsim {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// A surface object that belongs to one object of another type names it in
// a single reference ("serverId"); every other object linking to one is
// listed ("networkIds").
const std::map<std::string, std::string>& Owners() {
  static const std::map<std::string, std::string> kOwners = {
      {"Cpu", "Server"},
      {"ControlDomain", "Server"},
      {"EthernetPort", "Server"},
      {"StorageInitiator", "Server"},
      {"FileSystemMount", "Server"},
      {"ServerPoolPolicy", "ServerPool"},
  };
  return kOwners;
}

// The stored document a link was found in, however deeply the link is nested inside it.
struct Holder {
  std::string type;
  std::string id;
};

// What the documents say of one surface object: its name in the links (the
// first link's) and the objects linking to it, in store order.
struct Linked {
  // Empty when the first link carries no string name, even if a later link has one.
  std::optional<std::string> name;
  std::vector<Holder> holders;
};
using LinkKey = std::pair<std::string, std::string>;  // type, id

bool IsSurfaceType(const std::string& type) {
  const auto& types = SurfaceTypes();
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Walks a JSON tree depth first and records the surface links in it under the top-level holder. An
// object counts as a link when its "type" maps to a known type and its "value" is a string; any
// other object is searched member by member.
void CollectLinks(const value& node, const Holder& holder, std::map<LinkKey, Linked>& links,
                  std::vector<LinkKey>& order) {
  if (node.is_array()) {
    for (const value& item : node.get_array()) {
      CollectLinks(item, holder, links, order);
    }
    return;
  }
  if (!node.is_object()) {
    return;
  }
  const object& members = node.get_object();
  const value* type = members.if_contains("type");
  const value* id = members.if_contains("value");
  const std::string typeName =
      type != nullptr && type->is_string() ? TypeOfModel(type->get_string()) : "";
  if (!typeName.empty() && id != nullptr && id->is_string()) {
    if (!IsSurfaceType(typeName)) {
      return;
    }
    const LinkKey key{typeName, std::string(id->get_string())};
    auto found = links.find(key);
    if (found == links.end()) {
      Linked linked;
      const value* name = members.if_contains("name");
      if (name != nullptr && name->is_string()) {
        linked.name = std::string(name->get_string());
      }
      found = links.emplace(key, std::move(linked)).first;
      order.push_back(key);
    }
    // A holder naming the same object under two members counts once, so the back reference isn't
    // doubled.
    std::vector<Holder>& holders = found->second.holders;
    const bool listed = std::any_of(holders.begin(), holders.end(), [&](const Holder& h) {
      return h.type == holder.type && h.id == holder.id;
    });
    if (!listed) {
      holders.push_back(holder);
    }
    return;
  }
  for (const auto& member : members) {
    CollectLinks(member.value(), holder, links, order);
  }
}

// "ServerPool" -> "serverPool"
std::string MemberStem(const std::string& type) {
  std::string stem = type;
  // The cast to unsigned char matters: tolower is undefined for a negative char.
  stem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(stem[0])));
  return stem;
}

value HolderRef(const Inventory::Store& store, const Holder& holder) {
  const object* document = store.Find(holder.type, holder.id);
  std::optional<std::string> name;
  if (document != nullptr && holder.type != "FileSystem") {  // the manager names no file system
    name = StringMember(*document, "name");
  }
  return IdObject(holder.type, holder.id, name, kStoredRestRoot);
}

// The members of a surface object's own kind, from its id and its links.
void AddOwnMembers(const Inventory::Store& store, const std::string& type, const std::string& id,
                   object& document) {
  if (type == "FileSystemMount") {
    // "<server id>_mount_/OVS/Repositories/<repository id>"
    const size_t mark = id.find("_mount_");
    // 7 is the length of "_mount_". For "s1_mount_/OVS/Repositories/r1" the mount point is
    // "/OVS/Repositories/r1" and the repository looked up next is "r1". Without a slash, rfind
    // gives npos, which wraps to 0 with the + 1, so the whole text is the id.
    const std::string mountPoint = mark == std::string::npos ? "" : id.substr(mark + 7);
    document["mountPoint"] = mountPoint;
    const object* repository =
        store.Find("Repository", mountPoint.substr(mountPoint.rfind('/') + 1));
    document["fileSystemId"] = repository != nullptr && repository->contains("fileSystemId")
                                   ? repository->at("fileSystemId")
                                   : value(nullptr);
  } else if (type == "EthernetPort") {
    const std::string name = StringMember(document, "name");
    // A port named "eth0 on s1" gives "eth0"; a name without a space is taken whole.
    document["interfaceName"] = name.substr(0, name.find(' '));
    document["mtu"] = 1500;
  }
}

object SurfaceDocument(const Inventory::Store& store, const LinkKey& key, const Linked& linked) {
  const std::string& type = key.first;
  const std::string& id = key.second;
  object document = ObjectHeader(type, id, linked.name.value_or(""), kStoredRestRoot, 1);
  // An unnamed object has "" as its own name but null in its id object.
  if (!linked.name) {
    document["id"].get_object()["name"] = nullptr;
  }
  const auto owner = Owners().find(type);
  std::vector<std::string> listedTypes;
  for (const Holder& holder : linked.holders) {
    if (owner != Owners().end() && holder.type == owner->second) {
      // The first owner in store order wins; a second holder of the owner type is dropped, not
      // listed.
      if (!document.contains(MemberStem(holder.type) + "Id")) {
        document[MemberStem(holder.type) + "Id"] = HolderRef(store, holder);
      }
      continue;
    }
    // Indexing inserts a null for a missing member, so the first holder of a type turns it into an
    // array and later ones append.
    value& list = document[MemberStem(holder.type) + "Ids"];
    if (!list.is_array()) {
      list = array();
    }
    list.get_array().push_back(HolderRef(store, holder));
  }
  // Runs after the header is built, since a port's interface name is cut from the document's name.
  AddOwnMembers(store, type, id, document);
  return document;
}

bool ListsId(const object& document, const char* member, const std::string& id) {
  const std::vector<std::string> ids = ListedIds(document, member);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// A type added here gets documents for its links and stops being read as a holder. If it belongs
// to a single object, it also needs an entry in Owners, or its owner appears as a list.
const std::vector<std::string>& SurfaceTypes() {
  static const std::vector<std::string> kTypes = {
      "Cpu",
      "ControlDomain",
      "CpuCompatibilityGroup",
      "EthernetPort",
      "FileServerPlugin",
      "FileSystemMount",
      "ServerPoolPolicy",
      "StorageArray",
      "StorageArrayPlugin",
      "StorageInitiator",
      "StoragePath",
      "VolumeGroup",
      "RepositoryExport",
      "Assembly",
  };
  return kTypes;
}

// Links are gathered in full before anything is stored, so each new document knows all its holders
// and the store isn't changed while it is walked. A repeated call on an unchanged store adds
// nothing.
void CompleteSurface(Inventory::Store& store) {
  std::map<LinkKey, Linked> links;
  std::vector<LinkKey> order;  // first link first, so that a site's ids list in build order
  for (const std::string& type : store.Types()) {
    if (type == "Job" || IsSurfaceType(type)) {
      continue;  // a job's links are history
    }
    for (const object& document : store.All(type)) {
      const Holder holder{type, RefValue(document, "id")};
      for (const auto& member : document) {
        if (member.key() != "id") {
          CollectLinks(member.value(), holder, links, order);
        }
      }
    }
  }
  // Follows the order vector because the map sorts ids as text, which would put "eth10" before
  // "eth2".
  for (const LinkKey& key : order) {
    if (store.Find(key.first, key.second) == nullptr) {
      store.Put(key.first, SurfaceDocument(store, key, links.at(key)));
    }
  }
  // A file system lists the mounts of it that the servers list.
  for (const object& mount : store.All("FileSystemMount")) {
    // The file system is changed in place through this pointer, with no Put. Mounts it already
    // lists are skipped, which keeps the list free of duplicates.
    object* fileSystem = store.Find("FileSystem", RefValue(mount, "fileSystemId"));
    const std::string mountId = RefValue(mount, "id");
    if (fileSystem == nullptr || ListsId(*fileSystem, "fileSystemMountIds", mountId)) {
      continue;
    }
    value& list = (*fileSystem)["fileSystemMountIds"];
    if (!list.is_array()) {
      list = array();
    }
    list.get_array().push_back(mount.at("id"));
  }
}

// Includes "Oracle Linux 6", the default osType of VmSpec; removing it would leave default VMs
// with an unlisted system.
const std::vector<std::string>& SupportedOsTypes() {
  static const std::vector<std::string> kOsTypes = {
      "Oracle Linux 7",
      "Oracle Linux 6",
      "Oracle Linux 5",
      "Oracle Solaris 11",
      "Oracle Solaris 10",
      "Red Hat Enterprise Linux 7",
      "Red Hat Enterprise Linux 6",
      "Red Hat Enterprise Linux 5",
      "Microsoft Windows Server 2012",
      "Microsoft Windows Server 2008 R2",
      "Microsoft Windows 7",
      "Other Linux",
      "Other Solaris",
      "Other",
  };
  return kOsTypes;
}

}  // namespace ovmsim
