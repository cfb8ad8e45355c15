// The container's authentication: HTTP Basic against one user, and the
// session cookies it hands out after a successful login. Not thread-safe:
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

class SessionTable {
 public:
  explicit SessionTable(int idleSecs) : idleSecs_(idleSecs) {}

  // A new session; its token is 32 random hex digits.
  std::string Open();
  // True, and the session's idle time restarted, when the token names a
  // session used less than the idle time ago; an expired one is forgotten.
  bool Use(const std::string& token);
  void SetIdleSecs(int seconds) { idleSecs_ = seconds; }
  void ExpireAll() { lastUse_.clear(); }
  size_t LiveCount() const { return lastUse_.size(); }
  const std::vector<std::string>& Issued() const { return issued_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool Expired(Clock::time_point lastUse, Clock::time_point now) const;

  int idleSecs_;
  std::map<std::string, Clock::time_point> lastUse_;
  std::vector<std::string> issued_;
};

}  // namespace ovmsim
