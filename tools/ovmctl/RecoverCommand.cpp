// recover: finishes or undoes what a workflow cut short left on the manager,
// from the records of the workflow journal.
#include <iostream>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

// Needs a connected context, which Recover sees to. The progress line is erased before the result
// is printed, so the two do not mix on a terminal. With --json an empty journal still gives a
// document, with an empty list; with -q the text form prints nothing.
int ListRecords(Context& ctx) {
  std::vector<std::string> lines;
  if (!ctx.facade().ListJournal(lines)) return ctx.Refused("cannot list the workflow journal");
  ctx.ClearProgress();
  if (ctx.json()) {
    PrintJson(json::object{{"records", ToJsonList(lines)}});
  } else if (!ctx.quiet()) {
    if (lines.empty()) std::cout << "No records\n";
    for (const std::string& line : lines) std::cout << Shown(line) << "\n";
  }
  return kOk;
}

int Recover(Context& ctx, const Args& args) {
  const bool dryRun = args.Has("--dry-run");
  // Each bool counts as 0 or 1, so --list with --dry-run adds up to 2 and is refused. This comes
  // before Connect, so a usage error does not reach the manager.
  if (args.Has("--list") + args.Has("--forget") + dryRun > 1) {
    return ctx.Usage("--list, --forget and --dry-run go alone");
  }
  // A status other than zero is a failure and ends the command with it; --list and --forget need
  // the connection too.
  if (const int failed = ctx.Connect()) return failed;
  if (args.Has("--list")) return ListRecords(ctx);
  if (args.Has("--forget")) {
    const std::string file = args.Get("--forget");
    if (!ctx.facade().ForgetJournalRecord(file)) {
      return ctx.Failed("cannot drop record " + file + ": " + ctx.facade().GetLastError(),
                        "ovmctl recover --list shows the records");
    }
    return ctx.Done("Dropped record " + file + ".",
                    json::object{{"record", file}, {"action", "forget"}, {"ok", true}});
  }
  std::vector<std::string> actions;
  // The actions are printed whether or not the run was clean, so that what was done before a
  // failure is seen. The last error is read further down, and no other facade call comes in
  // between that could replace it.
  const bool clean = ctx.facade().RecoverJournal(actions, dryRun);
  ctx.ClearProgress();
  if (ctx.json()) {
    PrintJson(json::object{{"actions", ToJsonList(actions)}, {"dryRun", dryRun}, {"ok", clean}});
  } else if (!ctx.quiet()) {
    for (const std::string& action : actions) std::cout << Shown(action) << "\n";
  }
  // A dry run ends as the run itself would.
  if (!clean) {
    const std::string what = dryRun ? "not every workflow would be brought to an end"
                                    : "not every workflow could be brought to an end";
    // A journal folder or record that cannot be used is advised (and exits)
    // by its kind; a record kept is advised by what settles it.
    if (ctx.facade().GetLastErrorInfo().kind == OracleVMSDKWrapper::EOutcomeKind::LocalFile) {
      return ctx.Refused(what, "recover");
    }
    return ctx.Failed(what + ": " + ctx.facade().GetLastError(),
                      "ovmctl recover --list shows the records kept; one that cannot be "
                      "settled is dropped with ovmctl recover --forget RECORD once its "
                      "objects were checked");
  }
  return kOk;
}

}  // namespace

// The verb stays empty: FindCommand then returns this command whatever word follows the noun, and
// the completion looks it up under "recover " with nothing after the blank. The summary carries no
// closing full stop, because the markdown and man writers add one.
void AddRecoverCommands(std::vector<Command>& commands) {
  Command c;
  c.noun = "recover";
  c.summary =
      "finish or undo what a workflow cut short (a crash, a job time-out) left on the manager";
  c.options.push_back(Flag("--dry-run", "tell what would be done, change nothing"));
  c.options.push_back(Flag("--list", "list the records of the journal, change nothing"));
  c.options.push_back(
      Value("--forget", "RECORD", "drop a record recovery cannot settle (as --list names it)"));
  c.notes =
      "Reads the workflow journal (sOracleVMJournalDir; by default $XDG_STATE_HOME/ovmctl or\n"
      "~/.local/state/ovmctl) for the records of the manager connected to. Jobs still running\n"
      "are waited for first; an unfinished clone is deleted with its disks, a complete one\n"
      "renamed; a leftover clone definition is deleted; a disk created for a VM but never\n"
      "mapped is deleted; a delete with disks, a disk map or unmap list is finished. Nothing\n"
      "is touched unless the manager confirms, by the job the record names, that this user's\n"
      "workflow made it. Exit status 1 when something could not be brought to an end (or, with\n"
      "--dry-run, would not be): its record is kept for the next run.";
  c.run = Recover;
  commands.push_back(c);
}

}  // namespace ovmctl
