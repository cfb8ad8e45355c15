// Last-error state: a text without line breaks and a code, set apart from
// each other and never cleared by a success.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "ManagerDocuments.h"
#include "OracleVMErrorHandler.h"

using namespace OracleVMSDKWrapper;

namespace {

class LastError : public ::testing::Test {
 protected:
  COracleVMParser parser;
  COracleVMErrorHandler handler{&parser};
};

}  // namespace

TEST_F(LastError, FreshStateIsEmpty) {
  EXPECT_EQ(handler.GetLastError(), "");
  EXPECT_EQ(handler.GetLastErrorCode(), 0);
}

TEST_F(LastError, LineBreaksAreRemoved) {
  struct Case {
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {"first line\r\nsecond line", "first linesecond line"},
      {"a\nb\rc", "abc"},
      {"\r\n\n", ""},
      {"no breaks, kept as it is ", "no breaks, kept as it is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    handler.SetLastError(c.text);
    EXPECT_EQ(handler.GetLastError(), c.stored);
  }
}

TEST_F(LastError, FromResponse) {
  handler.SetLastError("previous failure");
  handler.SetLastErrorFromResponse("");
  EXPECT_EQ(handler.GetLastError(), "previous failure");

  handler.SetLastErrorFromResponse(ovmtest::ManagerDocument("error.json"));
  EXPECT_EQ(handler.GetLastError(),
            "GEN_000002:An object was not found: Vm with id 0004fb0000060000ffffffffffffffff");

  {
    // The login page of the manager's container is no error document.
    ovmtest::LogCapture log;
    handler.SetLastErrorFromResponse("<html><head><title>Error 401</title></head></html>");
    EXPECT_EQ(handler.GetLastError(), "");
    EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Exception parsing json object - "));
  }

  for (const char* body : {R"({"errorCode": 2})", R"({"message": null})"}) {
    SCOPED_TRACE(body);
    handler.SetLastError("previous failure");
    handler.SetLastErrorFromResponse(body);
    EXPECT_EQ(handler.GetLastError(), "");
  }
}

TEST_F(LastError, FromFailedJobJoinsItsLines) {
  SJobInfoLib job;
  ASSERT_TRUE(parser.ParseObject(ovmtest::ManagerDocument("job-failure.json"), job));
  handler.SetLastErrorFromJob(job);
  const std::string text = handler.GetLastError();
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(text.find("No space left on device' [Tue Dec 01 10:14:00 EST 2015] [Tue Dec"),
            std::string::npos)
      << text;
}

TEST_F(LastError, TextAndCodeAreIndependent) {
  handler.SetLastErrorCode(404);
  handler.SetLastError("Could not find pool");
  EXPECT_EQ(handler.GetLastErrorCode(), 404);
  handler.SetLastErrorCode(500);
  EXPECT_EQ(handler.GetLastError(), "Could not find pool");
  handler.SetLastErrorFromResponse(ovmtest::ManagerDocument("error.json"));
  EXPECT_EQ(handler.GetLastErrorCode(), 500);
}
