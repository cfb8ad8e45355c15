// JSON helper functions over Boost.JSON, as the hosting agent provides them.
// Getters never throw; the checked accessors below are the only way library
// code takes a value's content, and they raise std::runtime_error.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace JsonUtil {

using mObject = boost::json::object;
using mArray = boost::json::array;
using mValue = boost::json::value;

// Text to value model. False, without throwing, for text that is not JSON
// of the asked kind; the output is then left empty.
bool Unserialize(const std::string& text, mObject& out);
bool Unserialize(const std::string& text, mArray& out);

std::string Serialize(const mObject& object);
std::string Serialize(const mValue& value);

// Typed getters: the empty value of the getter's kind when the key is
// absent or holds another kind. Any JSON number satisfies the number
// getters (truncated toward zero, clamped to the target's range);
// GetStringValue of a number or a boolean yields its JSON text.
std::string GetStringValue(const mObject& object, const std::string& key);
bool GetBoolValue(const mObject& object, const std::string& key);
int32_t GetIntValue(const mObject& object, const std::string& key);
int64_t GetInt64Value(const mObject& object, const std::string& key);
uint64_t GetUInt64Value(const mObject& object, const std::string& key);
double GetFloatValue(const mObject& object, const std::string& key);

// True and a copy of the member when the key holds that kind.
bool FindArrayValue(const mObject& object, const std::string& key, mArray& out);
bool FindObjectValue(const mObject& object, const std::string& key, mObject& out);

// Name of a value's kind: "object", "array", "string", "bool", "int64",
// "uint64", "double" or "null".
const char* KindName(const mValue& value);

// Checked accessors: the content of a value of the named kind, or a
// std::runtime_error whose text names the expected and the actual kind.
const mObject& AsObject(const mValue& value);
const mArray& AsArray(const mValue& value);
const boost::json::string& AsString(const mValue& value);

}  // namespace JsonUtil
