// The container's authentication: HTTP Basic against one user, and the
// session cookies it hands out after a successful login: the servlet
// session (JSESSIONID) and, as the container protects it by default over
// HTTPS, an authentication cookie of its own (_WL_AUTHCOOKIE_JSESSIONID);
// a request is of the session only with both. Not thread-safe:
// the simulator calls it under its lock.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ovmsim {

// True when `authorization` is "Basic " and base64 of user ":" password for
// exactly these credentials; compared without early exit.
bool BasicCredentialsMatch(const std::string& authorization, const std::string& user,
                           const std::string& password);

// The values of the cookies called `name` in Cookie header values.
std::vector<std::string> CookieValues(const std::vector<std::string>& cookieHeaders,
                                      const std::string& name);

extern const char kSessionCookie[];
extern const char kAuthCookie[];

class SessionTable {
 public:
  explicit SessionTable(int idleSecs) : idleSecs_(idleSecs) {}

  // A new session; its token and its authentication token are 32 random
  // hex digits each, and so is its route token when `routeToken` is given:
  // a session opened with one is used only with it.
  std::string Open(std::string* authToken, std::string* routeToken = nullptr);
  // True, and the session's idle time restarted, when the token names a
  // session used less than the idle time ago, authToken is its
  // authentication token and routeTokens holds its route token (if it has
  // one); an expired one is forgotten.
  bool Use(const std::string& token, const std::string& authToken,
           const std::vector<std::string>& routeTokens = {});
  void SetIdleSecs(int seconds) { idleSecs_ = seconds; }
  void ExpireAll() { sessions_.clear(); }
  size_t LiveCount() const { return sessions_.size(); }
  const std::vector<std::string>& Issued() const { return issued_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool Expired(Clock::time_point lastUse, Clock::time_point now) const;

  int idleSecs_;
  struct Session {
    std::string authToken;
    std::string routeToken;  // "" when the session has none
    Clock::time_point lastUse;
  };
  std::map<std::string, Session> sessions_;
  std::vector<std::string> issued_;
};

}  // namespace ovmsim
