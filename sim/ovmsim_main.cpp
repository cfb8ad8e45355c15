// ovmsim: the manager simulator as a program. Serves until SIGINT or SIGTERM.
#include <OracleVMSDKWrapper/FileUtil.h>
#include <OracleVMSDKWrapper/ovmsim/Inventory.h>
#include <OracleVMSDKWrapper/ovmsim/Simulator.h>
#include <malloc.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace OracleVMSDKWrapper;

namespace {

// WriteMan reads this text too, so its layout matters: two spaces or more must part an option and
// its arguments from the help, and the arguments themselves may hold single spaces only. "--cert
// FILE --key FILE" stays one entry for that reason.
const char kUsage[] =
    "usage: ovmsim [options]\n"
    "  --listen ADDRESS         address to listen on (default 127.0.0.1)\n"
    "  --port PORT              port (default 7002)\n"
    "  --user NAME              user to accept (default admin)\n"
    "  --password-file FILE     file whose first line is the password;\n"
    "                           otherwise the environment variable OVMSIM_PASSWORD\n"
    "  --cert-out FILE          write the certificate in use as PEM\n"
    "  --cert FILE --key FILE   serve this PEM certificate and key instead of a\n"
    "                           self-signed one made at start\n"
    "  --session-idle-secs N    forget a session unused this long (default 1800)\n"
    "  --keepalive-secs N       close a connection idle this long (default 5)\n"
    "  --seed FILE              serve the inventory of this seed file instead of\n"
    "                           the default site\n"
    "  --save-on-exit FILE      on SIGINT or SIGTERM, write the inventory as a seed\n"
    "                           to FILE (what --seed loads)\n"
    "  --job-ms N               a write's job runs N ms (default 300; 0: done at once)\n"
    "  --job-polls N            a write's job is done at the N-th read of it instead\n"
    "  --faults FILE            set the faults of this JSON file, a list of fault\n"
    "                           objects as POST /ovmsim/faults takes them\n"
    "  --link-host HOST[:PORT]  name this host (and port) in every link of the\n"
    "                           answers instead of the listen address\n"
    "  --request-log N          keep the last N requests for GET /ovmsim/requests\n"
    "                           (default 10000)\n"
    "  --latency-ms N           answer every REST request after N ms (default 0)\n"
    "  --latency-jitter-ms J    ... give or take up to J ms\n"
    "  --generate-seed N        write the seed of a site with N VMs to standard\n"
    "                           output and exit; its proportions:\n"
    "  --site N                 serve such a site of N VMs, made at start (no seed\n"
    "                           file: one of 30,000 VMs is larger than a file read)\n"
    "    --pools N              server pools (default: one per 500 VMs)\n"
    "    --vms-per-server N     VMs sharing a server (default 25)\n"
    "    --servers-per-pool N   (default: as many as the pool's VMs need at\n"
    "                           --vms-per-server each, at least 2)\n"
    "    --repositories N       repositories, the NFS one included (default:\n"
    "                           one per pool, plus NFS)\n"
    "    --disks-per-vm N       virtual disks of each VM (default 2)\n"
    "    --nics-per-vm N        network cards of each VM (default 1)\n"
    "  --variants NAME[,NAME]   play these variants of what no capture of a\n"
    "                           manager shows (--routes lists them; all: every one)\n"
    "  --trace                  print one line per request on standard error:\n"
    "                           method, target, status and time\n"
    "  --routes                 print what it serves, a method and a path shape a\n"
    "                           line, and under PUT /ovmsim/variants the variants\n"
    "                           it takes (as GET /ovmsim/routes lists them), and exit\n"
    "  --help                   this text\n";

// roff text: backslashes and hyphens escaped, no line starting a request.
std::string Roff(const std::string& text) {
  // The two characters are an empty roff mark: ".x" becomes "\&.x", which prints as text, where a
  // leading dot or quote would be taken for a request.
  std::string escaped = text.empty() || (text[0] != '.' && text[0] != '\'') ? "" : "\\&";
  for (char c : text) {
    // "--job-ms" becomes "\-\-job\-ms", which keeps the hyphens plain ones that can be copied into
    // a shell.
    escaped += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
  }
  return escaped;
}

// The manual page, its options read from the usage text, so that the two
// never part: "  --option ARGS   help" lines, and lines of more help below.
void WriteMan(std::ostream& out) {
  out << ".TH OVMSIM 1 \"\" \"ovmsim\" \"User Commands\"\n"
      << ".SH NAME\novmsim \\- a VM manager simulator, serving the manager's REST API over "
         "HTTPS\n"
      << ".SH SYNOPSIS\n.B ovmsim\n[options]\n"
      << ".SH DESCRIPTION\n"
      << Roff(
             "ovmsim serves the manager's REST API (root /ovm/core/wsapi/rest) over HTTPS, with "
             "the "
             "manager's JSON documents and its rules, so that the library, ovmctl and an agent "
             "of your own run without a manager. It prints \"ovmsim listening on "
             "https://ADDRESS:PORT\" once it accepts connections, and serves until SIGINT or "
             "SIGTERM.")
      << "\n.PP\n"
      << Roff(
             "Every write is answered with a job that runs for a while (--job-ms) and applies "
             "its change when it ends; the objects it works on stay locked meanwhile. A new "
             "simulator serves a small default site: two pools, four servers, three "
             "repositories, three networks and fourteen VMs (two of them share a name); --seed "
             "serves another.")
      << "\n.PP\n"
      << Roff(
             "Paths below /ovmsim/ steer it while it runs: the requests it received, faults "
             "to inject, job timing, latency, the manager's run state and the inventory as a "
             "seed. It is a test tool: run it on loopback only.")
      << "\n.SH OPTIONS\n";
  std::istringstream usage(kUsage);
  std::string line;
  std::getline(usage, line);  // "usage: ..."
  std::string help;
  // An option's help may run over several lines, so it is gathered and written out only when the
  // next option begins. The call after the loop writes the help of the last one.
  const auto flush = [&] {
    if (!help.empty()) out << Roff(help) << "\n";
    help.clear();
  };
  while (std::getline(usage, line)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line.compare(start, 2, "--") == 0) {
      flush();
      // In "  --port PORT              port (default 7002)" the option starts at 2 and the gap at
      // 13, giving "--port PORT" and the help "port (default 7002)". Without a gap the subtraction
      // still exceeds what is left of the line, so the whole rest is the option and its help comes
      // from the lines below.
      const size_t gap = line.find("  ", start);
      out << ".TP\n.B " << Roff(line.substr(start, gap - start)) << "\n";
      if (gap != std::string::npos) help = line.substr(line.find_first_not_of(' ', gap));
    } else {
      // The indent is dropped and one space joins the lines into running text.
      help += " " + line.substr(start);
    }
  }
  flush();
  out << ".SH ENVIRONMENT\n.TP\n.B OVMSIM_PASSWORD\n"
      << Roff(
             "the password to accept, when --password-file is not given (it is never taken "
             "on the command line)")
      << "\n.SH EXIT STATUS\n"
      << ".TP\n.B 0\nstopped by SIGINT or SIGTERM, or --help or --generate-seed done\n"
      << ".TP\n.B 1\n"
      << Roff(
             "could not start: a file it was given could not be read or was refused, "
             "or the address could not be served (the reason is printed)")
      << "\n.TP\n.B 2\nusage error\n"
      << ".SH EXAMPLES\n.nf\n"
      << Roff(
             "(umask 077 && echo 'a-password' > sim.pw)\n"
             "ovmsim --listen 127.0.0.1 --password-file sim.pw --cert-out sim.pem &\n"
             "OVM_PASSWORD=a-password ovmctl --host 127.0.0.1 --ca-file sim.pem tree\n"
             "ovmsim --generate-seed 500 > big-site.json")
      << "\n.fi\n.SH SEE ALSO\n.BR ovmctl (1);\n"
      << Roff(
             "the simulator's guide, docs/simulator.md, installed under "
             "share/doc/OracleVMSDKWrapper/docs/")
      << "\n";
}

// "GET     /ovm/core/wsapi/rest/Vm/*", one route a line.
int PrintRoutes() {
  ovmsim::Options options;
  options.emptyInventory = true;  // the routes do not depend on the site
  // The simulator is built to be asked for its routes and never started, so this needs no password
  // or free port.
  const ovmsim::Simulator simulator(options);
  for (const ovmsim::Simulator::ServedRoute& route : simulator.Routes()) {
    // The method is padded to eight columns: "GET" gets five spaces, and one of eight letters or
    // more still gets one.
    std::cout << route.method
              << std::string(route.method.size() < 8 ? 8 - route.method.size() : 1, ' ')
              << route.path << "\n";
    for (const ovmsim::VariantRow& variant : ovmsim::VariantTable()) {
      // A route without variants leaves the loop at its first turn; any other prints the whole
      // table with what each variant does.
      if (route.variants.empty()) break;
      std::cout << "          " << variant.name << ": " << variant.plays << "\n";
    }
  }
  return std::cout.good() ? 0 : 1;
}

// Returns the exit status, so that main can print the message and leave in one statement.
int UsageError(const std::string& message) {
  std::cerr << "ovmsim: " << message << "\n" << kUsage;
  return 2;
}

// Takes plain digits, nine at most: 999999999 still fits an int, so atoi cannot overflow. An empty
// text, "-1", "+5" and " 7" are refused, and *out then keeps its value, which leaves defaults in
// place. Zero passes; a caller that cannot take it checks for itself.
bool ParseCount(const std::string& text, int* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 9) {
    return false;
  }
  *out = std::atoi(text.c_str());
  return true;
}

// The member of the proportions an option sets, or null for another option.
int* SiteCount(const std::string& option, ovmsim::SiteProportions& site) {
  // The pointers lead into the caller's `site`, so main can parse straight into the member, and a
  // null result passes the option on to the next branch.
  const std::pair<const char*, int*> options[] = {
      {"--pools", &site.pools},
      {"--servers-per-pool", &site.serversPerPool},
      {"--vms-per-server", &site.vmsPerServer},
      {"--repositories", &site.repositories},
      {"--disks-per-vm", &site.disksPerVm},
      {"--nics-per-vm", &site.nicsPerVm},
  };
  for (const auto& [name, member] : options) {
    if (option == name) {
      return member;
    }
  }
  return nullptr;
}

// A reader never sees half a seed, a failed write leaves the old one, and
// a link planted at the path is refused, never followed.
bool SaveSeed(const ovmsim::Simulator& simulator, const std::string& file, std::string* reason) {
  // The mode 0600 leaves the saved file to its owner alone.
  return FileUtil::WriteFileAtomically(file, simulator.ExportSeed() + "\n", 0600, *reason);
}

// The first line of the file; false with the reason.
bool ReadPassword(const std::string& file, std::string* password, std::string* reason) {
  std::string text;
  // Whoever could write the file would choose who gets in.
  if (!FileUtil::ReadRegularFile(file, FileUtil::kSmallFileLimit, text, *reason) ||
      !FileUtil::CheckPrivatePath(file, *reason)) {
    // The read may have succeeded and the path check failed, in which case the text already holds
    // the password. explicit_bzero is used because a compiler may drop a plain memset of memory
    // about to be freed.
    if (!text.empty()) explicit_bzero(&text[0], text.size());
    return false;
  }
  // Without a newline find gives npos and the whole text is taken. A file whose first line is
  // empty gives an empty password, which main refuses.
  password->assign(text, 0, text.find('\n'));
  explicit_bzero(&text[0], text.size());
  // A file with Windows line ends leaves a carriage return before the newline: "secret\r\n" gives
  // "secret".
  if (!password->empty() && password->back() == '\r') {
    password->pop_back();
  }
  return true;
}

// The password leaves the environment once read: overwritten where it
// lies (what /proc/PID/environ shows) and unset, so that neither a reader
// of the process nor a child it starts finds it.
void ForgetPasswordVariable() {
  if (char* value = std::getenv("OVMSIM_PASSWORD")) {
    // The bytes must be cleared before unsetenv, which drops the variable but need not clear its
    // memory. The caller has to have copied the value by now.
    std::memset(value, 0, std::strlen(value));
  }
  unsetenv("OVMSIM_PASSWORD");
}

}  // namespace

// Runs in a fixed order: the arguments are parsed, combinations checked, the faults and the
// password read, the stop signals blocked, and only then is the simulator built, set up and
// started. It then waits for a signal, stops serving and saves the inventory if asked. Wrong usage
// returns 2, a failure to read, start or save 1.
int main(int argc, char** argv) {
  // Two malloc arenas for every serving thread: with one arena each, the
  // memory a thread freed after building a big list stayed its own, and a
  // site of 30,000 VMs grew by a hundred megabytes with each client.
  mallopt(M_ARENA_MAX, 2);
  ovmsim::Options options;
  std::string passwordFile;
  std::string saveOnExit;
  std::string faultsFile;
  // Minus one means the option was not given, as 0 is a value of its own for --job-ms.
  int jobMs = -1;
  int jobPolls = -1;
  ovmsim::SiteProportions site;
  bool generateSeed = false;
  bool serveSite = false;
  bool siteShaped = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The options without a value come first, before the check that a value follows. This one and
    // the next two end the program where they stand, so arguments after them are not looked at.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--generate-man") {  // for the build, which installs it
      WriteMan(std::cout);
      return 0;
    }
    if (arg == "--routes") {
      return PrintRoutes();
    }
    if (arg == "--trace") {
      // Static, so that it outlives this block and the lambda can use it without a capture. It
      // keeps lines written by several threads at once from mixing.
      static std::mutex traceMutex;
      options.trace = [](const std::string& line) {
        std::lock_guard<std::mutex> lock(traceMutex);
        std::cerr << line << std::endl;
      };
      continue;
    }
    // What is left takes a value, so nothing can stand last on its own: a final "--port" is told
    // it needs a value, a final "foo" that it is unknown.
    if (i + 1 >= argc) {
      return UsageError(arg.rfind("--", 0) == 0 ? arg + " needs a value"
                                                : "unknown argument " + arg);
    }
    const std::string value = argv[++i];
    if (arg == "--listen") {
      options.address = value;
    } else if (arg == "--port") {
      // ParseCount lets 0 through, so the lower bound is checked here along with the upper.
      if (!ParseCount(value, &options.port) || options.port < 1 || options.port > 65535) {
        return UsageError("--port takes a number from 1 to 65535");
      }
    } else if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password-file") {
      passwordFile = value;
    } else if (arg == "--cert-out") {
      options.writeCertTo = value;
    } else if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--session-idle-secs") {
      if (!ParseCount(value, &options.sessionIdleSecs)) {
        return UsageError("--session-idle-secs takes a number of seconds");
      }
    } else if (arg == "--seed") {
      options.seedFile = value;
    } else if (arg == "--save-on-exit") {
      saveOnExit = value;
    } else if (arg == "--faults") {
      faultsFile = value;
    } else if (arg == "--job-ms") {
      if (!ParseCount(value, &jobMs)) {
        return UsageError("--job-ms takes a number of milliseconds");
      }
    } else if (arg == "--job-polls") {
      if (!ParseCount(value, &jobPolls)) {
        return UsageError("--job-polls takes a number of reads");
      }
    } else if (arg == "--generate-seed") {
      generateSeed = true;
      // Zero VMs are allowed here, whereas --site wants at least one.
      if (!ParseCount(value, &site.vms)) {
        return UsageError("--generate-seed takes a number of VMs");
      }
    } else if (arg == "--site") {
      serveSite = true;
      if (!ParseCount(value, &site.vms) || site.vms < 1) {
        return UsageError("--site takes a number of VMs from 1");
      }
    } else if (arg == "--link-host") {
      // The value goes into links as their host, so a character that would begin a path, query,
      // fragment or user part there is refused.
      if (value.empty() || value.find_first_of("/?#@ ") != std::string::npos) {
        return UsageError("--link-host takes HOST or HOST:PORT");
      }
      options.linkHost = value;
    } else if (arg == "--variants") {
      std::vector<std::string> names;
      // "a,b" gives "a" from 0 to 1 and "b" from 2 to 3, then begin is 4 and the loop ends.
      // Because of the <= an empty value or a trailing comma yields an empty name as well, left
      // for VariantBits to judge. The min turns a comma not found into the end of the text.
      for (size_t begin = 0; begin <= value.size();) {
        const size_t end = std::min(value.find(',', begin), value.size());
        names.push_back(value.substr(begin, end - begin));
        begin = end + 1;
      }
      unsigned bits = 0;
      std::string reason;
      // The bits are worked out just to check the names at once, with a usage error for an unknown
      // one; the options carry the names.
      if (!ovmsim::VariantBits(names, &bits, &reason)) {
        return UsageError("--variants: " + reason);
      }
      options.variants = names;
    } else if (arg == "--request-log") {
      int limit = 0;
      if (!ParseCount(value, &limit)) {
        return UsageError("--request-log takes a number of requests");
      }
      // The cast cannot meet a negative number, as ParseCount takes digits only.
      options.requestLogLimit = static_cast<size_t>(limit);
    } else if (int* count = SiteCount(arg, site)) {
      // A VM may have no disk or card; a site has at least one of the rest.
      const bool mayBeZero = arg == "--disks-per-vm" || arg == "--nics-per-vm";
      // *count is compared only after a successful parse has written it.
      if (!ParseCount(value, count) || *count < (mayBeZero ? 0 : 1)) {
        return UsageError(arg + (mayBeZero ? " takes a number" : " takes a number from 1"));
      }
      siteShaped = true;
    } else if (arg == "--latency-ms") {
      if (!ParseCount(value, &options.latencyMs)) {
        return UsageError("--latency-ms takes a number of milliseconds");
      }
    } else if (arg == "--latency-jitter-ms") {
      if (!ParseCount(value, &options.latencyJitterMs)) {
        return UsageError("--latency-jitter-ms takes a number of milliseconds");
      }
    } else if (arg == "--keepalive-secs") {
      if (!ParseCount(value, &options.keepAliveTimeoutSecs)) {
        return UsageError("--keepalive-secs takes a number of seconds");
      }
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  // Combinations are checked after the loop, since options may come in any order.
  if (siteShaped && !generateSeed && !serveSite) {
    return UsageError("a site's proportions go with --generate-seed or --site");
  }
  if (serveSite && (generateSeed || !options.seedFile.empty())) {
    return UsageError("--site, --seed and --generate-seed are alternatives");
  }
  // This ends before the password is asked for, so a seed can be made without one.
  if (generateSeed) {
    std::cout << ovmsim::Inventory::GenerateSeed(site) << "\n";
    return std::cout.good() ? 0 : 1;
  }
  // The two differ when exactly one of them is given; both or neither passes.
  if (options.certFile.empty() != options.keyFile.empty()) {
    return UsageError("--cert and --key go together");
  }
  if (jobMs >= 0 && jobPolls >= 0) {
    return UsageError("--job-ms and --job-polls are alternatives");
  }
  // The faults are parsed before there is a simulator to hold them, so that a bad file ends the
  // program before anything is served. They are added further down.
  std::vector<ovmsim::Fault> faults;
  if (!faultsFile.empty()) {
    std::string text;
    std::string reason;
    if (!FileUtil::ReadRegularFile(faultsFile, ovmsim::kMaxFaultText, text, reason)) {
      std::cerr << "ovmsim: cannot read the faults: " << reason << "\n";
      return 1;
    }
    if (!ovmsim::ParseFaults(text, &faults, &reason)) {
      std::cerr << "ovmsim: the faults of " << faultsFile << ": " << reason << "\n";
      return 1;
    }
  }
  if (!passwordFile.empty()) {
    std::string reason;
    // When a password file is given the environment variable is not read, though it is still wiped
    // below.
    if (!ReadPassword(passwordFile, &options.password, &reason)) {
      std::cerr << "ovmsim: cannot read the password: " << reason << "\n";
      return 1;
    }
  } else if (const char* fromEnv = std::getenv("OVMSIM_PASSWORD")) {
    // The assignment copies the text, which the call below then overwrites in place.
    options.password = fromEnv;
  }
  ForgetPasswordVariable();
  // Catches an empty variable or an empty first line too, not just a missing option.
  if (options.password.empty()) {
    return UsageError("no password: give --password-file or set OVMSIM_PASSWORD");
  }

  // Blocked before the server's threads start, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit this mask. Without it the default action of either signal would end the
  // process at once, before the inventory could be saved.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ovmsim::Simulator simulator(options);
  // Set only when given, so that the simulator's own timing holds otherwise, and before Start, so
  // that the first write already meets it.
  if (jobMs >= 0) simulator.SetJobDurationMs(jobMs);
  if (jobPolls >= 0) simulator.SetJobPolls(jobPolls);
  for (const ovmsim::Fault& fault : faults) simulator.AddFault(fault);
  std::string error;
  // The made site goes in before Start, so no client can see the default one first. It is passed
  // as text and never becomes a file.
  if (serveSite && !simulator.LoadSeed(ovmsim::Inventory::GenerateSeed(site), &error)) {
    std::cerr << "ovmsim: " << error << "\n";
    return 1;
  }
  if (!simulator.Start(&error)) {
    std::cerr << "ovmsim: " << error << "\n";
    return 1;
  }
  const std::string host = options.address.find(':') != std::string::npos
                               ? "[" + options.address + "]"
                               : options.address;
  // endl flushes, so that a script reading this through a pipe sees the line when the server is
  // ready and not when a buffer fills.
  std::cout << "ovmsim listening on https://" << host << ":" << options.port << std::endl;

  int received = 0;
  // Blocks here until one of the two signals arrives; which one it was makes no difference.
  sigwait(&stopSignals, &received);
  simulator.Stop();
  std::string saveError;
  // Saved after Stop, once serving has ended. If the write fails, the program exits with 1 and
  // does not print its closing line.
  if (!saveOnExit.empty() && !SaveSeed(simulator, saveOnExit, &saveError)) {
    std::cerr << "ovmsim: cannot save the inventory: " << saveError << "\n";
    return 1;
  }
  std::cout << "ovmsim stopped" << std::endl;
  return 0;
}
