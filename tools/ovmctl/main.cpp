// ovmctl: drives a manager from the shell through the library's facade.
#include <sys/prctl.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Command.h"
#include "Output.h"
#include "Reference.h"
#include "Session.h"

#ifndef OVM_VERSION
#define OVM_VERSION "unknown"
#endif

namespace ovmctl {
namespace {

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// help, help NOUN, help NOUN VERB: as --help at each of those places.
int Help(const std::vector<std::string>& words) {
  if (words.empty()) {
    PrintGlobalHelp(std::cout);
    return kOk;
  }
  if (!KnownNoun(words[0])) {
    std::cerr << "ovmctl help: unknown noun '" << words[0] << "'; see ovmctl help\n";
    return kUsage;
  }
  const Command* command = FindCommand(words[0], words.size() > 1 ? words[1] : "");
  if (command != nullptr && (command->verb.empty() || words.size() > 1)) {
    PrintCommandHelp(*command, std::cout);
    return kOk;
  }
  if (words.size() > 1) {
    std::cerr << "ovmctl help " << words[0] << ": unknown verb '" << words[1] << "'; the verbs are "
              << VerbList(words[0]) << "\n";
    return kUsage;
  }
  PrintNounHelp(words[0], std::cout);
  return kOk;
}

int Main(std::vector<std::string> args) {
  // The reference, the man page and the completion, for the build.
  if (args.size() == 2 && args[0] == "--generate-reference") {
    if (WriteReference(args[1], std::cout)) return kOk;
    std::cerr << "ovmctl: --generate-reference takes markdown, man or bash\n";
    return kUsage;
  }
  GlobalOptions options;
  std::string error;
  if (!ParseGlobalOptions(args, options, error)) {
    std::cerr << "ovmctl: " << error << "; see ovmctl help\n";
    return kUsage;
  }
  SetTableCellWidth(options.wide ? 0 : kTableCellWidth);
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
    return Help(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  const std::string noun = args[0];
  if (!KnownNoun(noun)) {
    std::cerr << "ovmctl: unknown noun '" << noun << "'; see ovmctl help for the nouns\n";
    return kUsage;
  }
  // A noun that is a command of its own takes its arguments at once.
  const Command* command = FindCommand(noun, "");
  size_t first = 1;
  if (command == nullptr) {
    if (args.size() < 2 || IsHelp(args[1])) {
      PrintNounHelp(noun, args.size() < 2 ? std::cerr : std::cout);
      return args.size() < 2 ? kUsage : kOk;
    }
    command = FindCommand(noun, args[1]);
    if (command == nullptr) {
      std::cerr << "ovmctl " << noun << ": unknown verb '" << args[1] << "'; the verbs are "
                << VerbList(noun) << " (see ovmctl help " << noun << ")\n";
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
    std::cerr << "ovmctl " << CommandName(*command) << ": " << error << "; see ovmctl help "
              << CommandName(*command) << "\n";
    return kUsage;
  }
  Context context(options, *command);
  if (options.quiet && !command->noQuiet.empty()) {
    return context.Finish(context.Usage("-q has no meaning here: " + command->noQuiet));
  }
  return context.Finish(command->run(context, parsed));
}

}  // namespace
}  // namespace ovmctl

int main(int argc, char** argv) {
  // The process holds the password and the session: no core dump, and no
  // other process of the same user may read its memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Nothing ends the tool without a word: memory running out while an
  // answer is shown is reported as a failure like any other.
  try {
    return ovmctl::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::cerr << "ovmctl: out of memory; the answer is too large to show (see "
                 "nOracleVMMaxListElements)\n";
  } catch (const std::exception& e) {
    std::cerr << "ovmctl: internal failure: " << ovmctl::Shown(e.what()) << "\n";
  } catch (...) {
    std::cerr << "ovmctl: internal failure\n";
  }
  return ovmctl::kRefused;
}
