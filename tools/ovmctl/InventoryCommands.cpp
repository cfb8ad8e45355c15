// The manager, the site tree, pools, servers, repositories, file systems
// and networks: reads only.
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

// Read-only command handlers that list or show what the manager knows, and the function that
// registers them. Each handler connects first and returns at once when that fails, then reads
// records through the facade and passes them on for output. A list handler turns a vector of
// records into table rows. A show handler finds one record by name or id and gives Report its
// JSON, its id and a lambda that prints the text form. Tree differs: it combines three lists by id
// and writes its JSON or drawing itself. AddInventoryCommands ties the handlers to their nouns,
// verbs and options.
std::string Join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (const std::string& text : texts) {
    // The separator goes in only once something has been written, so "a" and "b" with "," give
    // "a,b". An empty vector gives an empty string.
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

// Works for any record type whose id RefText accepts, so one helper serves servers, repositories
// and file servers. Order and duplicates are kept: one text for each record.
template <class T>
std::vector<std::string> Names(const std::vector<T>& records) {
  std::vector<std::string> names;
  for (const T& record : records) names.push_back(RefText(record.id));
  return names;
}

// The manager gives processor speeds in kHz.
std::string GigaHertz(double kiloHertz) {
  char text[32];
  // One GHz is a million kHz, so 2400000 gives "2.40 GHz". snprintf cuts an overlong number to the
  // buffer instead of writing past it.
  std::snprintf(text, sizeof text, "%.2f GHz", kiloHertz / 1e6);
  return text;
}

// ---- manager ----

int ManagerShow(Context& ctx, const Args&) {
  // Zero means connected; any other value becomes the handler's own result unchanged. Every
  // handler here starts this way, before it reads through the facade.
  if (const int failed = ctx.Connect()) return failed;
  const SManagerInfoLib& manager = ctx.facade().GetManagerInfo();
  // The JSON is built before Report runs, whichever form is shown in the end. The lambda captures
  // by reference, so it may only be called while this handler is still running.
  return ctx.Report(ToJson(manager), manager.id.value, [&] {
    PrintFields({{"Name", manager.id.name},
                 {"Id", manager.id.value},
                 {"Version", manager.managerVersion},
                 {"Run state", manager.managerRunState},
                 {"UUID", OrDash(manager.managerUuid)}});
  });
}

// ---- tree ----

std::string VmLine(const SVMInfoLib& vm) {
  // Memory is multiplied by 1024 * 1024 before FormatSize, while disk sizes go in as they are: a
  // VM with 2048 is shown as 2147483648 bytes, that is 2 GiB.
  return "VM " + RefText(vm.id) + " (" + OrDash(vm.vmRunState) + ", " +
         std::to_string(vm.cpuCount) + " CPU, " + FormatSize(vm.memory * 1024 * 1024) + ")";
}

// Writes one VM and its disks. The indent is the prefix inherited from the levels above; last
// tells whether a sibling follows, which decides both the corner and the prefix of the disks.
void PrintVmBranch(const SVMInfoLib& vm, const std::string& indent, bool last) {
  std::cout << indent << (last ? "`-- " : "|-- ") << VmLine(vm) << "\n";
  // Both variants are four characters wide, which keeps the levels aligned. The bar goes on only
  // when a sibling follows: with an empty indent and last false, a disk line starts with "|   |--
  // ".
  const std::string inner = indent + (last ? "    " : "|   ");
  const size_t count = vm.virtualDisks.size() + vm.physicalDisks.size();
  // One index runs through both loops, so only the final disk of the two lists together gets the
  // corner. With two virtual disks and one physical, count is 3 and the physical one closes the
  // branch; a counter for each loop would draw two corners.
  size_t index = 0;
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    // The type changes only the label. Every other type, an empty one included, is printed as
    // "Disk".
    const bool cdrom = disk.diskType == "VIRTUAL_CDROM";
    std::cout << inner << (++index == count ? "`-- " : "|-- ") << (cdrom ? "CD-ROM " : "Disk ")
              << RefText(disk.id) << " " << FormatSize(disk.size) << " slot "
              << disk.vmDiskMapping.diskTarget << "\n";
  }
  // Physical disks come after the virtual ones and continue the same index. Their label is the
  // element's name, not a RefText of its id.
  for (const SStorageElementInfoLib& element : vm.physicalDisks) {
    std::cout << inner << (++index == count ? "`-- " : "|-- ") << "Physical disk "
              << OrDash(element.name) << " " << FormatSize(element.size) << " slot "
              << element.vmDiskMapping.diskTarget << "\n";
  }
}

// Reads all three lists before it writes anything, so a failed read never leaves half a tree. The
// grouping that follows serves both the JSON and the drawn form, which therefore agree on where
// everything belongs.
int Tree(Context& ctx, const Args&) {
  if (const int failed = ctx.Connect()) return failed;
  // Three list reads give the whole picture; the VMs bring their disks.
  std::vector<SPoolInfoLib>& pools = KeptUntilExit<SPoolInfoLib>();
  std::vector<SHostInfoLib>& hosts = KeptUntilExit<SHostInfoLib>();
  std::vector<SVMInfoLib>& vms = KeptUntilExit<SVMInfoLib>();
  if (!ctx.facade().GetPoolInfoList(pools, kFullRecords)) return ctx.ListFailed("pools");
  if (!ctx.facade().GetHostInfoList(hosts, kFullRecords)) {
    return ctx.ListFailed("servers");
  }
  // PrintVmBranch walks the disk lists, so the disk bit is asked for on top of the full records.
  // The JSON branch passes the same combination to ToJson; keep the two in step.
  if (!ctx.facade().GetVMInfoList(vms, kFullRecords | VM_PROP_VM_DISK_LIST)) {
    return ctx.ListFailed("VMs");
  }

  // The ids that were really read. A reference counts only when its target is in these sets, so a
  // server or VM that points to an unlisted parent still gets a place in the tree.
  std::set<std::string> poolIds, hostIds;
  for (const SPoolInfoLib& pool : pools) poolIds.insert(pool.id.value);
  for (const SHostInfoLib& host : hosts) hostIds.insert(host.id.value);
  // Returns the servers of one pool in list order. An empty poolId asks for the servers without a
  // known pool.
  auto hostsOf = [&](const std::string& poolId) {
    std::vector<const SHostInfoLib*> found;
    for (const SHostInfoLib& host : hosts) {
      const bool inPool = poolIds.count(host.serverPoolId.value) != 0;
      // With pools P1 and P2 read, a server in P1 matches only "P1", while one that names P9, or
      // no pool, matches only "". Comparing the ids alone would lose the P9 server from the tree.
      if (inPool ? host.serverPoolId.value == poolId : poolId.empty()) found.push_back(&host);
    }
    return found;
  };
  // Each VM's place found once, in list order: on its server, or, without a
  // known server, on its pool or on nothing ("").
  std::unordered_map<std::string, std::vector<const SVMInfoLib*>> byHost, byPoolOnly;
  // The groups hold pointers into vms, as hostsOf returns pointers into hosts. Neither vector may
  // grow or be reordered from here on, or the pointers would dangle.
  for (const SVMInfoLib& vm : vms) {
    // A known server wins over the pool: the VM goes under that server whatever its own
    // serverPoolId says, and is not repeated among the pool's loose VMs.
    if (hostIds.count(vm.serverId.value) != 0) {
      byHost[vm.serverId.value].push_back(&vm);
    } else {
      const bool inPool = poolIds.count(vm.serverPoolId.value) != 0;
      // Without a known server, a VM in known pool P1 is filed under "P1"; one that names unknown
      // pool P9 is filed under "" and ends up as unassigned.
      byPoolOnly[inPool ? vm.serverPoolId.value : std::string()].push_back(&vm);
    }
  }
  // Uses find because the maps are const here and a lookup must not add keys. A server or pool
  // without VMs simply gives an empty list.
  auto placed = [](const auto& groups, const std::string& key) {
    const auto found = groups.find(key);
    return found == groups.end() ? std::vector<const SVMInfoLib*>() : found->second;
  };
  auto onHost = [&](const std::string& hostId) { return placed(byHost, hostId); };
  auto poolOnly = [&](const std::string& poolId) { return placed(byPoolOnly, poolId); };

  // This branch returns before any of the drawing is written, so the JSON is not mixed with text.
  if (ctx.json()) {
    auto vmArray = [](const std::vector<const SVMInfoLib*>& list) {
      json::array array;
      for (const SVMInfoLib* vm : list)
        array.push_back(ToJson(*vm, kFullRecords | VM_PROP_VM_DISK_LIST));
      return array;
    };
    // Nests each server's VMs beside the server record. Called with "" it gives the servers that
    // have no known pool.
    auto serverArray = [&](const std::string& poolId) {
      json::array array;
      for (const SHostInfoLib* host : hostsOf(poolId)) {
        array.push_back(json::object{{"server", ToJson(*host, kFullRecords)},
                                     {"vms", vmArray(onHost(host->id.value))}});
      }
      return array;
    };
    json::array poolArray;
    for (const SPoolInfoLib& pool : pools) {
      // The pool's own "vms" holds just those without a known server. The others are found under
      // "servers", so a reader who wants all VMs of the pool must collect both.
      poolArray.push_back(json::object{{"pool", ToJson(pool, kFullRecords)},
                                       {"servers", serverArray(pool.id.value)},
                                       {"vms", vmArray(poolOnly(pool.id.value))}});
    }
    // All four keys are written even when their arrays are empty, so a reader need not test
    // whether they exist.
    PrintJson(json::object{{"manager", ToJson(ctx.facade().GetManagerInfo())},
                           {"pools", poolArray},
                           {"unassignedServers", serverArray("")},
                           {"unassignedVms", vmArray(poolOnly(""))}});
    return kOk;
  }

  std::cout << "Manager " << OrDash(ctx.facade().GetManagerInfo().id.name) << " ("
            << OrDash(ctx.facade().GetManagerInfo().managerVersion) << ")\n";
  // Draws servers and loose VMs as siblings on one level, servers first. It serves both a pool and
  // the closing group of things outside any pool.
  auto printHosts = [&](const std::vector<const SHostInfoLib*>& list,
                        const std::vector<const SVMInfoLib*>& loose, const std::string& indent) {
    for (size_t i = 0; i < list.size(); ++i) {
      const SHostInfoLib& host = *list[i];
      // The last server gets the corner only when no loose VM follows. With two servers and one
      // loose VM, both servers get "|-- " and the VM gets the corner.
      const bool last = i + 1 == list.size() && loose.empty();
      std::cout << indent << (last ? "`-- " : "|-- ") << "Server " << RefText(host.id) << " ("
                << OrDash(host.serverRunState) << ", " << OrDash(host.ipAddress) << ")\n";
      const auto hosted = onHost(host.id.value);
      for (size_t j = 0; j < hosted.size(); ++j) {
        // The prefix is extended by the same rule as in PrintVmBranch, so the server's bar runs on
        // past its VMs when another entry follows.
        PrintVmBranch(*hosted[j], indent + (last ? "    " : "|   "), j + 1 == hosted.size());
      }
    }
    for (size_t j = 0; j < loose.size(); ++j) {
      PrintVmBranch(*loose[j], indent, j + 1 == loose.size());
    }
  };
  // Worked out before the pools are drawn, because the last pool's corner depends on whether
  // anything comes after it.
  const auto freeHosts = hostsOf("");
  const auto freeVms = poolOnly("");
  const bool others = !freeHosts.empty() || !freeVms.empty();
  for (size_t i = 0; i < pools.size(); ++i) {
    // With two pools and one free server, the second pool still gets "|-- ", since the "Not in a
    // pool" group closes the tree.
    const bool last = i + 1 == pools.size() && !others;
    std::cout << (last ? "`-- " : "|-- ") << "Pool " << RefText(pools[i].id) << "\n";
    printHosts(hostsOf(pools[i].id.value), poolOnly(pools[i].id.value), last ? "    " : "|   ");
  }
  if (others) {
    // This group comes last whenever it is drawn, so its corner and the four blanks below it can
    // be fixed.
    std::cout << "`-- Not in a pool\n";
    printHosts(freeHosts, freeVms, "    ");
  }
  return kOk;
}

// ---- pools ----

const std::vector<std::pair<std::string, UINT64>> kPoolBits = {
    {"--servers", VM_PROP_CLUSTER_HOST_LIST}, {"--vms", VM_PROP_CLUSTER_VM_LIST}};

// The flag names must match those in kPoolBits, which MaskFrom uses to turn them into property
// bits. The details flag is defined elsewhere and has no entry in that table.
std::vector<OptionDef> PoolOptions() {
  return {Flag("--servers", "read each of the pool's servers in full"),
          Flag("--vms", "read each of the pool's VMs in full"), DetailsFlag()};
}

int PoolList(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  // The same mask goes to the read and to PrintList, so the output is told which parts were asked
  // for.
  const UINT64 mask = MaskFrom(args, kPoolBits);
  std::vector<SPoolInfoLib> pools;
  if (!ctx.facade().GetPoolInfoList(pools, mask)) {
    return ctx.ListFailed("pools");
  }
  // Reached only after a successful read. The word "pool" is also the one PoolShow hands to
  // NotFound, so the two should stay the same.
  RememberNames(ctx, "pool", pools);
  // The lambda returns one row. Its cells must stay in the order and number of the headings, here
  // five.
  PrintList(
      ctx.listView(), pools, {"NAME", "ID", "VIRTUAL IP", "SERVERS", "VMS"},
      [](const SPoolInfoLib& pool) {
        return std::vector<std::string>{pool.id.name, pool.id.value, OrDash(pool.virtualIp),
                                        std::to_string(pool.serverIds.size()),
                                        std::to_string(pool.vmIds.size())};
      },
      mask);
  return kOk;
}

// Takes full server records, not bare ids, because it prints their state, address and version.
void PrintServerRows(const std::vector<SHostInfoLib>& hosts) {
  std::vector<std::vector<std::string>> rows;
  for (const SHostInfoLib& host : hosts) {
    rows.push_back({RefText(host.id), host.id.value, OrDash(host.serverRunState),
                    OrDash(host.ipAddress), OrDash(host.ovmVersion)});
  }
  PrintTable({"NAME", "ID", "STATE", "IP ADDRESS", "OVM VERSION"}, rows);
}

// Shared by the pool, server and repository views, so a change of columns shows in all three. The
// SERVER cell is a reference, printed through RefText.
void PrintVmRows(const std::vector<SVMInfoLib>& vms) {
  std::vector<std::vector<std::string>> rows;
  for (const SVMInfoLib& vm : vms) {
    rows.push_back({RefText(vm.id), vm.id.value, OrDash(vm.vmRunState), RefText(vm.serverId)});
  }
  PrintTable({"NAME", "ID", "STATE", "SERVER"}, rows);
}

int PoolShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const UINT64 mask = MaskFrom(args, kPoolBits);
  SPoolInfoLib pool;
  if (!ctx.facade().GetPoolInfo(args.name, args.id, pool, mask)) {
    return ctx.NotFound("pool", "pool", args.name, args.id);
  }
  // The id comes from the record that was read, not from args, since the pool may have been asked
  // for by name. The mask is the one used for the read.
  return ctx.Report(ToJson(pool, mask), pool.id.value, [&] {
    PrintFields({{"Name", pool.id.name},
                 {"Id", pool.id.value},
                 {"Virtual IP", OrDash(pool.virtualIp)},
                 {"Master server", OrDash(pool.masterServerId)}});
    std::cout << "\nServers:\n";
    // Despite their names, serverIds and vmIds hold whole records, which is why they can go
    // straight to the row printers.
    PrintServerRows(pool.serverIds);
    std::cout << "\nVMs:\n";
    PrintVmRows(pool.vmIds);
  });
}

// ---- servers ----

const std::vector<std::pair<std::string, UINT64>> kServerBits = {{"--vms", VM_PROP_HOST_VM_LIST},
                                                                 {"--repos", VM_PROP_HOST_DS_LIST}};

// As with the pools, "--vms" and "--repos" must match kServerBits. ServerShow also tests "--repos"
// by name.
std::vector<OptionDef> ServerOptions() {
  return {Flag("--vms", "read each of the server's VMs in full"),
          Flag("--repos", "the repositories presented to the server"), DetailsFlag()};
}

int ServerList(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const UINT64 mask = MaskFrom(args, kServerBits);
  std::vector<SHostInfoLib> hosts;
  if (!ctx.facade().GetHostInfoList(hosts, mask)) {
    return ctx.ListFailed("servers");
  }
  RememberNames(ctx, "server", hosts);
  PrintList(
      ctx.listView(), hosts,
      {"NAME", "ID", "STATE", "IP ADDRESS", "POOL", "CORES", "MEMORY", "VMS"},
      [](const SHostInfoLib& host) {
        // MEMORY is the usable amount, not the total that ServerShow prints beside it. It is
        // scaled as in VmLine: 4096 becomes 4294967296 bytes, that is 4 GiB.
        return std::vector<std::string>{RefText(host.id),
                                        host.id.value,
                                        OrDash(host.serverRunState),
                                        OrDash(host.ipAddress),
                                        RefText(host.serverPoolId),
                                        std::to_string(host.computedCoreCount),
                                        FormatSize(host.usableMemory * 1024 * 1024),
                                        std::to_string(host.vmIds.size())};
      },
      mask);
  return kOk;
}

int ServerShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const UINT64 mask = MaskFrom(args, kServerBits);
  SHostInfoLib host;
  if (!ctx.facade().GetHostInfo(args.name, args.id, host, mask)) {
    return ctx.NotFound("server", "server", args.name, args.id);
  }
  return ctx.Report(ToJson(host, mask), host.id.value, [&] {
    // Some fields join several values. Two sockets, 16 cores and a speed of 2600000 read "2
    // sockets, 16 cores, 2.60 GHz".
    PrintFields({{"Name", host.id.name},
                 {"Id", host.id.value},
                 {"State", OrDash(host.serverRunState)},
                 {"Host name", OrDash(host.hostname)},
                 {"IP address", OrDash(host.ipAddress)},
                 {"Pool", RefText(host.serverPoolId)},
                 {"OVM version", OrDash(host.ovmVersion)},
                 {"Hardware", OrDash(host.manufacturer) + " " + OrDash(host.productName)},
                 {"Processors", std::to_string(host.populatedProcessorSockets) + " sockets, " +
                                    std::to_string(host.computedCoreCount) + " cores, " +
                                    GigaHertz(host.processorSpeed)},
                 {"Memory", FormatSize(host.memory * 1024 * 1024) + " (" +
                                FormatSize(host.usableMemory * 1024 * 1024) + " usable)"}});
    std::cout << "\nVMs:\n";
    PrintVmRows(host.vmIds);
    // The repositories appear only on request, so a list nobody asked for is not taken for a
    // server without any. "--details" is tested separately because it is a flag of its own.
    if (args.Has("--repos") || args.Has("--details")) {
      std::cout << "\nPresented repositories:\n";
      // The lambda is called on the spot by the closing parentheses, so PrintTable receives
      // finished rows, not a function.
      PrintTable({"NAME", "ID"}, [&] {
        std::vector<std::vector<std::string>> rows;
        for (const SRepositoryInfoLib& repo : host.presentedRepositories) {
          rows.push_back({RefText(repo.id), repo.id.value});
        }
        return rows;
      }());
    }
  });
}

// ---- repositories and file systems ----

const std::vector<std::pair<std::string, UINT64>> kRepoBits = {{"--vms", VM_PROP_DS_VM_LIST}};

std::vector<OptionDef> RepoOptions() {
  return {Flag("--vms", "read each of the repository's VMs in full"), DetailsFlag()};
}

int RepoList(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const UINT64 mask = MaskFrom(args, kRepoBits);
  std::vector<SRepositoryInfoLib> repos;
  if (!ctx.facade().GetRepositoryInfoList(repos, mask)) {
    return ctx.ListFailed("repositories");
  }
  RememberNames(ctx, "repo", repos);
  PrintList(
      ctx.listView(), repos, {"NAME", "ID", "TYPE", "SIZE", "FREE", "VMS", "SERVERS"},
      [](const SRepositoryInfoLib& repo) {
        // fileSystemId holds a whole file system record, so type and sizes need no second read.
        const SFileSystemInfoLib& fs = repo.fileSystemId;
        return std::vector<std::string>{RefText(repo.id),
                                        repo.id.value,
                                        OrDash(fs.fileSystemType),
                                        FormatSize(fs.size),
                                        FormatSize(fs.freeSize),
                                        std::to_string(repo.vmIds.size()),
                                        std::to_string(repo.presentedServerIds.size())};
      },
      mask);
  return kOk;
}

int RepoShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const UINT64 mask = MaskFrom(args, kRepoBits);
  SRepositoryInfoLib repo;
  if (!ctx.facade().GetRepositoryInfo(args.name, args.id, repo, mask)) {
    // The two words differ here: "repo" is the command's noun and the word RepoList gives to
    // RememberNames, while "repository" is the plain English name.
    return ctx.NotFound("repository", "repo", args.name, args.id);
  }
  return ctx.Report(ToJson(repo, mask), repo.id.value, [&] {
    const SFileSystemInfoLib& fs = repo.fileSystemId;
    // The servers are joined into one field by name, while the VMs below get a table with their
    // state and server.
    PrintFields({{"Name", repo.id.name},
                 {"Id", repo.id.value},
                 {"Description", OrDash(repo.description)},
                 {"Read only", repo.readOnly ? "yes" : "no"},
                 {"File system",
                  RefText(fs.id) + " (" + OrDash(fs.fileSystemType) + ", " + FormatSize(fs.size) +
                      ", " + FormatSize(fs.freeSize) + " free)",
                  true},
                 {"Servers", ShownList(Names(repo.presentedServerIds), ", "), true}});
    std::cout << "\nVMs:\n";
    PrintVmRows(repo.vmIds);
  });
}

int FsList(Context& ctx, const Args&) {
  if (const int failed = ctx.Connect()) return failed;
  // Every repository brings its file system; that is the list there is.
  std::vector<SRepositoryInfoLib> repos;
  // The command has no options, so the mask is fixed. A failure is reported as "file systems", the
  // thing the user asked for, though repositories were read.
  if (!ctx.facade().GetRepositoryInfoList(repos, kFullRecords)) {
    return ctx.ListFailed("file systems");
  }
  std::vector<SFileSystemInfoLib> systems;
  for (const SRepositoryInfoLib& repo : repos) {
    // A repository whose file system has no id is left out, which would otherwise give a row
    // without an identity.
    if (!repo.fileSystemId.id.value.empty()) systems.push_back(repo.fileSystemId);
  }
  PrintList(ctx.listView(), systems, {"NAME", "ID", "TYPE", "PATH", "SIZE", "FREE"},
            [](const SFileSystemInfoLib& fs) {
              return std::vector<std::string>{
                  RefText(fs.id),  fs.id.value,         OrDash(fs.fileSystemType),
                  OrDash(fs.path), FormatSize(fs.size), FormatSize(fs.freeSize)};
            });
  return kOk;
}

int FsShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SFileSystemInfoLib fs;
  // Looks the file system up directly instead of going through the repositories as FsList does.
  if (!ctx.facade().GetFileSystemInfo(args.name, args.id, fs, kFullRecords)) {
    return ctx.NotFound("file system", "fs", args.name, args.id);
  }
  return ctx.Report(ToJson(fs), fs.id.value, [&] {
    // The repositories and file servers are reduced to their names by Names; their ids are not in
    // this text form.
    PrintFields({{"Name", fs.id.name},
                 {"Id", fs.id.value},
                 {"Type", OrDash(fs.fileSystemType)},
                 {"Path", OrDash(fs.path)},
                 {"Size", FormatSize(fs.size)},
                 {"Free", FormatSize(fs.freeSize)},
                 {"Shared", fs.shared ? "yes" : "no"},
                 {"Repositories", ShownList(Names(fs.repositoryIds), ", "), true},
                 {"File servers", ShownList(Names(fs.fileServerIds), ", "), true}});
  });
}

// ---- networks ----

int NetworkList(Context& ctx, const Args&) {
  if (const int failed = ctx.Connect()) return failed;
  std::vector<SNetworkInfoLib> networks;
  if (!ctx.facade().GetNetworkInfoList(networks, kFullRecords)) {
    return ctx.ListFailed("networks");
  }
  RememberNames(ctx, "network", networks);
  PrintList(ctx.listView(), networks, {"NAME", "ID", "ROLES", "NICS"},
            [](const SNetworkInfoLib& network) {
              // The roles are joined by a bare comma to keep the cell compact, while NetworkShow
              // puts a blank after it. A network without roles passes an empty string to OrDash.
              return std::vector<std::string>{RefText(network.id), network.id.value,
                                              OrDash(Join(network.roles, ",")),
                                              std::to_string(network.virtualNicIds.size())};
            });
  return kOk;
}

int NetworkShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SNetworkInfoLib network;
  if (!ctx.facade().GetNetworkInfo(args.name, args.id, network, kFullRecords)) {
    return ctx.NotFound("network", "network", args.name, args.id);
  }
  return ctx.Report(ToJson(network), network.id.value, [&] {
    // Ports are only counted here; the virtual network cards get their own table below.
    PrintFields({{"Name", network.id.name},
                 {"Id", network.id.value},
                 {"Roles", ShownList(network.roles, ", "), true},
                 {"Ports", std::to_string(network.ethernetPortIds.size())}});
    std::cout << "\nNetwork cards:\n";
    std::vector<std::vector<std::string>> rows;
    // Each card is a bare id record, so it goes to RefText itself and its id is nic.value, not
    // nic.id.value as with the larger records.
    for (const SIdInfoLib& nic : network.virtualNicIds) rows.push_back({RefText(nic), nic.value});
    PrintTable({"NAME", "ID"}, rows);
  });
}

}  // namespace

// Appends to the caller's vector and leaves what is already there. One Command is filled and
// reused; push_back stores a copy, so later changes to c do not reach commands already added.
void AddInventoryCommands(std::vector<Command>& commands) {
  Command c;
  // Resetting at each new noun keeps verb, options, object and the rest from carrying over.
  // Between a list and its show there is no reset on purpose: the show command takes over the noun
  // and the options.
  c = {};
  c.noun = "manager";
  c.verb = "show";
  c.summary = "the manager's name, version and run state";
  c.run = ManagerShow;
  commands.push_back(c);
  // Called here so that its additions follow directly after "manager show" in the vector.
  AddCertCommand(commands);

  c = {};
  // No verb is set, so this command is the noun alone.
  c.noun = "tree";
  c.summary = "the site at a glance: pools, their servers, the VMs on them and their disks";
  c.run = Tree;
  // Holds the reason as text rather than a flag; no other command in this function sets it.
  c.noQuiet = "the tree is no list of ids";
  commands.push_back(c);

  c = {};
  c.noun = "pool";
  c.verb = "list";
  c.summary = "every server pool";
  c.options = PoolOptions();
  c.run = PoolList;
  commands.push_back(c);
  c.verb = "show";
  c.summary = "one server pool with its servers and VMs";
  // Set only after the list command was stored, so just "pool show" has an object. Moving it above
  // the first push_back would give it to the list as well.
  c.object = "POOL";
  c.run = PoolShow;
  commands.push_back(c);

  c = {};
  c.noun = "server";
  c.verb = "list";
  c.summary = "every server";
  // Stays in c for the show command below, so both verbs accept the same flags, and ServerShow can
  // test "--repos".
  c.options = ServerOptions();
  c.run = ServerList;
  commands.push_back(c);
  c.verb = "show";
  c.summary = "one server with its VMs (and with --repos its repositories)";
  c.object = "SERVER";
  c.run = ServerShow;
  commands.push_back(c);

  c = {};
  c.noun = "repo";
  c.verb = "list";
  c.summary = "every repository with its file system";
  c.options = RepoOptions();
  c.run = RepoList;
  commands.push_back(c);
  c.verb = "show";
  c.summary = "one repository with its file system, servers and VMs";
  c.object = "REPO";
  c.run = RepoShow;
  commands.push_back(c);

  // Without this reset the file system commands would inherit the repository options, although
  // FsList and FsShow read with a fixed mask, and the list would inherit the REPO object.
  c = {};
  c.noun = "fs";
  c.verb = "list";
  c.summary = "the file systems of the repositories";
  c.run = FsList;
  commands.push_back(c);
  c.verb = "show";
  c.summary = "one file system, marked NFS when a file server of it says so";
  c.object = "FS";
  c.run = FsShow;
  commands.push_back(c);

  c = {};
  c.noun = "network";
  c.verb = "list";
  c.summary = "every network";
  c.run = NetworkList;
  commands.push_back(c);
  // Only the fields that differ from the list are set again; the noun stays "network" and the
  // options stay empty.
  c.verb = "show";
  c.summary = "one network with its network cards";
  c.object = "NETWORK";
  c.run = NetworkShow;
  commands.push_back(c);
}

}  // namespace ovmctl
