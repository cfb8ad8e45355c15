/*
 * Runs an HTTPS server that plays the manager's REST API and adds control paths under /ovmsim/ to
 * steer it. Admit judges a request with a body by its headers; Handle then takes a request through
 * a fixed chain of steps that share one Exchange, and a step that returns false ends the chain.
 * Requests are served on several threads, so one mutex guards the log, the sessions, the
 * dispatcher and the manager's state, while the inventory, faults and kept answers lock
 * themselves. The public Simulator methods forward to Impl and take the mutex where they touch
 * what it guards.
 */
#include "Simulator.h"

#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "AnswerCache.h"
#include "Auth.h"
#include "Certificate.h"
#include "Dispatcher.h"
#include "Documents.h"
#include "Faults.h"
#include "FileUtil.h"
#include "Inventory.h"
#include "Jobs.h"
#include "ManagerResource.h"
#include "ReadRoutes.h"
#include "SlowBody.h"
#include "TlsServer.h"
#include "Variants.h"
#include "WriteRoutes.h"

using namespace OracleVMSDKWrapper;

namespace ovmsim {
namespace {

const std::string kRestRoot = "/ovm/core/wsapi/rest";
// Ends in a slash, unlike kRestRoot, so what follows it in a target is the bare name that
// kControlRows lists.
const std::string kControlRoot = "/ovmsim/";
const char kRealm[] = "Basic realm=\"ovm\"";
// Every keep-alive connection holds a thread while it is open.
constexpr size_t kServerThreads = 64;
// The longest body a REST request may send; the manager's own bound is
// not known, and no request of its API comes near it.
constexpr size_t kMaxRestBody = 16 << 20;

// Searching backwards from position 0 can match at the start alone, which makes this a prefix
// test.
bool IsControlTarget(const std::string& target) { return target.rfind(kControlRoot, 0) == 0; }

// Used both by Admit and by the server while it reads a body, so the two hold a path to the same
// limit.
size_t BodyLimitOf(const std::string& target) {
  return IsControlTarget(target) ? kMaxFaultText : kMaxRestBody;
}

// compare shortens the count to what the text has, so a text shorter than the prefix gives false
// without a length test.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Adds to i instead of subtracting from text.size(), which would wrap round for a text shorter
// than the part. An empty part is found in any text.
bool ContainsNoCase(const std::string& text, const std::string& part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Splits before it decodes, so an encoded slash (%2F) stays inside its segment. Empty segments are
// kept: "Vm/" gives "Vm" and "".
std::vector<std::string> DecodedSegments(const std::string& rawPath) {
  std::vector<std::string> segments;
  size_t begin = 0;
  while (true) {
    const size_t end = rawPath.find('/', begin);
    // Without a further slash end is npos, and npos - begin still covers at least the rest of the
    // path, so substr takes all of it.
    segments.push_back(PercentDecode(rawPath.substr(begin, end - begin)));
    if (end == std::string::npos) {
      return segments;
    }
    begin = end + 1;
  }
}

// A colon marks an IPv6 address, which needs brackets before a port can follow: "::1" becomes
// "[::1]".
std::string HostPart(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The container does not take SIGPIPE from a client that went away as a
// reason to end the process; writes then just fail. Leaves a host's own
// handler alone.
void IgnoreSigpipeOnce() {
  // A signal's handling belongs to the whole process, so it is looked at once however many
  // simulators start.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Headers become a list of name and value pairs rather than one object, so repeated names and
// their order survive.
boost::json::object RequestJson(const RecordedRequest& request) {
  boost::json::array headers;
  for (const auto& header : request.headers) {
    headers.push_back({{"name", header.first}, {"value", header.second}});
  }
  return {{"method", request.method},
          {"target", request.target},
          {"headers", std::move(headers)},
          {"body", request.body}};
}

// A kept answer, shared with the response rather than copied into it; in
// gzip when the client takes it. cpp-httplib leaves a body given by a
// provider of known length as it is, and compresses one given whole, so an
// answer for a client that takes brotli goes whole and is compressed there.
void SendKept(const httplib::Request& req, httplib::Response& res,
              std::shared_ptr<const KeptAnswer> answer) {
  res.status = answer->status();
  const std::string accepted = req.get_header_value("Accept-Encoding");
  // An empty body also goes whole, as a provider would have nothing to give.
  if (accepted.find("br") != std::string::npos || answer->text().empty()) {
    res.set_content(answer->text(), answer->contentType().c_str());
    return;
  }
  // An empty Gzipped() means that there is no compressed form to send, and the plain text goes out
  // instead.
  const bool gzip = accepted.find("gzip") != std::string::npos && !answer->Gzipped().empty();
  const std::string& body = gzip ? answer->Gzipped() : answer->text();
  if (gzip) {
    res.set_header("Content-Encoding", "gzip");
  }
  // body refers to a string inside the kept answer, not to a local variable. The captured answer
  // keeps that string alive while it is being sent, even if the cache lets go of its own pointer
  // meanwhile.
  res.set_content_provider(body.size(), answer->contentType(),
                           [answer, &body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

// The manager's time to answer (Options::latencyMs), slept on the serving
// thread of this connection only.
void WaitLatency(int latencyMs, int jitterMs) {
  if (latencyMs <= 0 && jitterMs <= 0) {
    return;
  }
  int ms = latencyMs;
  if (jitterMs > 0) {
    // Each serving thread has its own generator, so drawing a number needs no lock.
    thread_local std::mt19937 random{std::random_device{}()};
    ms += std::uniform_int_distribution<int>(-jitterMs, jitterMs)(random);
  }
  // A latency of 100 with a jitter of 30 waits 70 to 130 ms. A jitter above the latency can take
  // the sum below zero, which then means no wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0)));
}

void SendJson(httplib::Response& res, int status, const boost::json::value& body) {
  res.status = status;
  res.set_content(boost::json::serialize(body), "application/json");
}

// 400 with the error document: the reason a control body was refused.
void Refuse(httplib::Response& res, const std::string& reason) {
  SendJson(res, 400, ErrorDocument("", reason));
}

// The longest job or latency a control path sets, in milliseconds.
constexpr int64_t kMaxControlMs = 3600000;
constexpr int64_t kMaxControlPolls = 1000000;

// A control body that is a JSON object of whole numbers from 0 to their
// maximum, by name; at least one of them, no other member. False with the
// reason given to res.
bool ReadNumbers(const httplib::Request& req, httplib::Response& res,
                 const std::vector<std::pair<const char*, int64_t>>& names,
                 std::vector<int64_t>* values) {
  // Given an error code, parse reports bad JSON through it rather than by an exception, and the
  // client gets a 400 with the names it may use.
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(req.body, ec);
  std::string listed;
  for (const auto& name : names) {
    listed += std::string(listed.empty() ? "" : " or ") + "\"" + name.first + "\"";
  }
  if (ec || !parsed.is_object() || parsed.get_object().empty()) {
    Refuse(res, "the body is not a JSON object of " + listed);
    return false;
  }
  // The parsed object holds one member per name, so a repeated name can be found in the text
  // alone.
  if (const auto twice = DuplicateKey(req.body)) {
    Refuse(res, "the body names " + Shown(boost::json::value(*twice)) + " twice");
    return false;
  }
  // -1 marks a name the body leaves out. Accepted numbers are 0 or more, so callers can tell the
  // two apart.
  values->assign(names.size(), -1);
  for (const auto& member : parsed.get_object()) {
    size_t i = 0;
    while (i < names.size() && member.key() != names[i].first) ++i;
    if (i == names.size()) {
      Refuse(res,
             "the body's " + Shown(boost::json::value(member.key())) + " is not one of " + listed);
      return false;
    }
    const boost::json::value& v = member.value();
    // The kind is tested first because get_int64 needs an int64. That refuses 5.0 and "5", and
    // also a whole number too large for an int64.
    if (!v.is_int64() || v.get_int64() < 0 || v.get_int64() > names[i].second) {
      Refuse(res, std::string("\"") + names[i].first + "\" takes a whole number from 0 to " +
                      std::to_string(names[i].second));
      return false;
    }
    (*values)[i] = v.get_int64();
  }
  return true;
}

}  // namespace

// Names are compared without regard to case, and the first of several equal names wins. A missing
// header and an empty one both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
      return header.second;
    }
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// "GET /ovm/core/wsapi/rest/Vm 200 1.3 ms", with the bytes of the target
// that are not printable shown as \xNN: the target is the client's text.
std::string TraceLine(const httplib::Request& req, int status,
                      std::chrono::steady_clock::time_point start) {
  std::string target;
  for (unsigned char c : req.target) {
    // The space is escaped as well, which keeps the target one word of the line, and so is the
    // backslash, so that a \x in the line is known to be an escape and not the client's own text.
    if (c < 0x21 || c > 0x7e || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      target += escaped;
    } else {
      target += static_cast<char>(c);
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char tail[64];
  std::snprintf(tail, sizeof tail, " %d %.1f ms", status, ms);
  return req.method + " " + target + tail;
}

}  // namespace

// One request on its way through the steps of Simulator::Impl::Handle.
struct Exchange {
  // Without a question mark find gives npos and the whole target is kept. Members are initialised
  // in the order of their declaration, so req has to stay ahead of rawPath, and rawPath ahead of
  // control.
  Exchange(const httplib::Request& request, httplib::Response& response)
      : req(request),
        res(response),
        rawPath(req.target.substr(0, req.target.find('?'))),
        control(rawPath.compare(0, kControlRoot.size(), kControlRoot) == 0) {}

  const httplib::Request& req;
  httplib::Response& res;
  const std::string rawPath;  // the target without its query, still percent-encoded
  const bool control;         // a control path of the simulator's own
  RestRequest request;
  // Set by TakeFault; fault has a meaning only while this is true.
  bool faulted = false;
  Fault fault;
  // Filled by Route unless it found a kept answer; Negotiate reads it just when kept is null.
  RestResponse answer;
  unsigned variants = 0;  // those played when the request came
  // For a kept row's GET: the answer's key, the generation it is built at,
  // and the kept answer once there is one.
  std::string key;
  uint64_t generation = 0;
  std::shared_ptr<const KeptAnswer> kept;
};

// Holds the simulator's state and does its work. Where both locks are needed, mutex is taken
// before the inventory's, so code running inside inventory.With must not take mutex: two threads
// taking them in opposite orders could block each other for good.
struct Simulator::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        latencyMs(options.latencyMs),
        latencyJitterMs(options.latencyJitterMs),
        jobs(inventory, options.user),
        sessions(options.sessionIdleSecs) {
    unsigned bits = 0;
    // PlayVariants sets switches in jobs and inventory, which are both built by now. Refused names
    // leave their reason in variantsError, and Start reports it.
    if (VariantBits(options.variants, &bits, &variantsError)) {
      PlayVariants(bits);
    }
    // The documents of the inventory name this manager in their managerUuid.
    manager.id = kSiteManagerUuid;
    // The dispatcher is filled here, before a serving thread exists, so mutex is not needed yet.
    AddWriteRows(dispatcher, inventory, jobs);
    // The manager's rows are not kept: managerTime moves on between reads, and the record lies
    // outside the inventory, whose generation dates the kept answers. The lambda reads manager
    // without locking because Route calls it with mutex held.
    AddReadRows(
        dispatcher, "Manager",
        [this](const RestRequest& request) { return ServeManager(request, manager); }, false);
    for (const std::string& type : InventoryTypes()) {
      AddReadRows(
          dispatcher, type,
          [this](const RestRequest& request) {
            // as_const chooses the const form of With, which fits a lambda that just reads. The
            // store stays locked until ServeRead has copied what it needs.
            return std::as_const(inventory).With(
                [&](const Inventory::Store& store) { return ServeRead(store, request); });
          },
          true);
    }
    // Comes after manager.id is set, since a seed may bring a manager record whose id replaces it.
    LoadInventory();
  }

  void LoadInventory();
  bool LoadSeed(const std::string& jsonText, std::string* error);
  std::string ExportSeed();
  // Plays these variants from now on.
  void PlayVariants(unsigned bits);
  // The manager's run state; jobs do not start while it is STARTING.
  void SetRunState(const std::string& state);
  // Returns a copy made under the lock, so the caller can use it after the state changes.
  std::string ManagerRunState() {
    std::lock_guard<std::mutex> lock(mutex);
    return manager.runState;
  }

  bool Start(std::string* error);
  void Stop();
  void Handle(const httplib::Request& req, httplib::Response& res);
  void HandleControl(const httplib::Request& req, httplib::Response& res);
  // The control paths, one each: rows of {method, path below "/ovmsim/",
  // handler}. Each takes the locks it needs.
  using ControlHandler = void (Impl::*)(const httplib::Request&, httplib::Response&);
  struct ControlRow {
    const char* method;
    const char* path;
    ControlHandler serve;
  };
  void ListRequests(const httplib::Request& req, httplib::Response& res);
  void ResetRequests(const httplib::Request& req, httplib::Response& res);
  void ExpireAllSessions(const httplib::Request& req, httplib::Response& res);
  void PutRunState(const httplib::Request& req, httplib::Response& res);
  void ShowState(const httplib::Request& req, httplib::Response& res);
  void AddFaults(const httplib::Request& req, httplib::Response& res);
  void ClearAllFaults(const httplib::Request& req, httplib::Response& res);
  void PutJobTiming(const httplib::Request& req, httplib::Response& res);
  void PutLatency(const httplib::Request& req, httplib::Response& res);
  void GetSeed(const httplib::Request& req, httplib::Response& res);
  void GetVariants(const httplib::Request& req, httplib::Response& res);
  void PutVariants(const httplib::Request& req, httplib::Response& res);
  void ListRoutes(const httplib::Request& req, httplib::Response& res);
  static const ControlRow kControlRows[];
  std::vector<ServedRoute> Routes() const;

  // The steps of Handle, in order; each returns false once the request is
  // answered (or dropped) and the steps after it are skipped.
  bool Record(Exchange& x);
  bool RefuseOutsideRoot(Exchange& x);
  bool Authenticate(Exchange& x);
  bool MayEnter(const httplib::Request& req, bool control);
  // Whether the request's cookies name a live session; mutex held.
  bool SessionLetsIn(const httplib::Request& req);
  bool Admit(const httplib::Request& req, httplib::Response& res);
  bool ServeControl(Exchange& x);
  bool ReadRequest(Exchange& x);
  bool TakeFault(Exchange& x);
  bool CountJobPoll(Exchange& x);
  bool Latency(Exchange& x);  // the manager's own time to answer
  bool Delay(Exchange& x);
  bool AnswerFault(Exchange& x);
  bool Route(Exchange& x);
  bool Negotiate(Exchange& x);

  // "host:port" of the links in answers: the manager as it knows itself
  // (its listen address, or the local address of the connection when it
  // listens on every address), whatever name the client used.
  std::string LinkAuthority(const std::string& localAddress) const;

  // Constant after construction, so serving threads read it without a lock. Settings that change
  // while running have members of their own below.
  const Options options;
  // The manager's time to answer, from options until a control path sets it.
  std::atomic<int> latencyMs;
  std::atomic<int> latencyJitterMs;
  std::atomic<unsigned> variants{0};  // Variant bits played
  std::string variantsError;          // why Options::variants were refused
  // Filled by the first Start that succeeds in making or loading it, and used again by later ones.
  Identity identity;
  // Created by Start and kept after Stop, so the connection counts can still be read then.
  std::unique_ptr<TlsServer> server;
  // Runs the accept loop; Stop joins it.
  std::thread serving;

  // Locks itself; taken after `mutex` when both are held.
  Inventory inventory;
  AnswerCache answers;         // locks itself
  std::string inventoryError;  // why the seed file could not be loaded
  JobEngine jobs;              // takes the inventory's lock, never `mutex`
  FaultTable faults;           // locks itself

  mutable std::mutex mutex;  // guards everything below
  Dispatcher dispatcher;
  ManagerState manager;
  SessionTable sessions;
  std::deque<RecordedRequest> requests;  // at most options.requestLogLimit
  size_t requestCount = 0;               // since the last reset, beyond the log's limit
};

// An empty inventory takes precedence over a seed file, and a seed file over the default site.
// This runs in the constructor, so a failure is kept in inventoryError and makes Start refuse.
void Simulator::Impl::LoadInventory() {
  if (options.emptyInventory) {
    return;
  }
  if (options.seedFile.empty()) {
    inventory.LoadDefault();
    return;
  }
  std::string seed, reason;
  if (!FileUtil::ReadRegularFile(options.seedFile, FileUtil::kDocumentLimit, seed, reason)) {
    inventoryError = "cannot read the seed file: " + reason;
    return;
  }
  if (!LoadSeed(seed, &reason)) {
    inventoryError = "cannot load the seed file " + options.seedFile + ": " + reason;
  }
}

bool Simulator::Impl::LoadSeed(const std::string& jsonText, std::string* error) {
  if (!inventory.LoadSeed(jsonText, error)) {
    return false;
  }
  // The manager's record is the simulator's own state, not the store's.
  boost::json::object record;
  // The record is taken out under the inventory's lock and put to use under mutex afterwards. The
  // two locks are not held together here, so their order is not broken.
  const bool named = inventory.With([&](Inventory::Store& store) {
    const auto& managers = store.All("Manager");
    if (managers.empty()) {
      return false;
    }
    // Copied before Remove, because managers may refer to the store's own list.
    record = managers.front();
    store.Remove("Manager", RefValue(record, "id"));
    return true;
  });
  if (named) {
    std::lock_guard<std::mutex> lock(mutex);
    manager.id = RefValue(record, "id");
    const std::pair<const char*, std::string*> members[] = {
        {"name", &manager.name},
        {"managerVersion", &manager.version},
        {"managerRunState", &manager.runState},
    };
    // A member that the record lacks keeps its present value: a record with an id and a name alone
    // leaves version and run state as they were.
    for (const auto& [key, member] : members) {
      if (record.contains(key)) {
        *member = StringMember(record, key);
      }
    }
  }
  // Goes through SetRunState even if the state is unchanged, since the seed may have set it
  // directly above and the job engine has to be held or released to match. The block above has
  // released mutex by now, which SetRunState takes itself.
  SetRunState(ManagerRunState());
  return true;
}

std::string Simulator::Impl::ExportSeed() {
  boost::json::object record;
  {
    // Held for the copy of the record alone; the inventory is read after it is released.
    std::lock_guard<std::mutex> lock(mutex);
    record = ManagerDocument(manager, kStoredRestRoot);
  }
  record.erase("managerTime");  // the time of the export, not a state
  boost::json::object seed;
  // Boost.JSON keeps the order of insertion, so the manager comes first in the text.
  seed["Manager"] = boost::json::array{std::move(record)};
  boost::json::object held =
      inventory.With([](const Inventory::Store& store) { return store.Seed(); });
  for (auto& member : held) {
    // A "Manager" list from the store would replace the record put in above, so it is passed over.
    if (member.key() != "Manager") {
      seed[member.key()] = std::move(member.value());
    }
  }
  return boost::json::serialize(seed);
}

// The inner block ends before the job engine is told, so mutex is not held during that call. Jobs
// are held in "STARTING" and let go in the other states.
void Simulator::Impl::SetRunState(const std::string& state) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    manager.runState = state;
  }
  jobs.SetHeld(state == "STARTING");
}

// Checks the settings, prepares the certificate, sets the server up, binds it and starts the
// accepting thread. It returns true once the server is running; otherwise error, which may be
// null, gets the reason.
bool Simulator::Impl::Start(std::string* error) {
  std::string reason;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = why;
    }
    return false;
  };
  // A server object left by Stop no longer runs and passes this test, so Start may follow Stop.
  if (server && server->is_running()) {
    return fail("already running");
  }
  if (options.password.empty()) {
    return fail("no password set");
  }
  // The constructor kept these faults for later; this is where the caller learns of them.
  if (!inventoryError.empty()) {
    return fail(inventoryError);
  }
  if (!variantsError.empty()) {
    return fail(variantsError);
  }
  // Made once: a restarted simulator keeps the certificate clients trust.
  if (!identity.cert) {
    const bool made = options.certFile.empty()
                          ? MakeSelfSignedIdentity(options.address, &identity, &reason)
                          : LoadIdentity(options.certFile, options.keyFile, &identity, &reason);
    if (!made) {
      // Cleared so that the next Start tries again, even if the failed call had already set cert.
      identity = Identity();
      return fail(reason);
    }
  }
  if (!options.writeCertTo.empty()) {
    // Never through a link or into a file another user made in advance.
    std::string why;
    if (!FileUtil::WriteFileAtomically(options.writeCertTo, identity.certPem, 0644, why)) {
      return fail("cannot write the certificate: " + why);
    }
  }
  IgnoreSigpipeOnce();
  server = TlsServer::Create(identity, kServerThreads, &reason);
  if (!server) {
    return fail(reason);
  }
  // The time covers Handle with its latency and fault delays. A request answered by Admit does not
  // come this way and leaves no trace line.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const auto start = std::chrono::steady_clock::now();
    Handle(req, res);
    if (options.trace) options.trace(TraceLine(req, res.status, start));
  };
  // This class matches line breaks too, which a dot in this regex syntax does not, so a path that
  // decodes to one still reaches the handler.
  const std::string any = "[\\s\\S]*";
  server->Get(any, handler);
  server->Post(any, handler);
  server->Put(any, handler);
  server->Delete(any, handler);
  server->Patch(any, handler);
  server->Options(any, handler);
  // SO_REUSEADDR only: cpp-httplib's default adds SO_REUSEPORT, which would
  // let a second server share a taken address instead of failing to bind.
  socket_t listening = INVALID_SOCKET;
  // Besides setting the option, the callback notes the descriptor for the second listen below. It
  // may capture a local by reference because bind_to_port runs it before Start returns.
  server->set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  // Unhandled lets the library read the body and call the handler; Handled sends the answer that
  // Admit has written.
  server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                           : httplib::Server::HandlerResponse::Handled;
  });
  server->SetBodyLimit(BodyLimitOf);
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(options.keepAliveTimeoutSecs);

  // Cleared so that a value left by an earlier call is not reported when binding fails without
  // setting errno.
  errno = 0;
  if (!server->bind_to_port(options.address, options.port)) {
    // Saved at once, as destroying the server may change errno.
    const int bindErrno = errno;
    server.reset();
    return fail("cannot listen on " + HostPart(options.address) + ":" +
                std::to_string(options.port) + ": " +
                (bindErrno != 0 ? std::strerror(bindErrno) : "bind failed"));
  }
  // cpp-httplib listens with a backlog of 5, which overflows under a few
  // dozen clients connecting at once; listening again widens it.
  if (listening != INVALID_SOCKET) {
    ::listen(listening, SOMAXCONN);
  }
  // Connections are accepted into the backlog from here on; the thread only
  // has to be running so that Stop can end it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  TlsServer* s = server.get();
  // The flag is shared rather than a local taken by reference, so it stays valid for the thread
  // after Start has returned.
  serving = std::thread([s, ended] {
    s->listen_after_bind();
    *ended = true;
  });
  // Waits for either outcome; if listen_after_bind returned at once, waiting for is_running alone
  // would not end.
  while (!s->is_running() && !*ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*ended) {
    // The thread has to be joined before a later Start assigns a new one, since assigning to a
    // joinable std::thread ends the process.
    serving.join();
    return fail("the server stopped at once");
  }
  return true;
}

// Skips what is not there, so it may be called before Start or after one that failed, as the
// destructor does. Shutdown comes first, because join waits for the accept loop to end.
void Simulator::Impl::Stop() {
  if (server) {
    server->Shutdown();
  }
  if (serving.joinable()) {
    serving.join();
  }
}

void Simulator::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  using Step = bool (Impl::*)(Exchange&);
  // The order is part of the behaviour. Record comes first, so refused requests are logged too.
  // Authenticate stands ahead of the control paths and the faults, ReadRequest fills the request
  // that the steps after it read, and AnswerFault comes before Route, so a request answered by a
  // fault does not reach the dispatcher.
  static constexpr Step kSteps[] = {
      &Impl::Record,       &Impl::Latency,      &Impl::RefuseOutsideRoot,
      &Impl::Authenticate, &Impl::ServeControl, &Impl::ReadRequest,
      &Impl::TakeFault,    &Impl::CountJobPoll, &Impl::Delay,
      &Impl::AnswerFault,  &Impl::Route,        &Impl::Negotiate,
  };
  Exchange x(req, res);
  for (const Step step : kSteps) {
    if (!(this->*step)(x)) {
      return;
    }
  }
}

bool Simulator::Impl::Record(Exchange& x) {
  // Read once for the whole request, so a change made while it is being served does not mix two
  // sets of variants in one answer.
  x.variants = variants.load();
  // Control requests stay out of the log and its count, so reading the log does not alter it.
  if (x.control) {
    return true;
  }
  RecordedRequest record;
  record.method = x.req.method;
  record.target = x.req.target;
  record.body = x.req.body;
  record.headers = TlsServer::CurrentRequestHeaders();
  // The record is complete before the lock is taken, which keeps the locked part short.
  std::lock_guard<std::mutex> lock(mutex);
  requests.push_back(std::move(record));
  ++requestCount;
  // The count goes on while old entries fall out: with a limit of 2, three requests leave two
  // entries and a count of 3. A limit of 0 keeps no entries.
  while (requests.size() > options.requestLogLimit) {
    requests.pop_front();
  }
  return true;
}

bool Simulator::Impl::RefuseOutsideRoot(Exchange& x) {
  // The added slash keeps out paths that merely begin with the same text, such as
  // /ovm/core/wsapi/restful.
  if (x.control || x.rawPath == kRestRoot || StartsWith(x.rawPath, kRestRoot + "/")) {
    return true;
  }
  x.res.status = 404;
  x.res.set_content(ContainerErrorPage(404, "Not Found"), "text/html; charset=UTF-8");
  return false;
}

// Wrong credentials are refused even beside a live session's cookies. Without credentials a live
// session is enough, and right credentials without one open a session and set its cookies. A
// control path asks for credentials on each request.
bool Simulator::Impl::Authenticate(Exchange& x) {
  const httplib::Request& req = x.req;
  auto refuse = [&x] {
    x.res.status = 401;
    x.res.set_header("WWW-Authenticate", kRealm);
    x.res.set_content(ContainerErrorPage(401, "Unauthorized"), "text/html; charset=UTF-8");
    return false;
  };
  std::lock_guard<std::mutex> lock(mutex);
  const bool hasCredentials = req.has_header("Authorization");
  if (hasCredentials && !BasicCredentialsMatch(req.get_header_value("Authorization"), options.user,
                                               options.password)) {
    return refuse();
  }
  if (x.control) {
    return hasCredentials ? true : refuse();  // no sessions outside the application
  }
  // Comes before a session is opened, so a client that sends credentials and cookies together goes
  // on with the session it has.
  if (SessionLetsIn(req)) {
    return true;
  }
  if (!hasCredentials) {
    return refuse();
  }
  std::string authToken, routeToken;
  const bool routed = (x.variants & kVariantMoreCookies) != 0;
  const std::string token = sessions.Open(&authToken, routed ? &routeToken : nullptr);
  const std::string attributes = "; Path=" + kRestRoot + "; Secure; HttpOnly";
  // In cpp-httplib set_header adds a header rather than replacing one of the same name, so each
  // cookie gets a Set-Cookie header of its own.
  x.res.set_header("Set-Cookie", kSessionCookie + ("=" + token) + attributes);
  x.res.set_header("Set-Cookie", kAuthCookie + ("=" + authToken) + attributes);
  if (routed) {
    x.res.set_header("Set-Cookie", kRouteCookie + ("=" + routeToken) + "; Path=/; Secure");
  }
  return true;
}

// Cookies can arrive in several headers, and one name can occur more than once, for example an old
// value beside a new one. Each session value is therefore tried with each auth value until a pair
// is accepted; a request that lacks either of them is not let in.
bool Simulator::Impl::SessionLetsIn(const httplib::Request& req) {
  std::vector<std::string> cookieHeaders;
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    cookieHeaders.push_back(req.get_header_value("Cookie", i));
  }
  const std::vector<std::string> authTokens = CookieValues(cookieHeaders, kAuthCookie);
  const std::vector<std::string> routeTokens = CookieValues(cookieHeaders, kRouteCookie);
  for (const std::string& token : CookieValues(cookieHeaders, kSessionCookie)) {
    for (const std::string& authToken : authTokens) {
      if (sessions.Use(token, authToken, routeTokens)) {
        return true;
      }
    }
  }
  return false;
}

// Whether the request's credentials or session let it in, as Authenticate
// decides, without opening a session.
bool Simulator::Impl::MayEnter(const httplib::Request& req, bool control) {
  std::lock_guard<std::mutex> lock(mutex);
  if (req.has_header("Authorization")) {
    return BasicCredentialsMatch(req.get_header_value("Authorization"), options.user,
                                 options.password);
  }
  return !control && SessionLetsIn(req);
}

// A request with a body is answered from its headers alone, before a byte
// of the body is read, when it would be refused anyway: no way in, or a
// length above its path's limit. The connection then closes, its body
// unread. A body that streams past the limit ends the connection instead
// (TlsServer::SetBodyLimit).
bool Simulator::Impl::Admit(const httplib::Request& req, httplib::Response& res) {
  // Neither header means that there is no body to hold back, so the steps of Handle decide on the
  // request.
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    return true;
  }
  const bool control = IsControlTarget(req.target);
  const size_t limit = BodyLimitOf(req.target);
  const std::string length = req.get_header_value("Content-Length");
  // At most 18 digits reach stoull, which fit its type, so it does not throw. A length that is not
  // made of digits counts as too long, and a missing one does not, which leaves a chunked body to
  // the limit applied while reading.
  const bool tooLong =
      !length.empty() &&
      (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos ||
       std::stoull(length) > limit);
  bool refused = false;
  // The way in is judged before the length, so a request that fails both gets 401.
  if (!MayEnter(req, control)) {
    res.status = 401;
    res.set_header("WWW-Authenticate", kRealm);
    res.set_content(ContainerErrorPage(401, "Unauthorized"), "text/html; charset=UTF-8");
    refused = true;
  } else if (tooLong && control) {
    Refuse(res, "the body is " + length + " bytes; a control path takes at most " +
                    std::to_string(kMaxFaultText));
    refused = true;
  } else if (tooLong) {
    res.status = 413;
    res.set_content(ContainerErrorPage(413, "Request Entity Too Large"),
                    "text/html; charset=UTF-8");
    refused = true;
  }
  if (refused) {
    // The unread body still lies in the connection and would be taken for the start of the next
    // request, so the connection has to end with this answer.
    res.set_header("Connection", "close");
    TlsServer::CloseAfterAnswer();
  }
  return !refused;
}

bool Simulator::Impl::ServeControl(Exchange& x) {
  if (!x.control) {
    return true;
  }
  HandleControl(x.req, x.res);
  // HandleControl has written an answer on whichever way it returned, so the chain ends here.
  return false;
}

bool Simulator::Impl::ReadRequest(Exchange& x) {
  RestRequest& request = x.request;
  request.method = x.req.method;
  // RefuseOutsideRoot has made sure that a slash follows the root, hence the + 1. The bare root
  // leaves path empty, while the root with a slash after it gives one empty segment.
  if (x.rawPath.size() > kRestRoot.size()) {
    request.path = DecodedSegments(x.rawPath.substr(kRestRoot.size() + 1));
  }
  request.query.insert(x.req.params.begin(), x.req.params.end());
  request.body = x.req.body;
  // Made for each request, since the local address can differ from one connection to the next.
  request.baseUrl = "https://" + LinkAuthority(x.req.local_addr) + kRestRoot;
  return true;
}

// A linkHost that is set wins, and keeps its port if it has one. With port 7002, "ovm" becomes
// "ovm:7002", "ovm:443" stays as it is, and "::1" becomes "[::1]:7002".
std::string Simulator::Impl::LinkAuthority(const std::string& localAddress) const {
  const std::string& host = options.linkHost;
  if (host.empty()) {
    // Listening on every address, the manager is known by the one the
    // connection came in on.
    const bool wildcard = options.address == "0.0.0.0" || options.address == "::";
    // If the connection's local address is not known, the listen address is used even when it is a
    // wildcard.
    const std::string& own = wildcard && !localAddress.empty() ? localAddress : options.address;
    return HostPart(own) + ":" + std::to_string(options.port);
  }
  // Outside brackets a single colon parts host and port, and more of them mean a bare IPv6
  // address. Within brackets the port shows by the "]:" before it.
  const bool hasPort = host[0] == '[' ? host.find("]:") != std::string::npos
                                      : std::count(host.begin(), host.end(), ':') == 1;
  if (hasPort) {
    return host;
  }
  return (host[0] == '[' ? host : HostPart(host)) + ":" + std::to_string(options.port);
}

bool Simulator::Impl::TakeFault(Exchange& x) {
  // Runs after Authenticate and ServeControl, so requests refused there and control requests do
  // not reach the fault table.
  x.faulted = faults.Take(x.request.method, JoinedPath(x.request.path), &x.fault);
  if (x.faulted) {
    // The part that concerns a job travels with the request to the row that serves it, which
    // matters when AnswerFault lets the request through.
    x.request.jobFault = JobFaultOf(x.fault);
  }
  return true;
}

bool Simulator::Impl::CountJobPoll(Exchange& x) {
  const RestRequest& request = x.request;
  // The bare job list has one segment and a job's child paths have three or more, so neither
  // counts as a poll.
  if (request.method == "GET" && request.path.size() == 2 && request.path[0] == "Job") {
    jobs.NoteRead(request.path[1]);  // a poll, even when a fault answers it
  }
  return true;
}

bool Simulator::Impl::Latency(Exchange& x) {
  // The slash leaves the bare root and the control paths without a wait. This step comes before
  // Authenticate, so a request refused there has waited as well. No lock is held during the sleep,
  // and other connections go on.
  if (StartsWith(x.rawPath, kRestRoot + "/")) {
    WaitLatency(latencyMs, latencyJitterMs);
  }
  return true;
}

// Adds to the wait of Latency. It comes before AnswerFault, so a dropped connection is held for
// this time first.
bool Simulator::Impl::Delay(Exchange& x) {
  if (x.faulted && x.fault.delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(x.fault.delayMs));
  }
  return true;
}

bool Simulator::Impl::AnswerFault(Exchange& x) {
  if (!x.faulted) {
    return true;
  }
  // A drop is tested before the status, so a fault that sets both sends no answer.
  if (x.fault.dropConnection) {
    TlsServer::DropCurrentConnection();
    return false;
  }
  // With status 0 the fault has no answer of its own. Its delay is over and its job part is in the
  // request, so the request goes on to Route.
  if (x.fault.httpStatus == 0) {
    return true;
  }
  FaultAnswer canned = HttpAnswerOf(x.fault);
  // Variants change a body that HttpAnswerOf made; one given in the fault goes out as it was
  // written. An empty body is left alone because it would not parse as JSON.
  if (x.variants != 0 && x.fault.responseBody.empty() && !canned.body.empty()) {
    boost::json::value document = boost::json::parse(canned.body);
    ApplyVariants(x.variants, canned.status, document);
    canned.body = boost::json::serialize(document);
  }
  x.res.status = canned.status;
  // 0 is a real position, a break before the first byte, so a negative number is what stands for
  // an unbroken body.
  if (x.fault.breakBodyAfter >= 0) {
    SendBrokenBody(x.res, canned.body, canned.contentType,
                   static_cast<size_t>(x.fault.breakBodyAfter), x.fault.stallMs);
  } else {
    x.res.set_content(canned.body, canned.contentType.c_str());
  }
  return false;
}

bool Simulator::Impl::Route(Exchange& x) {
  // Held until the row has answered, since rows may read manager and the dispatcher is guarded
  // too. Requests are therefore routed one at a time.
  std::lock_guard<std::mutex> lock(mutex);
  if (x.request.method == "GET" && dispatcher.Kept(x.request)) {
    const bool json = ContainsNoCase(x.req.get_header_value("Accept"), "application/json");
    // The key names what shapes the text: the format, the variants, the base URL and the target
    // with its query. Clients that reach the simulator at different addresses can get different
    // links, and so have entries of their own.
    x.key = std::string(json ? "json " : "xml ") + std::to_string(x.variants) + " " +
            x.request.baseUrl + " " + x.req.target;
    // If the store changes after this line, the answer is newer than its mark and is just built
    // again later. Read afterwards, the mark could pass an old answer off as current.
    x.generation = inventory.Generation();  // before the documents are read
    x.kept = answers.Find(x.key, x.generation);
    // On a hit answer stays empty, and Negotiate sends the kept text without building it again.
    if (x.kept) {
      return true;
    }
  }
  x.answer = dispatcher.Dispatch(x.request);
  return true;
}

bool Simulator::Impl::Negotiate(Exchange& x) {
  if (!x.kept) {
    RestResponse& answer = x.answer;
    std::string contentType = answer.contentType;
    std::string text;
    // A content type set by the row, as for a VM's configuration text, means that its text is
    // final. Otherwise body holds the answer, still to be varied and turned into JSON or XML.
    if (contentType.empty()) {
      ApplyVariants(x.variants, answer.status, answer.body);
    }
    if (!contentType.empty()) {
      text = answer.text;
    } else if (ContainsNoCase(x.req.get_header_value("Accept"), "application/json")) {
      contentType = "application/json";
      text = boost::json::serialize(answer.body);
    } else {
      // XML needs a name for the root element: "error" from status 400 on, "result" for the bare
      // REST root, and otherwise the first path segment, such as Vm.
      const std::string root =
          answer.status >= 400 ? "error" : (x.request.path.empty() ? "result" : x.request.path[0]);
      contentType = "application/xml";
      text = ToXml(answer.body, root);
    }
    // The key is empty for a request that Route did not look up in the cache. An error or an
    // answer with headers of its own is sent but not kept, as a KeptAnswer is made from status,
    // content type and text alone.
    if (x.key.empty() || answer.status != 200 || !answer.headers.empty()) {
      x.res.status = answer.status;
      for (const auto& header : answer.headers) {
        x.res.set_header(header.first, header.second);
      }
      x.res.set_content(text, contentType.c_str());
      return true;
    }
    x.kept = std::make_shared<const KeptAnswer>(answer.status, contentType, std::move(text));
    // Marked with the generation read in Route, not the present one: a write since then makes this
    // answer out of date at once.
    answers.Keep(x.key, x.generation, x.kept);
  }
  SendKept(x.req, x.res, x.kept);
  return true;
}

// A path may have several rows, one per method, as "faults" has. HandleControl and Routes both go
// by this table, so a row added here is served, counted in the Allow header and listed.
const Simulator::Impl::ControlRow Simulator::Impl::kControlRows[] = {
    {"GET", "requests", &Impl::ListRequests},
    {"POST", "reset-requests", &Impl::ResetRequests},
    {"POST", "expire-sessions", &Impl::ExpireAllSessions},
    {"PUT", "manager-run-state", &Impl::PutRunState},
    {"GET", "state", &Impl::ShowState},
    {"POST", "faults", &Impl::AddFaults},
    {"DELETE", "faults", &Impl::ClearAllFaults},
    {"PUT", "jobs", &Impl::PutJobTiming},
    {"PUT", "latency", &Impl::PutLatency},
    {"GET", "seed", &Impl::GetSeed},
    {"GET", "variants", &Impl::GetVariants},
    {"PUT", "variants", &Impl::PutVariants},
    {"GET", "routes", &Impl::ListRoutes},
};

std::vector<Simulator::ServedRoute> Simulator::Impl::Routes() const {
  std::vector<ServedRoute> routes;
  std::lock_guard<std::mutex> lock(mutex);
  for (const Dispatcher::Route& route : dispatcher.Routes()) {
    std::string path = kRestRoot;
    for (const std::string& segment : route.shape) path += "/" + segment;
    routes.push_back({route.method, path, {}});
  }
  for (const ControlRow& row : kControlRows) {
    routes.push_back({row.method, kControlRoot + row.path, {}});
    // The row is known by its handler. It alone carries variant names, and ListRoutes adds the
    // details of the variants to the row that has them.
    if (row.serve == &Impl::PutVariants) {
      for (const VariantRow& variant : VariantTable()) {
        routes.back().variants.push_back(variant.name);
      }
    }
  }
  return routes;
}

void Simulator::Impl::ListRoutes(const httplib::Request&, httplib::Response& res) {
  boost::json::array rows;
  for (const ServedRoute& route : Routes()) {
    boost::json::object row{{"method", route.method}, {"path", route.path}};
    if (!route.variants.empty()) {
      boost::json::array variantRows;
      for (const VariantRow& variant : VariantTable()) {
        variantRows.push_back(
            boost::json::object{{"name", variant.name}, {"plays", variant.plays}});
      }
      row["variants"] = std::move(variantRows);
    }
    rows.push_back(std::move(row));
  }
  SendJson(res, 200, rows);
}

// Brings the bits to where they act: the answers read the atomic, while the job engine and the
// store have switches of their own. Both switches are set on each call, so a variant that has left
// the set is turned off again.
void Simulator::Impl::PlayVariants(unsigned bits) {
  // Kept answers need no clearing, as the variants are part of their key.
  variants = bits;
  jobs.SetLateLockErrorType((bits & kVariantLateLockType) != 0 ? "SERVER" : "LOCK");
  inventory.With([bits](Inventory::Store& store) {
    store.SetChildRaisesParent((bits & kVariantChildGeneration) != 0);
  });
}

void Simulator::Impl::GetVariants(const httplib::Request&, httplib::Response& res) {
  boost::json::array names;
  for (const std::string& name : VariantNames(variants.load())) names.push_back(name.c_str());
  SendJson(res, 200, {{"variants", std::move(names)}});
}

// The body is a JSON list of variant names, those to play from now on.
void Simulator::Impl::PutVariants(const httplib::Request& req, httplib::Response& res) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(req.body, ec);
  if (ec || !parsed.is_array()) {
    Refuse(res, "the body is not a JSON list of variant names");
    return;
  }
  std::vector<std::string> names;
  for (const boost::json::value& name : parsed.get_array()) {
    if (!name.is_string()) {
      Refuse(res, "the body's " + Shown(name) + " is not a variant name");
      return;
    }
    names.emplace_back(name.get_string());
  }
  // Nothing changes until the whole list has been accepted, so a refused list leaves the former
  // variants in play.
  unsigned bits = 0;
  std::string reason;
  if (!VariantBits(names, &bits, &reason)) {
    Refuse(res, reason);
    return;
  }
  PlayVariants(bits);
  GetVariants(req, res);
}

void Simulator::Impl::HandleControl(const httplib::Request& req, httplib::Response& res) {
  const std::string what = req.path.substr(kControlRoot.size());
  std::vector<std::string> methods;
  for (const ControlRow& row : kControlRows) {
    if (what != row.path) {
      continue;
    }
    if (Serves(row.method, req.method)) {
      // A body sent without a Content-Length passes Admit, so the size is tested again on what was
      // read.
      if (req.body.size() > kMaxFaultText) {
        Refuse(res, "the body is " + std::to_string(req.body.size()) +
                        " bytes; a control path takes at most " + std::to_string(kMaxFaultText));
        return;
      }
      (this->*row.serve)(req, res);
      return;
    }
    // The path fits but the method does not. The search goes on, since a later row may take the
    // same path with this method.
    methods.push_back(row.method);
  }
  // No methods gathered means that no row has this path, which gives 404; otherwise the path
  // exists and the answer is 405 with the methods it takes.
  const std::string allow = AllowOf(methods);
  if (!allow.empty()) {
    res.set_header("Allow", allow);
    SendJson(res, 405, ErrorDocument("", "The control path " + what + " takes " + allow));
    return;
  }
  SendJson(res, 404, ErrorDocument("", "No control path " + req.method + " " + req.path));
}

void Simulator::Impl::ListRequests(const httplib::Request&, httplib::Response& res) {
  boost::json::array list;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& request : requests) {
    list.push_back(RequestJson(request));
  }
  SendJson(res, 200, list);
}

void Simulator::Impl::ResetRequests(const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex);
  // This is what the log held, which is less than requestCount once the limit has pushed entries
  // out.
  const size_t cleared = requests.size();
  requests.clear();
  requestCount = 0;
  SendJson(res, 200, {{"cleared", cleared}});
}

void Simulator::Impl::ExpireAllSessions(const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex);
  sessions.ExpireAll();
  SendJson(res, 200, {{"sessions", 0}});
}

void Simulator::Impl::PutRunState(const httplib::Request& req, httplib::Response& res) {
  boost::json::error_code ec;
  const boost::json::value parsed = boost::json::parse(req.body, ec);
  // The state may come as a JSON string or as bare text: "RUNNING" with its quotes and RUNNING
  // without them both work.
  std::string state = req.body;
  if (!ec && parsed.is_string()) {
    state = std::string(parsed.get_string());
  }
  // For a body of blanks find_last_not_of gives npos, and npos + 1 is 0, so the state becomes
  // empty and the check below refuses it.
  state.erase(state.find_last_not_of(" \t\r\n") + 1);
  state.erase(0, state.find_first_not_of(" \t\r\n"));
  if (!IsManagerRunState(state)) {
    Refuse(res, "the body " + Shown(boost::json::value(state)) +
                    " is not a run state: STARTING, RUNNING, STOPPING or STOPPED");
    return;
  }
  SetRunState(state);
  SendJson(res, 200, {{"managerRunState", state}});
}

void Simulator::Impl::ShowState(const httplib::Request&, httplib::Response& res) {
  // A negative number of polls means that jobs end by time, and shows as null. These first figures
  // are read before mutex is taken, so they can be slightly older than those below.
  const int polls = jobs.Polls();
  boost::json::object state = {{"jobDurationMs", jobs.DurationMs()},
                               {"jobPolls", polls < 0 ? boost::json::value() : polls},
                               {"latencyMs", latencyMs.load()},
                               {"latencyJitterMs", latencyJitterMs.load()},
                               {"faultCount", faults.Count()}};
  std::lock_guard<std::mutex> lock(mutex);
  state["managerRunState"] = manager.runState;
  // server is set here, as this request came in through it.
  state["connectionCount"] = server->ConnectionCount();
  state["openConnections"] = server->OpenConnectionCount();
  state["requestCount"] = requestCount;
  state["liveSessions"] = sessions.LiveCount();
  SendJson(res, 200, state);
}

void Simulator::Impl::AddFaults(const httplib::Request& req, httplib::Response& res) {
  std::vector<Fault> added;
  std::string reason;
  // The whole body is parsed before a fault is added, so a body with one bad fault adds none.
  if (!ParseFaults(req.body, &added, &reason)) {
    Refuse(res, reason);
    return;
  }
  // The limit is tested for the batch as a whole: with room for 3 more, a body of 4 is refused and
  // none of them is added.
  if (faults.Count() + added.size() > kMaxFaults) {
    Refuse(res, "the simulator holds " + std::to_string(faults.Count()) + " faults; at most " +
                    std::to_string(kMaxFaults) + " are kept");
    return;
  }
  boost::json::array handles;
  for (const Fault& fault : added) {
    handles.push_back(faults.Add(fault));
  }
  SendJson(res, 200, {{"handles", std::move(handles)}, {"faultCount", faults.Count()}});
}

void Simulator::Impl::ClearAllFaults(const httplib::Request&, httplib::Response& res) {
  const size_t cleared = faults.Count();
  faults.Clear();
  SendJson(res, 200, {{"cleared", cleared}});
}

void Simulator::Impl::PutJobTiming(const httplib::Request& req, httplib::Response& res) {
  std::vector<int64_t> values;
  if (!ReadNumbers(req, res, {{"durationMs", kMaxControlMs}, {"polls", kMaxControlPolls}},
                   &values)) {
    return;
  }
  // A name left out reads as -1, and ReadNumbers has refused a body without either, so after this
  // test exactly one of the two is given.
  if (values[0] >= 0 && values[1] >= 0) {
    Refuse(res, "a job ends after \"durationMs\" or at its \"polls\"-th read, not both");
    return;
  }
  if (values[0] >= 0) {
    jobs.SetDurationMs(static_cast<int>(values[0]));
  } else {
    jobs.SetPolls(static_cast<int>(values[1]));
  }
  const int polls = jobs.Polls();
  SendJson(
      res, 200,
      {{"durationMs", jobs.DurationMs()}, {"polls", polls < 0 ? boost::json::value() : polls}});
}

void Simulator::Impl::PutLatency(const httplib::Request& req, httplib::Response& res) {
  std::vector<int64_t> values;
  if (!ReadNumbers(req, res, {{"latencyMs", kMaxControlMs}, {"latencyJitterMs", kMaxControlMs}},
                   &values)) {
    return;
  }
  // A name left out keeps its present value. Unlike the job timing, both may be given at once.
  if (values[0] >= 0) latencyMs = static_cast<int>(values[0]);
  if (values[1] >= 0) latencyJitterMs = static_cast<int>(values[1]);
  SendJson(res, 200,
           {{"latencyMs", latencyMs.load()}, {"latencyJitterMs", latencyJitterMs.load()}});
}

void Simulator::Impl::GetSeed(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  res.set_content(ExportSeed(), "application/json");
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The serving thread works on impl_, so it has to end before impl_ is destroyed.
Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error) { return impl_->Start(error); }

void Simulator::Stop() { impl_->Stop(); }

// False before the first Start, when there is no server yet.
bool Simulator::Running() const { return impl_->server && impl_->server->is_running(); }

const Options& Simulator::options() const { return impl_->options; }

// This is the live inventory that the serving threads use; it locks itself, so mutex is not taken
// here.
Inventory& Simulator::inventory() { return impl_->inventory; }

const Inventory& Simulator::inventory() const { return impl_->inventory; }

// Filled by Start, which makes or loads the certificate.
std::string Simulator::CertificatePem() const { return impl_->identity.certPem; }

// Goes by the listen address alone, whereas the links in answers may use linkHost or the
// connection's local address.
std::string Simulator::BaseUrl() const {
  return "https://" + HostPart(impl_->options.address) + ":" + std::to_string(impl_->options.port) +
         kRestRoot;
}

void Simulator::SetManagerRunState(const std::string& runState) { impl_->SetRunState(runState); }

std::string Simulator::ManagerRunState() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->manager.runState;
}

std::string Simulator::ManagerId() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->manager.id;
}

// Negative values count as 0. A request that is already waiting keeps the time it drew.
void Simulator::SetLatency(int ms, int jitterMs) {
  impl_->latencyMs = std::max(ms, 0);
  impl_->latencyJitterMs = std::max(jitterMs, 0);
}

std::string Simulator::ExportSeed() const { return impl_->ExportSeed(); }

bool Simulator::LoadSeed(const std::string& jsonText, std::string* error) {
  return impl_->LoadSeed(jsonText, error);
}

// A refused name leaves the variants in play as they were, because PlayVariants runs after the
// whole list is accepted.
bool Simulator::SetVariants(const std::vector<std::string>& names, std::string* error) {
  unsigned bits = 0;
  if (!VariantBits(names, &bits, error)) {
    return false;
  }
  impl_->PlayVariants(bits);
  return true;
}

std::vector<std::string> Simulator::Variants() const {
  return VariantNames(impl_->variants.load());
}

void Simulator::SetJobDurationMs(int ms) { impl_->jobs.SetDurationMs(ms); }

void Simulator::SetJobPolls(int polls) { impl_->jobs.SetPolls(polls); }

std::vector<Simulator::ServedRoute> Simulator::Routes() const { return impl_->Routes(); }

// Returns the handle that RemoveFault takes.
int Simulator::AddFault(const Fault& fault) { return impl_->faults.Add(fault); }

void Simulator::RemoveFault(int handle) { impl_->faults.Remove(handle); }

void Simulator::ClearFaults() { impl_->faults.Clear(); }

void Simulator::SetSessionIdleSecs(int seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->sessions.SetIdleSecs(seconds);
}

void Simulator::ExpireSessions() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->sessions.ExpireAll();
}

std::vector<std::string> Simulator::IssuedSessionCookies() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->sessions.Issued();
}

// Returns copies, so the caller can go through them while new requests push old ones out of the
// log.
std::vector<RecordedRequest> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return {impl_->requests.begin(), impl_->requests.end()};
}

void Simulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
  impl_->requestCount = 0;
}

// Gives 0 when there is no server, as before the first Start or after one that could not bind.
size_t Simulator::ConnectionCount() const {
  return impl_->server ? impl_->server->ConnectionCount() : 0;
}

size_t Simulator::OpenConnectionCount() const {
  return impl_->server ? impl_->server->OpenConnectionCount() : 0;
}

}  // namespace ovmsim
