/*
 * Routes a REST request to its handler by walking the rows in the order they were added, so a
 * specific shape must be added before a wider one that also fits. Match joins the path test of
 * Fits with the method test of Serves, and both Kept and Dispatch go through it, so they agree on
 * the row. Only when no row matches does Dispatch test the paths alone, to tell a wrong method
 * from an unknown path.
 */
#include "Dispatcher.h"

#include <algorithm>

#include "Documents.h"

namespace ovmsim {
namespace {

// A "**" ends the comparison at once, so it only counts as the last entry and needs a segment at
// its own position: {"Vm", "**"} fits Vm/1/x but not Vm alone. Without it the lengths must be
// equal.
bool Fits(const PathShape& shape, const std::vector<std::string>& path) {
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == "**") {
      return i + 1 == shape.size() && path.size() > i;
    }
    if (i >= path.size() || (shape[i] != "*" && shape[i] != path[i])) {
      return false;
    }
  }
  return path.size() == shape.size();
}

}  // namespace

bool Serves(const std::string& rowMethod, const std::string& method) {
  return rowMethod == method || (rowMethod == "GET" && method == "HEAD");
}

std::string AllowOf(const std::vector<std::string>& rowMethods) {
  std::vector<std::string> allowed;
  for (const std::string& rowMethod : rowMethods) {
    for (const std::string& method : rowMethod == "GET" ? std::vector<std::string>{"GET", "HEAD"}
                                                        : std::vector<std::string>{rowMethod}) {
      // Each method keeps the place where it first came up: rows GET, PUT, GET give "GET, HEAD,
      // PUT".
      if (std::find(allowed.begin(), allowed.end(), method) == allowed.end()) {
        allowed.push_back(method);
      }
    }
  }
  std::string allow;
  for (const std::string& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
  return allow;
}

RestResponse Answer(int status, boost::json::value body) {
  RestResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string JoinedPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& segment : path) {
    joined += (joined.empty() ? "" : "/") + segment;
  }
  return joined;
}

RestResponse NoResource(const RestRequest& request) {
  return Answer(
      404, ErrorDocument("GEN_000002", request.path.empty() || request.path[0].empty()
                                           ? "No resource given below the REST root"
                                           : "No resource exists at " + JoinedPath(request.path)));
}

void Dispatcher::Add(const std::string& method, PathShape shape, ResourceHandler handler,
                     bool kept) {
  rows_.push_back({method, std::move(shape), std::move(handler), kept});
}

const Dispatcher::Row* Dispatcher::Match(const RestRequest& request) const {
  for (const Row& row : rows_) {
    if (Fits(row.shape, request.path) && Serves(row.method, request.method)) {
      return &row;
    }
  }
  return nullptr;
}

bool Dispatcher::Kept(const RestRequest& request) const {
  const Row* row = Match(request);
  return row != nullptr && row->kept;
}

std::vector<Dispatcher::Route> Dispatcher::Routes() const {
  std::vector<Route> routes;
  for (const Row& row : rows_) routes.push_back({row.method, row.shape});
  return routes;
}

RestResponse Dispatcher::Dispatch(const RestRequest& request) const {
  if (const Row* row = Match(request)) {
    return row->handler(request);
  }
  std::vector<std::string> methods;
  for (const Row& row : rows_) {
    if (Fits(row.shape, request.path)) methods.push_back(row.method);
  }
  // When no shape fits the path the list is empty and so is this text, which makes the answer a
  // 404 instead of a 405.
  const std::string allow = AllowOf(methods);
  if (allow.empty()) {
    return NoResource(request);
  }
  RestResponse refused =
      Answer(405, ErrorDocument("", "Method " + request.method + " is not allowed on " +
                                        JoinedPath(request.path)));
  refused.headers.emplace_back("Allow", allow);
  return refused;
}

}  // namespace ovmsim
