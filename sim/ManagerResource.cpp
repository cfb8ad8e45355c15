/*
 * Builds the manager's own record from its in-memory state and answers reads of it with the same
 * ServeRead code that serves the inventory, by putting the one document into a store made for that
 * request.
 */
#include "ManagerResource.h"

#include <chrono>

#include "Documents.h"
#include "Inventory.h"
#include "ReadRoutes.h"

namespace ovmsim {

bool IsManagerRunState(const std::string& state) {
  static const char* const kStates[] = {"STARTING", "RUNNING", "STOPPING", "STOPPED"};
  for (const char* known : kStates) {
    if (state == known) {
      return true;
    }
  }
  return false;
}

boost::json::object ManagerDocument(const ManagerState& state, const std::string& baseUrl) {
  using namespace std::chrono;
  boost::json::object manager = ObjectHeader("Manager", state.id, state.name, baseUrl);
  manager["managerUuid"] = state.id;
  manager["managerVersion"] = state.version;
  manager["managerRunState"] = state.runState;
  manager["managerTime"] =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return manager;
}

RestResponse ServeManager(const RestRequest& request, const ManagerState& state) {
  Inventory::Store store;
  // ServeRead sets the links of id objects anew from request.baseUrl.
  store.Put("Manager", ManagerDocument(state, kStoredRestRoot));
  return ServeRead(store, request);
}

}  // namespace ovmsim
