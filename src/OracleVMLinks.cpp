/*
 * Turns host text, links and object ids into the addresses that requests go to, and refuses input
 * that could name something else. OriginOf builds scheme, host and port; Path fills a pattern with
 * ids and yields a path relative to the REST root; UrlFor takes such a path, or an absolute link,
 * and places it under the origin. On refusal the three return false with a reason and leave their
 * result argument untouched. No state is kept between calls.
 */
#include "OracleVMLinks.h"

#include <algorithm>
#include <cctype>

#include "StringUtil.h"

namespace OracleVMSDKWrapper {
namespace Links {

const char kRestRoot[] = "/ovm/core/wsapi/rest";
const char kDefaultPort[] = "7002";

namespace {

// Bytes are read as unsigned: as signed values, those from 0x80 up (UTF-8 text) would be negative
// and count as controls.
bool HasControlOrBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

bool ValidPort(const std::string& port) {
  // These checks must precede std::stoul, which throws on text without digits or out of range.
  // "65535" passes, "65536" and "0" fail the range, "+80" fails the digits.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::stoul(port);
  return value >= 1 && value <= 65535;
}

// "." or ".." as a whole segment of path (before any query).
bool HasDotSegment(const std::string& path) {
  const std::string segments = path.substr(0, path.find('?'));
  size_t start = 0;
  while (start <= segments.size()) {
    size_t end = segments.find('/', start);
    if (end == std::string::npos) {
      end = segments.size();
    }
    const std::string segment = segments.substr(start, end - start);
    if (segment == "." || segment == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool IsAbsolute(const std::string& link) {
  return StringUtil::CompareLeftNoCase(link, "https://") == 0 ||
         StringUtil::CompareLeftNoCase(link, "http://") == 0;
}

// A link naming its own scheme ("file:", "ftp:", "mailto:") or a host with no
// scheme ("//host/..."): not a path of the manager, whatever it holds.
bool HasOtherScheme(const std::string& link) {
  if (link.compare(0, 2, "//") == 0) return true;
  const size_t colon = link.find(':');
  // The colon marks a scheme only before any '/', '?' or '#': "file:x" has one, while "Vm/a:b"
  // stays a relative path.
  if (colon == std::string::npos || colon == 0 || link.find_first_of("/?#") < colon ||
      !std::isalpha(static_cast<unsigned char>(link[0]))) {
    return false;
  }
  return std::all_of(link.begin(), link.begin() + colon, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool OriginOf(const std::string& host, std::string& origin, std::string& reason) {
  std::string name = host;
  std::string port = kDefaultPort;
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) {
      reason = "Invalid manager host [" + host + "]: an IPv6 address needs its closing bracket";
      return false;
    }
    const std::string rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        reason = "Invalid manager host [" + host + "]";
        return false;
      }
      port = rest.substr(1);
    }
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    // Exactly one colon separates host and port. Two or more without brackets are taken as an IPv6
    // address, which then keeps the default port.
    port = name.substr(name.find(':') + 1);
    name = name.substr(0, name.find(':'));
  } else if (name.find(':') != std::string::npos) {
    name = "[" + name + "]";  // a bare IPv6 address
  }
  // The brackets come off for the emptiness test alone, so that "[]" is refused like an empty
  // host.
  const std::string bare = name[0] == '[' ? name.substr(1, name.size() - 2) : name;
  if (bare.empty() || HasControlOrBlank(name) ||
      name.find_first_of("/?#@\\%") != std::string::npos) {
    reason = "Invalid manager host [" + host + "]";
    return false;
  }
  if (!ValidPort(port)) {
    reason = "Invalid manager host [" + host + "]: the port must be a number from 1 to 65535";
    return false;
  }
  origin = "https://" + name + ":" + port;
  return true;
}

bool UrlFor(const std::string& origin, const std::string& link, std::string& url,
            std::string& reason) {
  std::string path;
  if (IsAbsolute(link)) {
    const size_t authority = link.find("//") + 2;
    // Only what follows the authority is kept. The slash added to the root below makes
    // "/ovm/core/wsapi/restore" fail the prefix test.
    const size_t slash = link.find_first_of("/?#", authority);
    path = slash == std::string::npos ? std::string() : link.substr(slash);
    const std::string root = std::string(kRestRoot) + "/";
    if (path.compare(0, root.size(), root) != 0) {
      reason = "Link [" + link + "] is not under the manager's REST root; not followed";
      return false;
    }
  } else if (HasOtherScheme(link)) {
    reason = "Link [" + link + "] is not a link of the manager; not followed";
    return false;
  } else {
    path = std::string(kRestRoot) + "/" + link;
  }
  if (HasControlOrBlank(path) || path.find('#') != std::string::npos || HasDotSegment(path)) {
    reason = "Link [" + link + "] is not a resource link of the manager; not followed";
    return false;
  }
  url = origin + path;
  return true;
}

bool Path(const char* format, const std::vector<std::string>& ids, std::string& path,
          std::string& reason) {
  const std::string pattern(format);
  const size_t query = pattern.find('?');
  std::string out;
  size_t from = 0;
  for (const std::string& id : ids) {
    const size_t at = pattern.find("%s", from);
    if (at == std::string::npos) {
      break;
    }
    // With no '?' in the pattern, query is npos and the id counts as a path segment.
    const bool inQuery = query < at;
    if (id.empty() || (!inQuery && (id == "." || id == ".." || id == "id"))) {
      reason = "Invalid object id [" + id + "]";
      return false;
    }
    out += pattern.substr(from, at - from);
    out += inQuery ? StringUtil::EncodeQueryValue(id) : StringUtil::EncodePathSegment(id);
    // The search resumes behind the place just filled, in the pattern and not in the output, so a
    // "%s" inside an id is never filled.
    from = at + 2;
  }
  out += pattern.substr(from);
  path = out;
  return true;
}

}  // namespace Links
}  // namespace OracleVMSDKWrapper
