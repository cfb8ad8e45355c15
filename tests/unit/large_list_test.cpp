// Lists as a big site sends them: runs of elements larger than the reader's
// buffer, single elements of megabytes, and one bad name among good ones.
// Every list reader reads them all.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EveryReader.h"
#include "Inventory.h"
#include "JsonUtil.h"
#include "LogCapture.h"
#include "ManagerDocuments.h"
#include "OracleVMParser.h"

using namespace OracleVMSDKWrapper;

namespace {

// An element of about `bytes` bytes: its id (as an object and, for the id
// lists, as a value of its own), then references as a server
// carries the ids of its VMs, so that the element is many small values.
std::string Element(size_t index, size_t bytes) {
  const std::string id = "e" + std::to_string(index);
  std::string text = R"({"value": ")" + id + R"(", "id": {"value": ")" + id +
                     R"(", "name": "name-)" + id +
                     R"(", "type": "com.oracle.ovm.mgr.ws.model.Server"}, "name": "name-)" + id +
                     R"(", "vmIds": [)";
  for (size_t ref = 0; text.size() < bytes; ++ref) {
    text += (ref == 0 ? "" : ",");
    text += R"({"value": "0004fb00000600000000)" + std::to_string(ref) +
            R"(", "type": "com.oracle.ovm.mgr.ws.model.Vm", "name": "vm-)" + std::to_string(ref) +
            R"(", "uri": "https://m:7002/ovm/core/wsapi/rest/Vm/x"})";
  }
  return text + "]}";
}

std::string List(size_t count, size_t bytes) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    text += (i == 0 ? "" : ",") + Element(i, bytes);
  }
  return text + "]";
}

SIdInfoLib& IdOf(SIdInfoLib& record) { return record; }
template <class T>
SIdInfoLib& IdOf(T& record) {
  return record.id;
}

// Ids each reader read, by reader name; empty ids when a reader failed.
using Reading = std::vector<std::pair<std::string, std::vector<std::string>>>;

template <class T, class Read>
void Record(Reading& out, const std::string& name, Read read) {
  std::vector<T> records;
  std::vector<std::string> ids;
  if (read(records)) {
    for (T& record : records) ids.push_back(IdOf(record).value);
  }
  out.emplace_back(name, ids);
}

template <class... T>
struct Types {};

template <class... T>
void Lists(Types<T...>, Reading& out, COracleVMParser& parser, const std::string& text) {
  (Record<T>(out, std::string("ParseList ") + typeid(T).name(),
             [&](std::vector<T>& r) { return parser.ParseList(text, r); }),
   ...);
}
template <class... T>
void IdLists(Types<T...>, Reading& out, COracleVMParser& parser, const std::string& text) {
  (Record<T>(out, std::string("ParseIdList ") + typeid(T).name(),
             [&](std::vector<T>& r) { return parser.ParseIdList(text, r); }),
   ...);
}

Reading ReadWithEveryListReader(const std::string& text) {
  Reading out;
  std::vector<std::string> ids;
  const bool read = JsonUtil::ReadArrayObjects(text, [&](const mObject& element) {
    mObject id;
    JsonUtil::FindObjectValue(element, "id", id);
    ids.push_back(JsonUtil::GetStringValue(id, "value"));
  });
  out.emplace_back("ReadArrayObjects", read ? ids : std::vector<std::string>{});
  COracleVMParser parser;
  Lists(Types<SManagerInfoLib, SPoolInfoLib, SHostInfoLib, SVMInfoLib, SVMCloneDefinitionInfoLib,
              SRepositoryInfoLib, SNetworkInfoLib, SFileSystemInfoLib, SFileServerInfoLib,
              SDiskMappingInfoLib, SDiskInfoLib, SStorageElementInfoLib, SVMNetworkCardInfoLib>{},
        out, parser, text);
  IdLists(Types<SIdInfoLib, SPoolInfoLib, SHostInfoLib, SVMInfoLib, SRepositoryInfoLib,
                SNetworkInfoLib>{},
          out, parser, text);
  return out;
}

}  // namespace

// Element sizes on both sides of the reader's 16 KB buffer, in runs long
// enough that a per-element cost growing with every element shows (a
// released arena once doubled its next block each time: bad_alloc at about
// the twentieth 20 KB element).
TEST(LargeLists, EveryListReaderReadsEveryElement) {
  struct Case {
    size_t count;
    size_t bytes;
  };
  const Case cases[] = {
      {200, 8 << 10}, {100, 16 << 10}, {100, 17 << 10}, {60, 64 << 10},
      {1, 1 << 20},   {1, 8 << 20},    {3, 1 << 20},
  };
  ovmtest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " elements of " + std::to_string(c.bytes) + " bytes");
    const std::string text = List(c.count, c.bytes);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.count; ++i) expected.push_back("e" + std::to_string(i));
    for (const auto& [reader, ids] : ReadWithEveryListReader(text)) {
      EXPECT_EQ(ids, expected) << reader;
    }
  }
  EXPECT_FALSE(log.Has(DebugLog::Kind::Error, "")) << log.Dump().substr(0, 2000);
}

// One VM whose name holds bytes that are not UTF-8 costs that name its bad
// bytes, not the whole list its readability; the log says what happened.
TEST(LargeLists, InvalidUtf8InOneNameSpoilsOnlyThatName) {
  const std::string text = R"([{"id": {"value": "a", "name": "good"}},
    {"id": {"value": "b", "name": "bad )"
                           "\xff"
                           R"( name"}}, {"id": {"value": "c", "name": "also good"}}])";
  ovmtest::LogCapture log;
  COracleVMParser parser;
  std::vector<SVMInfoLib> vms;
  ASSERT_TRUE(parser.ParseList(text, vms)) << log.Dump();
  ASSERT_EQ(vms.size(), 3u);
  EXPECT_EQ(vms[0].id.name, "good");
  EXPECT_EQ(vms[1].id.name, "bad \xEF\xBF\xBD name");
  EXPECT_EQ(vms[2].id.name, "also good");
  EXPECT_EQ(log.Count(DebugLog::Kind::Warning, "replaced with U+FFFD"), 1u) << log.Dump();
  EXPECT_FALSE(log.Has(DebugLog::Kind::Error, "")) << log.Dump();

  // A single object read mends it alike.
  SVMInfoLib vm;
  ASSERT_TRUE(parser.ParseObject(R"({"id": {"value": "b", "name": "x)"
                                 "\xc3"
                                 R"("}})",
                                 vm));
  EXPECT_EQ(vm.id.name, "x\xEF\xBF\xBD");
}

namespace {

class ListReadings : public testing::Test {
 protected:
  // The parser logs every refused text whole; the comparison is what counts.
  static void SetUpTestSuite() { DebugLog::SetStderrEnabled(false); }
  static void TearDownTestSuite() { DebugLog::SetStderrEnabled(true); }
};

}  // namespace

// Read straight into records and through element trees, a list gives the
// same records, result and log lines; these texts hold what the straight
// reading must hand to the trees or read exactly as they do: members of
// every kind of field holding every other kind, a key twice, members in
// another order than the readers', references and nested objects of odd
// form, strings that come in parts, elements that are no object.
TEST_F(ListReadings, StraightAndTreesAgreeOnHostileMembers) {
  const struct {
    const char* file;
    const char* member;
    const char* json;
  } members[] = {
      {"vm.json", "id", "7"},
      {"vm.json", "id", R"({"name": 5, "value": "v"})"},
      {"vm.json", "id", R"({"name": null, "value": ["v"], "uri": {}})"},
      {"vm.json", "id", "null"},
      {"vm.json", "serverId", "\"03:aa\""},
      {"vm.json", "serverId", "[]"},
      {"vm.json", "vmRunState", "7"},
      {"vm.json", "vmRunState", "[\"RUNNING\"]"},
      {"vm.json", "vmRunState", "{\"a\": [1, {\"b\": 2}]}"},
      {"vm.json", "description", "true"},
      {"vm.json", "memory", "\"4096\""},
      {"vm.json", "memory", "4096.5"},
      {"vm.json", "memory", "4096.0"},
      {"vm.json", "memory", "17592186044416"},
      {"vm.json", "memory", "-1"},
      {"vm.json", "memory", "1e400"},
      {"vm.json", "cpuCount", "18446744073709551615"},
      {"vm.json", "cpuCount", "-0.5"},
      {"vm.json", "diskLimit", "2147483648"},
      {"vm.json", "diskLimit", "null"},
      {"vm.json", "vmDiskMappingIds", R"([1, null, "x", [], {"value": 3}, {"value": "m"}])"},
      {"vm.json", "vmDiskMappingIds", "\"none\""},
      {"vm.json", "vmDiskMappingIds", "{\"value\": \"m\"}"},
      {"vm.json", "description", "\"caf\\u00e9 \\\"quoted\\\" \\ud83d\\ude00\""},
      {"vm.json", "unknownMember", "[[[[[[[[[[1]]]]]]]]]]"},
      {"server.json", "processorSpeed", "3591797.6"},
      {"server.json", "processorSpeed", "\"3591797\""},
      {"server.json", "totalProcessorCores", "65536"},
      {"server.json", "populatedProcessorSockets", "65536"},
      {"pool.json", "masterServerId", "\"m\""},
      {"pool.json", "masterServerId", "null"},
      {"pool.json", "masterServerId", R"({"name": "no value"})"},
      {"network.json", "roles", R"(["MANAGEMENT", 1])"},
      {"network.json", "roles", R"([null, "MANAGEMENT"])"},
      {"network.json", "roles", "\"MANAGEMENT\""},
      {"storageelement.json", "deviceNames", R"(["/dev/sdb", {}])"},
      {"job-success.json", "done", "\"true\""},
      {"job-success.json", "summaryDone", "1"},
      {"job-success.json", "summaryDone", "null"},
      {"job-success.json", "summaryDone", ""},
      {"job-success.json", "error", "\"oops\""},
      {"job-success.json", "error", R"({"message": 5, "errorCode": 2})"},
      {"job-success.json", "error", R"({"message": "m", "errorCode": 2.5})"},
      {"job-success.json", "error", R"({"errorCode": 18446744073709551615})"},
      {"job-success.json", "resultId", "\"r\""},
      {"job-success.json", "childJobIds", R"([{"value": "c1"}, 2, {"name": 3}])"},
      {"manager-list.json", "name", "7"},
      {"vmclonedefinition.json", "type", "\"T\""},
      {"vmclonedefinition.json", "type", ""},
      {"repository.json", "fileSystemId", "\"fs\""},
      {"fileserver-nfs.json", "fileServerPluginId", "1"},
  };
  std::vector<std::string> texts;
  for (const auto& m : members) {
    if (std::string(m.file) == "manager-list.json") {
      const std::string list = ovmtest::ManagerDocument(m.file);
      auto array = boost::json::parse(list).as_array();
      array[0].as_object()[m.member] = boost::json::parse(m.json);
      texts.push_back(boost::json::serialize(array));
    } else {
      texts.push_back(ovmtest::WithMember(m.file, m.member, m.json));
    }
  }
  const std::string id = R"("id": {"value": "v", "name": "from id", "type": "T"})";
  texts.insert(texts.end(),
               {
                   // A key twice, at the top and inside a reference.
                   R"([{"id": {"value": "a"}, "description": "one", "description": "two"}])",
                   R"([{"id": {"value": "a", "value": "b"}}])",
                   R"([{"id": {"value": "a"}, "roles": ["x"], "roles": ["y"]}])",
                   // A member written into the reference before or after it.
                   "[{" + id + R"(, "name": "top", "type": "top type"}])",
                   R"([{"name": "top", "type": "top type", )" + id + "}]",
                   "[{" + id + "}]",
                   // Strings far longer than the parser's buffer, escaped and plain.
                   "[{\"id\": {\"value\": \"" + std::string(70000, 'x') + "\", \"name\": \"" +
                       [] {
                         std::string escaped;
                         for (int i = 0; i < 20000; ++i) escaped += "\\u00e9\\n";
                         return escaped;
                       }() +
                       "\"}}]",
                   // Elements that are no object, and no list at all.
                   R"([{"id": {"value": "a"}}, 7, null, "x", [{"id": {"value": "b"}}]])",
                   R"([1, 2])",
                   R"({"id": {"value": "a"}})",
                   R"([{"id": {"value": "a"}}] trailing)",
                   R"([{"id": {"value": "a"}},])",
                   "[{\"id\": {\"value\": \"bad \xff\"}}]",
                   "[]",
                   "",
               });
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 300));
    for (const std::string& failure : ovmtest::CheckListReadingsAgree(text)) {
      ADD_FAILURE() << failure.substr(0, 3000);
    }
  }
}

// The bound on a text's array elements refuses alike, nested ones counted.
TEST_F(ListReadings, StraightAndTreesRefuseTooManyElementsAlike) {
  const std::string text =
      R"([{"id": {"value": "a"}, "vmIds": [{"value": "1"}, {"value": "2"}]}, {"id": {"value": "b"}}])";
  for (size_t most : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(most);
    std::string lines[2];
    bool read[2];
    size_t count[2];
    int i = 0;
    for (auto how : {COracleVMParser::ListReading::kStream, COracleVMParser::ListReading::kTrees}) {
      ovmtest::LogCapture log;
      COracleVMParser parser;
      parser.SetListReading(how);
      parser.SetMaxListElements(most);
      std::vector<SHostInfoLib> hosts;
      read[i] = parser.ParseList(text, hosts);
      count[i] = hosts.size();
      for (const auto& line : log.Lines()) {
        if (line.kind != DebugLog::Kind::Detail) lines[i] += line.text + "\n";
      }
      ++i;
    }
    EXPECT_EQ(read[0], read[1]);
    EXPECT_EQ(read[0], most >= 4);
    EXPECT_EQ(count[0], count[1]);
    EXPECT_EQ(lines[0], lines[1]);
  }
}

// A generated site of 10,000 VMs, every list as the simulator serves it:
// read straight (no text handed to the trees) and the same as through trees.
TEST_F(ListReadings, GeneratedSiteIsReadStraightAndAsThroughTrees) {
  const boost::json::object seed =
      boost::json::parse(ovmsim::Inventory::GenerateSeed(10000)).as_object();
  const std::set<std::string> read = {
      "ServerPool", "Server",        "Vm",          "Repository",     "Network",    "FileSystem",
      "FileServer", "VmDiskMapping", "VirtualDisk", "StorageElement", "VirtualNic", "Job"};
  size_t lists = 0;
  for (const auto& [type, documents] : seed) {
    if (read.count(std::string(type)) == 0 || !documents.is_array() ||
        documents.as_array().empty()) {
      continue;
    }
    SCOPED_TRACE(std::string(type));
    ++lists;
    for (const std::string& failure :
         ovmtest::CheckStraightList(std::string(type), boost::json::serialize(documents))) {
      ADD_FAILURE() << failure.substr(0, 3000);
    }
  }
  EXPECT_GE(lists, 8u);
}
