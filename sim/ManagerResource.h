// The "Manager" resource: the manager's own record.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "Dispatcher.h"

namespace ovmsim {

struct ManagerState {
  std::string id;  // also its managerUuid
  std::string name = "OVM Manager";
  std::string version = "3.3.3.1085";
  std::string runState = "RUNNING";
};

// The states a manager's managerRunState takes: "STARTING", "RUNNING",
// "STOPPING" and "STOPPED".
bool IsManagerRunState(const std::string& state);

// The record as GET "Manager" lists it; managerTime is now, in milliseconds.
boost::json::object ManagerDocument(const ManagerState& state, const std::string& baseUrl);

// Answers "Manager", "Manager/id" and "Manager/{id}".
RestResponse ServeManager(const RestRequest& request, const ManagerState& state);

}  // namespace ovmsim
