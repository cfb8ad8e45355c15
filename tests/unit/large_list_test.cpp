// Lists as a big site sends them: runs of elements larger than the reader's
// buffer, single elements of megabytes, and one bad name among good ones.
// Every list reader reads them all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JsonUtil.h"
#include "LogCapture.h"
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
