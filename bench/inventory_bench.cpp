// The cost of the library's inventory walk against the transport's own limit.
//
// Starts ovmsim in-process with a generated site of 1,000 VMs, reads every VM
// with every detail through the facade (GetVMInfoList with VM_PROP_ALL), then
// sends exactly the same GETs, taken from the simulator's records and with
// the library's headers, in a plain libcurl loop on one reused handle, and
// once more through the library's connection alone (no parsing), which
// splits the difference between transport and walk. Several rounds run in
// one process; wall time and the client thread's CPU time are printed, and
// the ratio as best against best and as the median of the rounds.
//
// Requests the walk sends, from the fill algorithms:
//   1 (the full "Vm" list)
//   + for each VM: its mappings (one refresh each)
//                  + the mappings with a virtual disk + those with a storage element
//                  + its network cards
//                  + 1 when it has a server (read with no details of its own)
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "Inventory.h"
#include "OracleVMConnection.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "Simulator.h"

using namespace OracleVMSDKWrapper;

namespace {

const int kVmCount = 1000;
const int kRounds = 9;
const char kAddress[] = "127.0.91.1";
const char kUser[] = "admin";
const char kPassword[] = "bench-only-password";

// Wall time, and the CPU time of the calling thread (the client's own work,
// whatever the simulator's threads and the machine's load do).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

template <class F>
bool Measure(Timing& timing, F run) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  const bool ok = run();
  timing.cpu = ThreadCpuSeconds() - cpuStart;
  timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return ok;
}

void KeepBest(Timing& best, const Timing& round) {
  best.wall = std::min(best.wall, round.wall);
  best.cpu = std::min(best.cpu, round.cpu);
}

size_t ExpectedRequests(const std::vector<SVMInfoLib>& vms) {
  size_t requests = 1;
  for (const SVMInfoLib& vm : vms) {
    requests += vm.vmDiskMappingIds.size() + vm.virtualNicIds.size();
    for (const SDiskMappingInfoLib& mapping : vm.vmDiskMappingIds) {
      requests += !mapping.virtualDiskId.uri.empty();
      requests += !mapping.storageElementId.uri.empty();
    }
    requests += !vm.serverId.uri.empty();
  }
  return requests;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GETs each URL in order on one handle; false at the first failure.
bool RawLoop(CURL* curl, const std::vector<std::string>& urls) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (const std::string& url : urls) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      std::fprintf(stderr, "raw GET %s failed (status %ld)\n", url.c_str(), status);
      return false;
    }
  }
  return true;
}

// The same GETs through the library's connection alone, bodies not parsed:
// what the walk costs beyond the transport is the rest.
bool ConnectionLoop(COracleVMConnection& connection, const std::vector<std::string>& urls) {
  SRestAnswer answer;
  for (const std::string& url : urls) {
    if (!connection.send(HTTP_REQ_GET, url, "", answer)) return false;
  }
  return true;
}

}  // namespace

int main() {
  // Detail lines are not wanted on the terminal while timing.
  DebugLog::SetThreshold(1);

  const std::string certFile = (std::filesystem::temp_directory_path() /
                                ("ovm-inventory-bench-" + std::to_string(getpid()) + ".pem"))
                                   .string();
  ovmsim::Options options;
  options.address = kAddress;
  options.user = kUser;
  options.password = kPassword;
  options.writeCertTo = certFile;
  options.emptyInventory = true;
  ovmsim::Simulator sim(options);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "ovmsim did not start: %s\n", error.c_str());
    return 1;
  }
  if (!sim.inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(kVmCount), &error)) {
    std::fprintf(stderr, "seed not loaded: %s\n", error.c_str());
    return 1;
  }
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kCACertFile,
                             certFile);

  COracleVMWrapper facade;
  if (!facade.Connect(kAddress, kUser, kPassword)) {
    std::fprintf(stderr, "Connect failed\n");
    return 1;
  }

  COracleVMConnection connection;
  SRestAnswer managers;
  if (!connection.connect(kAddress, kUser, kPassword, managers)) {
    std::fprintf(stderr, "connection failed\n");
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_CAINFO, certFile.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERPWD, (std::string(kUser) + ":" + kPassword).c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);

  std::vector<SVMInfoLib> vms;
  std::vector<std::string> urls;
  size_t expected = 0;
  Timing bestLibrary{1e9, 1e9};
  Timing bestRaw{1e9, 1e9};
  Timing bestGets{1e9, 1e9};
  std::vector<double> ratios;  // library / raw, round by round
  for (int round = 0; round < kRounds; ++round) {
    sim.ClearRequests();
    Timing library;
    if (!Measure(library, [&] { return facade.GetVMInfoList(vms, VM_PROP_ALL); })) {
      std::fprintf(stderr, "GetVMInfoList failed: %s\n", facade.GetLastError().c_str());
      return 1;
    }
    const std::vector<ovmsim::RecordedRequest> requests = sim.Requests();
    urls.clear();
    for (const ovmsim::RecordedRequest& request : requests) {
      urls.push_back(std::string("https://") + kAddress + ":" + std::to_string(options.port) +
                     request.target);
    }
    expected = ExpectedRequests(vms);

    if (round == 0) {
      // The library's own headers, so that the server does the same work;
      // curl adds Host, and the session cookie comes from its cookie engine.
      for (const auto& header : requests.back().headers) {
        if (header.first != "Host" && header.first != "Cookie" && header.first != "Authorization") {
          headers = curl_slist_append(headers, (header.first + ": " + header.second).c_str());
        }
      }
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // Connect and log in once, as the facade's Connect did; later
      // requests carry the session cookie only, like the facade's.
      if (!RawLoop(curl, {urls.front()})) return 1;
      curl_easy_setopt(curl, CURLOPT_USERPWD, nullptr);
    }
    Timing raw;
    if (!Measure(raw, [&] { return RawLoop(curl, urls); })) return 1;
    Timing gets;
    if (!Measure(gets, [&] { return ConnectionLoop(connection, urls); })) return 1;
    std::printf(
        "round %d: library %.3f s (cpu %.3f), raw %.3f s (cpu %.3f), gets %.3f s (cpu %.3f)\n",
        round + 1, library.wall, library.cpu, raw.wall, raw.cpu, gets.wall, gets.cpu);
    ratios.push_back(library.wall / raw.wall);
    KeepBest(bestLibrary, library);
    KeepBest(bestRaw, raw);
    KeepBest(bestGets, gets);
  }

  const double perRequest = 1e6 / urls.size();
  std::printf("VMs read:            %zu\n", vms.size());
  std::printf("requests sent:       %zu (expected from the algorithms: %zu)\n", urls.size(),
              expected);
  std::printf("library walk (best): %.3f s, %.1f us a request (client cpu %.1f us)\n",
              bestLibrary.wall, bestLibrary.wall * perRequest, bestLibrary.cpu * perRequest);
  std::printf("raw libcurl (best):  %.3f s, %.1f us a request (client cpu %.1f us)\n", bestRaw.wall,
              bestRaw.wall * perRequest, bestRaw.cpu * perRequest);
  std::printf("connection GETs:     %.3f s, %.1f us a request (client cpu %.1f us)\n",
              bestGets.wall, bestGets.wall * perRequest, bestGets.cpu * perRequest);
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "ratio (wall):        %.3f best against best, %.3f median of the rounds "
      "(goal: at most 1.25)\n",
      bestLibrary.wall / bestRaw.wall, ratios[ratios.size() / 2]);
  std::printf("ratio (client cpu):  %.3f best against best\n", bestLibrary.cpu / bestRaw.cpu);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  std::remove(certFile.c_str());
  return urls.size() == expected ? 0 : 2;
}
