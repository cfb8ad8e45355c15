// The command table of ovmctl: each command is a noun, a verb, the options
// it takes and a small handler. The parser checks the options against the
// table before anything is sent, so a usage error never needs a manager.
#pragma once

#include <OracleVMSDKWrapper/OracleVMWrapper.h>

#include <boost/json.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Output.h"
#include "Progress.h"
#include "Session.h"

namespace ovmctl {

struct OptionDef {
  std::string name;       // "--size"
  std::string valueName;  // "SIZE"; empty for a flag
  std::string help;
  // Options of one group are alternatives (a name or an id): at most one is
  // given, and exactly one when the group is required.
  std::string group;
  bool required = false;
  bool repeatable = false;
};

OptionDef Flag(const std::string& name, const std::string& help);
OptionDef Value(const std::string& name, const std::string& valueName, const std::string& help,
                bool required = false);
OptionDef Repeated(const std::string& name, const std::string& valueName, const std::string& help);
// Another object given by name or by id: "--vm NAME" or "--vm-id ID".
std::vector<OptionDef> Ref(const std::string& key, const std::string& what, bool required);

// A parsed command line.
class Args {
 public:
  // The command's own object: its name (positional) or its --id.
  std::string name;
  std::string id;
  std::vector<std::string> positional;  // beyond the object

  bool Has(const std::string& option) const;
  std::string Get(const std::string& option) const;
  std::vector<std::string> All(const std::string& option) const;
  // A Ref pair: the name from --KEY, the id from --KEY-id or from a --KEY
  // that reads as an id (IsIdOf, as a positional object is read).
  bool HasRef(const std::string& key) const;
  std::string RefName(const std::string& key) const;
  std::string RefId(const std::string& key) const;

  std::map<std::string, std::vector<std::string>> values;
};

class Context;
using Handler = int (*)(Context& context, const Args& args);

struct Command {
  std::string noun;
  std::string verb;  // empty for a noun that is a command of its own
  std::string summary;
  // The object the command works on, named by NAME or --id ID ("VM"); empty
  // when the command has none.
  std::string object;
  // Further positional arguments ("DISK_ID..."), how many are needed and
  // allowed.
  std::string positional;
  size_t minPositional = 0;
  size_t maxPositional = 0;
  std::vector<OptionDef> options;
  Handler run = nullptr;
  std::string notes;    // more help text, shown by --help
  bool hidden = false;  // for the shell's completion: in no help or reference
  // Why -q has no meaning for the command (it prints no ids); when set, -q
  // is a usage error instead of being ignored.
  std::string noQuiet;
};

// "vm start" or "tree".
std::string CommandName(const Command& command);
// "ovmctl [global options] vm start (VM | --id ID)"
std::string Synopsis(const Command& command);
// The options of a command as parsed: its own plus --id for its object.
std::vector<OptionDef> AllOptions(const Command& command);
// "--size SIZE"
std::string OptionText(const OptionDef& def);
// The help of one option of options, with its required and repeatable marks.
std::string OptionHelp(const std::vector<OptionDef>& options, const OptionDef& def);
void PrintCommandHelp(const Command& command, std::ostream& out);
// Parses the arguments after the verb; false with a message for a usage error.
bool ParseArgs(const Command& command, const std::vector<std::string>& words, Args& args,
               std::string& error);

// Sizes "10G", "512M", "1T", "4096" (in the unit given for a bare number);
// false for anything else or a size above 2^63-1 bytes (the largest the
// manager takes).
bool ParseSize(const std::string& text, uint64_t bareUnit, uint64_t& bytes);
bool ParseCount(const std::string& text, int64_t& value);

// From now on, Ctrl-C ends ovmctl with kInterrupted and says that a job
// already sent goes on on the manager.
void WarnOnInterrupt(const Command& command);

// The run of one command: the session, the output mode and the reports.
class Context {
 public:
  Context(const GlobalOptions& options, const Command& command);
  ~Context();

  // Opens the session: kOk, or (printed why) the exit status to return.
  int Connect();
  OracleVMSDKWrapper::COracleVMWrapper& facade();
  const GlobalOptions& options() const { return options_; }
  bool json() const { return options_.json; }
  bool quiet() const { return options_.quiet; }
  // --json, -q or a table, for a list.
  ListView listView() const;

  // A usage error found by the handler: prints it with a hint, kUsage.
  int Usage(const std::string& message);
  // A failure of the library: prints what failed, the library's reason and
  // what to do next; the exit status and the hint come from the outcome's
  // kind (Advice.h), about objects of noun (by default the command's), or
  // about the one of that id when it is given.
  int Refused(const std::string& what, const std::string& noun = "", const std::string& id = "");
  // A failure of ovmctl's own, with its hint; kRefused.
  int Failed(const std::string& what, const std::string& next);
  // "cannot find VM web09", advised about the noun's objects.
  int NotFound(const std::string& what, const std::string& noun, const std::string& name,
               const std::string& id);
  // "cannot list pools".
  int ListFailed(const std::string& what);
  // A creation that succeeded but whose read-back failed: says that the
  // object exists with its id (so that nobody creates it again), kRefused.
  int CreatedButUnread(const std::string& what, const std::string& id);
  // A change done: the message for people, the JSON document for --json,
  // the id alone for --quiet.
  int Done(const std::string& message, const boost::json::value& document,
           const std::string& id = "");
  // The same, with a view for people drawn by show.
  int Report(const boost::json::value& document, const std::string& id,
             const std::function<void()>& show);
  // Before printing a result: no progress line left on the terminal.
  void ClearProgress();
  // After the handler: saves the simulator's state when asked; the status.
  int Finish(int status);

 private:
  GlobalOptions options_;
  const Command& command_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<JobProgress> progress_;
  std::string jobInFlight_;  // the job waited for, or whose wait failed; "" otherwise
};

// Property masks the options select. Full records without details: a bit
// the library gives no meaning, so list reads return whole records.
const OracleVMSDKWrapper::UINT64 kFullRecords = OracleVMSDKWrapper::VM_PROP_ALL_SPECIAL;
OracleVMSDKWrapper::UINT64 MaskFrom(
    const Args& args, const std::vector<std::pair<std::string, OracleVMSDKWrapper::UINT64>>& bits);
// The --details flag and its meaning, shared by every show and list.
OptionDef DetailsFlag();

// A list of records the process keeps until it ends: the operating system
// frees a whole site's records at exit faster than their destructors would.
template <class T>
std::vector<T>& KeptUntilExit() {
  static auto* lists = new std::deque<std::vector<T>>();
  return lists->emplace_back();
}

// Whether text reads as the manager's id of an object of this kind ("VM",
// "POOL", "SERVER", "REPO", "FS", "NETWORK", "DISK", "PHYSICAL_DISK"): such an argument names
// the object by id, any other by name.
bool IsIdOf(const std::string& object, const std::string& text);
// What IsIdOf takes as an id, and how disks are named, for the help.
extern const char kIdForms[];
extern const char kDiskNote[];

// Keeps the names a list showed for the shell's completion ("vm", "disk",
// "repo", "pool", "server", "network"), where the session is kept.
void RememberNames(const Context& ctx, const std::string& kind,
                   const std::vector<std::string>& names);
// What the completion offers for an object: its name, or its id when the
// name would not be shown as it is (it holds a secret, a control or a
// bidirectional mark), begins with '-' (it would complete to an option) or
// is empty, so that no secret and no control reaches
// the cache or the shell, and the word offered still names the object.
std::string Offered(const std::string& name, const std::string& id);
template <class T>
std::vector<std::string> NamesOf(const std::vector<T>& records) {
  std::vector<std::string> names;
  for (const T& record : records) names.push_back(Offered(record.id.name, record.id.value));
  return names;
}
template <class T>
void RememberNames(const Context& ctx, const std::string& kind, const std::vector<T>& records) {
  RememberNames(ctx, kind, NamesOf(records));
}

// "web01" or "id 0004fb...", for messages.
std::string Named(const std::string& name, const std::string& id);

// The command tables, one per group of nouns.
void AddInventoryCommands(std::vector<Command>& commands);
void AddVmCommands(std::vector<Command>& commands);
void AddDiskCommands(std::vector<Command>& commands);
void AddCertCommand(std::vector<Command>& commands);
void AddRecoverCommands(std::vector<Command>& commands);
void AddCaptureCommand(std::vector<Command>& commands);
void AddJobCommands(std::vector<Command>& commands);
void AddLogoutCommand(std::vector<Command>& commands);
void AddCompleteCommand(std::vector<Command>& commands);

}  // namespace ovmctl
