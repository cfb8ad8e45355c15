// __complete KIND: the names of the manager's objects of a kind, one a line,
// for the shell's completion (hidden from the help). It answers from what
// the last list showed when that is fresh, else reads the list when a
// password needs no prompt; it never prompts and never fails loudly.
#include <cstdlib>
#include <iostream>

#include "Command.h"
#include "SessionCache.h"

using namespace OracleVMSDKWrapper;

namespace ovmctl {
namespace {

// How long the names of the last list stand in for a read.
const long kNamesFreshSecs = 300;

template <class T>
std::vector<std::string> NamesOf(const std::vector<T>& records) {
  std::vector<std::string> names;
  for (const T& record : records) names.push_back(record.id.name);
  return names;
}

// A list read for the kind; false for a kind there is none for.
bool ReadNames(Context& ctx, const std::string& kind, std::vector<std::string>& names) {
  COracleVMWrapper& facade = ctx.facade();
  bool read = false;
  if (kind == "vm") {
    std::vector<SVMInfoLib> vms;
    read = facade.GetVMInfoList(vms, MIN_VM_PROPS);
    names = NamesOf(vms);
  } else if (kind == "pool") {
    std::vector<SPoolInfoLib> pools;
    read = facade.GetPoolInfoList(pools, MIN_VM_PROPS);
    names = NamesOf(pools);
  } else if (kind == "server") {
    std::vector<SHostInfoLib> hosts;
    read = facade.GetHostInfoList(hosts, MIN_VM_PROPS);
    names = NamesOf(hosts);
  } else if (kind == "repo") {
    std::vector<SRepositoryInfoLib> repos;
    read = facade.GetRepositoryInfoList(repos, MIN_VM_PROPS);
    names = NamesOf(repos);
  } else if (kind == "network") {
    std::vector<SNetworkInfoLib> networks;
    read = facade.GetNetworkInfoList(networks, MIN_VM_PROPS);
    names = NamesOf(networks);
  } else if (kind == "disk") {
    std::vector<SDiskInfoLib> disks;
    read = facade.GetDiskInfoList(disks);
    names = NamesOf(disks);
  }
  return read;
}

int Complete(Context& ctx, const Args& args) {
  const std::string& kind = args.positional[0];
  const GlobalOptions& options = ctx.options();
  if (options.sim || options.host.empty()) return kOk;
  std::vector<std::string> names;
  SessionCache cache(options.host, options.user);
  std::string why;
  const bool usable = !options.noSessionCache && cache.Open(why);
  if (!usable || !cache.LoadNames(kind, kNamesFreshSecs, names)) {
    if (options.passwordFile.empty() && std::getenv("OVM_PASSWORD") == nullptr) return kOk;
    if (ctx.Connect() != kOk || !ReadNames(ctx, kind, names)) return kOk;
    RememberNames(ctx, kind, names);
  }
  for (const std::string& name : names) {
    if (!name.empty()) std::cout << name << "\n";
  }
  return kOk;
}

}  // namespace

void AddCompleteCommand(std::vector<Command>& commands) {
  Command c;
  c.noun = "__complete";
  c.summary = "the names of the manager's objects of a kind, for the shell's completion";
  c.positional = "KIND";
  c.minPositional = c.maxPositional = 1;
  c.hidden = true;
  c.run = Complete;
  commands.push_back(c);
}

}  // namespace ovmctl
