// Runs one call of the library against a manager, in a process of its own,
// for the hostile-manager suite to measure: hostile_client HOST ACTION, with
// the settings file named by OVM_SETTINGS_FILE. ACTION is "connect",
// "create-disk" (connect, then a disk whose job is waited for) or "vm-list"
// (connect, then the VM list). OVM_TEST_PASSWORD replaces the password;
// OVM_TEST_ADDRESS_SPACE_MB limits the process's address space. Prints
// "ok=", "ms=" (the call's wall time), "error=" (the facade's last error,
// or its connect error), "detail=" (of a VM list: its size and the first
// VM's memory, CPUs and run state if any) and "log=" (every line the library logged, its
// kind first), escaped to one line each.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "DebugLog.h"
#include "OracleVMWrapper.h"
#include "StringUtil.h"

using namespace OracleVMSDKWrapper;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_client HOST connect|create-disk|vm-list\n");
    return 2;
  }
  const std::string host = argv[1];
  const std::string action = argv[2];
  std::mutex mutex;
  std::string errors;
  DebugLog::SetStderrEnabled(false);
  const int sink =
      DebugLog::AddSink([&](DebugLog::Kind kind, int, const std::string&, const std::string& text) {
        const char* name = kind == DebugLog::Kind::Error     ? "Error"
                           : kind == DebugLog::Kind::Warning ? "Warning"
                                                             : "Detail";
        std::lock_guard<std::mutex> lock(mutex);
        errors += std::string(name) + ": " + text + " | ";
      });
  const char* password = std::getenv("OVM_TEST_PASSWORD");
  if (const char* limit = std::getenv("OVM_TEST_ADDRESS_SPACE_MB")) {
    const rlim_t bytes = static_cast<rlim_t>(std::atoll(limit)) << 20;
    const rlimit space = {bytes, bytes};
    setrlimit(RLIMIT_AS, &space);
  }

  const auto start = std::chrono::steady_clock::now();
  COracleVMWrapper facade;
  const bool connected =
      facade.Connect(host, "admin", password ? password : "hostile-test-password");
  bool ok = connected;
  std::string detail;
  if (ok && action == "create-disk") {
    SDiskInfoLib disk;
    disk.id.name = "hostile-disk";
    disk.size = 1ull << 30;
    disk.repositoryId.value = "0004fb0000030000aaaaaaaaaaaaaaaa";
    ok = facade.CreateDisk(disk, true);
  }
  if (ok && action == "vm-list") {
    std::vector<SVMInfoLib> vms;
    ok = facade.GetVMInfoList(vms, VM_PROP_VM_DISK_LIST);
    detail = "count " + std::to_string(vms.size());
    if (!vms.empty()) {
      detail +=
          " memory " + std::to_string(vms[0].memory) + " cpus " + std::to_string(vms[0].cpuCount);
      if (!vms[0].vmRunState.empty()) detail += " state " + vms[0].vmRunState;
    }
  }
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  DebugLog::RemoveSink(sink);
  std::printf(
      "ok=%d\nms=%lld\nerror=%s\ndetail=%s\nlog=%s\n", ok ? 1 : 0, ms,
      StringUtil::EscapeControls(connected ? facade.GetLastError() : facade.GetConnectError())
          .c_str(),
      detail.c_str(), StringUtil::EscapeControls(errors).c_str());
  return 0;
}
