#include "Redaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "StringUtil.h"

namespace Redaction {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<uint64_t, std::string> secrets;
  uint64_t nextId = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives static destructors
  return *registry;
}

// Longest first, so that a secret holding another is hidden whole.
std::vector<std::string> SecretsNow() {
  Registry& registry = TheRegistry();
  std::vector<std::string> values;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& entry : registry.secrets) values.push_back(entry.second);
  }
  std::sort(values.begin(), values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return values;
}

void ReplaceAll(std::string& text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + sizeof kMask - 1)) {
    text.replace(at, part.size(), kMask);
  }
}

// Where word starts at or after from, ignoring ASCII case; npos when nowhere.
size_t FindNoCase(const std::string& text, const char* word, size_t from) {
  const char* found =
      StringUtil::FindString(text.c_str() + std::min(from, text.size()), word, true);
  return found == nullptr ? std::string::npos : static_cast<size_t>(found - text.c_str());
}

// Replaces, after each occurrence of word and the separators that may
// follow it, the run of value characters, when accept says it is a value.
template <class IsValueChar, class Accept>
void MaskAfter(std::string& text, const char* word, const char* separators, IsValueChar isValue,
               Accept accept) {
  const size_t wordLength = std::char_traits<char>::length(word);
  for (size_t at = FindNoCase(text, word, 0); at != std::string::npos;
       at = FindNoCase(text, word, at)) {
    at += wordLength;
    size_t begin = at;
    while (begin < text.size() && std::strchr(separators, text[begin]) != nullptr) ++begin;
    size_t end = begin;
    while (end < text.size() && isValue(static_cast<unsigned char>(text[end]))) ++end;
    if (begin == at || end == begin || !accept(text.substr(begin, end - begin))) continue;
    text.replace(begin, end - begin, kMask);
    at = begin + sizeof kMask - 1;
  }
}

bool IsBase64Char(unsigned char c) {
  // A backslash: a JSON writer may have escaped each '/'.
  return std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\\' || c == '-' || c == '_';
}

// A Basic token is base64: whole groups of four, or (padding dropped) a
// run of eight or more that holds more than lower-case letters after its
// first character. "Basic realm" and "Basic Authentication" are words.
bool LooksLikeBase64(const std::string& token) {
  const size_t digits = static_cast<size_t>(
      std::count_if(token.begin(), token.end(), [](char c) { return c != '\\'; }));
  if (digits >= 4 && digits % 4 == 0) return true;
  return digits >= 8 && std::any_of(token.begin() + 1, token.end(), [](char c) {
           return !std::islower(static_cast<unsigned char>(c));
         });
}

bool IsCookieValueChar(unsigned char c) {
  return c > ' ' && c < 0x7f && std::strchr(";,\"'<>&\\", c) == nullptr;
}

}  // namespace

Secret::~Secret() { Set(std::string()); }

void Secret::Set(const std::string& value) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (id_ != 0) registry.secrets.erase(id_);
  id_ = 0;
  if (value.size() < kMinSecretLength) return;
  id_ = registry.nextId++;
  registry.secrets[id_] = value;
}

std::string Apply(const std::string& text) {
  std::string out = text;
  for (const std::string& secret : SecretsNow()) ReplaceAll(out, secret);
  MaskAfter(out, "Basic", " \t", IsBase64Char, LooksLikeBase64);
  MaskAfter(out, "JSESSIONID", " \t\"=:", IsCookieValueChar,
            [](const std::string&) { return true; });
  return out;
}

std::string Quote(const std::string& body) {
  if (body.size() <= kQuoteLimit) return Apply(body);
  size_t longest = 0;
  for (const std::string& secret : SecretsNow()) longest = std::max(longest, secret.size());
  // Room for a secret that starts before the cut and ends after it.
  std::string shown = Apply(body.substr(0, kQuoteLimit + longest + 1024));
  if (shown.size() > kQuoteLimit) {
    size_t cut = kQuoteLimit;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
  }
  return shown + StringUtil::Format("... [%zu bytes in all]", body.size());
}

}  // namespace Redaction
