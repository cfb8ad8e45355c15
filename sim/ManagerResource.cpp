#include "ManagerResource.h"

#include <openssl/rand.h>

#include <chrono>

#include "Documents.h"

namespace ovmsim {

std::string NewManagerId() {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[8] = {};
  RAND_bytes(bytes, sizeof bytes);
  std::string id = "0004fb0000010000";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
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
  return ServeObjects(request, "Manager", {ManagerDocument(state, request.baseUrl)});
}

}  // namespace ovmsim
