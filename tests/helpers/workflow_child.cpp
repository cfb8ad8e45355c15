// Runs one journaled workflow of the facade against a manager and, when
// told, kills itself with SIGKILL at one step: at the first poll of its
// n-th job (the write sent and accepted, the job running) or when its n-th
// job ends. The crash test runs it in a process of its own.
//
//   workflow_child HOST clone SOURCE NEWNAME (none | poll:N | end:N)
//
// The password comes from OVM_PASSWORD, the CA file and journal folder from
// OVM_CA_FILE and OVM_JOURNAL_DIR. Prints the number of jobs it saw; exits
// 0 when the workflow succeeded.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"

using namespace OracleVMSDKWrapper;
using namespace OracleVMSettingKeys;

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[2]) != "clone") {
    std::cerr << "usage: workflow_child HOST clone SOURCE NEWNAME (none|poll:N|end:N)\n";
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
  SVMInfoLib source(argv[3], "");
  SVMInfoLib clone;
  clone.id.name = argv[4];
  const bool ok = facade.CloneVM(source, clone, false);
  std::cout << "JOBS " << jobs.size() << "\n";
  if (!ok) std::cerr << facade.GetLastError() << "\n";
  return ok ? 0 : 1;
}
