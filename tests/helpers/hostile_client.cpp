// Runs one call of the library against a manager, in a process of its own,
// for the hostile-manager suite to measure: hostile_client HOST ACTION, with
// the settings file named by OVM_SETTINGS_FILE. ACTION is "connect" or
// "create-disk" (connect, then a disk whose job is waited for). Prints
// "ok=", "ms=" (the call's wall time), "error=" (the facade's last error)
// and "log=" (the library's Error lines), escaped to one line each.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "DebugLog.h"
#include "OracleVMWrapper.h"
#include "StringUtil.h"

using namespace OracleVMSDKWrapper;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_client HOST connect|create-disk\n");
    return 2;
  }
  const std::string host = argv[1];
  const std::string action = argv[2];
  std::mutex mutex;
  std::string errors;
  DebugLog::SetStderrEnabled(false);
  const int sink =
      DebugLog::AddSink([&](DebugLog::Kind kind, int, const std::string&, const std::string& text) {
        if (kind != DebugLog::Kind::Error) return;
        std::lock_guard<std::mutex> lock(mutex);
        errors += text + " | ";
      });

  const auto start = std::chrono::steady_clock::now();
  COracleVMWrapper facade;
  bool ok = facade.Connect(host, "admin", "hostile-test-password");
  if (ok && action == "create-disk") {
    SDiskInfoLib disk;
    disk.id.name = "hostile-disk";
    disk.size = 1ull << 30;
    disk.repositoryId.value = "0004fb0000030000aaaaaaaaaaaaaaaa";
    ok = facade.CreateDisk(disk, true);
  }
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  DebugLog::RemoveSink(sink);
  std::printf("ok=%d\nms=%lld\nerror=%s\nlog=%s\n", ok ? 1 : 0, ms,
              StringUtil::EscapeControls(facade.GetLastError()).c_str(),
              StringUtil::EscapeControls(errors).c_str());
  return 0;
}
