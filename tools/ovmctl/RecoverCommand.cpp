// recover: finishes or undoes what a workflow cut short left on the manager,
// from the records of the workflow journal.
#include <iostream>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

int Recover(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const bool dryRun = args.Has("--dry-run");
  std::vector<std::string> actions;
  const bool clean = ctx.facade().RecoverJournal(actions, dryRun);
  ctx.ClearProgress();
  if (ctx.json()) {
    PrintJson(json::object{{"actions", ToJsonList(actions)}, {"dryRun", dryRun}, {"ok", clean}});
  } else if (!ctx.quiet()) {
    for (const std::string& action : actions) std::cout << action << "\n";
  }
  if (!clean) return ctx.Refused("not every workflow could be brought to an end");
  return kOk;
}

}  // namespace

void AddRecoverCommands(std::vector<Command>& commands) {
  Command c;
  c.noun = "recover";
  c.summary =
      "finish or undo what a workflow cut short (a crash, a job time-out) left on the manager";
  c.options.push_back(Flag("--dry-run", "tell what would be done, change nothing"));
  c.notes =
      "Reads the workflow journal (sOracleVMJournalDir; by default $XDG_STATE_HOME/ovmctl or\n"
      "~/.local/state/ovmctl) for the records of the manager connected to. Jobs still running\n"
      "are waited for first; an unfinished clone is deleted with its disks, a complete one\n"
      "renamed; a leftover clone definition is deleted; a disk created for a VM but never\n"
      "mapped is deleted. Objects no record names are never touched. Exit status 1 when\n"
      "something could not be cleaned up: its record is kept for the next run.";
  c.run = Recover;
  commands.push_back(c);
}

}  // namespace ovmctl
