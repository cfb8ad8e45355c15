// ovmctl: drives a manager from the shell through the library's facade.
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "Session.h"

#ifndef OVM_VERSION
#define OVM_VERSION "unknown"
#endif

namespace ovmctl {
namespace {

const char kGlobalHelp[] =
    "usage: ovmctl [global options] NOUN VERB [arguments]\n"
    "\n"
    "Drives a VM manager from the shell: reads the inventory; creates, powers, clones and\n"
    "deletes VMs; creates, maps and deletes disks; adds network cards; checks MAC addresses.\n"
    "Objects are named by name, or by --id ID. Every change waits for the manager's job.\n"
    "\n"
    "Connection (the password is never taken on the command line):\n"
    "  --host HOST            manager host (or OVM_HOST)\n"
    "  --user USER            manager user (or OVM_USER; default admin)\n"
    "  --password-file FILE   read the password from FILE (else OVM_PASSWORD, else a prompt)\n"
    "  --ca-file FILE         trust the manager's certificate from this PEM file\n"
    "  --insecure             do not verify the manager's certificate (dangerous)\n"
    "  --sim                  start the embedded simulator and talk to it (no manager needed)\n"
    "  --job-timeout-mins N   longest wait for one job\n"
    "  --poll-secs N          pause between two polls of a job\n"
    "Output:\n"
    "  --json                 one JSON document on standard output instead of tables\n"
    "  -q, --quiet            print only the id of what a command made (nothing for others)\n"
    "  -v, -vv                show the library's log on standard error (-vv: with detail)\n"
    "  --log-file FILE        write the library's log to FILE\n"
    "  --version              print ovmctl's version\n"
    "\n"
    "Exit status: 0 done, 1 the manager refused or a job failed, 2 usage error,\n"
    "3 cannot connect or authenticate.\n";

struct Noun {
  const char* name;
  const char* summary;
};

const Noun kNouns[] = {
    {"manager", "the manager itself"},
    {"tree", "the site at a glance: pools, servers, VMs and their disks"},
    {"pool", "server pools"},
    {"server", "servers"},
    {"vm", "virtual machines: inventory, create, power, delete, clone"},
    {"clonedef", "clone definitions, the steps of a customized clone"},
    {"repo", "repositories"},
    {"fs", "file systems"},
    {"network", "networks"},
    {"disk", "virtual disks: inventory, create, delete, map, unmap"},
    {"nic", "virtual network cards: list, add, MAC address check"},
    {"recover", "finish or undo what a workflow cut short left behind"},
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = [] {
    std::vector<Command> all;
    AddInventoryCommands(all);
    AddVmCommands(all);
    AddDiskCommands(all);
    AddRecoverCommands(all);
    return all;
  }();
  return commands;
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

void PrintGlobalHelp(std::ostream& out) {
  out << kGlobalHelp << "\nNouns (ovmctl NOUN --help lists the verbs of one):\n";
  for (const Noun& noun : kNouns) {
    out << "  " << noun.name << std::string(10 - std::string(noun.name).size(), ' ') << noun.summary
        << "\n";
  }
  out << "\nExamples:\n"
         "  ovmctl --sim tree\n"
         "  OVM_PASSWORD=... ovmctl --host manager.example.com --ca-file manager.pem vm list\n"
         "  ovmctl vm clone web01 --name web01-copy --exclude-disk web01-data1\n";
}

void PrintNounHelp(const std::string& noun, std::ostream& out) {
  std::string summary;
  for (const Noun& known : kNouns) {
    if (noun == known.name) summary = known.summary;
  }
  out << "usage: ovmctl [global options] " << noun << " VERB [arguments]\n\n"
      << noun << ": " << summary << "\n\nVerbs:\n";
  size_t width = 0;
  for (const Command& command : Commands()) {
    if (command.noun == noun) width = std::max(width, command.verb.size());
  }
  for (const Command& command : Commands()) {
    if (command.noun != noun) continue;
    out << "  " << command.verb << std::string(width - command.verb.size() + 2, ' ')
        << command.summary << "\n";
  }
  out << "\nRun ovmctl " << noun << " VERB --help for the options of one.\n";
}

bool KnownNoun(const std::string& noun) {
  for (const Noun& known : kNouns) {
    if (noun == known.name) return true;
  }
  return false;
}

std::string VerbList(const std::string& noun) {
  std::string verbs;
  for (const Command& command : Commands()) {
    if (command.noun != noun) continue;
    if (!verbs.empty()) verbs += ", ";
    verbs += command.verb;
  }
  return verbs;
}

int Main(std::vector<std::string> args) {
  GlobalOptions options;
  std::string error;
  if (!ParseGlobalOptions(args, options, error)) {
    std::cerr << "ovmctl: " << error << "; see ovmctl --help\n";
    return kUsage;
  }
  if (options.version) {
    std::cout << "ovmctl " << OVM_VERSION << "\n";
    return kOk;
  }
  if (args.empty()) {
    std::cerr << "ovmctl: no command given\n\n";
    PrintGlobalHelp(std::cerr);
    return kUsage;
  }
  if (IsHelp(args[0]) || args[0] == "help") {
    PrintGlobalHelp(std::cout);
    return kOk;
  }
  const std::string noun = args[0];
  if (!KnownNoun(noun)) {
    std::cerr << "ovmctl: unknown noun '" << noun << "'; see ovmctl --help for the nouns\n";
    return kUsage;
  }
  // A noun that is a command of its own takes its arguments at once.
  const Command* command = nullptr;
  size_t first = 1;
  for (const Command& candidate : Commands()) {
    if (candidate.noun == noun && candidate.verb.empty()) command = &candidate;
  }
  if (command == nullptr) {
    if (args.size() < 2 || IsHelp(args[1])) {
      PrintNounHelp(noun, args.size() < 2 ? std::cerr : std::cout);
      return args.size() < 2 ? kUsage : kOk;
    }
    for (const Command& candidate : Commands()) {
      if (candidate.noun == noun && candidate.verb == args[1]) command = &candidate;
    }
    if (command == nullptr) {
      std::cerr << "ovmctl " << noun << ": unknown verb '" << args[1] << "'; the verbs are "
                << VerbList(noun) << " (see ovmctl " << noun << " --help)\n";
      return kUsage;
    }
    first = 2;
  }
  const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(first),
                                       args.end());
  for (const std::string& word : words) {
    if (IsHelp(word)) {
      PrintCommandHelp(*command, std::cout);
      return kOk;
    }
  }
  Args parsed;
  if (!ParseArgs(*command, words, parsed, error)) {
    std::cerr << "ovmctl " << CommandName(*command) << ": " << error << "; see ovmctl "
              << CommandName(*command) << " --help\n";
    return kUsage;
  }
  Context context(options, *command);
  return command->run(context, parsed);
}

}  // namespace
}  // namespace ovmctl

int main(int argc, char** argv) {
  return ovmctl::Main(std::vector<std::string>(argv + 1, argv + argc));
}
