#include "Session.h"

#include <OracleVMSDKWrapper/DebugLog.h>
#include <OracleVMSDKWrapper/FileUtil.h>
#include <OracleVMSDKWrapper/OracleVMLinks.h>
#include <OracleVMSDKWrapper/OracleVMSettings.h>
#include <OracleVMSDKWrapper/SettingsStore.h>
#include <OracleVMSDKWrapper/StringUtil.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>

#include "Advice.h"
#include "Output.h"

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

}  // namespace

void WipeText(std::string& text) {
  if (!text.empty()) explicit_bzero(&text[0], text.size());
  text.clear();
}

namespace {

// The longest pause --poll-secs takes: a day, the default wait for one job.
constexpr uint64_t kMaxPollMs = 24 * 60 * 60 * 1000;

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

// "1", "true", "yes" or "on", in any case.
bool EnvTrue(const char* name) {
  std::string value = EnvOr(name, "");
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

const std::vector<GlobalOptionDef>& GlobalOptionTable() {
  using G = GlobalOptions;
  static const std::vector<GlobalOptionDef> table = {
      {"--host", "", "HOST", "Connection",
       "the manager: HOST, HOST:PORT or https://HOST[:PORT] (or OVM_HOST; the port is 7002 "
       "unless given)",
       &G::host, nullptr},
      {"--user", "", "USER", "Connection", "manager user (or OVM_USER; default admin)", &G::user,
       nullptr},
      {"--password-file", "", "FILE", "Connection",
       "read the password from FILE (else OVM_PASSWORD, else a prompt on a terminal)",
       &G::passwordFile, nullptr},
      {"--ca-file", "", "FILE", "Connection",
       "trust the manager's certificate from this PEM file (or OVM_CA_FILE)", &G::caFile, nullptr},
      {"--pin", "", "PIN", "Connection",
       "trust the manager's public key by its pin, sha256//BASE64 (ovmctl manager cert prints it)",
       &G::pin, nullptr},
      {"--insecure", "", "", "Connection",
       "do not verify the manager's certificate (or OVM_INSECURE=1; dangerous)", nullptr,
       &G::insecure},
      {"--sim", "", "", "Connection",
       "start the embedded simulator and talk to it (no manager needed; not with --host)", nullptr,
       &G::sim},
      {"--sim-state", "", "FILE", "Connection",
       "with --sim: load the simulator's inventory from FILE if it exists, save it there at "
       "the end (never through a symbolic link, nor into another user's file)",
       &G::simState, nullptr},
      {"--job-timeout-mins", "", "N", "Connection", "longest wait for one job, in minutes",
       &G::jobTimeoutMins, nullptr},
      {"--poll-secs", "", "SECS", "Connection",
       "longest pause between two polls of a job, to the millisecond (default 1, at most 86400; "
       "below 0.05 counts as 0.05)",
       &G::pollSecs, nullptr},
      {"--fixed-poll", "", "", "Connection",
       "poll a job every --poll-secs from the start, instead of first after 50 ms and each "
       "later time a quarter of the time waited after the last",
       nullptr, &G::fixedPoll},
      {"--no-session-cache", "", "", "Connection",
       "log in anew and keep no session for the next run (by default its cookies are kept in "
       "$XDG_CACHE_HOME/ovmctl or ~/.cache/ovmctl; ovmctl logout forgets them)",
       nullptr, &G::noSessionCache},
      {"--per-object", "", "", "Connection",
       "read lists object by object (several requests per VM) instead of one request per type",
       nullptr, &G::perObject},
      {"--json", "", "", "Output", "one JSON document on standard output instead of tables",
       nullptr, &G::json},
      {"--wide", "", "", "Output",
       "show every table cell, field and tree line whole (each text is otherwise cut at 64 "
       "characters, ending in an ellipsis)",
       nullptr, &G::wide},
      {"--quiet", "-q", "", "Output",
       "print ids only: of what a command made, or of every object a list shows", nullptr,
       &G::quiet},
      {"-v", "", "", "Output", "show the library's log on standard error", nullptr, &G::verbose},
      {"-vv", "", "", "Output", "the same with detail lines (URLs, job polls, bodies)", nullptr,
       &G::veryVerbose},
      {"--log-file", "", "FILE", "Output", "write the library's log to FILE", &G::logFile, nullptr},
      {"--version", "", "", "Output", "print ovmctl's version", nullptr, &G::version},
  };
  return table;
}

// The host as given with any user and password before an '@' hidden: an
// error must not echo "https://admin:PASSWORD@host".
std::string WithoutUserinfo(const std::string& text) {
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + "***" + text.substr(at);
}

bool ParseHost(const std::string& given, std::string& host, std::string& error) {
  const std::string text = WithoutUserinfo(given);
  if (text != given) {
    error = "--host " + text +
            ": give no user or password in the host (--user USER; the password from "
            "OVM_PASSWORD, --password-file or the prompt)";
    return false;
  }
  std::string rest = text;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (StringUtil::CompareNoCase(rest.substr(0, scheme), "https") != 0) {
      error = "--host " + text + ": the manager speaks HTTPS only (https://HOST[:PORT])";
      return false;
    }
    rest = rest.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
  }
  // The library's own reading of host[:port], as Connect makes it.
  std::string origin, name, port, why;
  if (!OracleVMSDKWrapper::Links::OriginOf(rest, origin, why)) {
    error = "--host " + text + " is not a host: give HOST, HOST:PORT or https://HOST[:PORT]";
    return false;
  }
  HostParts(rest, name, port);
  const std::string shown = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  host = port == OracleVMSDKWrapper::Links::kDefaultPort ? shown : shown + ":" + port;
  return true;
}

void HostParts(const std::string& host, std::string& name, std::string& port) {
  std::string origin, why;
  name.clear();
  port.clear();
  if (!OracleVMSDKWrapper::Links::OriginOf(host, origin, why)) return;
  // "https://NAME:PORT" or "https://[V6]:PORT".
  const std::string authority = origin.substr(std::string("https://").size());
  const size_t colon = authority.rfind(':');
  name = authority.substr(0, colon);
  port = authority.substr(colon + 1);
  if (!name.empty() && name.front() == '[') name = name.substr(1, name.size() - 2);
}

bool ParseGlobalOptions(std::vector<std::string>& args, GlobalOptions& options,
                        std::string& error) {
  std::vector<std::string> rest;
  bool hostGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--password") {
      error =
          "the password is never taken on the command line: use OVM_PASSWORD, "
          "--password-file FILE, or answer the prompt";
      return false;
    }
    const GlobalOptionDef* def = nullptr;
    for (const GlobalOptionDef& candidate : GlobalOptionTable()) {
      const bool flag = *candidate.valueName == '\0';
      // An option without a short form has alias "": an empty argument is
      // no option.
      const bool alias = flag && *candidate.alias != '\0' && arg == candidate.alias;
      if ((flag ? arg : name) == candidate.name || alias) {
        def = &candidate;
      }
    }
    if (def == nullptr) {
      rest.push_back(arg);
    } else if (def->flag != nullptr) {
      options.*(def->flag) = true;
    } else if (!TakeValue(args, i, options.*(def->text), error)) {
      return false;
    }
    hostGiven = hostGiven || (def != nullptr && def->text == &GlobalOptions::host);
  }
  options.verbosity = options.veryVerbose ? 2 : (options.verbose ? 1 : 0);
  if (!options.jobTimeoutMins.empty() &&
      options.jobTimeoutMins.find_first_not_of("0123456789") != std::string::npos) {
    error = "--job-timeout-mins takes a whole number";
    return false;
  }
  uint64_t pollMs = 0;
  if (!options.pollSecs.empty() && !SettingsStore::ParseSecondsAsMs(options.pollSecs, &pollMs)) {
    error = "--poll-secs takes a number of seconds, such as 2 or 0.25 (to the millisecond)";
    return false;
  }
  // A pause longer than the default wait for a whole job is a typing error.
  if (pollMs > kMaxPollMs) {
    error = "--poll-secs takes at most " + std::to_string(kMaxPollMs / 1000) + " (a day)";
    return false;
  }
  if (options.sim && hostGiven) {
    error = "--sim starts a simulator of its own: give --sim or --host, not both";
    return false;
  }
  if (!options.simState.empty() && !options.sim) {
    error = "--sim-state goes with --sim";
    return false;
  }
  args.swap(rest);
  if (options.host.empty()) options.host = EnvOr("OVM_HOST", "");
  if (!options.sim && !options.host.empty()) {
    const std::string given = options.host;
    if (!ParseHost(given, options.host, error)) return false;
  }
  if (options.user.empty()) options.user = EnvOr("OVM_USER", "admin");
  if (options.caFile.empty()) options.caFile = EnvOr("OVM_CA_FILE", "");
  options.insecure = options.insecure || EnvTrue("OVM_INSECURE");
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
  DebugLog::SetThreshold(options_.verbosity >= 2 ? 2 : (options_.verbosity == 1 ? 1 : -1));
  std::string why;
  if (!options_.logFile.empty() && !DebugLog::SetLogFile(options_.logFile, &why)) {
    error = "--log-file " + Shown(options_.logFile) + ": " + why;
    return kUsage;
  }
  CheckSettingsFile();
  // The settings file and the environment's overrides, then the command
  // line's options on top, handed to the facade as they are.
  settings_ = OracleVMSettings::Load();
  // A person waits at the terminal: a short job is seen soon after it ends,
  // a long one polled every second unless told otherwise.
  // A command reads whole lists: a handful of requests rather than several per VM.
  const std::pair<const char*, std::string> given[] = {
      {kJobWaitTimeoutMins, options_.jobTimeoutMins},
      {kJobPollIntervalSecs, options_.pollSecs.empty() ? "1" : options_.pollSecs},
      {kAdaptivePoll, options_.fixedPoll ? "false" : "true"},
      {kCertPin, options_.pin},
      {kBulkReads, options_.perObject ? "false" : "true"},
      {kSkipCertVerify, options_.insecure ? "true" : ""},
      {kCACertFile, options_.caFile},
  };
  for (const auto& [key, text] : given) {
    if (!text.empty() && !settings_.Set(key, text, error)) return kUsage;
  }
  // Off by the option or by a setting alike: said at every run.
  if (settings_.skipCertVerify) {
    std::cerr << "WARNING: "
              << (options_.insecure ? std::string("--insecure")
                                    : std::string("the setting ") + kSkipCertVerify)
              << " turns TLS certificate verification off. Anyone on the network path can "
                 "impersonate the manager and read the password. Trust the manager's "
                 "certificate with --ca-file instead.\n";
  }
  SetJournalFolder();

  std::string password;
  if (options_.sim) {
    const int started = StartSimulator(error);
    if (started != kOk) return started;
    password = simPassword_;
  } else {
    if (options_.host.empty()) {
      error =
          "no manager given: use --host HOST (or OVM_HOST), or --sim for the embedded "
          "simulator";
      return kUsage;
    }
    // No password is the caller's to mend, as a usage error is.
    if (!ReadPassword(password, error)) return kUsage;
    if (!options_.noSessionCache) OpenSessionCache();
  }

  const int connected = ConnectFacade(password, error);
  // The facade holds its own copies now; this one goes (best effort: the
  // library, libcurl and the C library keep theirs).
  WipeText(password);
  return connected;
}

void Session::SetJournalFolder() {
  if (!settings_.journalDir.empty()) return;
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
  settings_.journalDir = folder.string();
}

void Session::OpenSessionCache() {
  std::unique_ptr<SessionCache> cache(new SessionCache(options_.host, options_.user));
  std::string why;
  if (!cache->Open(why)) {
    if (why.empty()) return;
    std::cerr << "ovmctl: Warning: " << why
              << "; the session is not kept for the next run (--no-session-cache says so "
                 "without this warning)\n";
    return;
  }
  keptCookies_ = cache->Load(why);
  if (!why.empty()) std::cerr << "ovmctl: Warning: " << why << "; logging in anew\n";
  sessionCache_ = std::move(cache);
}

void Session::KeepSession() {
  std::vector<std::string> cookies;
  if (!sessionCache_ || !facade_ || !facade_->GetSessionCookies(cookies)) return;
  if (cookies == keptCookies_) return;
  std::string why;
  if (!sessionCache_->Save(cookies, why)) {
    std::cerr << "ovmctl: Warning: " << why << "; the session is not kept for the next run\n";
    sessionCache_.reset();
    return;
  }
  keptCookies_ = cookies;
}

int Session::ConnectFacade(const std::string& password, std::string& error) {
  facade_.reset(new OracleVMSDKWrapper::COracleVMWrapper(settings_));
  if (!keptCookies_.empty()) facade_->SetSessionCookies(keptCookies_);
  if (facade_->Connect(options_.host, options_.user, password)) {
    KeepSession();
    return kOk;
  }
  const Advice advice = AdviceAtConnect(facade_->GetLastErrorInfo().kind);
  error = "cannot connect to the manager at " + options_.host + " as " + options_.user + ": " +
          Shown(facade_->GetConnectError()) + "\nNext: " + advice.next;
  return advice.exitCode;
}

bool Session::ReadPassword(std::string& password, std::string& error) {
  if (!options_.passwordFile.empty()) {
    std::string content, why;
    // A password file another user could write would hand them the
    // manager's password as typed by the next run.
    if (!FileUtil::ReadRegularFile(options_.passwordFile, FileUtil::kSmallFileLimit, content,
                                   why) ||
        !FileUtil::CheckPrivatePath(options_.passwordFile, why)) {
      WipeText(content);
      error = "cannot read the password file: " + why;  // why names the path
      return false;
    }
    // The first line; the rest of the file is not read as part of it.
    password.assign(content, 0, content.find('\n'));
    WipeText(content);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
      error = "the password file " + options_.passwordFile + " holds no password on its first line";
      return false;
    }
    return true;
  }
  if (char* fromEnv = std::getenv("OVM_PASSWORD")) {
    password = fromEnv;
    // The environment block is what /proc shows and a core holds.
    explicit_bzero(fromEnv, std::strlen(fromEnv));
    unsetenv("OVM_PASSWORD");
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

int Session::StartSimulator(std::string& error) {
  // The state is read first: one that cannot be used is the caller's to
  // mend, not a simulator that failed to start.
  std::string seed;
  std::error_code ignored;
  const bool seeded =
      !options_.simState.empty() && std::filesystem::exists(options_.simState, ignored);
  if (seeded) {
    std::string why;
    if (!FileUtil::ReadRegularFile(options_.simState, FileUtil::kDocumentLimit, seed, why)) {
      error = "cannot read the simulator's state: " + why;
      return kUsage;
    }
  }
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
    simOptions.emptyInventory = seeded;
    std::unique_ptr<ovmsim::Simulator> simulator(new ovmsim::Simulator(simOptions));
    if (simulator->Start(&why)) simulator_ = std::move(simulator);
  }
  if (!simulator_) {
    error = "cannot start the embedded simulator: " + why;
    return kNoConnection;
  }
  if (seeded && !simulator_->LoadSeed(seed, &why)) {
    error = "cannot load the simulator's state from " + options_.simState + ": " + why +
            " (is it a saved state?)";
    simulator_.reset();
    return kUsage;
  }
  std::string path = (std::filesystem::temp_directory_path() / "ovmctl-sim-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    error = "cannot write the simulator's certificate";
    return kNoConnection;
  }
  simCertFile_ = path;
  const std::string pem = simulator_->CertificatePem();
  const bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  close(fd);
  if (!written) {
    error = "cannot write the simulator's certificate";
    return kNoConnection;
  }
  settings_.caCertFile = simCertFile_;
  options_.host = simulator_->options().address;
  return kOk;
}

bool Session::SaveSimState(std::string& error) {
  if (!simulator_ || options_.simState.empty()) return true;
  // A failed save keeps the state before; a planted link is refused.
  std::string why;
  if (!FileUtil::WriteFileAtomically(options_.simState, simulator_->ExportSeed() + "\n", 0600,
                                     why)) {
    error = "cannot write the simulator's state: " + why;
    return false;
  }
  return true;
}

void Session::CheckSettingsFile() {
  const SettingsStore::FileStatus file = SettingsStore::File();
  if (file.path.empty()) return;
  if (!file.read) {
    std::cerr << "ovmctl: Warning: the settings file (OVM_SETTINGS_FILE) cannot be read: "
              << file.problem << "; going on without it\n";
    return;
  }
  if (!file.HasSection(kSection)) {
    std::cerr << "ovmctl: Warning: the settings file " << file.path << " has no [" << kSection
              << "] section; none of its settings apply\n";
    return;
  }
  for (const std::string& problem : OracleVMSettings::Problems()) {
    std::cerr << "ovmctl: Warning: in the settings file " << file.path << ", " << problem
              << "; its default applies\n";
  }
}

}  // namespace ovmctl
