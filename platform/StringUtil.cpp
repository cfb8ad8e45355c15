/*
 * Builds, searches, compares and escapes text without keeping any state between calls. Both Format
 * overloads pass through FormatV, and both URL encoders through PercentEncode, differing only in
 * the extra characters they keep. EscapeControls walks its input one UTF-8 sequence at a time,
 * relying on Utf8SequenceLength to tell valid sequences from stray bytes.
 */
#include "StringUtil.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace OracleVMSDKWrapper::Platform {

namespace StringUtil {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes; a space (0x20)
// becomes "%20".
std::string PercentEncode(const std::string& value, const char* alsoKept) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    // strchr also finds the terminating NUL of alsoKept, so without the zero test a NUL byte would
    // be kept unencoded.
    if (IsUnreserved(c) || (c != 0 && std::strchr(alsoKept, c) != nullptr)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Measures with a copy of the arguments, then writes into the sized string.
int FormatV(std::string& out, const char* format, va_list args) {
  // No argument may point into out, because it is cleared before the arguments are read.
  out.clear();
  if (format == nullptr) return -1;
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass needs its own copy and args
  // stays fresh for the second pass.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;
  // The extra byte is for the NUL that vsnprintf writes; the last resize removes it again.
  out.resize(static_cast<size_t>(length) + 1);
  std::vsnprintf(&out[0], out.size(), format, args);
  out.resize(static_cast<size_t>(length));
  return length;
}

int Format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatV(out, format, args);
  va_end(args);
  return length;
}

std::string Format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  FormatV(out, format, args);
  va_end(args);
  return out;
}

const char* FindString(const char* text, const char* part, bool ignoreCase) {
  if (text == nullptr || part == nullptr) return nullptr;
  if (!ignoreCase) return std::strstr(text, part);
  size_t partLength = std::strlen(part);
  for (const char* p = text;; ++p) {
    size_t i = 0;
    while (i < partLength && p[i] != '\0' && LowerAscii(p[i]) == LowerAscii(part[i])) ++i;
    // Tested before the end of text, so an empty part matches at once, even in an empty text.
    if (i == partLength) return p;
    if (*p == '\0') return nullptr;
  }
}

// Compares C strings, so anything after an embedded NUL is ignored.
int CompareNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str());
}

// An empty b matches every a; an a shorter than b does not match, as its terminator differs from
// b's next character.
int CompareLeftNoCase(const std::string& a, const std::string& b) {
  return strncasecmp(a.c_str(), b.c_str(), b.size());
}

namespace {

// Length of the valid UTF-8 sequence at text[at] (1 to 4; overlong forms,
// surrogates and values above U+10FFFF are not valid), or 0.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned min = 0;
  unsigned value = 0;
  if ((lead & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length, which exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    length = 2, min = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // the text.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsBidiControl(const std::string& text, size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  const unsigned char third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||  // U+202A to U+202E
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);    // U+2066 to U+2069
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      out += Format("\\x%02x", c);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      out += Format("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(text[at + 1])));
    } else if (IsBidiControl(text, at)) {
      // Rebuilds the code point from the low bits of the last two bytes: E2 80 AE gives 0x2000 + 0
      // + 0x2E = 0x202E, and E2 81 A6 gives 0x2000 + 0x40 + 0x26 = 0x2066.
      const unsigned second = static_cast<unsigned char>(text[at + 1]) & 0x0Fu;
      const unsigned third = static_cast<unsigned char>(text[at + 2]) & 0x3Fu;
      out += Format("\\u%04x", 0x2000u + (second << 6) + third);
    } else {
      out.append(text, at, length);
      at += length;
      continue;
    }
    // An invalid byte is passed alone, so the bytes after it are examined afresh.
    at += length == 0 ? 1 : length;
  }
  return out;
}

std::string EncodePathSegment(const std::string& value) { return PercentEncode(value, ":@"); }

std::string EncodeQueryValue(const std::string& value) { return PercentEncode(value, ":"); }

}  // namespace StringUtil

}  // namespace OracleVMSDKWrapper::Platform
