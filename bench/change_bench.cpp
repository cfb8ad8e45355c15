// What each ovmctl change costs against a simulator whose jobs run 300 ms:
// the wall time of the command, the time its jobs themselves ran, the
// requests it sent and how many of them were polls. A job's own time
// runs from its start to the end of its last child, as the simulator
// recorded them; the command's jobs follow each other, so their sum is the
// least a change can take.
//
// Each change runs as its own ovmctl process, as a person or a script runs
// it, twice: with ovmctl's adaptive polling (first poll after 50 ms, each
// later one a quarter of the time waited plus 50 ms after the last, up to
// --poll-secs 1 apart) and with a fixed pause of one
// second (--fixed-poll). Goals, adaptive: the wall time within 1.3 x of the
// jobs' own time, at most 8 requests per job (its write and its polls; the
// log-in and the reads of the command are shown in the requests column).
//   change_bench [--rounds N]   (default 3; the median round is shown)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Simulator.h"

namespace {

namespace fs = std::filesystem;

const char kAddress[] = "127.0.93.1";
const char kPassword[] = "bench-only-password";
constexpr int kJobMs = 300;

struct Change {
  const char* label;
  std::vector<std::string> args;  // "@" stands for the round's suffix
};

// The demo's tour: each change leaves what the next one needs, and the
// last ones undo the first, so that rounds follow each other.
std::vector<Change> Changes() {
  return {
      {"disk create",
       {"disk", "create", "--repo", "repo-lab", "--name", "bench-@", "--size", "1G", "--sparse"}},
      {"disk map", {"disk", "map", "bench-@", "--vm", "lab-test2"}},
      {"vm start", {"vm", "start", "lab-test2"}},
      {"vm shutdown", {"vm", "shutdown", "lab-test2"}},
      {"disk unmap", {"disk", "unmap", "bench-@", "--vm", "lab-test2"}},
      {"disk delete", {"disk", "delete", "bench-@"}},
      {"vm clone", {"vm", "clone", "lab-build", "--name", "copy-@"}},
      {"vm delete --with-disks", {"vm", "delete", "copy-@", "--with-disks"}},
      {"vm clone --exclude-disk",
       {"vm", "clone", "lab-build", "--name", "part-@", "--exclude-disk", "lab-build-data1"}},
      {"vm delete --with-disks (1 disk)", {"vm", "delete", "part-@", "--with-disks"}},
  };
}

struct Run {
  double wallMs = 0;
  double jobMs = 0;  // the jobs' own time: each from its start to its summary's end
  size_t jobs = 0;   // writes
  size_t polls = 0;
  size_t requests = 0;
  bool ok = false;
};

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Runs ovmctl with args, its output thrown away; true when it exits 0.
bool RunOvmctl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(OVMCTL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

int64_t Member(const boost::json::object& job, const char* name) {
  const boost::json::value* value = job.if_contains(name);
  return value != nullptr && value->is_int64() ? value->as_int64() : 0;
}

Run Measure(ovmsim::Simulator& sim, const std::vector<std::string>& command) {
  std::vector<std::string> before = sim.inventory().Ids("Job");
  const std::set<std::string> old(before.begin(), before.end());
  sim.ClearRequests();
  Run run;
  const double start = NowMs();
  run.ok = RunOvmctl(command);
  run.wallMs = NowMs() - start;
  for (const std::string& id : sim.inventory().Ids("Job")) {
    boost::json::object job;
    if (old.count(id) != 0 || !sim.inventory().Get("Job", id, &job)) continue;
    const boost::json::value* parent = job.if_contains("parentJobId");
    if (parent != nullptr && !parent->is_null()) continue;  // within its parent's time
    run.jobMs += static_cast<double>(Member(job, "endTime") - Member(job, "startTime"));
  }
  for (const ovmsim::RecordedRequest& request : sim.Requests()) {
    ++run.requests;
    if (request.method != "GET") ++run.jobs;
    if (request.method == "GET" && request.target.find("/Job/") != std::string::npos) {
      ++run.polls;
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2]));
  const fs::path work = fs::temp_directory_path() / ("change_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string cert = (work / "manager.pem").string();
  const std::string journal = (work / "journal").string();
  fs::create_directories(journal);

  ovmsim::Options options;
  options.address = kAddress;
  options.password = kPassword;
  options.writeCertTo = cert;
  ovmsim::Simulator sim(options);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
    return 1;
  }
  sim.SetJobDurationMs(kJobMs);
  setenv("OVM_PASSWORD", kPassword, 1);
  // The journal and the session cache, away from the user's.
  setenv("XDG_STATE_HOME", journal.c_str(), 1);
  setenv("XDG_CACHE_HOME", journal.c_str(), 1);
  unsetenv("OVM_SETTINGS_FILE");

  struct Mode {
    const char* label;
    std::vector<std::string> options;
  };
  const Mode modes[] = {{"adaptive", {}}, {"fixed 1 s", {"--fixed-poll"}}};
  std::printf("ovmctl changes against ovmsim, jobs of %d ms, median of %d rounds\n", kJobMs,
              rounds);
  std::printf("%-32s %-10s %9s %9s %6s %5s %5s %9s %8s\n", "change", "polling", "wall ms",
              "jobs ms", "ratio", "jobs", "polls", "requests", "per job");
  // Rounds of the whole tour, each change leaving what the next needs: runs[change][mode].
  const std::vector<Change> changes = Changes();
  std::vector<std::vector<std::vector<Run>>> runs(changes.size(), std::vector<std::vector<Run>>(2));
  for (size_t m = 0; m < 2; ++m) {
    for (int round = 0; round < rounds; ++round) {
      const std::string suffix = std::string(m == 0 ? "a" : "f") + std::to_string(round);
      for (size_t c = 0; c < changes.size(); ++c) {
        std::vector<std::string> command = {OVMCTL_PATH, "--host",      kAddress, "--ca-file",
                                            cert,        "--poll-secs", "1"};
        command.insert(command.end(), modes[m].options.begin(), modes[m].options.end());
        for (std::string arg : changes[c].args) {
          const size_t at = arg.find('@');
          if (at != std::string::npos) arg.replace(at, 1, suffix);
          command.push_back(arg);
        }
        runs[c][m].push_back(Measure(sim, command));
      }
    }
  }
  bool allOk = true;
  bool goalsMet = true;
  for (size_t c = 0; c < changes.size(); ++c) {
    for (size_t m = 0; m < 2; ++m) {
      std::vector<Run>& each = runs[c][m];
      bool ok = true;
      for (const Run& run : each) ok = ok && run.ok;
      allOk = allOk && ok;
      std::sort(each.begin(), each.end(),
                [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
      const Run& run = each[each.size() / 2];
      const double ratio = run.jobMs > 0 ? run.wallMs / run.jobMs : 0;
      // A job's own requests: its write and its polls (the rest log in and read).
      const double perJob = run.jobs > 0 ? static_cast<double>(run.jobs + run.polls) / run.jobs : 0;
      if (m == 0 && (ratio > 1.3 || perJob > 8)) goalsMet = false;
      std::printf("%-32s %-10s %9.0f %9.0f %6.2f %5zu %5zu %9zu %8.1f%s\n", changes[c].label,
                  modes[m].label, run.wallMs, run.jobMs, ratio, run.jobs, run.polls, run.requests,
                  perJob, ok ? "" : "  FAILED");
    }
  }
  sim.Stop();
  fs::remove_all(work);
  std::printf(
      "adaptive goals (wall within 1.3 x of the jobs' time, at most 8 requests a job): "
      "%s\n",
      goalsMet ? "met" : "NOT met");
  return allOk ? 0 : 1;
}
