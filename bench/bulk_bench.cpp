// Whole-site reads against a short Python script that reads the same lists
// (bench/anchors/bulk_walk.py) and against the floor: a raw libcurl
// keep-alive fetch of the same documents and a Boost.JSON parse of them.
//
// For generated sites of 1,000, 10,000 and 30,000 VMs served by an ovmsim
// process, every round runs in a fresh process (so that it pays the page
// faults a program pays), pinned to a core of its own, the simulator to
// another; round by round every contender runs in turn, so that they share
// the machine's drifting load. Each contender is run with the answers as they are ("identity")
// and compressed ("gzip"); it prints the median wall time, CPU time (user
// and system) and peak RSS of its rounds, the requests the simulator
// counted (the connect's included) and the bytes it received, inflated and
// on the wire. The contenders:
//   library  GetVMInfoList(VM_PROP_ALL) in bulk: the six lists the script
//            and the floor read (its time: the call; CPU and RSS: the process)
//   python   the script (its time: the six reads and the join)
//   floor    libcurl and Boost.JSON alone (its time: the six reads and parses)
//   vm-list  ovmctl vm list --details, the whole command
//   tree     ovmctl tree, the whole command
//   walk     GetVMInfoList object by object (at 1,000 VMs, identity only)
//   connect  ovmctl manager show: what the program holds before any list
// Ratios are taken inside each round (the load a round meets is the same
// for its contenders) and shown as min / median / max over the rounds, with
// the requests the simulator counted in every round. Goals, on the median
// ratio: the library, vm-list and tree at most 1.0 x the floor; the library
// at least 2.5 x faster than python (at 0 ms latency); the peak RSS of
// vm-list and tree above the connect's at most 2 x the inflated bytes they
// receive; a connected ovmctl under 12 MiB. --check makes a missed goal
// exit 1 (otherwise the run only reports). The simulator keeps each answer
// until its documents change: --cold changes them before every round, so
// that each read builds its answers anew. The cores default to the first
// two of the caller's affinity (taskset), the simulator on the first; each
// ovmctl run keeps its session in the benchmark's own cache folder.
//   bulk_bench [--sizes 1000,10000,30000] [--rounds 5] [--cores SIM,CLIENT]
//              [--latency-ms 0] [--cold] [--check]
// A round of one contender alone: bulk_bench --round NAME ENCODING CERT VMS.
#include <curl/curl.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"

using namespace OracleVMSDKWrapper;

namespace {

const char kAddress[] = "127.0.92.1";
const char kUser[] = "admin";
const char kPassword[] = "bench-only-password";
const char kRestRoot[] = "https://127.0.92.1:7002/ovm/core/wsapi/rest/";
// What GetVMInfoList(VM_PROP_ALL), ovmctl vm list --details, the script and
// the floor read; and what ovmctl tree reads.
const std::vector<std::string> kVmListTypes = {
    "Vm", "VmDiskMapping", "VirtualDisk", "StorageElement", "VirtualNic", "Server"};
const std::vector<std::string> kTreeTypes = {"ServerPool",    "Server",      "Vm",
                                             "VmDiskMapping", "VirtualDisk", "StorageElement"};

namespace fs = std::filesystem;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PinTo(int core) {
  if (core < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// One GET with libcurl on a handle kept between calls (keep-alive).
struct Fetched {
  bool ok = false;
  std::string body;  // inflated
  curl_off_t wire = 0;
};
Fetched Fetch(CURL* curl, const std::string& url, const std::string& cert, bool gzip) {
  Fetched fetched;
  const std::string credentials = std::string(kUser) + ":" + kPassword;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, gzip ? "gzip, deflate" : nullptr);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  long status = 0;
  fetched.ok = curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &fetched.wire);
  curl_slist_free_all(headers);
  return fetched;
}

// ---- the rounds, each in a process of its own ----

// Prints "seconds".
int LibraryRound(bool gzip, const std::string& cert, size_t vmCount, bool bulk) {
  SettingsStore::SetOverride("Morvant", OracleVMSettingKeys::kCACertFile, cert);
  SettingsStore::SetOverride("Morvant", OracleVMSettingKeys::kBulkReads, bulk ? "true" : "false");
  SettingsStore::SetOverride("Morvant", OracleVMSettingKeys::kCompressedAnswers,
                             gzip ? "true" : "false");
  COracleVMWrapper facade;
  if (!facade.Connect(kAddress, kUser, kPassword)) return 1;
  std::vector<SVMInfoLib> vms;
  const auto start = std::chrono::steady_clock::now();
  if (!facade.GetVMInfoList(vms, VM_PROP_ALL) || vms.size() != vmCount) return 1;
  std::printf("%.6f\n", Since(start));
  std::fflush(stdout);
  _exit(0);  // the records are the operating system's to free, as in ovmctl
}

int FloorRound(bool gzip, const std::string& cert) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!Fetch(curl, std::string(kRestRoot) + "Manager", cert, gzip).ok) return 1;
  std::vector<boost::json::value> documents;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& type : kVmListTypes) {
    Fetched fetched = Fetch(curl, kRestRoot + type, cert, gzip);
    boost::json::error_code ec;
    documents.push_back(boost::json::parse(fetched.body, ec));
    if (!fetched.ok || ec) return 1;
  }
  std::printf("%.6f\n", Since(start));
  std::fflush(stdout);
  _exit(0);
}

// ---- the parent ----

struct Run {
  bool ok = false;
  double wall = 0;  // as the round timed itself, or the whole process
  double cpu = 0;   // user and system, the whole process
  size_t peakRss = 0;
  size_t requests = 0;
};

// Runs argv pinned to core under GNU time, whose report gives the peak RSS
// and CPU of the program alone (a child's peak counted by this process
// would include this process's pages it was forked with); its standard
// output is read and handed back.
Run RunChild(const std::vector<std::string>& argv, int core,
             const std::vector<std::pair<std::string, std::string>>& env, const fs::path& work,
             std::string& out) {
  Run run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const std::string report = (work / "time.txt").string();
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    PinTo(core);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(pipeFds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    close(pipeFds[0]);
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M %U %S", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& arg : timed) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[65536];
  ssize_t n = 0;
  out.clear();
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    if (out.size() < 4096) out.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.wall = Since(start);
  size_t peakKb = 0;
  double user = 0, system = 0;
  FILE* times = std::fopen(report.c_str(), "r");
  const bool read =
      times != nullptr && std::fscanf(times, "%zu %lf %lf", &peakKb, &user, &system) == 3;
  if (times != nullptr) std::fclose(times);
  run.cpu = user + system;
  run.peakRss = peakKb * 1024;
  run.ok = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// An ovmsim process serving a generated site, pinned, stopped at destruction.
class SimProcess {
 public:
  SimProcess(const fs::path& work, size_t vmCount, int core, int latencyMs) : work_(work) {
    std::ofstream(work / "password") << kPassword << "\n";
    const std::string log = (work / "ovmsim.log").string();
    std::remove(log.c_str());
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      PinTo(core);
      const std::string pw = (work / "password").string();
      const std::string cert = (work / "manager.pem").string();
      const std::string latency = std::to_string(latencyMs);
      const std::string vms = std::to_string(vmCount);
      if (!freopen(log.c_str(), "w", stdout)) _exit(126);
      execl(OVMSIM_PATH, OVMSIM_PATH, "--listen", kAddress, "--password-file", pw.c_str(),
            "--cert-out", cert.c_str(), "--site", vms.c_str(), "--latency-ms", latency.c_str(),
            // --cold's refresh then ends as it is queued: the repository is
            // not left locked against the next round's refresh, and no job
            // ending mid-round changes the documents again.
            "--job-ms", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 3000 && !ready_; ++i) {
      usleep(100 * 1000);
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it stopped: its reason is in the log
        return;
      }
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ready_ = text.find("listening") != std::string::npos;
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string cert() const { return (work_ / "manager.pem").string(); }
  size_t PeakRss() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  // A control path of the simulator, as JSON text ("" on failure).
  std::string Control(const char* method, const std::string& path) const {
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = std::string("https://") + kAddress + ":7002/ovmsim/" + path;
    const std::string credentials = std::string(kUser) + ":" + kPassword;
    const std::string ca = cert();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok ? body : "";
  }
  void ResetRequests() const { Control("POST", "reset-requests"); }
  // Changes the documents (a repository refresh's job), so that the next
  // reads find no answer kept; false when the manager refused the refresh.
  bool DropAnswers() const {
    CURL* curl = curl_easy_init();
    const Fetched ids = Fetch(curl, std::string(kRestRoot) + "Repository/id", cert(), false);
    boost::json::error_code ec;
    const boost::json::value list = boost::json::parse(ids.body, ec);
    bool dropped = false;
    if (!ec && list.is_array() && !list.as_array().empty() && list.as_array()[0].is_object()) {
      const boost::json::value* value = list.as_array()[0].as_object().if_contains("value");
      if (value != nullptr && value->is_string()) {
        const std::string url =
            std::string(kRestRoot) + "Repository/" + value->as_string().c_str() + "/refresh";
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        dropped = Fetch(curl, url, cert(), false).ok;
      }
    }
    curl_easy_cleanup(curl);
    return dropped;
  }
  size_t RequestCount() const {
    boost::json::error_code ec;
    const boost::json::value state = boost::json::parse(Control("GET", "state"), ec);
    const boost::json::value* count = ec ? nullptr : state.as_object().if_contains("requestCount");
    return count != nullptr && count->is_int64() ? static_cast<size_t>(count->as_int64()) : 0;
  }

 private:
  fs::path work_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct Bytes {
  double inflated = 0, wire = 0;
};

// The bytes of the types' lists in one encoding, read once.
Bytes ListBytes(const SimProcess& sim, const std::vector<std::string>& types, bool gzip) {
  CURL* curl = curl_easy_init();
  Bytes bytes;
  for (const std::string& type : types) {
    const Fetched fetched = Fetch(curl, kRestRoot + type, sim.cert(), gzip);
    bytes.inflated += static_cast<double>(fetched.body.size());
    bytes.wire += static_cast<double>(fetched.wire);
  }
  curl_easy_cleanup(curl);
  return bytes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Result {
  double wall = 0, cpu = 0, peakRss = 0;
  size_t requests = 0;
};

// The rounds of one contender, and their medians.
struct Rounds {
  std::vector<double> walls, cpus, rss;
  std::vector<double> processWalls;  // the whole process, start and log-in included
  std::vector<size_t> requests;      // of every round
  Result Medians() const {
    Result result;
    result.wall = Median(walls);
    result.cpu = Median(cpus);
    result.peakRss = Median(rss);
    std::vector<double> counts(requests.begin(), requests.end());
    result.requests = static_cast<size_t>(Median(counts));
    return result;
  }
  // The requests of the rounds, "12" when all alike, else "11-14".
  std::string RequestRange() const {
    if (requests.empty()) return "-";
    const auto [least, most] = std::minmax_element(requests.begin(), requests.end());
    return *least == *most ? std::to_string(*least)
                           : std::to_string(*least) + "-" + std::to_string(*most);
  }
};

// a's wall time over b's, round by round: min, median, max.
struct Spread {
  double least = 0, median = 0, most = 0;
};
Spread PairedRatios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  Spread spread;
  if (ratios.empty()) return spread;
  spread.least = *std::min_element(ratios.begin(), ratios.end());
  spread.most = *std::max_element(ratios.begin(), ratios.end());
  spread.median = Median(ratios);
  return spread;
}

// The first two cores this process may run on (one twice when it has one).
std::pair<int, int> CallerCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int core = 0; core < CPU_SETSIZE && cores.size() < 2; ++core) {
      if (CPU_ISSET(core, &set)) cores.push_back(core);
    }
  }
  if (cores.empty()) return {-1, -1};
  return {cores.front(), cores.back()};
}

struct Options {
  std::vector<size_t> sizes = {1000, 10000, 30000};
  int rounds = 5;
  int simCore = CallerCores().first, clientCore = CallerCores().second;
  int latencyMs = 0;
  bool cold = false;
  bool check = false;
};

class Bench {
 public:
  Bench(const Options& options, const SimProcess& sim, const fs::path& work)
      : options_(options), sim_(sim), work_(work) {}

  // One round of a contender in a fresh process; false when it failed.
  bool Round(const std::string& name, bool gzip, size_t vmCount, Rounds& rounds) {
    const std::string encoding = gzip ? "gzip" : "identity";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    bool timesItself = true;
    if (name == "python") {
      argv = {"python3", OVM_BULK_ANCHOR, kAddress, sim_.cert(), "1", encoding};
      env = {{"OVM_PASSWORD", kPassword}};
    } else if (name == "vm-list" || name == "tree" || name == "connect") {
      const fs::path settings = work_ / (encoding + ".ini");
      std::ofstream(settings) << "[Morvant]\nbOracleVMCompressedAnswers = "
                              << (gzip ? "true" : "false") << "\n";
      argv = {OVMCTL_PATH, "--host", kAddress};
      if (name == "tree") {
        argv.push_back("tree");
      } else if (name == "connect") {
        argv.insert(argv.end(), {"manager", "show"});
      } else {
        argv.insert(argv.end(), {"vm", "list", "--details"});
      }
      env = {{"OVM_PASSWORD", kPassword},
             {"OVM_CA_FILE", sim_.cert()},
             {"OVM_SETTINGS_FILE", settings.string()},
             {"XDG_CACHE_HOME", (work_ / "cache").string()}};
      timesItself = false;
    } else {
      argv = {self, "--round", name, encoding, sim_.cert(), std::to_string(vmCount)};
    }
    if (options_.cold && !sim_.DropAnswers()) {
      std::fprintf(stderr, "%s (%s): the simulator's answers could not be dropped\n", name.c_str(),
                   encoding.c_str());
      return false;
    }
    sim_.ResetRequests();
    std::string out;
    const Run run = RunChild(argv, options_.clientCore, env, work_, out);
    if (!run.ok) {
      std::fprintf(stderr, "%s (%s) failed: %s\n", name.c_str(), encoding.c_str(), out.c_str());
      return false;
    }
    rounds.requests.push_back(sim_.RequestCount());
    rounds.walls.push_back(timesItself ? std::atof(out.c_str()) : run.wall);
    rounds.processWalls.push_back(run.wall);
    rounds.cpus.push_back(run.cpu);
    rounds.rss.push_back(static_cast<double>(run.peakRss));
    return true;
  }

 private:
  const Options& options_;
  const SimProcess& sim_;
  fs::path work_;
};

void PrintRow(size_t vms, const char* name, const char* encoding, const Rounds& rounds,
              const Bytes& bytes) {
  const Result r = rounds.Medians();
  char ratio[32] = "-";
  if (bytes.inflated > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", r.peakRss / bytes.inflated);
  std::printf("%7zu  %-8s %-8s %9.3f %9.3f %9.1f %9s %10.1f %9.1f %9s\n", vms, name, encoding,
              r.wall, r.cpu, r.peakRss / 1048576.0, rounds.RequestRange().c_str(),
              bytes.inflated / 1048576.0, bytes.wire / 1048576.0, ratio);
}

int Main(const Options& options) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path work = fs::temp_directory_path() / ("ovm-bulk-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  // Gone on every return, a failed round's included: it holds the password.
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removedAtEnd{work};
  std::printf(
      "Rounds: %d, each in a fresh process on core %d; ovmsim on core %d, %d ms latency, %s "
      "answers. Times in s (medians); RSS and bytes in MiB; requests: of every round; "
      "peak/recv: peak RSS over the inflated bytes.\n",
      options.rounds, options.clientCore, options.simCore, options.latencyMs,
      options.cold ? "cold" : "warm");
  std::printf("%7s  %-8s %-8s %9s %9s %9s %9s %10s %9s %9s\n", "VMs", "who", "encoding", "wall",
              "CPU", "peak RSS", "requests", "inflated", "wire", "peak/recv");
  int status = 0;
  std::vector<std::string> goals;
  struct PerVm {
    size_t vms;
    double seconds, bytes, peak;
  };
  std::vector<PerVm> treePerVm;
  auto goal = [&](bool met, const std::string& text) {
    goals.push_back(std::string(met ? "  met     " : "  NOT MET ") + text);
    if (!met) status = 1;
  };
  char line[256];
  for (size_t vmCount : options.sizes) {
    SimProcess sim(work, vmCount, options.simCore, options.latencyMs);
    if (!sim.ready()) {
      std::fprintf(stderr, "ovmsim did not start\n");
      return 1;
    }
    Bench bench(options, sim, work);
    for (const bool gzip : {false, true}) {
      const char* encoding = gzip ? "gzip" : "identity";
      const Bytes listBytes = ListBytes(sim, kVmListTypes, gzip);  // and the simulator keeps them
      const Bytes treeBytes = ListBytes(sim, kTreeTypes, gzip);
      // Round by round, every contender in turn: the machine's load drifts,
      // and each round's contenders then share it.
      const std::vector<std::string> names = {"connect", "library", "python",
                                              "floor",   "vm-list", "tree"};
      std::map<std::string, Rounds> rounds;
      for (int round = 0; round < options.rounds; ++round) {
        for (const std::string& name : names) {
          if (!bench.Round(name, gzip, vmCount, rounds[name])) return 1;
        }
      }
      std::map<std::string, Result> results;
      for (const std::string& who : names) {
        results[who] = rounds[who].Medians();
        PrintRow(vmCount, who.c_str(), encoding, rounds[who],
                 who == "tree"      ? treeBytes
                 : who == "connect" ? Bytes()
                                    : listBytes);
      }
      if (!gzip && vmCount <= 1000) {
        Rounds walk;
        if (!bench.Round("walk", false, vmCount, walk)) return 1;
        PrintRow(vmCount, "walk", encoding, walk, listBytes);
      }
      // Ratios inside each round, then their spread.
      // ovmctl's rows are whole processes, set against the floor's whole
      // process (its start, log-in and six lists); the others as they time
      // their reads.
      const auto paired = [&](const char* a, const char* b, const char* goalText, bool atMost,
                              double bound) {
        const bool whole = std::string(a) == "tree" || std::string(a) == "vm-list";
        const Spread spread = whole ? PairedRatios(rounds[a].processWalls, rounds[b].processWalls)
                                    : PairedRatios(rounds[a].walls, rounds[b].walls);
        std::snprintf(line, sizeof line,
                      "%zu VMs, %s: %s / %s per round %.2f / %.2f / %.2f (min / median / max; "
                      "%s %.2f)",
                      vmCount, encoding, a, b, spread.least, spread.median, spread.most, goalText,
                      bound);
        goal(atMost ? spread.median <= bound : spread.median >= bound, line);
      };
      paired("library", "floor", "<=", true, 1.0);
      paired("tree", "floor", "<=", true, 1.0);
      paired("vm-list", "floor", "<=", true, 1.0);
      if (options.latencyMs == 0) paired("python", "library", ">=", false, 2.5);
      for (const char* name : {"vm-list", "tree"}) {
        const double bytes = (std::string(name) == "tree" ? treeBytes : listBytes).inflated;
        const double above = (results[name].peakRss - results["connect"].peakRss) / bytes;
        std::snprintf(line, sizeof line,
                      "%zu VMs, %s: %s peak RSS above the connect's %.2f x the inflated bytes "
                      "(<= 2); the whole peak %.2f x",
                      vmCount, encoding, name, above, results[name].peakRss / bytes);
        goal(above <= 2, line);
      }
      std::snprintf(line, sizeof line, "%zu VMs, %s: a connected ovmctl %.1f MiB (< 12)", vmCount,
                    encoding, results["connect"].peakRss / 1048576.0);
      goal(results["connect"].peakRss < 12 * 1048576.0, line);
      if (!gzip) {
        // Memory per VM above what the program holds once connected: its
        // own 16 MB would otherwise count as the VMs' at 1,000.
        treePerVm.push_back(
            {vmCount, results["tree"].wall / static_cast<double>(vmCount),
             (results["tree"].peakRss - results["connect"].peakRss) / static_cast<double>(vmCount),
             results["tree"].peakRss / static_cast<double>(vmCount)});
      }
    }
    std::printf("%7zu  ovmsim peak RSS %.1f MiB\n", vmCount, sim.PeakRss() / 1048576.0);
  }
  if (treePerVm.size() > 1) {
    auto spread = [&](double PerVm::*member) {
      double least = 1e300, most = 0;
      for (const PerVm& p : treePerVm) {
        least = std::min(least, p.*member);
        most = std::max(most, p.*member);
      }
      return most / least;
    };
    std::snprintf(line, sizeof line,
                  "tree per VM across the sizes: time %.2f x, memory above the connect's %.2f x "
                  "apart (<= 1.5); the whole peak per VM %.2f x",
                  spread(&PerVm::seconds), spread(&PerVm::bytes), spread(&PerVm::peak));
    goal(spread(&PerVm::seconds) <= 1.5 && spread(&PerVm::bytes) <= 1.5, line);
  }
  std::printf("Goals:\n");
  for (const std::string& text : goals) std::printf("%s\n", text.c_str());
  curl_global_cleanup();
  return options.check ? status : 0;
}

std::vector<size_t> SizesFrom(const std::string& text) {
  std::vector<size_t> sizes;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const unsigned long size = std::strtoul(item.c_str(), nullptr, 10);
    if (size > 0 && size != ULONG_MAX) sizes.push_back(size);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  DebugLog::SetThreshold(-1);
  DebugLog::SetStderrEnabled(false);
  if (argc == 6 && std::strcmp(argv[1], "--round") == 0) {
    const std::string name = argv[2];
    const bool gzip = std::strcmp(argv[3], "gzip") == 0;
    const size_t vmCount = std::strtoul(argv[5], nullptr, 10);
    if (name == "floor") return FloorRound(gzip, argv[4]);
    return LibraryRound(gzip, argv[4], vmCount, name == "library");
  }
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--cold") {
      options.cold = true;
      continue;
    }
    if (flag == "--check") {
      options.check = true;
      continue;
    }
    if (i + 1 == argc) flag.clear();  // a flag below without its value
    ++i;
    if (flag == "--latency-ms") {
      options.latencyMs = std::max(0, std::atoi(argv[i]));
    } else if (flag == "--sizes") {
      options.sizes = SizesFrom(argv[i]);
    } else if (flag == "--rounds") {
      options.rounds = std::max(1, std::atoi(argv[i]));
    } else if (flag == "--cores") {
      std::sscanf(argv[i], "%d,%d", &options.simCore, &options.clientCore);
    } else {
      options.sizes.clear();  // the usage below
      break;
    }
  }
  if (options.sizes.empty()) {
    std::fprintf(stderr,
                 "usage: bulk_bench [--sizes N,N] [--rounds N] [--cores SIM,CLIENT] "
                 "[--latency-ms N] [--cold] [--check]\n");
    return 2;
  }
  return Main(options);
}
