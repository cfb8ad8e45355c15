// ovmsim: a manager simulator serving the manager's REST API over HTTPS on
// a given address (port 7002 by default), in-process or as the ovmsim
// program. It authenticates with HTTP Basic and a session of two cookies,
// answers in the real manager's JSON form, and records every request it is
// sent so tests can check the wire. Control paths outside the REST root take
// the same Basic credentials and drive it from another process:
// GET /ovmsim/requests, POST /ovmsim/reset-requests, GET /ovmsim/state,
// PUT /ovmsim/manager-run-state (the state as the body),
// POST /ovmsim/expire-sessions, POST and DELETE /ovmsim/faults,
// PUT /ovmsim/jobs, PUT /ovmsim/latency, GET and PUT /ovmsim/variants and
// GET /ovmsim/seed
// (docs/simulator.md). Every method is safe to call from any thread while
// the simulator serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Faults.h"
#include "Inventory.h"
#include "Variants.h"

namespace ovmsim {

struct Options {
  std::string address = "127.0.0.1";
  int port = 7002;
  std::string user = "admin";
  std::string password;  // required
  // PEM files to load; when empty a self-signed certificate is made for the
  // listen address at start.
  std::string certFile;
  std::string keyFile;
  // Where to write the certificate in use as PEM (optional).
  std::string writeCertTo;
  // A session not used for this long is forgotten; its cookie then gets 401.
  int sessionIdleSecs = 1800;
  // The server closes a keep-alive connection idle this long.
  int keepAliveTimeoutSecs = 5;
  // The inventory to start with: the default site, unless a seed file
  // (Inventory::LoadSeed's form) is named or an empty inventory is asked for.
  // A seed file that cannot be loaded makes Start fail.
  std::string seedFile;
  bool emptyInventory = false;
  // "HOST" or "HOST:PORT" that every link ("uri") in answers names, as a
  // manager reached through another name (an alias, NAT, a proxy) writes its
  // own; without a port, the listen port. Empty: the listen address and
  // port, whatever host the client used.
  std::string linkHost;
  // How many of the latest requests the wire record keeps.
  size_t requestLogLimit = 10000;
  // Every answer below the REST root waits latencyMs, give or take up to
  // latencyJitterMs (uniformly), before it is worked out, as a manager's
  // application server over its database does; requests on other
  // connections are served meanwhile.
  int latencyMs = 0;
  int latencyJitterMs = 0;
  // The variants to play from the start (names of VariantTable rows); a
  // name that is not one makes Start fail.
  std::vector<std::string> variants;
  // Called once per request answered, from the serving thread, with one
  // line: method, target (control characters escaped), status and time.
  std::function<void(const std::string& line)> trace;
};

// One request as the simulator received it (requests to the control paths
// under "/ovmsim/" are not recorded).
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent (still percent-encoded)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // wire order and spelling
  // Value of the first header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds and starts serving on a thread of its own; returns once the server
  // accepts connections. False with a reason when it cannot.
  bool Start(std::string* error = nullptr);
  void Stop();
  bool Running() const;

  const Options& options() const;
  // PEM of the certificate the server presents.
  std::string CertificatePem() const;
  // "https://ADDRESS:PORT/ovm/core/wsapi/rest"
  std::string BaseUrl() const;

  // The manager's objects it serves (thread-safe; see Inventory.h).
  Inventory& inventory();
  const Inventory& inventory() const;
  // The inventory with the manager's record (name, managerVersion,
  // managerRunState) as a seed, its "Manager" first; and a seed loaded in
  // their place, the manager's record only when the seed has one. False
  // with the seed's first fault (Inventory::LoadSeed) and nothing changed.
  std::string ExportSeed() const;
  bool LoadSeed(const std::string& jsonText, std::string* error);

  // The manager's state.
  void SetManagerRunState(const std::string& runState);
  std::string ManagerRunState() const;
  std::string ManagerId() const;

  // How long the jobs of the writes queued from now on run: this many
  // milliseconds (default 300), or until the n-th read of "Job/{id}"
  // (0: done when queued). See Jobs.h.
  void SetJobDurationMs(int ms);
  void SetJobPolls(int polls);

  // The manager's time to answer from now on (Options::latencyMs and
  // latencyJitterMs); negative values count as 0.
  void SetLatency(int ms, int jitterMs);

  // The variants played from now on (names of VariantTable rows, Variants.h),
  // in place of those played so far; empty: none. False with the reason,
  // and nothing changed, when a name is not a variant.
  bool SetVariants(const std::vector<std::string>& names, std::string* error = nullptr);
  std::vector<std::string> Variants() const;

  // Faults (Faults.h), matched in the order added; AddFault returns the
  // handle RemoveFault takes.
  int AddFault(const Fault& fault);
  void RemoveFault(int handle);
  void ClearFaults();

  // Sessions.
  void SetSessionIdleSecs(int seconds);
  void ExpireSessions();
  // Values of the session cookies handed out so far.
  std::vector<std::string> IssuedSessionCookies() const;

  // Wire records: the latest Options::requestLogLimit requests, oldest first.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // What it serves, one row per route in the order matched: the method and
  // the path shape ("/ovm/core/wsapi/rest/Vm/*"; "*" is one segment, "**"
  // one or more), the REST rows from the dispatcher's table, then the
  // control paths from theirs. GET "/ovmsim/routes" answers the same.
  struct ServedRoute {
    std::string method;
    std::string path;
    // Of "PUT /ovmsim/variants": the names it takes, in table order.
    std::vector<std::string> variants;
  };
  std::vector<ServedRoute> Routes() const;

  // TCP connections accepted since start, and those still open.
  size_t ConnectionCount() const;
  size_t OpenConnectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovmsim
