// The conversion framework: references, id lists, string lists, and the
// text-level operations that turn every failure into one Error line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ManagerDocuments.h"
#include "OracleVMParser.h"

using namespace OracleVMSDKWrapper;

namespace {

// Checks how JSON text from the manager becomes records, and how records become JSON again. Parse
// and ParseArray build the input for the Convert calls, which throw std::runtime_error when a
// member has the wrong kind. ParseObject, ParseList and ParseIdList take the raw text instead and
// turn such a failure into false plus one Error line, caught by LogCapture. GoogleTest makes a new
// fixture for each test, so a bound set on one parser does not reach the next test. Targets are
// often filled beforehand, because what a conversion leaves alone is part of its contract.
mObject Parse(const std::string& text) { return boost::json::parse(text).as_object(); }
mArray ParseArray(const std::string& text) { return boost::json::parse(text).as_array(); }

SIdInfoLib Ref(const std::string& value) {
  return SIdInfoLib{"com.oracle.ovm.mgr.ws.model.Vm", value, "https://m/Vm/" + value,
                    "vm " + value};
}

// Reduces references to their values, so one comparison checks both the content and the order of a
// list.
std::vector<std::string> Values(const std::vector<SIdInfoLib>& refs) {
  std::vector<std::string> values;
  for (const SIdInfoLib& ref : refs) {
    values.push_back(ref.value);
  }
  return values;
}

class ParserFramework : public ::testing::Test {
 protected:
  COracleVMParser parser;
};

}  // namespace

TEST_F(ParserFramework, ReferenceReading) {
  SIdInfoLib onlyValue = Ref("old");
  EXPECT_TRUE(parser.ConvertIdInfo(Parse(R"({"value": "v1"})"), onlyValue));
  EXPECT_EQ(onlyValue.value, "v1");
  // The joined text is empty only if all three members are. An object that holds just a value
  // therefore clears the old type, uri and name instead of leaving them from Ref("old").
  EXPECT_EQ(onlyValue.type + onlyValue.uri + onlyValue.name, "");

  // The manager sends a null name for some id objects.
  SIdInfoLib nullName = Ref("old");
  EXPECT_TRUE(parser.ConvertIdInfo(Parse(R"({"value": "v", "name": null})"), nullName));
  EXPECT_EQ(nullName.name, "");

  struct Case {
    const char* object;
    bool result;
    const char* value;  // the reference's value afterwards
  };
  // The result tells whether the key was there, not whether the reference was filled: a null
  // member returns true and still leaves "kept" in place.
  const Case cases[] = {
      {R"({})", false, "kept"},
      {R"({"serverId": null})", true, "kept"},
      {R"({"serverId": {"value": "s1", "type": "t"}})", true, "s1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    SIdInfoLib ref = Ref("kept");
    EXPECT_EQ(parser.ConvertNestedIdInfo(Parse(c.object), "serverId", ref), c.result);
    EXPECT_EQ(ref.value, c.value);
    // This call has no earlier value to fall back on, so an absent key and a null one both give an
    // empty string where the row above says "kept".
    EXPECT_EQ(parser.GetNestedIdValue(Parse(c.object), "serverId"),
              std::string(c.value) == "kept" ? "" : c.value);
  }

  // The overload without a key reads the member "id". A string, a number, an array or a boolean
  // there throws, unlike the null accepted above.
  for (const char* wrong : {R"({"id": "x"})", R"({"id": 7})", R"({"id": []})", R"({"id": true})"}) {
    SCOPED_TRACE(wrong);
    SIdInfoLib ref;
    EXPECT_THROW(parser.ConvertNestedIdInfo(Parse(wrong), ref), std::runtime_error);
  }
}

TEST_F(ParserFramework, ListsReplaceAndSkipNonObjects) {
  // Three references go in and two objects come from the array, so a result of exactly A and B
  // shows that the list is replaced, neither appended to nor overwritten slot by slot. The number,
  // the null and the string are dropped without making the call fail.
  std::vector<SIdInfoLib> refs = {Ref("x"), Ref("y"), Ref("z")};
  EXPECT_TRUE(
      parser.ConvertIdList(ParseArray(R"([{"value": "A"}, 1, null, "s", {"value": "B"}])"), refs));
  EXPECT_EQ(Values(refs), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(refs[0].name, "");

  // Records other than plain references take only their id.
  std::vector<SVMInfoLib> vms(1);
  // This record sits where the new one will be. A memory of 0 afterwards shows that the element
  // was read into a fresh record, not over the old one.
  vms[0].memory = 99;
  EXPECT_TRUE(parser.ConvertIdList(ParseArray(R"([{"value": "v1", "name": "n1"}])"), vms));
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0].id.name, "n1");
  EXPECT_EQ(vms[0].memory, 0u);

  // Full lists read each object element whole.
  std::vector<SPoolInfoLib> pools(3);
  EXPECT_TRUE(parser.ConvertList(
      ParseArray(
          R"([{"id": {"value": "A"}, "virtualIp": "10.0.0.1"}, 1, null, {"id": {"value": "B"}}])"),
      pools));
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0].virtualIp, "10.0.0.1");
  EXPECT_EQ(pools[1].id.value, "B");
  // Skipping covers elements that are not objects. An element that is an object but has a string
  // as its id still throws.
  EXPECT_THROW(parser.ConvertList(ParseArray(R"([{"id": "x"}])"), pools), std::runtime_error);

  // An absent, null or non-array member keeps the list as it was.
  for (const char* object : {R"({})", R"({"vmIds": null})", R"({"vmIds": "none"})"}) {
    SCOPED_TRACE(object);
    std::vector<SIdInfoLib> kept = {Ref("x")};
    // A null list returns false here, while a null reference in ConvertNestedIdInfo returns true.
    // Callers cannot treat the two results alike.
    EXPECT_FALSE(parser.ConvertNestedIdList(Parse(object), "vmIds", kept));
    EXPECT_EQ(Values(kept), std::vector<std::string>{"x"});
  }
}

TEST_F(ParserFramework, StringListsAppendAndSkipNull) {
  // String lists append, unlike the id lists above: "x" stays in front of the new entries. A
  // caller that reuses a vector has to clear it first if it wants the new strings alone.
  std::vector<std::string> list = {"x"};
  EXPECT_TRUE(
      parser.ConvertNestedStringList(Parse(R"({"roles": ["a", null, "b"]})"), "roles", list));
  EXPECT_EQ(list, (std::vector<std::string>{"x", "a", "b"}));
  EXPECT_FALSE(parser.ConvertNestedStringList(Parse(R"({"roles": null})"), "roles", list));
  EXPECT_EQ(list.size(), 3u);
  // A number among the strings throws, whereas a number among id objects is skipped.
  EXPECT_THROW(parser.ConvertNestedStringList(Parse(R"({"roles": ["a", 1]})"), "roles", list),
               std::runtime_error);
}

TEST_F(ParserFramework, ReferenceWriting) {
  // Writing merges into the object: "other" survives, the number under "name" is replaced by a
  // string, and empty members are written as "" rather than left out.
  mObject object = Parse(R"({"other": 1, "name": 5})");
  EXPECT_TRUE(parser.ConvertIdInfo(SIdInfoLib(), object));
  EXPECT_EQ(object, Parse(R"({"other": 1, "name": "", "uri": "", "value": "", "type": ""})"));

  // The stale string under "vmId" gives way to a whole object. The second call names no key and so
  // writes to "id", beside the first.
  mObject body = Parse(R"({"vmId": "stale"})");
  EXPECT_TRUE(parser.ConvertNestedIdInfo(Ref("v"), "vmId", body));
  EXPECT_TRUE(parser.ConvertNestedIdInfo(Ref("w"), body));
  EXPECT_EQ(body, Parse(R"({
    "vmId": {"name": "vm v", "uri": "https://m/Vm/v", "value": "v",
             "type": "com.oracle.ovm.mgr.ws.model.Vm"},
    "id": {"name": "vm w", "uri": "https://m/Vm/w", "value": "w",
           "type": "com.oracle.ovm.mgr.ws.model.Vm"}})"));
}

TEST_F(ParserFramework, ManagerNameComesFromTheTopLevel) {
  std::vector<SManagerInfoLib> managers;
  ASSERT_TRUE(parser.ParseList(ovmtest::ManagerDocument("manager-list.json"), managers));
  ASSERT_EQ(managers.size(), 1u);
  EXPECT_EQ(managers[0].id.name, "OVM Manager");
  EXPECT_EQ(managers[0].id.value, "0004fb000001000078b1f88e034c8105");
  EXPECT_EQ(managers[0].managerVersion, "3.3.3.1085");
  EXPECT_EQ(managers[0].managerRunState, "RUNNING");

  struct Case {
    const char* object;
    const char* name;
  };
  // The top-level name decides even when it is missing or null: the nested "A" is then replaced by
  // an empty name, not used as a fallback.
  const Case cases[] = {
      {R"({"id": {"name": "A"}, "name": "B"})", "B"},
      {R"({"id": {"name": "A"}})", ""},
      {R"({"id": {"name": "A"}, "name": null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    SManagerInfoLib manager;
    EXPECT_TRUE(parser.Convert(Parse(c.object), manager));
    EXPECT_EQ(manager.id.name, c.name);
  }
}

TEST_F(ParserFramework, TextLevelFailuresLogOneLineAndReturnFalse) {
  const char* objectLine = "Exception parsing json object - ";
  const char* listLine = "Exception parsing json list - ";
  struct Case {
    const char* what;
    std::string text;
    char operation;  // 'o' ParseObject, 'l' ParseList, 'i' ParseIdList
    const char* line;
    const char* reason;
  };
  // The row nested inside an element is balanced JSON, so its depth and not its syntax gets it
  // refused; its 40 arrays go past Boost.JSON's default depth of 32. A list whose sole element has
  // a bad id gets a message about the list, while a bad serverId beside a good id is reported by
  // the kind of value found.
  const Case cases[] = {
      {"html as object", "<html><body>Error 401</body></html>", 'o', objectLine,
       "text is not a JSON object"},
      {"array as object", "[]", 'o', objectLine, "text is not a JSON object"},
      {"empty as object", "", 'o', objectLine, "text is not a JSON object"},
      {"object as list", R"({"id": {}})", 'l', listLine, "text is not a JSON array"},
      {"garbage as id list", "not json", 'i', listLine, "text is not a JSON array"},
      {"deep nesting", std::string(100, '['), 'l', listLine, "text is not a JSON array"},
      {"deep nesting inside an element",
       "[{\"a\": " + std::string(40, '[') + std::string(40, ']') + "}]", 'l', listLine,
       "text is not a JSON array"},
      {"bytes after the list", R"([{"id": {}}] x)", 'l', listLine, "text is not a JSON array"},
      {"number as list", "5", 'i', listLine, "text is not a JSON array"},
      {"id holding a string", R"({"id": "x"})", 'o', objectLine,
       "value is not an object: it is a string"},
      {"element id holding a number", R"([{"id": 7}])", 'l', listLine,
       "none of the list's 1 elements is an object with an id"},
      {"a member of another kind", R"([{"id": {}, "serverId": 1}])", 'l', listLine,
       "value is not an object: it is an int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ovmtest::LogCapture log;
    // Starts as true, so the check below passes only if the call really returned false.
    bool result = true;
    SVMInfoLib vm;
    std::vector<SVMInfoLib> vms;
    std::vector<SIdInfoLib> refs;
    switch (c.operation) {
      case 'o':
        result = parser.ParseObject(c.text, vm);
        break;
      case 'l':
        result = parser.ParseList(c.text, vms);
        break;
      default:
        result = parser.ParseIdList(c.text, refs);
    }
    EXPECT_FALSE(result);
    // One Error line: the reason, then the whole input text.
    EXPECT_EQ(log.Count(DebugLog::Kind::Error, std::string(c.line) + c.reason + "\n" + c.text), 1u)
        << log.Dump();
  }
}

TEST_F(ParserFramework, ListOutputOnFailure) {
  // A failed list leaves the caller's list as it was: never the records
  // read before the failing element.
  std::vector<SVMInfoLib> vms(3);
  // The first element is good and the second fails on its serverId. Three records with an empty
  // first id show that "a" was not written into the caller's list on the way.
  EXPECT_FALSE(
      parser.ParseList(R"([{"id": {"value": "a"}}, {"id": {"value": "b"}, "serverId": 1}])", vms));
  ASSERT_EQ(vms.size(), 3u);
  EXPECT_EQ(vms[0].id.value, "");

  // The second text has an element with a bad id and then breaks off. The reason logged is the
  // broken text, not the bad id before it.
  for (const char* text : {"<html>", R"([{"id": {"value": "a"}}, {"id": 1}, {"id": )"}) {
    SCOPED_TRACE(text);
    ovmtest::LogCapture log;
    std::vector<SVMInfoLib> untouched(2);
    EXPECT_FALSE(parser.ParseList(text, untouched));
    EXPECT_EQ(untouched.size(), 2u);
    EXPECT_TRUE(
        log.Has(DebugLog::Kind::Error, "Exception parsing json list - text is not a JSON array"));
  }

  // Elements that are not objects are skipped, objects inside them too.
  std::vector<SVMInfoLib> skipped;
  EXPECT_TRUE(parser.ParseList(
      R"([{"id": {"value": "a"}}, 1, null, "s", [{"id": {"value": "x"}}], {"id": {"value": "b"}}])",
      skipped));
  // The array inside the list is skipped as a whole, so the record "x" within it is not lifted out
  // and "b" comes second.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[1].id.value, "b");

  // An empty array is a good list with nothing in it: the call returns true and clears the two old
  // records, where a failed call would have kept them.
  std::vector<SVMInfoLib> emptied(2);
  EXPECT_TRUE(parser.ParseList("[]", emptied));
  EXPECT_TRUE(emptied.empty());
}

TEST_F(ParserFramework, IdListOfTheManager) {
  const std::string text = R"([
    {"type": "com.oracle.ovm.mgr.ws.model.Vm", "value": "0004fb00000600002d441b5e6431b729",
     "uri": "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Vm/0004fb00000600002d441b5e6431b729",
     "name": "test"},
    null,
    {"type": "com.oracle.ovm.mgr.ws.model.Vm", "value": "0004fb0000060000fae47dddca76434d",
     "uri": "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Vm/0004fb0000060000fae47dddca76434d",
     "name": null}])";
  std::vector<SVMInfoLib> vms;
  ASSERT_TRUE(parser.ParseIdList(text, vms));
  // The null between the two objects leaves no gap, so the second VM is at index 1.
  ASSERT_EQ(vms.size(), 2u);
  EXPECT_EQ(vms[0].id.name, "test");
  EXPECT_EQ(vms[0].id.uri,
            "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Vm/"
            "0004fb00000600002d441b5e6431b729");
  EXPECT_EQ(vms[1].id.value, "0004fb0000060000fae47dddca76434d");
  EXPECT_EQ(vms[1].id.name, "");
}

TEST_F(ParserFramework, EmptyObjectResetsScalarsAndKeepsReferences) {
  // Members missing from the text are treated in two ways: description and memory fall back to
  // empty and 0, while the id, the serverId and the disk mapping list keep what they had. A record
  // reused for another object carries those over unless the new text names them.
  SVMInfoLib vm("name", "id");
  vm.description = "d";
  vm.memory = 4;
  vm.serverId = Ref("s");
  vm.vmDiskMappingIds.resize(2);
  EXPECT_TRUE(parser.ParseObject("{}", vm));
  EXPECT_EQ(vm.id.value, "id");
  EXPECT_EQ(vm.description, "");
  EXPECT_EQ(vm.memory, 0u);
  EXPECT_EQ(vm.serverId.value, "s");
  EXPECT_EQ(vm.vmDiskMappingIds.size(), 2u);
}

TEST_F(ParserFramework, SerializeReplacesTheText) {
  std::string text = "previous";
  SVMCloneDefinitionInfoLib definition;
  definition.name = "n";
  EXPECT_TRUE(parser.SerializeObject(definition, text));
  mObject written;
  // Reading the text back would fail if the JSON had been appended to "previous".
  ASSERT_TRUE(JsonUtil::Unserialize(text, written));
  EXPECT_EQ(JsonUtil::GetStringValue(written, "name"), "n");
}

// The element bound at its edge: exactly N array elements (nested ones
// counted) are read, N + 1 are refused, at the top of a list, inside its
// elements and inside one object.
TEST_F(ParserFramework, ListElementBoundTakesExactlyItsNumber) {
  const size_t kBound = 5;
  parser.SetMaxListElements(kBound);
  // Joins copies of one element with commas: a count of 3 and "{}" give "[{},{},{}]".
  const auto elements = [](size_t count, const std::string& element) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + element;
    return text + "]";
  };
  struct Case {
    const char* what;
    char operation;  // 'o' ParseObject, 'l' ParseList, 'i' ParseIdList, 'c' CheckList
    std::string text;
    bool accepted;
  };
  // With a bound of 5, one element holding 4 nested ones makes 5 and is read; one holding 5 makes
  // 6 and is refused. For ParseObject the outer object is no array element, so its list alone may
  // hold 5.
  const Case cases[] = {
      {"N at the top", 'l', elements(kBound, "{}"), true},
      {"N + 1 at the top", 'l', elements(kBound + 1, "{}"), false},
      {"N ids at the top", 'i', elements(kBound, R"({"value": "v"})"), true},
      {"N + 1 ids at the top", 'i', elements(kBound + 1, R"({"value": "v"})"), false},
      {"N checked", 'c', elements(kBound, "0"), true},
      {"N + 1 checked", 'c', elements(kBound + 1, "0"), false},
      {"one element and N - 1 nested", 'l', "[{\"vmIds\": " + elements(kBound - 1, "{}") + "}]",
       true},
      {"one element and N nested", 'l', "[{\"vmIds\": " + elements(kBound, "{}") + "}]", false},
      {"N in an object", 'o', "{\"vmIds\": " + elements(kBound, "{}") + "}", true},
      {"N + 1 in an object", 'o', "{\"vmIds\": " + elements(kBound + 1, "{}") + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SVMInfoLib vm;
    std::vector<SVMInfoLib> vms;
    std::vector<SIdInfoLib> refs;
    const bool read = c.operation == 'o'   ? parser.ParseObject(c.text, vm)
                      : c.operation == 'l' ? parser.ParseList(c.text, vms)
                      : c.operation == 'i' ? parser.ParseIdList(c.text, refs)
                                           : parser.CheckList(c.text);
    EXPECT_EQ(read, c.accepted);
    // The fault has to match in both directions: set on a refusal for size, and not reported after
    // a text that was accepted.
    EXPECT_EQ(parser.LastListFault() == COracleVMParser::ListFault::kTooManyElements, !c.accepted);
  }
}
