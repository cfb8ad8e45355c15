// The simulator's write side over HTTPS: jobs from queued to done, locks,
// the effects the client relies on, and every kind of fault.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Documents.h"
#include "Inventory.h"
#include "SimFixture.h"
#include "SiteBuilder.h"

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

const char kRestRoot[] = "/ovm/core/wsapi/rest/";
// Sizes in the documents are bytes. The constant is 64 bits wide and unsigned, so 1024 * kGiB does
// not overflow and comparisons with signed members need a cast.
const uint64_t kGiB = 1ull << 30;

// Unlike a status, answered tells a dropped connection from a reply, which the tests of dropped
// requests depend on. The body is kept as text beside the parsed JSON because some faults answer
// with no JSON at all.
struct Reply {
  bool answered = false;  // false: the connection ended without an answer
  int status = 0;
  std::string body;
  std::string contentType;
  value json;  // the body parsed, null when it is not JSON
};

std::string Str(const value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// The ids a document lists under a member.
std::vector<std::string> Listed(const object& document, const char* member) {
  // An absent or null member gives an empty list; an entry without a value member throws.
  std::vector<std::string> ids;
  const value* list = document.if_contains(member);
  if (list != nullptr && list->is_array()) {
    for (const value& ref : list->get_array()) {
      ids.push_back(Str(ref.at("value")));
    }
  }
  return ids;
}

// False also when the member is missing, so a negative check does not tell an emptied list from a
// list that is not there.
bool Lists(const object& document, const char* member, const std::string& id) {
  const auto ids = Listed(document, member);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A small site: a pool with one server, two repositories (repo-a on an
// OCFS2 LUN, repo-b on NFS), a network; "src" runs with two disks, an ISO
// and a card; "idle" is stopped with one disk; "spare" is mapped nowhere.
struct Site {
  // Ids, not names. SetUp fills them while it builds the site, and they stay empty if the
  // simulator did not start.
  std::string pool, server, repoA, repoB, network;
  std::string src, disk1, disk2, iso, map1, map2, mapIso;
  std::string idle, idleDisk, spare;
};

// Acts on the simulator in two ways. Send, Write, Poll and Done go over HTTPS as a client would,
// and reading a job that way moves it on. Doc and Has look straight into the inventory, so they
// can check effects and locks in the middle of a job without advancing it.
class SimWritesTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override {
    if (!StartSimulator(1)) {
      return;
    }
    // The site is built in one call on the store. Clearing it first removes what the simulator
    // started with, so tests can count objects exactly, down to expecting no Job at all.
    sim().inventory().With([this](ovmsim::Inventory::Store& store) {
      store.Clear();
      ovmsim::SiteBuilder b(store, 7);
      s.pool = b.AddPool("pool", "10.0.0.10");
      ovmsim::ServerSpec server;
      server.name = "server1";
      server.ipAddress = "10.0.0.11";
      s.server = b.AddServer(s.pool, server);
      s.network = b.AddNetwork("0a0a0000", "10.10.0.0", {"VIRTUAL_MACHINE"}, 0);
      const std::string lun = b.AddStorageElement("lun-a", "3600144f0d2b5b2c000005a1e0d2a00aa",
                                                  1024 * kGiB, {s.server});
      // The kind of file system matters later: a running VM can be cloned from repo-a on OCFS2 but
      // not from repo-b on NFS. Each of the two has 1024 GiB, which bounds the full disks that
      // fit.
      s.repoA = b.AddRepository("repo-a", b.AddOcfs2FileSystem(s.pool, lun), {s.server});
      s.repoB = b.AddRepository(
          "repo-b", b.AddNfsFileSystem("nfs.example.com", "/export/b", 1024 * kGiB, {s.server}),
          {s.server});
      ovmsim::VmSpec vm;
      vm.name = "src";
      vm.poolId = s.pool;
      vm.serverId = s.server;
      vm.repositoryId = s.repoA;
      s.src = b.AddVm(vm);
      s.disk1 = b.AddVirtualDisk(s.repoA, "src-system", 10 * kGiB);
      s.disk2 = b.AddVirtualDisk(s.repoA, "src-data", 20 * kGiB);
      s.iso = b.AddIso(s.repoA, "boot.iso", kGiB);
      // The order of mapping sets the slots: the system disk gets target 0, the data disk 1 and
      // the ISO 2. The clone tests compare against this order.
      s.map1 = b.MapDisk(s.src, s.disk1);
      s.map2 = b.MapDisk(s.src, s.disk2);
      s.mapIso = b.MapDisk(s.src, s.iso);
      b.AddNic(s.src, s.network);
      // The same specification is reused for the second VM, so it keeps the pool and the
      // repository. Only the server is cleared, which leaves a later start to find one in the
      // pool.
      vm.name = "idle";
      vm.serverId.clear();
      vm.runState = "STOPPED";
      s.idle = b.AddVm(vm);
      s.idleDisk = b.AddVirtualDisk(s.repoA, "idle-system", 10 * kGiB);
      b.MapDisk(s.idle, s.idleDisk);
      // Belongs to repo-a but to no VM, so it can be mapped or deleted without first being
      // released.
      s.spare = b.AddVirtualDisk(s.repoA, "spare", 10 * kGiB);
    });
  }

  Reply Send(const std::string& method, const std::string& path, const std::string& body = "") {
    // Opens a fresh connection with credentials for each request, so no test depends on a session
    // or on what an earlier request left on a connection.
    httplib::SSLClient client(host(), 7002);
    client.set_ca_cert_path(caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_basic_auth(user().c_str(), password().c_str());
    const httplib::Headers headers = {{"Accept", "application/json"}};
    const std::string target = kRestRoot + path;
    // Methods other than GET, POST and PUT are sent as DELETE, so a misspelt method in a table
    // would delete.
    httplib::Result result =
        method == "GET"    ? client.Get(target.c_str(), headers)
        : method == "POST" ? client.Post(target.c_str(), headers, body, "application/json")
        : method == "PUT"  ? client.Put(target.c_str(), headers, body, "application/json")
                           : client.Delete(target.c_str(), headers);
    Reply reply;
    // No failure is recorded here, since a dropped connection is what one of the tests expects.
    // The default reply has answered false and status 0.
    if (!result) {
      return reply;
    }
    reply.answered = true;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    boost::json::error_code ec;
    reply.json = boost::json::parse(reply.body, ec);
    if (ec) {
      reply.json = nullptr;
    }
    return reply;
  }

  // A write that must be accepted: its job as queued.
  object Write(const std::string& method, const std::string& path, const object& body = {}) {
    // A DELETE goes out without a body. Other writes given no body still send the empty object {}.
    const Reply reply = Send(method, path, method == "DELETE" ? "" : boost::json::serialize(body));
    EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body;
    // Falls back to an empty object when the answer is no object, for which JobId returns an empty
    // string.
    return reply.json.is_object() ? reply.json.get_object() : object();
  }
  object Poll(const object& job) {
    // Each call is one read of the job over the wire, and with a job length set in reads it moves
    // the job one step on.
    const Reply reply = Send("GET", "Job/" + JobId(job));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.is_object() ? reply.json.get_object() : object();
  }
  // With one poll a period: the write's job as it ended, polled until the
  // whole job is over (its objects stay locked until its children end).
  object Done(const std::string& method, const std::string& path, const object& body = {}) {
    // Polls until summaryDone, not done, because the objects stay locked while children run and
    // the next write of a test would meet the lock. Eight reads are ample at one read a period,
    // where two suffice. The contains test comes first since at() throws on a missing member.
    const object queued = Write(method, path, body);
    object job = queued;
    for (int i = 0; i < 8 && !(job.contains("summaryDone") && job.at("summaryDone") == true); ++i) {
      job = Poll(queued);
    }
    EXPECT_TRUE(job.contains("summaryDone") && job.at("summaryDone") == true)
        << boost::json::serialize(job);
    return job;
  }
  static std::string JobId(const object& job) {
    return job.contains("id") ? Str(job.at("id").at("value")) : "";
  }
  static std::string Message(const object& job) {
    // Empty both when the job has no error object and when the object's message is null, as it is
    // for a job that succeeded.
    const value* error = job.if_contains("error");
    return error != nullptr && error->is_object() ? Str(error->at("message")) : "";
  }
  static std::string ResultId(const object& job) {
    // Empty while the job has created nothing, when resultId is null.
    const value* result = job.if_contains("resultId");
    return result != nullptr && result->is_object() ? Str(result->at("value")) : "";
  }

  object Doc(const std::string& type, const std::string& id) {
    // A missing object is a recorded failure and gives an empty document, on which the caller's
    // at() then throws.
    object document;
    EXPECT_TRUE(sim().inventory().Get(type, id, &document)) << type << " " << id;
    return document;
  }
  bool Has(const std::string& type, const std::string& id) {
    // With a null document pointer the lookup only tells whether the object exists.
    return sim().inventory().Get(type, id, nullptr);
  }
  static object Ref(const std::string& type, const std::string& id) {
    // Builds a reference of the form the bodies carry, with type and id and an empty name.
    return ovmsim::IdObject(type, id, std::string(), ovmsim::kStoredRestRoot);
  }
  static std::string CloneLink(const std::string& vm, const std::string& pool,
                               const std::string& repo, bool asTemplate,
                               const std::string& definition = "") {
    // The definition's parameter comes first and brings its own separator, so the link is well
    // formed with or without it.
    return "Vm/" + vm + "/clone?" +
           (definition.empty() ? "" : "vmCloneDefinitionId=" + definition + "&") +
           "serverPoolId=" + pool + "&repositoryId=" + repo +
           "&createTemplate=" + (asTemplate ? "true" : "false");
  }

  Site s;
};

// ---------------------------------------------------------------------------
// Jobs

TEST_F(SimWritesTest, JobGoesFromQueuedToDoneAndNamesWhatItCreated) {
  // Two reads make a period: the first shows the job RUNNING and the second ends it. The answer to
  // the write itself shows it CREATED and is not counted.
  sim().SetJobPolls(2);
  const object queued = Write("POST", "Repository/" + s.repoA + "/VirtualDisk?sparse=true",
                              {{"name", "new.img"},
                               {"description", "scratch"},
                               {"size", 5 * kGiB},
                               {"shareable", false},
                               {"diskType", "VIRTUAL_DISK"}});
  const std::string id = JobId(queued);
  // Job ids are plain decimal numbers of thirteen digits or more, unlike the ids of the other
  // objects.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{13,}"))) << id;
  EXPECT_EQ(queued.at("id").at("type"), "com.oracle.ovm.mgr.ws.model.Job");
  EXPECT_EQ(Str(queued.at("id").at("uri")), sim().BaseUrl() + "/Job/" + id);
  EXPECT_EQ(queued.at("jobRunState"), "CREATED");
  EXPECT_EQ(queued.at("done"), false);
  // Nothing exists yet to be named. The disk is made when the job ends, and resultId is filled in
  // then.
  EXPECT_TRUE(queued.at("resultId").is_null());
  EXPECT_TRUE(queued.at("abortedByUser").is_null());
  EXPECT_EQ(queued.at("childJobIds"), array());
  EXPECT_NE(Str(queued.at("description")), "");
  // The repository is locked from the moment the job is queued, before it runs.
  EXPECT_EQ(Doc("Repository", s.repoA).at("locked"), true);

  const object running = Poll(queued);
  EXPECT_EQ(running.at("jobRunState"), "RUNNING");
  EXPECT_EQ(running.at("done"), false);

  const object done = Poll(queued);
  EXPECT_EQ(done.at("jobRunState"), "SUCCESS");
  EXPECT_EQ(done.at("jobSummaryState"), "SUCCESS");
  EXPECT_EQ(done.at("done"), true);
  EXPECT_EQ(done.at("summaryDone"), true);
  // A finished job without a fault carries an error object whose members are null, not a null
  // error, so a client has to look at the message itself.
  EXPECT_EQ(done.at("error"), (object{{"message", nullptr}, {"type", nullptr}}));
  // Equal times are allowed, since a short job may start and end within one tick of the clock.
  EXPECT_GE(done.at("endTime").to_number<int64_t>(), done.at("startTime").to_number<int64_t>());
  EXPECT_EQ(done.at("resultId").at("type"), "com.oracle.ovm.mgr.ws.model.VirtualDisk");
  const std::string disk = ResultId(done);
  EXPECT_EQ(Str(done.at("resultId").at("uri")), sim().BaseUrl() + "/VirtualDisk/" + disk);

  const object stored = Doc("VirtualDisk", disk);
  EXPECT_EQ(stored.at("name"), "new.img");
  EXPECT_EQ(stored.at("size").to_number<uint64_t>(), 5 * kGiB);
  EXPECT_EQ(stored.at("onDiskSize").to_number<uint64_t>(), 0u);  // sparse
  EXPECT_EQ(Str(stored.at("repositoryId").at("value")), s.repoA);
  const object repository = Doc("Repository", s.repoA);
  EXPECT_TRUE(Lists(repository, "virtualDiskIds", disk));
  EXPECT_EQ(repository.at("locked"), false);
}

TEST_F(SimWritesTest, HowLongAJobRunsIsSetPerSimulator) {
  const std::string refresh = "Repository/" + s.repoA + "/refresh";
  // Done when queued: the answer already says so.
  sim().SetJobPolls(0);
  // With a length of 0 the job is over before the write is answered, so no poll is needed.
  EXPECT_EQ(Write("PUT", refresh).at("jobRunState"), "SUCCESS");

  sim().SetJobPolls(3);
  const object job = Write("PUT", refresh);
  // Three reads a period: reads 1 and 2 find the job unfinished and read 3 ends its own part. The
  // child then needs three more, so reads 4 and 5 still show summaryDone false and read 6
  // completes the whole.
  EXPECT_EQ(Poll(job).at("done"), false);
  EXPECT_EQ(Poll(job).at("done"), false);
  EXPECT_EQ(Poll(job).at("done"), true);
  // Its child (the file system's refresh) takes as many reads again.
  EXPECT_EQ(Poll(job).at("summaryDone"), false);
  EXPECT_EQ(Poll(job).at("summaryDone"), false);
  EXPECT_EQ(Poll(job).at("summaryDone"), true);

  // Timed: the job ends by itself, without being read.
  sim().SetJobDurationMs(1);
  const std::string id = JobId(Write("PUT", refresh));
  object stored;
  // Looks into the inventory instead of polling, which shows that time alone ends the job. At most
  // 500 waits of 10 ms bound the loop to about five seconds.
  for (int i = 0; i < 500 && !(stored.contains("done") && stored.at("done") == true); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim().inventory().Get("Job", id, &stored);
  }
  EXPECT_EQ(stored.at("jobRunState"), "SUCCESS");
}

TEST_F(SimWritesTest, LockedObjectRefusesAConflictingWrite) {
  sim().SetJobPolls(2);
  const object start = Write("PUT", "Vm/" + s.idle + "/start");
  EXPECT_EQ(Doc("Vm", s.idle).at("locked"), true);

  // Sent while the start still has both of its reads to go. It is refused at once with 409, and no
  // job is made for it.
  const Reply refused = Send("PUT", "Vm/" + s.idle + "/stop");
  EXPECT_EQ(refused.status, 409);
  ASSERT_TRUE(refused.json.is_object()) << refused.body;
  EXPECT_EQ(refused.json.at("wsErrorCode"), "GEN_000029");
  // The message begins with the code and a colon and names the object by id and type, which is the
  // text a client can take the code from.
  EXPECT_EQ(Str(refused.json.at("message")),
            "GEN_000029:Object " + s.idle +
                " of type Vm could not be modified as it was locked when it was fetched.");
  // Other objects are free.
  EXPECT_EQ(Write("PUT", "Repository/" + s.repoB + "/refresh").at("done"), false);

  // The two polls use up the start's length. Only after the second are its effects and the free
  // lock visible.
  Poll(start);
  EXPECT_EQ(Poll(start).at("jobRunState"), "SUCCESS");
  const object vm = Doc("Vm", s.idle);
  EXPECT_EQ(vm.at("locked"), false);
  EXPECT_EQ(vm.at("vmRunState"), "RUNNING");
  EXPECT_EQ(Str(vm.at("serverId").at("value")), s.server);  // placed on the pool's server
  EXPECT_TRUE(Lists(Doc("Server", s.server), "vmIds", s.idle));
  // The same request that met the lock is now accepted, so the refusal came from the lock and not
  // from the action.
  EXPECT_EQ(Send("PUT", "Vm/" + s.idle + "/stop").status, 200);
}

// ---------------------------------------------------------------------------
// Effects

TEST_F(SimWritesTest, NewVmIsPlacedWhereTheBodySaysOrFailsItsJob) {
  // A complete body with references to server, pool and repository. The failing cases below are
  // copies of it with one reference changed.
  const object record = {{"name", "fresh"},
                         {"description", ""},
                         {"memory", 2048},
                         {"memoryLimit", 4096},
                         {"cpuCount", 2},
                         {"vmDomainType", "XEN_PVM"},
                         {"serverId", Ref("Server", s.server)},
                         {"serverPoolId", Ref("ServerPool", s.pool)},
                         {"repositoryId", Ref("Repository", s.repoB)}};
  const object made = Done("POST", "Vm", record);
  ASSERT_EQ(made.at("jobRunState"), "SUCCESS") << Message(made);
  const std::string vmId = ResultId(made);
  const object vm = Doc("Vm", vmId);
  EXPECT_EQ(vm.at("name"), "fresh");
  EXPECT_EQ(vm.at("vmRunState"), "STOPPED");
  EXPECT_EQ(vm.at("memoryLimit").to_number<int64_t>(), 4096);
  EXPECT_EQ(vm.at("vmDomainType"), "XEN_PVM");
  // Server, pool and repository each keep a list of their VMs, and the new one must be entered in
  // all three.
  EXPECT_TRUE(Lists(Doc("Server", s.server), "vmIds", vmId));
  EXPECT_TRUE(Lists(Doc("ServerPool", s.pool), "vmIds", vmId));
  EXPECT_TRUE(Lists(Doc("Repository", s.repoB), "vmIds", vmId));

  // The saved JSON of a VM, edited as a client does: no server, only the pool.
  object saved = Doc("Vm", s.src);
  saved.erase("id");
  saved.erase("serverId");
  saved.erase("vmDiskMappingIds");
  saved.erase("virtualNicIds");
  saved["name"] = "from-json";
  const object fromJson = Doc("Vm", ResultId(Done("POST", "Vm", saved)));
  EXPECT_EQ(fromJson.at("name"), "from-json");
  // With no server in the body the VM belongs to the pool only, and nothing is chosen for it until
  // it starts.
  EXPECT_TRUE(fromJson.at("serverId").is_null());
  EXPECT_EQ(fromJson.at("vmDiskMappingIds"), array());
  EXPECT_EQ(fromJson.at("osType"), saved.at("osType"));

  struct Case {
    const char* member;
    const char* type;
  };
  const Case unknown[] = {
      {"serverId", "Server"}, {"serverPoolId", "ServerPool"}, {"repositoryId", "Repository"}};
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.member);
    // A fresh copy for each round, so that one round's unknown reference does not carry over into
    // the next.
    object body = record;
    if (std::string(c.type) == "ServerPool") {
      body.erase("serverId");  // the server's pool would win
    }
    body[c.member] = Ref(c.type, "0004fb0000990000ffffffffffffffff");
    const size_t vms = sim().inventory().Count("Vm");
    const object failed = Done("POST", "Vm", body);
    EXPECT_EQ(failed.at("jobRunState"), "FAILURE");
    // The message ends in a bracketed time such as [Tue Dec 01 10:12:56 UTC 2015]. The pattern
    // fixes its shape and not its value, and the dot and the brackets are escaped to match
    // themselves.
    EXPECT_TRUE(std::regex_match(
        Message(failed),
        std::regex("OVMAPI_5001E Object not found: " + std::string(c.type) +
                   " \\(0004fb0000990000ffffffffffffffff\\)\\. \\[\\w{3} \\w{3} \\d\\d "
                   "\\d\\d:\\d\\d:\\d\\d UTC \\d{4}\\]")))
        << Message(failed);
    EXPECT_TRUE(failed.at("resultId").is_null());
    // A failed creation leaves nothing behind: the number of VMs is the same as before the job.
    EXPECT_EQ(sim().inventory().Count("Vm"), vms);
  }
}

TEST_F(SimWritesTest, PlainCloneCopiesEveryDiskAndIsNamedWithACounter) {
  // The source lies in repo-a and the link names repo-b, so a copied disk can be told from a
  // shared one by its repository.
  const std::string link = CloneLink(s.src, s.pool, s.repoB, false);
  const object first = Done("PUT", link);
  ASSERT_EQ(first.at("jobRunState"), "SUCCESS") << Message(first);
  // Clones are named after the source with a counter from 0, and the second clone of the same VM
  // takes the next number.
  EXPECT_EQ(first.at("resultId").at("name"), "src.0");
  EXPECT_EQ(Doc("Vm", ResultId(Done("PUT", link))).at("name"), "src.1");

  const object clone = Doc("Vm", ResultId(first));
  EXPECT_EQ(clone.at("vmRunState"), "STOPPED");
  EXPECT_EQ(Str(clone.at("serverPoolId").at("value")), s.pool);
  EXPECT_EQ(Str(clone.at("repositoryId").at("value")), s.repoB);
  const auto mappings = Listed(clone, "vmDiskMappingIds");
  ASSERT_EQ(mappings.size(), 3u);
  // In slot order, so that index i is both the place in the clone's mapping list and the disk
  // target expected there.
  const std::string sources[] = {s.disk1, s.disk2, s.iso};
  for (size_t i = 0; i < mappings.size(); ++i) {
    SCOPED_TRACE(i);
    const object mapping = Doc("VmDiskMapping", mappings[i]);
    EXPECT_EQ(mapping.at("diskTarget").to_number<int64_t>(), static_cast<int64_t>(i));
    const std::string disk = Str(mapping.at("virtualDiskId").at("value"));
    if (sources[i] == s.iso) {
      EXPECT_EQ(disk, s.iso);  // an ISO is shared, not copied
      continue;
    }
    // The clone must have a disk of its own, of the source's size, entered in the target
    // repository and pointing back to the new mapping. A missing back reference would let the disk
    // be deleted under the VM.
    EXPECT_NE(disk, sources[i]);
    const object copy = Doc("VirtualDisk", disk);
    EXPECT_EQ(Str(copy.at("repositoryId").at("value")), s.repoB);
    EXPECT_EQ(copy.at("size"), Doc("VirtualDisk", sources[i]).at("size"));
    EXPECT_TRUE(Lists(Doc("Repository", s.repoB), "virtualDiskIds", disk));
    EXPECT_TRUE(Lists(copy, "vmDiskMappingIds", mappings[i]));
  }
  const auto nics = Listed(clone, "virtualNicIds");
  ASSERT_EQ(nics.size(), 1u);
  // The clone's card is on the same network, so it needs a MAC address of its own.
  EXPECT_NE(Doc("VirtualNic", nics[0]).at("macAddress"),
            Doc("VirtualNic", Listed(Doc("Vm", s.src), "virtualNicIds")[0]).at("macAddress"));
  EXPECT_TRUE(Lists(Doc("Network", s.network), "virtualNicIds", nics[0]));

  const object made = Doc("Vm", ResultId(Done("PUT", CloneLink(s.src, s.pool, s.repoB, true))));
  EXPECT_EQ(made.at("vmRunState"), "TEMPLATE");
  // A template runs nowhere, so it has neither server nor pool, even though the link names a pool.
  EXPECT_TRUE(made.at("serverId").is_null());
  EXPECT_TRUE(made.at("serverPoolId").is_null());
}

TEST_F(SimWritesTest, CloneThroughADefinitionCopiesOnlyTheMappedDisks) {
  // The definition has to exist first, because the storage mapping is created below it and the
  // clone's link names it.
  const object definition =
      Done("POST", "Vm/" + s.src + "/VmCloneDefinition",
           {{"name", "ZantCloneDefinition_src"}, {"description", ""}, {"vmId", Ref("Vm", s.src)}});
  const std::string definitionId = ResultId(definition);
  ASSERT_TRUE(Lists(Doc("Vm", s.src), "vmCloneDefinitionIds", definitionId));
  // Only the data disk, map2, is given a storage mapping. The system disk and the ISO have none
  // and must be missing from the clone.
  const object storage =
      Done("POST", "VmCloneDefinition/" + definitionId + "/VmCloneStorageMapping",
           {{"name", ""},
            {"description", ""},
            {"cloneType", "THIN_CLONE"},
            {"vmCloneDefinitionId", Ref("VmCloneDefinition", definitionId)},
            {"vmDiskMappingId", Ref("VmDiskMapping", s.map2)},
            {"repositoryId", Ref("Repository", s.repoB)}});
  ASSERT_EQ(storage.at("jobRunState"), "SUCCESS") << Message(storage);

  // The link asks for repo-a while the storage mapping asks for repo-b. The copied disk is
  // expected in repo-b, so for a disk the mapping's choice wins.
  const object cloned = Done("PUT", CloneLink(s.src, s.pool, s.repoA, false, definitionId));
  ASSERT_EQ(cloned.at("jobRunState"), "SUCCESS") << Message(cloned);
  const auto mappings = Listed(Doc("Vm", ResultId(cloned)), "vmDiskMappingIds");
  ASSERT_EQ(mappings.size(), 1u);
  const object mapping = Doc("VmDiskMapping", mappings[0]);
  // The single copied disk keeps its source's slot, 1, and is not moved up to 0.
  EXPECT_EQ(mapping.at("diskTarget"), Doc("VmDiskMapping", s.map2).at("diskTarget"));
  const object copy = Doc("VirtualDisk", Str(mapping.at("virtualDiskId").at("value")));
  EXPECT_EQ(Str(copy.at("repositoryId").at("value")), s.repoB);
  EXPECT_EQ(copy.at("name"), "src-data.0");

  // Deleting the definition also removes the storage mapping made under it and takes the
  // definition off the VM's list.
  EXPECT_EQ(Done("DELETE", "Vm/" + s.src + "/VmCloneDefinition/" + definitionId).at("jobRunState"),
            "SUCCESS");
  EXPECT_FALSE(Has("VmCloneDefinition", definitionId));
  EXPECT_EQ(sim().inventory().Count("VmCloneStorageMapping"), 0u);
  EXPECT_FALSE(Lists(Doc("Vm", s.src), "vmCloneDefinitionIds", definitionId));
}

TEST_F(SimWritesTest, MappedDiskCannotBeDeletedUntilUnmapped) {
  const std::string link = "Repository/" + s.repoA + "/VirtualDisk/" + s.disk1;
  const object refused = Done("DELETE", link);
  // The rule is applied by the job, so the request is accepted and the failure appears in the
  // job's error, which names the VM that holds the disk.
  EXPECT_EQ(refused.at("jobRunState"), "FAILURE");
  EXPECT_NE(Message(refused).find("OVMAPI_4038E"), std::string::npos) << Message(refused);
  EXPECT_NE(Message(refused).find("src"), std::string::npos) << Message(refused);
  EXPECT_TRUE(Has("VirtualDisk", s.disk1));

  // Deletes the mapping, not the disk. Once it is gone the very request that failed before
  // succeeds.
  EXPECT_EQ(Done("DELETE", "Vm/" + s.src + "/VmDiskMapping/" + s.map1).at("jobRunState"),
            "SUCCESS");
  EXPECT_FALSE(Has("VmDiskMapping", s.map1));
  EXPECT_FALSE(Lists(Doc("Vm", s.src), "vmDiskMappingIds", s.map1));
  EXPECT_EQ(Done("DELETE", link).at("jobRunState"), "SUCCESS");
  EXPECT_FALSE(Has("VirtualDisk", s.disk1));
  EXPECT_FALSE(Lists(Doc("Repository", s.repoA), "virtualDiskIds", s.disk1));

  // Gone: 404 with the error document, which the client takes as deleted.
  const Reply gone = Send("DELETE", link);
  // An object that does not exist is refused by the request itself, so there is no job to poll
  // here.
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json.at("wsErrorCode"), "GEN_000002");
}

TEST_F(SimWritesTest, MappingTakesOnlyAFreeTarget) {
  // Only the slot differs between the two requests, so the slot alone decides which of them fails.
  auto body = [this](int target) {
    return object{{"name", ""},
                  {"description", ""},
                  {"diskTarget", target},
                  {"diskWriteMode", "READ_WRITE"},
                  {"vmId", Ref("Vm", s.idle)},
                  {"virtualDiskId", Ref("VirtualDisk", s.spare)}};
  };
  // Slot 0 is held by the VM's own system disk; slot 1 below is free.
  const object taken = Done("POST", "Vm/" + s.idle + "/VmDiskMapping", body(0));
  EXPECT_EQ(taken.at("jobRunState"), "FAILURE");
  EXPECT_NE(Message(taken).find("Disk target 0"), std::string::npos) << Message(taken);

  const object made = Done("POST", "Vm/" + s.idle + "/VmDiskMapping", body(1));
  ASSERT_EQ(made.at("jobRunState"), "SUCCESS") << Message(made);
  const std::string mapping = ResultId(made);
  // The mapping takes its name from the id of the disk, and both the VM and the disk list it.
  EXPECT_EQ(Str(Doc("VmDiskMapping", mapping).at("name")), "Mapping for disk Id (" + s.spare + ")");
  EXPECT_TRUE(Lists(Doc("Vm", s.idle), "vmDiskMappingIds", mapping));
  EXPECT_TRUE(Lists(Doc("VirtualDisk", s.spare), "vmDiskMappingIds", mapping));
}

TEST_F(SimWritesTest, CardWithoutMacGetsOneAndIsNamedAfterIt) {
  const object made = Done("POST", "Vm/" + s.idle + "/VirtualNic",
                           {{"description", ""},
                            {"name", ""},
                            {"vmId", Ref("Vm", s.idle)},
                            {"networkId", Ref("Network", s.network)}});
  ASSERT_EQ(made.at("jobRunState"), "SUCCESS") << Message(made);
  const object nic = Doc("VirtualNic", ResultId(made));
  const std::string mac = Str(nic.at("macAddress"));
  // The address has the fixed prefix 00:21:f6 and three further pairs in lower case, for example
  // 00:21:f6:0a:1b:2c.
  EXPECT_TRUE(std::regex_match(mac, std::regex("00:21:f6(:[0-9a-f]{2}){3}"))) << mac;
  EXPECT_EQ(Str(nic.at("name")), mac);
  EXPECT_TRUE(Lists(Doc("Vm", s.idle), "virtualNicIds", ResultId(made)));
  EXPECT_TRUE(Lists(Doc("Network", s.network), "virtualNicIds", ResultId(made)));
}

TEST_F(SimWritesTest, PowerChangesTheRunStateAsTheManagerDoes) {
  struct Step {
    const char* action;
    const char* state;  // afterwards
    bool succeeds;
  };
  // The steps form one sequence: each starts from the state the one before it left, so their order
  // matters. The first start fails because the VM already runs, while the later one succeeds after
  // a stop.
  const Step steps[] = {
      {"start", "RUNNING", false},  // already running
      {"suspend", "SUSPENDED", true}, {"resume", "RUNNING", true}, {"restart", "RUNNING", true},
      {"stop", "STOPPED", true},      {"start", "RUNNING", true},  {"kill", "STOPPED", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    const object job = Done("PUT", "Vm/" + s.src + "/" + step.action);
    EXPECT_EQ(job.at("jobRunState"), step.succeeds ? "SUCCESS" : "FAILURE") << Message(job);
    EXPECT_EQ(Str(Doc("Vm", s.src).at("vmRunState")), step.state);
  }
}

TEST_F(SimWritesTest, RunningVmCannotBeDeletedAndDeletionKeepsTheDisks) {
  const std::string link = "Vm/" + s.src;
  // A running VM fails its deletion as a job and stays whole; it has to be stopped first.
  const object refused = Done("DELETE", link);
  EXPECT_EQ(refused.at("jobRunState"), "FAILURE");
  EXPECT_TRUE(Has("Vm", s.src));

  // The card's id is read beforehand, since the VM's document that lists it will be gone.
  const auto nics = Listed(Doc("Vm", s.src), "virtualNicIds");
  Done("PUT", link + "/stop");
  EXPECT_EQ(Done("DELETE", link).at("jobRunState"), "SUCCESS");
  EXPECT_FALSE(Has("Vm", s.src));
  EXPECT_FALSE(Has("VmDiskMapping", s.map1));
  EXPECT_FALSE(Has("VirtualNic", nics[0]));
  EXPECT_FALSE(Lists(Doc("Network", s.network), "virtualNicIds", nics[0]));
  // The disk survives the VM, but its list of mappings must be empty, or it would still count as
  // mapped and could not be deleted.
  EXPECT_TRUE(Doc("VirtualDisk", s.disk1).at("vmDiskMappingIds").as_array().empty());
  EXPECT_FALSE(Lists(Doc("Repository", s.repoA), "vmIds", s.src));
  EXPECT_FALSE(Lists(Doc("Server", s.server), "vmIds", s.src));
  EXPECT_FALSE(Lists(Doc("ServerPool", s.pool), "vmIds", s.src));

  // Unknown objects are refused at once.
  EXPECT_EQ(Send("DELETE", link).status, 404);
  EXPECT_EQ(Send("PUT", link + "/start").status, 404);
}

TEST_F(SimWritesTest, PutOfAVmChangesTheMembersItSendsAndRefusesAStaleGeneration) {
  // The whole document, as a client renames with it.
  object vm = Doc("Vm", s.src);
  // Kept so that the accepted write can be shown to raise the generation by exactly one.
  const int64_t generation = vm.at("generation").as_int64();
  vm["name"] = "renamed";
  vm["description"] = "taken too";
  EXPECT_EQ(Done("PUT", "Vm/" + s.src, vm).at("jobRunState"), "SUCCESS");
  object stored = Doc("Vm", s.src);
  EXPECT_EQ(stored.at("name"), "renamed");
  // The name is stored twice in a document, as a member and inside its own id, and both have to
  // change.
  EXPECT_EQ(stored.at("id").at("name"), "renamed");
  EXPECT_EQ(stored.at("description"), "taken too");
  EXPECT_EQ(stored.at("generation").as_int64(), generation + 1);
  // References to it elsewhere carry the new name.
  const object repository = Doc("Repository", s.repoA);
  for (const value& ref : repository.at("vmIds").as_array()) {
    if (Str(ref.at("value")) == s.src) {
      EXPECT_EQ(ref.at("name"), "renamed");
    }
  }

  // A part of it: what it leaves out keeps its value.
  EXPECT_EQ(Done("PUT", "Vm/" + s.src, {{"cpuCount", 3}, {"memory", 6144}}).at("jobRunState"),
            "SUCCESS");
  stored = Doc("Vm", s.src);
  // This body held neither id nor generation, so a write that states no generation is not checked
  // for being out of date.
  EXPECT_EQ(stored.at("cpuCount"), 3);
  EXPECT_EQ(stored.at("memory"), 6144);
  EXPECT_EQ(stored.at("name"), "renamed");
  EXPECT_EQ(stored.at("description"), "taken too");

  // The document read before those changes is out of date.
  const Reply stale = Send("PUT", "Vm/" + s.src, boost::json::serialize(vm));
  // The document still carries the generation of its first reading, and two writes have gone in
  // since. Accepting it would undo the second one, so it is refused with 409.
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(stale.json.at("wsErrorCode"), "GEN_000011");
  // Compares whole documents, so a refused write that changed any member would be noticed.
  EXPECT_EQ(Doc("Vm", s.src), stored);
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(SimWritesTest, HttpFaultsAnswerInsteadOfTheResource) {
  // A row holds the fault, the path that meets it and the answer expected. When message is set the
  // JSON is checked, otherwise the body must match to the letter.
  struct Case {
    const char* label;
    ovmsim::Fault fault;
    std::string path;
    int status;
    std::string body;  // exactly, when no message is expected
    std::string contentType;
    std::string message;  // the error document's "message", when not empty
  };
  // Fills in what the rows share. Members not set here keep their defaults, and each row then adds
  // the body or message it needs.
  auto fault = [](const char* method, const char* pattern, int status) {
    ovmsim::Fault f;
    f.method = method;
    f.pathPattern = pattern;
    f.httpStatus = status;
    return f;
  };
  ovmsim::Fault error = fault("PUT", "Repository/.*/refresh", 500);
  // The code that leads the message is expected back as wsErrorCode as well, while the message is
  // passed on whole.
  error.errorMessage = "GEN_000029:Object is locked";
  ovmsim::Fault empty = fault("GET", "Manager", 200);
  empty.responseBody = "[]";
  const ovmsim::Fault bare = fault("DELETE", "Vm/.*", 500);
  // With no method the fault applies to any; the request below is then sent as a PUT.
  ovmsim::Fault page = fault("", "Vm/.*", 503);
  page.responseBody = "<html>busy</html>";
  page.responseContentType = "text/html";
  const Case cases[] = {
      {"error document", error, "Repository/" + s.repoA + "/refresh", 500, "", "application/json",
       "GEN_000029:Object is locked"},
      {"canned body on a read", empty, "Manager", 200, "[]", "application/json", ""},
      {"neither body nor message", bare, "Vm/" + s.src, 500, "", "application/json", ""},
      {"page for any method", page, "Vm/" + s.src + "/kill", 503, "<html>busy</html>", "text/html",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the previous row's fault, so that each request meets exactly one.
    sim().ClearFaults();
    sim().AddFault(c.fault);
    const Reply reply = Send(c.fault.method.empty() ? "PUT" : c.fault.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, c.contentType);
    if (c.message.empty()) {
      EXPECT_EQ(reply.body, c.body);
    } else {
      ASSERT_TRUE(reply.json.is_object()) << reply.body;
      EXPECT_EQ(Str(reply.json.at("message")), c.message);
      EXPECT_EQ(reply.json.at("wsErrorCode"), "GEN_000029");
    }
  }
  EXPECT_EQ(Doc("Vm", s.src).at("vmRunState"), "RUNNING");  // the kill was not handled
}

TEST_F(SimWritesTest, FaultsMatchTheWholePathAndCountTheirUses) {
  ovmsim::Fault fault;
  fault.method = "GET";
  fault.pathPattern = "Repository";
  fault.httpStatus = 500;
  // The fault answers two matching requests and then steps aside. Between them, requests with
  // another path or another method pass and do not use it up.
  fault.times = 2;
  const int handle = sim().AddFault(fault);
  EXPECT_EQ(Send("GET", "Repository/id").status, 200);  // not the whole path
  EXPECT_EQ(Send("GET", "Repository").status, 500);
  EXPECT_EQ(Send("PUT", "Repository/" + s.repoA + "/refresh").status, 200);  // other method
  EXPECT_EQ(Send("GET", "Repository").status, 500);
  EXPECT_EQ(Send("GET", "Repository").status, 200);  // used up

  // With -1 the fault has no number of uses to run out of and stays until it is removed by its
  // handle.
  fault.times = -1;
  sim().RemoveFault(handle);
  const int kept = sim().AddFault(fault);
  fault.pathPattern = "Server";
  // Added and removed at once, which shows that a handle takes away its own fault and leaves the
  // other one in force.
  sim().RemoveFault(sim().AddFault(fault));
  EXPECT_EQ(Send("GET", "Server").status, 200);
  EXPECT_EQ(Send("GET", "Repository").status, 500);
  sim().RemoveFault(kept);
  EXPECT_EQ(Send("GET", "Repository").status, 200);
}

TEST_F(SimWritesTest, JobFaultsEndTheJobInsteadOfItsEffect) {
  // The text has a line break and an ending of its own, and it must come back in the job exactly
  // as given, with nothing added.
  const std::string lateLock =
      "OVMAPI_A019E Server Failed Command: delete virtual disk\n"
      "late lock exception [Tue Dec 01 10:12:56 CET 2015]";
  ovmsim::Fault fails;
  fails.method = "DELETE";
  fails.pathPattern = "Repository/.*/VirtualDisk/.*";
  fails.jobError = lateLock;
  sim().AddFault(fails);
  // The ISO is mapped, and a mapped disk fails its deletion anyway. The exact message is what
  // shows that the fault decided the outcome.
  const object failed = Done("DELETE", "Repository/" + s.repoA + "/VirtualDisk/" + s.iso);
  EXPECT_EQ(failed.at("jobRunState"), "FAILURE");
  EXPECT_EQ(Message(failed), lateLock);
  EXPECT_TRUE(Has("VirtualDisk", s.iso));

  ovmsim::Fault endless;
  endless.method = "PUT";
  endless.pathPattern = "Vm/.*/stop";
  endless.jobNeverEnds = true;
  sim().AddFault(endless);
  const object job = Write("PUT", "Vm/" + s.src + "/stop");
  // A single read would end an ordinary job here. Three reads that still find it RUNNING show that
  // reading does not end this one.
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(Poll(job).at("jobRunState"), "RUNNING");
  }
  // An endless job keeps its lock, and its effect on the VM does not take place.
  EXPECT_EQ(Doc("Vm", s.src).at("locked"), true);
  EXPECT_EQ(Doc("Vm", s.src).at("vmRunState"), "RUNNING");
}

TEST_F(SimWritesTest, DelayedAndDroppedRequests) {
  ovmsim::Fault slow;
  slow.method = "GET";
  slow.pathPattern = "Vm/.*";
  slow.delayMs = 200;
  slow.times = 1;
  sim().AddFault(slow);
  // A steady clock is used because it cannot be set back during the wait, which would spoil the
  // measured time.
  const auto before = std::chrono::steady_clock::now();
  const Reply delayed = Send("GET", "Vm/" + s.src);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_EQ(delayed.status, 200);  // then answered as usual
  EXPECT_EQ(delayed.json.at("name"), "src");

  ovmsim::Fault drop;
  drop.method = "PUT";
  drop.pathPattern = "Repository/.*/refresh";
  drop.dropConnection = true;
  drop.times = 1;
  sim().AddFault(drop);
  // Counted before the request, so that the difference shows the dropped request was received even
  // though nobody answered it.
  const size_t recorded = sim().Requests().size();
  const Reply dropped = Send("PUT", "Repository/" + s.repoA + "/refresh");
  EXPECT_FALSE(dropped.answered) << dropped.status << " " << dropped.body;
  EXPECT_EQ(sim().Requests().size(), recorded + 1);  // it was received
  EXPECT_EQ(sim().inventory().Count("Job"), 0u);     // and not handled
  // The fault was good for one use, so the same request, sent again as a client would, is now
  // answered.
  EXPECT_EQ(Send("PUT", "Repository/" + s.repoA + "/refresh").status, 200);
}

// ---------------------------------------------------------------------------
// Child jobs, aborts and late locks

TEST_F(SimWritesTest, MultiStepWritesRunChildJobsAfterTheParentsOwnPart) {
  std::string definition;
  // Made straight in the store, without jobs over the wire, so that the rows below are the first
  // writes of the test.
  sim().inventory().With([&](ovmsim::Inventory::Store& store) {
    definition = ovmsim::SiteBuilder(store, 8).AddThinCloneDefinition(s.src, "def", s.repoB);
  });
  struct Case {
    const char* label;
    std::string method, path;
    size_t children;
  };
  // Expected children: one for each mapping of the source, ISO included, in a plain clone; one for
  // each storage mapping through a definition; one for the file system of a refreshed repository;
  // one for each mapping of a deleted VM.
  const Case cases[] = {
      {"clone", "PUT", CloneLink(s.src, s.pool, s.repoA, false), 3},  // two disks and the ISO
      {"clone through a definition", "PUT", CloneLink(s.src, s.pool, s.repoA, false, definition),
       2},  // its two storage mappings
      {"refresh", "PUT", "Repository/" + s.repoB + "/refresh", 1},
      {"VM deletion with its mapping", "DELETE", "Vm/" + s.idle, 1},
  };
  // At two reads a period each row goes the same way: the first poll finds the parent running, the
  // second ends its own part, the read of a child counts as the third, and the next poll of the
  // parent, the fourth, ends the children.
  sim().SetJobPolls(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const object queued = Write(c.method, c.path);
    EXPECT_EQ(queued.at("latestSummaryProgressMessage"), "");
    EXPECT_TRUE(Poll(queued).at("progressMessage").is_string());  // running
    const object own = Poll(queued);
    EXPECT_EQ(own.at("done"), true);
    EXPECT_EQ(own.at("jobRunState"), "SUCCESS");
    EXPECT_EQ(own.at("summaryDone"), false);
    EXPECT_EQ(own.at("jobSummaryState"), "CHILD_RUNNING");
    const auto children = Listed(own, "childJobIds");
    ASSERT_EQ(children.size(), c.children);
    const Reply child = Send("GET", "Job/" + children[0]);  // counts as a poll of the parent
    ASSERT_EQ(child.status, 200) << child.body;
    EXPECT_EQ(Str(child.json.at("parentJobId").at("value")), JobId(queued));
    EXPECT_EQ(child.json.at("done"), false);

    // Finishes the row's job completely, which also frees the source VM for the next clone.
    const object summary = Poll(queued);
    EXPECT_EQ(summary.at("summaryDone"), true);
    EXPECT_EQ(summary.at("jobSummaryState"), "SUCCESS");
    for (const std::string& id : children) {
      EXPECT_EQ(Send("GET", "Job/" + id).json.at("jobRunState"), "SUCCESS") << id;
    }
  }
}

TEST_F(SimWritesTest, AFaultFailsOneChildWhileTheParentsOwnPartSucceeds) {
  ovmsim::Fault fault;
  fault.method = "PUT";
  fault.pathPattern = "Vm/.*/clone";
  // Children are counted from 0, so 1 is the second of them: below, children[1] fails and
  // children[0] succeeds.
  fault.failChild = 1;
  fault.childJobError = "OVMAPI_4010E copy of the data disk failed";
  sim().AddFault(fault);
  const object queued = Write("PUT", CloneLink(s.src, s.pool, s.repoA, false));
  const object own = Poll(queued);
  EXPECT_EQ(own.at("jobRunState"), "SUCCESS");
  // The clone exists and is named although one of its disks could not be copied, since the
  // parent's own part did succeed.
  EXPECT_FALSE(ResultId(own).empty());
  const object summary = Poll(queued);
  EXPECT_EQ(summary.at("summaryDone"), true);
  // The two states differ on purpose: jobRunState speaks for the parent alone and jobSummaryState
  // includes its children. A client that looks only at the first would miss the failed copy.
  EXPECT_EQ(summary.at("jobRunState"), "SUCCESS");
  EXPECT_EQ(summary.at("jobSummaryState"), "FAILURE");
  const auto children = Listed(summary, "childJobIds");
  ASSERT_EQ(children.size(), 3u);
  const Reply failed = Send("GET", "Job/" + children[1]);
  EXPECT_EQ(failed.json.at("jobRunState"), "FAILURE");
  EXPECT_EQ(Message(failed.json.as_object()), fault.childJobError);
  EXPECT_EQ(Send("GET", "Job/" + children[0]).json.at("jobRunState"), "SUCCESS");
}

TEST_F(SimWritesTest, AbortStopsARunningJobAndADoneOneCannotBeAborted) {
  // Five reads a period, so the stop is still far from its end when the abort arrives.
  sim().SetJobPolls(5);
  const object queued = Write("PUT", "Vm/" + s.src + "/stop");
  const Reply aborted = Send("PUT", "Job/" + JobId(queued) + "/abort");
  ASSERT_EQ(aborted.status, 200) << aborted.body;
  const object job = Poll(queued);
  EXPECT_EQ(job.at("done"), true);
  EXPECT_EQ(job.at("summaryDone"), true);
  // The abort shows as a failure whose error type is ABORT and whose abortedByUser is the login,
  // so those two members tell it from an ordinary failure.
  EXPECT_EQ(job.at("jobRunState"), "FAILURE");  // there is no ABORTED state
  EXPECT_EQ(job.at("error").at("type"), "ABORT");
  EXPECT_EQ(job.at("abortedByUser"), value(user()));
  EXPECT_EQ(Doc("Vm", s.src).at("vmRunState"), "RUNNING");  // no effect
  EXPECT_EQ(Doc("Vm", s.src).at("locked"), false);

  // The job list shows it without its error, as the manager lists jobs.
  const Reply list = Send("GET", "Job");
  ASSERT_EQ(list.status, 200);
  // The list leaves errors out for the aborted job too; to learn why a job failed a client must
  // read that job by itself.
  for (const value& listed : list.json.as_array()) {
    EXPECT_TRUE(listed.at("error").is_null());
    EXPECT_EQ(listed.at("userData"), array());
    EXPECT_EQ(listed.at("latestSummaryProgressMessage"), "");
  }

  // The job is over, so the answer is 400 with a message. An id that no job has gives 404 instead.
  const Reply again = Send("PUT", "Job/" + JobId(queued) + "/abort");
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(again.json.as_object().contains("message"));
  EXPECT_EQ(Send("PUT", "Job/1/abort").status, 404);
  EXPECT_EQ(Send("PUT", "Vm/" + s.src + "/stop").status, 200);  // the lock went with the job
}

TEST_F(SimWritesTest, ALockIsMetAtOnceOrLateAsAFaultChooses) {
  ovmsim::Fault endless;
  endless.method = "PUT";
  endless.pathPattern = "Vm/.*/suspend";
  endless.jobNeverEnds = true;
  sim().AddFault(endless);
  Write("PUT", "Vm/" + s.src + "/suspend");  // holds the VM's lock

  // The usual way to meet a lock: the request is refused and no job is made.
  const Reply atOnce = Send("PUT", "Vm/" + s.src + "/stop");
  EXPECT_EQ(atOnce.status, 409);
  EXPECT_EQ(atOnce.json.at("wsErrorCode"), "GEN_000029");

  ovmsim::Fault late;
  late.method = "PUT";
  late.pathPattern = "Vm/.*/stop";
  // With this fault the same stop is accepted, and the lock shows up only as the failure of its
  // job.
  late.lateLock = true;
  sim().AddFault(late);
  const object job = Done("PUT", "Vm/" + s.src + "/stop");
  EXPECT_EQ(job.at("jobRunState"), "FAILURE");
  EXPECT_EQ(job.at("error").at("type"), "LOCK");
  EXPECT_NE(Message(job).find("late lock exception"), std::string::npos) << Message(job);
  EXPECT_EQ(Doc("Vm", s.src).at("vmRunState"), "RUNNING");
  // The failed stop must not release a lock that the endless suspend still holds.
  EXPECT_EQ(Doc("Vm", s.src).at("locked"), true);  // still the other job's
}

// ---------------------------------------------------------------------------
// Bodies and the manager's rules

TEST_F(SimWritesTest, BodiesTheTypedModelRefusesChangeNothing) {
  const std::string disks = "Repository/" + s.repoA + "/VirtualDisk?sparse=true";
  const std::string mappings = "Vm/" + s.idle + "/VmDiskMapping";
  const object disk = {{"name", "d"}, {"size", kGiB}, {"diskType", "VIRTUAL_DISK"}};
  // Takes the body by value and returns the changed copy, so each row starts from the same valid
  // body and differs in one member.
  auto with = [](object body, const char* member, value v) {
    body[member] = std::move(v);
    return body;
  };
  const object mapping = {{"diskTarget", 1},
                          {"diskWriteMode", "READ_WRITE"},
                          {"vmId", Ref("Vm", s.idle)},
                          {"virtualDiskId", Ref("VirtualDisk", s.spare)}};
  std::string definition;
  // The definition is added before the snapshot below, since one row needs it in its path.
  sim().inventory().With([&](ovmsim::Inventory::Store& store) {
    definition = ovmsim::SiteBuilder(store, 8).AddCloneDefinition(s.src, "def");
  });
  // An empty code means that the row makes no claim about wsErrorCode; the status 400 and the
  // members of the error document are checked for every row.
  struct Case {
    const char* label;
    const char* method;
    std::string path;
    object body;
    const char* code;  // wsErrorCode, or "" for none
  };
  // The rows fall into two groups: members of a wrong kind or range, such as a target of 2 to the
  // 40th, which no 32-bit integer holds, and bodies that are well formed but contradict the path,
  // which answer GEN_000006.
  const Case cases[] = {
      {"a count as text", "POST", "Vm", {{"name", "x"}, {"cpuCount", "four"}}, ""},
      {"a size as text", "POST", disks, with(disk, "size", "1073741824"), ""},
      {"a negative size", "POST", disks, with(disk, "size", -1), ""},
      {"a real size", "POST", disks, with(disk, "size", 1.5), ""},
      {"a flag as text", "POST", disks, with(disk, "shareable", "false"), ""},
      {"a flag as a number", "POST", disks, with(disk, "shareable", 1), ""},
      {"an unknown disk type", "POST", disks, with(disk, "diskType", "FLOPPY"), ""},
      {"an unknown domain type", "POST", "Vm", {{"name", "x"}, {"vmDomainType", "XEN_XYZ"}}, ""},
      {"a priority out of range", "PUT", "Vm/" + s.src, {{"cpuPriority", 101}}, ""},
      {"a target beyond a whole number", "POST", mappings,
       with(mapping, "diskTarget", int64_t{1} << 40), ""},
      {"an unknown write mode", "POST", mappings, with(mapping, "diskWriteMode", "WRITE_ONLY"), ""},
      {"a reference as text", "POST", mappings, with(mapping, "virtualDiskId", value(s.spare)), ""},
      {"an unknown clone type",
       "POST",
       "VmCloneDefinition/" + definition + "/VmCloneStorageMapping",
       {{"cloneType", "DEEP_CLONE"}},
       ""},
      {"the body's VM is another", "POST", mappings, with(mapping, "vmId", Ref("Vm", s.src)),
       "GEN_000006"},
      {"the body's id is another", "PUT", "Vm/" + s.src, {{"id", Ref("Vm", s.idle)}}, "GEN_000006"},
      {"the disk's repository is another", "POST", disks,
       with(disk, "repositoryId", Ref("Repository", s.repoB)), "GEN_000006"},
  };
  // A snapshot of the whole site as text. Comparing it once after all rows shows that none of the
  // refused bodies left a trace.
  const std::string before = sim().inventory().ExportSeed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Reply refused = Send(c.method, c.path, boost::json::serialize(c.body));
    EXPECT_EQ(refused.status, 400) << refused.body;
    ASSERT_TRUE(refused.json.is_object()) << refused.body;
    for (const char* member : {"message", "errorCode", "cause", "wsErrorCode"}) {
      EXPECT_TRUE(refused.json.as_object().contains(member)) << member;
    }
    if (*c.code != '\0') {
      EXPECT_EQ(refused.json.at("wsErrorCode"), c.code);
    }
  }
  EXPECT_EQ(sim().inventory().ExportSeed(), before);
}

TEST_F(SimWritesTest, TheManagersRulesFailTheJob) {
  // A running VM whose disk is on NFS, and a card whose MAC another takes
  // in upper case.
  std::string nfsVm;
  std::string mac;
  sim().inventory().With([&](ovmsim::Inventory::Store& store) {
    ovmsim::SiteBuilder b(store, 9);
    ovmsim::VmSpec spec;
    spec.name = "on-nfs";
    spec.poolId = s.pool;
    spec.serverId = s.server;
    spec.repositoryId = s.repoB;
    // The running VM has its disk on NFS, which is what the hot clone case needs.
    nfsVm = b.AddVm(spec);
    b.MapDisk(nfsVm, b.AddVirtualDisk(s.repoB, "on-nfs-system", 4 * kGiB));
    // Takes the address of the first card of "src", which the new card is then to repeat in upper
    // case.
    mac = ovmsim::StringMember(
        *store.Find("VirtualNic", Listed(*store.Find("Vm", s.src), "virtualNicIds")[0]),
        "macAddress");
  });
  std::string upper = mac;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto mapping = [this](int target, const std::string& disk) {
    return object{{"diskTarget", target},
                  {"diskWriteMode", "READ_WRITE"},
                  {"vmId", Ref("Vm", s.idle)},
                  {"virtualDiskId", Ref("VirtualDisk", disk)}};
  };
  auto nic = [this](const std::string& address) {
    return object{{"macAddress", address}, {"networkId", Ref("Network", s.network)}};
  };
  struct Case {
    const char* label;
    std::string method, path;
    object body;
    const char* message;  // a part of the job's error
  };
  const std::string mappings = "Vm/" + s.idle + "/VmDiskMapping";
  // The bodies here are well formed, so each is accepted and then fails as a job. The disk limit
  // of 4 allows slots 0 to 3, so slot 4 fails. The hot clone fails although its target repo-a is
  // on OCFS2, since the source's disk is not. The full disk asks for 2048 GiB of a 1024 GiB file
  // system.
  const Case cases[] = {
      {"a slot at the disk limit", "POST", mappings, mapping(4, s.spare), "disk limit is 4"},
      {"the same disk twice", "POST", mappings, mapping(1, s.idleDisk), "already mapped to VM"},
      {"a disk of another VM", "POST", mappings, mapping(1, s.disk1), "not shareable"},
      {"a MAC of five pairs", "POST", "Vm/" + s.idle + "/VirtualNic", nic("00:21:f6:00:01"),
       "six pairs"},
      {"a MAC that is not hex", "POST", "Vm/" + s.idle + "/VirtualNic", nic("00:21:f6:00:01:zz"),
       "six pairs"},
      {"a MAC in another case", "POST", "Vm/" + s.idle + "/VirtualNic", nic(upper),
       "already in use"},
      {"a hot clone off OCFS2", "PUT", CloneLink(nfsVm, s.pool, s.repoA, false), {}, "OCFS2"},
      {"a full disk larger than the free space",
       "POST",
       "Repository/" + s.repoB + "/VirtualDisk?sparse=false",
       {{"name", "huge"}, {"size", 2048 * kGiB}, {"diskType", "VIRTUAL_DISK"}},
       "free space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Counted in each round, so that a job that fails after making a disk or a VM would be
    // noticed.
    const size_t vms = sim().inventory().Count("Vm");
    const size_t disks = sim().inventory().Count("VirtualDisk");
    const object job = Done(c.method, c.path, c.body);
    EXPECT_EQ(job.at("jobRunState"), "FAILURE");
    EXPECT_NE(Message(job).find(c.message), std::string::npos) << Message(job);
    EXPECT_EQ(sim().inventory().Count("Vm"), vms);
    EXPECT_EQ(sim().inventory().Count("VirtualDisk"), disks);
  }
  // What the rules leave: a shareable ISO in a second VM, the CD slot below
  // the limit.
  EXPECT_EQ(Done("POST", mappings, mapping(3, s.iso)).at("jobRunState"), "SUCCESS");
}

TEST_F(SimWritesTest, FreeSpaceFollowsFullDisksAndNamesNeedNotBeUnique) {
  // Space is a property of the file system, so it is found through the repository's reference and
  // read anew at each call.
  auto freeSize = [this] {
    const std::string fileSystem = ovmsim::RefValue(Doc("Repository", s.repoA), "fileSystemId");
    return Doc("FileSystem", fileSystem).at("freeSize").to_number<int64_t>();
  };
  const int64_t before = freeSize();
  const object full =
      Done("POST", "Repository/" + s.repoA + "/VirtualDisk?sparse=false",
           {{"name", "src-system"}, {"size", 8 * kGiB}, {"diskType", "VIRTUAL_DISK"}});
  ASSERT_EQ(full.at("jobRunState"), "SUCCESS") << Message(full);
  // A full disk takes its whole size at once: 8 GiB, or 8589934592 bytes. The cast keeps the
  // subtraction signed.
  EXPECT_EQ(freeSize(), before - static_cast<int64_t>(8 * kGiB));
  Done("POST", "Repository/" + s.repoA + "/VirtualDisk?sparse=true",
       {{"name", "thin"}, {"size", 8 * kGiB}, {"diskType", "VIRTUAL_DISK"}});
  EXPECT_EQ(freeSize(), before - static_cast<int64_t>(8 * kGiB));  // a sparse disk takes none
  // Deleting the full disk gives back exactly what it took, while the sparse one still exists and
  // counts for nothing.
  Done("DELETE", "Repository/" + s.repoA + "/VirtualDisk/" + ResultId(full));
  EXPECT_EQ(freeSize(), before);

  // A second VM and a second disk of names already taken.
  const object vm = Done("POST", "Vm",
                         {{"name", "src"},
                          {"serverPoolId", Ref("ServerPool", s.pool)},
                          {"repositoryId", Ref("Repository", s.repoA)}});
  ASSERT_EQ(vm.at("jobRunState"), "SUCCESS") << Message(vm);
  // Only the id tells the two VMs apart, so a client cannot take a name for a key.
  EXPECT_NE(ResultId(vm), s.src);
  EXPECT_EQ(Doc("Vm", ResultId(vm)).at("name"), "src");
}

TEST_F(SimWritesTest, AStartedVmGetsADomainAndAStoppedOneLosesItsServer) {
  const object stopped = Doc("Vm", s.idle);
  // A VM that does not run has no domain, and -1 stands in each of the three members that describe
  // one.
  for (const char* member : {"currentMemory", "currentCpuCount", "currentDomainId"}) {
    EXPECT_EQ(stopped.at(member), -1) << member;
  }
  ASSERT_EQ(Done("PUT", "Vm/" + s.idle + "/start").at("jobRunState"), "SUCCESS");
  object vm = Doc("Vm", s.idle);
  // The new domain has a positive id that differs from that of the other running VM.
  EXPECT_GT(vm.at("currentDomainId").to_number<int64_t>(), 0);
  EXPECT_NE(vm.at("currentDomainId"), Doc("Vm", s.src).at("currentDomainId"));
  // The running memory is taken from the configured one at the start.
  EXPECT_EQ(vm.at("currentMemory"), vm.at("memory"));
  EXPECT_EQ(ovmsim::RefValue(vm, "serverId"), s.server);
  EXPECT_TRUE(Lists(Doc("Server", s.server), "vmIds", s.idle));

  ASSERT_EQ(Done("PUT", "Vm/" + s.idle + "/stop").at("jobRunState"), "SUCCESS");
  vm = Doc("Vm", s.idle);
  // Stopping undoes the placement on both sides: the VM names no server, the server no longer
  // lists it, and the three domain members are back at -1.
  EXPECT_TRUE(vm.at("serverId").is_null());
  EXPECT_FALSE(Lists(Doc("Server", s.server), "vmIds", s.idle));
  for (const char* member : {"currentMemory", "currentCpuCount", "currentDomainId"}) {
    EXPECT_EQ(vm.at(member), -1) << member;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Variants: each one played as the table says, over the wire.

class SimVariantsTest : public SimWritesTest {
 protected:
  // A write's job polled until it is done (summaryDone may be absent).
  object Ended(const std::string& method, const std::string& path, const object& body = {}) {
    // Waits for done and not for summaryDone as Done does, because a variant can leave the summary
    // members out and Done would then fail. Children may still be running when this returns.
    const object queued = Write(method, path, body);
    object job = queued;
    for (int i = 0; i < 8 && job.at("done") != true; ++i) {
      job = Poll(queued);
    }
    EXPECT_EQ(job.at("done"), true) << boost::json::serialize(job);
    return job;
  }
  object NewDisk(const std::string& name) {
    // The disk is sparse and in repo-a, with a name from the caller so that a failure can be
    // traced.
    return Ended("POST", "Repository/" + s.repoA + "/VirtualDisk?sparse=true",
                 {{"name", name}, {"size", kGiB}, {"diskType", "VIRTUAL_DISK"}});
  }
};

TEST_F(SimVariantsTest, JobsAreWordedOtherwiseInEitherLanguage) {
  for (const char* variant : {"job-wording", "job-language"}) {
    SCOPED_TRACE(variant);
    // Each call sets the variants anew, so the second round plays its own variant without the
    // first.
    ASSERT_TRUE(sim().SetVariants({variant}));
    const object job = NewDisk(std::string(variant) + ".img");
    const std::string name = Str(job.at("name")), description = Str(job.at("description"));
    EXPECT_EQ(description.find("Create Virtual Disk"), std::string::npos) << description;
    // Ordinarily a user's job has its description for a name. Under these variants the two differ,
    // and the name inside the id follows the job's name.
    EXPECT_NE(name, description);
    EXPECT_EQ(Str(job.at("id").at("name")), name);
    // Looks for bytes of 0x80 and above, cast because char may be signed. The reworded text stays
    // within ASCII and the other language does not, so the result must be true for job-wording
    // alone.
    const bool ascii = std::all_of(description.begin(), description.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(ascii, std::string(variant) == "job-wording") << description;
    // The whole list is worded so too, the manager's own jobs included.
    const Reply list = Send("GET", "Job");
    for (const value& listed : list.json.as_array()) {
      EXPECT_EQ(Str(listed.at("description")).find("Set statistic"), std::string::npos);
    }
  }
}

TEST_F(SimVariantsTest, CreationJobNamesNothingYetMadeItsObject) {
  ASSERT_TRUE(sim().SetVariants({"no-result-id"}));
  // The job will not say what it made, so the disk is shown to exist by the repository's list
  // growing by one.
  const size_t before = Listed(Doc("Repository", s.repoA), "virtualDiskIds").size();
  const object job = NewDisk("unnamed.img");
  EXPECT_EQ(job.at("jobRunState"), "SUCCESS");
  EXPECT_TRUE(job.at("resultId").is_null());
  EXPECT_EQ(Listed(Doc("Repository", s.repoA), "virtualDiskIds").size(), before + 1);
}

TEST_F(SimVariantsTest, LateLockFailureTakesTheTypeOfTheVariant) {
  ovmsim::Fault late;
  late.method = "DELETE";
  late.pathPattern = "Repository/.*/VirtualDisk/.*";
  // Set once without a limit on its uses, the fault serves both rounds; changing the variants does
  // not remove it.
  late.lateLock = true;
  sim().AddFault(late);
  // Pairs a set of variants with the error type expected. Without a variant the type is LOCK, with
  // late-lock-type it is SERVER, while the message reads the same in both.
  for (const auto& [variants, type] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "LOCK"}, {{"late-lock-type"}, "SERVER"}}) {
    ASSERT_TRUE(sim().SetVariants(variants));
    // The spare disk is mapped nowhere, so nothing but the fault keeps it from being deleted.
    const object job = Ended("DELETE", "Repository/" + s.repoA + "/VirtualDisk/" + s.spare);
    EXPECT_EQ(job.at("jobRunState"), "FAILURE");
    EXPECT_EQ(Str(job.at("error").at("type")), type);
    EXPECT_NE(Message(job).find("OVMAPI_A019E"), std::string::npos) << Message(job);
    EXPECT_NE(Message(job).find("late lock exception"), std::string::npos) << Message(job);
    EXPECT_TRUE(Has("VirtualDisk", s.spare));
  }
}

TEST_F(SimVariantsTest, JobsCarryNoSummary) {
  ASSERT_TRUE(sim().SetVariants({"no-summary"}));
  const object queued = Write("PUT", CloneLink(s.idle, s.pool, s.repoA, false));
  // Checked on a clone just queued, whose children would otherwise be reported through these very
  // members.
  EXPECT_FALSE(queued.contains("summaryDone") || queued.contains("jobSummaryState"));
  const object job = Ended("POST", "Repository/" + s.repoB + "/VirtualDisk?sparse=true",
                           {{"name", "n.img"}, {"size", kGiB}, {"diskType", "VIRTUAL_DISK"}});
  EXPECT_FALSE(job.contains("summaryDone") || job.contains("jobSummaryState"));
  const Reply list = Send("GET", "Job");
  // The list has to agree with the single documents, the manager's own way of listing jobs
  // included.
  for (const value& listed : list.json.as_array()) {
    EXPECT_FALSE(listed.as_object().contains("summaryDone"));
  }
  EXPECT_EQ(job.at("jobRunState"), "SUCCESS");
}

TEST_F(SimVariantsTest, SessionOfThreeCookiesNeedsTheThird) {
  ASSERT_TRUE(sim().SetVariants({"more-cookies"}));
  httplib::SSLClient client(host(), 7002);
  client.set_ca_cert_path(caFile().c_str());
  client.enable_server_certificate_verification(true);
  const std::string vms = std::string(kRestRoot) + "Vm";
  httplib::Headers login = {{"Accept", "application/json"}};
  client.set_basic_auth(user().c_str(), password().c_str());
  const httplib::Result first = client.Get(vms.c_str(), login);
  ASSERT_TRUE(first);
  // One string collects the whole session, the other leaves out the OVMROUTEID cookie, so they
  // differ by that pair alone.
  std::string known, all;
  for (size_t i = 0; i < first->get_header_value_count("Set-Cookie"); ++i) {
    const std::string cookie = first->get_header_value("Set-Cookie", i);
    const std::string pair = cookie.substr(0, cookie.find(';'));
    all += (all.empty() ? "" : "; ") + pair;
    if (pair.rfind("OVMROUTEID=", 0) != 0) known += (known.empty() ? "" : "; ") + pair;
  }
  // If the variant set no further cookie, both strings would be equal and the comparison below
  // would show nothing.
  ASSERT_NE(all, known) << "no third cookie";
  // A client without credentials, so the Cookie header is all that can authorise its requests.
  httplib::SSLClient again(host(), 7002);
  again.set_ca_cert_path(caFile().c_str());
  again.enable_server_certificate_verification(true);
  // The incomplete set goes first and gets 401. The complete one still works after that, so a
  // refused request does not end the session.
  for (const auto& [cookies, status] :
       std::vector<std::pair<std::string, int>>{{known, 401}, {all, 200}}) {
    const httplib::Result reply =
        again.Get(vms.c_str(), {{"Accept", "application/json"}, {"Cookie", cookies}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status) << cookies;
  }
}

TEST_F(SimVariantsTest, ErrorDocumentsCarryNoWsErrorCode) {
  ASSERT_TRUE(sim().SetVariants({"no-ws-error-code"}));
  ovmsim::Fault locked;
  locked.method = "GET";
  locked.pathPattern = "Server";
  locked.httpStatus = 409;
  // The message begins with a code, from which wsErrorCode would be taken without the variant; its
  // absence is thus due to the variant.
  locked.errorMessage = "GEN_000029:Object x of type Server could not be modified";
  sim().AddFault(locked);
  // One path meets the simulator's own error for an unknown object and the other the fault's, so
  // both sources of error documents are covered.
  for (const char* path : {"Vm/no-such-vm", "Server"}) {
    SCOPED_TRACE(path);
    const Reply reply = Send("GET", path);
    EXPECT_GE(reply.status, 400);
    ASSERT_TRUE(reply.json.is_object()) << reply.body;
    EXPECT_FALSE(reply.json.get_object().contains("wsErrorCode")) << reply.body;
    EXPECT_TRUE(reply.json.get_object().contains("message"));
  }
}

// A fault's error document carries the code it is given, any code, beside
// a message taken as it is; or the code leading the message.
TEST_F(SimWritesTest, FaultDocumentsCarryTheirCode) {
  struct Case {
    const char* code;
    const char* message;
    const char* wsErrorCode;
    int64_t errorCode;
  };
  // A code given to the fault wins over one in the message, as the AUTH row shows; the last row
  // gives none, so the message's own code is used. The numeric errorCode is the digits of the
  // chosen code: GEN_000029 becomes 29.
  const Case cases[] = {
      {"GEN_000029", "Object x could not be modified", "GEN_000029", 29},
      {"AUTH_000005", "GEN_000002:not this one", "AUTH_000005", 5},
      {"", "GEN_000002:No such object", "GEN_000002", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this the fault of the previous row would still match the same request.
    sim().ClearFaults();
    ovmsim::Fault fault;
    fault.method = "GET";
    fault.pathPattern = "Server";
    fault.httpStatus = 400;
    fault.errorMessage = c.message;
    fault.wsErrorCode = c.code;
    sim().AddFault(fault);
    const Reply reply = Send("GET", "Server");
    EXPECT_EQ(reply.status, 400);
    ASSERT_TRUE(reply.json.is_object()) << reply.body;
    EXPECT_EQ(Str(reply.json.at("wsErrorCode")), c.wsErrorCode);
    EXPECT_EQ(reply.json.at("errorCode").to_number<int64_t>(), c.errorCode);
    EXPECT_EQ(Str(reply.json.at("message")), c.message);
  }
}

TEST_F(SimVariantsTest, RunStatesComeInAnotherCase) {
  ASSERT_TRUE(sim().SetVariants({"run-state-case"}));
  // The same states are RUNNING and STOPPED without the variant, so a client that compares them
  // has to ignore case.
  EXPECT_EQ(Str(Send("GET", "Vm/" + s.src).json.at("vmRunState")), "Running");
  EXPECT_EQ(Str(Send("GET", "Vm/" + s.idle).json.at("vmRunState")), "Stopped");
  // The rules the manager applies still hold: the VM runs.
  const object deleted = Ended("DELETE", "Vm/" + s.src);
  // The failure shows that the rule against deleting a running VM does not depend on how the state
  // is written in the answers.
  EXPECT_EQ(deleted.at("jobRunState"), "FAILURE");
}

TEST_F(SimVariantsTest, ChildChangeRaisesParentGenerationOnlyUnderTheVariant) {
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises);
    ASSERT_TRUE(sim().SetVariants(raises ? std::vector<std::string>{"child-generation"}
                                         : std::vector<std::string>{}));
    // Read again in each round, because the VM is the same one and the first round has already
    // given it a card.
    const int64_t before = Doc("Vm", s.idle).at("generation").to_number<int64_t>();
    const object made =
        Ended("POST", "Vm/" + s.idle + "/VirtualNic",
              {{"vmId", Ref("Vm", s.idle)}, {"networkId", Ref("Network", s.network)}});
    ASSERT_EQ(made.at("jobRunState"), "SUCCESS") << Message(made);
    const int64_t after = Doc("Vm", s.idle).at("generation").to_number<int64_t>();
    // The new card changes the VM's list of cards in both rounds, but the VM's own generation
    // rises by one only under the variant.
    EXPECT_EQ(after, raises ? before + 1 : before);
  }
}

TEST_F(SimVariantsTest, AllPlaysEveryVariantAndBadNamesChangeNothing) {
  ASSERT_TRUE(sim().SetVariants({"all"}));
  const std::vector<std::string> played = sim().Variants();
  // The single word stands for the whole table, so the number played must equal the table's size
  // even when variants are added to it.
  EXPECT_EQ(played.size(), ovmsim::VariantTable().size());
  const object job = NewDisk("all.img");
  // A sample of the variants seen working together: no summary, no result and run states in
  // another case.
  EXPECT_FALSE(job.contains("summaryDone"));
  EXPECT_TRUE(job.at("resultId").is_null());
  EXPECT_EQ(Str(Send("GET", "Vm/" + s.src).json.at("vmRunState")), "Running");

  std::string reason;
  // One good and one unknown name. The call is refused as a whole and the reason quotes the
  // unknown one, so the variants in force before it stay in force.
  EXPECT_FALSE(sim().SetVariants({"no-summary", "no-such"}, &reason));
  EXPECT_NE(reason.find("\"no-such\" is not a variant"), std::string::npos) << reason;
  EXPECT_EQ(sim().Variants(), played);
  ASSERT_TRUE(sim().SetVariants({}));
  EXPECT_TRUE(sim().Variants().empty());
  // No write came between the two readings of this VM, so the other case was a matter of how the
  // answer was written.
  EXPECT_EQ(Str(Send("GET", "Vm/" + s.src).json.at("vmRunState")), "RUNNING");
}
