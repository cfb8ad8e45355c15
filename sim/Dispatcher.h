// Routing below the REST root: a resource family registers under its type
// name ("Manager", "Vm", ...) and answers the requests whose first path
// segment names it. Handlers run under the simulator's lock, one at a time.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ovmsim {

struct RestRequest {
  std::string method;                             // "GET", "POST", "PUT", "DELETE", ...
  std::vector<std::string> path;                  // decoded segments below the REST root
  std::multimap<std::string, std::string> query;  // decoded
  std::string body;
  std::string baseUrl;  // the REST root as the client addressed it, for links
};

struct RestResponse {
  int status = 200;
  boost::json::value body;
  // A text answer instead ("Vm/{id}/cfgFileContent"): when contentType is
  // set, text is sent as it is with that Content-Type and body is unused.
  std::string contentType;
  std::string text;
};

RestResponse Answer(int status, boost::json::value body);

using ResourceHandler = std::function<RestResponse(const RestRequest&)>;

class Dispatcher {
 public:
  void Register(const std::string& type, ResourceHandler handler);
  // The bare root and unknown types answer 404 with an error document.
  RestResponse Dispatch(const RestRequest& request) const;

 private:
  std::map<std::string, ResourceHandler> handlers_;
};

// GET "Type" (every object), "Type/id" (their id objects) and "Type/{id}"
// (one object, or 404 GEN_000002) over the objects of one type, each built
// with an "id" member for this request. Other methods answer 405.
RestResponse ServeObjects(const RestRequest& request, const std::string& type,
                          const std::vector<boost::json::object>& objects);

}  // namespace ovmsim
