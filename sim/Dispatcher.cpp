#include "Dispatcher.h"

#include "Documents.h"

namespace ovmsim {
namespace {

std::string JoinedPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& segment : path) {
    joined += (joined.empty() ? "" : "/") + segment;
  }
  return joined;
}

std::string IdValue(const boost::json::object& object) {
  const auto* id = object.if_contains("id");
  if (id == nullptr || !id->is_object()) {
    return "";
  }
  const auto* value = id->get_object().if_contains("value");
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : "";
}

}  // namespace

RestResponse Answer(int status, boost::json::value body) {
  RestResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

void Dispatcher::Register(const std::string& type, ResourceHandler handler) {
  handlers_[type] = std::move(handler);
}

RestResponse Dispatcher::Dispatch(const RestRequest& request) const {
  if (request.path.empty() || request.path[0].empty()) {
    return Answer(404, ErrorDocument("GEN_000002", "No resource given below the REST root"));
  }
  const auto found = handlers_.find(request.path[0]);
  if (found == handlers_.end()) {
    return Answer(404,
                  ErrorDocument("GEN_000002", "No resource exists at " + JoinedPath(request.path)));
  }
  return found->second(request);
}

RestResponse ServeObjects(const RestRequest& request, const std::string& type,
                          const std::vector<boost::json::object>& objects) {
  if (request.method != "GET" && request.method != "HEAD") {
    return Answer(405, ErrorDocument("", "Method " + request.method + " is not allowed on " +
                                             JoinedPath(request.path)));
  }
  if (request.path.size() == 1) {
    return Answer(200, boost::json::array(objects.begin(), objects.end()));
  }
  if (request.path.size() == 2 && request.path[1] == "id") {
    boost::json::array ids;
    for (const auto& object : objects) {
      if (const auto* id = object.if_contains("id")) {
        ids.push_back(*id);
      }
    }
    return Answer(200, std::move(ids));
  }
  if (request.path.size() == 2) {
    for (const auto& object : objects) {
      if (IdValue(object) == request.path[1]) {
        return Answer(200, object);
      }
    }
    return Answer(404, ObjectNotFound(type, request.path[1]));
  }
  return Answer(404,
                ErrorDocument("GEN_000002", "No resource exists at " + JoinedPath(request.path)));
}

}  // namespace ovmsim
