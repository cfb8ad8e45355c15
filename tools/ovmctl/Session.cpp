#include "Session.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>

#include "DebugLog.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"

namespace ovmctl {

using namespace OracleVMSettingKeys;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string RandomToken(size_t length) {
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::string token;
  for (size_t i = 0; i < length; ++i) {
    token += kAlphabet[device() % (sizeof(kAlphabet) - 1)];
  }
  return token;
}

bool TakeValue(std::vector<std::string>& args, size_t& i, std::string& value, std::string& error) {
  const std::string& arg = args[i];
  const size_t eq = arg.find('=');
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    error = "option " + arg + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

}  // namespace

bool ParseGlobalOptions(std::vector<std::string>& args, GlobalOptions& options,
                        std::string& error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--host") {
      if (!TakeValue(args, i, options.host, error)) return false;
    } else if (name == "--user") {
      if (!TakeValue(args, i, options.user, error)) return false;
    } else if (name == "--password-file") {
      if (!TakeValue(args, i, options.passwordFile, error)) return false;
    } else if (name == "--password") {
      error =
          "the password is never taken on the command line: use OVM_PASSWORD, "
          "--password-file FILE, or answer the prompt";
      return false;
    } else if (name == "--ca-file") {
      if (!TakeValue(args, i, options.caFile, error)) return false;
    } else if (name == "--log-file") {
      if (!TakeValue(args, i, options.logFile, error)) return false;
    } else if (name == "--job-timeout-mins") {
      if (!TakeValue(args, i, options.jobTimeoutMins, error)) return false;
    } else if (name == "--poll-secs") {
      if (!TakeValue(args, i, options.pollSecs, error)) return false;
    } else if (arg == "--insecure") {
      options.insecure = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--sim") {
      options.sim = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-v") {
      options.verbosity = std::max(options.verbosity, 1);
    } else if (arg == "-vv") {
      options.verbosity = 2;
    } else {
      rest.push_back(arg);
    }
  }
  for (const std::string* number : {&options.jobTimeoutMins, &options.pollSecs}) {
    if (!number->empty() && number->find_first_not_of("0123456789") != std::string::npos) {
      error = "--job-timeout-mins and --poll-secs take a whole number";
      return false;
    }
  }
  args.swap(rest);
  if (options.host.empty()) options.host = EnvOr("OVM_HOST", "");
  if (options.user.empty()) options.user = EnvOr("OVM_USER", "admin");
  return true;
}

Session::Session(const GlobalOptions& options) : options_(options) {}

Session::~Session() {
  facade_.reset();
  if (simulator_) {
    simulator_->Stop();
  }
  if (!simCertFile_.empty()) {
    std::remove(simCertFile_.c_str());
  }
}

int Session::Open(std::string& error) {
  DebugLog::SetStderrEnabled(options_.verbosity > 0 || !options_.logFile.empty());
  DebugLog::SetThreshold(options_.verbosity >= 2 ? 2 : (options_.verbosity == 1 ? 0 : -1));
  if (!options_.logFile.empty()) {
    DebugLog::SetLogFile(options_.logFile);
  }
  if (!options_.jobTimeoutMins.empty()) {
    SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, options_.jobTimeoutMins);
  }
  if (!options_.pollSecs.empty()) {
    SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, options_.pollSecs);
  }
  if (options_.insecure) {
    std::cerr << "WARNING: --insecure turns TLS certificate verification off. Anyone on the "
                 "network path can impersonate the manager and read the password. Trust the "
                 "manager's certificate with --ca-file instead.\n";
    SettingsStore::SetOverride(kSection, kSkipCertVerify, "true");
  }
  if (!options_.caFile.empty()) {
    SettingsStore::SetOverride(kSection, kCACertFile, options_.caFile);
  }
  SetJournalFolder();

  std::string password;
  if (options_.sim) {
    if (!StartSimulator(error)) return kNoConnection;
    password = simPassword_;
  } else {
    if (options_.host.empty()) {
      error =
          "no manager given: use --host HOST (or OVM_HOST), or --sim for the embedded "
          "simulator";
      return kUsage;
    }
    if (!ReadPassword(password, error)) return kNoConnection;
  }

  return ConnectFacade(password, error) ? kOk : kNoConnection;
}

void Session::SetJournalFolder() {
  std::string configured;
  if (SettingsStore().getString(kSection, kJournalDir, &configured) && !configured.empty()) {
    return;
  }
  // The XDG base directory rule: a relative XDG_STATE_HOME is ignored.
  std::string state = EnvOr("XDG_STATE_HOME", "");
  if (state.empty() || state[0] != '/') {
    const std::string home = EnvOr("HOME", "");
    if (home.empty() || home[0] != '/') return;
    state = home + "/.local/state";
  }
  const std::filesystem::path folder = std::filesystem::path(state) / "ovmctl";
  std::error_code ignored;
  // A folder that cannot be made is told by the first workflow that needs it.
  if (std::filesystem::create_directories(folder, ignored)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  SettingsStore::SetOverride(kSection, kJournalDir, folder.string());
}

bool Session::ConnectFacade(const std::string& password, std::string& error) {
  facade_.reset(new OracleVMSDKWrapper::COracleVMWrapper());
  if (facade_->Connect(options_.host, options_.user, password)) return true;
  error = "cannot connect to the manager at " + options_.host + " as " + options_.user + ": " +
          facade_->GetConnectError() +
          "\nCheck the host (--host or OVM_HOST), the user (--user or OVM_USER), the password "
          "(OVM_PASSWORD or --password-file) and the manager's certificate (--ca-file); run "
          "with -v to see the library's log.";
  return false;
}

bool Session::ReadPassword(std::string& password, std::string& error) {
  if (!options_.passwordFile.empty()) {
    std::ifstream in(options_.passwordFile);
    if (!in || !std::getline(in, password)) {
      error = "cannot read the password file " + options_.passwordFile;
      return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
  }
  const char* fromEnv = std::getenv("OVM_PASSWORD");
  if (fromEnv != nullptr) {
    password = fromEnv;
    return true;
  }
  if (!isatty(STDIN_FILENO)) {
    error = "no password: set OVM_PASSWORD or use --password-file FILE";
    return false;
  }
  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  termios saved;
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::cerr << "Password for " << options_.user << "@" << options_.host << ": " << std::flush;
  const bool ok = static_cast<bool>(std::getline(std::cin, password));
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::cerr << "\n";
  if (!ok) {
    error = "no password given";
  }
  return ok;
}

bool Session::StartSimulator(std::string& error) {
  // A private address of 127/8, so that several runs and tests never meet;
  // another one is tried when it is taken.
  std::random_device device;
  simPassword_ = RandomToken(24);
  std::string why;
  for (int attempt = 0; attempt < 5 && !simulator_; ++attempt) {
    ovmsim::Options simOptions;
    simOptions.address = "127." + std::to_string(200 + device() % 50) + "." +
                         std::to_string(device() % 250 + 1) + "." +
                         std::to_string(device() % 250 + 1);
    simOptions.user = options_.user;
    simOptions.password = simPassword_;
    std::unique_ptr<ovmsim::Simulator> simulator(new ovmsim::Simulator(simOptions));
    if (simulator->Start(&why)) simulator_ = std::move(simulator);
  }
  if (!simulator_) {
    error = "cannot start the embedded simulator: " + why;
    return false;
  }
  // Its jobs end within a second: a long pause between polls would only wait.
  if (options_.pollSecs.empty()) {
    SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "1");
  }
  std::string path = (std::filesystem::temp_directory_path() / "ovmctl-sim-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    error = "cannot write the simulator's certificate";
    return false;
  }
  simCertFile_ = path;
  const std::string pem = simulator_->CertificatePem();
  const bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  close(fd);
  if (!written) {
    error = "cannot write the simulator's certificate";
    return false;
  }
  SettingsStore::SetOverride(kSection, kCACertFile, simCertFile_);
  options_.host = simulator_->options().address;
  return true;
}

}  // namespace ovmctl
