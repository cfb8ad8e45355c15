// Links: the origin given to Connect, paths filled with ids, the one id rule,
// and where a manager's link is sent.
#include <gtest/gtest.h>

#include "OracleVMLinks.h"

using namespace OracleVMSDKWrapper;

TEST(Links, OriginOfHost) {
  struct Case {
    const char* host;
    const char* origin;  // null: refused
  };
  const Case cases[] = {
      {"m1", "https://m1:7002"},
      {"ovm.example.com", "https://ovm.example.com:7002"},
      {"127.0.0.5:7443", "https://127.0.0.5:7443"},
      {"[fe80::1]", "https://[fe80::1]:7002"},
      {"[fe80::1]:8443", "https://[fe80::1]:8443"},
      {"fe80::1", "https://[fe80::1]:7002"},
      {"", nullptr},
      {"m1:", nullptr},
      {"m1:0", nullptr},
      {"m1:65536", nullptr},
      {"m1:70x2", nullptr},
      {"[fe80::1", nullptr},
      {"[fe80::1]x", nullptr},
      {"evil.com/x", nullptr},
      {"user@m1", nullptr},
      {"m1?a", nullptr},
      {"m1#a", nullptr},
      {"m 1", nullptr},
      {"m1\r\nHost: x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string origin;
    std::string reason;
    const bool made = Links::OriginOf(c.host, origin, reason);
    EXPECT_EQ(made, c.origin != nullptr) << reason;
    if (c.origin != nullptr) {
      EXPECT_EQ(origin, c.origin);
    } else {
      EXPECT_NE(reason.find("Invalid manager host"), std::string::npos) << reason;
    }
  }
}

// The id rule, owned here alone: which ids can stand in a path or a query.
TEST(Links, IdRule) {
  struct Case {
    const char* format;
    std::vector<std::string> ids;
    const char* path;  // null: refused
    const char* refusedId;
  };
  const Case cases[] = {
      {"Vm/%s", {"0004fb00000600002d441b5e6431b729"}, "Vm/0004fb00000600002d441b5e6431b729", ""},
      {"Server/%s", {"09:e5:1c:bc:73:5c:ab:11"}, "Server/09:e5:1c:bc:73:5c:ab:11", ""},
      {"VirtualDisk/%s", {"0004fb0000120000aa.img"}, "VirtualDisk/0004fb0000120000aa.img", ""},
      {"Job/%s", {"1449571334424"}, "Job/1449571334424", ""},
      {"Vm/%s", {"a/../b"}, "Vm/a%2F..%2Fb", ""},
      {"Vm/%s", {"a b?c#d%"}, "Vm/a%20b%3Fc%23d%25", ""},
      {"Vm/%s/clone?serverPoolId=%s&createTemplate=%s",
       {"v1", "p&x=1", "true"},
       "Vm/v1/clone?serverPoolId=p%26x%3D1&createTemplate=true",
       ""},
      // In a query an id is a value: "." and "id" name nothing else there.
      {"Vm/%s/clone?serverPoolId=%s", {"v1", ".."}, "Vm/v1/clone?serverPoolId=..", ""},
      {"Vm/%s", {""}, nullptr, ""},
      {"Vm/%s", {"."}, nullptr, "."},
      {"Vm/%s", {".."}, nullptr, ".."},
      {"Vm/%s", {"id"}, nullptr, "id"},
      {"Vm/%s/VmDiskMapping/%s", {"v1", ".."}, nullptr, ".."},
      {"Vm/%s/clone?serverPoolId=%s", {"v1", ""}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + std::string(" ") + (c.ids.empty() ? "" : c.ids.back()));
    std::string path = "untouched";
    std::string reason;
    const bool made = Links::Path(c.format, c.ids, path, reason);
    EXPECT_EQ(made, c.path != nullptr);
    if (c.path != nullptr) {
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(path, "untouched");
      EXPECT_EQ(reason, std::string("Invalid object id [") + c.refusedId + "]");
    }
  }
}

// Whatever host the manager writes into a link, the request goes to the
// origin the caller connected to; a link outside the REST root is refused.
TEST(Links, ManagerLinksGoToTheConnectedOrigin) {
  const std::string origin = "https://m1:7002";
  struct Case {
    const char* link;
    const char* url;  // null: refused
  };
  const Case cases[] = {
      {"Manager", "https://m1:7002/ovm/core/wsapi/rest/Manager"},
      {"Vm/0004fb00000600002d441b5e6431b729/VmDiskMapping",
       "https://m1:7002/ovm/core/wsapi/rest/Vm/0004fb00000600002d441b5e6431b729/VmDiskMapping"},
      {"https://m1:7002/ovm/core/wsapi/rest/Vm/1", "https://m1:7002/ovm/core/wsapi/rest/Vm/1"},
      {"https://10.0.0.7:7002/ovm/core/wsapi/rest/Vm/1",
       "https://m1:7002/ovm/core/wsapi/rest/Vm/1"},
      {"HTTPS://ovm-manager.invalid:7002/ovm/core/wsapi/rest/Vm/a%20b?x=1",
       "https://m1:7002/ovm/core/wsapi/rest/Vm/a%20b?x=1"},
      {"http://proxy.example/ovm/core/wsapi/rest/Job/5",
       "https://m1:7002/ovm/core/wsapi/rest/Job/5"},
      {"https://evil.example/steal", nullptr},
      {"https://m1:7002/ovm/core/wsapi/restX/Vm", nullptr},
      {"https://m1:7002/ovm/core/wsapi/rest", nullptr},
      {"https://m1:7002/ovm/core/wsapi/rest/../../admin", nullptr},
      {"https://m1:7002/ovm/core/wsapi/rest/Vm/1#frag", nullptr},
      {"https://m1:7002/ovm/core/wsapi/rest/Vm/1\r\nX: y", nullptr},
      {"Vm/..", nullptr},
      {"Vm/a b", nullptr},
      // Another scheme, or a host without one, is no path of the manager.
      {"file:///etc/passwd", nullptr},
      {"ftp://m1/ovm/core/wsapi/rest/Vm/1", nullptr},
      {"FILE:/etc/passwd", nullptr},
      {"//evil.example/ovm/core/wsapi/rest/Vm/1", nullptr},
      {"Vm/0004fb:00/x", "https://m1:7002/ovm/core/wsapi/rest/Vm/0004fb:00/x"},
      {"Vm?name=a:b", "https://m1:7002/ovm/core/wsapi/rest/Vm?name=a:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::string url = "untouched";
    std::string reason;
    const bool made = Links::UrlFor(origin, c.link, url, reason);
    EXPECT_EQ(made, c.url != nullptr) << reason;
    if (c.url != nullptr) {
      EXPECT_EQ(url, c.url);
    } else {
      EXPECT_EQ(url, "untouched");
      EXPECT_FALSE(reason.empty());
    }
  }
}
