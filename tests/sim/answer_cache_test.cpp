// The simulator's kept answers against fresh ones: random writes of every
// kind (REST writes and their jobs, timed or counted by polls, aborts,
// faults that fail a job, the run state, documents and seeds put from
// outside), each followed by reads of targets read before. A read that a
// kept answer serves must be what a fresh build of it gives at that moment:
// a target with a query of its own is never kept before, so it is built.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Inventory.h"
#include "SimFixture.h"

namespace {

const std::string kRoot = "/ovm/core/wsapi/rest/";

class AnswerCacheTest : public ovmtest::SimFixture {
 protected:
  std::unique_ptr<httplib::SSLClient> Client() {
    auto client = std::make_unique<httplib::SSLClient>(host(), 7002);
    client->set_ca_cert_path(caFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    client->set_basic_auth(user(), password());
    return client;
  }
};

bool Took(const httplib::Result& result) { return result && result->status == 200; }

std::string Pick(std::mt19937& random, const std::vector<std::string>& from) {
  if (from.empty()) return "";
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
}

TEST_F(AnswerCacheTest, EveryKeptAnswerIsWhatAFreshBuildGivesAfterRandomWrites) {
  auto client = Client();
  std::mt19937 random(25);
  const httplib::Headers json = {{"Accept", "application/json"}};
  const httplib::Headers xml = {{"Accept", "application/xml"}};
  const httplib::Headers gzip = {{"Accept", "application/json"}, {"Accept-Encoding", "gzip"}};
  int fresh = 0;
  size_t accepted = 0;  // writes the simulator took
  size_t compared = 0;
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<std::string> vms = sim().inventory().Ids("Vm");
    const std::vector<std::string> jobs = sim().inventory().Ids("Job");
    const std::vector<std::string> repos = sim().inventory().Ids("Repository");
    const std::string vm = Pick(random, vms);
    switch (std::uniform_int_distribution<int>(0, 11)(random)) {
      case 0:
      case 1: {  // a modify, its job timed or ending at once
        sim().SetJobDurationMs(std::uniform_int_distribution<int>(0, 1)(random) * 40);
        boost::json::object doc;
        if (!sim().inventory().Get("Vm", vm, &doc)) break;
        const boost::json::object body = {
            {"id", doc["id"]}, {"name", doc["name"]}, {"description", "d" + std::to_string(step)}};
        accepted += Took(client->Put((kRoot + "Vm/" + vm).c_str(), json,
                                     boost::json::serialize(body), "application/json"));
        break;
      }
      case 2:  // a power change
        accepted += Took(client->Put(
            (kRoot + "Vm/" + vm + "/" + Pick(random, {"start", "stop", "kill"})).c_str(), json, "",
            "application/json"));
        break;
      case 3: {  // a new disk in a repository, or its removal
        const boost::json::object body = {{"name", "disk" + std::to_string(step)},
                                          {"size", 1073741824},
                                          {"diskType", "VIRTUAL_DISK"}};
        accepted += Took(
            client->Post((kRoot + "Repository/" + Pick(random, repos) + "/VirtualDisk").c_str(),
                         json, boost::json::serialize(body), "application/json"));
        break;
      }
      case 4:  // jobs that end at their third read
        sim().SetJobPolls(3);
        accepted +=
            Took(client->Put((kRoot + "Vm/" + vm + "/stop").c_str(), json, "", "application/json"));
        break;
      case 5:
        accepted += Took(client->Put((kRoot + "Job/" + Pick(random, jobs) + "/abort").c_str(), json,
                                     "", "application/json"));
        break;
      case 6: {  // a fault fails the next write's job
        ovmsim::Fault fault;
        fault.method = "PUT";
        fault.pathPattern = "Vm/.*";
        fault.jobError = "failed on purpose";
        fault.times = 1;
        sim().AddFault(fault);
        accepted += Took(
            client->Put((kRoot + "Vm/" + vm + "/start").c_str(), json, "", "application/json"));
        break;
      }
      case 7:  // the engine held, then let go
        sim().SetManagerRunState(sim().ManagerRunState() == "STARTING" ? "RUNNING" : "STARTING");
        break;
      case 8: {  // a document put from outside
        boost::json::object doc;
        if (sim().inventory().Get("Vm", vm, &doc)) {
          doc["description"] = "outside " + std::to_string(step);
          sim().inventory().Put("Vm", doc);
        }
        break;
      }
      case 9:
        if (step % 7 == 0) {
          ovmsim::SiteProportions shape;
          shape.vms = std::uniform_int_distribution<int>(3, 12)(random);
          std::string error;
          ASSERT_TRUE(sim().LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
        }
        break;
      case 10:  // time passes for timed jobs
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      default:
        break;
    }
    if (sim().ManagerRunState() != "STARTING" && step % 5 == 0) {
      sim().SetJobDurationMs(0);
    }
    const std::vector<std::string> nowVms = sim().inventory().Ids("Vm");
    const std::vector<std::string> nowJobs = sim().inventory().Ids("Job");
    const std::string someVm = nowVms.empty() ? "none" : nowVms.front();
    const std::string lastJob = nowJobs.empty() ? "none" : nowJobs.back();
    const std::vector<std::string> targets = {"Vm",
                                              "Job",
                                              "VirtualDisk",
                                              "Vm/id",
                                              "Vm/" + someVm,
                                              "Vm/" + someVm + "/VirtualNic",
                                              "Vm/" + someVm + "/cfgFileContent",
                                              "Job/" + lastJob};
    for (const std::string& target : targets) {
      for (const httplib::Headers* headers : {&json, &xml, &gzip}) {
        const std::string path = kRoot + target;
        // The fresh build before and after the kept read: a job that moves
        // on between them (a timer, or one of these reads as its poll)
        // moves at most once, so the kept read is one of them.
        auto before = client->Get((path + "?fresh=" + std::to_string(++fresh)).c_str(), *headers);
        auto kept = client->Get(path.c_str(), *headers);
        auto after = client->Get((path + "?fresh=" + std::to_string(++fresh)).c_str(), *headers);
        ASSERT_TRUE(before && kept && after);
        if (kept->status != 200) continue;
        ++compared;
        EXPECT_TRUE(kept->body == before->body || kept->body == after->body)
            << target << "\nkept:  " << kept->body.substr(0, 600)
            << "\nfresh: " << after->body.substr(0, 600);
      }
    }
  }
  EXPECT_GT(compared, 1500u);
  EXPECT_GT(accepted, 30u);
}

}  // namespace
