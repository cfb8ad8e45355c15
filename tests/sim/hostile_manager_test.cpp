// The library against a manager that attacks it: answers without end, or
// trickling, or far larger than any inventory, and time-out settings beyond
// what the transport takes. Each call runs in a process of its own
// (hostile_client), so that its peak memory can be read from its rusage;
// the limits asserted are the ones the settings give, never machine speed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Certificate.h"
#include "ChildProcess.h"
#include "SimFixture.h"
#include "TempFiles.h"
#include "TlsServer.h"

namespace {

const char kManagerList[] =
    "[{\"id\":{\"type\":\"com.oracle.ovm.mgr.ws.model.Manager\",\"value\":\"0004fb00000100001\","
    "\"name\":\"OVM Manager\"},\"managerVersion\":\"3.4.6\",\"managerRunState\":\"RUNNING\"}]";
const char kRunningJob[] =
    "{\"id\":{\"type\":\"com.oracle.ovm.mgr.ws.model.Job\",\"value\":\"1448899976258\","
    "\"name\":\"Create disk\"},\"description\":\"Create disk\",\"jobRunState\":\"RUNNING\","
    "\"done\":false,\"summaryDone\":false}";
const size_t kMB = 1024 * 1024;

constexpr bool kPeaksMeasured = ovmtest::kPeaksMeasurable;

// What the manager does to every request but its "Manager" read.
enum class Attack {
  kNone,            // answers like a manager
  kAnnouncedHuge,   // 200 with Content-Length 1 GiB, the bytes sent as asked
  kEndlessChunked,  // 200 chunked, without end
  kTrickle,         // 200 chunked, one byte every 400 ms
  kHugeHtml500,     // 500 with a 64 MB HTML page
  kJobThenTrickle,  // a write answers a running job; the job's poll trickles
  kVmList,          // answers like a manager but the VM list is the given body
  kAnswer,          // every request answered with the given status, body and header
};

// What kVmList and kAnswer send.
struct Answer {
  std::string body;
  int status = 200;
  size_t headerBytes = 0;  // of one header line, when not 0
};

// A TLS server on its own loopback address, port 7002, scripted with one
// attack; the answers are made as they are sent, never held whole.
class HostileManager {
 public:
  explicit HostileManager(Attack attack, Answer answer = Answer())
      : attack_(attack), answer_(std::move(answer)) {}
  ~HostileManager() {
    stop_ = true;
    if (server_) server_->Shutdown();
    if (thread_.joinable()) thread_.join();
  }

  bool Start(std::string& why) {
    address_ = ovmtest::UniqueLoopbackAddress();
    ovmsim::Identity identity;
    if (!ovmsim::MakeSelfSignedIdentity(address_, &identity, &why)) return false;
    certPem_ = identity.certPem;
    server_ = ovmsim::TlsServer::Create(identity, 4, &why);
    if (!server_) return false;
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Serve(req, res);
    };
    server_->Get("[\\s\\S]*", handler);
    server_->Post("[\\s\\S]*", handler);
    if (!server_->bind_to_port(address_, 7002)) {
      why = "cannot listen on " + address_;
      return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  // The answer's body goes as it is (already encoded) with this
  // Content-Encoding, whatever the client asked for.
  void SendEncoded(const std::string& encoding) { encoding_ = encoding; }
  const std::string& address() const { return address_; }
  const std::string& certPem() const { return certPem_; }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    const bool managerRead = req.method == "GET" && req.path.find("/Manager") != std::string::npos;
    const bool vmList = req.method == "GET" && req.path.size() >= 3 &&
                        req.path.compare(req.path.size() - 3, 3, "/Vm") == 0;
    if (attack_ == Attack::kAnswer || (attack_ == Attack::kVmList && vmList)) {
      res.status = answer_.status;
      if (answer_.headerBytes != 0)
        res.set_header("X-Filler", std::string(answer_.headerBytes, 'h'));
      if (encoding_.empty()) {
        res.set_content(answer_.body, "application/json");
        return;
      }
      // A body of known length from a provider is sent as it is.
      res.set_header("Content-Encoding", encoding_);
      res.set_content_provider(answer_.body.size(), "application/json",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(answer_.body.data() + offset, length);
                               });
      return;
    }
    if (attack_ == Attack::kVmList) {
      res.set_content(managerRead ? kManagerList : "[]", "application/json");
      return;
    }
    // The job attack needs a connected facade; the others strike at once.
    if (attack_ == Attack::kNone || (attack_ == Attack::kJobThenTrickle && managerRead)) {
      res.set_content(kManagerList, "application/json");
      return;
    }
    if (attack_ == Attack::kJobThenTrickle && req.method == "POST") {
      res.set_content(kRunningJob, "application/json");
      return;
    }
    const std::string filler(64 * 1024, attack_ == Attack::kHugeHtml500 ? 'h' : 'x');
    switch (attack_) {
      case Attack::kAnnouncedHuge:
      case Attack::kHugeHtml500: {
        const bool html = attack_ == Attack::kHugeHtml500;
        res.status = html ? 500 : 200;
        const size_t total = html ? 64 * kMB : 1024 * kMB;
        res.set_content_provider(total, html ? "text/html" : "application/json",
                                 [this, filler](size_t, size_t length, httplib::DataSink& sink) {
                                   return !stop_ && sink.write(filler.data(),
                                                               std::min(length, filler.size()));
                                 });
        return;
      }
      case Attack::kEndlessChunked:
        res.set_chunked_content_provider(
            "application/json", [this, filler](size_t, httplib::DataSink& sink) {
              return !stop_ && sink.write(filler.data(), filler.size());
            });
        return;
      case Attack::kTrickle:
      case Attack::kJobThenTrickle:
        res.set_chunked_content_provider(
            "application/json", [this](size_t, httplib::DataSink& sink) {
              for (int i = 0; i < 8 && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
              return !stop_ && sink.write("[", 1);
            });
        return;
      case Attack::kNone:
      case Attack::kVmList:
      case Attack::kAnswer:
        return;
    }
  }

  Attack attack_;
  Answer answer_;
  std::string encoding_;
  std::string address_;
  std::string certPem_;
  std::unique_ptr<ovmsim::TlsServer> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct Outcome {
  bool ok = false;
  long long ms = 0;
  std::string error;   // the facade's last error
  std::string detail;  // of a VM list: its size, the first VM's memory and CPUs
  std::string log;     // every line the library logged, its kind first
  long peakKb = 0;     // the client process's peak resident memory
};

// Runs hostile_client with these settings and reads what it printed and
// its rusage.
Outcome RunClient(const HostileManager& manager, const std::string& action,
                  const std::string& settings, const std::vector<std::string>& extraEnv = {}) {
  Outcome outcome;
  const std::string caFile = ovmtest::MakeTempFile("ovmtest-hostile-ca");
  const std::string settingsFile = ovmtest::MakeTempFile("ovmtest-hostile-settings");
  std::ofstream(caFile) << manager.certPem();
  std::ofstream(settingsFile) << "[Morvant]\nsOracleVMCACertFile = " << caFile
                              << "\nnOracleVMJobPollIntervalSecs = 0\n"
                              << settings;
  ovmtest::Exec exec;
  exec.argv = {HOSTILE_CLIENT_PATH, manager.address(), action};
  exec.env = ovmtest::InheritedEnvironment("OVM_");
  exec.env.push_back("OVM_SETTINGS_FILE=" + settingsFile);
  exec.env.insert(exec.env.end(), extraEnv.begin(), extraEnv.end());
  const ovmtest::Result run = ovmtest::RunPiped(exec);
  EXPECT_EQ(run.status, 0) << run.err;
  outcome.peakKb = run.peakKb;
  const std::string& printed = run.out;
  std::map<std::string, std::string> values;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  outcome.ok = values["ok"] == "1";
  outcome.ms = std::atoll(values["ms"].c_str());
  outcome.error = values["error"];
  outcome.detail = values["detail"];
  outcome.log = values["log"];
  std::remove(caFile.c_str());
  std::remove(settingsFile.c_str());
  return outcome;
}

class HostileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(HostileManagerTest, EveryAnswerEndsWithinItsMemoryAndTimeLimits) {
  struct Case {
    const char* name;
    Attack attack;
    const char* action;
    const char* settings;
    const char* words;    // in the log or the last error of the failed call
    long extraKbAtMost;   // peak memory above the plain run's
    long long msAtLeast;  // the limit the settings give...
    long long msAtMost;   // ...plus a margin
  } cases[] = {
      {"announced 1 GiB answer, 16 MB cap", Attack::kAnnouncedHuge, "connect",
       "nOracleVMMaxResponseMB = 16\n", "larger than the limit of 16 MB (nOracleVMMaxResponseMB)",
       32 * 1024, 0, 30000},
      {"endless chunked answer, 16 MB cap", Attack::kEndlessChunked, "connect",
       "nOracleVMMaxResponseMB = 16\n", "larger than the limit of 16 MB (nOracleVMMaxResponseMB)",
       48 * 1024, 0, 30000},
      {"64 MB HTML 500 is kept once", Attack::kHugeHtml500, "connect", "", "http-error [500]",
       96 * 1024, 0, 30000},
      {"answer trickling 2-3 bytes a second", Attack::kTrickle, "connect",
       "nOracleVMRequestTimeoutSecs = 2\n",
       "time limit of 2000 ms (nOracleVMRequestTimeoutSecs = 2)", 32 * 1024, 2000, 2000 + 8000},
      // A wait limit of 0 minutes leaves each poll the shortest share, 1 s,
      // however long the request limit.
      {"job poll trickling", Attack::kJobThenTrickle, "create-disk",
       "nOracleVMJobWaitTimeoutMins = 0\nnOracleVMRequestTimeoutSecs = 600\n",
       "what remained of the caller's wait", 32 * 1024, 1000, 1000 + 8000},
  };
  // The plain run, with time-out settings far beyond what libcurl takes:
  // they are clamped, so the call still succeeds.
  HostileManager plain(Attack::kNone);
  std::string why;
  ASSERT_TRUE(plain.Start(why)) << why;
  const Outcome base =
      RunClient(plain, "connect",
                "nOracleVMConnectTimeoutSecs = 2147484\nnOracleVMRequestStallSecs = "
                "9200000000000000\nnOracleVMRequestTimeoutSecs = 99999999999\n");
  ASSERT_TRUE(base.ok) << base.error << " | " << base.log;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileManager manager(c.attack);
    ASSERT_TRUE(manager.Start(why)) << why;
    const Outcome outcome = RunClient(manager, c.action, c.settings);
    RecordProperty(c.name, std::to_string(outcome.peakKb - base.peakKb) + " KB above the plain " +
                               std::to_string(base.peakKb) + " KB, " + std::to_string(outcome.ms) +
                               " ms");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE((outcome.log + outcome.error).find(c.words), std::string::npos)
        << "error: " << outcome.error << "\nlog: " << outcome.log.substr(0, 3000);
    if (kPeaksMeasured) {
      EXPECT_LT(outcome.peakKb - base.peakKb, c.extraKbAtMost)
          << "peak " << outcome.peakKb << " KB, plain run " << base.peakKb << " KB";
    }
    // The client's clock and libcurl's each round down: a limit of 2000 ms may
    // read as 1999.
    EXPECT_GE(outcome.ms + 5, c.msAtLeast);
    EXPECT_LE(outcome.ms, c.msAtMost);
    // A body quoted in a line is cut, with its size named.
    EXPECT_LT(outcome.log.size(), 64u * 1024) << outcome.log.substr(0, 3000);
  }
}

// A list of count copies of element.
std::string ListOf(size_t count, const std::string& element) {
  std::string list = "[";
  list.reserve(count * (element.size() + 1) + 2);
  for (size_t i = 0; i < count; ++i) list += (i == 0 ? "" : ",") + element;
  return list + "]";
}

const char kVm[] =
    "{\"id\":{\"type\":\"com.oracle.ovm.mgr.ws.model.Vm\",\"value\":\"0004fb00000600001\","
    "\"name\":\"web01\"},\"memory\":4096,\"cpuCount\":2}";

// The answers of the second round: what a list may make of an answer, what
// its numbers and texts may carry. Each row is the smallest answer that
// shows its fault; the call fails or succeeds as the row says, its words
// are in the log or the error, and none of the absent texts is anywhere.
TEST_F(HostileManagerTest, EveryHostileAnswerIsBoundedRefusedOrHidden) {
  const std::string million = ListOf(1000000, "{}");
  const std::string twoMillion = ListOf(2000000, "{}");
  struct Case {
    const char* name;
    Attack attack;
    Answer answer;
    const char* action;
    std::string settings;
    std::vector<std::string> env;
    bool ok;
    std::vector<std::string> words;   // each in the log or the last error
    std::vector<std::string> absent;  // none in the log or the last error
    std::string detail;               // of a VM list, when not empty
    long extraKbAtMost;               // peak memory above the plain run's; 0: not measured
  } cases[] = {
      {"a million {} bounded at 10000 elements",
       Attack::kVmList,
       {million},
       "vm-list",
       "nOracleVMMaxListElements = 10000\n",
       {},
       false,
       {"holds more than 10000 array elements, the limit of nOracleVMMaxListElements"},
       {},
       "",
       32 * 1024},
      {"two million {} at the default bound",
       Attack::kVmList,
       {twoMillion},
       "vm-list",
       "",
       {},
       false,
       {"holds more than 250000 array elements, the limit of nOracleVMMaxListElements"},
       {},
       "",
       400 * 1024},
      // Unbounded, the records outgrow the process: the call fails, the
      // program goes on.
      {"two million {} unbounded in a 1 GiB address space",
       Attack::kVmList,
       {twoMillion},
       "vm-list",
       "nOracleVMMaxListElements = 0\n",
       {"OVM_TEST_ADDRESS_SPACE_MB=1024"},
       false,
       {"Reading the manager's answer to [Vm] ran out of memory"},
       {},
       "",
       0},
      {"elements that are not objects are counted",
       Attack::kVmList,
       {std::string("[") + kVm + ",0,\"x\",null,[]]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: 4 of the list's 5 elements are not objects; they were skipped"},
       {},
       "count 1 memory 4096 cpus 2",
       0},
      // An id of another kind tells no record: skipped as a non-object is.
      {"an element whose id is a text is skipped",
       Attack::kVmList,
       {std::string("[") + kVm + ",{\"id\":\"v2\",\"memory\":1}]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: 1 of the list's 2 elements have an id that is no object; they were skipped"},
       {},
       "count 1 memory 4096 cpus 2",
       0},
      {"a list of no element with an id is unreadable",
       Attack::kVmList,
       {"[{\"id\":\"v1\"},{\"id\":7}]"},
       "vm-list",
       "",
       {},
       false,
       {"none of the list's 2 elements is an object with an id"},
       {},
       "count 0",
       0},
      // A list that fails is no list: none of the records read before.
      {"a faulty element leaves no part of the list",
       Attack::kVmList,
       {std::string("[") + kVm + ",{\"id\":{\"value\":\"v2\"},\"repositoryId\":\"r\"}]"},
       "vm-list",
       "",
       {},
       false,
       {"is not the document expected"},
       {},
       "count 0",
       0},
      {"a list of no object is unreadable",
       Attack::kVmList,
       {"[0,\"x\",null,[]]"},
       "vm-list",
       "",
       {},
       false,
       {"none of the list's 4 elements is an object", "is not the document expected"},
       {},
       "",
       0},
      {"numbers beyond their member's range are refused",
       Attack::kVmList,
       {"[{\"id\":{\"value\":\"v1\",\"name\":\"big\"},\"memory\":9223372036854775808,"
        "\"cpuCount\":1e300}]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: Member [memory] holds 9223372036854775808, outside the range of its kind",
        "Warning: Member [cpuCount] holds 1E300, outside the range of its kind"},
       {},
       "count 1 memory 0 cpus 0",
       0},
      {"numbers below their member's range are refused",
       Attack::kVmList,
       {"[{\"id\":{\"value\":\"v1\",\"name\":\"low\"},\"memory\":-1,"
        "\"diskLimit\":-2147483649}]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: Member [memory] holds -1, outside the range of its kind",
        "Warning: Member [diskLimit] holds -2147483649, outside the range of its kind"},
       {},
       "count 1 memory 0 cpus 0",
       0},
      {"members of another kind are refused",
       Attack::kVmList,
       {"[{\"id\":{\"value\":\"v1\",\"name\":\"odd\"},\"memory\":\"4096\","
        "\"cpuCount\":true,\"vmRunState\":7}]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: Member [memory] holds \"4096\", not a number",
        "Warning: Member [cpuCount] holds true, not a number",
        "Warning: Member [vmRunState] holds 7, not a text"},
       {},
       "count 1 memory 0 cpus 0",
       0},
      {"a fraction in an integer member is refused",
       Attack::kVmList,
       {"[{\"id\":{\"value\":\"v1\",\"name\":\"odd\"},\"memory\":4096.5,"
        "\"cpuCount\":2.0,\"vmRunState\":\"RUNNING\"}]"},
       "vm-list",
       "",
       {},
       true,
       {"Warning: Member [memory] holds 4.0965E3, not a whole number"},
       {"Member [cpuCount]"},
       "count 1 memory 0 cpus 2 state RUNNING",
       0},
      {"the password cut by line breaks in an error",
       Attack::kAnswer,
       {"{\"message\":\"refused hostile-test-\\npassword, hostile-\\r\\ntest-password\"}", 500},
       "connect",
       "",
       {},
       false,
       {"refused ***, ***"},
       {"hostile-test-", "test-password", "password,"},
       "",
       0},
      // The answer's body is logged whole at -vv (here: with bodies at level 0).
      {"the password echoed JSON-escaped and percent-encoded, logged at -vv",
       Attack::kAnswer,
       {"[{\"id\":{\"type\":\"com.oracle.ovm.mgr.ws.model.Manager\",\"value\":"
        "\"0004fb00000100001\"},"
        "\"managerRunState\":\"RUNNING\",\"echo\":\"vm Pa\\\"ss\\\\wo\\/rd<&>1 and "
        "vm%20Pa%22ss%5Cwo%2Frd%3C%26%3E1\"}]"},
       "connect",
       "nORACLEVM_DEBUG_RESTAPI = true\n",
       {"OVM_TEST_PASSWORD=vm Pa\"ss\\wo/rd<&>1"},
       true,
       {"\"echo\":\"*** and ***\""},
       {"Pa\\\"ss", "Pa\"ss", "Pa%22ss", "wo/rd", "wo\\/rd"},
       "",
       0},
      {"a header line of 1 MiB",
       Attack::kAnswer,
       {kManagerList, 200, 1024 * 1024},
       "connect",
       "",
       {},
       false,
       {"The answer's header is too large"},
       {"Out of memory"},
       "",
       0},
  };
  HostileManager plain(Attack::kNone);
  std::string why;
  ASSERT_TRUE(plain.Start(why)) << why;
  const Outcome base = RunClient(plain, "connect", "");
  ASSERT_TRUE(base.ok) << base.error << " | " << base.log;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Limits on the address space and sanitizers' shadow memory exclude each other.
    if (!c.env.empty() && c.env[0].rfind("OVM_TEST_ADDRESS_SPACE_MB", 0) == 0 && !kPeaksMeasured) {
      continue;
    }
    HostileManager manager(c.attack, c.answer);
    ASSERT_TRUE(manager.Start(why)) << why;
    const Outcome outcome = RunClient(manager, c.action, c.settings, c.env);
    RecordProperty(c.name, std::to_string(outcome.peakKb - base.peakKb) + " KB above the plain " +
                               std::to_string(base.peakKb) + " KB");
    const std::string said = outcome.error + " | " + outcome.log;
    EXPECT_EQ(outcome.ok, c.ok) << said.substr(0, 3000);
    for (const std::string& word : c.words) {
      EXPECT_NE(said.find(word), std::string::npos) << word << "\n" << said.substr(0, 3000);
    }
    for (const std::string& word : c.absent) {
      EXPECT_EQ(said.find(word), std::string::npos) << word << "\n" << said.substr(0, 3000);
    }
    if (!c.detail.empty()) {
      EXPECT_EQ(outcome.detail, c.detail);
    }
    if (kPeaksMeasured && c.extraKbAtMost != 0) {
      EXPECT_LT(outcome.peakKb - base.peakKb, c.extraKbAtMost)
          << "peak " << outcome.peakKb << " KB, plain run " << base.peakKb << " KB";
    }
    std::printf("[ measured ] %s: peak %ld KB, %ld KB above the plain run\n", c.name,
                outcome.peakKb, outcome.peakKb - base.peakKb);
  }
}

// count copies of piece deflated with these window bits (15 + 16 gzip,
// 15 zlib, -15 raw), a piece at a time: a bomb is made without holding
// what it inflates to (a spawned client's peak counts this process's).
std::string Deflated(const std::string& piece, int windowBits, size_t count = 1) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out;
  char buffer[64 * 1024];
  int result = Z_OK;
  for (size_t i = 0; i < count && result == Z_OK; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    const int flush = i + 1 == count ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 && result == Z_OK);
  }
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : "";
}

// Compressed answers: what inflates past the cap is stopped there, and so
// is a list longer than its bound; a stream that is corrupt, cut, or not
// what its Content-Encoding says fails the call with a reason; deflate is
// read in its zlib and its raw form.
TEST_F(HostileManagerTest, EveryCompressedAnswerIsInflatedWithinItsBoundsOrRefused) {
  const std::string vmList = std::string("[") + kVm + "]";
  const std::string gzipList = Deflated(vmList, 15 + 16);
  const std::string bomb = Deflated(std::string(kMB, ' '), 15 + 16, 256);
  ASSERT_LT(bomb.size(), kMB);
  std::string corrupt = gzipList;
  for (size_t i = 10; i < corrupt.size() - 8; ++i)
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  struct Case {
    const char* name;
    std::string body;
    std::string encoding;
    std::string settings;
    bool ok;
    std::string words;  // in the log or the last error
    long extraKbAtMost;
  } cases[] = {
      {"gzip", gzipList, "gzip", "", true, "", 0},
      {"deflate, zlib form", Deflated(vmList, 15), "deflate", "", true, "", 0},
      {"deflate, raw form", Deflated(vmList, -15), "deflate", "", true, "", 0},
      {"256 MiB of blanks in under 1 MiB of gzip, 16 MB cap", bomb, "gzip",
       "nOracleVMMaxResponseMB = 16\n", false,
       "larger than the limit of 16 MB (nOracleVMMaxResponseMB)", 48 * 1024},
      {"a million {} in gzip bounded at 10000 elements", Deflated(ListOf(1000000, "{}"), 15 + 16),
       "gzip", "nOracleVMMaxListElements = 10000\n", false, "holds more than 10000 array elements",
       48 * 1024},
      {"corrupt gzip", corrupt, "gzip", "", false, "", 0},
      {"gzip cut short", gzipList.substr(0, gzipList.size() / 2), "gzip", "", false, "", 0},
      {"says gzip, sends it as it is", vmList, "gzip", "", false, "", 0},
      {"says deflate, sends gzip", gzipList, "deflate", "", false, "", 0},
  };
  HostileManager plain(Attack::kNone);
  std::string why;
  ASSERT_TRUE(plain.Start(why)) << why;
  const Outcome base = RunClient(plain, "vm-list", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    answer.body = c.body;
    HostileManager manager(Attack::kVmList, answer);
    manager.SendEncoded(c.encoding);
    ASSERT_TRUE(manager.Start(why)) << why;
    const Outcome outcome = RunClient(manager, "vm-list", c.settings);
    const std::string said = outcome.error + " | " + outcome.log;
    EXPECT_EQ(outcome.ok, c.ok) << said.substr(0, 3000);
    if (c.ok) {
      EXPECT_EQ(outcome.detail, "count 1 memory 4096 cpus 2");
    }
    EXPECT_NE(said.find(c.words), std::string::npos) << c.words << "\n" << said.substr(0, 3000);
    if (kPeaksMeasured && c.extraKbAtMost != 0) {
      EXPECT_LT(outcome.peakKb - base.peakKb, c.extraKbAtMost)
          << "peak " << outcome.peakKb << " KB, plain run " << base.peakKb << " KB";
    }
    std::printf("[ measured ] %s: peak %ld KB, %ld KB above the plain run\n", c.name,
                outcome.peakKb, outcome.peakKb - base.peakKb);
  }
}

}  // namespace
