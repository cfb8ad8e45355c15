// The connection's URLs and its refusal to send before Connect.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OracleVMConnection.h"

using OracleVMSDKWrapper::COracleVMConnection;

// The rule itself is the links' (links_test); the connection logs what it
// computed and refuses what the rule refuses.
TEST(ConnectionUrl, ComputedUrlsAreLoggedAndRefusedLinksAreNot) {
  COracleVMConnection connection;
  ovmtest::LogCapture log;
  std::string url;
  EXPECT_TRUE(connection.computeUrl("m1", "Manager", url));
  EXPECT_EQ(url, "https://m1:7002/ovm/core/wsapi/rest/Manager");
  EXPECT_TRUE(log.HasLevel(2, "Computed URL [" + url + "]")) << log.Dump();
  EXPECT_TRUE(
      connection.computeUrl("m1:7443", "https://10.1.1.1:7002/ovm/core/wsapi/rest/Vm/1", url));
  EXPECT_EQ(url, "https://m1:7443/ovm/core/wsapi/rest/Vm/1");
  url = "untouched";
  EXPECT_FALSE(connection.computeUrl("m1", "https://other/x", url));
  EXPECT_EQ(url, "untouched");
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Link [https://other/x] is not under")) << log.Dump();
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
