// The connection's refusal to send before Connect, and its method names.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OracleVMConnection.h"

using OracleVMSDKWrapper::COracleVMConnection;

TEST(ConnectionUrl, RequestBeforeConnectIsRefusedWithoutTouchingTheCode) {
  // Made before the connection, so that it hears everything the connection logs.
  ovmtest::LogCapture log;
  COracleVMConnection connection;
  OracleVMSDKWrapper::SRestAnswer answer;
  EXPECT_FALSE(connection.send(HTTP_REQ_GET, "Manager", "", answer));
  EXPECT_FALSE(connection.send(HTTP_REQ_POST, "Vm", "{}", answer));
  // The refusal shows in the return value and the log only: the answer stays unsent and the last
  // error code stays 0.
  EXPECT_FALSE(answer.sent);
  EXPECT_EQ(connection.getLastErrorCode(), 0);
  // The line has kind Debug although its text begins with "Error:", so a search for Kind::Error
  // would miss it.
  EXPECT_TRUE(log.Has(DebugLog::Kind::Debug,
                      "Error:Connect module has to be called before making any queries."));
}

TEST(ConnectionUrl, MethodNames) {
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_GET), "GET");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_POST), "POST");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_PUT), "PUT");
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(HTTP_REQ_DELETE), "DELETE");
  // 7 is cast in to stand outside the four methods above and must give the fallback name.
  EXPECT_STREQ(COracleVMConnection::HttpReqTypeToString(static_cast<HTTP_REQ_TYPE>(7)), "UNKNOWN");
}
