/*
 * Reads a simulator's inventory and its recorded requests, for tests to compare. A test takes
 * SimObjects before and after a call and gives both to SimDifferences, which flattens each state
 * into type/id keys and matches them. SimObjects leaves the jobs out; SimJobsSettled polls them,
 * so a test can wait for running work before it takes the second state.
 */
#include "SimState.h"

#include <chrono>
#include <regex>
#include <thread>

#include "Inventory.h"

namespace ovmtest {

namespace json = boost::json;

std::string SimIdOf(const ovmsim::Simulator& sim, const std::string& type,
                    const std::string& name) {
  for (const std::string& id : sim.inventory().Ids(type)) {
    json::object document;
    // An id whose document is gone between Ids and Get is passed over.
    if (sim.inventory().Get(type, id, &document) &&
        ovmsim::StringMember(document, "name") == name) {
      return id;
    }
  }
  return "";
}

json::object SimDocument(const ovmsim::Simulator& sim, const std::string& type,
                         const std::string& id) {
  json::object document;
  sim.inventory().Get(type, id, &document);
  return document;
}

bool SimHas(const ovmsim::Simulator& sim, const std::string& type, const std::string& id) {
  json::object document;
  return sim.inventory().Get(type, id, &document);
}

json::object SimObjects(const ovmsim::Simulator& sim) {
  json::object state = json::parse(sim.inventory().ExportSeed()).as_object();
  state.erase("Job");
  return state;
}

namespace {

// type/id -> document of one exported state.
std::vector<std::pair<std::string, const json::object*>> Entries(const json::object& state) {
  // The pointers lead into state, which must outlive the result.
  std::vector<std::pair<std::string, const json::object*>> entries;
  for (const auto& type : state) {
    const json::array* documents = type.value().if_array();
    if (documents == nullptr) {
      continue;
    }
    for (const json::value& document : *documents) {
      if (const json::object* object = document.if_object()) {
        const json::value* id = object->if_contains("id");
        const json::value* value =
            id != nullptr && id->is_object() ? id->get_object().if_contains("value") : nullptr;
        // A document without a string at id.value is still listed, as "Vm/?" for type Vm.
        const std::string key =
            std::string(type.key()) + "/" +
            (value != nullptr && value->is_string() ? std::string(value->get_string())
                                                    : std::string("?"));
        entries.emplace_back(key, object);
      }
    }
  }
  return entries;
}

}  // namespace

// Removed and changed objects come first, in the order of before, then added ones in the order of
// after. Vm/1 and Vm/2 against a changed Vm/2 and a new Vm/3 give -Vm/1, ~Vm/2, +Vm/3.
std::vector<std::string> SimDifferences(const json::object& before, const json::object& after) {
  std::vector<std::string> differences;
  const auto old = Entries(before);
  const auto now = Entries(after);
  for (const auto& [key, document] : old) {
    bool found = false;
    for (const auto& [otherKey, other] : now) {
      if (otherKey == key) {
        found = true;
        // Compares by value; the order of the members in an object makes no difference.
        if (*other != *document) {
          differences.push_back("~" + key);
        }
        break;
      }
    }
    if (!found) {
      differences.push_back("-" + key);
    }
  }
  for (const auto& [key, document] : now) {
    bool found = false;
    for (const auto& [otherKey, other] : old) {
      found = found || otherKey == key;
    }
    if (!found) {
      differences.push_back("+" + key);
    }
  }
  return differences;
}

std::vector<ovmsim::RecordedRequest> SimSent(const ovmsim::Simulator& sim,
                                             const std::string& method,
                                             const std::string& pattern) {
  std::vector<ovmsim::RecordedRequest> result;
  // The pattern is joined to the root as text, so alternatives need parentheses, as in
  // "(Vm|Server)". "Vm/[^/]+" matches the path Vm/12 but not Vm/12/start.
  const std::regex re("/ovm/core/wsapi/rest/" + pattern);
  for (const auto& request : sim.Requests()) {
    if ((method.empty() || request.method == method) && std::regex_match(request.target, re)) {
      result.push_back(request);
    }
  }
  return result;
}

size_t SimWrites(const ovmsim::Simulator& sim) {
  size_t count = 0;
  for (const auto& request : sim.Requests()) {
    count += request.method != "GET";
  }
  return count;
}

bool SimJobsSettled(const ovmsim::Simulator& sim, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool running = false;
    for (const std::string& id : sim.inventory().Ids("Job")) {
      json::object job;
      if (!sim.inventory().Get("Job", id, &job)) continue;
      const json::value* done = job.if_contains("summaryDone");
      // A job counts as running until summaryDone is there and true; a missing or non-boolean
      // member does not pass for done.
      running = running || done == nullptr || !done->is_bool() || !done->as_bool();
    }
    if (!running) return true;
    // Checked after a full look at the jobs, so even a timeout of 0 looks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ovmtest
