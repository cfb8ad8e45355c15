// The simulator's inventory: the default site holds together, documents are
// served in the manager's form with links of the address the client used,
// every read path answers, and seeds round-trip.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Documents.h"
#include "EveryReader.h"
#include "Inventory.h"
#include "SimFixture.h"

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// The trailing dot is part of the prefix, so cutting off this length leaves the bare type name
// that the store uses as its key.
const std::string kModel = "com.oracle.ovm.mgr.ws.model.";

// Every id object within a value, with the path of members leading to it.
void ForEachRef(const value& node, const std::function<void(const object&)>& visit) {
  // Walks the value depth first. Arrays and plain objects are only passed through, and scalars end
  // the walk without a visit.
  if (node.is_array()) {
    for (const value& element : node.get_array()) {
      ForEachRef(element, visit);
    }
  } else if (node.is_object()) {
    const object& members = node.get_object();
    const value* type = members.if_contains("type");
    // Both tests are needed because documents have a "type" of their own: a StorageElement holds
    // "LUN" there. Without the model prefix it is taken for a plain object and searched further.
    if (type != nullptr && type->is_string() && type->get_string().starts_with(kModel) &&
        members.contains("value")) {
      visit(members);
      // A reference is a leaf: its own members are not searched, so each one is visited once.
      return;
    }
    for (const auto& member : members) {
      ForEachRef(member.value(), visit);
    }
  }
}

// Needs a reference accepted by ForEachRef, since the prefix is cut by length and not checked
// again. "com.oracle.ovm.mgr.ws.model.FileSystemMount" gives "FileSystemMount".
std::string TypeOf(const object& ref) {
  return std::string(ref.at("type").get_string().subview(kModel.size()));
}

// Returns the "value" of each reference in the list, in document order and with duplicates kept,
// so results can be compared by position as well as by size.
std::vector<std::string> ListedIds(const object& document, const char* member) {
  std::vector<std::string> ids;
  const value* list = document.if_contains(member);
  // A missing or null member counts as an empty list. Callers can test the size without first
  // asking whether the member exists.
  if (list != nullptr && list->is_array()) {
    for (const value& ref : list->get_array()) {
      ids.push_back(ovmsim::StringMember(ref.as_object(), "value"));
    }
  }
  return ids;
}

// Every reference to a stored type resolves, and each list of children
// agrees with the children's own reference back, in both directions.
void ExpectConsistent(const ovmsim::Inventory& inventory) {
  // The whole check runs within one With call, because it holds pointers returned by Find while it
  // looks up further documents. A failed ASSERT here leaves only this callback, so the calling
  // test carries on.
  inventory.With([](const ovmsim::Inventory::Store& store) {
    const std::vector<std::string> types = store.Types();
    for (const std::string& type : types) {
      for (const object& document : store.All(type)) {
        ForEachRef(document, [&](const object& ref) {
          const std::string refType = TypeOf(ref);
          // References may name types that the store does not keep. Those cannot be looked up, so
          // only references to types in the store's own list must resolve.
          if (std::find(types.begin(), types.end(), refType) != types.end()) {
            EXPECT_NE(store.Find(refType, ovmsim::StringMember(ref, "value")), nullptr)
                << type << " " << ovmsim::RefValue(document, "id") << " names a missing " << refType
                << " " << ovmsim::StringMember(ref, "value");
          }
        });
      }
    }
    // One relation seen from both ends: the parent holds a list of child references, and the child
    // holds a single reference back.
    struct Link {
      const char* parentType;
      const char* list;
      const char* childType;
      const char* back;
    };
    // A child type may stand under several parents: a Vm is checked against its pool, its server
    // and its repository. A new relation needs only a row here, as both loops below read the
    // table.
    const Link links[] = {
        {"ServerPool", "serverIds", "Server", "serverPoolId"},
        {"ServerPool", "vmIds", "Vm", "serverPoolId"},
        {"Server", "vmIds", "Vm", "serverId"},
        {"Repository", "vmIds", "Vm", "repositoryId"},
        {"Repository", "virtualDiskIds", "VirtualDisk", "repositoryId"},
        {"FileSystem", "repositoryIds", "Repository", "fileSystemId"},
        {"Network", "virtualNicIds", "VirtualNic", "networkId"},
        {"Vm", "vmDiskMappingIds", "VmDiskMapping", "vmId"},
        {"Vm", "virtualNicIds", "VirtualNic", "vmId"},
        {"Vm", "vmCloneDefinitionIds", "VmCloneDefinition", "vmId"},
        {"VirtualDisk", "vmDiskMappingIds", "VmDiskMapping", "virtualDiskId"},
        {"StorageElement", "vmDiskMappingIds", "VmDiskMapping", "storageElementId"},
        {"VmCloneDefinition", "vmCloneStorageMappingIds", "VmCloneStorageMapping",
         "vmCloneDefinitionId"},
    };
    for (const Link& link : links) {
      SCOPED_TRACE(std::string(link.parentType) + "." + link.list);
      for (const object& parent : store.All(link.parentType)) {
        const std::string parentId = ovmsim::RefValue(parent, "id");
        // Downwards: each listed child must exist and name this parent. This catches a child that
        // was moved or deleted while the old parent still lists it.
        for (const std::string& childId : ListedIds(parent, link.list)) {
          const object* child = store.Find(link.childType, childId);
          ASSERT_NE(child, nullptr) << childId;
          EXPECT_EQ(ovmsim::RefValue(*child, link.back), parentId) << childId;
        }
      }
      // Upwards: each child that names a parent must appear in that parent's list. The loop above
      // cannot see this case, as it starts from the lists.
      for (const object& child : store.All(link.childType)) {
        const std::string parentId = ovmsim::RefValue(child, link.back);
        // Having no parent is legal. A template has neither server nor pool, and the empty CD
        // drive belongs to no repository.
        if (parentId.empty()) {
          continue;
        }
        const object* parent = store.Find(link.parentType, parentId);
        ASSERT_NE(parent, nullptr) << parentId;
        const auto listed = ListedIds(*parent, link.list);
        EXPECT_NE(std::find(listed.begin(), listed.end(), ovmsim::RefValue(child, "id")),
                  listed.end())
            << ovmsim::RefValue(child, "id") << " is not listed by " << parentId;
      }
    }
    for (const object& pool : store.All("ServerPool")) {
      // The master must be one of the pool's own servers. A pool without servers fails too, since
      // the search then ends at once.
      const auto servers = ListedIds(pool, "serverIds");
      EXPECT_NE(std::find(servers.begin(), servers.end(), ovmsim::RefValue(pool, "masterServerId")),
                servers.end());
    }
  });
}

// The first stored document of a type satisfying the predicate.
object Find(const ovmsim::Inventory& inventory, const std::string& type,
            const std::function<bool(const object&)>& match) {
  // Returns a copy, so the document stays usable after the callback has ended. Later changes to
  // the inventory do not show in it.
  return inventory.With([&](const ovmsim::Inventory::Store& store) {
    for (const object& document : store.All(type)) {
      if (match(document)) {
        return document;
      }
    }
    // Records the failure but still returns, with an empty object. A caller that then uses at() on
    // it gets an exception, so the message here is the one that explains the failure.
    ADD_FAILURE() << "no matching " << type;
    return object();
  });
}

// Where several documents share a name, as the two "batch-worker" VMs do, this gives the first in
// store order.
object Named(const ovmsim::Inventory& inventory, const std::string& type, const std::string& name) {
  return Find(inventory, type, [&](const object& document) {
    return ovmsim::StringMember(document, "name") == name;
  });
}

TEST(DefaultSite, HasTheShapeOfASmallSite) {
  ovmsim::Inventory inventory;
  inventory.LoadDefault();
  // These counts are exact, so adding a pool, server, repository, network or VM to the default
  // site means changing them here. The 14 VMs are also expected by the bad seed test below.
  const std::map<std::string, size_t> counts = {
      {"ServerPool", 2}, {"Server", 4}, {"Repository", 3}, {"Network", 3}, {"Vm", 14}};
  for (const auto& count : counts) {
    EXPECT_EQ(inventory.Count(count.first), count.second) << count.first;
  }
  // Names are not unique on a manager: two VMs share one.
  std::map<std::string, int> vmNames;
  // Goes through Ids and Get instead of With, so each listed id must also be found by a single
  // lookup.
  for (const std::string& id : inventory.Ids("Vm")) {
    object vm;
    ASSERT_TRUE(inventory.Get("Vm", id, &vm));
    ++vmNames[ovmsim::StringMember(vm, "name")];
  }
  EXPECT_EQ(vmNames["batch-worker"], 2);
  EXPECT_GE(inventory.Count("VmCloneDefinition"), 2u);

  // The template is recognised by its null pool. Using at() also requires the member to be
  // present, since a document that lacks it would throw.
  const object vmTemplate =
      Find(inventory, "Vm", [](const object& vm) { return vm.at("serverPoolId").is_null(); });
  EXPECT_TRUE(vmTemplate.at("serverId").is_null());
  EXPECT_FALSE(ListedIds(vmTemplate, "vmCloneDefinitionIds").empty());

  // A mapping points either to a storage element or to a virtual disk. For a physical disk the
  // storage element is set, so the virtual disk must be null.
  const object physical = Find(inventory, "VmDiskMapping", [](const object& mapping) {
    return !mapping.at("storageElementId").is_null();
  });
  EXPECT_TRUE(physical.at("virtualDiskId").is_null());
  object lun;
  ASSERT_TRUE(
      inventory.Get("StorageElement", ovmsim::RefValue(physical, "storageElementId"), &lun));
  EXPECT_EQ(ovmsim::StringMember(lun, "type"), "LUN");
  EXPECT_FALSE(lun.at("deviceNames").as_array().empty());

  // The empty drive is excluded by its id because the pattern below is for real images: 12 fixed
  // hex digits, then 20 more, then ".iso".
  const object iso = Find(inventory, "VirtualDisk", [](const object& disk) {
    return ovmsim::StringMember(disk, "diskType") == "VIRTUAL_CDROM" &&
           !ListedIds(disk, "vmDiskMappingIds").empty() &&
           ovmsim::RefValue(disk, "id") != "EMPTY_CDROM";
  });
  EXPECT_TRUE(
      std::regex_match(ovmsim::RefValue(iso, "id"), std::regex("0004fb000015[0-9a-f]{20}\\.iso")));
  object empty;
  // The empty drive is a stored VirtualDisk with a fixed id in place of a generated one, and at
  // least one mapping must use it.
  ASSERT_TRUE(inventory.Get("VirtualDisk", "EMPTY_CDROM", &empty));
  EXPECT_FALSE(ListedIds(empty, "vmDiskMappingIds").empty());
  const object disk = Find(inventory, "VirtualDisk", [](const object& d) {
    return ovmsim::StringMember(d, "diskType") == "VIRTUAL_DISK";
  });
  // The limit is 4294967296, one more than 32 bits can hold, so a size cut to 32 bits on its way
  // would fail here.
  EXPECT_GT(disk.at("size").to_number<uint64_t>(), 1ull << 32);

  // One NFS repository, two on OCFS2, told apart by their file servers.
  std::multiset<std::string> kinds;
  // Adds one entry for each file server behind each repository, following repository to file
  // system to file server. The multiset keeps equal entries, so the two OCFS2 repositories count
  // twice where a plain set would merge them.
  inventory.With([&](const ovmsim::Inventory::Store& store) {
    for (const object& repository : store.All("Repository")) {
      const object* fileSystem =
          store.Find("FileSystem", ovmsim::RefValue(repository, "fileSystemId"));
      ASSERT_NE(fileSystem, nullptr);
      for (const std::string& serverId : ListedIds(*fileSystem, "fileServerIds")) {
        const object* server = store.Find("FileServer", serverId);
        ASSERT_NE(server, nullptr);
        kinds.insert(ovmsim::StringMember(*server, "fileServerType") + " " +
                     ovmsim::RefValue(*server, "fileServerPluginId"));
      }
    }
  });
  EXPECT_EQ(kinds, (std::multiset<std::string>{
                       "LOCAL oracle.ocfs2.OCFS2.OCFS2Plugin (0.1.0-42.1)",
                       "LOCAL oracle.ocfs2.OCFS2.OCFS2Plugin (0.1.0-42.1)",
                       "NETWORK oracle.generic.NFSPlugin.GenericNFSPlugin (1.1.0)"}));
  ExpectConsistent(inventory);
}

TEST(DefaultSite, NewIdsTakeTheManagersForms) {
  ovmsim::Inventory inventory;
  // The patterns must match the whole id. "ISO" is a name for NewId only, as such disks are stored
  // under VirtualDisk. A server id is 16 hex pairs, 15 of them followed by a colon, and a job id
  // is decimal with at least 13 digits.
  const std::pair<const char*, const char*> forms[] = {
      {"ServerPool", "0004fb0000020000[0-9a-f]{16}"},
      {"Repository", "0004fb0000030000[0-9a-f]{16}"},
      {"Vm", "0004fb0000060000[0-9a-f]{16}"},
      {"VirtualDisk", "0004fb0000120000[0-9a-f]{16}\\.img"},
      {"ISO", "0004fb0000150000[0-9a-f]{16}\\.iso"},
      {"VmDiskMapping", "0004fb0000130000[0-9a-f]{16}"},
      {"Server", "([0-9a-f]{2}:){15}[0-9a-f]{2}"},
      {"Network", "[0-9a-f]{8}"},
      {"Job", "[0-9]{13,}"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.first);
    EXPECT_TRUE(std::regex_match(inventory.NewId(form.first), std::regex(form.second)));
  }
  const std::string first = inventory.NewJobId();
  // Job ids must rise strictly even when two are taken back to back. They are compared as numbers,
  // because text order would go wrong once the lengths differ.
  EXPECT_GT(std::stoll(inventory.NewJobId()), std::stoll(first));
}

TEST(Seeds, ExportAndLoadRoundTripAndBadSeedsAreRefused) {
  ovmsim::Inventory original;
  original.LoadDefault();
  const std::string seed = original.ExportSeed();
  ovmsim::Inventory loaded;
  std::string error;
  ASSERT_TRUE(loaded.LoadSeed(seed, &error)) << error;
  // The second export must equal the first character for character, so loading may not reorder
  // documents or members, nor drop any that were exported.
  EXPECT_EQ(loaded.ExportSeed(), seed);
  EXPECT_EQ(loaded.Ids("Vm"), original.Ids("Vm"));

  // In turn: no text at all, a top level that is not an object, a type whose value is not a list,
  // a document without an id, and JSON that breaks off.
  for (const char* bad :
       {"", "[]", "{\"Vm\": {}}", "{\"Vm\": [{\"name\": \"no id\"}]}", "{\"Vm\": ["}) {
    SCOPED_TRACE(bad);
    // Cleared on each pass, so that a message left by the previous seed cannot satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(loaded.LoadSeed(bad, &error));
    EXPECT_FALSE(error.empty());
    // The seeds go into the inventory that is already filled. One that cleared it or loaded half
    // before failing would change the count.
    EXPECT_EQ(loaded.Count("Vm"), 14u);  // left as it was
  }
}

TEST(Seeds, GeneratedSiteOfAThousandVms) {
  ovmsim::Inventory inventory;
  std::string error;
  ASSERT_TRUE(inventory.LoadSeed(ovmsim::Inventory::GenerateSeed(1000), &error)) << error;
  EXPECT_EQ(inventory.Count("Vm"), 1000u);
  // Lower bounds, since some VMs have an ISO or a LUN mapped beside their two disks. Cards are
  // exactly one per VM, so that count is an equality.
  EXPECT_GE(inventory.Count("VmDiskMapping"), 2000u);
  EXPECT_GE(inventory.Count("VirtualDisk"), 2000u);
  EXPECT_EQ(inventory.Count("VirtualNic"), 1000u);
  EXPECT_GE(inventory.Count("Server"), 40u);
  inventory.With([](const ovmsim::Inventory::Store& store) {
    for (const object& vm : store.All("Vm")) {
      // Checked for each VM, because the totals above would also hold if some VMs had many disks
      // and others none.
      ASSERT_GE(ListedIds(vm, "vmDiskMappingIds").size(), 2u);
      ASSERT_EQ(ListedIds(vm, "virtualNicIds").size(), 1u);
    }
  });
  ExpectConsistent(inventory);
  // The generator must be deterministic: the same count gives the same text, with no random ids or
  // times in it.
  EXPECT_EQ(ovmsim::Inventory::GenerateSeed(10), ovmsim::Inventory::GenerateSeed(10));
}

// A site of other proportions holds together and has them: servers per
// pool, repositories, disks and cards per VM, and VMs sharing a server.
TEST(Seeds, GeneratedSitesTakeTheirProportions) {
  // The proportions to generate and the totals expected from them. The servers are counted over
  // all pools together.
  struct Case {
    ovmsim::SiteProportions shape;
    size_t pools, servers, repositories;
  };
  // 400 VMs at 100 to a server need 4 servers, which is the count expected below.
  ovmsim::SiteProportions many;  // a repository of many disks, servers of 100 VMs
  many.vms = 400;
  many.vmsPerServer = 100;
  many.repositories = 2;
  many.disksPerVm = 4;
  // 3 pools of 5 servers give 15, far more than 30 VMs need, so here the pool size decides and not
  // the load. With no disks, a VM may have no mappings at all.
  ovmsim::SiteProportions odd;  // more repositories than pools, no disk, two cards
  odd.vms = 30;
  odd.pools = 3;
  odd.serversPerPool = 5;
  odd.repositories = 8;
  odd.disksPerVm = 0;
  odd.nicsPerVm = 2;
  // A site too small to earn any extra mapping: 7 / 10 and 7 / 100 are both 0. It still gets 2
  // servers.
  ovmsim::SiteProportions nfsOnly;
  nfsOnly.vms = 7;
  nfsOnly.repositories = 1;
  const Case cases[] = {{many, 1, 4, 2}, {odd, 3, 15, 8}, {nfsOnly, 1, 2, 1}};
  for (const Case& c : cases) {
    const ovmsim::SiteProportions& shape = c.shape;
    SCOPED_TRACE(std::to_string(shape.vms) + " VMs, " + std::to_string(shape.repositories) +
                 " repositories");
    ovmsim::Inventory inventory;
    std::string error;
    ASSERT_TRUE(inventory.LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
    EXPECT_EQ(inventory.Count("Vm"), static_cast<size_t>(shape.vms));
    EXPECT_EQ(inventory.Count("ServerPool"), c.pools);
    EXPECT_EQ(inventory.Count("Server"), c.servers);
    EXPECT_EQ(inventory.Count("Repository"), c.repositories);
    // For the second shape this is 30 * 2 = 60 cards.
    EXPECT_EQ(inventory.Count("VirtualNic"), static_cast<size_t>(shape.vms * shape.nicsPerVm));
    inventory.With([&](const ovmsim::Inventory::Store& store) {
      size_t isos = 0;
      for (const object& vm : store.All("Vm")) {
        const size_t mappings = ListedIds(vm, "vmDiskMappingIds").size();
        // Counts the mappings beyond the VM's regular disks, summed over the site. A VM may have
        // up to two of them.
        isos += mappings - static_cast<size_t>(shape.disksPerVm);
        EXPECT_LE(mappings, static_cast<size_t>(shape.disksPerVm) + 2);  // an ISO, a LUN
      }
      // Every tenth VM's worth of ISOs plus every hundredth's of LUNs, in whole numbers: 400 VMs
      // give 40 + 4 = 44, 30 give 3 + 0 = 3, and 7 give none.
      EXPECT_EQ(isos, static_cast<size_t>(shape.vms / 10 + shape.vms / 100));
      for (const object& server : store.All("Server")) {
        // An upper limit for each server, so an uneven spread passes as long as no server is
        // overfull.
        EXPECT_LE(ListedIds(server, "vmIds").size(), static_cast<size_t>(shape.vmsPerServer));
      }
    });
    ExpectConsistent(inventory);
  }
  // The count alone gives today's site.
  ovmsim::SiteProportions plain;
  plain.vms = 120;
  // Ties the two overloads together: the defaults of SiteProportions must match what the plain
  // count uses, or the texts differ.
  EXPECT_EQ(ovmsim::Inventory::GenerateSeed(plain), ovmsim::Inventory::GenerateSeed(120));
}

// ---------------------------------------------------------------------------
// Over HTTPS

class SimInventoryTest : public ovmtest::SimFixture {
 protected:
  // The base that served links must start with. It uses the same host and port as the client
  // below, so links built from any other address fail.
  std::string Root() const { return "https://" + host() + ":7002/ovm/core/wsapi/rest"; }
  // Makes a new client for each request and verifies the server's certificate. The path is
  // relative to the REST root, and callers must already have percent-encoded the ids in it. The
  // result is empty when no answer came.
  httplib::Result Get(const std::string& path) {
    httplib::SSLClient client(host(), 7002);
    client.set_ca_cert_path(caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_basic_auth(user().c_str(), password().c_str());
    return client.Get(("/ovm/core/wsapi/rest/" + path).c_str(),
                      {{"Accept", "application/json;charset=UTF-8"}});
  }
  // Checks the status and parses the body, but never stops the test: failures are recorded and a
  // value is still returned, null when there was no answer. Callers that only care about the
  // status can ignore the result.
  value GetJson(const std::string& path, int status = 200) {
    const httplib::Result result = Get(path);
    if (!result) {
      ADD_FAILURE() << "no answer to " << path;
      return value();
    }
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    boost::json::error_code ec;
    value body = boost::json::parse(result->body, ec);
    EXPECT_FALSE(ec) << result->body;
    return body;
  }
  // Every id object links to this simulator, encoded as the manager does.
  void ExpectLinksOfThisHost(const value& served) {
    size_t seen = 0;
    ForEachRef(served, [&](const object& ref) {
      ++seen;
      // The expected link is rebuilt from the reference's own type and value, so it needs no
      // table. A disk id "odd/name 1.img" must end in "/VirtualDisk/odd%2Fname%201.img".
      EXPECT_EQ(ovmsim::StringMember(ref, "uri"),
                Root() + "/" + TypeOf(ref) + "/" +
                    ovmsim::PercentEncodeSegment(ovmsim::StringMember(ref, "value")));
    });
    // Without this, an answer holding no references at all would pass unnoticed.
    EXPECT_GT(seen, 0u);
  }
  object VmNamed(const std::string& name) { return Named(sim().inventory(), "Vm", name); }
};

TEST_F(SimInventoryTest, DocumentsInTheManagersFormWithLinksOfTheAddressedHost) {
  const object server = Named(sim().inventory(), "Server", "ovs-prod01");
  const std::string serverId = ovmsim::RefValue(server, "id");
  const value served = GetJson("Server/" + serverId);
  ExpectLinksOfThisHost(served);
  const std::string text = boost::json::serialize(served);
  // Encoded as the samples show: spaces and slashes escaped, colons and
  // parentheses kept.
  EXPECT_NE(text.find("/FileServerPlugin/oracle.generic.NFSPlugin.GenericNFSPlugin%20(1.1.0)"),
            std::string::npos);
  EXPECT_NE(text.find("_mount_%2FOVS%2FRepositories%2F"), std::string::npos);
  // The id goes into the link unchanged, just as it went into the request path.
  EXPECT_EQ(served.at("id").at("uri").as_string(), Root() + "/Server/" + serverId);
  EXPECT_TRUE(served.at("serverControllerId").is_null());

  struct Case {
    const char* type;
    const char* name;
    const char* member;  // null in the manager's answer
  };
  const Case nulls[] = {
      {"Vm", "ol7-template", "serverId"},
      {"Vm", "ol7-template", "serverPoolId"},
      {"VirtualDisk", "web01-system", "importFileName"},
      {"FileServer", "nfs01.example.com", "storageDescription"},
  };
  for (const Case& c : nulls) {
    SCOPED_TRACE(std::string(c.type) + " " + c.name + " " + c.member);
    const object document = Named(sim().inventory(), c.type, c.name);
    const value answer = GetJson(std::string(c.type) + "/" +
                                 ovmsim::PercentEncodeSegment(ovmsim::RefValue(document, "id")));
    ASSERT_TRUE(answer.is_object());
    // at() throws on a missing member, so the answer must hold an explicit null and may not simply
    // leave the member out.
    EXPECT_TRUE(answer.at(c.member).is_null());
    ExpectLinksOfThisHost(answer);
  }
  // Here the null sits inside a reference: the repository names its file system by id while the
  // reference's name is null.
  const value repository = GetJson(
      "Repository/" + ovmsim::RefValue(Named(sim().inventory(), "Repository", "repo-prod"), "id"));
  EXPECT_TRUE(repository.at("fileSystemId").at("name").is_null());
}

TEST_F(SimInventoryTest, DocumentsCarryTheManagersMinusOnesNullsAndEmptyNames) {
  struct Case {
    const char* type;
    const char* name;  // of the document; "" for the type's first
    const char* pointer;
    value expected;
  };
  const char* iso = "OracleLinux-R7-U1-Server-x86_64-dvd.iso";
  // Each row is a type, a document name, a JSON pointer and the exact value expected there. A
  // number in a pointer picks a list element, so "/cpuIds/0/name" is the name in the first
  // processor's reference.
  const Case cases[] = {
      // A stopped VM and a template have no current values and no server.
      {"Vm", "app01", "/currentMemory", -1},
      {"Vm", "app01", "/currentCpuCount", -1},
      {"Vm", "app01", "/currentDomainId", -1},
      {"Vm", "app01", "/serverId", nullptr},
      {"Vm", "ol7-template", "/currentDomainId", -1},
      {"Vm", "ol7-template", "/vmStartPolicy", nullptr},
      {"Vm", "ol7-template", "/affinityGroupIds", nullptr},
      // File systems are named nowhere.
      {"FileSystem", "", "/name", ""},
      {"FileSystem", "", "/id/name", nullptr},
      {"FileSystem", "", "/fileSystemMountIds/0/type",
       "com.oracle.ovm.mgr.ws.model.FileSystemMount"},
      {"FileSystem", "", "/clusterId", nullptr},
      {"FileServer", "Local FS ovs-prod01", "/accessHost", ""},
      {"FileServer", "Local FS ovs-prod01", "/fileSystemIds/0/name", nullptr},
      {"Repository", "repo-prod", "/fileSystemId/name", nullptr},
      // An ISO is shared and remembers its file; the empty drive is nowhere.
      {"VirtualDisk", iso, "/shareable", true},
      {"VirtualDisk", iso, "/importFileName", iso},
      {"VirtualDisk", "Empty CDROM", "/path", nullptr},
      {"VirtualDisk", "Empty CDROM", "/repositoryId", nullptr},
      // Members a simulator tends to leave out.
      {"Network", "vm-public", "/serverLocal", false},
      {"Network", "vm-public", "/mtu", 1500},
      {"Network", "vm-public", "/serverId", nullptr},
      {"ServerPool", "pool-prod", "/keymap", "en-us"},
      {"ServerPool", "pool-prod", "/unassignedVmIds", array()},
      {"ServerPool", "pool-prod", "/serverPoolPolicyId/name", nullptr},
      {"ServerPool", "pool-prod", "/serverUpdateConfigurationId", nullptr},
      {"StorageElement", "prod-repo-lun", "/volumeGroupId/name", nullptr},
      {"StorageElement", "prod-repo-lun", "/serverReserved", false},
      {"StorageElement", "prod-repo-lun", "/storageTargetNames", array()},
      {"Server", "ovs-lab01", "/cpuIds/0/name", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.name + " " + c.pointer);
    const object document = Find(sim().inventory(), c.type, [&](const object& d) {
      return *c.name == '\0' || ovmsim::StringMember(d, "name") == c.name;
    });
    const httplib::Result served = Get(
        std::string(c.type) + "/" + ovmsim::PercentEncodeSegment(ovmsim::RefValue(document, "id")));
    ASSERT_TRUE(served);
    boost::json::error_code ec;
    const value answer = boost::json::parse(served->body, ec);
    ASSERT_FALSE(ec) << served->body;
    // Gives null when the path does not exist, so a member left out fails at the assertion below,
    // while an explicit null is found and compared.
    const value* found = answer.find_pointer(c.pointer, ec);
    ASSERT_NE(found, nullptr) << served->body;
    EXPECT_EQ(*found, c.expected);
  }
  // Processor speeds as plain numbers, never "2.3999975E6".
  const httplib::Result servers = Get("Server");
  ASSERT_TRUE(servers);
  // The digits must be followed directly by a comma or brace, which rules out a fraction. This
  // needs one match only; the next check rejects an exponent anywhere in the list.
  EXPECT_TRUE(std::regex_search(servers->body, std::regex("\"processorSpeed\":[0-9]+[,}]")));
  EXPECT_FALSE(std::regex_search(servers->body, std::regex("\"processorSpeed\":[0-9.]+[eE]")));
}

TEST_F(SimInventoryTest, EveryServedListKeepsTheLibraryReadersPromises) {
  // The types come from the inventory itself, so a type added there is covered without a change
  // here.
  for (const std::string& type : ovmsim::InventoryTypes()) {
    SCOPED_TRACE(type);
    const httplib::Result served = Get(type);
    ASSERT_TRUE(served);
    // Each broken promise comes back as its own text and becomes its own failure. An empty result
    // means the list passed.
    for (const std::string& broken : ovmtest::CheckEveryReader(served->body)) {
      ADD_FAILURE() << broken;
    }
  }
}

TEST_F(SimInventoryTest, IdListAndFullListInManagerOrder) {
  // The order is taken from the store, and both served forms must follow it position by position.
  // The sizes are asserted first because the loop indexes all three lists.
  const std::vector<std::string> order = sim().inventory().Ids("Vm");
  const value ids = GetJson("Vm/id");
  const value full = GetJson("Vm");
  ASSERT_EQ(ids.as_array().size(), order.size());
  ASSERT_EQ(full.as_array().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const object& ref = ids.as_array()[i].as_object();
    EXPECT_EQ(ref.size(), 4u);  // type, value, uri, name
    EXPECT_EQ(ovmsim::StringMember(ref, "value"), order[i]);
    EXPECT_EQ(ovmsim::StringMember(ref, "uri"), Root() + "/Vm/" + order[i]);
    EXPECT_EQ(ovmsim::RefValue(full.as_array()[i].as_object(), "id"), order[i]);
    // A member that references do not have, which shows that the second list holds whole
    // documents.
    EXPECT_TRUE(full.as_array()[i].as_object().contains("vmRunState"));
  }
  ExpectLinksOfThisHost(full);
}

TEST_F(SimInventoryTest, UnknownTypesIdsAndPathsAnswer404WithTheErrorDocument) {
  const std::string vm = ovmsim::RefValue(VmNamed("web01"), "id");
  // A well-formed id that is not in use, an unknown type, an unknown disk, an unknown child of a
  // real VM, and an unknown entry under a real child type.
  for (const std::string& path : {std::string("Vm/0004fb0000060000ffffffffffffffff"),
                                  std::string("NoSuchType"), std::string("VirtualDisk/x.img"),
                                  "Vm/" + vm + "/NoSuchChild", "Vm/" + vm + "/VirtualNic/nope"}) {
    SCOPED_TRACE(path);
    const value error = GetJson(path, 404);
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error.at("wsErrorCode"), "GEN_000002");
    EXPECT_TRUE(error.as_object().contains("message"));
  }
}

TEST_F(SimInventoryTest, AnEncodedIdHoldingASlashIsOneSegment) {
  // The header is built with a foreign base address. The link expected below starts with Root(),
  // so links must follow the address of the request and not what was stored.
  object disk = ovmsim::ObjectHeader("VirtualDisk", "odd/name 1.img", "odd", "https://elsewhere");
  disk["diskType"] = "VIRTUAL_DISK";
  sim().inventory().Put("VirtualDisk", disk);

  // The path has to be split at its slashes before it is decoded. Decoding first would turn %2F
  // into a separator and lose the id.
  const value found = GetJson("VirtualDisk/odd%2Fname%201.img");
  EXPECT_EQ(ovmsim::RefValue(found.as_object(), "id"), "odd/name 1.img");
  EXPECT_EQ(found.at("id").at("uri").as_string(), Root() + "/VirtualDisk/odd%2Fname%201.img");
  // With a plain slash the same id becomes two segments, "odd" and "name 1.img", and nothing is
  // stored under those.
  GetJson("VirtualDisk/odd/name%201.img", 404);
}

TEST_F(SimInventoryTest, VmChildListsAndTheConfigurationFile) {
  const object web01 = VmNamed("web01");
  const std::string id = ovmsim::RefValue(web01, "id");
  struct Case {
    const char* child;
    const char* member;
  };
  for (const Case& c :
       {Case{"VmDiskMapping", "vmDiskMappingIds"}, Case{"VirtualNic", "virtualNicIds"}}) {
    SCOPED_TRACE(c.child);
    const value list = GetJson("Vm/" + id + "/" + c.child);
    // The child list must match the VM's own list in length and in order, not just hold the same
    // ids.
    ASSERT_EQ(list.as_array().size(), ListedIds(web01, c.member).size());
    for (size_t i = 0; i < list.as_array().size(); ++i) {
      EXPECT_EQ(ovmsim::RefValue(list.as_array()[i].as_object(), "id"),
                ListedIds(web01, c.member)[i]);
    }
    ExpectLinksOfThisHost(list);
  }

  const object vmTemplate = VmNamed("ol7-template");
  const value definitions =
      GetJson("Vm/" + ovmsim::RefValue(vmTemplate, "id") + "/VmCloneDefinition");
  ASSERT_EQ(definitions.as_array().size(), 2u);
  for (const value& definition : definitions.as_array()) {
    // Clone definitions are served without a "type" of their own, though the references within
    // them still have one.
    EXPECT_FALSE(definition.as_object().contains("type"));
    EXPECT_EQ(ovmsim::RefValue(definition.as_object(), "vmId"), ovmsim::RefValue(vmTemplate, "id"));
  }
  // A VM without definitions answers with an empty list and status 200, unlike the unknown child
  // types above, which give 404.
  EXPECT_EQ(GetJson("Vm/" + id + "/VmCloneDefinition").as_array().size(), 0u);

  const httplib::Result config = Get("Vm/" + id + "/cfgFileContent");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  // Tests for a prefix, so a charset may follow the media type.
  EXPECT_EQ(config->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
  object nic;
  ASSERT_TRUE(sim().inventory().Get("VirtualNic", ListedIds(web01, "virtualNicIds")[0], &nic));
  // The file's "name" is the VM's id, while the name given by the user stands in OVM_simple_name.
  // The MAC address is read from the inventory, so the text must agree with the stored card.
  for (const std::string& part :
       {std::string("OVM_simple_name = 'web01'\n"), "name = '" + id + "'\n",
        "vif = ['mac=" + ovmsim::StringMember(nic, "macAddress") + ",bridge=0a0a0200']\n",
        std::string("/VirtualDisks/"), std::string(".iso,hdc:cdrom,r'"),
        std::string("builder = 'hvm'\n")}) {
    EXPECT_NE(config->body.find(part), std::string::npos) << part << "\n" << config->body;
  }
  // The success answer is plain text, but an unknown VM still gets a JSON body, which GetJson
  // parses.
  GetJson("Vm/0004fb0000060000ffffffffffffffff/cfgFileContent", 404);
}

class StartingInventoryTest : public SimInventoryTest {
 protected:
  // Changes only the options of the simulator that the fixture starts. The request helpers are
  // inherited and go to that one.
  void Customize(ovmsim::Options& options) override { options.emptyInventory = true; }
};

TEST_F(StartingInventoryTest, EmptyWhenAskedOrFromASeedFile) {
  EXPECT_EQ(sim().inventory().Count("Vm"), 0u);
  // A known type with no documents is an empty list with status 200, not an error.
  EXPECT_EQ(GetJson("Vm").as_array().size(), 0u);

  const std::string seedFile = ::testing::TempDir() + "sim_inventory_seed_" + host() + ".json";
  // The stream is a temporary, closed at the end of this statement, so the seed is completely
  // written before the second simulator starts.
  std::ofstream(seedFile) << ovmsim::Inventory::GenerateSeed(3);
  auto seeded = StartExtraSimulator([&](ovmsim::Options& options) {
    options.emptyInventory = false;
    options.seedFile = seedFile;
  });
  ASSERT_TRUE(seeded);
  // Asked directly, as the request helpers go to the fixture's own simulator. Three VMs can only
  // come from the file, since the default site has 14.
  EXPECT_EQ(seeded->inventory().Count("Vm"), 3u);
  std::remove(seedFile.c_str());
}

}  // namespace
