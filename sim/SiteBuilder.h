// The one place that creates and removes the manager's objects in an
// inventory store, for a seeded site and for the simulator's writes alike:
// documents in the real manager's form, every cross reference kept in both
// directions (a VM's vmDiskMappingIds and each mapping's vmId, a
// repository's vmIds and each VM's repositoryId, ...). Ids come from a
// generator seeded by the caller, so the same calls build the same site.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Inventory.h"

namespace ovmsim {

struct ServerSpec {
  std::string name;
  std::string ipAddress;
  std::string manufacturer = "Example Systems Inc.";
  std::string productName = "SUN FIRE X4170 M3";
  int sockets = 2;
  int coresPerSocket = 8;
  int threadsPerCore = 2;
  // kHz, served as the manager writes it: a plain number, never in the
  // exponent form a real number would be serialized in.
  int64_t processorSpeed = 2599998;
  int64_t memory = 131071;  // MiB
  int64_t usableMemory = 122879;
  std::string ovmVersion = "3.3.3-1085";
};

struct VmSpec {
  std::string name;
  std::string poolId;    // "" for a template
  std::string serverId;  // "" when not running on a server
  std::string repositoryId;
  std::string runState = "RUNNING";
  int cpuCount = 2;
  int64_t memory = 4096;  // MiB
  std::string osType = "Oracle Linux 6";
  std::string domainType = "XEN_HVM";
  std::string description;
};

struct MappingSpec {
  std::string vmId;
  std::string diskId;            // a virtual disk, or
  std::string storageElementId;  // a physical disk
  int64_t target = -1;           // -1: after the VM's mappings
  std::string writeMode;         // "": READ_ONLY for a CD, READ_WRITE otherwise
  std::string name;              // "": "Mapping for disk Id (<disk id>)"
  std::string description;
};

class SiteBuilder {
 public:
  SiteBuilder(Inventory::Store& store, uint64_t seed);
  // From now on a reference added to or taken from an object's list raises
  // that object's generation (off by default).
  void RaiseParents(bool on) { raiseParents_ = on; }

  std::string AddPool(const std::string& name, const std::string& virtualIp);
  // The first server of a pool becomes its master.
  std::string AddServer(const std::string& poolId, const ServerSpec& spec);
  // On the port of that index (eth0, eth1, ...) of every server added so far.
  std::string AddNetwork(const std::string& address, const std::string& name,
                         const std::vector<std::string>& roles, int portIndex);
  // A LUN visible to the given servers.
  std::string AddStorageElement(const std::string& name, const std::string& page83Id, uint64_t size,
                                const std::vector<std::string>& serverIds);
  // A shared OCFS2 file system on a LUN, listed under the local file server
  // of its pool's master.
  std::string AddOcfs2FileSystem(const std::string& poolId, const std::string& lunId);
  // An NFS file server with one exported file system; returns the file system.
  std::string AddNfsFileSystem(const std::string& host, const std::string& exportPath,
                               uint64_t size, const std::vector<std::string>& adminServerIds);
  std::string AddRepository(const std::string& name, const std::string& fileSystemId,
                            const std::vector<std::string>& presentedServerIds);

  std::string AddVm(const VmSpec& spec);
  std::string AddVirtualDisk(const std::string& repositoryId, const std::string& name,
                             uint64_t size);
  std::string AddIso(const std::string& repositoryId, const std::string& name, uint64_t size);
  std::string AddMapping(const MappingSpec& spec);
  // Mappings after the VM's others; they return the mapping's id.
  std::string MapDisk(const std::string& vmId, const std::string& diskId);
  std::string MapEmptyCdrom(const std::string& vmId);
  std::string MapStorageElement(const std::string& vmId, const std::string& storageElementId);
  // A card with a fresh MAC address when mac is "", named after its MAC
  // when name is "".
  std::string AddNic(const std::string& vmId, const std::string& networkId,
                     const std::string& mac = "", const std::string& name = "",
                     const std::string& description = "");
  // An empty clone definition, and the mappings that fill one.
  std::string AddCloneDefinition(const std::string& vmId, const std::string& name,
                                 const std::string& description = "");
  std::string AddCloneStorageMapping(const std::string& definitionId, const std::string& mappingId,
                                     const std::string& repositoryId, const std::string& cloneType,
                                     const std::string& name, const std::string& description = "");
  std::string AddCloneNetworkMapping(const std::string& definitionId, const std::string& nicId,
                                     const std::string& name);
  // A clone definition cloning every virtual disk of the VM thinly into the
  // repository, with a network mapping for each of its cards.
  std::string AddThinCloneDefinition(const std::string& vmId, const std::string& name,
                                     const std::string& repositoryId);

  // The jobs a manager runs of its own (user "@OvmAdmin"), done, as every
  // manager's job list holds them: a few of them, from startMs on.
  void AddManagerJobs(int64_t startMs);

  // The mapping takes another virtual disk, keeping its name.
  void MoveMapping(const std::string& mappingId, const std::string& diskId);

  // Puts a VM on a server (listed in the server's vmIds), or takes it off
  // the one it is on when serverId is "".
  void PlaceVm(const std::string& vmId, const std::string& serverId);
  // The object and every id object naming it take the new name.
  void Rename(const std::string& type, const std::string& id, const std::string& name);
  // The manager names a copy after its original with the lowest free
  // counter: "test2" gives "test2.0", then "test2.1".
  std::string CopyName(const std::string& type, const std::string& base) const;
  // A MAC address no card holds yet.
  std::string NewMac();

  // Removals, each with every reference to the object. A VM goes with its
  // mappings, cards and clone definitions; its disks stay.
  void RemoveMapping(const std::string& id);
  void RemoveNic(const std::string& id);
  void RemoveCloneDefinition(const std::string& id);
  void RemoveVm(const std::string& id);
  void RemoveVirtualDisk(const std::string& id);

  // An id object for a stored object, named as it is now (name null when
  // the store does not hold it).
  boost::json::value Ref(const std::string& type, const std::string& id) const;
  // The object's name, or nullopt when the store does not hold it.
  std::optional<std::string> NameOf(const std::string& type, const std::string& id) const;

 private:
  Inventory::Store& store_;
  std::mt19937_64 random_;
  bool raiseParents_ = false;
  std::string sanArrayId_;      // the storage array every LUN is on
  int nextDomainId_ = 1;        // domain ids and console ports of running VMs
  std::set<std::string> macs_;  // the cards' MAC addresses, read on first use
  bool macsRead_ = false;

  std::string NewId(const std::string& type);
  boost::json::object& Doc(const std::string& type, const std::string& id);
  // An id object for an object the inventory does not hold.
  static boost::json::value ForeignRef(const std::string& type, const std::string& id,
                                       const std::optional<std::string>& name);
  // Adds a reference to a list of the object (none when it is not held),
  // and takes one out.
  void Append(const std::string& type, const std::string& id, const char* member,
              boost::json::value ref);
  void Unlist(const std::string& type, const std::string& id, const char* member,
              const std::string& refId);
  boost::json::object Header(const std::string& type, const std::string& id,
                             const std::string& name, int64_t generation);
  // A file system's: its name "" and its id object's null.
  boost::json::object FileSystemHeader(const std::string& id, int64_t generation);
  std::string AddDisk(const std::string& type, const std::string& repositoryId,
                      const std::string& name, uint64_t size, const char* diskType,
                      const char* folder);
  std::string EmptyCdrom();
  std::string LocalFileServer(const std::string& serverId);
  // The clone definitions' storage and network mappings that name the
  // object under that member.
  void RemoveCloneMappingsOf(const char* member, const std::string& refId);
};

}  // namespace ovmsim
