// Reading a full "Vm" list: ParseList<SVMInfoLib> against Boost.JSON's
// parser alone on the same text, and the peak memory of the ParseList run.
//
// The list holds 10,000 VM documents in the real manager's form (every
// member a manager sends, most of which the reader skips), about 20 MB.
// Goal: ParseList at least 0.6 of the parse-alone throughput, with a peak
// of at most three times the text's size.
#include <malloc.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "OracleVMParser.h"

// ---- Heap accounting: every allocation of the process passes here ----

namespace {

// Sums of usable block sizes, not of the sizes asked for. They are plain variables without a lock,
// so they stay right only while one thread at a time allocates and frees.
size_t liveBytes = 0;
size_t peakBytes = 0;

// A failed malloc becomes bad_alloc here, because these forms of operator new may not return null.
// Counting the usable size lets Uncounted subtract exactly the same amount later without storing a
// size beside each block.
void* Counted(void* p) {
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  liveBytes += malloc_usable_size(p);
  peakBytes = std::max(peakBytes, liveBytes);
  return p;
}

void Uncounted(void* p) {
  if (p != nullptr) {
    // Must come before free: the size can't be asked of a block already released.
    liveBytes -= malloc_usable_size(p);
    free(p);
  }
}

// Rounds the size up to a multiple of the alignment, as aligned_alloc traditionally requires: 100
// bytes at alignment 64 give 163 / 64 * 64 = 128.
size_t Aligned(size_t size, std::align_val_t align) {
  size_t a = static_cast<size_t>(align);
  return (size + a - 1) / a * a;
}

}  // namespace

// These replace the global operators, so allocations inside Boost.JSON and the standard containers
// are counted too. New and delete have to be replaced together, or liveBytes would drift. Direct
// malloc calls are not counted.
void* operator new(size_t size) { return Counted(malloc(size)); }
void* operator new[](size_t size) { return Counted(malloc(size)); }
void* operator new(size_t size, std::align_val_t align) {
  return Counted(aligned_alloc(static_cast<size_t>(align), Aligned(size, align)));
}
void* operator new[](size_t size, std::align_val_t align) {
  return Counted(aligned_alloc(static_cast<size_t>(align), Aligned(size, align)));
}
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
// The size passed in is ignored; Uncounted asks the heap, so sized and unsized deletes subtract
// the same.
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can share Uncounted.
void operator delete(void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Uncounted(p); }

namespace {

namespace json = boost::json;

const char kBase[] = "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/";

// Pads with zeros to at least the given digits, so Hex(10, 2) is "0a"; a longer value is not cut.
std::string Hex(unsigned long long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llx", digits, value);
  return text;
}

// An id in the manager's form: 0004fb0000 + type code + 0000 + 16 hex digits.
std::string ManagerId(const char* typeCode, unsigned long long n) {
  // Multiplying by an odd number modulo 2^64 is one-to-one, so different n give different ids with
  // scattered digits, and every run produces the same text. With n = 0 the last 16 digits are all
  // zero.
  return std::string("0004fb0000") + typeCode + "0000" + Hex(n * 0x9e3779b97f4a7c15ULL, 16);
}

json::object Ref(const std::string& type, const std::string& value, const std::string& name) {
  return json::object{{"type", "com.oracle.ovm.mgr.ws.model." + type},
                      {"value", value},
                      {"uri", std::string(kBase) + type + "/" + value},
                      {"name", name}};
}

// Uses the numbers first to first + count - 1, so callers must space their first values to keep
// ids apart.
json::array Refs(const std::string& type, const char* code, unsigned long long first, int count,
                 const std::string& namePrefix) {
  json::array refs;
  for (int i = 0; i < count; ++i) {
    refs.push_back(Ref(type, ManagerId(code, first + i), namePrefix + std::to_string(i)));
  }
  return refs;
}

// One VM in the member order and with the members of a real manager's answer.
json::object Vm(unsigned n) {
  const std::string id = ManagerId("06", n);
  const std::string name = "vm-" + std::to_string(n) + ".0";
  // Every third VM, starting with n = 0, is stopped; this also decides serverId and the current
  // memory, CPU count and domain id below.
  const bool running = n % 3 != 0;
  json::object vm;
  vm["id"] = Ref("Vm", id, name);
  vm["name"] = name;
  vm["description"] = n % 5 == 0 ? "Application server of the accounting department" : "";
  vm["locked"] = false;
  vm["readOnly"] = false;
  vm["generation"] = 20 + n % 40;
  vm["userData"] = json::array();
  vm["resourceGroupIds"] = json::array();
  vm["vmRunState"] = running ? "RUNNING" : "STOPPED";
  vm["cpuPriority"] = 50;
  // Cycles through 512, 1024, 2048 and 4096.
  vm["memory"] = 512 << (n % 4);
  vm["memoryLimit"] = 512 << (n % 4);
  vm["hugePagesEnabled"] = false;
  vm["cpuCount"] = 1 + n % 4;
  vm["cpuCountLimit"] = 1 + n % 4;
  vm["cpuUtilizationCap"] = 100;
  vm["highAvailability"] = false;
  vm["bootOrder"] = json::array{"CDROM", "DISK"};
  vm["vmMouseType"] = "OS_DEFAULT";
  vm["osType"] = n % 2 ? "Oracle Linux 7" : "Other Linux";
  vm["vmDomainType"] = "XEN_HVM";
  vm["diskLimit"] = 4;
  int disks = n % 4 == 0 ? 2 : 1;  // most VMs of a real site have one disk
  json::array mappings;
  for (int i = 0; i < disks; ++i) {
    // Four numbers are set aside per VM and at most two used, so ids never collide: VM 0 takes 0
    // and 1, VM 1 takes 4.
    mappings.push_back(Ref("VmDiskMapping", ManagerId("13", n * 4 + i),
                           "Mapping for disk Id (" + ManagerId("12", n * 4 + i) + ".img)"));
  }
  vm["vmDiskMappingIds"] = std::move(mappings);
  // Two numbers per VM cover the larger count: VM 8 takes 16 and 17, VM 9 takes 18.
  vm["virtualNicIds"] = Refs("VirtualNic", "07", n * 2, n % 8 == 0 ? 2 : 1, "00:21:f6:0f:d6:");
  // Taking n modulo 7 makes many VMs refer to the same repository, with an identical id and name
  // each time.
  vm["repositoryId"] = Ref("Repository", ManagerId("03", n % 7), "repo-" + std::to_string(n % 7));
  vm["serverPoolId"] = Ref("ServerPool", ManagerId("02", n % 3), "pool-" + std::to_string(n % 3));
  vm["networkInstallPath"] = "";
  vm["vmCloneDefinitionIds"] = json::array();
  vm["origin"] = "";
  vm["keymapName"] = "en-us";
  if (running) {
    const std::string server = "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:" + Hex(n % 16, 2);
    vm["serverId"] = Ref("Server", server, "oracle-vm-server-" + std::to_string(n % 16));
  } else {
    // A stopped VM keeps the member but with JSON null, so the reader meets both forms.
    vm["serverId"] = nullptr;
  }
  vm["sslVncPort"] = std::to_string(6900 + n % 100);
  vm["sslTtyPort"] = std::to_string(10000 + n % 100);
  vm["affinityGroupIds"] = json::array();
  vm["osVersion"] = nullptr;
  vm["kernelVersion"] = nullptr;
  vm["guestDriverVersion"] = nullptr;
  vm["vmApiVersion"] = nullptr;
  vm["vmStartPolicy"] = "BEST_SERVER";
  vm["currentMemory"] = running ? (515 << (n % 4)) : 0;
  vm["currentCpuCount"] = running ? 1 + n % 4 : 0;
  vm["currentDomainId"] = running ? static_cast<int>(n % 200) : 0;
  vm["architecture"] = nullptr;
  vm["restartActionOnCrash"] = "RESTART";
  vm["restartActionOnPowerOff"] = "STOP";
  vm["restartActionOnRestart"] = "RESTART";
  return vm;
}

// The tree built here is freed on return, so only the serialized text is still live when main
// takes its memory baseline.
std::string VmList(unsigned count) {
  json::array list;
  for (unsigned n = 0; n < count; ++n) {
    list.push_back(Vm(n));
  }
  return json::serialize(list);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Best of a few runs, in seconds.
template <class Run>
double Best(int runs, Run run) {
  // The minimum is kept because other load on the machine can only add time. With no runs the
  // starting value would be returned.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

}  // namespace

int main() {
  const unsigned kVms = 10000;
  const int kRuns = 7;
  const std::string text = VmList(kVms);
  const double megabytes = text.size() / 1e6;
  std::printf("Vm list: %u documents, %.1f MB\n", kVms, megabytes);

  OracleVMSDKWrapper::COracleVMParser parser;
  std::vector<OracleVMSDKWrapper::SVMInfoLib> vms;

  // Peak memory of one ParseList, beyond what was live before it.
  const size_t before = liveBytes;
  // Without this reset the peak would still be the one reached while the list was generated.
  peakBytes = liveBytes;
  if (!parser.ParseList(text, vms) || vms.size() != kVms) {
    std::fprintf(stderr, "ParseList failed\n");
    return 1;
  }
  // The text was live before the baseline, so it is not part of this ratio.
  const double peakRatio = static_cast<double>(peakBytes - before) / text.size();
  // Works because vms still holds the records: what remains above the baseline is what the call
  // left behind.
  const double recordsRatio = static_cast<double>(liveBytes - before) / text.size();

  const double parseAlone = Best(kRuns, [&] {
    json::value value = json::parse(text);
    // Checks the result in each run; freeing the value at the end of the lambda is timed as well.
    if (!value.is_array()) std::abort();
  });
  const double parseArena = Best(kRuns, [&] {
    // Declared before the value so that it outlives it; the memory goes back in one go when the
    // arena ends.
    json::monotonic_resource arena;
    json::value value = json::parse(text, &arena);
    if (!value.is_array()) std::abort();
  });
  const double parseList = Best(kRuns, [&] {
    // A fresh vector per run, so its growth and release are timed every time.
    std::vector<OracleVMSDKWrapper::SVMInfoLib> records;
    if (!parser.ParseList(text, records)) std::abort();
  });

  // A second parser, so the reading mode set here can't affect the other one.
  OracleVMSDKWrapper::COracleVMParser treeParser;
  treeParser.SetListReading(OracleVMSDKWrapper::COracleVMParser::ListReading::kTrees);
  const double parseTrees = Best(kRuns, [&] {
    std::vector<OracleVMSDKWrapper::SVMInfoLib> records;
    if (!treeParser.ParseList(text, records)) std::abort();
  });

  std::printf("boost::json::parse alone:               %7.1f MB/s\n", megabytes / parseAlone);
  std::printf("boost::json::parse alone, monotonic:    %7.1f MB/s\n", megabytes / parseArena);
  std::printf("ParseList<SVMInfoLib>:                  %7.1f MB/s\n", megabytes / parseList);
  std::printf("ParseList<SVMInfoLib>, element trees:   %7.1f MB/s\n", megabytes / parseTrees);
  // Throughputs divide as inverse times: 0.06 s alone against 0.10 s for ParseList gives 0.60. The
  // goals are only printed; missing one doesn't change the exit code.
  std::printf("ratio ParseList / parse alone:          %7.2f (goal at least 0.60)\n",
              parseAlone / parseList);
  std::printf("ratio ParseList / parse alone monotonic:%7.2f\n", parseArena / parseList);
  std::printf("peak memory of ParseList / text size:   %7.2f (goal at most 3.00)\n", peakRatio);
  std::printf("records kept after ParseList / text:    %7.2f\n", recordsRatio);
  return 0;
}
