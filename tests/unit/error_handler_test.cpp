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

// The one mapping from a request's answer to its reason: status x body x
// transfer error, each row the answer of one request.
TEST_F(LastError, FromFailedRequestTable) {
  const std::string errorDocument = ovmtest::ManagerDocument("error.json");
  const std::string managerMessage =
      "GEN_000002:An object was not found: Vm with id 0004fb0000060000ffffffffffffffff";
  struct Case {
    const char* name;
    bool sent;
    int64_t status;
    std::string body;
    std::string failure;
    std::string reason;
  };
  const Case cases[] = {
      {"not sent", false, HttpTransport::kNoHttpAnswer, "", "Invalid object id [..]",
       "Invalid object id [..]"},
      {"not connected", false, HttpTransport::kNoHttpAnswer, "",
       "Not connected to a manager: Connect has not been called",
       "Not connected to a manager: Connect has not been called"},
      {"no answer with words", true, HttpTransport::kNoHttpAnswer, "",
       "Failed to connect to 127.0.0.9 port 7002: Connection refused",
       "No answer from the manager: Failed to connect to 127.0.0.9 port 7002: Connection refused"},
      {"no answer without words", true, HttpTransport::kNoHttpAnswer, "", "",
       "No answer from the manager"},
      {"404 with error document", true, 404, errorDocument, "", managerMessage},
      {"500 with error document", true, 500, errorDocument, "", managerMessage},
      {"500 with an empty body", true, 500, "", "",
       "The manager answered HTTP 500 without an "
       "error message"},
      {"401 with an HTML page", true, 401, "<html><body>401</body></html>", "",
       "The manager refused the user name or password (HTTP 401)"},
      {"502 with an HTML page", true, 502, "<html><body>bad gateway</body></html>", "",
       "The manager answered HTTP 502 without an error message"},
      {"409 with a null message", true, 409, R"({"message": null})", "",
       "The manager answered HTTP 409 without an error message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovmtest::LogCapture quiet;
    handler.SetLastError("an earlier failure");
    SRestAnswer answer;
    answer.sent = c.sent;
    answer.status = c.status;
    answer.body = c.body;
    answer.failure = c.failure;
    handler.SetLastErrorFromFailedRequest(answer);
    EXPECT_EQ(handler.GetLastError(), c.reason);
  }
}
