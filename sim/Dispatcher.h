// Routing below the REST root: rows of {method, path shape, handler}, the
// reads and the writes alike. Handlers run under the simulator's lock, one
// at a time.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Jobs.h"

namespace ovmsim {

struct RestRequest {
  std::string method;                             // "GET", "POST", "PUT", "DELETE", ...
  std::vector<std::string> path;                  // decoded segments below the REST root
  std::multimap<std::string, std::string> query;  // decoded
  std::string body;
  std::string baseUrl;  // the REST root that links in answers name
  JobFault jobFault;    // how a fault bends the job of this request's write
};

struct RestResponse {
  int status = 200;
  boost::json::value body;
  // A text answer instead ("Vm/{id}/cfgFileContent"): when contentType is
  // set, text is sent as it is with that Content-Type and body is unused.
  std::string contentType;
  std::string text;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

RestResponse Answer(int status, boost::json::value body);
// 404 GEN_000002 naming the path.
RestResponse NoResource(const RestRequest& request);
// "Vm/0004fb.../VmDiskMapping"
std::string JoinedPath(const std::vector<std::string>& path);

using ResourceHandler = std::function<RestResponse(const RestRequest&)>;

// Whether a row of rowMethod answers a request of method: a GET row answers
// HEAD too. Every table of routes (the REST rows, the control paths) reads it.
bool Serves(const std::string& rowMethod, const std::string& method);
// The "Allow" header of a path matched by rows of these methods: "GET, HEAD,
// PUT", each method once; "" for none.
std::string AllowOf(const std::vector<std::string>& rowMethods);

// Literal segments, "*" for any one segment, and "**" (last) for one
// segment or more.
using PathShape = std::vector<std::string>;

class Dispatcher {
 public:
  // A GET row answers HEAD as well. A kept row's answers depend on nothing
  // but the request and the inventory's documents, so that their text may
  // be kept while the documents stay as they were (AnswerCache.h).
  void Add(const std::string& method, PathShape shape, ResourceHandler handler, bool kept = false);
  // Whether the row that answers the request is a kept one.
  bool Kept(const RestRequest& request) const;
  // The first row, in the order added, whose shape and method match answers.
  // A path that rows match under other methods only answers 405 with the
  // "Allow" header listing them; any other path 404 with an error document.
  RestResponse Dispatch(const RestRequest& request) const;

  // The rows as added: method and path shape, the table Dispatch reads.
  struct Route {
    std::string method;
    PathShape shape;
  };
  std::vector<Route> Routes() const;

 private:
  struct Row {
    std::string method;
    PathShape shape;
    ResourceHandler handler;
    bool kept;
  };
  const Row* Match(const RestRequest& request) const;
  std::vector<Row> rows_;
};

}  // namespace ovmsim
