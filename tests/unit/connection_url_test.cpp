// The URL rule: relative paths go under the API root of the host, complete
// "https://" links (in any letter case) are used as they are.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OracleVMConnection.h"

using OracleVMSDKWrapper::COracleVMConnection;

TEST(ConnectionUrl, RelativeAndAbsoluteLinks) {
  struct Case {
    std::string path;
    std::string url;
    bool logged;
  };
  const Case cases[] = {
      {"Manager", "https://m1:7002/ovm/core/wsapi/rest/Manager", true},
      {"Vm/0004fb00000600002d441b5e6431b729/VmDiskMapping",
       "https://m1:7002/ovm/core/wsapi/rest/Vm/0004fb00000600002d441b5e6431b729/VmDiskMapping",
       true},
      {"https://other:7002/ovm/core/wsapi/rest/Vm/1", "https://other:7002/ovm/core/wsapi/rest/Vm/1",
       false},
      {"HTTPS://other:7002/x", "HTTPS://other:7002/x", false},
      {"hTtPs://other/x", "hTtPs://other/x", false},
      // Not a complete link: appended to the base like any path.
      {"http://other/x", "https://m1:7002/ovm/core/wsapi/rest/http://other/x", true},
      {"https:/", "https://m1:7002/ovm/core/wsapi/rest/https:/", true},
  };
  COracleVMConnection connection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ovmtest::LogCapture log;
    std::string url;
    EXPECT_TRUE(connection.computeUrl("m1", c.path, url));
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(log.HasLevel(2, "Computed URL [" + c.url + "]"), c.logged) << log.Dump();
  }
}

TEST(ConnectionUrl, RequestBeforeConnectIsRefusedWithoutTouchingTheCode) {
  ovmtest::LogCapture log;
  COracleVMConnection connection;
  std::string response = "untouched";
  EXPECT_FALSE(connection.get("Manager", response));
  EXPECT_FALSE(connection.post("Vm", "{}", response));
  EXPECT_EQ(response, "untouched");
  EXPECT_EQ(connection.getLastErrorCode(), 0);
  EXPECT_TRUE(log.Has(DebugLog::Kind::Debug,
                      "Error:Connect module has to be called before making any queries."));
}

TEST(ConnectionUrl, MethodNames) {
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_GET), "GET");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_POST), "POST");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_PUT), "PUT");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_DELETE), "DELETE");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(static_cast<HTTP_REQ_TYPE>(7)), "UNKNOWN");
}
