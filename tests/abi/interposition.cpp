// An agent with names of its own that the library's facilities also carry:
// a clock counting in other units, a sleep, a log and an HTTP client. Its
// symbols are exported (linked with -rdynamic), as a plugin host's are, so
// a library that named them unqualified would call them. Two job waits run
// against the simulator: one with the library's facilities, which must never
// reach the agent's, and one with the agent's handed in through the
// facilities, which must then be the ones used.
#include <OracleVMSDKWrapper/OracleVMWrapper.h>
#include <OracleVMSDKWrapper/ovmsim/Simulator.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {
int agentCalls = 0;  // the agent's own functions, called by anyone but main
}

// The agent's clock counts in microseconds: a job wait on it would take a
// poll for 200000 seconds.
int64_t NowSeconds() {
  ++agentCalls;
  static int64_t now = 1700000000000000;
  return now += 200000000000;
}
int64_t NowMilliseconds() {
  ++agentCalls;
  return 0;
}
void SleepMs(unsigned /*milliseconds*/, const char* /*file*/, int /*line*/) { ++agentCalls; }

class DebugLog {
 public:
  void Debug(const char* tag, const char* format, ...);
  void Error(const char* tag, const char* format, ...);
};
void DebugLog::Debug(const char*, const char*, ...) { ++agentCalls; }
void DebugLog::Error(const char*, const char*, ...) { ++agentCalls; }

class HttpTransport {
 public:
  bool Init(const char* header, bool keep, bool verify, void* callback);
  bool SendRequest(int method, const std::string& url, const char* body, size_t length);
};
bool HttpTransport::Init(const char*, bool, bool, void*) { return ++agentCalls < 0; }
bool HttpTransport::SendRequest(int, const std::string&, const char*, size_t) {
  return ++agentCalls < 0;
}

namespace {

namespace ovm = OracleVMSDKWrapper;

bool CreateDisk(ovm::COracleVMWrapper& facade, const std::string& address, const char* name) {
  ovm::SDiskInfoLib disk;
  disk.id.name = name;
  disk.size = 1024ULL * 1024 * 1024;
  disk.repositoryId.name = "repo-prod";
  if (!facade.Connect(address, "admin", "a-password") || !facade.CreateDisk(disk, true)) {
    std::fprintf(stderr, "%s: %s %s\n", name, facade.GetConnectError().c_str(),
                 facade.GetLastError().c_str());
    return false;
  }
  return !disk.id.value.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string address = argv[1];
  ovmsim::Options options;
  options.address = address;
  options.password = "a-password";
  ovmsim::Simulator sim(options);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sim.SetJobPolls(3);  // every job is polled, and slept between, three times
  std::ofstream(argv[2]) << sim.CertificatePem();

  ovm::OracleVMSettings settings = ovm::OracleVMSettings::Load();
  settings.caCertFile = argv[2];
  settings.jobPollIntervalMs = 10;
  {
    ovm::COracleVMWrapper facade(settings);
    if (!CreateDisk(facade, address, "ours")) return 1;
  }
  if (agentCalls != 0) {
    std::fprintf(stderr, "the library called the agent's own functions %d times\n", agentCalls);
    return 1;
  }

  // The agent's facilities handed in: its clock, sleep, log and settings.
  int clockCalls = 0, sleeps = 0, lines = 0;
  ovm::OracleVMFacilities facilities;
  facilities.clock = [&clockCalls] { return ++clockCalls; };
  facilities.sleep = [&sleeps](uint32_t) { ++sleeps; };
  facilities.log = [&lines](ovm::DebugLog::Kind, int, const std::string&, const std::string&) {
    ++lines;
  };
  facilities.setting = [&argv](const std::string& section, const std::string& key,
                               std::string& value) {
    if (section != "Morvant" || key != "sOracleVMCACertFile") return false;
    value = argv[2];
    return true;
  };
  {
    ovm::COracleVMWrapper facade(ovm::OracleVMSettings::Load(facilities));
    if (!CreateDisk(facade, address, "theirs")) return 1;
  }
  if (clockCalls < 2 || sleeps < 2 || lines == 0 || agentCalls != 0) {
    std::fprintf(stderr, "facilities handed in: clock %d, sleep %d, log %d, agent's own %d\n",
                 clockCalls, sleeps, lines, agentCalls);
    return 1;
  }
  // The agent's own classes, used by the agent.
  DebugLog().Debug("main", "done");
  HttpTransport().Init("", false, false, nullptr);
  std::printf("job waits ran on the library's facilities and then on the agent's (%d polls)\n",
              clockCalls);
  return 0;
}
