// String helpers of the hosting agent: printf-style formatting, substring
// search and ASCII case-insensitive compares.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

namespace StringUtil {

// out holds exactly the formatted text, whatever its length. Returns the
// length written, or -1 for a bad format.
int Format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same over a va_list, for other variadic helpers (args is consumed).
int FormatV(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Pointer to the first occurrence of part in text, or null. With
// ignoreCase the match ignores the case of ASCII letters.
const char* FindString(const char* text, const char* part, bool ignoreCase);

// strcasecmp over the whole texts: 0 when equal ignoring ASCII case.
int CompareNoCase(const std::string& a, const std::string& b);
// strncasecmp over the length of b: 0 when a begins with b.
int CompareLeftNoCase(const std::string& a, const std::string& b);

// The text with every control character shown as an escape, so that it can
// neither move a terminal's cursor nor start a line of its own: "\t", "\n",
// "\r", "\xHH" for the other C0 bytes, DEL and bytes that are no part of a
// valid UTF-8 sequence, "\u00HH" for the C1 controls (U+0080 to U+009F),
// "\u202e" and the like for the bidirectional controls (U+202A to U+202E,
// U+2066 to U+2069), which make a text display as another. The rest of the
// text, valid UTF-8 included, is kept.
std::string EscapeControls(const std::string& text);
// Whether a bidirectional control (U+202A to U+202E, U+2066 to U+2069)
// starts at text[at].
bool IsBidiControl(const std::string& text, size_t at);

// Percent-encodes everything but the unreserved characters and ":" and "@",
// for a value placed in one path segment.
std::string EncodePathSegment(const std::string& value);
// Percent-encodes everything but the unreserved characters and ":", for a
// value placed in a query string.
std::string EncodeQueryValue(const std::string& value);

}  // namespace StringUtil

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
