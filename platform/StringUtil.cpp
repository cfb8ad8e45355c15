#include "StringUtil.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace StringUtil {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(const std::string& value, const char* alsoKept) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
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
  out.clear();
  if (format == nullptr) return -1;
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;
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
    if (i == partLength) return p;
    if (*p == '\0') return nullptr;
  }
}

int CompareNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str());
}

int CompareLeftNoCase(const std::string& a, const std::string& b) {
  return strncasecmp(a.c_str(), b.c_str(), b.size());
}

std::string EncodePathSegment(const std::string& value) { return PercentEncode(value, ":@"); }

std::string EncodeQueryValue(const std::string& value) { return PercentEncode(value, ":"); }

}  // namespace StringUtil
