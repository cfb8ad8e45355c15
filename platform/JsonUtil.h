// JSON helper functions over Boost.JSON, as the hosting agent provides them.
// Getters never throw; the checked accessors below are the only way library
// code takes a value's content, and they raise std::runtime_error.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

namespace JsonUtil {

using mObject = boost::json::object;
using mArray = boost::json::array;
using mValue = boost::json::value;

// Member names are taken as string views, so a literal key costs no string.
using Key = boost::json::string_view;

// What a text reader does with bytes that are not UTF-8. Strict refuses the
// text; Replace reads it with each ill-formed sequence inside a string
// turned into U+FFFD and logs a Warning line, so that one bad name in a
// manager's list does not make the whole list unreadable.
enum class Utf8 { Strict, Replace };

// Text to value model. False, without throwing, for text that is not JSON
// of the asked kind (nesting deeper than Boost.JSON's default limit counts
// as unreadable); the output is then left empty. The values are made in the
// output's own storage, so a caller may pass an object or array built on a
// monotonic resource to parse into it without a copy.
bool Unserialize(const std::string& text, mObject& out, Utf8 utf8 = Utf8::Strict);
bool Unserialize(const std::string& text, mArray& out, Utf8 utf8 = Utf8::Strict);

// Reads a JSON array text one element at a time and hands every object
// element to onObject as soon as it is complete; other elements are
// skipped. An element lives only during its call, so a long list costs the
// memory of its largest element, not of a whole document. False, without
// throwing, when the text is not a JSON array (judged on the whole text).
// When onObject throws, no further element is handed over, and the
// exception is rethrown once the text has been read to its end and found
// to be a JSON array. Elements of any size, in any number, are read alike.
bool ReadArrayObjects(const std::string& text, const std::function<void(const mObject&)>& onObject,
                      Utf8 utf8 = Utf8::Strict);

// What one ReadArrayObjects read met, and the bound it kept. Elements are
// those of every array in the text, nested ones included: each may become
// a record or a reference, so they are what a hostile text multiplies.
struct ArrayRead {
  std::size_t maxElements = 0;   // in: more array elements than this stop the read; 0: no bound
  std::size_t objects = 0;       // top-level object elements handed over
  std::size_t others = 0;        // top-level elements of another kind, skipped
  bool tooManyElements = false;  // the read stopped at maxElements (and returned false)
};
// The same, bounded and counted as read says.
bool ReadArrayObjects(const std::string& text, const std::function<void(const mObject&)>& onObject,
                      Utf8 utf8, ArrayRead& read);

// Whether the text holds no ill-formed UTF-8 sequence (a word of ASCII at
// a time: faster than the parser's own check).
bool WellFormedUtf8(const std::string& text);

// A number as the readers above keep it: NaN as 0, an infinity as the
// largest double of its sign, so that it writes back as JSON.
double Finite(double d);

std::string Serialize(const mObject& object);
std::string Serialize(const mValue& value);

// Typed getters: the empty value of the getter's kind when the key is
// absent or holds another kind. Any JSON number satisfies the number
// getters (truncated toward zero, clamped to the target's range);
// GetStringValue of a number or a boolean yields its JSON text; null and
// the other kinds yield "".
std::string GetStringValue(const mObject& object, Key key);
bool GetBoolValue(const mObject& object, Key key);
int32_t GetIntValue(const mObject& object, Key key);
int64_t GetInt64Value(const mObject& object, Key key);
uint64_t GetUInt64Value(const mObject& object, Key key);
double GetFloatValue(const mObject& object, Key key);

// True and a copy of the member when the key holds that kind; otherwise
// false and the output untouched.
bool FindArrayValue(const mObject& object, Key key, mArray& out);
bool FindObjectValue(const mObject& object, Key key, mObject& out);

// Name of a value's kind: "object", "array", "string", "bool", "int64",
// "uint64", "double" or "null".
const char* KindName(const mValue& value);

// Checked accessors: the content of a value of the named kind, or a
// std::runtime_error whose text names the expected and the actual kind.
const mObject& AsObject(const mValue& value);
const mArray& AsArray(const mValue& value);
const boost::json::string& AsString(const mValue& value);

}  // namespace JsonUtil

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
