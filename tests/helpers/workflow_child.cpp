// Runs one journaled workflow of the facade against a manager and, when
// told, kills itself with SIGKILL at one step: at the first poll of its
// n-th job (the write sent and accepted, the job running) or when its n-th
// job ends. The crash test runs it in a process of its own.
//
//   workflow_child HOST clone SOURCE NEWNAME (none | poll:N | end:N)
//   workflow_child HOST delete VM - (...)          VM deleted with its disks
//   workflow_child HOST map VM DISK,DISK (...)     MapDiskList
//   workflow_child HOST unmap VM DISK,DISK (...)   UnmapDiskList
//
// The password comes from OVM_PASSWORD, the CA file and journal folder from
// OVM_CA_FILE and OVM_JOURNAL_DIR. Prints the number of jobs it saw; exits
// 0 when the workflow succeeded.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"

using namespace OracleVMSDKWrapper;
using namespace OracleVMSettingKeys;

int main(int argc, char** argv) {
  const std::set<std::string> actions = {"clone", "delete", "map", "unmap"};
  if (argc != 6 || actions.count(argv[2]) == 0) {
    std::cerr << "usage: workflow_child HOST (clone|delete|map|unmap) OBJECT ARG "
                 "(none|poll:N|end:N)\n";
    return 2;
  }
  const char* password = std::getenv("OVM_PASSWORD");
  const char* caFile = std::getenv("OVM_CA_FILE");
  const char* journalDir = std::getenv("OVM_JOURNAL_DIR");
  if (password == nullptr || caFile == nullptr || journalDir == nullptr) return 2;
  SettingsStore::SetOverride(kSection, kCACertFile, caFile);
  SettingsStore::SetOverride(kSection, kJournalDir, journalDir);
  SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "0");

  const std::string killAt = argv[5];
  const bool atEnd = killAt.rfind("end:", 0) == 0;
  const int killJob = killAt == "none" ? 0 : std::atoi(killAt.c_str() + killAt.find(':') + 1);

  COracleVMWrapper facade;
  if (!facade.Connect(argv[1], "admin", password)) {
    std::cerr << facade.GetConnectError() << "\n";
    return 3;
  }
  std::set<std::string> jobs;
  facade.SetJobObserver([&](const SJobProgress& progress) {
    if (jobs.insert(progress.jobId).second) std::cout << "JOB " << progress.description << "\n";
    if (static_cast<int>(jobs.size()) == killJob && progress.finished == atEnd) {
      raise(SIGKILL);
    }
  });
  const std::string action = argv[2];
  std::vector<SDiskInfoLib> disks;
  for (std::stringstream list(argv[4]); list.good();) {
    SDiskInfoLib disk;
    std::getline(list, disk.id.value, ',');
    if (!disk.id.value.empty()) disks.push_back(disk);
  }
  SVMInfoLib vm(argv[3], "");
  SVMInfoLib clone;
  clone.id.name = argv[4];
  const bool ok = action == "clone"    ? facade.CloneVM(vm, clone, false)
                  : action == "delete" ? facade.DeleteVM(vm, true)
                  : action == "map"    ? facade.MapDiskList(vm, disks)
                                       : facade.UnmapDiskList(vm, disks);
  std::cout << "JOBS " << jobs.size() << "\n";
  if (!ok) std::cerr << facade.GetLastError() << "\n";
  return ok ? 0 : 1;
}
