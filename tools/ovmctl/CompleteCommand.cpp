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

// The names of every object a list call reads.
template <class T, class Read>
bool ListNames(Read read, std::vector<std::string>& names) {
  std::vector<T> records;
  const bool ok = read(records);
  names = NamesOf(records);
  return ok;
}

// A list read for the kind; false for a kind there is none for.
bool ReadNames(Context& ctx, const std::string& kind, std::vector<std::string>& names) {
  COracleVMWrapper& f = ctx.facade();
  if (kind == "vm") {
    return ListNames<SVMInfoLib>([&](auto& all) { return f.GetVMInfoList(all, MIN_VM_PROPS); },
                                 names);
  }
  if (kind == "pool") {
    return ListNames<SPoolInfoLib>([&](auto& all) { return f.GetPoolInfoList(all, MIN_VM_PROPS); },
                                   names);
  }
  if (kind == "server") {
    return ListNames<SHostInfoLib>([&](auto& all) { return f.GetHostInfoList(all, MIN_VM_PROPS); },
                                   names);
  }
  if (kind == "repo") {
    return ListNames<SRepositoryInfoLib>(
        [&](auto& all) { return f.GetRepositoryInfoList(all, MIN_VM_PROPS); }, names);
  }
  if (kind == "network") {
    return ListNames<SNetworkInfoLib>(
        [&](auto& all) { return f.GetNetworkInfoList(all, MIN_VM_PROPS); }, names);
  }
  if (kind == "disk") {
    return ListNames<SDiskInfoLib>([&](auto& all) { return f.GetDiskInfoList(all); }, names);
  }
  return false;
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
