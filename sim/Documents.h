// Documents in the real manager's form: id objects with absolute,
// percent-encoded links, the members every object starts with, error
// documents, and the container's own HTML and XML answers.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovmsim {

// "com.oracle.ovm.mgr.ws.model.<type>"
std::string ModelType(const std::string& type);
// The <type> of such a text; "" for any other text.
std::string TypeOfModel(std::string_view modelType);

// One path segment as the manager encodes it in links: unreserved
// characters, sub-delimiters, ':' and '@' stay; everything else (' ', '/',
// '%', '?', '#', bytes above 0x7f, ...) becomes %XX.
std::string PercentEncodeSegment(const std::string& raw);
// %XX sequences decoded; a malformed one is kept as it is.
std::string PercentDecode(const std::string& text);

// baseUrl + "/" + type + "/" + encoded id. baseUrl is the REST root the
// manager names itself by ("https://host:port/ovm/core/wsapi/rest").
std::string ObjectUri(const std::string& baseUrl, const std::string& type, const std::string& id);

// {"type", "value", "uri", "name"}; a name of nullopt is written null.
boost::json::object IdObject(const std::string& type, const std::string& value,
                             const std::optional<std::string>& name, const std::string& baseUrl);

// The members every object starts with, in the manager's order: id, name,
// description, locked, readOnly, generation, userData, resourceGroupIds.
boost::json::object ObjectHeader(const std::string& type, const std::string& id,
                                 const std::string& name, const std::string& baseUrl,
                                 int64_t generation = 0);

// The error document of a failed request: "message" (code + ":" + text when
// there is a code), "errorCode" (the code's number, null without a code),
// "cause" (null) and "wsErrorCode" (null without a code).
boost::json::object ErrorDocument(const std::string& wsErrorCode, const std::string& text);
// GEN_000002, "No object of type <type> with id <id> exists".
boost::json::object ObjectNotFound(const std::string& type, const std::string& id);

// The page a servlet container shows for an HTTP error ("Error 401--Unauthorized").
std::string ContainerErrorPage(int status, const std::string& reason);

// A value from a request or a seed as an error message shows it: as JSON
// (control characters escaped), cut after 64 characters.
std::string Shown(const boost::json::value& v);

// The first key an object of the JSON text holds twice (decoded), or
// nullopt when none is; the text must already have parsed as JSON. A
// parser keeps one of the two silently, so a control body or a seed that
// says two things is refused instead.
std::optional<std::string> DuplicateKey(const std::string& jsonText);

// A plain XML rendering, for clients that do not ask for JSON.
std::string ToXml(const boost::json::value& value, const std::string& rootName);

}  // namespace ovmsim
