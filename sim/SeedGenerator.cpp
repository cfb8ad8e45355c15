// Sites of any size and shape, for benchmarks and scale tests. By default a
// pool per 500 VMs with a server per 25 of them, a shared OCFS2 repository
// per pool, an NFS repository for all and the three networks of the default
// site. Every VM has a system disk, data disks and cards; every tenth also
// an ISO in its CD drive, every hundredth a LUN of its own; a quarter of them
// are stopped. The proportions change all of these (SiteProportions).
#include <algorithm>

#include "Inventory.h"
#include "SiteBuilder.h"
#include "Surface.h"

namespace ovmsim {
namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

std::string Numbered(const char* prefix, int number, int width) {
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return prefix + digits;
}

// "3600144f0" + 24 hex digits of the number: a page 83 id.
std::string Page83(int number) {
  static const char kHex[] = "0123456789abcdef";
  std::string id = "3600144f0";
  for (int shift = 92; shift >= 0; shift -= 4) {
    id += shift < 32 ? kHex[(static_cast<unsigned>(number) >> shift) & 0xf] : '0';
  }
  return id;
}

// The proportions with every derived value worked out.
SiteProportions Resolved(SiteProportions p) {
  p.vms = std::max(p.vms, 0);
  p.vmsPerServer = std::max(p.vmsPerServer, 1);
  p.disksPerVm = std::max(p.disksPerVm, 0);
  p.nicsPerVm = std::max(p.nicsPerVm, 0);
  if (p.pools <= 0) {
    p.pools = std::max(1, (p.vms + 499) / 500);
  }
  if (p.serversPerPool <= 0) {
    const int perPool = p.vms / p.pools;
    p.serversPerPool = std::max(2, (perPool + p.vmsPerServer - 1) / p.vmsPerServer);
  }
  if (p.repositories <= 0) {
    p.repositories = p.pools + 1;
  }
  return p;
}

}  // namespace

void BuildGeneratedSite(Inventory::Store& store, const SiteProportions& asked) {
  const SiteProportions shape = Resolved(asked);
  SiteBuilder site(store, 0x5eed0000u + static_cast<uint64_t>(shape.vms));
  const int poolCount = shape.pools;

  std::vector<std::string> pools;
  std::vector<std::vector<std::string>> poolServers(static_cast<size_t>(poolCount));
  std::vector<std::string> allServers;
  int serverNumber = 0;
  for (int p = 0; p < poolCount; ++p) {
    pools.push_back(site.AddPool(Numbered("pool", p + 1, 2), "10.20." + std::to_string(p) + ".1"));
    for (int s = 0; s < shape.serversPerPool; ++s) {
      ServerSpec spec;
      spec.name = Numbered("ovs", ++serverNumber, 4);
      spec.ipAddress = "10." + std::to_string(20 + s / 240) + "." + std::to_string(p) + "." +
                       std::to_string(10 + s % 240);
      poolServers[static_cast<size_t>(p)].push_back(site.AddServer(pools.back(), spec));
      allServers.push_back(poolServers[static_cast<size_t>(p)].back());
    }
  }

  const std::string management =
      site.AddNetwork("0a140000", "10.20.0.0",
                      {"MANAGEMENT", "LIVE_MIGRATE", "CLUSTER_HEARTBEAT", "VIRTUAL_MACHINE"}, 0);
  const std::string vmNetwork = site.AddNetwork("0a150000", "vm-net", {"VIRTUAL_MACHINE"}, 1);
  site.AddNetwork("0a160000", "storage-net", {"STORAGE"}, 2);

  // Shared repositories go to the pools in turn; each pool's VMs use its own
  // in turn, or the NFS one when the pool has none.
  int lunNumber = 0;
  std::vector<std::vector<std::string>> poolRepositories(static_cast<size_t>(poolCount));
  for (int r = 0; r + 1 < shape.repositories; ++r) {
    const size_t p = static_cast<size_t>(r % poolCount);
    const auto& servers = poolServers[p];
    const std::string lun = site.AddStorageElement(Numbered("repo-lun", r + 1, 2),
                                                   Page83(++lunNumber), 4096 * kGiB, servers);
    poolRepositories[p].push_back(site.AddRepository(
        Numbered("repo", r + 1, 2), site.AddOcfs2FileSystem(pools[p], lun), servers));
  }
  const std::string nfs = site.AddRepository(
      "repo-nfs",
      site.AddNfsFileSystem("nfs01.example.com", "/export/ovs", 8192 * kGiB, {allServers.front()}),
      allServers);
  const std::string iso =
      site.AddIso(nfs, "OracleLinux-R7-U1-Server-x86_64-dvd.iso", 4617928704ull);

  for (int i = 0; i < shape.vms; ++i) {
    const size_t p = static_cast<size_t>(i % poolCount);
    const int inPool = i / poolCount;
    const auto& servers = poolServers[p];
    const auto& repositories = poolRepositories[p];
    VmSpec spec;
    spec.name = Numbered("vm", i + 1, 5);
    spec.poolId = pools[p];
    spec.repositoryId = repositories.empty()
                            ? nfs
                            : repositories[static_cast<size_t>(inPool) % repositories.size()];
    spec.runState = i % 4 == 3 ? "STOPPED" : "RUNNING";
    if (spec.runState == "RUNNING") {
      spec.serverId = servers[static_cast<size_t>(inPool) % servers.size()];
    }
    spec.cpuCount = 1 + i % 4;
    spec.memory = 1024 << (i % 4);
    spec.domainType = i % 3 == 2 ? "XEN_PVM" : "XEN_HVM";
    const std::string vm = site.AddVm(spec);
    for (int d = 0; d < shape.disksPerVm; ++d) {
      const std::string name = d == 0   ? spec.name + "-system"
                               : d == 1 ? spec.name + "-data"
                                        : spec.name + "-data" + std::to_string(d);
      const uint64_t size = d == 0 ? 20 * kGiB : static_cast<uint64_t>(10 + 10 * (i % 5)) * kGiB;
      site.MapDisk(vm, site.AddVirtualDisk(spec.repositoryId, name, size));
    }
    if (i % 10 == 9) {
      site.MapDisk(vm, iso);
    }
    if (i % 100 == 99) {
      const std::string lun =
          site.AddStorageElement(spec.name + "-lun", Page83(++lunNumber), 100 * kGiB, servers);
      site.MapStorageElement(vm, lun);
    }
    for (int n = 0; n < shape.nicsPerVm; ++n) {
      site.AddNic(vm, n == 0 && i % 20 == 19 ? management : vmNetwork);
    }
  }
  site.AddManagerJobs(1448899976257);
  CompleteSurface(store);
}

}  // namespace ovmsim
