// Bulk reads against the object-by-object walk, and against a short Python
// script that reads the same lists (bench/anchors/bulk_walk.py).
//
// For generated sites of 1,000 and 10,000 VMs, served by an ovmsim process
// with 0 and 20 ms of latency a request, reads every VM with every detail
// (GetVMInfoList with VM_PROP_ALL) in bulk and object by object, several
// rounds in one run, and prints best and median wall time, the requests the
// simulator received, and the peak RSS of a bulk read against the bytes of
// the lists it received. The object-by-object walk of 10,000
// VMs at 20 ms (some 60,000 requests, twenty minutes) is not run: its time is
// estimated from its requests at 0 ms. Goals: bulk sends at most 10
// requests whatever the size; at 20 ms and 1,000 VMs it is at least 100 x
// faster than object by object; its peak RSS is at most 3 x the bytes
// received; at 0 ms it is at least 2 x faster than the script.
//   bulk_bench [--quick]   (--quick: the 1,000-VM site only)
// Memory is measured in a fresh process (bulk_bench --memory CERT VMS), so
// that what this one held before does not count.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "Inventory.h"
#include "OracleVMConnection.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"

using namespace OracleVMSDKWrapper;

namespace {

const char kAddress[] = "127.0.92.1";
const char kUser[] = "admin";
const char kPassword[] = "bench-only-password";
const char* const kBulkTypes[] = {"Vm",         "VmDiskMapping", "VirtualDisk", "StorageElement",
                                  "VirtualNic", "Server"};

namespace fs = std::filesystem;

struct Stats {
  std::vector<double> seconds;
  size_t requests = 0;
  size_t peakRss = 0;  // of a fresh process that connects and reads once
  size_t growth = 0;   // beyond what that process held once connected
  double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// A line of /proc/self/status in bytes: "VmHWM:" (peak resident set),
// "VmRSS:" (resident set now).
size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

// The memory mode: one bulk read in a fresh process, whose peak resident
// set then is the read's own; prints the peak and what the process held
// once connected.
int MemoryMode(const std::string& cert, size_t vmCount) {
  SettingsStore::SetOverride("Morvant", "sOracleVMCACertFile", cert);
  SettingsStore::SetOverride("Morvant", "bOracleVMBulkReads", "true");
  COracleVMWrapper facade;
  if (!facade.Connect(kAddress, kUser, kPassword)) return 1;
  const size_t connected = StatusBytes("VmRSS:");
  std::vector<SVMInfoLib> vms;
  if (!facade.GetVMInfoList(vms, VM_PROP_ALL) || vms.size() != vmCount) return 1;
  std::printf("%zu %zu\n", StatusBytes("VmHWM:"), connected);
  return 0;
}

// The memory mode run as a child of this one.
bool MeasureMemory(const std::string& cert, size_t vmCount, Stats& stats) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --memory '" + cert + "' " + std::to_string(vmCount);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  size_t peak = 0;
  size_t connected = 0;
  const bool read = std::fscanf(out, "%zu %zu", &peak, &connected) == 2;
  stats.peakRss = peak;
  stats.growth = peak - std::min(peak, connected);
  return pclose(out) == 0 && read;
}

// An ovmsim process serving a seed with a latency, stopped at destruction.
class SimProcess {
 public:
  SimProcess(const fs::path& work, const fs::path& seed, int latencyMs) : work_(work) {
    std::ofstream(work / "password") << kPassword << "\n";
    const std::string log = (work / "ovmsim.log").string();
    std::remove(log.c_str());
    const std::string latency = std::to_string(latencyMs);
    std::fflush(stdout);  // the child must not write this process's buffered lines again
    pid_ = fork();
    if (pid_ == 0) {
      const std::string pw = (work / "password").string();
      const std::string cert = (work / "manager.pem").string();
      if (!freopen(log.c_str(), "w", stdout)) _exit(126);
      execl(OVMSIM_PATH, OVMSIM_PATH, "--listen", kAddress, "--password-file", pw.c_str(),
            "--cert-out", cert.c_str(), "--seed", seed.c_str(), "--latency-ms", latency.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1200 && !ready_; ++i) {
      usleep(100 * 1000);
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
  size_t RequestCount() const {
    const std::string state = Control("GET", "state");
    const size_t at = state.find("\"requestCount\":");
    return at == std::string::npos ? 0 : std::stoull(state.substr(at + 15));
  }

 private:
  fs::path work_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Rounds of GetVMInfoList(VM_PROP_ALL) in one mode.
bool ReadRounds(const SimProcess& sim, bool bulk, int rounds, size_t vmCount, Stats& stats) {
  SettingsStore::SetOverride("Morvant", "bOracleVMBulkReads", bulk ? "true" : "false");
  COracleVMWrapper facade;
  if (!facade.Connect(kAddress, kUser, kPassword)) {
    std::fprintf(stderr, "Connect failed\n");
    return false;
  }
  for (int round = 0; round < rounds; ++round) {
    std::vector<SVMInfoLib> vms;
    sim.ResetRequests();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = facade.GetVMInfoList(vms, VM_PROP_ALL);
    stats.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    stats.requests = sim.RequestCount();
    if (!ok || vms.size() != vmCount) {
      std::fprintf(stderr, "GetVMInfoList failed: %s\n", facade.GetLastError().c_str());
      return false;
    }
  }
  return true;
}

// The bytes of the lists a bulk read receives, and the best time of their
// GETs alone (no parsing): the floor of any bulk read.
size_t BulkBytes(double& transferSeconds) {
  COracleVMConnection connection;
  SRestAnswer answer;
  if (!connection.connect(kAddress, kUser, kPassword, answer)) return 0;
  size_t bytes = 0;
  transferSeconds = 1e9;
  for (int round = 0; round < 5; ++round) {
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const char* type : kBulkTypes) {
      if (connection.send(HTTP_REQ_GET, type, "", answer)) bytes += answer.body.size();
    }
    transferSeconds =
        std::min(transferSeconds,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return bytes;
}

// The Python anchor's rounds, as it times them itself (the interpreter's
// start is not counted).
bool AnchorRounds(const SimProcess& sim, int rounds, size_t vmCount, Stats& stats) {
  setenv("OVM_PASSWORD", kPassword, 1);
  const std::string command = std::string("python3 '") + OVM_BULK_ANCHOR + "' " + kAddress + " '" +
                              sim.cert() + "' " + std::to_string(rounds);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  double seconds = 0;
  size_t vms = 0;
  size_t requests = 0;
  while (std::fscanf(out, "%lf %zu %zu", &seconds, &vms, &requests) == 3) {
    stats.seconds.push_back(seconds);
    stats.requests = requests;
  }
  unsetenv("OVM_PASSWORD");
  return pclose(out) == 0 && vms == vmCount && !stats.seconds.empty();
}

void PrintRow(size_t vms, int latency, const char* mode, const Stats& stats, double bytes) {
  char ratio[32] = "-";
  if (bytes > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", stats.peakRss / bytes);
  std::printf("%7zu %6d ms  %-11s %10.3f %10.3f %9zu %9.1f %9.1f %8s\n", vms, latency, mode,
              stats.Best(), stats.Median(), stats.requests, stats.peakRss / 1048576.0,
              stats.growth / 1048576.0, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  DebugLog::SetThreshold(-1);
  DebugLog::SetStderrEnabled(false);
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
    return MemoryMode(argv[2], std::strtoul(argv[3], nullptr, 10));
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const fs::path work = fs::temp_directory_path() / ("ovm-bulk-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::printf("%7s %9s  %-11s %10s %10s %9s %9s %9s %8s\n", "VMs", "latency", "mode", "best s",
              "median s", "requests", "peak MB", "growth MB", "peak/recv");
  int status = 0;
  std::vector<size_t> sizes = {1000};
  if (!quick) sizes.push_back(10000);
  for (size_t vmCount : sizes) {
    const fs::path seed = work / "seed.json";
    std::ofstream(seed) << ovmsim::Inventory::GenerateSeed(static_cast<int>(vmCount));
    double bulkAt20 = 0;
    double walkAt20 = 0;
    double walkAt0PerRequest = 0;
    size_t walkRequestsAt0 = 0;
    for (int latency : {0, 20}) {
      SimProcess sim(work, seed, latency);
      if (!sim.ready()) {
        std::fprintf(stderr, "ovmsim did not start\n");
        return 1;
      }
      SettingsStore::SetOverride("Morvant", "sOracleVMCACertFile", sim.cert());
      double transfer = 0;
      const double bytes = static_cast<double>(BulkBytes(transfer));
      std::printf("%7zu %6d ms  %-11s %10.3f %21s %.1f MB received\n", vmCount, latency,
                  "GETs only", transfer, "", bytes / 1048576.0);
      Stats bulk;
      Stats walk;
      Stats anchor;
      if (!ReadRounds(sim, true, 7, vmCount, bulk) || !MeasureMemory(sim.cert(), vmCount, bulk)) {
        return 1;
      }
      PrintRow(vmCount, latency, "bulk", bulk, bytes);
      const bool walkRuns = latency == 0 || vmCount <= 1000;
      if (walkRuns) {
        if (!ReadRounds(sim, false, latency == 0 ? 3 : 1, vmCount, walk)) return 1;
        PrintRow(vmCount, latency, "per-object", walk, 0);
      }
      if (!AnchorRounds(sim, 7, vmCount, anchor)) {
        std::fprintf(stderr, "the Python anchor failed (python3 with requests is needed)\n");
        status = 1;
      } else {
        PrintRow(vmCount, latency, "python", anchor, 0);
      }
      if (latency == 0) {
        walkRequestsAt0 = walk.requests;
        walkAt0PerRequest = walk.Best() / static_cast<double>(walk.requests);
        std::printf(
            "        goals: bulk requests %zu (<= 10), peak RSS %.2f x received (<= 3; "
            "growth during the read %.2f x), bulk %.1f x faster than python (>= 2)\n",
            bulk.requests, bulk.peakRss / bytes, bulk.growth / bytes,
            anchor.seconds.empty() ? 0.0 : anchor.Best() / bulk.Best());
      } else {
        bulkAt20 = bulk.Best();
        walkAt20 = walkRuns ? walk.Best()
                            : static_cast<double>(walkRequestsAt0) * (walkAt0PerRequest + 0.020);
        std::printf("        goals: bulk %.0f x faster than per-object%s (>= 100 at 1,000 VMs)\n",
                    walkAt20 / bulkAt20,
                    walkRuns ? "" : " (estimated: requests x (0 ms time + 20 ms))");
      }
    }
  }
  SettingsStore::ClearOverride("Morvant", "bOracleVMBulkReads");
  fs::remove_all(work);
  curl_global_cleanup();
  return status;
}
