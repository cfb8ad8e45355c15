// Last-error state: an outcome whose message holds no line break, and a
// code, set apart from each other and never cleared by a success; the one
// mapping from a request's answer or a job to an outcome.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "ManagerDocuments.h"
#include "OracleVMErrorHandler.h"

using namespace OracleVMSDKWrapper;

namespace {

// Each test starts from a new handler, calls one or more of its setters and reads the result back
// through the getters or the outcome. The tables run their rows against a single handler, so state
// left by one row is still there when the next begins and each setter has to replace it. The last
// test drives the handler with request answers built by hand, so no manager or network is
// involved.
class LastError : public ::testing::Test {
 protected:
  // Declared before the handler, which is given its address: members are constructed in this order
  // and destroyed in reverse, so the parser exists for the handler's whole life.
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
  // Breaks are dropped, not turned into spaces, so the words on either side run together; a text
  // of nothing but breaks ends up empty, and a trailing space is kept.
  const Case cases[] = {
      {"first line\r\nsecond line", "first linesecond line"},
      {"a\nb\rc", "abc"},
      {"\r\n\n", ""},
      {"no breaks, kept as it is ", "no breaks, kept as it is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    handler.SetLastError(EOutcomeKind::InvalidInput, c.text);
    EXPECT_EQ(handler.GetLastError(), c.stored);
    EXPECT_EQ(handler.GetLastOutcome().kind, EOutcomeKind::InvalidInput);
  }
}

TEST_F(LastError, FromFailedJobJoinsItsLines) {
  SJobInfoLib job;
  // Fatal on failure, because everything below reads the job this call fills.
  ASSERT_TRUE(parser.ParseObject(ovmtest::ManagerDocument("job-failure.json"), job));
  handler.SetLastErrorFromJob(job);
  EXPECT_EQ(handler.GetLastOutcome().kind, EOutcomeKind::JobFailed);
  EXPECT_EQ(handler.GetLastOutcome().jobErrorType, "SERVER");
  EXPECT_FALSE(handler.GetLastOutcome().retryable);
  const std::string text = handler.GetLastError();
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // The expected piece spans several bracketed parts, so it is found only if they ended up on one
  // line with exactly these single spaces between them.
  EXPECT_NE(text.find("No space left on device' [Tue Dec 01 10:14:00 EST 2015] [Tue Dec"),
            std::string::npos)
      << text;
}

TEST_F(LastError, TextAndCodeAreIndependent) {
  handler.SetLastErrorCode(404);
  handler.SetLastError(EOutcomeKind::NotFound, "Could not find pool");
  EXPECT_EQ(handler.GetLastErrorCode(), 404);
  // A different code set after the text shows that this setter leaves the message alone, just as
  // the 404 above had to survive SetLastError.
  handler.SetLastErrorCode(500);
  EXPECT_EQ(handler.GetLastError(), "Could not find pool");
}

// The one mapping from a request's answer to its outcome: status x body x
// transfer failure, each row the answer of one request.
TEST_F(LastError, FromFailedRequestTable) {
  const std::string errorDocument = ovmtest::ManagerDocument("error.json");
  const std::string managerMessage =
      "GEN_000002:An object was not found: Vm with id 0004fb0000060000ffffffffffffffff";
  const std::string locked =
      R"({"message": "GEN_000029:Object 0004 of type Server could not be modified as it was )"
      R"(locked when it was fetched.", "errorCode": 29, "wsErrorCode": "GEN_000029"})";
  using K = EOutcomeKind;
  struct Case {
    const char* name;
    bool sent;
    int64_t status;
    std::string body;
    std::string failure;
    // The kind the transport reports for its own failure; it is Ok in the rows that carry an HTTP
    // status, where the outcome's kind has to come from status and body.
    K failureKind;
    K kind;
    const char* wsErrorCode;
    bool retryable;
    std::string reason;
  };
  // A known code in the body outweighs the status: GEN_000002 gives NotFound even under HTTP 500,
  // and GEN_000029 makes a 400 retryable. Without such a document the status decides: 404 is
  // NotFound, 502 may be retried, 500 may not. Only NoAnswer puts its own words before the
  // transport's.
  const Case cases[] = {
      {"link refused", false, HttpTransport::kNoHttpAnswer, "", "Invalid object id [..]",
       K::InvalidInput, K::InvalidInput, "", false, "Invalid object id [..]"},
      {"not connected", false, HttpTransport::kNoHttpAnswer, "",
       "Not connected to a manager: Connect has not been called", K::NotConnected, K::NotConnected,
       "", false, "Not connected to a manager: Connect has not been called"},
      {"no answer with words", true, HttpTransport::kNoHttpAnswer, "",
       "Failed to connect to 127.0.0.9 port 7002: Connection refused", K::NoAnswer, K::NoAnswer, "",
       true,
       "No answer from the manager: Failed to connect to 127.0.0.9 port 7002: Connection refused"},
      {"no answer without words", true, HttpTransport::kNoHttpAnswer, "", "", K::NoAnswer,
       K::NoAnswer, "", true, "No answer from the manager"},
      {"certificate refused", true, HttpTransport::kNoHttpAnswer, "", "SSL peer certificate",
       K::TlsRefused, K::TlsRefused, "", false, "SSL peer certificate"},
      {"CA file missing", true, HttpTransport::kNoHttpAnswer, "", "error setting certificate file",
       K::LocalFile, K::LocalFile, "", false, "error setting certificate file"},
      {"too large", true, HttpTransport::kNoHttpAnswer, "", "larger than the limit", K::TooLarge,
       K::TooLarge, "", false, "larger than the limit"},
      {"404 with error document", true, 404, errorDocument, "", K::Ok, K::NotFound, "GEN_000002",
       false, managerMessage},
      {"500 with the not-found document", true, 500, errorDocument, "", K::Ok, K::NotFound,
       "GEN_000002", false, managerMessage},
      {"400 with the lock document", true, 400, locked, "", K::Ok, K::ManagerError, "GEN_000029",
       true,
       "GEN_000029:Object 0004 of type Server could not be modified as it was locked when it "
       "was fetched."},
      {"500 with an empty body", true, 500, "", "", K::Ok, K::HttpStatus, "", false,
       "The manager answered HTTP 500 without an error message"},
      {"401 with an HTML page", true, 401, "<html><body>401</body></html>", "", K::Ok,
       K::HttpStatus, "", false, "The manager refused the user name or password (HTTP 401)"},
      {"502 with an HTML page", true, 502, "<html><body>bad gateway</body></html>", "", K::Ok,
       K::HttpStatus, "", true, "The manager answered HTTP 502 without an error message"},
      {"409 with a null message", true, 409, R"({"message": null})", "", K::Ok, K::HttpStatus, "",
       false, "The manager answered HTTP 409 without an error message"},
      {"404 without a body", true, 404, "", "", K::Ok, K::NotFound, "", false,
       "The manager answered HTTP 404 without an error message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovmtest::LogCapture quiet;
    // Seeds an old outcome, so a row passes only if its answer replaces the message and leaves
    // nothing of the earlier failure behind.
    handler.SetLastError(EOutcomeKind::InvalidInput, "an earlier failure");
    SRestAnswer answer;
    answer.sent = c.sent;
    answer.status = c.status;
    answer.body = c.body;
    answer.failure = c.failure;
    answer.failureKind = c.failureKind;
    handler.SetLastErrorFromFailedRequest(answer);
    const SOracleVMOutcome& outcome = handler.GetLastOutcome();
    EXPECT_EQ(outcome.message, c.reason);
    // Compared by name so that a mismatch prints words; the std::string on one side makes this a
    // comparison of text, not of pointers.
    EXPECT_EQ(OutcomeKindName(outcome.kind), std::string(OutcomeKindName(c.kind)));
    EXPECT_EQ(outcome.wsErrorCode, c.wsErrorCode);
    // A request without an HTTP answer must store 0, whatever marker the transport used for its
    // status.
    EXPECT_EQ(outcome.httpStatus, c.status > 0 ? c.status : 0);
    EXPECT_EQ(outcome.retryable, c.retryable);
  }
}
