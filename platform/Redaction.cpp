#include "Redaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "StringUtil.h"

namespace OracleVMSDKWrapper::Platform {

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

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte "%XX" at text[at] stands for, or -1.
int PercentByte(const std::string& text, size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int high = HexDigit(text[at + 1]);
  const int low = HexDigit(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The byte a JSON escape at text[at] stands for (an ASCII one for "\u"),
// and its length in length; -1 when there is none.
int JsonEscapedByte(const std::string& text, size_t at, size_t& length) {
  if (at + 1 >= text.size() || text[at] != '\\') return -1;
  length = 2;
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
      return text[at + 1];
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u': {
      if (at + 5 >= text.size()) return -1;
      int value = 0;
      for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
      }
      length = 6;
      return value < 0x80 ? value : -1;
    }
    default:
      return -1;
  }
}

// The lengths of the writings of byte c at text[at]: as is, percent-encoded
// (either case of hex), JSON-escaped, or a blank as a form's '+'. A
// backslash may be both itself and the start of an escape, so all count.
struct Writings {
  size_t count = 0;
  size_t lengths[3] = {};
  void Add(size_t length) { lengths[count++] = length; }
};

Writings WritingsAt(const std::string& text, size_t at, unsigned char c) {
  Writings found;
  if (at >= text.size()) return found;
  if (static_cast<unsigned char>(text[at]) == c || (c == ' ' && text[at] == '+')) found.Add(1);
  if (PercentByte(text, at) == c) found.Add(3);
  size_t length = 0;
  if (JsonEscapedByte(text, at, length) == c) found.Add(length);
  return found;
}

// How many bytes of text at `at` are a line break, raw, JSON-escaped or
// percent-encoded; 0 when none.
size_t BreakAt(const std::string& text, size_t at) {
  for (unsigned char c : {'\n', '\r'}) {
    const Writings found = WritingsAt(text, at, c);
    if (found.count > 0) return found.lengths[found.count - 1];
  }
  return 0;
}

// The furthest end of secret written in those forms from text[at] on,
// with line breaks anywhere inside it; npos when it is not there. The
// positions each prefix of the secret can reach are followed together,
// so that no text makes the search exponential.
size_t MatchEnd(const std::string& text, size_t at, const std::string& secret) {
  std::vector<size_t> reached = {at};
  for (size_t i = 0; i < secret.size() && !reached.empty(); ++i) {
    std::vector<size_t> next;
    for (size_t from : reached) {
      for (size_t skipped = 0;; from += skipped) {
        const Writings found = WritingsAt(text, from, static_cast<unsigned char>(secret[i]));
        for (size_t k = 0; k < found.count; ++k) next.push_back(from + found.lengths[k]);
        skipped = i > 0 ? BreakAt(text, from) : 0;
        if (skipped == 0) break;
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    reached.swap(next);
  }
  return reached.empty() ? std::string::npos : reached.back();
}

// One layer of encoding taken off: JSON escapes and percent-encodings
// decoded, the rest kept. origin[i] is where decoded byte i began in the
// text; origin[size] is the text's end.
struct Layer {
  std::string text;
  std::vector<size_t> origin;
};

Layer Decoded(const std::string& text) {
  Layer layer;
  layer.text.reserve(text.size());
  layer.origin.reserve(text.size() + 1);
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    int byte = PercentByte(text, at);
    if (byte >= 0) {
      length = 3;
    } else {
      byte = JsonEscapedByte(text, at, length);
      if (byte < 0) {
        byte = static_cast<unsigned char>(text[at]);
        length = 1;
      }
    }
    layer.origin.push_back(at);
    layer.text += static_cast<char>(byte);
    at += length;
  }
  layer.origin.push_back(text.size());
  return layer;
}

// Layers taken off before the matcher, which itself reads one: a body
// JSON-escaped inside a JSON text inside a log line, or percent-encoded
// again by a proxy, still shows its secret.
constexpr int kLayers = 3;

// Where secret is written in text, from each place a writing may begin:
// the spans [begin, end).
void FindSpans(const std::string& text, const std::string& secret,
               std::vector<std::pair<size_t, size_t>>& spans, const std::vector<size_t>& origin) {
  const char first[] = {secret[0], '%', '\\', '+', '\0'};
  for (size_t at = text.find_first_of(first); at != std::string::npos;
       at = text.find_first_of(first, at)) {
    const size_t end = WritingsAt(text, at, static_cast<unsigned char>(secret[0])).count == 0
                           ? std::string::npos
                           : MatchEnd(text, at, secret);
    if (end == std::string::npos) {
      ++at;
      continue;
    }
    spans.emplace_back(origin[at], origin[end]);
    at = end;
  }
}

// Every writing of each secret in text, as deep as kLayers + 1 layers of
// JSON escapes and percent-encoding go, replaced by kMask.
void HideSecrets(std::string& text, const std::vector<std::string>& secrets) {
  if (secrets.empty()) return;
  std::vector<std::pair<size_t, size_t>> spans;
  Layer layer{text, {}};
  for (size_t at = 0; at <= text.size(); ++at) layer.origin.push_back(at);
  for (const std::string& secret : secrets) FindSpans(layer.text, secret, spans, layer.origin);
  for (int depth = 0; depth < kLayers; ++depth) {
    Layer next = Decoded(layer.text);
    if (next.text == layer.text) break;
    // Where each byte came from in text, through the layers above.
    for (size_t& at : next.origin) at = layer.origin[at];
    layer = std::move(next);
    for (const std::string& secret : secrets) FindSpans(layer.text, secret, spans, layer.origin);
  }
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < spans.size();) {
    const size_t begin = std::max(spans[i].first, kept);
    size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    out.append(text, kept, begin - kept);
    out += kMask;
    kept = std::max(end, begin);
  }
  out.append(text, kept, std::string::npos);
  text.swap(out);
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
    while (end > begin && IsLineBreak(text[end - 1])) --end;  // a break after it stays
    if (begin == at || end == begin || !accept(text.substr(begin, end - begin))) continue;
    text.replace(begin, end - begin, kMask);
    at = begin + sizeof kMask - 1;
  }
}

bool IsBase64Char(unsigned char c) {
  // A backslash: a JSON writer may have escaped each '/'. A line break: a
  // writer may have cut the token into lines.
  return std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\\' || c == '-' || c == '_' ||
         IsLineBreak(static_cast<char>(c));
}

// A Basic token is base64: whole groups of four, or (padding dropped) a
// run of eight or more that holds more than lower-case letters after its
// first character. "Basic realm" and "Basic Authentication" are words.
bool LooksLikeBase64(const std::string& token) {
  std::string digits;
  for (char c : token) {
    if (c != '\\' && !IsLineBreak(c)) digits += c;
  }
  if (digits.size() >= 4 && digits.size() % 4 == 0) return true;
  return digits.size() >= 8 && std::any_of(digits.begin() + 1, digits.end(), [](char c) {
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
  HideSecrets(out, SecretsNow());
  MaskAfter(out, "Basic", " \t", IsBase64Char, LooksLikeBase64);
  MaskAfter(out, "JSESSIONID", " \t\"=:", IsCookieValueChar,
            [](const std::string&) { return true; });
  return out;
}

namespace {

std::string QuoteUpTo(const std::string& body, size_t limit) {
  if (body.size() <= limit) return Apply(body);
  size_t longest = 0;
  for (const std::string& secret : SecretsNow()) longest = std::max(longest, secret.size());
  // Room for a secret that starts before the cut and ends after it, each
  // byte of it written as an escape of up to six bytes.
  std::string shown = Apply(body.substr(0, limit + 8 * longest + 1024));
  if (shown.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
  }
  return shown + StringUtil::Format("... [%zu bytes in all]", body.size());
}

}  // namespace

std::string Quote(const std::string& body) { return QuoteUpTo(body, kQuoteLimit); }

std::string Excerpt(const std::string& body) { return QuoteUpTo(body, kExcerptLimit); }

}  // namespace Redaction

}  // namespace OracleVMSDKWrapper::Platform
