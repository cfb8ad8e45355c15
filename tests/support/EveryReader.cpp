/*
 * Runs one text through the JSON readers of the parser, JsonUtil and the error handler, and
 * returns a line of text for each rule that does not hold, so an empty vector means agreement.
 * Checker parses the text once with JsonUtil::Unserialize and uses that object or array as the
 * reference for the other readers. The list readers are also compared with themselves: the same
 * text is read by stream and by element trees, and result, records and log lines must match.
 * Templates over the parser's type lists repeat the checks for each record type. The free
 * functions at the end choose which groups run.
 */
#include "EveryReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "DebugLog.h"
#include "JsonUtil.h"
#include "LogCapture.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMParser.h"
#include "Output.h"

namespace ovmtest {
namespace {

using namespace OracleVMSDKWrapper;
using JsonUtil::Utf8;

// An empty tag that carries a type list as an argument, so that a function template can deduce the
// pack and fold over it.
template <class... T>
struct Types {};

// The parser's own type lists; the leading void is a placeholder the
// walks skip.
#define OVM_AS_TYPE(T) , T
using ObjectTypes = Types<void ORACLEVMSDKWRAPPER_OBJECT_RECORDS(OVM_AS_TYPE)>;
using ListTypes = Types<void ORACLEVMSDKWRAPPER_LIST_RECORDS(OVM_AS_TYPE)>;
using IdListTypes = Types<void ORACLEVMSDKWRAPPER_ID_LIST_RECORDS(OVM_AS_TYPE)>;

// Planted in the single record of a list before it is read; finding it afterwards, still alone,
// shows that the reader left the list untouched.
constexpr const char* kSentinel = "sentinel-id";

// For a record that is itself an id, this overload wins over the template, which expects an id
// member.
SIdInfoLib& IdOf(SIdInfoLib& record) { return record; }
template <class T>
SIdInfoLib& IdOf(T& record) {
  return record.id;
}

template <class T>
struct IsIdListType : std::false_type {};
// Marks the types that ParseIdList reads, so CheckStraightList instantiates that call for them
// alone.
#define OVM_ID_LIST_TYPE(T) \
  template <>               \
  struct IsIdListType<T> : std::true_type {};
ORACLEVMSDKWRAPPER_ID_LIST_RECORDS(OVM_ID_LIST_TYPE)

template <class T>
struct Serializable : std::false_type {};
// Only for the types marked here does Checker::Object instantiate SerializeObject.
template <>
struct Serializable<SDiskInfoLib> : std::true_type {};
template <>
struct Serializable<SDiskMappingInfoLib> : std::true_type {};
template <>
struct Serializable<SVMNetworkCardInfoLib> : std::true_type {};
template <>
struct Serializable<SVMCloneDefinitionInfoLib> : std::true_type {};

// Boost.JSON (1.81) reads a decimal into the nearest double or one a few
// units in the last place off, so a double that goes out as text and back
// may move by that much: the same value, for a manager document.
// Boost.JSON (1.81) also reads some texts as an infinity ("1e400") or as
// NaN ("-0e400"); two NaNs are the same value here.
bool CloseNumbers(double a, double b) {
  // The allowance grows with the larger magnitude: around 1000 it is 1e-11, around 1 it is 1e-14.
  return a == b || (std::isnan(a) && std::isnan(b)) ||
         std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
}

// Compares by value, not by spelling: once either side is a double both are compared as numbers,
// so 1.0 equals the integer 1. Objects match whatever the order of their members.
bool SameValue(const mValue& a, const mValue& b) {
  if (a.is_double() || b.is_double()) {
    return a.is_number() && b.is_number() &&
           CloseNumbers(a.to_number<double>(), b.to_number<double>());
  }
  if (a.is_object() && b.is_object()) {
    const mObject& x = a.get_object();
    const mObject& y = b.get_object();
    if (x.size() != y.size()) {
      return false;
    }
    // Keys are unique within an object, so equal sizes and each key of x found in y leave no
    // member of y unmatched.
    for (const auto& member : x) {
      const mValue* other = y.if_contains(member.key());
      if (other == nullptr || !SameValue(member.value(), *other)) {
        return false;
      }
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const mArray& x = a.get_array();
    const mArray& y = b.get_array();
    if (x.size() != y.size()) {
      return false;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      if (!SameValue(x[i], y[i])) {
        return false;
      }
    }
    return true;
  }
  // Left for strings, booleans, null, integers and values of different kinds.
  return a == b;
}

// One list reading: its result, its records as ovmctl writes them, and
// its log lines.
struct ListReading {
  bool read = false;
  std::string records;
  std::string lines;          // Error and Warning lines
  bool throughTrees = false;  // the straight reading handed the text to the trees
};

// Reads the text once in the given way, with a parser of its own so that nothing carries over
// between the two readings. The records are serialized even after a refused read; the sentinel
// then shows up in the text, and a list changed by only one of the readings is noticed.
template <class T, bool kIds>
ListReading ReadListAs(const std::string& text, COracleVMParser::ListReading how) {
  COracleVMParser parser;
  parser.SetListReading(how);
  ListReading reading;
  std::vector<T> records(1);
  IdOf(records[0]).value = kSentinel;
  // Must exist before the parse call, whose log lines it collects.
  LogCapture log;
  if constexpr (kIds) {
    reading.read = parser.ParseIdList(text, records);
  } else {
    reading.read = parser.ParseList(text, records);
  }
  reading.records = JsonUtil::Serialize(mValue(ovmctl::ToJsonList(records)));
  // The flag is appended as 1 or 0 for each job, so two readings that differ in it alone still
  // compare as different.
  if constexpr (std::is_same_v<T, SJobInfoLib>) {
    for (const SJobInfoLib& job : records) reading.records += job.hasSummaryDone ? "1" : "0";
  }
  for (const LogLine& line : log.Lines()) {
    // Detail lines are left out of the comparison; they are searched only for the notice that the
    // text went through the trees.
    if (line.kind == DebugLog::Kind::Detail) {
      reading.throughTrees =
          reading.throughTrees || line.text.find("read through element trees") != std::string::npos;
      continue;
    }
    // The kind is part of the compared text, so the same message logged once as an error and once
    // as a warning counts as a difference.
    reading.lines +=
        std::to_string(static_cast<int>(line.kind)) + " " + line.tag + " " + line.text + "\n";
  }
  return reading;
}

// Fails where the readings differ, or where a text that should be read
// straight went through the trees.
template <class T, bool kIds>
void CompareListReading(const std::string& text, bool straight,
                        std::vector<std::string>& failures) {
  const ListReading stream = ReadListAs<T, kIds>(text, COracleVMParser::ListReading::kStream);
  const ListReading trees = ReadListAs<T, kIds>(text, COracleVMParser::ListReading::kTrees);
  const std::string what =
      std::string(kIds ? "ParseIdList of " : "ParseList of ") + typeid(T).name();
  if (stream.read != trees.read) failures.push_back(what + ": straight and tree results differ");
  if (stream.records != trees.records) {
    failures.push_back(what + ": straight and tree records differ:\n  " + stream.records + "\n  " +
                       trees.records);
  }
  if (stream.lines != trees.lines) {
    failures.push_back(what + ": straight and tree log lines differ:\n" + stream.lines + "--\n" +
                       trees.lines);
  }
  // Only CheckStraightList passes straight as true. For arbitrary text the way through the trees
  // is allowed, as long as the outcome is the same.
  if (straight && stream.throughTrees) failures.push_back(what + ": not read straight");
}

// Matching Types<void, T...> strips the leading void, and the fold then runs one comparison per
// remaining type.
template <bool kIds, class... T>
void CompareListReadings(const std::string& text, Types<void, T...>,
                         std::vector<std::string>& failures) {
  (CompareListReading<T, kIds>(text, false, failures), ...);
}

// Holds one text and its reference parse. The public methods are independent groups of checks that
// can be called in any order; each appends to failures and carries on, so one run can report
// several broken rules.
class Checker {
 public:
  // Only a reference to the text is kept, so the string must outlive the Checker. Both parses run
  // here because the checks need to know whether the text is an object, an array or neither.
  explicit Checker(const std::string& text) : text_(text) {
    // As the parser reads a manager's text: invalid UTF-8 mended.
    isObject_ = JsonUtil::Unserialize(text, object_, Utf8::Replace);
    isArray_ = JsonUtil::Unserialize(text, array_, Utf8::Replace);
    for (const mValue& element : array_) {
      // Two counts, as ParseList and ParseIdList are held to different ones. For
      // [{"id":{}},{"id":7},3] there are two object elements but one record element: the id 7 is
      // of another kind, and 3 is no object.
      objectElements_ += element.is_object() ? 1 : 0;
      // A record is told by its id: an element whose id is of another kind is none.
      const mObject* object = element.if_object();
      const mValue* id = object != nullptr ? object->if_contains("id") : nullptr;
      recordElements_ += object != nullptr && (id == nullptr || id->is_null() || id->is_object());
    }
  }

  std::vector<std::string> failures;

  template <class... T>
  void Objects(Types<void, T...>) {
    (Object<T>(), ...);
  }
  template <class... T>
  void Lists(Types<void, T...>) {
    (List<T>(), ...);
  }
  template <class... T>
  void IdLists(Types<void, T...>) {
    (IdList<T>(), ...);
  }

  void Json() {
    // A reader that fails must not leave a half-filled result behind for its caller.
    if (!isObject_ && !object_.empty()) {
      Fail("Unserialize: a failed read left the object non-empty");
    }
    if (!isArray_ && !array_.empty()) {
      Fail("Unserialize: a failed read left the array non-empty");
    }
    if (isObject_) {
      // Walk has to come before the test below it, since it is what sets nonFinite_. A value with
      // an infinity or NaN has no JSON text to read back, so the round trip is skipped.
      Walk(mValue(object_));
      if (!nonFinite_) {
        RoundTrip(JsonUtil::Serialize(object_), true);
      }
    }
    if (isArray_) {
      Walk(mValue(array_));
      if (!nonFinite_) {
        RoundTrip(JsonUtil::Serialize(mValue(array_)), false);
      }
    }
    // Run under both UTF-8 rules, each against an array that Unserialize read by the same rule;
    // mixing them would report differences that come from the mending.
    CompareListReaders(Utf8::Replace, array_, isArray_);
    mObject strictObject;
    mArray strictArray;
    const bool strictIsArray = JsonUtil::Unserialize(text_, strictArray);
    CompareListReaders(Utf8::Strict, strictArray, strictIsArray);
    // A text strict reading takes needs no mending: both read it alike.
    if (JsonUtil::Unserialize(text_, strictObject) &&
        !(isObject_ && SameValue(mValue(strictObject), mValue(object_)))) {
      Fail("Unserialize mended an object that strict reading takes as it is");
    }
    // Checked in one direction only: a text that strict reading refuses may still be readable once
    // mended.
    if (strictIsArray && !(isArray_ && SameValue(mValue(strictArray), mValue(array_)))) {
      Fail("Unserialize mended an array that strict reading takes as it is");
    }
  }

  // Plays a manager that answered with status 500 and the text as its body, then works out the
  // expected message from the reference object and compares the two.
  void ErrorDocument() {
    COracleVMParser parser;
    SRestAnswer answer;
    answer.sent = true;
    answer.status = 500;
    answer.body = text_;
    const std::string got = COracleVMErrorHandler::FromFailedRequest(answer, parser).message;
    if (got.find_first_of("\r\n") != std::string::npos) {
      Fail("FromFailedRequest: the text holds a line break");
    }
    std::string expected;
    const JsonUtil::mValue* message = isObject_ ? object_.if_contains("message") : nullptr;
    if (message != nullptr && message->is_string()) {
      expected = JsonUtil::GetStringValue(object_, "message");  // another kind is refused
    }
    // Line breaks are removed, not replaced by spaces: "a\r\nb" becomes "ab". A message made only
    // of line breaks ends up empty and so falls back to the bare status.
    std::string stripped;
    for (char c : expected) {
      if (c != '\r' && c != '\n') {
        stripped += c;
      }
    }
    // The message without its line breaks; the bare status for a body that
    // is no error document or whose message is no text.
    if (stripped.empty()) {
      // The 500 in this sentence is the status set on the answer above; the two must change
      // together.
      stripped = "The manager answered HTTP 500 without an error message";
    }
    if (got != stripped) {
      Fail("FromFailedRequest: the text is not the document's message");
    }
  }

 private:
  void Fail(const std::string& what) { failures.push_back(what); }

  // ReadArrayObjects and Unserialize must agree on what a list is and on
  // every object element, under the same UTF-8 rule.
  void CompareListReaders(Utf8 utf8, const mArray& array, bool isArray) {
    // Index into array, which also holds the elements the reader skips. For
    // [1,{"a":2},"x",{"b":3}] the first call passes index 0, compares index 1 and leaves 2; the
    // second passes 2, compares 3 and leaves 4.
    size_t handed = 0;
    bool same = true;
    const bool isList = JsonUtil::ReadArrayObjects(
        text_,
        [&](const mObject& element) {
          while (handed < array.size() && !array[handed].is_object()) {
            ++handed;  // a skipped element of another kind
          }
          same = same && handed < array.size() && SameValue(array[handed], mValue(element));
          ++handed;
        },
        utf8);
    const std::string rule = utf8 == Utf8::Strict ? " (strict UTF-8)" : " (UTF-8 mended)";
    if (isList != isArray) {
      Fail(std::string("ReadArrayObjects says ") + (isList ? "" : "not ") +
           "a list where Unserialize does not" + rule);
    }
    // Elements can be handed over before the text turns out to be no list. The reference array is
    // then empty and same is false, so same counts only for a real list.
    if (isList && !same) {
      Fail("ReadArrayObjects handed an element Unserialize does not read" + rule);
    }
  }

  template <class T>
  void Object() {
    COracleVMParser parser;
    T record;
    // Only one direction is a failure: a JSON object may be refused as a record, but a text that
    // is no JSON object must not be accepted.
    const bool read = parser.ParseObject(text_, record);
    if (read && !isObject_) {
      Fail(std::string("ParseObject read a text that is no JSON object as ") + typeid(T).name());
    }
    // Done whatever ParseObject returned, so a record that was not filled must also serialize to a
    // JSON object.
    if constexpr (Serializable<T>::value) {
      std::string written;
      mObject back;
      if (!parser.SerializeObject(record, written) || !JsonUtil::Unserialize(written, back)) {
        Fail(std::string("SerializeObject wrote no JSON object for ") + typeid(T).name());
      }
    }
  }

  template <class T>
  void List() {
    COracleVMParser parser;
    std::vector<T> records(1);
    IdOf(records[0]).value = kSentinel;
    const bool read = parser.ParseList(text_, records);
    // The false lets ParseList refuse an array that holds records; CheckList then only asks that
    // the list was left alone.
    CheckList(read, records, "ParseList", typeid(T).name(), false, recordElements_);
  }

  template <class T>
  void IdList() {
    COracleVMParser parser;
    std::vector<T> records(1);
    IdOf(records[0]).value = kSentinel;
    const bool read = parser.ParseIdList(text_, records);
    // Id lists are counted by object elements, whatever their id member holds. The true means that
    // an array with at least one object, or an empty one, must be read.
    CheckList(read, records, "ParseIdList", typeid(T).name(), true, objectElements_);
    // Without the size test the index below could run past the records; a wrong count has already
    // been reported by CheckList.
    if (read && records.size() == objectElements_) {
      // Advances on object elements only. In [5,{"value":"a"}] the 5 is passed over and records[0]
      // is compared with "a".
      size_t at = 0;
      for (const mValue& element : array_) {
        if (const mObject* object = element.if_object()) {
          if (IdOf(records[at++]).value != JsonUtil::GetStringValue(*object, "value")) {
            Fail(std::string("ParseIdList: an id differs from its element's value for ") +
                 typeid(T).name());
            break;
          }
        }
      }
    }
  }

  // Sorts the outcome by the reference parse. No array: the reader must return false and keep the
  // sentinel. Elements but no record among them: it must return false. Otherwise true requires
  // exactly recordElements records, and false requires an untouched list and a reader that is
  // allowed to refuse.
  template <class T>
  void CheckList(bool read, std::vector<T>& records, const std::string& reader, const char* type,
                 bool cannotRaise, size_t recordElements) {
    const std::string what = reader + " of " + type + ": ";
    if (!isArray_) {
      if (read) {
        Fail(what + "true for a text that is no JSON array");
      }
      if (records.size() != 1 || IdOf(records[0]).value != kSentinel) {
        Fail(what + "the list changed for a text that is no JSON array");
      }
      return;
    }
    // An empty array goes on to the checks below: "[]" read as true must leave 0 records, so the
    // planted one has to be gone.
    if (recordElements == 0 && !array_.empty()) {
      // Elements, none of them a record: no list of records.
      if (read) {
        Fail(what + "true for a list that holds no record");
      }
      return;
    }
    if (read && records.size() != recordElements) {
      Fail(what + "not one record per object element with an id");
    }
    // A failed list is left as it was, never part of a list.
    if (!read && (records.size() != 1 || IdOf(records[0]).value != kSentinel)) {
      Fail(what + "false, yet the list changed");
    }
    if (!read && cannotRaise) {
      Fail(what + "false for a JSON array");
    }
  }

  // Every getter on every key, and on a key that is absent, at every depth.
  void Walk(const mValue& value) {
    if (const mObject* object = value.if_object()) {
      // Tries a key that is normally absent, which the loop over the members would not do.
      Getters(*object, "no such member");
      for (const auto& member : *object) {
        Getters(*object, member.key());
        mArray array;
        mObject inner;
        // The return value must say exactly whether the member is of the wanted kind, so a
        // mismatch in either direction is a failure.
        if (JsonUtil::FindArrayValue(*object, member.key(), array) != member.value().is_array()) {
          Fail("FindArrayValue disagrees with the member's kind");
        }
        if (JsonUtil::FindObjectValue(*object, member.key(), inner) != member.value().is_object()) {
          Fail("FindObjectValue disagrees with the member's kind");
        }
        Walk(member.value());
      }
    } else if (const mArray* array = value.if_array()) {
      for (const mValue& element : *array) {
        Walk(element);
      }
    }
    (void)JsonUtil::KindName(value);
    Accessors(value);
    const double* number = value.if_double();
    // Accumulates over the whole walk: one infinity or NaN at any depth sets it for the rest of
    // this Checker's life.
    nonFinite_ = nonFinite_ || (number != nullptr && !std::isfinite(*number));
  }

  void Getters(const mObject& object, JsonUtil::Key key) {
    // The text is kept for the comparison below. The results of the five typed getters after it
    // are dropped: they are called for each kind of member, and an exception from one would leave
    // the check, as nothing here catches it.
    const std::string text = JsonUtil::GetStringValue(object, key);
    (void)JsonUtil::GetBoolValue(object, key);
    (void)JsonUtil::GetIntValue(object, key);
    (void)JsonUtil::GetInt64Value(object, key);
    (void)JsonUtil::GetUInt64Value(object, key);
    (void)JsonUtil::GetFloatValue(object, key);
    const mValue* value = object.if_contains(key);
    // Known gap: a number Boost.JSON reads as an infinity ("1e400") or NaN
    // ("-0e400") is written by Serialize, and so by GetStringValue, as the
    // non-JSON "Infinity" or "NaN"; such values are left out of the text
    // checks.
    const double* number = value != nullptr ? value->if_double() : nullptr;
    if (number != nullptr && !std::isfinite(*number)) {
      return;
    }
    if (value != nullptr && (value->is_number() || value->is_bool())) {
      // A number's or a boolean's JSON text reads back as the same value.
      boost::json::error_code error;
      const mValue back = boost::json::parse(text, error);
      // A boolean has to come back exactly; a number goes through SameValue, which allows for the
      // last digits of a double.
      const bool same = !error && (value->is_bool() ? back == *value
                                                    : back.is_number() && SameValue(back, *value));
      if (!same) {
        Fail("GetStringValue of a number or boolean is not its JSON text: " + text);
      }
    }
  }

  // The checked accessors raise for another kind and only then.
  void Accessors(const mValue& value) {
    Raises([&] { (void)JsonUtil::AsObject(value); }, value.is_object(), "AsObject");
    Raises([&] { (void)JsonUtil::AsArray(value); }, value.is_array(), "AsArray");
    Raises([&] { (void)JsonUtil::AsString(value); }, value.is_string(), "AsString");
  }

  // Calls the accessor and compares whether it threw with whether it should have. Only
  // std::runtime_error counts as raising; an exception of an unrelated type is not caught here.
  template <class F>
  void Raises(F call, bool kindMatches, const char* name) {
    bool raised = false;
    try {
      call();
    } catch (const std::runtime_error&) {
      raised = true;
    }
    // Raised and matching must be opposites. Equal and true means it threw for the right kind;
    // equal and false means it accepted a wrong one.
    if (raised == kindMatches) {
      Fail(std::string(name) + (raised ? " raised for its own kind" : " took another kind"));
    }
  }

  // Compares with the reference value, not with the original text, whose spacing, number spelling
  // or mended bytes need not survive serialization.
  void RoundTrip(const std::string& written, bool asObject) {
    mObject object;
    mArray array;
    const bool read =
        asObject ? JsonUtil::Unserialize(written, object) : JsonUtil::Unserialize(written, array);
    if (!read || (asObject ? !SameValue(mValue(object), mValue(object_))
                           : !SameValue(mValue(array), mValue(array_)))) {
      Fail("Serialize wrote a text that does not read back as the same value");
    }
  }

  const std::string& text_;
  mObject object_;
  mArray array_;
  bool isObject_ = false;
  bool isArray_ = false;
  size_t objectElements_ = 0;
  size_t recordElements_ = 0;  // object elements whose id is an object, null or absent
  bool nonFinite_ = false;     // the value holds an infinity or NaN (see Getters)
};

}  // namespace

std::vector<std::string> CheckListReadingsAgree(const std::string& text) {
  std::vector<std::string> failures;
  // Besides the text as it stands, a list of one and a list of two equal elements are tried. A
  // text that is a single object thus also reaches the list readers as records; a text that is an
  // array becomes a nested one.
  for (const std::string& list : {text, "[" + text + "]", "[" + text + "," + text + "]"}) {
    CompareListReadings<false>(list, ListTypes{}, failures);
    CompareListReadings<true>(list, IdListTypes{}, failures);
  }
  return failures;
}

std::vector<std::string> CheckStraightList(const std::string& managerType,
                                           const std::string& text) {
  std::vector<std::string> failures;
  // The record argument only carries its type into the generic lambda; its contents are not used.
  const auto both = [&](auto record) {
    using T = decltype(record);
    CompareListReading<T, false>(text, true, failures);
    if constexpr (IsIdListType<T>::value) CompareListReading<T, true>(text, true, failures);
  };
  // The entries are closures that do nothing until called, so building the map reads no text. They
  // capture locals by reference and must not outlive this function.
  const auto byType = std::map<std::string, std::function<void()>>{
      {"Manager", [&] { both(SManagerInfoLib()); }},
      {"ServerPool", [&] { both(SPoolInfoLib()); }},
      {"Server", [&] { both(SHostInfoLib()); }},
      {"Vm", [&] { both(SVMInfoLib()); }},
      {"VmCloneDefinition", [&] { both(SVMCloneDefinitionInfoLib()); }},
      {"Repository", [&] { both(SRepositoryInfoLib()); }},
      {"Network", [&] { both(SNetworkInfoLib()); }},
      {"FileSystem", [&] { both(SFileSystemInfoLib()); }},
      {"FileServer", [&] { both(SFileServerInfoLib()); }},
      {"VmDiskMapping", [&] { both(SDiskMappingInfoLib()); }},
      {"VirtualDisk", [&] { both(SDiskInfoLib()); }},
      {"StorageElement", [&] { both(SStorageElementInfoLib()); }},
      {"VirtualNic", [&] { both(SVMNetworkCardInfoLib()); }},
      {"Job", [&] { both(SJobInfoLib()); }},
  };
  const auto found = byType.find(managerType);
  // An unknown type is returned as a failure, so a misspelt name cannot pass as an agreement.
  if (found == byType.end()) return {"no list type reads " + managerType};
  found->second();
  return failures;
}

std::vector<std::string> CheckParserReaders(const std::string& text) {
  Checker checker(text);
  checker.Objects(ObjectTypes{});
  checker.Lists(ListTypes{});
  checker.IdLists(IdListTypes{});
  // The loop takes its strings by non-const reference from the returned vector, so they can be
  // moved instead of copied.
  for (std::string& failure : CheckListReadingsAgree(text)) {
    checker.failures.push_back(std::move(failure));
  }
  return checker.failures;
}

std::vector<std::string> CheckJsonUtil(const std::string& text) {
  Checker checker(text);
  checker.Json();
  return checker.failures;
}

std::vector<std::string> CheckErrorDocument(const std::string& text) {
  Checker checker(text);
  checker.ErrorDocument();
  return checker.failures;
}

std::vector<std::string> CheckEveryReader(const std::string& text) {
  std::vector<std::string> failures = CheckParserReaders(text);
  // Each check builds its own Checker and parses the text again, so no state passes from one group
  // to the next. Failures stay in the order parser readers, JsonUtil, error document.
  for (auto* check : {&CheckJsonUtil, &CheckErrorDocument}) {
    for (std::string& failure : check(text)) {
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}

}  // namespace ovmtest
