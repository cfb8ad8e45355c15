// How ovmctl reaches a manager: options, the password, TLS settings, the
// log, and the embedded simulator for --sim.
#pragma once

#include <OracleVMSDKWrapper/OracleVMWrapper.h>
#include <OracleVMSDKWrapper/ovmsim/Simulator.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SessionCache.h"

namespace ovmctl {

using namespace OracleVMSDKWrapper;

enum ExitCode { kOk = 0, kRefused = 1, kUsage = 2, kNoConnection = 3, kInterrupted = 130 };

struct GlobalOptions {
  std::string host;  // "host" or "host:port", as Connect takes it
  std::string user;
  std::string passwordFile;
  std::string caFile;
  std::string pin;
  std::string logFile;
  std::string jobTimeoutMins;
  std::string pollSecs;
  std::string simState;
  bool insecure = false;
  bool perObject = false;  // list reads object by object, not in bulk
  bool fixedPoll = false;  // jobs polled at one pause, not first soon and slower after
  bool noSessionCache = false;
  bool json = false;
  bool wide = false;  // table cells whole
  bool sim = false;
  bool quiet = false;
  bool version = false;
  bool verbose = false;
  bool veryVerbose = false;
  int verbosity = 0;
};

// Overwrites the text's characters, then empties it.
void WipeText(std::string& text);
// One global option: a value kept in a text member, or a flag kept in a bool
// member. The parser, --help, the reference, the completion and the man page
// all read this table.
struct GlobalOptionDef {
  const char* name;       // "--host"
  const char* alias;      // "-q", or ""
  const char* valueName;  // "HOST"; "" for a flag
  const char* group;      // "Connection" or "Output"
  const char* help;
  std::string GlobalOptions::*text;
  bool GlobalOptions::*flag;
};
const std::vector<GlobalOptionDef>& GlobalOptionTable();

// Parses the global options in front of the command; the rest are left in
// args. Returns false with a message for a usage error.
bool ParseGlobalOptions(std::vector<std::string>& args, GlobalOptions& options, std::string& error);
// "host", "host:port" or "https://host[:port][/]" as Connect takes it:
// "host" for the library's default port, else "host:port". False with a reason.
bool ParseHost(const std::string& text, std::string& host, std::string& error);
// The name (an IPv6 address without its brackets) and the port of a host
// as Connect reads it; both empty for one it refuses.
void HostParts(const std::string& host, std::string& name, std::string& port);

class Session {
 public:
  explicit Session(const GlobalOptions& options);
  ~Session();

  // Applies the settings, finds the password, starts the simulator when
  // asked, and connects: kOk, or kUsage / kNoConnection with error saying
  // what to do.
  int Open(std::string& error);
  // Keeps the session's cookies for the next run when they changed (a
  // warning says why when they cannot be kept).
  void KeepSession();
  // Saves the simulator's inventory to --sim-state FILE; false with a reason.
  bool SaveSimState(std::string& error);
  OracleVMSDKWrapper::COracleVMWrapper& facade() { return *facade_; }
  bool hasFacade() const { return facade_ != nullptr; }

 private:
  bool ReadPassword(std::string& password, std::string& error);
  int StartSimulator(std::string& error);
  // Warnings about a settings file that is missing or has no section of ours.
  void CheckSettingsFile();
  // The workflow journal's folder, unless the settings name one.
  void SetJournalFolder();
  // The session cache for this manager and user, unless it cannot be used.
  void OpenSessionCache();
  // Connects: kOk, or the exit status of a failed Connect with why in error.
  int ConnectFacade(const std::string& password, std::string& error);

  GlobalOptions options_;
  OracleVMSettings settings_;  // what the facade is made with
  std::unique_ptr<ovmsim::Simulator> simulator_;
  std::string simCertFile_;
  std::string simPassword_;
  std::unique_ptr<OracleVMSDKWrapper::COracleVMWrapper> facade_;
  std::unique_ptr<SessionCache> sessionCache_;  // null: no session kept
  std::vector<std::string> keptCookies_;        // as the cache file holds them
};

}  // namespace ovmctl
