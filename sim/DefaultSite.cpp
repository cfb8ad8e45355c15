// The site a new simulator serves: two pools of two servers, three
// repositories (two on shared OCFS2 LUNs, one on NFS), three networks and
// fourteen VMs, among them a template, a VM with a physical disk, one with an
// ISO in its CD drive, one with the empty CD drive and two that share a name.
#include <map>
#include <vector>

#include "Inventory.h"
#include "SiteBuilder.h"
#include "Surface.h"

namespace ovmsim {
namespace {

// The ull suffix makes the product, and sizes computed from it, 64 bits wide: 1024 * kGiB is
// 1099511627776 bytes.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

}  // namespace

// Fills the store from the bottom up, because each step needs ids returned by earlier ones: pools
// before servers, servers before storage elements, file systems before repositories, and all of
// these before the VMs. Moving a block up usually means using an id that does not exist yet.
void BuildDefaultSite(Inventory::Store& store) {
  SiteBuilder site(store, 1448899976);

  const std::string prod = site.AddPool("pool-prod", "10.10.1.20");
  const std::string lab = site.AddPool("pool-lab", "10.10.1.30");

  // big and small are hardware patterns. Each server starts from one of them through spec, with
  // name and address replaced before AddServer.
  ServerSpec big;
  big.manufacturer = "Example Systems Inc.";
  big.productName = "ES-2200 Rack Server";
  big.sockets = 2;
  big.coresPerSocket = 18;
  big.processorSpeed = 3591797;
  big.memory = 262143;
  big.usableMemory = 251647;
  ServerSpec small;
  small.manufacturer = "Sample Hardware Ltd.";
  small.productName = "SH-720";
  small.sockets = 1;
  small.coresPerSocket = 8;
  small.processorSpeed = 2399997;
  small.memory = 65535;
  small.usableMemory = 58367;

  ServerSpec spec = big;
  spec.name = "ovs-prod01";
  spec.ipAddress = "10.10.1.11";
  const std::string prod01 = site.AddServer(prod, spec);
  spec.name = "ovs-prod02";
  spec.ipAddress = "10.10.1.12";
  const std::string prod02 = site.AddServer(prod, spec);
  // Assigning small replaces every field, so nothing of the production servers carries over into
  // the lab ones.
  spec = small;
  spec.name = "ovs-lab01";
  spec.ipAddress = "10.10.1.21";
  const std::string lab01 = site.AddServer(lab, spec);
  spec.name = "ovs-lab02";
  spec.ipAddress = "10.10.1.22";
  // Set only for the last server, which gives the lab pool two servers with different version
  // settings. A server added after it from the same spec would inherit this value.
  spec.ovmVersion = "3.3.2-1017";
  const std::string lab02 = site.AddServer(lab, spec);

  // This network carries several roles, VIRTUAL_MACHINE among them, so web02 and lab-ci can have a
  // second card on it.
  const std::string management =
      site.AddNetwork("0a0a0100", "10.10.1.0",
                      {"MANAGEMENT", "LIVE_MIGRATE", "CLUSTER_HEARTBEAT", "VIRTUAL_MACHINE"}, 0);
  const std::string vmPublic = site.AddNetwork("0a0a0200", "vm-public", {"VIRTUAL_MACHINE"}, 1);
  const std::string storage = site.AddNetwork("0a0a0300", "storage-net", {"STORAGE"}, 2);

  const std::string prodLun = site.AddStorageElement(
      "prod-repo-lun", "3600144f0d2b5b2c000005a1e0d2a0001", 1024 * kGiB, {prod01, prod02});
  const std::string labLun = site.AddStorageElement(
      "lab-repo-lun", "3600144f0d2b5b2c000005a1e0d2a0002", 500 * kGiB, {lab01, lab02});
  // Unlike the two LUNs above, this one gets no file system or repository; it is mapped straight
  // to db01 further down as its physical disk.
  const std::string dbLun = site.AddStorageElement(
      "db01-data-lun", "3600144f0d2b5b2c000005a1e0d2a0003", 200 * kGiB, {prod01, prod02});

  // The inner call makes the file system on the LUN and its id goes straight into the repository.
  // Pool, LUN and server list must belong together, as prod, prodLun and the two production
  // servers do here.
  const std::string repoProd =
      site.AddRepository("repo-prod", site.AddOcfs2FileSystem(prod, prodLun), {prod01, prod02});
  const std::string repoLab =
      site.AddRepository("repo-lab", site.AddOcfs2FileSystem(lab, labLun), {lab01, lab02});
  // The file system is given prod01 alone, while the repository is given all four servers. That
  // lets VMs of both pools, nfs-app01 and nfs-lab01, keep their disks in it.
  const std::string repoNfs = site.AddRepository(
      "repo-nfs", site.AddNfsFileSystem("nfs01.example.com", "/export/ovs", 2048 * kGiB, {prod01}),
      {prod01, prod02, lab01, lab02});

  // The ids are kept because the images are mapped after the VM loop, this one to web01 and the
  // next to nfs-lab01.
  const std::string ol7Iso =
      site.AddIso(repoNfs, "OracleLinux-R7-U1-Server-x86_64-dvd.iso", 4617928704ull);
  const std::string centosIso =
      site.AddIso(repoNfs, "CentOS-7-x86_64-Minimal-1503-01.iso", 666894336ull);

  // Rows are initialized by position, so a change in the order of these fields needs the same
  // change in every row below.
  struct VmRow {
    const char* name;
    std::string pool, server, repository;
    const char* runState;
    int cpus;
    int64_t memory;
    const char* osType;
    const char* domainType;
    std::vector<uint64_t> diskGiB;  // the first is the system disk
    // One card is made per entry, in this order.
    std::vector<std::string> networks;
  };
  // Marks a missing pool or server. The stopped VMs have a pool but no server, the template has
  // neither, and each running VM names a server of its own pool.
  const std::string none;
  const VmRow rows[] = {
      {"web01",
       prod,
       prod01,
       repoProd,
       "RUNNING",
       2,
       4096,
       "Oracle Linux 7",
       "XEN_HVM",
       {20, 50},
       {vmPublic}},
      {"web02",
       prod,
       prod02,
       repoProd,
       "RUNNING",
       2,
       4096,
       "Oracle Linux 7",
       "XEN_HVM",
       {20},
       {vmPublic, management}},
      {"db01",
       prod,
       prod01,
       repoProd,
       "RUNNING",
       8,
       32768,
       "Oracle Linux 6",
       "XEN_PVM",
       {30},
       {vmPublic, storage}},
      {"app01",
       prod,
       none,
       repoProd,
       "STOPPED",
       4,
       8192,
       "Microsoft Windows Server 2012",
       "XEN_HVM",
       {60},
       {vmPublic}},
      {"app02",
       prod,
       prod02,
       repoProd,
       "RUNNING",
       2,
       4096,
       "Oracle Linux 6",
       "XEN_HVM",
       {20},
       {vmPublic}},
      {"lab-build",
       lab,
       lab01,
       repoLab,
       "RUNNING",
       4,
       8192,
       "Oracle Linux 6",
       "XEN_PVM",
       {40, 100},
       {vmPublic}},
      {"lab-test1",
       lab,
       lab02,
       repoLab,
       "RUNNING",
       1,
       2048,
       "Oracle Linux 6",
       "XEN_HVM",
       {12},
       {vmPublic}},
      {"lab-test2",
       lab,
       none,
       repoLab,
       "STOPPED",
       1,
       2048,
       "Oracle Linux 7",
       "XEN_HVM",
       {12},
       {vmPublic}},
      {"lab-ci",
       lab,
       lab01,
       repoLab,
       "RUNNING",
       2,
       4096,
       "Oracle Linux 7",
       "XEN_PVM",
       {16},
       {vmPublic, management}},
      {"nfs-app01",
       prod,
       prod01,
       repoNfs,
       "RUNNING",
       2,
       4096,
       "Oracle Linux 6",
       "XEN_HVM",
       {24},
       {vmPublic}},
      {"nfs-lab01",
       lab,
       lab02,
       repoNfs,
       "RUNNING",
       1,
       1024,
       "Other Linux",
       "XEN_HVM",
       {8},
       {vmPublic}},
      // Names are not unique on a manager: two VMs share this one, so that
      // every tool meets the refusal of a name several objects carry.
      {"batch-worker",
       lab,
       none,
       repoLab,
       "STOPPED",
       1,
       1024,
       "Oracle Linux 7",
       "XEN_HVM",
       {8},
       {vmPublic}},
      {"batch-worker",
       lab,
       none,
       repoLab,
       "STOPPED",
       1,
       1024,
       "Oracle Linux 7",
       "XEN_HVM",
       {8},
       {vmPublic}},
      // A template belongs to no pool and runs on no server.
      {"ol7-template",
       none,
       none,
       repoNfs,
       "TEMPLATE",
       2,
       2048,
       "Oracle Linux 7",
       "XEN_HVM",
       {20},
       {vmPublic}},
  };
  // Lets the extra mappings and clone definitions below refer to VMs by name. batch-worker is not
  // used there, since only its second VM could be found.
  std::map<std::string, std::string> vms;  // name -> id (the last of a shared name)
  for (const VmRow& row : rows) {
    VmSpec spec;
    spec.name = row.name;
    spec.poolId = row.pool;
    spec.serverId = row.server;
    spec.repositoryId = row.repository;
    spec.runState = row.runState;
    spec.cpuCount = row.cpus;
    spec.memory = row.memory;
    spec.osType = row.osType;
    spec.domainType = row.domainType;
    // The VM is added first because its disks and cards are attached by its id.
    const std::string id = site.AddVm(spec);
    for (size_t i = 0; i < row.diskGiB.size(); ++i) {
      // The first disk is the system disk and later ones are numbered from 1: web01 with {20, 50}
      // gets "web01-system" of 21474836480 bytes and "web01-data1" of 53687091200 bytes.
      const std::string name = spec.name + (i == 0 ? "-system" : "-data" + std::to_string(i));
      // The disk is made in the same repository as the VM, and the id it returns is then mapped to
      // the VM.
      site.MapDisk(id, site.AddVirtualDisk(row.repository, name, row.diskGiB[i] * kGiB));
    }
    for (const std::string& network : row.networks) {
      site.AddNic(id, network);
    }
    vms[row.name] = id;
  }
  // These come after the loop, so the VMs' own disks are mapped before any CD or physical disk.
  // The names must match rows above: operator[] on an unknown name would insert an empty id
  // instead of failing.
  site.MapDisk(vms["web01"], ol7Iso);
  site.MapDisk(vms["nfs-lab01"], centosIso);
  site.MapEmptyCdrom(vms["app02"]);
  site.MapStorageElement(vms["db01"], dbLun);
  // web02 has its disk in repo-prod and gets a definition aimed at repo-nfs. The template lies in
  // repo-nfs and gets two, one for the repository of each pool.
  site.AddThinCloneDefinition(vms["web02"], "web02-to-nfs", repoNfs);
  site.AddThinCloneDefinition(vms["ol7-template"], "ol7-to-prod", repoProd);
  site.AddThinCloneDefinition(vms["ol7-template"], "ol7-to-lab", repoLab);

  site.AddManagerJobs(1448899976257);
  // Works on the store itself rather than through the builder, and runs last, once all the objects
  // and jobs above have been added.
  CompleteSurface(store);
}

}  // namespace ovmsim
