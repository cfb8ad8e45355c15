// How ovmctl reaches a manager: options, the password, TLS settings, the
// log, and the embedded simulator for --sim.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OracleVMWrapper.h"
#include "Simulator.h"

namespace ovmctl {

enum ExitCode { kOk = 0, kRefused = 1, kUsage = 2, kNoConnection = 3 };

struct GlobalOptions {
  std::string host;
  std::string user;
  std::string passwordFile;
  std::string caFile;
  std::string logFile;
  std::string jobTimeoutMins;
  std::string pollSecs;
  bool insecure = false;
  bool json = false;
  bool sim = false;
  bool quiet = false;
  bool version = false;
  int verbosity = 0;
};

// Parses the global options in front of the command; the rest are left in
// args. Returns false with a message for a usage error.
bool ParseGlobalOptions(std::vector<std::string>& args, GlobalOptions& options, std::string& error);

class Session {
 public:
  explicit Session(const GlobalOptions& options);
  ~Session();

  // Applies the settings, finds the password, starts the simulator when
  // asked, and connects: kOk, or kUsage / kNoConnection with error saying
  // what to do.
  int Open(std::string& error);
  OracleVMSDKWrapper::COracleVMWrapper& facade() { return *facade_; }

 private:
  bool ReadPassword(std::string& password, std::string& error);
  bool StartSimulator(std::string& error);
  // The workflow journal's folder, unless the settings name one.
  void SetJournalFolder();
  // Connects, and on failure tells why.
  bool ConnectFacade(const std::string& password, std::string& error);

  GlobalOptions options_;
  std::unique_ptr<ovmsim::Simulator> simulator_;
  std::string simCertFile_;
  std::string simPassword_;
  std::unique_ptr<OracleVMSDKWrapper::COracleVMWrapper> facade_;
};

}  // namespace ovmctl
