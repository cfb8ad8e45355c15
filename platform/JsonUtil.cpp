#include "JsonUtil.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "DebugLog.h"

namespace OracleVMSDKWrapper::Platform {

namespace JsonUtil {

namespace {

// Any JSON number as T: truncated toward zero and clamped to T's range.
template <class T>
T NumberAs(const mValue& value) {
  using Limits = std::numeric_limits<T>;
  if (const int64_t* i = value.if_int64()) {
    if (*i < 0) {
      if constexpr (!Limits::is_signed) {
        return 0;
      } else {
        return *i < static_cast<int64_t>(Limits::min()) ? Limits::min() : static_cast<T>(*i);
      }
    }
    return static_cast<uint64_t>(*i) > static_cast<uint64_t>(Limits::max()) ? Limits::max()
                                                                            : static_cast<T>(*i);
  }
  if (const uint64_t* u = value.if_uint64()) {
    return *u > static_cast<uint64_t>(Limits::max()) ? Limits::max() : static_cast<T>(*u);
  }
  if (const double* d = value.if_double()) {
    if (std::isnan(*d)) {
      return 0;
    }
    // The bounds as doubles are exact powers of two (or exact for 32 bits),
    // so anything at or beyond them clamps and the rest converts safely.
    if (*d <= static_cast<double>(Limits::min())) {
      return Limits::min();
    }
    if (*d >= static_cast<double>(Limits::max())) {
      return Limits::max();
    }
    return static_cast<T>(*d);
  }
  return 0;
}

void MakeNumbersFinite(mValue& value) {
  if (double* d = value.if_double()) {
    *d = Finite(*d);
  } else if (mObject* object = value.if_object()) {
    for (auto& member : *object) MakeNumbersFinite(member.value());
  } else if (mArray* array = value.if_array()) {
    for (mValue& element : *array) MakeNumbersFinite(element);
  }
}

// Length of the well-formed UTF-8 sequence at text[at], or of its maximal
// ill-formed prefix as a negative number (at least 1 byte): each such prefix
// becomes one U+FFFD, as Unicode recommends.
int SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  int length = 0;
  unsigned char low = 0x80;  // range of the second byte: no overlong, surrogate or beyond U+10FFFF
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= text.size() || byte(at + i) < (i == 1 ? low : 0x80) ||
        byte(at + i) > (i == 1 ? high : 0xBF)) {
      return -i;
    }
  }
  return length;
}

// Eight ASCII bytes at text[at]: runs of them are nearly all of a manager's
// text, and are passed over a word at a time.
bool AsciiWordAt(const std::string& text, std::size_t at) {
  uint64_t word = 0;
  if (at + sizeof word > text.size()) {
    return false;
  }
  std::memcpy(&word, text.data() + at, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Whether the text from `at` on holds no ill-formed UTF-8 sequence.
bool WellFormedFrom(const std::string& text, std::size_t at) {
  while (at < text.size()) {
    if (AsciiWordAt(text, at)) {
      at += 8;
      continue;
    }
    const int length = SequenceAt(text, at);
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, and how
// many were replaced; no copy when there is none. Outside a JSON string such
// a byte is a syntax error before and after, so the whole text can be mended
// at once: inside a string, the string keeps every readable character.
std::size_t MendUtf8(const std::string& text, std::optional<std::string>& mended) {
  std::size_t replaced = 0;
  std::size_t copied = 0;  // text before this is in mended already
  for (std::size_t at = 0; at < text.size();) {
    if (AsciiWordAt(text, at)) {
      at += 8;
      continue;
    }
    const int length = SequenceAt(text, at);
    if (length > 0) {
      at += static_cast<std::size_t>(length);
      continue;
    }
    if (!mended) {
      mended.emplace();
      mended->reserve(text.size() + 16);
    }
    mended->append(text, copied, at - copied).append("\xEF\xBF\xBD");
    at += static_cast<std::size_t>(-length);
    copied = at;
    ++replaced;
  }
  if (mended) {
    mended->append(text, copied, std::string::npos);
  }
  return replaced;
}

// The text to parse under the asked UTF-8 rule: the text itself, or its
// mended copy (kept in storage) with a Warning saying so.
const std::string& TextToParse(const std::string& text, Utf8 utf8,
                               std::optional<std::string>& storage) {
  if (utf8 != Utf8::Replace) {
    return text;
  }
  const std::size_t replaced = MendUtf8(text, storage);
  if (!storage) {
    return text;
  }
  DebugLog().Warning(OVM_FUNC,
                     "Invalid UTF-8 in a JSON text of %zu bytes: %zu sequence(s) replaced with "
                     "U+FFFD",
                     text.size(), replaced);
  return *storage;
}

// What the parser checks: a text TextToParse mended is valid UTF-8 already,
// and checking it again cost a few percent of a whole-site read.
boost::json::parse_options OptionsFor(Utf8 utf8) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = utf8 == Utf8::Replace;
  return options;
}

template <class Json>
bool UnserializeAs(const std::string& input, Json& out, Utf8 utf8) {
  std::optional<std::string> mended;
  const std::string& text = TextToParse(input, utf8, mended);
  // Made in out's storage, so that the move below takes the content over.
  // An error covers syntax, trailing bytes and nesting beyond the default depth.
  boost::json::error_code error;
  mValue value = boost::json::parse(text, error, out.storage(), OptionsFor(utf8));
  Json* content = nullptr;
  if constexpr (std::is_same_v<Json, mObject>) {
    content = value.if_object();
  } else {
    content = value.if_array();
  }
  if (error || content == nullptr) {
    out.clear();
    return false;
  }
  MakeNumbersFinite(value);
  out = std::move(*content);  // same storage: the content moves, nothing is copied
  return true;
}

// Events of Boost.JSON's parser for ReadArrayObjects: each object element of
// the top-level array is built in a small arena, handed over, and dropped.
class ElementHandler {
 public:
  static constexpr std::size_t max_object_size = mObject::max_size();
  static constexpr std::size_t max_array_size = mArray::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  ElementHandler(const std::function<void(const mObject&)>& onObject, ArrayRead& read)
      : onObject_(onObject), read_(read) {}

  std::exception_ptr failure;  // what onObject threw, if anything

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_array_begin(boost::json::error_code& ec) {
    if (!Element(ec, false)) {
      return false;
    }
    ++depth_;  // depth 1 is the list itself; an array element is skipped
    inArray_.push_back(true);
    return true;
  }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    --depth_;
    inArray_.pop_back();
    if (building_) {
      stack_.push_array(n);
    }
    return true;
  }
  bool on_object_begin(boost::json::error_code& ec) {
    if (!InList(ec) || !Element(ec, true)) {
      return false;
    }
    if (depth_ == 1 && !failure) {
      building_ = true;
      // A fresh arena per element: a released monotonic resource keeps the
      // size of its next block, which doubles with every block it ever took,
      // so reusing one makes each element past the buffer cost twice the last.
      stack_.reset(&arena_.emplace(buffer_, sizeof buffer_));
    }
    ++depth_;
    inArray_.push_back(false);
    return true;
  }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    --depth_;
    inArray_.pop_back();
    if (building_) {
      stack_.push_object(n);
      if (depth_ == 1) {
        HandOver();
      }
    }
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (building_) {
      stack_.push_chars(s);
    }
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (building_) {
      stack_.push_key(s);
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_chars(s);
    }
    return InList(ec);
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_string(s);
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code& ec) { return InList(ec); }
  bool on_int64(int64_t i, boost::json::string_view, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_int64(i);
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_uint64(uint64_t u, boost::json::string_view, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_uint64(u);
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_double(double d, boost::json::string_view, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_double(Finite(d));
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_bool(bool b, boost::json::error_code& ec) {
    if (building_) {
      stack_.push_bool(b);
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_null(boost::json::error_code& ec) {
    if (building_) {
      stack_.push_null();
    }
    return InList(ec) && Element(ec, false);
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  // Anything but an array at the top makes the text no list.
  bool InList(boost::json::error_code& ec) {
    if (depth_ == 0) {
      ec = boost::json::error::syntax;
      return false;
    }
    return true;
  }

  // Counts a value that is an element of an array; false, and the read
  // stopped, past the bound.
  bool Element(boost::json::error_code& ec, bool isObject) {
    if (inArray_.empty() || !inArray_.back()) {
      return true;
    }
    if (inArray_.size() == 1) {
      ++(isObject ? read_.objects : read_.others);
    }
    if (read_.maxElements != 0 && ++elements_ > read_.maxElements) {
      read_.tooManyElements = true;
      ec = boost::json::error::exception;
      return false;
    }
    return true;
  }

  void HandOver() {
    building_ = false;
    mValue element = stack_.release();
    try {
      onObject_(element.get_object());
    } catch (...) {
      failure = std::current_exception();
    }
  }

  const std::function<void(const mObject&)>& onObject_;
  ArrayRead& read_;
  std::size_t elements_ = 0;
  std::vector<bool> inArray_;  // for each open container: whether it is an array
  std::size_t depth_ = 0;
  bool building_ = false;
  // The arena outlives the stack, which may still hold values made in it.
  unsigned char buffer_[16384];  // holds a typical element whole
  std::optional<boost::json::monotonic_resource> arena_;
  boost::json::value_stack stack_;
};

// "an object", "a string", "null": a kind as a sentence names it.
std::string KindPhrase(const mValue& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::object:
    case boost::json::kind::array:
    case boost::json::kind::int64:
      return std::string("an ") + KindName(value);
    default:
      return std::string("a ") + KindName(value);
  }
}

[[noreturn]] void WrongKind(const char* expected, const mValue& value) {
  throw std::runtime_error(std::string("value is not ") + expected + ": it is " +
                           KindPhrase(value));
}

}  // namespace

bool WellFormedUtf8(const std::string& text) { return WellFormedFrom(text, 0); }

// Boost.JSON reads a number beyond a double's range ("1e400") as infinity
// and some as NaN, which it would write back as text that is not JSON.
double Finite(double d) {
  if (std::isnan(d)) {
    return 0.0;
  }
  if (std::isinf(d)) {
    return d > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  }
  return d;
}

bool Unserialize(const std::string& text, mObject& out, Utf8 utf8) {
  return UnserializeAs(text, out, utf8);
}

bool Unserialize(const std::string& text, mArray& out, Utf8 utf8) {
  return UnserializeAs(text, out, utf8);
}

bool ReadArrayObjects(const std::string& input, const std::function<void(const mObject&)>& onObject,
                      Utf8 utf8) {
  ArrayRead read;
  return ReadArrayObjects(input, onObject, utf8, read);
}

bool ReadArrayObjects(const std::string& input, const std::function<void(const mObject&)>& onObject,
                      Utf8 utf8, ArrayRead& read) {
  read.objects = read.others = 0;
  read.tooManyElements = false;
  std::optional<std::string> mended;
  const std::string& text = TextToParse(input, utf8, mended);
  boost::json::basic_parser<ElementHandler> parser(OptionsFor(utf8), onObject, read);
  boost::json::error_code error;
  std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error || used < text.size()) {
    return false;  // syntax, nesting beyond the default depth, trailing bytes, not a list
  }
  if (parser.handler().failure) {
    std::rethrow_exception(parser.handler().failure);
  }
  return true;
}

std::string Serialize(const mObject& object) { return boost::json::serialize(object); }

std::string Serialize(const mValue& value) { return boost::json::serialize(value); }

std::string GetStringValue(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  if (value == nullptr) {
    return std::string();
  }
  if (const boost::json::string* s = value->if_string()) {
    return std::string(s->data(), s->size());
  }
  if (value->is_number() || value->is_bool()) {
    return boost::json::serialize(*value);
  }
  return std::string();
}

bool GetBoolValue(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  const bool* b = value != nullptr ? value->if_bool() : nullptr;
  return b != nullptr && *b;
}

int32_t GetIntValue(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr ? NumberAs<int32_t>(*value) : 0;
}

int64_t GetInt64Value(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr ? NumberAs<int64_t>(*value) : 0;
}

uint64_t GetUInt64Value(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr ? NumberAs<uint64_t>(*value) : 0;
}

double GetFloatValue(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr && value->is_number() ? value->to_number<double>() : 0.0;
}

bool FindArrayValue(const mObject& object, Key key, mArray& out) {
  const mValue* value = object.if_contains(key);
  const mArray* array = value != nullptr ? value->if_array() : nullptr;
  if (array == nullptr) {
    return false;
  }
  out = *array;
  return true;
}

bool FindObjectValue(const mObject& object, Key key, mObject& out) {
  const mValue* value = object.if_contains(key);
  const mObject* inner = value != nullptr ? value->if_object() : nullptr;
  if (inner == nullptr) {
    return false;
  }
  out = *inner;
  return true;
}

const char* KindName(const mValue& value) {
  switch (value.kind()) {
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
      return "int64";
    case boost::json::kind::uint64:
      return "uint64";
    case boost::json::kind::double_:
      return "double";
    case boost::json::kind::null:
      return "null";
  }
  return "unknown";
}

const mObject& AsObject(const mValue& value) {
  if (const mObject* object = value.if_object()) {
    return *object;
  }
  WrongKind("an object", value);
}

const mArray& AsArray(const mValue& value) {
  if (const mArray* array = value.if_array()) {
    return *array;
  }
  WrongKind("an array", value);
}

const boost::json::string& AsString(const mValue& value) {
  if (const boost::json::string* s = value.if_string()) {
    return *s;
  }
  WrongKind("a string", value);
}

}  // namespace JsonUtil

}  // namespace OracleVMSDKWrapper::Platform
