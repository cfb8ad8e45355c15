// ovmsim: the manager simulator as a program. Serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "Inventory.h"
#include "Simulator.h"

namespace {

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
    "  --generate-seed N        write the seed of a site with N VMs to standard\n"
    "                           output and exit\n"
    "  --trace                  print one line per request on standard error:\n"
    "                           method, target, status and time\n"
    "  --help                   this text\n";

int UsageError(const std::string& message) {
  std::cerr << "ovmsim: " << message << "\n" << kUsage;
  return 2;
}

bool ParseCount(const std::string& text, int* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 9) {
    return false;
  }
  *out = std::atoi(text.c_str());
  return true;
}

bool ReadPassword(const std::string& file, std::string* password) {
  std::ifstream in(file);
  if (!in || !std::getline(in, *password)) {
    return false;
  }
  if (!password->empty() && password->back() == '\r') {
    password->pop_back();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ovmsim::Options options;
  std::string passwordFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--trace") {
      static std::mutex traceMutex;
      options.trace = [](const std::string& line) {
        std::lock_guard<std::mutex> lock(traceMutex);
        std::cerr << line << std::endl;
      };
      continue;
    }
    if (i + 1 >= argc) {
      return UsageError(arg.rfind("--", 0) == 0 ? arg + " needs a value"
                                                : "unknown argument " + arg);
    }
    const std::string value = argv[++i];
    if (arg == "--listen") {
      options.address = value;
    } else if (arg == "--port") {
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
    } else if (arg == "--generate-seed") {
      int vmCount = 0;
      if (!ParseCount(value, &vmCount)) {
        return UsageError("--generate-seed takes a number of VMs");
      }
      std::cout << ovmsim::Inventory::GenerateSeed(vmCount) << "\n";
      return std::cout.good() ? 0 : 1;
    } else if (arg == "--keepalive-secs") {
      if (!ParseCount(value, &options.keepAliveTimeoutSecs)) {
        return UsageError("--keepalive-secs takes a number of seconds");
      }
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    return UsageError("--cert and --key go together");
  }
  if (!passwordFile.empty()) {
    if (!ReadPassword(passwordFile, &options.password)) {
      std::cerr << "ovmsim: cannot read the password from " << passwordFile << "\n";
      return 1;
    }
  } else if (const char* fromEnv = std::getenv("OVMSIM_PASSWORD")) {
    options.password = fromEnv;
  }
  if (options.password.empty()) {
    return UsageError("no password: give --password-file or set OVMSIM_PASSWORD");
  }

  // Blocked before the server's threads start, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ovmsim::Simulator simulator(options);
  std::string error;
  if (!simulator.Start(&error)) {
    std::cerr << "ovmsim: " << error << "\n";
    return 1;
  }
  const std::string host = options.address.find(':') != std::string::npos
                               ? "[" + options.address + "]"
                               : options.address;
  std::cout << "ovmsim listening on https://" << host << ":" << options.port << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  simulator.Stop();
  std::cout << "ovmsim stopped" << std::endl;
  return 0;
}
