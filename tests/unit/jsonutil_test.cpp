// JSON helper functions: getters that never throw and clamp numbers, text
// readers that refuse what is not JSON of the asked kind, checked accessors.
#include "JsonUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "LibraryNames.h"

using namespace JsonUtil;

namespace {

// Runs the JSON helpers on small literal texts, mostly in tables that pair each input with its
// expected result. The getter and accessor tests build their input with this function, which calls
// Boost.JSON directly and throws on bad text or on anything but an object. The Unserialize and
// ReadArrayObjects tests hand raw text to the helpers instead. The two routes differ for numbers
// too large for a double: 1e400 is infinity when parsed here but the largest finite double after
// Unserialize.
mObject Parse(const std::string& text) { return boost::json::parse(text).as_object(); }

}  // namespace

TEST(JsonUtilGetters, EveryKindForEveryGetter) {
  const mObject object = Parse(R"({
    "s": "abc", "t": true, "f": false, "n": null,
    "i": -5, "ms": 1448899976345, "u": 18446744073709551615,
    "d": 2399.9, "nd": -1.5, "huge": 1e30, "nhuge": -1e30, "inf": 1e400,
    "o": {"a": 1}, "a": [1]
  })");
  using I32 = std::numeric_limits<int32_t>;
  using I64 = std::numeric_limits<int64_t>;
  using U64 = std::numeric_limits<uint64_t>;
  struct Case {
    const char* key;
    std::string text;
    bool flag;
    int32_t i32;
    int64_t i64;
    uint64_t u64;
    double real;
  };
  // Fractions are cut toward zero (2399.9 gives 2399, -1.5 gives -1) and values out of range stop
  // at the nearest limit, so a negative number read as unsigned is 0. Strings and booleans are not
  // converted to numbers, nor numbers to true. Null, objects, arrays and absent keys give the
  // empty or zero value.
  const Case cases[] = {
      {"s", "abc", false, 0, 0, 0, 0.0},
      {"t", "true", true, 0, 0, 0, 0.0},
      {"f", "false", false, 0, 0, 0, 0.0},
      {"n", "", false, 0, 0, 0, 0.0},
      {"i", "-5", false, -5, -5, 0, -5.0},
      {"ms", "1448899976345", false, I32::max(), 1448899976345, 1448899976345, 1448899976345.0},
      {"u", "18446744073709551615", false, I32::max(), I64::max(), U64::max(),
       18446744073709551615.0},
      {"d", "2.3999E3", false, 2399, 2399, 2399, 2399.9},
      {"nd", "-1.5E0", false, -1, -1, 0, -1.5},
      {"huge", "1E30", false, I32::max(), I64::max(), U64::max(), 1e30},
      {"nhuge", "-1E30", false, I32::min(), I64::min(), 0, -1e30},
      {"inf", "", false, I32::max(), I64::max(), U64::max(),
       std::numeric_limits<double>::infinity()},
      {"o", "", false, 0, 0, 0, 0.0},
      {"a", "", false, 0, 0, 0, 0.0},
      {"absent", "", false, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    if (std::string(c.key) != "inf") {  // an overflowing literal has no JSON text of its own
      EXPECT_EQ(GetStringValue(object, c.key), c.text);
    }
    // Exact equality holds even for "u": the getter's conversion of 2^64 - 1 and the literal in
    // the table both round to 2^64.
    EXPECT_EQ(GetFloatValue(object, c.key), c.real);
    EXPECT_EQ(GetBoolValue(object, c.key), c.flag);
    EXPECT_EQ(GetIntValue(object, c.key), c.i32);
    EXPECT_EQ(GetInt64Value(object, c.key), c.i64);
    EXPECT_EQ(GetUInt64Value(object, c.key), c.u64);
  }
}

TEST(JsonUtilGetters, FindCopiesOnlyTheAskedKind) {
  const mObject object = Parse(R"({"a": [1, 2], "o": {"k": "v"}, "n": null, "s": "x"})");
  // Filled beforehand so that the check below tells replacing from appending: the result must be
  // [1, 2], not [7, 1, 2].
  mArray array{7};
  mObject inner{{"keep", 1}};
  EXPECT_TRUE(FindArrayValue(object, "a", array));
  EXPECT_EQ(array, Parse(R"({"x": [1, 2]})").at("x").as_array());
  EXPECT_TRUE(FindObjectValue(object, "o", inner));
  EXPECT_EQ(GetStringValue(inner, "k"), "v");
  for (const char* key : {"n", "s", "o", "absent"}) {
    SCOPED_TRACE(key);
    // A failed find leaves the output as it was, so a caller can preset a default; Unserialize, by
    // contrast, empties its output when it refuses.
    mArray untouched{7};
    EXPECT_FALSE(FindArrayValue(object, key, untouched));
    EXPECT_EQ(untouched, mArray{7});
  }
  for (const char* key : {"n", "s", "a", "absent"}) {
    SCOPED_TRACE(key);
    mObject untouched{{"keep", 1}};
    EXPECT_FALSE(FindObjectValue(object, key, untouched));
    EXPECT_EQ(untouched.size(), 1u);
  }
}

TEST(JsonUtilUnserialize, RefusesWhatIsNotJsonOfTheAskedKind) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // The outer pair plus 30 makes 31 levels, which must still be read, while the 40 above must not:
  // the two texts hold the nesting limit from both sides.
  const std::string shallow = "[" + std::string(30, '[') + std::string(30, ']') + "]";
  struct Case {
    std::string text;
    bool object;
    bool array;
  };
  // Valid JSON is refused as well when its top level is of another kind, such as a bare string or
  // null, and a good object followed by more text is refused whole.
  const Case cases[] = {
      {R"({"a": 1})", true, false},
      {"[1, {}]", false, true},
      {"[]", false, true},
      {"", false, false},
      {"<html><body>Unauthorized</body></html>", false, false},
      {R"({"a": 1} trailing)", false, false},
      {R"({"a": )", false, false},
      {"\"just a string\"", false, false},
      {"null", false, false},
      {deep, false, false},  // beyond the nesting limit: refused, not a crash
      {shallow, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Both outputs start with content, so the emptiness checks below prove that a refusal clears
    // them. For "[1, {}]" the object read fails and must drop "old", though the text itself is
    // valid.
    mObject object{{"old", 1}};
    mArray array{1, 2};
    EXPECT_EQ(Unserialize(c.text, object), c.object);
    EXPECT_EQ(Unserialize(c.text, array), c.array);
    if (!c.object) {
      EXPECT_TRUE(object.empty());
    }
    if (!c.array) {
      EXPECT_TRUE(array.empty());
    }
  }
}

TEST(JsonUtilUnserialize, ParsesIntoTheOutputsStorage) {
  // Declared before the object, whose memory comes from it, so that it is destroyed after the
  // object.
  boost::json::monotonic_resource arena;
  mObject object(&arena);
  ASSERT_TRUE(Unserialize(R"({"id": {"value": "v"}, "size": 10737418240})", object));
  // Parsing must not swap in an object that lives on another memory resource.
  EXPECT_EQ(object.storage().get(), &arena);
  // Ten times 2^30, beyond 32 bits, so a narrowing on the way would show.
  EXPECT_EQ(GetUInt64Value(object, "size"), 10737418240u);
  EXPECT_EQ(Serialize(object), R"({"id":{"value":"v"},"size":10737418240})");
}

TEST(JsonUtilAccessors, WrongKindNamesBothKinds) {
  const mObject object = Parse(R"({"s": "x", "n": null, "i": 3, "o": {}, "a": []})");
  struct Case {
    const char* key;
    const char* asObject;
    const char* asArray;
    const char* asString;
  };
  // A nullptr marks the accessor that fits the value's kind and must not throw. "n" and "i" have
  // none, since null and numbers fit none of the three.
  const Case cases[] = {
      {"s", "value is not an object: it is a string", "value is not an array: it is a string",
       nullptr},
      {"n", "value is not an object: it is null", "value is not an array: it is null",
       "value is not a string: it is null"},
      {"i", "value is not an object: it is an int64", "value is not an array: it is an int64",
       "value is not a string: it is an int64"},
      {"o", nullptr, "value is not an array: it is an object",
       "value is not a string: it is an object"},
      {"a", "value is not an object: it is an array", nullptr,
       "value is not a string: it is an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const mValue& value = object.at(c.key);
    auto expectError = [](const char* expected, auto access) {
      if (expected == nullptr) {
        EXPECT_NO_THROW(access());
        return;
      }
      // Caught by hand because the message is compared too; an exception not derived from
      // std::runtime_error passes this handler and fails the test.
      try {
        access();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), expected);
      }
    };
    expectError(c.asObject, [&] { AsObject(value); });
    expectError(c.asArray, [&] { AsArray(value); });
    expectError(c.asString, [&] { AsString(value); });
  }
}

TEST(JsonUtilReadArrayObjects, HandsOverObjectElementsOneByOne) {
  std::vector<int64_t> seen;
  auto collect = [&](const mObject& element) { seen.push_back(GetInt64Value(element, "a")); };
  EXPECT_TRUE(
      ReadArrayObjects(R"([{"a": 1}, 2, null, [{"a": 9}], {"a": 3, "b": {"a": 8}}])", collect));
  // The number, the null and the inner array are skipped without failing the read. Objects deeper
  // down are not handed over by themselves, so neither 9 nor 8 appears.
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 3}));

  for (const char* text : {R"({"a": 1})", "", "5", R"([{"a": 1}] [])", R"([{"a": 1},)"}) {
    SCOPED_TRACE(text);
    seen.clear();
    // Only the result is checked here; a false return says nothing about which elements the
    // callback was given before the error, as in the last text, which breaks off after a good
    // element.
    EXPECT_FALSE(ReadArrayObjects(text, collect));
  }
}

TEST(JsonUtilReadArrayObjects, AThrowWaitsForTheWholeText) {
  int calls = 0;
  auto failFirst = [&](const mObject&) {
    ++calls;
    throw std::runtime_error("unreadable element");
  };
  // The exception reaches the caller only once the text has proved readable, and after it the
  // second element is no longer handed over, so the count stays at 1.
  EXPECT_THROW(ReadArrayObjects("[{}, {}]", failFirst), std::runtime_error);
  EXPECT_EQ(calls, 1);
  // An unreadable text is reported as such, whatever an element raised.
  EXPECT_FALSE(ReadArrayObjects("[{}, {}", failFirst));
}

// Numbers beyond a double's range must not come back as "Infinity" or "NaN",
// which is not JSON: a renamed VM's document is sent back as it was read.
TEST(JsonUtilUnserialize, NumbersBeyondADoubleStayFinite) {
  for (const char* text : {R"({"a": 1e400, "b": [-1e400], "c": {"d": 0e400}})"}) {
    SCOPED_TRACE(text);
    mObject object;
    ASSERT_TRUE(Unserialize(text, object));
    // The value is clamped to the largest finite double, about 1.8e308, which can be written as a
    // JSON number.
    EXPECT_EQ(GetFloatValue(object, "a"), std::numeric_limits<double>::max());
    const std::string written = Serialize(object);
    mObject again;
    EXPECT_TRUE(Unserialize(written, again)) << written;
    EXPECT_EQ(written.find("Inf"), std::string::npos) << written;
    // The 0e400 member is aimed at this check: zero multiplied by an overflowed power of ten would
    // be NaN.
    EXPECT_EQ(written.find("NaN"), std::string::npos) << written;
  }
  std::vector<double> elements;
  ASSERT_TRUE(ReadArrayObjects(R"([{"a": 1e400}, {"a": -1e400}])", [&](const mObject& o) {
    elements.push_back(GetFloatValue(o, "a"));
  }));
  EXPECT_EQ(elements, (std::vector<double>{std::numeric_limits<double>::max(),
                                           -std::numeric_limits<double>::max()}));
}

// Each maximal ill-formed UTF-8 sequence inside a string becomes one U+FFFD
// under Utf8::Replace; strict reading refuses the text; well-formed
// characters of every length are kept as they are.
TEST(JsonUtilUnserialize, InvalidUtf8IsMendedOnlyWhenAsked) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xff", fffd},                                   // never a lead byte
      {"a\xc3", "a" + fffd},                            // cut two-byte sequence
      {"\xe2\x82", fffd},                               // cut three-byte: one maximal part
      {"\xc0\xaf", fffd + fffd},                        // overlong lead, then a stray
      {"\xe0\x80\x80", fffd + fffd + fffd},             // overlong three-byte
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\x80x\xbf", fffd + "x" + fffd},                 // stray continuations
      {"\xf0\x9f\x98", fffd},                           // cut four-byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // The same bytes serve as key and as array element, so the lookup by c.out below succeeds only
    // if keys are mended like values.
    const std::string text = "{\"" + c.in + "\": [\"" + c.in + "\"]}";
    mObject object;
    EXPECT_FALSE(Unserialize(text, object));
    ASSERT_TRUE(Unserialize(text, object, Utf8::Replace));
    mArray array;
    ASSERT_TRUE(FindArrayValue(object, c.out, array));
    EXPECT_EQ(std::string(AsString(array.at(0))), c.out);
    size_t elements = 0;
    EXPECT_FALSE(ReadArrayObjects("[" + text + "]", [&](const mObject&) { ++elements; }));
    EXPECT_TRUE(ReadArrayObjects(
        "[" + text + "]", [&](const mObject& o) { elements += o.contains(c.out) ? 1 : 0; },
        Utf8::Replace));
    // One counter serves both reads: the strict one must hand over nothing and the mending one
    // exactly one element, whose key is the mended text.
    EXPECT_EQ(elements, 1u);
  }
  // Well-formed text is taken as it is; a bad byte outside a string stays
  // a syntax error.
  const std::string good = "{\"n\": \"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}";
  mObject object;
  ASSERT_TRUE(Unserialize(good, object, Utf8::Replace));
  // One character each of one, two, three and four bytes, all returned byte for byte.
  EXPECT_EQ(GetStringValue(object, "n"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_FALSE(Unserialize("{\"n\": 1\xff}", object, Utf8::Replace));
}
