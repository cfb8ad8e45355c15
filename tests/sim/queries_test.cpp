// The query layer against the simulator: lookup by id and by name, the
// not-found reports, lists by mask, raw configuration texts and the paths
// ids are put into, checked on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InventoryDocs.h"
#include "LogCapture.h"
#include "OracleVMConnection.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"
#include "SimFixture.h"

using namespace OracleVMSDKWrapper;

namespace {

// Each test starts connected to the simulator, with an empty inventory and an empty request
// record. A test puts documents into the simulator, runs a query, then compares the result and the
// recorded request paths, so an extra or missing round trip fails it as surely as a wrong value.
class QueriesTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    ovmtest::SimFixture::SetUp();
    SRestAnswer answer;
    // A failed connect ends the setup here. The clearing below has to come after it, because
    // otherwise the connection's own requests could show up in the paths a test compares.
    ASSERT_TRUE(connection.connect(host(), user(), password(), answer));
    sim().inventory().Clear();
    sim().ClearRequests();
  }

  ovmtest::InventoryDocs docs() { return ovmtest::InventoryDocs(sim()); }

  // Makes the simulator answer matching GET requests with a fixed status and body in place of the
  // stored document. Other methods are not affected.
  void AddFault(const std::string& pathPattern, int status, const std::string& body,
                const std::string& contentType = std::string()) {
    ovmsim::Fault fault;
    fault.method = "GET";
    fault.pathPattern = pathPattern;
    fault.httpStatus = status;
    fault.responseBody = body;
    fault.responseContentType = contentType;
    sim().AddFault(fault);
  }

  COracleVMConnection connection;
  COracleVMParser parser;
  // Holds the addresses of the two members above, so it is declared after them: they are built
  // first and destroyed last.
  COracleVMQueries queries{&connection, &parser};
};

// One single-object query seen through the id it read.
struct NamedLookup {
  // Serves both as the document type in the inventory and as the first segment of the request
  // path.
  const char* type;
  // Takes the name, then the id, and writes the id it read into the last argument.
  std::function<bool(COracleVMQueries&, const std::string&, const std::string&, std::string&)>
      lookUp;
  const char* notFoundLine;  // for the name "VM1" and an empty id
  const char* notFoundText;
};

// Gives queries with different record types one signature, so that a single table can hold them.
// Query is deduced from the argument, but T appears only in the body and must be named by the
// caller.
template <class T, class Query>
std::function<bool(COracleVMQueries&, const std::string&, const std::string&, std::string&)> ReadId(
    Query query) {
  // The member pointer is captured by value, since the returned function outlives this call.
  return [query](COracleVMQueries& q, const std::string& name, const std::string& id,
                 std::string& found) {
    // A new record for each call keeps an id from an earlier lookup from passing as this one's
    // result.
    T record;
    const bool ok = (q.*query)(name, id, record, VM_PROP_ALL);
    // Copied even when the query fails, so the output is then whatever id the query left in the
    // record, not the caller's old value.
    found = record.id.value;
    return ok;
  };
}

const std::vector<NamedLookup>& NamedLookups() {
  static const std::vector<NamedLookup> rows = {
      {"ServerPool", ReadId<SPoolInfoLib>(&COracleVMQueries::GetPoolInfo),
       "Could not find pool [VM1/]", "Could not find pool"},
      {"Server", ReadId<SHostInfoLib>(&COracleVMQueries::GetHostInfo), "Could not find host [VM1/]",
       "Could not find host"},
      {"Vm", ReadId<SVMInfoLib>(&COracleVMQueries::GetVMInfo), "Could not find [VM1/]",
       "Could not find virtual machine"},
      {"Repository", ReadId<SRepositoryInfoLib>(&COracleVMQueries::GetRepositoryInfo),
       "Could not find [VM1/]", "Could not find repository"},
      {"FileSystem", ReadId<SFileSystemInfoLib>(&COracleVMQueries::GetFileSystemInfo),
       "Could not find [VM1/]", "Could not find File System"},
      {"Network", ReadId<SNetworkInfoLib>(&COracleVMQueries::GetNetworkInfo),
       "Could not find [VM1/]", "Could not find network"},
  };
  return rows;
}

// Names are not unique on the manager: a name two objects carry picks
// neither, and the reason names both ids.
TEST_F(QueriesTest, LookupByIdAndByExactNameRefusingASharedName) {
  for (const NamedLookup& row : NamedLookups()) {
    SCOPED_TRACE(row.type);
    // The same three ids are used for every type, so each row starts from an empty inventory.
    sim().inventory().Clear();
    for (const char* id :
         {"0004fb0000990000000000000000000a", "0004fb0000990000000000000000000b"}) {
      docs().Put(row.type, docs().Doc(row.type, id, "Same"));
    }
    docs().Put(row.type, docs().Doc(row.type, "0004fb0000990000000000000000000c", "vm1"));

    std::string found;
    sim().ClearRequests();
    EXPECT_TRUE(row.lookUp(queries, "vm1", "", found));
    EXPECT_EQ(found, "0004fb0000990000000000000000000c");
    EXPECT_EQ(RequestPaths().size(), 2u);  // the id list, then the object's uri
    EXPECT_EQ(RequestPaths().front(), std::string(row.type) + "/id");

    sim().ClearRequests();
    EXPECT_FALSE(row.lookUp(queries, "Same", "", found));
    // The id list alone settles that the name is shared, so neither object is fetched.
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string(row.type) + "/id"});
    // The wording between the count and the ids varies by type, and [ab] accepts the two ids in
    // either order.
    EXPECT_THAT(queries.GetLastError(),
                ::testing::MatchesRegex("Name \\[Same\\] matches 2 [a-z ]+: "
                                        "0004fb0000990000000000000000000[ab], "
                                        "0004fb0000990000000000000000000[ab]; give the id"));

    // The id wins; the name is not looked at.
    sim().ClearRequests();
    // The two arguments contradict each other: "Same" belongs to the objects ending in a and b,
    // while the one ending in c is called "vm1". Success with a single request shows that the name
    // neither selects nor vetoes.
    EXPECT_TRUE(row.lookUp(queries, "Same", "0004fb0000990000000000000000000c", found));
    EXPECT_EQ(found, "0004fb0000990000000000000000000c");
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string(row.type) +
                                                       "/0004fb0000990000000000000000000c"});
  }
}

TEST_F(QueriesTest, NotFoundByNameIsReportedAndKeepsTheCode) {
  for (const NamedLookup& row : NamedLookups()) {
    SCOPED_TRACE(row.type);
    docs().Put(row.type, docs().Doc(row.type, "0004fb0000990000000000000000000c", "vm1"));
    std::string found;

    // An unknown id is fetched as it is: the manager's 404 and message.
    sim().ClearRequests();
    // The name "vm1" does exist here, yet the lookup fails after one request: a wrong id does not
    // fall back to the name.
    EXPECT_FALSE(row.lookUp(queries, "vm1", "0004fb00009900000000000000000404", found));
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string(row.type) +
                                                       "/0004fb00009900000000000000000404"});
    EXPECT_EQ(queries.GetLastErrorCode(), 404);
    EXPECT_NE(queries.GetLastError().find("0004fb00009900000000000000000404"), std::string::npos)
        << queries.GetLastError();

    // Names differ in case: no match; the text is set, the code kept.
    ovmtest::LogCapture log;
    // This must follow the lookup by id. The id list itself is read without error, so the 404
    // checked below is the one left by that earlier request.
    EXPECT_FALSE(row.lookUp(queries, "VM1", "", found));
    EXPECT_TRUE(log.Has(DebugLog::Kind::Error, row.notFoundLine)) << log.Dump();
    EXPECT_EQ(queries.GetLastError(), row.notFoundText);
    EXPECT_EQ(queries.GetLastErrorCode(), 404);
  }
}

// An agent that reads "not found" may take the VM for gone: a list that
// cannot be read says why, with the list request's own code.
TEST_F(QueriesTest, NameListThatCannotBeReadGivesTheRequestsReason) {
  // The empty body matters: with no message from the manager to pass on, the reason has to be
  // built from the status alone.
  AddFault("Vm/id", 500, std::string());
  ovmtest::LogCapture log;
  SVMInfoLib vm;
  EXPECT_FALSE(queries.GetVMInfo("vm1", "", vm, VM_PROP_ALL));
  EXPECT_EQ(queries.GetLastError(), "The manager answered HTTP 500 without an error message");
  EXPECT_EQ(queries.GetLastErrorCode(), 500);
  // A "Could not find" line here would report an unreadable list as an absent VM.
  EXPECT_FALSE(log.AnyContains("Could not find")) << log.Dump();
}

TEST_F(QueriesTest, FileServerByItsOwnNameNamesTheIdFirst) {
  auto server = docs().Doc("FileServer", "0004fb00000900000000000000000001", "nfs01");
  server["fileServerType"] = "NETWORK";
  docs().Put("FileServer", server);

  SFileServerInfoLib byName;
  // The record is both input and output: the name is set in it, the id stays empty, and the query
  // fills in the rest.
  byName.name = "nfs01";
  EXPECT_TRUE(queries.GetFileServerInfo(byName, MIN_VM_PROPS));
  EXPECT_EQ(byName.id.value, "0004fb00000900000000000000000001");
  // The type is filled in even with the minimal mask, so for a single file server that mask does
  // not reduce the answer to an id.
  EXPECT_EQ(byName.fileServerType, "NETWORK");

  ovmtest::LogCapture log;
  SFileServerInfoLib missing;
  missing.name = "nfs02";
  EXPECT_FALSE(queries.GetFileServerInfo(missing, MIN_VM_PROPS));
  // The id comes before the name in this line, the reverse of the "[VM1/]" form in the lookup
  // table.
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Could not find [/nfs02]")) << log.Dump();
  EXPECT_EQ(queries.GetLastError(), "Could not find File Server");
}

TEST_F(QueriesTest, ListsAreIdOnlyForMaskZeroAndFullOtherwise) {
  struct Row {
    const char* type;
    const char* member;  // a member only the full record reads
    std::function<std::vector<std::string>(COracleVMQueries&, UINT64)> list;
  };
  // Flattens records of any type to "id|detail" strings. A member that was not read leaves nothing
  // after the bar, so "id|" means an id-only record and "id|detail" a full one.
  auto each = [](auto records, auto detail) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.id.value + "|" + detail(record));
    return out;
  };
  const std::vector<Row> rows = {
      {"ServerPool", "virtualIp",
       [&](COracleVMQueries& q, UINT64 props) {
         // With three blank entries to begin with, a query that appended would return four records
         // instead of one.
         std::vector<SPoolInfoLib> list(3);  // replaced, not appended to
         EXPECT_TRUE(q.GetPoolInfoList(list, props));
         return each(list, [](const SPoolInfoLib& r) { return r.virtualIp; });
       }},
      {"Server", "ovmVersion",
       [&](COracleVMQueries& q, UINT64 props) {
         std::vector<SHostInfoLib> list(3);
         EXPECT_TRUE(q.GetHostInfoList(list, props));
         return each(list, [](const SHostInfoLib& r) { return r.ovmVersion; });
       }},
      // A member read as it is: a run state would be read in upper case.
      {"Vm", "osType",
       [&](COracleVMQueries& q, UINT64 props) {
         std::vector<SVMInfoLib> list(3);
         EXPECT_TRUE(q.GetVMInfoList(list, props));
         return each(list, [](const SVMInfoLib& r) { return r.osType; });
       }},
      {"Repository", "description",
       [&](COracleVMQueries& q, UINT64 props) {
         std::vector<SRepositoryInfoLib> list(3);
         EXPECT_TRUE(q.GetRepositoryInfoList(list, props));
         return each(list, [](const SRepositoryInfoLib& r) { return r.description; });
       }},
      {"Network", "roles",
       [&](COracleVMQueries& q, UINT64 props) {
         std::vector<SNetworkInfoLib> list(3);
         EXPECT_TRUE(q.GetNetworkInfoList(list, props));
         return each(list, [](const SNetworkInfoLib& r) {
           // The id-only pass leaves roles empty, and calling front() on an empty vector is
           // undefined.
           return r.roles.empty() ? std::string() : r.roles.front();
         });
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    auto doc = docs().Doc(row.type, "0004fb00009900000000000000000001", "one");
    // Roles is a list in the document, while the other members are plain strings.
    if (std::string(row.member) == "roles") {
      doc[row.member] = boost::json::array{"detail"};
    } else {
      doc[row.member] = "detail";
    }
    docs().Put(row.type, doc);

    sim().ClearRequests();
    EXPECT_EQ(row.list(queries, MIN_VM_PROPS),
              std::vector<std::string>{"0004fb00009900000000000000000001|"});
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string(row.type) + "/id"});

    sim().ClearRequests();
    // This flag is named for VMs but is passed to every type: a mask other than the minimal one is
    // enough to get full records.
    EXPECT_EQ(row.list(queries, VM_PROP_VM_HOST_INFO),
              std::vector<std::string>{"0004fb00009900000000000000000001|detail"});
    // Full records come from one request for the whole collection, not from the id list followed
    // by a fetch per object.
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{row.type});
  }
}

TEST_F(QueriesTest, IdsGoOutAsOneEncodedPathSegment) {
  struct Row {
    const char* id;
    const char* onTheWire;
  };
  // Left as it is, the slash in "a/b?c" would start a new path segment and the question mark a
  // query string, so they go out as %2F and %3F. A percent sign in an id becomes %25, which keeps
  // it from being read as the start of an escape.
  const Row rows[] = {
      {"0004fb00000600006f8e65a5d245ea0c", "0004fb00000600006f8e65a5d245ea0c"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"x#y z%", "x%23y%20z%25"},
      {"line\nbreak", "line%0Abreak"},
      {"...", "..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.onTheWire);
    docs().Put("Vm", docs().Doc("Vm", row.id, "odd"));
    sim().ClearRequests();
    SVMInfoLib vm;
    EXPECT_TRUE(queries.GetVMInfo("", row.id, vm, MIN_VM_PROPS));
    // The id comes back in its raw form, so the encoding is confined to the request path.
    EXPECT_EQ(vm.id.value, row.id);
    EXPECT_EQ(RequestPaths(), std::vector<std::string>{std::string("Vm/") + row.onTheWire});
  }

  // Every real id form goes out unchanged.
  const char* serverId = "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09";
  // The colons in a server id are legal inside a path segment and must not be escaped.
  docs().Put("Server", docs().Doc("Server", serverId, "server"));
  for (const char* diskId : {"0004fb000012000083f79193eb5f331e.img", "EMPTY_CDROM"}) {
    docs().Put("VirtualDisk", docs().Doc("VirtualDisk", diskId, diskId));
  }
  sim().ClearRequests();
  SHostInfoLib server;
  SDiskInfoLib disk, cdrom;
  EXPECT_TRUE(queries.GetHostInfo("", serverId, server, MIN_VM_PROPS));
  EXPECT_TRUE(queries.GetDiskInfo("0004fb000012000083f79193eb5f331e.img", disk, MIN_VM_PROPS));
  EXPECT_TRUE(queries.GetDiskInfo("EMPTY_CDROM", cdrom, MIN_VM_PROPS));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{std::string("Server/") + serverId,
                                      "VirtualDisk/0004fb000012000083f79193eb5f331e.img",
                                      "VirtualDisk/EMPTY_CDROM"}));
}

TEST_F(QueriesTest, ConfigurationTextAndJsonAreReturnedAsSent) {
  const std::string vmId = "0004fb00000600000000000000000c0f";
  docs().Put("Vm", docs().Doc("Vm", vmId, "cfg-vm"));
  const std::string fileText = "name = 'cfg-vm'\nmemory = 512\nvif = ['mac=00:21:f6:00:00:01']\n";
  // The uneven spacing and the line break are deliberate: text that had been parsed and written
  // out again would no longer compare equal.
  const std::string jsonText = "{ \"id\" : {\"value\": \"" + vmId + "\"},\n  \"odd\":[1, 2 ] }";
  AddFault("^Vm/" + vmId + "/cfgFileContent$", 200, fileText, "text/plain");
  // The closing anchor limits this answer to the VM itself, so it does not also cover the
  // cfgFileContent path below it.
  AddFault("^Vm/" + vmId + "$", 200, jsonText);

  std::string text;
  EXPECT_TRUE(queries.GetVMConfigFileContent("cfg-vm", "", text));
  EXPECT_EQ(text, fileText);
  // Found by name: the VM's absolute link with the file appended.
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{"Vm/id", "Vm/" + vmId + "/cfgFileContent"}));

  EXPECT_TRUE(queries.GetVMConfigJSON("", vmId, text));
  EXPECT_EQ(text, jsonText);

  // A failed read leaves the manager's answer in the output, and its message
  // as the reason.
  EXPECT_FALSE(queries.GetVMConfigJSON("", "0004fb00000600000000000000000404", text));
  EXPECT_NE(text.find("0004fb00000600000000000000000404"), std::string::npos) << text;
  EXPECT_NE(queries.GetLastError().find("GEN_000002"), std::string::npos);
}

}  // namespace
