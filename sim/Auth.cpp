/*
 * Checks HTTP Basic credentials and keeps the table of sessions. Open stores a session under a
 * fresh random token; Use later finds it there, checks its age, then its secrets, and restarts its
 * idle time. Credentials and session secrets are both compared by SecretEquals. Expired sessions
 * leave the table when Open sweeps it or Use meets one, so LiveCount can include some until then.
 */
#include "Auth.h"

#include <openssl/evp.h>
#include <strings.h>

#include "Certificate.h"

namespace ovmsim {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool DecodeBase64(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0) {
    return false;
  }
  // Four characters decode to three bytes, padding included: "YQ==" yields length 3, and taking
  // off its two '=' leaves the one byte "a".
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) {
    return false;
  }
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  decoded.resize(static_cast<size_t>(length) - padding);
  *out = decoded;
  return true;
}

// Runs over the whole expected text whatever the given one holds.
bool SecretEquals(const std::string& given, const std::string& expected) {
  // A length difference is noted first, because the loop covers only the expected text and would
  // miss extra characters at the end of the given one.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace

bool BasicCredentialsMatch(const std::string& authorization, const std::string& user,
                           const std::string& password) {
  const std::string value = Trimmed(authorization);
  if (value.size() < 6 || strncasecmp(value.c_str(), "Basic ", 6) != 0) {
    return false;
  }
  std::string pair;
  if (!DecodeBase64(Trimmed(value.substr(6)), &pair)) {
    return false;
  }
  // The first colon splits the pair, so a password may contain colons but a user name may not:
  // "u:p:q" is user "u" with password "p:q".
  const size_t colon = pair.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  const bool userOk = SecretEquals(pair.substr(0, colon), user);
  const bool passwordOk = SecretEquals(pair.substr(colon + 1), password);
  return userOk && passwordOk;
}

std::vector<std::string> CookieValues(const std::vector<std::string>& cookieHeaders,
                                      const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& header : cookieHeaders) {
    size_t begin = 0;
    // The last piece ends at header.size(), which moves begin one past it and stops the loop.
    // Repeated names are all kept, in order.
    while (begin <= header.size()) {
      size_t end = header.find(';', begin);
      if (end == std::string::npos) {
        end = header.size();
      }
      const std::string pair = Trimmed(header.substr(begin, end - begin));
      const size_t equals = pair.find('=');
      if (equals != std::string::npos && Trimmed(pair.substr(0, equals)) == name) {
        values.push_back(Trimmed(pair.substr(equals + 1)));
      }
      begin = end + 1;
    }
  }
  return values;
}

const char kSessionCookie[] = "JSESSIONID";
const char kAuthCookie[] = "_WL_AUTHCOOKIE_JSESSIONID";

namespace {

std::string RandomToken() { return RandomHex(16); }

}  // namespace

std::string SessionTable::Open(std::string* authToken, std::string* routeToken) {
  const auto now = Clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = Expired(it->second.lastUse, now) ? sessions_.erase(it) : std::next(it);
  }
  const std::string token = RandomToken();
  *authToken = RandomToken();
  if (routeToken != nullptr) {
    *routeToken = RandomToken();
  }
  sessions_[token] = Session{*authToken, routeToken != nullptr ? *routeToken : "", now};
  issued_.push_back(token);
  return token;
}

bool SessionTable::Use(const std::string& token, const std::string& authToken,
                       const std::vector<std::string>& routeTokens) {
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) {
    return false;
  }
  const auto now = Clock::now();
  // Age is checked before the secrets, so an expired session is erased even when authToken is
  // wrong. A failed check further down leaves lastUse alone.
  if (Expired(found->second.lastUse, now)) {
    sessions_.erase(found);
    return false;
  }
  if (!SecretEquals(authToken, found->second.authToken)) {
    return false;
  }
  if (!found->second.routeToken.empty()) {
    bool routed = false;
    for (const std::string& route : routeTokens) {
      // The comparison stands before "|| routed" so that it runs for each route, even after a
      // match.
      routed = SecretEquals(route, found->second.routeToken) || routed;
    }
    if (!routed) {
      return false;
    }
  }
  found->second.lastUse = now;
  return true;
}

// An idle time of exactly idleSecs_ already counts as expired. The limit is read at each check, so
// SetIdleSecs also affects open sessions.
bool SessionTable::Expired(Clock::time_point lastUse, Clock::time_point now) const {
  return now - lastUse >= std::chrono::seconds(idleSecs_);
}

}  // namespace ovmsim
