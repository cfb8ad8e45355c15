// Record readers over realistic manager documents (read fresh and into a
// record that already holds data), their failures, and the request bodies
// the writers produce.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "LogCapture.h"
#include "ManagerDocuments.h"
#include "OracleVMParser.h"

using namespace OracleVMSDKWrapper;
using ovmtest::ManagerDocument;
using ovmtest::WithMember;
using ovmtest::WithMembers;

namespace {

// Ends in a slash, so a test appends the kind and id directly, as in
// "Repository/0004fb00000300003076225fcb290271". The .invalid domain is reserved and never
// resolves, so these addresses serve only as text to compare.
const char kBase[] = "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest/";

// Reads the text into the record and expects no Error line.
template <class T>
void ReadInto(const std::string& text, T& record) {
  // The capture is opened before the parse, so it is there for whatever the reader logs. Its dump
  // is printed when the expectation fails.
  ovmtest::LogCapture log;
  COracleVMParser parser;
  // A fatal assertion can only stand in a function returning void, which is why the record comes
  // in by reference and Read wraps this one. On failure it leaves ReadInto alone: the calling test
  // goes on with whatever the record holds by then.
  ASSERT_TRUE(parser.ParseObject(text, record));
  EXPECT_FALSE(log.Has(DebugLog::Kind::Error, "")) << log.Dump();
}

// Starts from a default record, so a member the reader does not touch shows its default value.
// Tests about what survives a second reading call ReadInto on a record of their own instead.
template <class T>
T Read(const std::string& text) {
  T record;
  ReadInto(text, record);
  return record;
}

// The braces fill type, value, uri and name in that order. Only the value is the caller's, so a
// later check on it tells a reference that was kept from one that was replaced by the document's.
SIdInfoLib Stale(const std::string& value) { return SIdInfoLib{"stale", value, "stale", "stale"}; }

// References carry their value directly, other records inside their id. The branch is chosen at
// compile time because neither shape has the other's member. List order is kept, so comparing the
// result checks the order as well as the ids.
template <class T>
std::vector<std::string> Values(const std::vector<T>& records) {
  std::vector<std::string> values;
  for (const T& record : records) {
    if constexpr (std::is_same_v<T, SIdInfoLib>) {
      values.push_back(record.value);
    } else {
      values.push_back(record.id.value);
    }
  }
  return values;
}

using ReadFn = std::function<bool(COracleVMParser&, const std::string&)>;

// Hides the record type behind one signature, so a single table can mix readers of different
// records. Each call reads into a new record and drops it; the caller learns only whether the
// parse succeeded.
template <class T>
ReadFn Reader() {
  return [](COracleVMParser& parser, const std::string& text) {
    T record;
    return parser.ParseObject(text, record);
  };
}

// A document whose member is set to the JSON given, and the reader to try on it.
struct MemberCase {
  const char* file;
  const char* member;
  // Pasted as raw JSON, so a text value needs its own escaped quotes: 1 is a number here and
  // "\"true\"" is a string, not a boolean.
  const char* json;
  ReadFn read;
};

}  // namespace

// A broad pass that pairs each document with its record type and looks at no field; the tests
// below check the values. The return value and the log are checked separately, so a reader that
// returned true but logged an error would still fail.
TEST(Readers, EveryDocumentReadsFreshAndAgain) {
  struct Case {
    const char* file;
    ReadFn read;
  };
  const Case cases[] = {
      {"job-success.json", Reader<SJobInfoLib>()},
      {"job-failure.json", Reader<SJobInfoLib>()},
      {"error.json", Reader<SErrorInfoLib>()},
      {"pool.json", Reader<SPoolInfoLib>()},
      {"server.json", Reader<SHostInfoLib>()},
      {"vm.json", Reader<SVMInfoLib>()},
      {"network.json", Reader<SNetworkInfoLib>()},
      {"virtualnic.json", Reader<SVMNetworkCardInfoLib>()},
      {"repository.json", Reader<SRepositoryInfoLib>()},
      {"filesystem.json", Reader<SFileSystemInfoLib>()},
      {"fileserver-nfs.json", Reader<SFileServerInfoLib>()},
      {"fileserver-local.json", Reader<SFileServerInfoLib>()},
      {"vmdiskmapping.json", Reader<SDiskMappingInfoLib>()},
      {"vmdiskmapping-physical.json", Reader<SDiskMappingInfoLib>()},
      {"virtualdisk.json", Reader<SDiskInfoLib>()},
      {"storageelement.json", Reader<SStorageElementInfoLib>()},
      {"vmclonedefinition.json", Reader<SVMCloneDefinitionInfoLib>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Made anew for each document, so an error line from one cannot count against the next.
    ovmtest::LogCapture log;
    COracleVMParser parser;
    EXPECT_TRUE(c.read(parser, ManagerDocument(c.file)));
    EXPECT_FALSE(log.Has(DebugLog::Kind::Error, "")) << log.Dump();
  }
}

TEST(Readers, JobTimesAndStates) {
  const SJobInfoLib job = Read<SJobInfoLib>(ManagerDocument("job-success.json"));
  EXPECT_EQ(job.id.value, "1448899976258");
  EXPECT_EQ(job.description, "Set statistic manager interval to 20 seconds");
  EXPECT_EQ(job.jobRunState, "SUCCESS");
  EXPECT_EQ(job.jobSummaryState, "SUCCESS");
  EXPECT_TRUE(job.done);
  EXPECT_TRUE(job.summaryDone);
  EXPECT_FALSE(job.jobGroup);
  EXPECT_EQ(job.progressMessage, "");  // null
  EXPECT_EQ(job.user, "@OvmAdmin");
  EXPECT_EQ(job.abortedByUser, "");  // null
  // Milliseconds since 1970: a 32-bit read would corrupt them.
  EXPECT_EQ(job.startTime, 1448899976345);
  EXPECT_EQ(job.endTime, 1448899976365);
  EXPECT_EQ(job.resultId.value, "");

  // The flag and the run state are read independently: here the state comes from the text as
  // RUNNING while the flag and the start time fall back to false and 0.
  const SJobInfoLib notDone = Read<SJobInfoLib>(WithMembers(
      "job-success.json", {{"done", ""}, {"startTime", ""}, {"jobRunState", "\"RUNNING\""}}));
  EXPECT_FALSE(notDone.done);
  EXPECT_EQ(notDone.startTime, 0);
  EXPECT_EQ(notDone.jobRunState, "RUNNING");
}

// One record goes through four readings, and each expectation depends on what the earlier ones
// left, so the steps cannot be reordered. The rule shown is that null leaves the error and the
// result alone, while an object given for the error replaces all of it.
TEST(Readers, JobKeepsErrorAndResultFromAnEarlierReading) {
  SJobInfoLib job;
  ReadInto(ManagerDocument("job-failure.json"), job);
  EXPECT_EQ(job.jobRunState, "FAILURE");
  EXPECT_EQ(job.error.type, "SERVER");
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the message begins with this text. The rest of the message is left unchecked.
  EXPECT_EQ(job.error.message.rfind("OVMAPI_4010E Attempt to send command: create_virtual_disk", 0),
            0u);
  // The line break must be a real one in the record, since JSON text can carry it only as an
  // escape.
  EXPECT_NE(job.error.message.find("\n [Tue Dec 01 10:14:00 EST 2015]"), std::string::npos);
  // A copy, because the same record is read into again below and the comparison needs the text
  // from before.
  const std::string failure = job.error.message;

  // A later answer without an error object and with a result keeps the error.
  const std::string result = std::string(R"({"type": "com.oracle.ovm.mgr.ws.model.VirtualDisk",
      "value": "0004fb0000120000c4b0b3f1e2d74c5a.img", "name": "test-disk", "uri": ")") +
                             kBase + R"(VirtualDisk/0004fb0000120000c4b0b3f1e2d74c5a.img"})";
  ReadInto(WithMembers("job-success.json", {{"error", "null"}, {"resultId", result}}), job);
  EXPECT_EQ(job.error.message, failure);
  EXPECT_EQ(job.resultId.value, "0004fb0000120000c4b0b3f1e2d74c5a.img");

  // "resultId": null keeps the result; an error object of nulls replaces the error.
  ReadInto(ManagerDocument("job-success.json"), job);
  EXPECT_EQ(job.resultId.value, "0004fb0000120000c4b0b3f1e2d74c5a.img");
  EXPECT_EQ(job.resultId.name, "test-disk");
  EXPECT_EQ(job.error.message, "");
  EXPECT_EQ(job.error.type, "");

  // The new object names only a message, so the type is read as empty instead of failing the
  // parse.
  ReadInto(WithMember("job-failure.json", "error", R"({"message": "only"})"), job);
  EXPECT_EQ(job.error.message, "only");
  EXPECT_EQ(job.error.type, "");
}

TEST(Readers, ErrorDocument) {
  const SErrorInfoLib error = Read<SErrorInfoLib>(ManagerDocument("error.json"));
  EXPECT_EQ(error.message,
            "GEN_000002:An object was not found: Vm with id 0004fb0000060000ffffffffffffffff");
  EXPECT_EQ(error.errorCode, "2");  // a number in the document: its text
  EXPECT_EQ(error.cause, "");       // null
  EXPECT_EQ(error.wsErrorCode, "GEN_000002");
  EXPECT_EQ(error.type, "");  // absent
  // A null message gives an empty text and still counts as a successful read, since Read itself
  // expects the parse to return true.
  EXPECT_EQ(Read<SErrorInfoLib>(WithMember("error.json", "message", "null")).message, "");
}

TEST(Readers, PoolMasterServer) {
  const SPoolInfoLib pool = Read<SPoolInfoLib>(ManagerDocument("pool.json"));
  EXPECT_EQ(pool.id.name, "test-pool");
  // The record keeps only the id as plain text, although the member must not be a plain string in
  // the document: WrongKindsFailTheParse shows that a bare "m" there is refused.
  EXPECT_EQ(pool.masterServerId, "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09");
  EXPECT_EQ(pool.virtualIp, "172.16.92.70");
  EXPECT_EQ(Values(pool.serverIds),
            (std::vector<std::string>{"03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09",
                                      "44:45:4c:4c:39:00:10:4e:80:52:b4:c0:4f:38:36:32"}));
  EXPECT_EQ(pool.vmIds.size(), 2u);
  for (const char* master : {"null", ""}) {
    SCOPED_TRACE(master);
    // Copied from the filled record so that there is a master to lose. This member is cleared by
    // null, unlike a VM's serverId, which null leaves in place; otherwise a pool read again would
    // go on naming its former master.
    SPoolInfoLib again = pool;
    ReadInto(WithMember("pool.json", "masterServerId", master), again);
    EXPECT_EQ(again.masterServerId, "");
  }
}

TEST(Readers, ServerCoresAndSpeed) {
  SHostInfoLib host;
  // A marker put in before the read; its survival is checked after the document's own fields.
  host.presentedRepositories.resize(1);
  ReadInto(ManagerDocument("server.json"), host);
  EXPECT_EQ(host.id.value, "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09");
  EXPECT_EQ(host.serverRunState, "RUNNING");
  EXPECT_EQ(host.ipAddress, "172.16.92.64");
  EXPECT_EQ(host.hostname, "oracle-vm-server");
  EXPECT_EQ(host.totalProcessorCores, 4);
  EXPECT_EQ(host.populatedProcessorSockets, 1);
  EXPECT_EQ(host.computedCoreCount, 4);
  EXPECT_EQ(host.processorSpeed, 3591797);
  EXPECT_EQ(host.memory, 16264u);
  EXPECT_EQ(host.usableMemory, 8509u);
  EXPECT_EQ(host.ovmVersion, "3.3.3-1085");
  EXPECT_EQ(host.manufacturer, "Gigabyte Technology Co., Ltd.");
  EXPECT_EQ(host.productName, "To be filled by O.E.M.");
  EXPECT_EQ(host.serverPoolId.value, "0004fb0000020000b5995e9c15a0a4a5");
  EXPECT_EQ(host.vmIds.size(), 4u);
  EXPECT_EQ(host.presentedRepositories.size(), 1u);  // the facade's, not the reader's

  struct Case {
    const char* cores;
    const char* sockets;
    const char* speed;
    int32_t computed;
    int32_t truncated;
  };
  // The computed count is cores times sockets: 8 x 2 gives 16 and 4 x 1 gives 4, so the cores
  // count is taken as per socket. The speed is cut towards zero, not rounded: 2399.9 becomes 2399
  // and -1.5 becomes -1, not -2.
  const Case cases[] = {
      {"8", "2", "2399.9", 16, 2399},
      {"8", "", "-1.5", 0, -1},
      {"", "2", "", 0, 0},
      {"4", "1", "3591797.75", 4, 3591797},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cores) + " x " + c.sockets + ", " + c.speed);
    const SHostInfoLib variant =
        Read<SHostInfoLib>(WithMembers("server.json", {{"totalProcessorCores", c.cores},
                                                       {"populatedProcessorSockets", c.sockets},
                                                       {"processorSpeed", c.speed}}));
    EXPECT_EQ(variant.computedCoreCount, c.computed);
    EXPECT_EQ(variant.processorSpeed, c.truncated);
  }
}

TEST(Readers, VmFreshAndTemplate) {
  const SVMInfoLib vm = Read<SVMInfoLib>(ManagerDocument("vm.json"));
  EXPECT_EQ(vm.id.name, "Test3.0");
  EXPECT_EQ(vm.id.value, "0004fb00000600006f8e65a5d245ea0c");
  EXPECT_EQ(vm.id.type, "com.oracle.ovm.mgr.ws.model.Vm");
  EXPECT_EQ(vm.vmRunState, "RUNNING");
  EXPECT_EQ(vm.osType, "Other Linux");
  EXPECT_EQ(vm.vmDomainType, "XEN_HVM");
  EXPECT_EQ(vm.serverId.name, "oracle-vm-server");
  EXPECT_EQ(vm.serverPoolId.value, "0004fb0000020000b5995e9c15a0a4a5");
  EXPECT_EQ(vm.repositoryId.uri,
            std::string(kBase) + "Repository/0004fb00000300003076225fcb290271");
  EXPECT_EQ(vm.cpuCount, 1);
  EXPECT_EQ(vm.memory, 512u);
  EXPECT_EQ(vm.memoryLimit, 512u);
  EXPECT_EQ(Values(vm.vmDiskMappingIds),
            std::vector<std::string>{"0004fb000013000030d92b2d5d22870d"});
  // Fatal, because the next line indexes the list and would read past its end if it were empty.
  ASSERT_EQ(vm.virtualNicIds.size(), 1u);
  EXPECT_EQ(vm.virtualNicIds[0].id.name, "00:21:f6:0f:d6:2c");

  // The count is 64 bits wide and read as such.
  EXPECT_EQ(Read<SVMInfoLib>(WithMember("vm.json", "cpuCount", "5000000000")).cpuCount, 5000000000);

  // A template VM: no server, no pool, a null list; what the record held stays.
  SVMInfoLib held("held", "0004fb00000600006f8e65a5d245ea0c");
  // The held values differ from the document's, so afterwards each field shows where it came from.
  // Null references and null lists leave the old content, ordinary members such as the name are
  // overwritten, and the disks and the server's version are not the reader's to change.
  held.serverId = Stale("server");
  held.serverPoolId = Stale("pool");
  // Two entries, where the document lists one mapping, so a size of 2 after the read can only be
  // the old list.
  held.vmDiskMappingIds.resize(2);
  held.virtualDisks.resize(1);
  held.serverOvmVersion = "3.3.3-1085";
  ReadInto(WithMembers("vm.json", {{"serverId", "null"},
                                   {"serverPoolId", "null"},
                                   {"vmDiskMappingIds", "null"},
                                   {"memoryLimit", ""}}),
           held);
  EXPECT_EQ(held.id.name, "Test3.0");
  EXPECT_EQ(held.serverId.value, "server");
  EXPECT_EQ(held.serverPoolId.value, "pool");
  EXPECT_EQ(held.repositoryId.name, "test-pool");
  EXPECT_EQ(held.vmDiskMappingIds.size(), 2u);
  EXPECT_EQ(held.virtualNicIds.size(), 1u);
  EXPECT_EQ(held.virtualDisks.size(), 1u);
  EXPECT_EQ(held.serverOvmVersion, "3.3.3-1085");
  EXPECT_EQ(held.memoryLimit, 0u);
}

// The constructor takes the name first and the value second, the reverse of their order inside
// SIdInfoLib. Both are strings, so swapped arguments would compile unnoticed; distinct letters
// make the swap visible here.
TEST(Readers, VmMadeFromNameAndId) {
  const SVMInfoLib vm("n", "i");
  EXPECT_EQ(vm.id.name, "n");
  EXPECT_EQ(vm.id.value, "i");
  EXPECT_EQ(vm.id.type + vm.id.uri, "");
  EXPECT_EQ(vm.cpuCount, 0);
  EXPECT_EQ(vm.memory + vm.memoryLimit, 0u);
  EXPECT_EQ(SVMInfoLib().cpuCount, 0);
}

// Two readings into one record show the two list rules side by side. Roles are appended, 4 + 4 =
// 8, while the card references are replaced and stay at 2. Code that wants the roles of one
// document alone must therefore start from a fresh or emptied record.
TEST(Readers, NetworkRolesAppend) {
  SNetworkInfoLib network;
  ReadInto(ManagerDocument("network.json"), network);
  EXPECT_EQ(network.roles, (std::vector<std::string>{"MANAGEMENT", "LIVE_MIGRATE",
                                                     "CLUSTER_HEARTBEAT", "VIRTUAL_MACHINE"}));
  EXPECT_EQ(Values(network.virtualNicIds),
            (std::vector<std::string>{"0004fb0000070000d1272c5187d1bef0",
                                      "0004fb00000700003d3b4f4a8e1c2b10"}));
  EXPECT_EQ(network.ethernetPortIds.size(), 1u);
  ReadInto(ManagerDocument("network.json"), network);
  EXPECT_EQ(network.roles.size(), 8u);
  EXPECT_EQ(network.virtualNicIds.size(), 2u);  // reference lists are replaced
}

TEST(Readers, NetworkCard) {
  const SVMNetworkCardInfoLib card =
      Read<SVMNetworkCardInfoLib>(ManagerDocument("virtualnic.json"));
  EXPECT_EQ(card.id.name, "00:21:f6:0f:d6:2c");
  EXPECT_EQ(card.macAddress, "00:21:f6:0f:d6:2c");
  EXPECT_EQ(card.interfaceName, "");
  EXPECT_FALSE(card.locked);
  EXPECT_FALSE(card.readOnly);
  EXPECT_EQ(card.vmId.value, "0004fb00000600006f8e65a5d245ea0c");
  // A reference fills both its value and its name, and the two differ here, so mixing them up
  // would be caught. The value is what identifies the network in a reference.
  EXPECT_EQ(card.networkId.value, "ac100000");
  EXPECT_EQ(card.networkId.name, "172.16.0.0");
}

// The member is a whole file system record, but the repository document supplies only its id.
// Path, size and type are set beforehand to show that the read leaves them alone, so details
// looked up earlier outlive a refresh of the repository.
TEST(Readers, RepositoryReadsOnlyTheFileSystemsId) {
  SRepositoryInfoLib repository;
  repository.fileSystemId.path = "/OVS/Repositories/0004fb00000300003076225fcb290271";
  repository.fileSystemId.size = 998579896320;
  repository.fileSystemId.fileSystemType = "OCFS";
  ReadInto(ManagerDocument("repository.json"), repository);
  EXPECT_EQ(repository.id.name, "test-pool");
  EXPECT_FALSE(repository.readOnly);
  EXPECT_EQ(Values(repository.presentedServerIds),
            std::vector<std::string>{"03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09"});
  EXPECT_EQ(repository.vmIds.size(), 5u);
  EXPECT_EQ(repository.fileSystemId.id.value, "0004fb00000500003a887e2393804ccb");
  EXPECT_EQ(repository.fileSystemId.id.name, "");  // null in the id object
  EXPECT_EQ(repository.fileSystemId.path, "/OVS/Repositories/0004fb00000300003076225fcb290271");
  EXPECT_EQ(repository.fileSystemId.size, 998579896320u);
  EXPECT_EQ(repository.fileSystemId.fileSystemType, "OCFS");

  // The counterpart on a new record: path and size stay at their defaults, which proves that the
  // values above were the test's own and not taken from the document.
  const SRepositoryInfoLib fresh = Read<SRepositoryInfoLib>(ManagerDocument("repository.json"));
  EXPECT_EQ(fresh.fileSystemId.path, "");
  EXPECT_EQ(fresh.fileSystemId.size, 0u);
}

TEST(Readers, FileSystem) {
  SFileSystemInfoLib fileSystem;
  fileSystem.fileSystemType = "OCFS";
  // Set so that null has something to clear. Inside an id object a null text becomes empty,
  // whereas a reference that is null as a whole keeps its old content.
  fileSystem.id.name = "stale";
  ReadInto(ManagerDocument("filesystem.json"), fileSystem);
  EXPECT_EQ(fileSystem.id.value, "0004fb00000500003a887e2393804ccb");
  EXPECT_EQ(fileSystem.id.name, "");  // null
  EXPECT_EQ(fileSystem.description, "Local file system on oracle-vm-server");
  EXPECT_EQ(fileSystem.path, "/OVS/Repositories/0004fb00000300003076225fcb290271");
  // Both sizes are far beyond the 4294967295 that 32 bits can hold, so a narrower read anywhere on
  // the way would change them.
  EXPECT_EQ(fileSystem.size, 998579896320u);
  EXPECT_EQ(fileSystem.freeSize, 954743611392u);
  EXPECT_FALSE(fileSystem.shared);
  EXPECT_TRUE(fileSystem.refreshed);
  EXPECT_EQ(Values(fileSystem.repositoryIds),
            std::vector<std::string>{"0004fb00000300003076225fcb290271"});
  EXPECT_EQ(Values(fileSystem.fileServerIds),
            std::vector<std::string>{"0004fb0000090000b2906e6e2750ffc9"});
  EXPECT_EQ(fileSystem.fileSystemType, "OCFS");  // the facade's, not the reader's
}

TEST(Readers, FileServers) {
  struct Case {
    const char* file;
    const char* name;
    const char* type;
    const char* accessHost;
    const char* plugin;
    const char* fileSystem;
  };
  const Case cases[] = {
      {"fileserver-nfs.json", "nfs01.example.com", "NETWORK", "nfs01.example.com",
       "oracle.generic.NFSPlugin.GenericNFSPlugin (1.1.0)", "0004fb0000050000aa11bb22cc33dd44"},
      {"fileserver-local.json", "Local FS oracle-vm-server", "LOCAL", "",
       "oracle.ocfs2.OCFS2.OCFS2Plugin (0.1.0-42.1)", "0004fb00000500003a887e2393804ccb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SFileServerInfoLib server;
    // Neither row expects this text, so in both cases the reader has to write the host itself; a
    // leftover would show at once when a record is used again.
    server.accessHost = "stale";
    ReadInto(ManagerDocument(c.file), server);
    EXPECT_EQ(server.name, c.name);
    // The name is kept twice, in the record and in its id, and both copies must agree after a
    // read.
    EXPECT_EQ(server.id.name, c.name);
    EXPECT_EQ(server.fileServerType, c.type);
    EXPECT_EQ(server.accessHost, c.accessHost);
    EXPECT_EQ(server.fileServerPluginId.value, c.plugin);
    EXPECT_EQ(Values(server.fileSystemIds), std::vector<std::string>{c.fileSystem});
    EXPECT_EQ(Values(server.adminServerIds),
              std::vector<std::string>{"03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09"});
  }
}

// The same mapping is read first for a virtual and then for a physical disk, and each document has
// null for the other kind's id. Since null keeps what was there, the record ends up holding both
// ids. A reused mapping therefore cannot tell by which id is filled what kind of disk it
// describes; a fresh one can.
TEST(Readers, DiskMappingsOfAVirtualAndAPhysicalDisk) {
  SDiskMappingInfoLib mapping;
  mapping.storageElementId = Stale("element");
  ReadInto(ManagerDocument("vmdiskmapping.json"), mapping);
  EXPECT_EQ(mapping.id.name, "Mapping for disk Id (0004fb00001200009da84520b0d03dd5.img)");
  EXPECT_EQ(mapping.vmId.name, "Test4.0");
  EXPECT_EQ(mapping.virtualDiskId.value, "0004fb00001200009da84520b0d03dd5.img");
  EXPECT_EQ(mapping.storageElementId.value, "element");  // null: kept
  EXPECT_FALSE(mapping.readOnly);
  EXPECT_EQ(mapping.diskTarget, 0);
  EXPECT_EQ(mapping.diskWriteMode, "READ_WRITE");

  ReadInto(ManagerDocument("vmdiskmapping-physical.json"), mapping);
  EXPECT_EQ(mapping.storageElementId.value, "0004fb00001800003ca68d467de2fe48");
  EXPECT_EQ(mapping.virtualDiskId.value, "0004fb00001200009da84520b0d03dd5.img");  // null: kept
  EXPECT_TRUE(mapping.readOnly);
  EXPECT_EQ(mapping.diskTarget, 2);
  EXPECT_EQ(mapping.diskWriteMode, "READ_ONLY");
}

TEST(Readers, VirtualDisk) {
  SDiskInfoLib disk;
  // These two fields are set to values other than their defaults before the read, so the checks at
  // the end would notice a reader that reset them.
  disk.filtered = true;
  disk.vmDiskMapping.diskTarget = 3;
  ReadInto(ManagerDocument("virtualdisk.json"), disk);
  EXPECT_EQ(disk.id.value, "0004fb000012000083f79193eb5f331e.img");
  EXPECT_EQ(disk.diskType, "VIRTUAL_DISK");
  EXPECT_EQ(disk.size, 10737418240u);
  EXPECT_EQ(disk.onDiskSize, 0u);
  EXPECT_FALSE(disk.shareable);
  EXPECT_EQ(disk.path, "/VirtualDisks/0004fb000012000083f79193eb5f331e.img");
  EXPECT_EQ(disk.repositoryId.name, "test-pool");
  EXPECT_TRUE(disk.filtered);
  EXPECT_EQ(disk.vmDiskMapping.diskTarget, 3);
}

TEST(Readers, PhysicalDiskDeviceNamesAppend) {
  SStorageElementInfoLib element;
  element.vmDiskMapping.diskTarget = 2;
  ReadInto(ManagerDocument("storageelement.json"), element);
  EXPECT_EQ(element.id.type, "com.oracle.ovm.mgr.ws.model.StorageElement");
  EXPECT_EQ(element.type, "LUN");
  EXPECT_EQ(element.name, "350014ee65ae7247a");
  EXPECT_EQ(element.description, "ATA WDC WD10EZEX-00B");
  EXPECT_EQ(element.page83Id, "350014ee65ae7247a");
  EXPECT_EQ(element.size, 1000204886016u);
  EXPECT_FALSE(element.thinProvision);
  EXPECT_FALSE(element.shareable);
  EXPECT_EQ(element.deviceNames,
            (std::vector<std::string>{"/dev/mapper/350014ee65ae7247a", "/dev/sdb"}));
  ReadInto(ManagerDocument("storageelement.json"), element);
  // Device names append as network roles do: two from each reading make four. The record's own
  // mapping is again left as it was set.
  EXPECT_EQ(element.deviceNames.size(), 4u);
  EXPECT_EQ(element.vmDiskMapping.diskTarget, 2);
}

TEST(Readers, CloneDefinitionType) {
  SVMCloneDefinitionInfoLib definition;
  // Two stale entries that the document's empty list must remove. An empty list is a real answer
  // and replaces the old one; only null means keep.
  definition.vmCloneNetworkMappingIds = {Stale("a"), Stale("b")};
  ReadInto(ManagerDocument("vmclonedefinition.json"), definition);
  // The top-level "type" replaces the id object's: this document has none.
  EXPECT_TRUE(definition.id.type.empty()) << definition.id.type;
  EXPECT_EQ(definition.id.value, "0004fb0000160000c2f1a9d83e7b4a15");
  EXPECT_EQ(definition.name, "ZantCloneDefinition_Test3.0");
  EXPECT_EQ(definition.vmId.value, "0004fb00000600006f8e65a5d245ea0c");
  EXPECT_EQ(Values(definition.vmCloneStorageMappingIds),
            std::vector<std::string>{"0004fb00001700004f6e2d1c8b3a9e07"});
  EXPECT_TRUE(definition.vmCloneNetworkMappingIds.empty());  // [] replaces

  struct Case {
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"\"Other\"", "Other"},
      {"\"com.oracle.ovm.mgr.ws.model.VmCloneDefinition\"",
       "com.oracle.ovm.mgr.ws.model.VmCloneDefinition"},
      {"null", ""},
      {"", ""},  // no member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case reads into a new record, so an empty type cannot be left over from the case before
    // it.
    EXPECT_EQ(Read<SVMCloneDefinitionInfoLib>(WithMember("vmclonedefinition.json", "type", c.type))
                  .id.type,
              c.expected);
  }

  // The list path takes the same document wrapped in an array. The size is asserted before the
  // first entry is touched, so a list that came back empty stops the test instead of being
  // indexed.
  std::vector<SVMCloneDefinitionInfoLib> list;
  COracleVMParser parser;
  ASSERT_TRUE(parser.ParseList("[" + ManagerDocument("vmclonedefinition.json") + "]", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "ZantCloneDefinition_Test3.0");
}

// Here a wrong kind fails the whole parse: ids and references, the job's flags, run state and
// error, and entries of text lists. The job is stricter than other records: a number as its run
// state fails, while a number as a VM's run state only earns a warning further down.
TEST(Readers, WrongKindsFailTheParse) {
  const MemberCase cases[] = {
      {"vm.json", "id", "7", Reader<SVMInfoLib>()},
      {"vm.json", "serverId", "\"03:aa:02:fc\"", Reader<SVMInfoLib>()},
      {"pool.json", "masterServerId", "\"m\"", Reader<SPoolInfoLib>()},
      {"network.json", "roles", R"(["MANAGEMENT", 1])", Reader<SNetworkInfoLib>()},
      {"storageelement.json", "deviceNames", R"(["/dev/sdb", 5])",
       Reader<SStorageElementInfoLib>()},
      {"job-success.json", "resultId", "\"r\"", Reader<SJobInfoLib>()},
      // What a wait decides on: a job it cannot read, not one never done.
      {"job-success.json", "done", "\"true\"", Reader<SJobInfoLib>()},
      {"job-success.json", "done", "1", Reader<SJobInfoLib>()},
      {"job-success.json", "summaryDone", "\"true\"", Reader<SJobInfoLib>()},
      {"job-success.json", "jobRunState", "0", Reader<SJobInfoLib>()},
      {"job-success.json", "error", "\"oops\"", Reader<SJobInfoLib>()},
      {"vmdiskmapping.json", "vmId", "[]", Reader<SDiskMappingInfoLib>()},
      {"virtualnic.json", "networkId", "true", Reader<SVMNetworkCardInfoLib>()},
      {"repository.json", "fileSystemId", "\"fs\"", Reader<SRepositoryInfoLib>()},
      {"fileserver-nfs.json", "fileServerPluginId", "1", Reader<SFileServerInfoLib>()},
      {"vmclonedefinition.json", "vmId", "2.5", Reader<SVMCloneDefinitionInfoLib>()},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.member + " = " + c.json);
    ovmtest::LogCapture log;
    COracleVMParser parser;
    EXPECT_FALSE(c.read(parser, WithMember(c.file, c.member, c.json)));
    // The text stops just before the name of the expected kind, so one prefix serves objects,
    // strings and booleans alike. Exactly one line is wanted: a failed parse is reported once, not
    // again at each level.
    EXPECT_EQ(log.Count(DebugLog::Kind::Error, "Exception parsing json object - value is not "), 1u)
        << log.Dump();
  }
}

// The counterpart to the failures above: many of the same members accept null. Reference lists are
// also more lenient than text lists, since stray numbers or strings among the references pass,
// while a number among the roles fails. Only Error lines are ruled out here; warnings are allowed.
TEST(Readers, NullsAndOddKindsAreTolerated) {
  const MemberCase cases[] = {
      {"vm.json", "serverId", "null", Reader<SVMInfoLib>()},
      {"vm.json", "vmDiskMappingIds", "null", Reader<SVMInfoLib>()},
      {"vm.json", "virtualNicIds", "\"none\"", Reader<SVMInfoLib>()},
      {"vm.json", "vmDiskMappingIds", R"([1, null, "x", []])", Reader<SVMInfoLib>()},
      {"vm.json", "description", "{}", Reader<SVMInfoLib>()},
      {"vm.json", "memory", "\"512\"", Reader<SVMInfoLib>()},
      {"job-success.json", "error", "null", Reader<SJobInfoLib>()},
      {"job-success.json", "id", "null", Reader<SJobInfoLib>()},
      {"network.json", "roles", "null", Reader<SNetworkInfoLib>()},
      {"network.json", "roles", R"([null, "MANAGEMENT"])", Reader<SNetworkInfoLib>()},
      {"storageelement.json", "deviceNames", "null", Reader<SStorageElementInfoLib>()},
      {"error.json", "message", "null", Reader<SErrorInfoLib>()},
      {"repository.json", "fileSystemId", "null", Reader<SRepositoryInfoLib>()},
      {"fileserver-nfs.json", "fileSystemIds", "null", Reader<SFileServerInfoLib>()},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.member + " = " + c.json);
    ovmtest::LogCapture log;
    COracleVMParser parser;
    EXPECT_TRUE(c.read(parser, WithMember(c.file, c.member, c.json)));
    EXPECT_FALSE(log.Has(DebugLog::Kind::Error, "")) << log.Dump();
  }
}

namespace {

// A record field as text, read from a document; for the kind tables.
using FieldFn = std::function<std::string(const std::string&)>;

// Turns one field into text, so a single table can compare numbers, booleans and strings. The
// record type must be named by the caller, as it cannot be deduced from the getter. The decay
// strips the const from the local value; without it no string or boolean would match its branch.
template <class T, class Get>
FieldFn FieldOf(Get get) {
  // The getter is captured by copy because the returned function outlives this call.
  return [get](const std::string& text) {
    const auto value = get(Read<T>(text));
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      return value;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
      return std::string(value ? "true" : "false");
    } else {
      return std::to_string(value);
    }
  };
}

}  // namespace

// A member of another kind than its field's, or a number its field cannot
// hold, leaves the empty value and a Warning; never something else read
// out of it. The record is still read.
TEST(Readers, MembersOfAnotherKindAreRefusedWithAWarning) {
  const FieldFn vmMemory = FieldOf<SVMInfoLib>([](const SVMInfoLib& r) { return r.memory; });
  const FieldFn vmCpus = FieldOf<SVMInfoLib>([](const SVMInfoLib& r) { return r.cpuCount; });
  const FieldFn vmState = FieldOf<SVMInfoLib>([](const SVMInfoLib& r) { return r.vmRunState; });
  const FieldFn speed =
      FieldOf<SHostInfoLib>([](const SHostInfoLib& r) { return r.processorSpeed; });
  const FieldFn code = FieldOf<SErrorInfoLib>([](const SErrorInfoLib& r) { return r.errorCode; });
  const FieldFn diskSize = FieldOf<SDiskInfoLib>([](const SDiskInfoLib& r) { return r.size; });
  const struct {
    const char* file;
    const char* member;
    const char* json;
    FieldFn field;
    // Written as FieldOf renders it: a refused number shows as "0", a refused text as an empty
    // string. A refused -0.5 ends at 0 just as a truncated one would, so there only the warning
    // proves the refusal.
    const char* value;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"vm.json", "memory", "\"4096\"", vmMemory, "0", "holds \"4096\", not a number"},
      {"vm.json", "memory", "4096.5", vmMemory, "0", "holds 4.0965E3, not a whole number"},
      {"vm.json", "memory", "4096.0", vmMemory, "4096", nullptr},
      {"vm.json", "memory", "null", vmMemory, "0", nullptr},
      {"vm.json", "cpuCount", "true", vmCpus, "0", "holds true, not a number"},
      {"vm.json", "cpuCount", "-0.5", vmCpus, "0", "holds -5E-1, not a whole number"},
      {"vm.json", "vmRunState", "7", vmState, "", "holds 7, not a text"},
      {"vm.json", "vmRunState", "[\"RUNNING\"]", vmState, "", "holds [\"RUNNING\"], not a text"},
      {"virtualdisk.json", "size", "1e10", diskSize, "10000000000", nullptr},
      {"virtualdisk.json", "size", "1.5", diskSize, "0", "holds 1.5E0, not a whole number"},
      // kHz, a real number on the manager: its fraction is cut off.
      {"server.json", "processorSpeed", "3591797.6", speed, "3591797", nullptr},
      {"server.json", "processorSpeed", "\"3591797\"", speed, "0",
       "holds \"3591797\", not a number"},
      // The manager writes this code as a number.
      {"error.json", "errorCode", "2", code, "2", nullptr},
      {"error.json", "errorCode", "\"GEN\"", code, "GEN", nullptr},
      {"error.json", "errorCode", "2.5", code, "", "holds 2.5E0, not a code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.member + " = " + c.json);
    // This capture stays open around the one that ReadInto opens inside the getter, so the checks
    // below rely on the outer one receiving the line too. That inner read also expects success and
    // no Error line, which makes every row prove that the record was still read.
    ovmtest::LogCapture log;
    EXPECT_EQ(c.field(WithMember(c.file, c.member, c.json)), c.value);
    if (c.warning == nullptr) {
      EXPECT_FALSE(log.Has(DebugLog::Kind::Warning, "")) << log.Dump();
    } else {
      // One warning per refused member, naming it in brackets and quoting what it held. Numbers
      // are quoted in their serialized form, so 4096.5 appears as 4.0965E3.
      EXPECT_EQ(
          log.Count(DebugLog::Kind::Warning, std::string("Member [") + c.member + "] " + c.warning),
          1u)
          << log.Dump();
    }
  }
}

namespace {

// An unset reference is still sent, as an object of four empty texts, not as null and not left
// out. The bodies below depend on this.
const char kEmptyRef[] = R"({"name": "", "uri": "", "value": "", "type": ""})";

// Pastes the fields in without escaping, so a reference used here must not contain quotes or
// backslashes.
std::string RefJson(const SIdInfoLib& ref) {
  return R"({"name": ")" + ref.name + R"(", "uri": ")" + ref.uri + R"(", "value": ")" + ref.value +
         R"(", "type": ")" + ref.type + R"("})";
}

// The expectation is not fatal because the function returns a value. If the conversion fails, the
// object comes back as it stands and the comparison in the caller fails as well.
template <class T>
mObject Written(const T& record) {
  COracleVMParser parser;
  mObject object;
  EXPECT_TRUE(parser.Convert(record, object));
  return object;
}

}  // namespace

// Each body is compared as a whole, so a member too many fails just like one missing. That is why
// fields that are not sent, such as the interface name and the disk's path, are given values
// first.
TEST(Writers, ExactBodies) {
  const SIdInfoLib vm{"com.oracle.ovm.mgr.ws.model.Vm", "0004fb00000600006f8e65a5d245ea0c",
                      std::string(kBase) + "Vm/0004fb00000600006f8e65a5d245ea0c", "Test3.0"};
  const SIdInfoLib network{"com.oracle.ovm.mgr.ws.model.Network", "ac100000",
                           std::string(kBase) + "Network/ac100000", "172.16.0.0"};
  const std::string empty = kEmptyRef;

  SVMNetworkCardInfoLib card;
  card.id.name = "nic";
  card.vmId = vm;
  card.networkId = network;
  card.interfaceName = "eth0";  // not sent
  // Copied once the other fields are set, so the two cards differ in the MAC address alone. An
  // unset address is left out of the body altogether, unlike an unset description, which goes out
  // as an empty text.
  SVMNetworkCardInfoLib cardWithMac = card;
  cardWithMac.macAddress = "00:21:f6:0f:d6:2c";

  SDiskInfoLib disk;
  // Only the name from this id reaches the body; the type, value and uri are filled in to show
  // that they do not.
  disk.id = SIdInfoLib{"t", "v", "u", "data disk"};
  disk.description = "d";
  disk.size = 2199023255552;  // 2 TiB, beyond 32 bits
  disk.shareable = true;
  disk.diskType = "VIRTUAL_DISK";
  disk.path = "/not/sent";
  disk.repositoryId = network;

  SVMCloneDefinitionInfoLib definition;
  // A clone definition sends its own name and not the one in its id, the other way round from a
  // card or a disk. Two different texts tell which was used.
  definition.id.name = "not this one";
  definition.name = "ZantCloneDefinition_Test3.0";
  definition.vmId = vm;

  SVMCloneStorageMappingInfoLib storage;
  storage.name = "s";
  storage.cloneType = "THIN_CLONE";
  storage.vmDiskMappingId = vm;

  SVMCloneNetworkMappingInfoLib networkMapping;
  networkMapping.name = "n";
  networkMapping.networkId = network;

  struct Case {
    const char* what;
    // Filled while the table is being built, before any trace is set, so a failed conversion is
    // reported without the name of its case.
    mObject written;
    std::string expected;
  };
  const Case cases[] = {
      {"card without mac", Written(SVMNetworkCardInfoLib()),
       R"({"description": "", "name": "", "vmId": )" + empty + R"(, "networkId": )" + empty + "}"},
      {"card", Written(card),
       R"({"description": "", "name": "nic", "vmId": )" + RefJson(vm) + R"(, "networkId": )" +
           RefJson(network) + "}"},
      {"card with mac", Written(cardWithMac),
       R"({"description": "", "name": "nic", "macAddress": "00:21:f6:0f:d6:2c", "vmId": )" +
           RefJson(vm) + R"(, "networkId": )" + RefJson(network) + "}"},
      {"default disk mapping", Written(SDiskMappingInfoLib()),
       R"({"description": "", "name": "", "diskTarget": 0, "diskWriteMode": "", "vmId": )" + empty +
           R"(, "virtualDiskId": )" + empty + "}"},
      {"default disk", Written(SDiskInfoLib()),
       R"({"description": "", "name": "", "shareable": false, "size": 0, "diskType": "",
           "repositoryId": )" +
           empty + "}"},
      {"disk", Written(disk),
       R"({"description": "d", "name": "data disk", "shareable": true, "size": 2199023255552,
           "diskType": "VIRTUAL_DISK", "repositoryId": )" +
           RefJson(network) + "}"},
      {"clone definition", Written(definition),
       R"({"description": "", "name": "ZantCloneDefinition_Test3.0", "vmId": )" + RefJson(vm) +
           "}"},
      {"default clone definition", Written(SVMCloneDefinitionInfoLib()),
       R"({"description": "", "name": "", "vmId": )" + empty + "}"},
      {"clone storage mapping", Written(storage),
       R"({"description": "", "name": "s", "cloneType": "THIN_CLONE", "vmCloneDefinitionId": )" +
           empty + R"(, "vmDiskMappingId": )" + RefJson(vm) + R"(, "repositoryId": )" + empty +
           "}"},
      {"clone network mapping", Written(networkMapping),
       R"({"description": "", "name": "n", "vmCloneDefinitionId": )" + empty +
           R"(, "virtualNicId": )" + empty + R"(, "networkId": )" + RefJson(network) + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mObject expected = boost::json::parse(c.expected).as_object();
    // Boost.JSON compares objects without regard to member order and integers by value across
    // signed and unsigned kinds. Order is therefore checked separately below, and number kinds in
    // the next test.
    EXPECT_EQ(c.written, expected) << JsonUtil::Serialize(c.written);
    // Member order follows the documented writing order.
    std::vector<std::string> writtenKeys, expectedKeys;
    // Only the top level's keys are collected, so the order inside a nested reference is not
    // compared.
    for (const auto& member : c.written) {
      writtenKeys.emplace_back(member.key());
    }
    for (const auto& member : expected) {
      expectedKeys.emplace_back(member.key());
    }
    EXPECT_EQ(writtenKeys, expectedKeys);
  }
}

TEST(Writers, NumberKinds) {
  SDiskInfoLib disk;
  disk.size = 2199023255552;
  const mObject written = Written(disk);
  // Checked on the written object itself, because equality alone would also accept a signed number
  // of the same value.
  EXPECT_TRUE(written.at("size").is_uint64());
  EXPECT_TRUE(written.at("shareable").is_bool());
  SDiskMappingInfoLib mapping;
  mapping.diskTarget = -1;
  // A negative target must stay negative and signed; through an unsigned kind, -1 would turn into
  // a huge positive number.
  EXPECT_EQ(Written(mapping).at("diskTarget"), mValue(int64_t(-1)));
  EXPECT_TRUE(Written(mapping).at("diskTarget").is_int64());

  // The round trip through text: the size is 2 to the power of 41 and must come back digit for
  // digit. Boost.JSON may parse it as a signed number, since it fits one, so the getter has to
  // accept that kind too, and the final comparison holds because integers are compared by value.
  COracleVMParser parser;
  std::string text;
  ASSERT_TRUE(parser.SerializeObject(disk, text));
  mObject reread;
  ASSERT_TRUE(JsonUtil::Unserialize(text, reread));
  EXPECT_EQ(JsonUtil::GetUInt64Value(reread, "size"), 2199023255552u);
  EXPECT_EQ(reread, written);
}
