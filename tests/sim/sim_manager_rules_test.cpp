// The manager's rules the simulator follows, each shown over HTTPS: locks
// that last until the whole job is done, boolean parameters as the
// manager's Java layer reads them, jobs held while the manager starts, the
// manager's own job history, the whole surface (every link resolves), the
// whole modify and delete surface, and names that several objects share.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Documents.h"
#include "Inventory.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

namespace {

namespace json = boost::json;
using json::object;
using json::value;

// Requests whose path does not begin with a slash are appended to this root, so it has to keep its
// trailing slash; WalkEveryLink also uses it to recognise the manager's own links.
const std::string kRoot = "/ovm/core/wsapi/rest/";

// Status stays 0 when no answer came, and json is null both then and when the body does not parse,
// so reading a member of such a reply throws instead of yielding a default.
struct Reply {
  int status = 0;
  value json;
};

std::string Str(const value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }
// Yields an empty string when the document is no object or has no id object; an id object without
// a value member makes at() throw.
std::string IdOf(const value& document) {
  const value* id = document.is_object() ? document.get_object().if_contains("id") : nullptr;
  return id != nullptr && id->is_object() ? Str(id->get_object().at("value")) : "";
}
// Takes an object document. A member that is absent or null counts as an empty list, which suits
// references that a document may leave out.
std::vector<std::string> Listed(const value& document, const char* member) {
  std::vector<std::string> ids;
  const value* list = document.get_object().if_contains(member);
  if (list != nullptr && list->is_array()) {
    for (const value& ref : list->get_array()) ids.push_back(Str(ref.at("value")));
  }
  return ids;
}

class SimManagerRulesTest : public ovmtest::SimFixture {
 protected:
  void SetUp() override { StartSimulator(1); }

  // One client on one keep-alive connection, logged in once and replaying
  // both of the login's cookies, as a client that keeps its session does.
  httplib::SSLClient& Client() {
    // Built on first use, because the host and the certificate are known only once SetUp has
    // started the simulator. The first client exists just to log in with the user and password.
    if (!client_) {
      client_ = std::make_unique<httplib::SSLClient>(host(), 7002);
      client_->set_ca_cert_path(caFile().c_str());
      client_->enable_server_certificate_verification(true);
      client_->set_keep_alive(true);
      httplib::Headers login = {{"Accept", "application/json"}};
      client_->set_basic_auth(user(), password());
      auto answer = client_->Get(kRoot + "Manager", login);
      EXPECT_TRUE(answer && answer->status == 200);
      // Joins the name=value part of each Set-Cookie header and drops the attributes after the
      // first semicolon: "A=1; Path=/" and "B=2; Secure" become "A=1; B=2".
      std::string cookies;
      for (size_t i = 0; answer && i < answer->get_header_value_count("Set-Cookie"); ++i) {
        const std::string set = answer->get_header_value("Set-Cookie", i);
        cookies += (cookies.empty() ? "" : "; ") + set.substr(0, set.find(';'));
      }
      // The login client is replaced by one without credentials, so requests below the REST root
      // are authorised by the replayed cookies alone. The certificate settings belong to a client
      // object and must be repeated.
      client_ = std::make_unique<httplib::SSLClient>(host(), 7002);
      client_->set_ca_cert_path(caFile().c_str());
      client_->enable_server_certificate_verification(true);
      client_->set_keep_alive(true);
      client_->set_default_headers({{"Accept", "application/json"}, {"Cookie", cookies}});
    }
    return *client_;
  }

  // A request on a path below the REST root (or a control path, from "/").
  Reply Send(const std::string& method, const std::string& path, const std::string& body = "") {
    // A leading slash means that the path is already complete, as with the control paths and the
    // links taken from documents.
    const std::string target = path[0] == '/' ? path : kRoot + path;
    httplib::SSLClient& client = Client();
    // The control paths have no sessions: credentials every time.
    httplib::Headers headers;
    if (path[0] == '/')
      headers.insert(httplib::make_basic_authentication_header(user(), password()));
    httplib::Result result =
        method == "GET"    ? client.Get(target, headers)
        : method == "POST" ? client.Post(target, headers, body, "application/json")
        : method == "PUT"  ? client.Put(target, headers, body, "application/json")
                           : client.Delete(target, headers);
    Reply reply;
    // The failure recorded here does not end the test. The caller gets status 0 and null JSON, and
    // its own checks on those then fail or throw.
    if (!result) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return reply;
    }
    reply.status = result->status;
    // With an error code the parser reports a body that is not JSON without throwing, and the
    // reply then carries null in its place.
    json::error_code ec;
    reply.json = json::parse(result->body, ec);
    if (ec) reply.json = nullptr;
    return reply;
  }
  value Get(const std::string& path) {
    const Reply reply = Send("GET", path);
    EXPECT_EQ(reply.status, 200) << path << " " << json::serialize(reply.json);
    return reply.json;
  }
  // A write that is accepted: its job as queued.
  value Accepted(const std::string& method, const std::string& path, const std::string& body = "") {
    // A status of 200 means only that the job was taken. The job may still fail, so callers check
    // jobRunState as well.
    const Reply reply = Send(method, path, body);
    EXPECT_EQ(reply.status, 200) << method << " " << path << " " << json::serialize(reply.json);
    return reply.json;
  }
  value Poll(const value& job) { return Get("Job/" + IdOf(job)); }
  // Polled until the whole job is over.
  value Finished(const value& job) {
    value polled = job;
    // Reads the same job at most ten times. At one read a period two are enough, one for the job's
    // own part and one for its children; a job that is already over is not read at all.
    for (int i = 0; i < 10 && !(polled.is_object() && polled.at("summaryDone") == true); ++i) {
      polled = Poll(job);
    }
    EXPECT_EQ(polled.at("summaryDone"), true) << json::serialize(polled);
    return polled;
  }
  std::string Id(const std::string& type, const std::string& name) {
    const std::string id = ovmtest::SimIdOf(sim(), type, name);
    EXPECT_FALSE(id.empty()) << type << " " << name;
    return id;
  }
  std::string CloneLink(const std::string& vm, const std::string& createTemplate) {
    // An empty createTemplate leaves the parameter out of the link altogether, which is how the
    // table of boolean cases covers a parameter that is missing.
    return "Vm/" + vm + "/clone?serverPoolId=" + Id("ServerPool", "pool-prod") +
           "&repositoryId=" + Id("Repository", "repo-prod") +
           (createTemplate.empty() ? "" : "&createTemplate=" + createTemplate);
  }

 private:
  std::unique_ptr<httplib::SSLClient> client_;
};

// ---- locks ----------------------------------------------------------------

TEST_F(SimManagerRulesTest, ObjectsOfAJobStayLockedUntilItsChildrenAreDone) {
  const std::string source = Id("Vm", "app01");
  // With one read a period, the first poll ends the clone's own part and the second ends its
  // children. Everything checked between these two polls therefore sees the job half done.
  const value queued = Accepted("PUT", CloneLink(source, "false"));
  // The clone's own part ends; its children still copy the disks.
  const value done = Poll(queued);
  ASSERT_EQ(done.at("done"), true);
  ASSERT_EQ(done.at("summaryDone"), false);
  EXPECT_EQ(done.at("jobSummaryState"), "CHILD_RUNNING");
  // The result is named as soon as the parent's own part is done, so the client knows the clone's
  // id while its disks are still being copied.
  const std::string clone = Str(done.at("resultId").at("value"));
  ASSERT_FALSE(clone.empty());
  for (const std::string& vm : {source, clone}) {
    EXPECT_EQ(Get("Vm/" + vm).at("locked"), true) << vm;
  }
  // A client that acts on done alone meets the lock.
  value renamed = Get("Vm/" + clone);
  // This document is read while the clone is locked and sent again unchanged after the job. It is
  // accepted then, so the end of the job must not raise the clone's generation, or the write would
  // be refused as out of date.
  renamed.as_object()["name"] = "app01-copy";
  // All three are sent before any is checked, while the children still run: a start and a
  // modification of the clone, and a start of the source.
  const Reply refused[] = {Send("PUT", "Vm/" + clone + "/start"),
                           Send("PUT", "Vm/" + clone, json::serialize(renamed)),
                           Send("PUT", "Vm/" + source + "/start")};
  for (const Reply& reply : refused) {
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json.at("wsErrorCode"), "GEN_000029") << json::serialize(reply.json);
  }

  EXPECT_EQ(Poll(queued).at("summaryDone"), true);
  for (const std::string& vm : {source, clone}) {
    EXPECT_EQ(Get("Vm/" + vm).at("locked"), false) << vm;
  }
  EXPECT_EQ(Finished(Accepted("PUT", "Vm/" + clone, json::serialize(renamed))).at("jobRunState"),
            "SUCCESS");
  EXPECT_EQ(Get("Vm/" + clone).at("name"), "app01-copy");
}

// ---- boolean parameters ---------------------------------------------------------

TEST_F(SimManagerRulesTest, BooleanParametersAreTrueForTrueInAnyCaseOnly) {
  sim().SetJobPolls(0);  // every job is over when it is queued
  const std::string source = Id("Vm", "app01");
  const std::string repository = Id("Repository", "repo-prod");
  // Pairs a parameter's text with the truth expected of it. The rule is that of Java's
  // Boolean.parseBoolean: the word true in any case is true, and other text, "1" and "yes"
  // included, is false without an error.
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"True", true}, {"TRUE", true}, {"tRuE", true},   {"false", false},
      {"yes", false}, {"1", false},   {"", false},    {"truee", false},
  };
  for (const auto& [text, truth] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    // The first of two parameters tried with the same text. Whether the new VM is a template or an
    // ordinary stopped VM shows how createTemplate was read.
    const value cloned = Accepted("PUT", CloneLink(source, text));
    ASSERT_EQ(cloned.at("jobRunState"), "SUCCESS") << json::serialize(cloned);
    EXPECT_EQ(Get("Vm/" + Str(cloned.at("resultId").at("value"))).at("vmRunState"),
              truth ? "TEMPLATE" : "STOPPED");

    // The size is 1 GiB, 1073741824 bytes, which still fits a 32-bit int. The name carries the
    // text under test, so a failure can be traced to its row.
    const object disk = {
        {"name", std::string("flag-") + text},
        {"description", ""},
        {"size", 1 << 30},
        {"shareable", false},
        {"repositoryId",
         {{"type", "com.oracle.ovm.mgr.ws.model.Repository"}, {"value", repository}}}};
    // For the empty text the whole query is left out. A missing sparse parameter reads as false,
    // so that disk must take room at once.
    const std::string query = *text == '\0' ? "" : std::string("?sparse=") + text;
    const value made = Accepted("POST", "Repository/" + repository + "/VirtualDisk" + query,
                                json::serialize(disk));
    ASSERT_EQ(made.at("jobRunState"), "SUCCESS") << json::serialize(made);
    const value created = Get("VirtualDisk/" + Str(made.at("resultId").at("value")));
    // A sparse disk takes no room until it is written.
    EXPECT_EQ(created.at("onDiskSize").to_number<int64_t>() == 0, truth)
        << json::serialize(created);
  }
}

// ---- start-up -------------------------------------------------------------------

TEST_F(SimManagerRulesTest, JobsRequestedWhileTheManagerStartsWaitUntilItRuns) {
  const std::string vm = Id("Vm", "web01");
  // A control path, so Send leaves out the REST root and adds credentials. The body is the bare
  // state word, not a JSON string.
  ASSERT_EQ(Send("PUT", "/ovmsim/manager-run-state", "STARTING").status, 200);
  // The Manager resource answers with a list, hence the index before the member.
  EXPECT_EQ(Get("Manager").at(0).at("managerRunState"), "STARTING");
  // Accepted as a job that does not start; reads of it do not count.
  const value queued = Accepted("PUT", "Vm/" + vm + "/stop");
  EXPECT_EQ(queued.at("jobRunState"), "CREATED");
  // One read would normally end this job. Three reads that leave it CREATED show that the starting
  // manager holds it back, not a count that has yet to run out.
  for (int i = 0; i < 3; ++i) {
    const value job = Poll(queued);
    EXPECT_EQ(job.at("done"), false);
    EXPECT_EQ(job.at("jobRunState"), "CREATED");
  }
  EXPECT_EQ(Get("Vm/" + vm).at("vmRunState"), "RUNNING");
  // Timed jobs wait too.
  sim().SetJobDurationMs(0);
  // A duration of 0 gives the job no time of its own to wait for, so its CREATED state comes from
  // the manager's state.
  const value timed = Accepted("PUT", "Vm/" + Id("Vm", "web02") + "/stop");
  EXPECT_EQ(timed.at("jobRunState"), "CREATED");

  ASSERT_EQ(Send("PUT", "/ovmsim/manager-run-state", "RUNNING").status, 200);
  // Jobs are counted in reads again, so the single poll that follows is enough to end the held
  // stop.
  sim().SetJobPolls(1);
  const value ended = Poll(queued);
  EXPECT_EQ(ended.at("jobRunState"), "SUCCESS") << json::serialize(ended);
  EXPECT_EQ(Get("Vm/" + vm).at("vmRunState"), "STOPPED");
  value timedEnd = Poll(timed);
  // The timed job ends by the clock and not by a number of reads, so it is read until done, with a
  // bound of 500 that keeps a stuck job from hanging the test.
  for (int i = 0; i < 500 && timedEnd.at("done") != true; ++i) timedEnd = Poll(timed);
  EXPECT_EQ(timedEnd.at("jobRunState"), "SUCCESS");
}

// ---- job history ------------------------------------------------------------------

TEST_F(SimManagerRulesTest, JobListHoldsTheManagersOwnJobsAndTheUsersByLogin) {
  // Read before this test writes anything, so whatever it lists was started by the manager itself.
  // The list is also the base for the count at the end.
  const value history = Get("Job");
  ASSERT_FALSE(history.as_array().empty());
  for (const value& job : history.as_array()) {
    SCOPED_TRACE(IdOf(job));
    EXPECT_EQ(job.at("user"), "@OvmAdmin");
    EXPECT_NE(job.at("name"), job.at("description"));
    EXPECT_EQ(job.at("summaryDone"), true);
  }
  // rfind with position 0 looks for the prefix at the start only; a result of 0 means that the
  // name begins with it.
  EXPECT_EQ(Str(history.at(0).at("name")).rfind("StatsIntervalAdjusterTaskDbImpl_", 0), 0u);

  // A user's job names the login, its name its description; each change of
  // it raises its generation.
  const value queued = Accepted("PUT", "Repository/" + Id("Repository", "repo-lab") + "/refresh");
  EXPECT_EQ(Str(queued.at("user")), user());
  EXPECT_EQ(queued.at("name"), queued.at("description"));
  // Two reads give two snapshots: the first ends the refresh itself, the second ends its child.
  // Together with the queued job they show three stages, each of which must have a higher
  // generation than the one before.
  const value done = Poll(queued);
  const value summary = Poll(queued);
  ASSERT_EQ(done.at("done"), true);
  ASSERT_EQ(summary.at("summaryDone"), true);
  const int64_t generations[] = {queued.at("generation").to_number<int64_t>(),
                                 done.at("generation").to_number<int64_t>(),
                                 summary.at("generation").to_number<int64_t>()};
  EXPECT_LT(generations[0], generations[1]);
  EXPECT_LT(generations[1], generations[2]);
  EXPECT_EQ(Get("Job").as_array().size(), history.as_array().size() + 2);  // and its child
}

// ---- the whole surface ------------------------------------------------------------

void CollectUris(const value& node, std::set<std::string>& uris) {
  // Walks arrays and objects to any depth. A uri that is null goes down the other branch and adds
  // nothing, and the set drops duplicates, so a link that many documents share is fetched once.
  if (node.is_array()) {
    for (const value& item : node.get_array()) CollectUris(item, uris);
  } else if (node.is_object()) {
    for (const auto& member : node.get_object()) {
      if (member.key() == "uri" && member.value().is_string()) {
        uris.insert(Str(member.value()));
      } else {
        CollectUris(member.value(), uris);
      }
    }
  }
}

class SimSurfaceTest : public SimManagerRulesTest {
 protected:
  // Every list and id list, then every uri in any of their documents:
  // each answers 200. The lists' documents are checked for agreement by
  // `check`.
  void WalkEveryLink(const std::function<void(const std::map<std::string, value>&)>& check) {
    // The manager is not among the inventory's types here and is added by hand, so that its links
    // are followed too.
    std::vector<std::string> types = ovmsim::InventoryTypes();
    types.push_back("Manager");
    std::map<std::string, value> lists;
    std::set<std::string> uris;
    for (const std::string& type : types) {
      lists[type] = Get(type);
      // A fatal failure inside this helper leaves the helper only: the check is then not called,
      // but the test that called it goes on.
      ASSERT_TRUE(lists[type].is_array()) << type;
      CollectUris(lists[type], uris);
      CollectUris(Get(type + "/id"), uris);
    }
    const std::string origin = "https://" + host() + ":7002";
    std::vector<std::string> failed;
    for (const std::string& uri : uris) {
      // A link to another host or root is recorded and not fetched, since cutting the origin's
      // length off it would give a meaningless path.
      if (uri.rfind(origin + kRoot, 0) != 0) {
        failed.push_back("not the manager's own link: " + uri);
        continue;
      }
      // What remains after the origin begins with a slash, so Send takes it as a complete path.
      const Reply reply = Send("GET", uri.substr(origin.size()));
      if (reply.status != 200) failed.push_back(std::to_string(reply.status) + " " + uri);
    }
    // Guards against a walk that passes because it found hardly any links.
    EXPECT_GT(uris.size(), 100u);
    // The message is built only when the expectation fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << uris.size()
                                << " links fail, the first: " << failed.front();
    check(lists);
  }
};

// A file system lists exactly the mounts of it that the servers list.
void ExpectMountsAgree(const std::map<std::string, value>& lists) {
  // Collects the mounts as the servers list them, grouped by the file system each mount names. The
  // file systems' own lists are then compared with these groups, so a mount missing on either side
  // shows up.
  std::map<std::string, std::set<std::string>> byServers;  // file system -> mounts
  std::map<std::string, std::string> fileSystemOf;
  for (const value& mount : lists.at("FileSystemMount").as_array()) {
    fileSystemOf[IdOf(mount)] = Str(mount.at("fileSystemId").at("value"));
  }
  for (const value& server : lists.at("Server").as_array()) {
    for (const std::string& mount : Listed(server, "fileSystemMountIds")) {
      byServers[fileSystemOf[mount]].insert(mount);
    }
  }
  size_t mounted = 0;
  for (const value& fileSystem : lists.at("FileSystem").as_array()) {
    const std::vector<std::string> listed = Listed(fileSystem, "fileSystemMountIds");
    // Compared as sets, because the two sides need not agree on order. A file system that no
    // server mounts gets an empty set from the map and must list no mounts itself.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), byServers[IdOf(fileSystem)])
        << IdOf(fileSystem);
    mounted += listed.empty() ? 0 : 1;
  }
  EXPECT_GT(mounted, 0u);
}

TEST_F(SimSurfaceTest, EveryLinkOfTheDefaultSiteAnswers) {
  WalkEveryLink([&](const std::map<std::string, value>& lists) {
    ExpectMountsAgree(lists);
    for (const char* type :
         {"Cpu", "ControlDomain", "CpuCompatibilityGroup", "EthernetPort", "FileServerPlugin",
          "FileSystemMount", "ServerPoolPolicy", "StorageArray", "StorageArrayPlugin",
          "StorageInitiator", "VolumeGroup"}) {
      EXPECT_FALSE(lists.at(type).as_array().empty()) << type;
    }
    // A surface object names what links to it: a server's Cpu its server.
    const value& server = lists.at("Server").at(0);
    // The id goes into a path segment, so it is percent-encoded first; a character such as a slash
    // would otherwise change the path.
    const value cpu = Get("Cpu/" + ovmsim::PercentEncodeSegment(Listed(server, "cpuIds")[0]));
    EXPECT_EQ(cpu.at("serverId").at("value"), server.at("id").at("value"));
    EXPECT_TRUE(cpu.at("id").at("name").is_null());
    // Collections that hold nothing on this site.
    for (const char* empty : {"RepositoryExport", "Assembly", "StoragePath"}) {
      EXPECT_EQ(lists.at(empty), json::array()) << empty;
    }
  });
  const value osTypes = Get("Vm/SupportedOsTypes");
  ASSERT_TRUE(osTypes.at("strings").is_array());
  const value vms = Get("Vm");
  for (const value& vm : vms.as_array()) {
    // An operating system type that a VM carries has to be one the manager offers, or a client
    // could not send the VM's own document back with a listed type.
    const auto& names = osTypes.at("strings").as_array();
    EXPECT_NE(std::find(names.begin(), names.end(), vm.at("osType")), names.end())
        << vm.at("osType");
  }
}

TEST_F(SimSurfaceTest, EveryLinkOfAGeneratedThousandVmSiteAnswers) {
  std::string error;
  ASSERT_TRUE(sim().LoadSeed(ovmsim::Inventory::GenerateSeed(1000), &error)) << error;
  WalkEveryLink([&](const std::map<std::string, value>& lists) {
    // Exactly 1000 shows that the loaded seed replaced the default site and was not added to it.
    EXPECT_EQ(lists.at("Vm").as_array().size(), 1000u);
    ExpectMountsAgree(lists);
  });
}

// ---- the whole modify and delete surface --------------------------------------------

TEST_F(SimManagerRulesTest, EveryTypeIsModifiedByAPutOfTheWholeObject) {
  sim().SetJobPolls(0);
  const std::string web01 = Id("Vm", "web01");
  const value vm = Get("Vm/" + web01);
  struct Case {
    std::string type, id, member;
    value changed;
  };
  // The ids are looked up while the table is built, before any row renames an object. The row for
  // the disk gives it the name web01-logs, by which it is found after the loop.
  const Case cases[] = {
      {"VirtualDisk", Id("VirtualDisk", "web01-data1"), "name", "web01-logs"},
      {"VirtualNic", Listed(vm, "virtualNicIds")[0], "description", "front end"},
      {"VmDiskMapping", Listed(vm, "vmDiskMappingIds")[0], "diskWriteMode", "READ_ONLY"},
      {"ServerPool", Id("ServerPool", "pool-lab"), "name", "pool-test"},
      {"Repository", Id("Repository", "repo-lab"), "description", "lab images"},
      {"Vm", web01, "cpuCount", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string link = c.type + "/" + c.id;
    const value before = Get(link);
    value sent = before;
    sent.as_object()[c.member] = c.changed;
    const value job = Accepted("PUT", link, json::serialize(sent));
    EXPECT_EQ(job.at("jobRunState"), "SUCCESS") << json::serialize(job);
    EXPECT_EQ(Str(job.at("description")).rfind("Modify ", 0), 0u) << job.at("description");
    const value after = Get(link);
    EXPECT_EQ(after.at(c.member), c.changed);
    // One accepted write raises the generation by exactly one, which is what lets the next block
    // treat the document just sent as out of date.
    EXPECT_EQ(after.at("generation").to_number<int64_t>(),
              before.at("generation").to_number<int64_t>() + 1);

    // Out of date, another object's id, a member of the wrong kind.
    const Reply old = Send("PUT", link, json::serialize(sent));
    EXPECT_EQ(old.status, 409);
    EXPECT_EQ(old.json.at("wsErrorCode"), "GEN_000011");
    // Starts from the current document, so its generation is right and the foreign id is the one
    // thing left to refuse.
    value other = after;
    other.as_object()["id"].as_object()["value"] = "0004fb0000000000ffffffffffffffff";
    const Reply mismatched = Send("PUT", link, json::serialize(other));
    EXPECT_EQ(mismatched.status, 400);
    EXPECT_EQ(mismatched.json.at("wsErrorCode"), "GEN_000006");
    value wrongKind = after;
    wrongKind.as_object()["name"] = 7;
    EXPECT_EQ(Send("PUT", link, json::serialize(wrongKind)).status, 400);
  }
  // A new name reaches the links that name the object.
  const std::string disk = Id("VirtualDisk", "web01-logs");
  const value mapping =
      Get("VmDiskMapping/" + Listed(Get("VirtualDisk/" + disk), "vmDiskMappingIds")[0]);
  EXPECT_EQ(mapping.at("virtualDiskId").at("name"), "web01-logs");
}

TEST_F(SimManagerRulesTest, AMappingKeepsItsNameWhenItsDiskChanges) {
  sim().SetJobPolls(0);
  const std::string web01 = Id("Vm", "web01");
  std::string mappingId, iso;
  for (const std::string& id : Listed(Get("Vm/" + web01), "vmDiskMappingIds")) {
    const value mapping = Get("VmDiskMapping/" + id);
    const std::string disk = Str(mapping.at("virtualDiskId").at("value"));
    // The ISO is recognised by its id's last four characters. The length is tested first because
    // size() - 4 would wrap around for a shorter id and compare would throw.
    if (disk.size() > 4 && disk.compare(disk.size() - 4, 4, ".iso") == 0) {
      mappingId = id;
      iso = disk;
    }
  }
  ASSERT_FALSE(mappingId.empty());
  // The CD is ejected: the drive's mapping takes the empty CD drive.
  value ejected = Get("VmDiskMapping/" + mappingId);
  ejected.as_object()["virtualDiskId"] = {{"type", "com.oracle.ovm.mgr.ws.model.VirtualDisk"},
                                          {"value", "EMPTY_CDROM"}};
  EXPECT_EQ(
      Accepted("PUT", "VmDiskMapping/" + mappingId, json::serialize(ejected)).at("jobRunState"),
      "SUCCESS");
  const value after = Get("VmDiskMapping/" + mappingId);
  // The name was derived from the first disk's id and stays so, although the mapping now points to
  // the empty drive. A mapping's name therefore does not tell which disk it holds.
  EXPECT_EQ(Str(after.at("name")), "Mapping for disk Id (" + iso + ")");
  EXPECT_EQ(after.at("virtualDiskId").at("value"), "EMPTY_CDROM");
  // Both ends of the reference must follow the change: the ISO no longer lists the mapping, and
  // the empty drive lists it once.
  const std::vector<std::string> isoMappings =
      Listed(Get("VirtualDisk/" + iso), "vmDiskMappingIds");
  EXPECT_EQ(std::count(isoMappings.begin(), isoMappings.end(), mappingId), 0);
  const std::vector<std::string> empty = Listed(Get("VirtualDisk/EMPTY_CDROM"), "vmDiskMappingIds");
  EXPECT_EQ(std::count(empty.begin(), empty.end(), mappingId), 1);

  // A disk of the VM cannot be mapped into it twice.
  value twice = after;
  // Built on the document read after the ejection, so its generation is current. The write is
  // accepted over HTTP, and the rule then fails its job.
  twice.as_object()["virtualDiskId"] = {{"type", "com.oracle.ovm.mgr.ws.model.VirtualDisk"},
                                        {"value", Id("VirtualDisk", "web01-system")}};
  const value refused = Accepted("PUT", "VmDiskMapping/" + mappingId, json::serialize(twice));
  EXPECT_EQ(refused.at("jobRunState"), "FAILURE");
  EXPECT_NE(Str(refused.at("error").at("message")).find("OVMAPI_4037E"), std::string::npos);

  // A new target is held to the rules a new mapping meets: within the VM's
  // disk limit and not a slot another mapping takes.
  const int64_t limit = Get("Vm/" + web01).at("diskLimit").to_number<int64_t>();
  // Slots run from 0 to the limit less one, so the limit itself is the first slot too high, while
  // 0 is held by another mapping of the VM.
  for (const int64_t target : {limit, int64_t{0}}) {
    SCOPED_TRACE(target);
    value moved = Get("VmDiskMapping/" + mappingId);
    moved.as_object()["diskTarget"] = target;
    const value job = Accepted("PUT", "VmDiskMapping/" + mappingId, json::serialize(moved));
    EXPECT_EQ(job.at("jobRunState"), "FAILURE") << json::serialize(job);
    EXPECT_NE(Get("VmDiskMapping/" + mappingId).at("diskTarget"), target);
  }
}

TEST_F(SimManagerRulesTest, ACardIsDeletedFromItsVmAsAJob) {
  sim().SetJobPolls(0);
  const std::string web02 = Id("Vm", "web02");
  const std::vector<std::string> cards = Listed(Get("Vm/" + web02), "virtualNicIds");
  // Stops the test here if the count differs, since both cards are indexed below.
  ASSERT_EQ(cards.size(), 2u);
  const std::string network = Str(Get("VirtualNic/" + cards[1]).at("networkId").at("value"));
  // Only under its own VM.
  EXPECT_EQ(Send("DELETE", "Vm/" + Id("Vm", "web01") + "/VirtualNic/" + cards[1]).status, 404);

  const value job = Accepted("DELETE", "Vm/" + web02 + "/VirtualNic/" + cards[1]);
  EXPECT_EQ(job.at("jobRunState"), "SUCCESS") << json::serialize(job);
  EXPECT_EQ(Listed(Get("Vm/" + web02), "virtualNicIds"), std::vector<std::string>{cards[0]});
  // The network keeps its own list of cards, so the deletion has to be seen there as well as on
  // the VM.
  const std::vector<std::string> onNetwork = Listed(Get("Network/" + network), "virtualNicIds");
  EXPECT_EQ(std::count(onNetwork.begin(), onNetwork.end(), cards[1]), 0);
  EXPECT_EQ(Send("GET", "VirtualNic/" + cards[1]).status, 404);
}

// ---- names ---------------------------------------------------------------------------

TEST_F(SimManagerRulesTest, TwoVmsOfTheDefaultSiteShareANameAndALookupByItPicksNone) {
  std::vector<std::string> shared;
  const value vms = Get("Vm");
  for (const value& vm : vms.as_array()) {
    if (vm.at("name") == "batch-worker") shared.push_back(IdOf(vm));
  }
  ASSERT_EQ(shared.size(), 2u);
  // Goes through the client library and not through Send, because the rule for a name that two VMs
  // share is the library's.
  OracleVMSDKWrapper::COracleVMWrapper facade;
  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  OracleVMSDKWrapper::SVMInfoLib vm;
  EXPECT_FALSE(facade.GetVMInfo("batch-worker", "", vm, OracleVMSDKWrapper::VM_PROP_ALL));
  for (const std::string& id : shared) {
    // The error has to name both candidates, so that the caller can repeat the lookup with one of
    // their ids.
    EXPECT_NE(facade.GetLastError().find(id), std::string::npos) << facade.GetLastError();
  }
  // By id, each is found.
  EXPECT_TRUE(facade.GetVMInfo("", shared[1], vm, OracleVMSDKWrapper::VM_PROP_ALL))
      << facade.GetLastError();
  EXPECT_EQ(vm.id.value, shared[1]);
}

}  // namespace
