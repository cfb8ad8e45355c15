// Connect: the manager is accepted only when it runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "FaultBuilders.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "OracleVMWrapper.h"
#include "SettingsStore.h"
#include "SimFixture.h"

using namespace OracleVMSDKWrapper;

namespace {

using FacadeConnectTest = ovmtest::SimFixture;

TEST_F(FacadeConnectTest, AcceptsARunningManagerInAnyCase) {
  for (const char* state : {"RUNNING", "running", "Running"}) {
    SCOPED_TRACE(state);
    sim().SetManagerRunState(state);
    ovmtest::LogCapture log;
    COracleVMWrapper facade;
    EXPECT_TRUE(facade.Connect(host(), user(), password()));
    EXPECT_EQ(facade.GetManagerInfo().managerRunState, state);
    EXPECT_EQ(facade.GetManagerInfo().managerVersion, "3.3.3.1085");
    EXPECT_FALSE(facade.GetManagerInfo().id.value.empty());
    EXPECT_TRUE(log.Has(DebugLog::Kind::Debug, "Connection successful with Oracle VM Manager [" +
                                                   host() + "] Version [3.3.3.1085]"))
        << log.Dump();
  }
}

TEST_F(FacadeConnectTest, RefusesAManagerThatIsNotRunningButStaysUsable) {
  sim().SetManagerRunState("STARTING");
  ovmtest::LogCapture log;
  COracleVMWrapper facade;
  EXPECT_FALSE(facade.Connect(host(), user(), password()));
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Manager RunState is [STARTING]")) << log.Dump();
  EXPECT_EQ(facade.GetManagerInfo().managerRunState, "STARTING");
  EXPECT_TRUE(facade.GetLastError().empty());  // Connect tells the log only

  sim().ClearRequests();
  std::vector<SPoolInfoLib> pools;
  facade.GetPoolInfoList(pools, MIN_VM_PROPS);
  EXPECT_EQ(sim().Requests().size(), 1u);
}

TEST_F(FacadeConnectTest, RefusesAnEmptyManagerList) {
  sim().AddFault(ovmtest::Answer("GET", "Manager", "[]"));
  ovmtest::LogCapture log;
  COracleVMWrapper facade;
  EXPECT_FALSE(facade.Connect(host(), user(), password()));
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Manager list is empty")) << log.Dump();
  EXPECT_TRUE(facade.GetManagerInfo().id.value.empty());
}

TEST_F(FacadeConnectTest, WrongPasswordAndUnreachableHostFail) {
  COracleVMWrapper facade;
  EXPECT_TRUE(facade.CheckConnection());
  EXPECT_FALSE(facade.Connect(host(), user(), "not-the-password"));
  EXPECT_EQ(facade.GetConnectError(), "The manager refused the user name or password (HTTP 401)");
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::HttpStatus);
  EXPECT_EQ(facade.GetLastErrorInfo().httpStatus, 401);
  EXPECT_FALSE(facade.GetLastErrorInfo().retryable);
  EXPECT_EQ(facade.GetLastError(), "");  // Connect keeps to its own error
  EXPECT_EQ(facade.GetConnectError().find("not-the-password"), std::string::npos);

  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kConnectTimeoutSecs, "2");
  COracleVMWrapper unreachable;
  const std::string nobody = ovmtest::UniqueLoopbackAddress();
  EXPECT_FALSE(unreachable.Connect(nobody, user(), password()));
  EXPECT_TRUE(unreachable.GetManagerInfo().managerRunState.empty());
  EXPECT_EQ(unreachable.GetConnectError().rfind("No answer from the manager: ", 0), 0u)
      << unreachable.GetConnectError();
  EXPECT_NE(unreachable.GetConnectError().find(nobody), std::string::npos)
      << unreachable.GetConnectError();
  EXPECT_EQ(unreachable.GetLastErrorInfo().kind, EOutcomeKind::NoAnswer);
  EXPECT_EQ(unreachable.GetLastErrorInfo().httpStatus, 0);
  EXPECT_TRUE(unreachable.GetLastErrorInfo().retryable);

  // A later success clears the Connect's error, not the last failure's
  // record of a call.
  EXPECT_TRUE(facade.Connect(host(), user(), password()));
  EXPECT_EQ(facade.GetConnectError(), "");
  // GetLastErrorInfo goes back to the calls' last outcome: none failed.
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::Ok);
}

// A Connect that fails after one that worked leaves the calls saying so,
// with its reason, not that Connect was never called.
TEST_F(FacadeConnectTest, CallsAfterAFailedConnectSayItFailedAndWhy) {
  COracleVMWrapper facade;
  SVMInfoLib vm;
  EXPECT_FALSE(facade.GetVMInfo("web01", "", vm, MIN_VM_PROPS));
  EXPECT_EQ(facade.GetLastError(), "Not connected to a manager: Connect has not been called");
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::NotConnected);

  ASSERT_TRUE(facade.Connect(host(), user(), password()));
  EXPECT_FALSE(facade.Connect(host() + ":70000", user(), password()));
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::InvalidInput);
  const std::string why = facade.GetConnectError();
  ASSERT_FALSE(why.empty());
  EXPECT_FALSE(facade.GetVMInfo("web01", "", vm, MIN_VM_PROPS));
  EXPECT_EQ(facade.GetLastError(), "Not connected to a manager: the last Connect failed: " + why);
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::NotConnected);
}

}  // namespace

namespace {

// The cookies one facade hands over let the next take up its session
// without a login; a session the manager refused, or lines that are no
// cookies, end in a login as without them.
TEST_F(FacadeConnectTest, ASessionHandedOverIsTakenUpAgain) {
  std::vector<std::string> cookies;
  {
    COracleVMWrapper first;
    EXPECT_FALSE(first.GetSessionCookies(cookies));  // not connected
    ASSERT_TRUE(first.Connect(host(), user(), password()));
    ASSERT_TRUE(first.GetSessionCookies(cookies));
  }
  // Every cookie of the session: the manager sets more than one.
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [&](const std::string& cookie) {
    return cookie.find(sim().IssuedSessionCookies().back()) != std::string::npos;
  }));
  const size_t issued = sim().IssuedSessionCookies().size();

  COracleVMWrapper second;
  second.SetSessionCookies(cookies);
  sim().ClearRequests();
  ASSERT_TRUE(second.Connect(host(), user(), password()));
  EXPECT_EQ(sim().IssuedSessionCookies().size(), issued);
  ASSERT_EQ(sim().Requests().size(), 1u);
  EXPECT_FALSE(sim().Requests()[0].HasHeader("Authorization"));
  // They serve one Connect: the next logs in.
  ASSERT_TRUE(second.Connect(host(), user(), password()));
  EXPECT_EQ(sim().IssuedSessionCookies().size(), issued + 1);

  const std::vector<std::vector<std::string>> refused = {
      cookies, {"not\ta cookie line"}, {"a\tb\tc\td\te\tf\tg\r\nHost: elsewhere"}};
  sim().ExpireSessions();
  for (const std::vector<std::string>& handed : refused) {
    COracleVMWrapper next;
    next.SetSessionCookies(handed);
    EXPECT_TRUE(next.Connect(host(), user(), password()));
    std::vector<std::string> now;
    ASSERT_TRUE(next.GetSessionCookies(now));
    EXPECT_NE(now, cookies);
  }
  EXPECT_EQ(sim().IssuedSessionCookies().size(), issued + 1 + refused.size());
}

using namespace OracleVMSettingKeys;

// The settings are read once, when the facade is made: a Connect reads none,
// so a change after construction, or a setting given in code, holds.
TEST_F(FacadeConnectTest, SettingsAreReadWhenTheFacadeIsMadeNotAtConnect) {
  const std::string missing = ::testing::TempDir() + "facade-connect-no-such-ca.pem";
  COracleVMWrapper before;  // the fixture's CA file
  SettingsStore::SetOverride(kSection, kCACertFile, missing);
  EXPECT_TRUE(before.Connect(host(), user(), password())) << before.GetConnectError();
  EXPECT_TRUE(before.Connect(host(), user(), password())) << before.GetConnectError();

  COracleVMWrapper after;  // made with the CA file that is not there
  EXPECT_FALSE(after.Connect(host(), user(), password()));
  EXPECT_NE(after.GetConnectError().find(missing + " cannot be opened"), std::string::npos)
      << after.GetConnectError();

  // Given in code: neither the overrides nor a settings file count.
  OracleVMSettings settings;
  settings.caCertFile = caFile();
  settings.jobPollIntervalMs = 0;
  COracleVMWrapper given(settings);
  EXPECT_TRUE(given.Connect(host(), user(), password())) << given.GetConnectError();
}

}  // namespace
