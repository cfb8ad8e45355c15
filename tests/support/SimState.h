// What a simulator holds and what it was sent, in the forms tests compare:
// objects by name, the whole inventory as one value, requests by method and
// path. Shared by the reliability tests (faults, bad input, secrets,
// concurrency), which all check that the manager's side is as it should be.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "Simulator.h"

namespace ovmtest {

// The id of the first object of a type with that name ("" when none).
std::string SimIdOf(const ovmsim::Simulator& sim, const std::string& type, const std::string& name);
// The stored document (empty when there is none).
boost::json::object SimDocument(const ovmsim::Simulator& sim, const std::string& type,
                                const std::string& id);
bool SimHas(const ovmsim::Simulator& sim, const std::string& type, const std::string& id);

// Every object but the jobs: what a failed call must leave as it found it
// (a refused write still leaves its job behind, as the manager does).
boost::json::object SimObjects(const ovmsim::Simulator& sim);
// The type/id of every object present in one state and not in the other,
// "+" for added and "-" for removed, and "~" for a changed document.
std::vector<std::string> SimDifferences(const boost::json::object& before,
                                        const boost::json::object& after);

// Requests of that method ("" for any) whose path below the REST root
// matches the pattern (a whole-path regex, query included).
std::vector<ovmsim::RecordedRequest> SimSent(const ovmsim::Simulator& sim,
                                             const std::string& method, const std::string& pattern);
// Waits until every job is done with its children (summaryDone), as after
// a killed client whose jobs go on; false when some still run at the
// deadline.
bool SimJobsSettled(const ovmsim::Simulator& sim, int timeoutMs);
// Requests that change something (every method but GET).
size_t SimWrites(const ovmsim::Simulator& sim);

}  // namespace ovmtest
