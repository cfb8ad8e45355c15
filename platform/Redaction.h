// What every text the library lets out (log lines, last-error texts, and
// the command-line tool's output) has hidden or cut: the secrets registered
// while they are in use (passwords, their Basic credentials, session cookie
// values), any "Basic" credentials and "JSESSIONID" value written anywhere,
// whoever wrote them, and bodies longer than a few KB. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

namespace Redaction {

// What a hidden part becomes.
constexpr const char kMask[] = "***";
// The longest part of a body that a log or error line quotes.
constexpr size_t kQuoteLimit = 4096;
// The longest part of a body that failed to parse an Error line quotes;
// the whole (up to kQuoteLimit) goes to a detail line.
constexpr size_t kExcerptLimit = 256;
// Shorter values are not held: hiding every "ab" would garble every text
// while protecting nothing a guess would not find.
constexpr size_t kMinSecretLength = 4;

// A value hidden from every text Apply sees while this object holds it.
class Secret {
 public:
  Secret() = default;
  explicit Secret(const std::string& value) { Set(value); }
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Holds value instead of the one held before ("" or a short value: none).
  void Set(const std::string& value);

 private:
  uint64_t id_ = 0;
};

// The text with every secret, Basic credential token and JSESSIONID value
// replaced by kMask.
std::string Apply(const std::string& text);

// A body for a log or error line: Apply's text, cut to at most kQuoteLimit
// bytes (never inside a UTF-8 sequence) and then ending in
// "... [N bytes in all]". A secret across the cut is hidden too.
std::string Quote(const std::string& body);

// The same, cut at kExcerptLimit bytes.
std::string Excerpt(const std::string& body);

}  // namespace Redaction

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
