// The connection against the simulator: framing, credentials, logging and
// the HTTP status of failures, checked on the wire.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OracleVMConnection.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"
#include "SimFixture.h"

using OracleVMSDKWrapper::COracleVMConnection;

namespace {

// Helpers for driving one COracleVMConnection directly. The tests then look at what the simulator
// received and what was logged, so a change to the wire format or to a log line's text shows up
// here.
class ConnectionTest : public ovmtest::SimFixture {
 protected:
  std::string Url(const std::string& path) const {
    return "https://" + host() + ":7002/ovm/core/wsapi/rest/" + path;
  }
  // The password is a parameter so that a test can be refused first and then try again on the same
  // connection.
  bool Connect(COracleVMConnection& connection, const std::string& pw) {
    OracleVMSDKWrapper::SRestAnswer answer;
    return connection.connect(host(), user(), pw, answer);
  }
  // One request; the answer's body into body when one came.
  static bool Send(COracleVMConnection& connection, HTTP_REQ_TYPE method, const std::string& path,
                   const std::string& sent, std::string& body) {
    OracleVMSDKWrapper::SRestAnswer answer;
    const bool ok = connection.send(method, path, sent, answer);
    // With no answer, body keeps what the caller had in it, so a body reused across calls may
    // still hold the previous answer.
    if (answer.sent) body = answer.body;
    return ok;
  }
};

TEST_F(ConnectionTest, CredentialsUntilTheFirstSuccessThenTheSessionCookie) {
  COracleVMConnection connection;
  // A refused connect must leave the object usable, since the next connect runs on the same one.
  EXPECT_FALSE(Connect(connection, "wrong-password"));
  EXPECT_EQ(connection.getLastErrorCode(), 401);
  ASSERT_TRUE(Connect(connection, password()));
  std::string body;
  EXPECT_TRUE(Send(connection, HTTP_REQ_GET, "Manager", "", body));

  const auto requests = sim().Requests();
  // Two connects and one GET make three requests. This is an ASSERT because the lines below index
  // into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].HasHeader("Authorization"));  // refused
  EXPECT_TRUE(requests[1].HasHeader("Authorization"));  // sent again, accepted
  EXPECT_FALSE(requests[2].HasHeader("Authorization"));
  EXPECT_NE(requests[2].Header("Cookie").find("JSESSIONID="), std::string::npos);
}

TEST_F(ConnectionTest, CommonHeadersInOrder) {
  COracleVMConnection connection;
  ASSERT_TRUE(Connect(connection, password()));
  const auto requests = sim().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Keeps these three headers in order of arrival and passes over the others, so a new header
  // elsewhere does not fail the test, but a reordered or repeated one does.
  std::vector<std::string> framing;
  for (const auto& header : requests[0].headers) {
    if (header.first == "Accept" || header.first == "Accept-Language" ||
        header.first == "User-Agent") {
      framing.push_back(header.first + ": " + header.second);
    }
  }
  EXPECT_EQ(framing,
            (std::vector<std::string>{"Accept: application/json;charset=UTF-8",
                                      "Accept-Language: en_US", "User-Agent: curl/7.32.0"}));
  // Checked apart from the list above, so its position among the headers is free.
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=UTF-8");
}

TEST_F(ConnectionTest, RequestAndResponseLinesByLevel) {
  struct Case {
    const char* name;
    bool settingOn;
    bool enableDebug;
    int level;
  };
  // The setting and enableDebug() each move the lines from level 2 to level 0 on their own. The
  // lines are written in every case; only the level differs.
  const Case cases[] = {
      {"default", false, false, 2},
      {"setting", true, false, 0},
      {"EnableDebug", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settingOn) {
      SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kDebugRestApi,
                                 "true");
    }
    COracleVMConnection connection;
    // Cleared as soon as the connection is built. The "setting" case therefore passes only if the
    // constructor reads the setting and keeps it, and the override cannot leak into the next case.
    SettingsStore::ClearOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kDebugRestApi);
    if (c.enableDebug) {
      connection.enableDebug();
    }
    ASSERT_TRUE(Connect(connection, password()));
    // Capture starts after the connect, so the connect's own lines cannot satisfy or break the
    // checks.
    ovmtest::LogCapture log;
    std::string body;
    ASSERT_TRUE(Send(connection, HTTP_REQ_GET, "Manager", "", body));
    EXPECT_TRUE(log.HasLevel(c.level, "Response from GET [" + Url("Manager") + "]:\n" + body))
        << log.Dump();
    // A GET sent without a body leaves only a response line.
    EXPECT_FALSE(log.AnyContains("Request to GET")) << log.Dump();

    // The result is ignored: the request line is what counts, whether or not the manager accepts
    // this VM.
    Send(connection, HTTP_REQ_POST, "Vm", "{\"name\":\"x\"}", body);
    EXPECT_TRUE(log.HasLevel(c.level, "Request to POST [" + Url("Vm") + "]:\n{\"name\":\"x\"} "))
        << log.Dump();
  }
}

TEST_F(ConnectionTest, EmptyBodyIsSentWithLengthZeroAndNotLogged) {
  COracleVMConnection connection;
  ASSERT_TRUE(Connect(connection, password()));
  // Drops the connect's request, so that the two writes below are the whole list.
  sim().ClearRequests();
  ovmtest::LogCapture log;
  std::string body;
  Send(connection, HTTP_REQ_POST, "Vm", "", body);
  Send(connection, HTTP_REQ_PUT, "Vm/0004fb00000600002d441b5e6431b729/start", "", body);
  const auto requests = sim().Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method);
    // The header has to be present with the value 0; merely sending no body would not pass.
    EXPECT_EQ(request.Header("Content-Length"), "0");
    EXPECT_EQ(request.body, "");
  }
  EXPECT_FALSE(log.AnyContains("Request to")) << log.Dump();
}

TEST_F(ConnectionTest, FailureKeepsTheStatusAndTheErrorBody) {
  COracleVMConnection connection;
  ASSERT_TRUE(Connect(connection, password()));
  ovmtest::LogCapture log;
  std::string body;
  EXPECT_FALSE(Send(connection, HTTP_REQ_GET, "Vm/no-such-vm", "", body));
  EXPECT_EQ(connection.getLastErrorCode(), 404);
  // body started empty, so this text came with the 404: a failed request still hands over its
  // answer.
  EXPECT_NE(body.find("\"message\""), std::string::npos) << body;
  // The brackets after Body are empty although the answer had a body, so the manager's message has
  // to be taken from the answer, not from this line.
  EXPECT_TRUE(
      log.Has(DebugLog::Kind::Error, "Error: API failed. http-error [404] operation [0]. URL [" +
                                         Url("Vm/no-such-vm") + "]. Body []"))
      << log.Dump();

  // The code is thus meaningful only after a call that returned false; check the result first.
  ASSERT_TRUE(Send(connection, HTTP_REQ_GET, "Manager", "", body));
  EXPECT_EQ(connection.getLastErrorCode(), 404);  // a success does not reset it
}

TEST_F(ConnectionTest, OneConnectionServesAHundredRequests) {
  COracleVMConnection connection;
  ASSERT_TRUE(Connect(connection, password()));
  std::string body;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(Send(connection, HTTP_REQ_GET, "Manager", "", body)) << i;
  }
  // The connect and the hundred reads share one connection; reconnecting for each request would
  // raise the count.
  EXPECT_EQ(sim().ConnectionCount(), 1u);
}

}  // namespace
