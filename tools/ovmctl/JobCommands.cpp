// job: the manager's jobs, each change's own: list them, show one with its
// children, follow one to its end, abort one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

// Both the limit JobList starts from and the default named in the --limit help text, so the two
// stay in step. It bounds the done jobs alone; jobs not over are not counted against it.
constexpr int64_t kDefaultDoneShown = 10;

// Wall-clock milliseconds, not a steady clock's, because Elapsed subtracts a job's startTime from
// the result and the two must count from the same epoch.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "45s", "12m05s", "3h02m": from the start to the end, or to now while it
// runs; "-" when the manager gave no start.
std::string Elapsed(const SJobInfoLib& job) {
  if (job.startTime <= 0) return "-";
  const int64_t end = job.endTime > 0 ? job.endTime : NowMs();
  // The times are milliseconds. A negative difference, as when this machine's clock is behind the
  // manager's, is raised to 0, so a job just started shows "0s".
  const int64_t secs = std::max<int64_t>(end - job.startTime, 0) / 1000;
  char text[32];
  if (secs < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(secs));
  } else if (secs < 3600) {
    // 725 seconds: 725 / 60 is 12 and 725 % 60 is 5, which gives "12m05s".
    std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
  } else {
    // The seconds left over are dropped: 10979 is 3 hours and 10979 / 60 % 60 = 2 minutes,
    // "3h02m". Hours do not roll over into days, so 100000 seconds read "27h46m".
    std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60));
  }
  return text;
}

std::string Progress(const SJobInfoLib& job) {
  return OrDash(LatestProgress(job.done, job.progressMessage, job.latestSummaryProgressMessage));
}

// The text is raw, as the manager gave it; where it is written to std::cout below, the caller
// passes it through Shown first.
std::string Described(const SJobInfoLib& job) {
  return "job " + job.id.value + (job.description.empty() ? "" : " (" + job.description + ")");
}

// The jobs not over first (oldest first, as they were queued), then the
// done ones, latest first: all of them, or the first `limit`.
std::vector<SJobInfoLib> Selected(std::vector<SJobInfoLib> jobs, bool all, int64_t limit) {
  std::vector<SJobInfoLib> running, over;
  // Each record is moved into one of the two lists; that is allowed because jobs is this
  // function's own copy.
  for (SJobInfoLib& job : jobs) (JobIsOver(job) ? over : running).push_back(std::move(job));
  // The sort is stable, so jobs with the same start keep the manager's order. A job whose
  // startTime is 0 comes ahead of those with a start.
  std::stable_sort(running.begin(), running.end(), [](const SJobInfoLib& a, const SJobInfoLib& b) {
    return a.startTime < b.startTime;
  });
  // The later of the two times is the key, so a done job without an end time is placed by its
  // start: start 100 and end 0 sorts as 100, behind a job that ended at 150.
  std::stable_sort(over.begin(), over.end(), [](const SJobInfoLib& a, const SJobInfoLib& b) {
    return std::max(a.endTime, a.startTime) > std::max(b.endTime, b.startTime);
  });
  // Cuts from the tail, so the oldest done jobs go: of 25 with a limit of 10, the 10 latest stay.
  // The limit must not be negative, since it is cast to size_t; 0 drops every done job.
  if (!all && static_cast<int64_t>(over.size()) > limit) over.resize(static_cast<size_t>(limit));
  running.insert(running.end(), over.begin(), over.end());
  return running;
}

// The options are checked before Connect, so a usage mistake is answered without reaching the
// manager.
int JobList(Context& ctx, const Args& args) {
  int64_t limit = kDefaultDoneShown;
  if (args.Has("--limit") && !ParseCount(args.Get("--limit"), limit)) {
    return ctx.Usage("--limit takes a count, not " + args.Get("--limit"));
  }
  if (args.Has("--limit") && args.Has("--all")) {
    return ctx.Usage("--all shows every done job; give --limit or --all, not both");
  }
  if (const int failed = ctx.Connect()) return failed;
  std::vector<SJobInfoLib> jobs;
  if (!ctx.facade().GetJobList(jobs, false)) return ctx.ListFailed("jobs");
  // The selection is made before the view is chosen, so the table, --json and -q give the same
  // jobs in the same order. The row function runs for the table only.
  PrintList(ctx.listView(), Selected(std::move(jobs), args.Has("--all"), limit),
            {"ID", "DESCRIPTION", "USER", "RUN", "SUMMARY", "ELAPSED", "PROGRESS"},
            [](const SJobInfoLib& job) -> std::vector<std::string> {
              return {job.id.value,        job.description, job.user,     job.jobRunState,
                      job.jobSummaryState, Elapsed(job),    Progress(job)};
            });
  return kOk;
}

// The empty fallback keeps the index valid; the commands that call this ask for exactly one
// positional, so it is not the usual path.
std::string JobId(const Args& args) { return args.positional.empty() ? "" : args.positional[0]; }

// What a job made: "VirtualDisk disk01 (id 0004fb...)", its type's short
// name, its name and its id; "-" for none.
std::string ResultText(const SIdInfoLib& result) {
  if (result.value.empty() && result.name.empty()) return "-";
  // Keeps what follows the last dot. Without a dot, rfind gives npos, and npos + 1 wraps to 0, so
  // the whole type is kept.
  const std::string type = result.type.substr(result.type.rfind('.') + 1);
  // Type and name are cut each on their own, so a long name cannot push the id off the end. That
  // is why PrintJob marks this row as whole.
  std::string text = type.empty() ? "" : Cut(Shown(type)) + " ";
  if (!result.name.empty()) text += Cut(Shown(result.name)) + " ";
  return text + "(id " + OrDash(result.value) + ")";
}

// "Children done" has three answers: "-" when the record carries no such state, so that a missing
// value is not read as "no".
void PrintJob(const SJobInfoLib& job) {
  PrintFields({{"Id", job.id.value},
               {"Description", OrDash(job.description)},
               {"User", OrDash(job.user)},
               {"Run state", OrDash(job.jobRunState)},
               {"Summary state", OrDash(job.jobSummaryState)},
               {"Done", job.done ? "yes" : "no"},
               {"Children done", job.hasSummaryDone ? (job.summaryDone ? "yes" : "no") : "-"},
               {"Elapsed", Elapsed(job)},
               {"Progress", Progress(job)},
               {"Error", OrDash(job.error.message)},
               {"Error type", OrDash(job.error.type)},
               {"Aborted by", OrDash(job.abortedByUser)},
               {"Result", ResultText(job.resultId), true}});
}

int JobShow(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SJobInfoLib job;
  std::vector<SJobInfoLib> children;
  if (!ctx.facade().GetJobInfo(JobId(args), job, children)) {
    return ctx.Refused("cannot read job " + JobId(args));
  }
  json::object document = ToJson(job);
  // The children's full records are added beside the childJobIds that ToJson already wrote.
  document["children"] = ToJsonList(children);
  return ctx.Report(document, job.id.value, [&] {
    PrintJob(job);
    if (children.empty()) return;
    std::cout << "\nChildren:\n";
    // PrintTable leaves out a column blank in every row, so ERROR appears only when some child has
    // an error message.
    std::vector<std::vector<std::string>> rows;
    for (const SJobInfoLib& child : children) {
      rows.push_back(
          {child.id.value, child.description, child.jobRunState, OrDash(child.error.message)});
    }
    PrintTable({"ID", "DESCRIPTION", "RUN", "ERROR"}, rows);
  });
}

// The end of a wait the manager answered: the job's last record for --json.
void PrintEnd(Context& ctx, const SJobInfoLib& job) {
  ctx.ClearProgress();
  // A wait that stopped before the job was done prints no record, so a script does not take a
  // passing state for the final one.
  if (ctx.json() && job.done) PrintJson(ToJson(job));
}

int JobWait(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  SJobInfoLib job;
  const bool succeeded = ctx.facade().WaitForJob(JobId(args), job);
  // Called before the result is checked, so that --json also gets the record of a job that ended
  // in failure.
  PrintEnd(ctx, job);
  if (!succeeded) return ctx.Refused("waiting for " + Described(job), "job", JobId(args));
  if (!ctx.json() && !ctx.quiet()) {
    std::cout << Shown(Described(job)) << " ended in " << Shown(job.jobRunState) << "\n";
  }
  return kOk;
}

// Asks for the abort, then waits for the job's end, and reads that wait the other way round: a job
// that succeeds means the abort failed, and a failed job is the result wanted.
int JobAbort(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const std::string id = JobId(args);
  if (!ctx.facade().AbortJob(id)) return ctx.Refused("cannot abort job " + id);
  SJobInfoLib job;
  const bool succeeded = ctx.facade().WaitForJob(id, job);
  PrintEnd(ctx, job);
  if (succeeded) {
    // It ended before the abort reached it.
    return ctx.Failed(Described(job) + " ended in SUCCESS before the abort took effect",
                      "check what it changed with ovmctl job show " + id);
  }
  // A failed wait counts as an aborted job only when the job is done and the error says that the
  // job failed. Any other error, such as a wait that timed out, leaves the end unknown.
  if (!job.done || ctx.facade().GetLastErrorInfo().kind != EOutcomeKind::JobFailed) {
    return ctx.Refused("abort of job " + id + " asked, but its end was not seen");
  }
  if (!ctx.json() && !ctx.quiet()) {
    std::cout << "Aborted " << Shown(Described(job)) << ": it ended in " << Shown(job.jobRunState)
              << "\n";
  }
  return kOk;
}

}  // namespace

// One Command is filled again for each verb and copied into the list, so a member not set anew
// keeps its value from the verb before. Mind this when reordering or adding verbs.
void AddJobCommands(std::vector<Command>& commands) {
  Command c;
  c.noun = "job";
  c.verb = "list";
  c.summary = "the jobs not done, then the latest done ones";
  c.options = {Flag("--all", "every done job the manager keeps"),
               Value("--limit", "N",
                     "the done jobs shown (default " + std::to_string(kDefaultDoneShown) + ")")};
  c.notes =
      "Every change is a job on the manager. The jobs not done come first (the oldest\n"
      "first), each with its user, run and summary state, the time it has run and its\n"
      "latest progress message; then the done ones, the latest first.";
  c.run = JobList;
  commands.push_back(c);

  // Reset here so that the options and notes of list do not carry over to show.
  c = {};
  c.noun = "job";
  c.positional = "JOB_ID";
  c.minPositional = 1;
  c.maxPositional = 1;
  c.verb = "show";
  c.summary = "one job with its children, its error and the object it made";
  c.run = JobShow;
  commands.push_back(c);

  // The noun and the single JOB_ID positional are carried over from show; wait and abort set only
  // what differs.
  c.verb = "wait";
  c.summary = "follow a job to its end";
  c.notes =
      "Waits as every change does (nOracleVMJobPollIntervalSecs, nOracleVMJobWaitTimeoutMins),\n"
      "until the job and its children are done. Exit status 0 when it ended in SUCCESS,\n"
      "1 when it or a child failed (or the wait timed out), 3 when the manager was lost.\n"
      "Interrupting the wait leaves the job running.";
  c.run = JobWait;
  commands.push_back(c);

  c.verb = "abort";
  c.summary = "ask the manager to abort a job, and wait for its end";
  c.notes =
      "An aborted job ends in FAILURE; what it had done before stays done. Exit status 0\n"
      "when the job ended aborted, 1 when the manager refused (a job already done) or the\n"
      "job ended in SUCCESS first.";
  c.run = JobAbort;
  commands.push_back(c);
}

}  // namespace ovmctl
