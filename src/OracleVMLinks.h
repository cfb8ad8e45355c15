// How the library names things on the manager: the origin given to Connect,
// the REST root under it, resource paths filled from patterns and ids, and
// the rule for which ids can stand in a link. Every link the library sends
// is built or checked here.
#pragma once

#include <string>
#include <vector>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Links {

// The path every resource lives under.
extern const char kRestRoot[];     // "/ovm/core/wsapi/rest"
extern const char kDefaultPort[];  // "7002"

// "https://host:port" for "host", "host:port", "[v6addr]" or "[v6addr]:port"
// (a bare IPv6 address is bracketed); the port defaults to 7002. False, with
// the reason, for an empty host, a bad port, or a character that would change
// what the URL names ('/', '?', '#', '@', blanks, controls).
bool OriginOf(const std::string& host, std::string& origin, std::string& reason);

// The URL sent for link. A path relative to the REST root goes under origin.
// An absolute link ("http://" or "https://", any case) whose path lies under
// the REST root is sent to origin too, keeping its path and query: the
// manager may write another host into its links (its address behind a
// proxy, NAT or DNS alias) than the one the caller connected to, and only
// the connected origin gets the session and the credentials. Any other
// absolute link (another scheme such as "file:" or "ftp:", or "//host"),
// a "." or ".." segment, a fragment, a blank or a control
// character is refused with the reason.
bool UrlFor(const std::string& origin, const std::string& link, std::string& url,
            std::string& reason);

// Fills the "%s" places of format with ids, in order. An id placed after the
// '?' is encoded as a query value, any other as one path segment, so an id
// cannot change which resource is named; real ids go out unchanged. Refused,
// with "Invalid object id [...]" as the reason: an empty id anywhere (in a
// path it would name the parent collection) and ".", ".." or "id" as a path
// segment (a URL normaliser takes the first two as this and the parent
// resource; "Type/id" is a type's id list). No manager object has such ids.
bool Path(const char* format, const std::vector<std::string>& ids, std::string& path,
          std::string& reason);

}  // namespace Links
}  // namespace OracleVMSDKWrapper
