// The interface's older forms, each over the mechanism the library uses
// itself: the connection's body-only requests and URL rule, FindUri, the
// POST that does not wait, the text-only last errors and the transport's
// response and option calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTransport.h"
#include "InventoryDocs.h"
#include "OracleVMConnection.h"
#include "OracleVMOperations.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"
#include "SimFixture.h"

namespace {

// The three ids differ only in their last digit, so a test that gets the wrong VM shows it in the
// id and not in the shape of the document.
const char kVm[] = "0004fb00000600000000000000000a01";
const char kOtherVm[] = "0004fb00000600000000000000000a02";
const char kThirdVm[] = "0004fb00000600000000000000000a03";

class InterfaceFormsTest : public ovmtest::SimFixture {
 protected:
  // The base SetUp has to come first, since sim() is used right after it. Clearing the inventory
  // leaves exactly one VM named vm1 and two named Same, which the FindUri test counts on. No
  // connection is opened here, so that a test can also look at the state before connect.
  void SetUp() override {
    ovmtest::SimFixture::SetUp();
    sim().inventory().Clear();
    ovmtest::InventoryDocs docs(sim());
    docs.Put("Vm", docs.Doc("Vm", kVm, "vm1"));
    docs.Put("Vm", docs.Doc("Vm", kOtherVm, "Same"));
    docs.Put("Vm", docs.Doc("Vm", kThirdVm, "Same"));
  }

  // The order of these four members matters: queries and operations take the addresses of members
  // declared above them. C++ builds members in this order and destroys them in reverse, so no
  // pointer outlives its target.
  COracleVMConnection connection;
  COracleVMParser parser;
  COracleVMQueries queries{&connection, &parser};
  COracleVMOperations operations{&connection, &parser, &queries};
};

TEST_F(InterfaceFormsTest, BodyOnlyRequestsHandBackTheAnswerOrTheErrorDocument) {
  std::string body = "kept";
  EXPECT_FALSE(connection.get("Vm/id", body));  // before connect nothing is sent
  EXPECT_EQ(body, "kept");

  ASSERT_TRUE(connection.connect(host(), user(), password(), body));
  EXPECT_NE(body.find("\"managerRunState\""), std::string::npos) << body;

  EXPECT_TRUE(connection.get(std::string("Vm/") + kVm, body));
  EXPECT_NE(body.find(kVm), std::string::npos);
  // No VM has the id ending in ff, so the manager answers 404. The call returns false but still
  // replaces body, this time with the error document.
  EXPECT_FALSE(connection.del("Vm/0004fb000006000000000000000000ff", "", body));
  EXPECT_EQ(connection.getLastErrorCode(), 404);
  EXPECT_NE(body.find("\"message\""), std::string::npos) << body;
  // send hands each body on in its answer; the transport keeps none of it.
  connection.recvResp(body);
  EXPECT_EQ(body, "");
}

TEST_F(InterfaceFormsTest, ComputeUrlFollowsTheLinkRule) {
  std::string url = "kept";
  // A bare path gets the scheme, port 7002 and the REST root in front of it. A complete link is
  // accepted in its place, and its upper-case scheme comes out in lower case.
  EXPECT_TRUE(connection.computeUrl("m1", "Manager", url));
  EXPECT_EQ(url, "https://m1:7002/ovm/core/wsapi/rest/Manager");
  EXPECT_TRUE(connection.computeUrl("m1", "HTTPS://m1:7002/ovm/core/wsapi/rest/Vm/id", url));
  EXPECT_EQ(url, "https://m1:7002/ovm/core/wsapi/rest/Vm/id");
  url = "kept";
  // A parent step in the path and a slash in the host are both refused, and a refusal leaves the
  // caller's url untouched.
  EXPECT_FALSE(connection.computeUrl("m1", "Vm/../Server", url));
  EXPECT_FALSE(connection.computeUrl("m1/x", "Manager", url));
  EXPECT_EQ(url, "kept");
}

TEST_F(InterfaceFormsTest, FindUriTakesTheOneMatchAndLeavesTheLastError) {
  SRestAnswer answer;
  ASSERT_TRUE(connection.connect(host(), user(), password(), answer));
  // The error is planted after connect, so the checks at the end compare against a value only the
  // FindUri calls could have changed. Three of those calls find nothing, and even they must leave
  // it alone.
  queries.SetLastError("an earlier failure");
  queries.SetLastErrorCode(409);
  EXPECT_NE(queries.FindUri("Vm/id", "vm1").find(std::string("/Vm/") + kVm), std::string::npos);
  EXPECT_EQ(queries.FindUri("Vm/id", "VM1"), "");   // names compare with their case
  EXPECT_EQ(queries.FindUri("Vm/id", "Same"), "");  // a name two VMs carry finds neither
  EXPECT_EQ(queries.FindUri("Vm/id", "nothing"), "");
  EXPECT_EQ(queries.GetLastError(), "an earlier failure");
  EXPECT_EQ(queries.GetLastErrorCode(), 409);
}

TEST_F(InterfaceFormsTest, PostAndGetJobDoesNotPollTheJob) {
  SRestAnswer answer;
  ASSERT_TRUE(connection.connect(host(), user(), password(), answer));
  // Cleared after connect, so the list read below holds only what the post itself sent.
  sim().ClearRequests();
  SJobInfoLib job;
  ASSERT_TRUE(operations.PostObjectToLinkAndGetJob(std::string("Vm/") + kVm + "/VirtualNic",
                                                   "{\"name\":\"nic\"}", job))
      << operations.GetLastError();
  EXPECT_FALSE(job.id.value.empty());
  // rfind with position 0 returns 0 only when the path starts with Job/, so one poll of the job
  // would fail the loop.
  for (const std::string& path : RequestPaths()) EXPECT_NE(path.rfind("Job/", 0), 0u) << path;
}

TEST(InterfaceFormsLastError, TextOnlyFormsKeepWhatTheyDoNotSet) {
  COracleVMParser parser;
  COracleVMErrorHandler errors(&parser);
  errors.SetLastErrorFromResponse("");  // an empty body changes nothing
  EXPECT_TRUE(errors.GetLastOutcome().Ok());

  // Both line-end characters are dropped with no space put in, which is why the two words run
  // together. With no status set, a plain text counts as InvalidInput.
  errors.SetLastError("first line\r\nsecond");
  EXPECT_EQ(errors.GetLastError(), "first linesecond");
  EXPECT_EQ(errors.GetLastOutcome().kind, EOutcomeKind::InvalidInput);

  // The status is set on its own because the response form takes only a body.
  errors.SetLastErrorCode(404);
  errors.SetLastErrorFromResponse(
      "{\"message\":\"Object not found\",\"errorCode\":\"GEN_000002\"}");
  EXPECT_EQ(errors.GetLastError(), "Object not found");
  EXPECT_EQ(errors.GetLastOutcome().kind, EOutcomeKind::NotFound);
  errors.SetLastError("said again");  // the kind and status stay
  EXPECT_EQ(errors.GetLastOutcome().kind, EOutcomeKind::NotFound);
  EXPECT_EQ(errors.GetLastOutcome().httpStatus, 404);

  // The body is not JSON, so the exact text is left open: it must not be empty, and the kind from
  // the 404 must hold.
  errors.SetLastErrorFromResponse("<html>Not Found</html>");  // no error document
  EXPECT_NE(errors.GetLastError(), "");
  EXPECT_EQ(errors.GetLastOutcome().kind, EOutcomeKind::NotFound);
  errors.SetLastErrorFromResponse("");
  EXPECT_NE(errors.GetLastError(), "");
}

TEST_F(InterfaceFormsTest, TransportKeepsTheUntakenBodyAndTakesNumberOptionsOnly) {
  HttpTransport transport;
  ASSERT_TRUE(transport.Init("Content-Type: application/json; charset=UTF-8", true, true, nullptr));
  // libcurl numbers its long options below 10000 and its pointer options from 10000 up, so the
  // number alone tells which kind an option is.
  EXPECT_TRUE(transport.SetIntOption(99, 1));      // CURLOPT_NOSIGNAL
  EXPECT_FALSE(transport.SetIntOption(10002, 1));  // CURLOPT_URL takes a pointer
  EXPECT_FALSE(transport.SetIntOption(-1, 1));

  const std::string url = sim().BaseUrl() + "/Manager";
  // This call differs from the next one only in its fifth argument. It fails as Setup, with no
  // HTTP status to look at.
  EXPECT_FALSE(transport.SendRequest(HTTP_REQ_GET, url, nullptr, 0, true, nullptr));
  EXPECT_EQ(transport.GetTransferFailure(), HttpTransport::Failure::Setup);

  // No credentials: the manager's refusal, kept until taken.
  EXPECT_FALSE(transport.SendRequest(HTTP_REQ_GET, url, nullptr, 0, false, nullptr));
  EXPECT_EQ(transport.GetHttpErrorCode(), 401);
  size_t length = 0;
  const char* kept = transport.GetHttpResponse(&length, false);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(length, std::string(kept).size());
  // A copy is made before the body is taken, because the pointer may not be used once the
  // transport has given the body up.
  const std::string keptText = kept;
  std::string taken;
  transport.TakeHttpResponse(taken);
  EXPECT_EQ(taken, keptText);
  // length still holds the old size here, so the 0 shows that the call writes it even when there
  // is no body.
  EXPECT_EQ(transport.GetHttpResponse(&length, false), nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
