// The simulator driven from outside its process: faults, job timing,
// latency and the seed through the control paths, the program's options
// for the same, and the checks a seed passes when it is loaded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Faults.h"
#include "SimFixture.h"
#include "Simulator.h"

namespace json = boost::json;

namespace {

// Prefix of the REST paths, with no trailing slash. Callers add "/" themselves, and the route test
// relies on that when it cuts size() + 1 characters off a listed path.
const std::string kRoot = "/ovm/core/wsapi/rest";

class SimControlTest : public ovmtest::SimFixture {
 protected:
  // Runs before each test of the fixture, so each one starts with a simulator of its own, and
  // faults, latency or variants set by one test don't reach the next.
  void SetUp() override { StartSimulator(1); }

  // Builds a new client on each call, so helpers that use it share no connection. The simulator's
  // certificate is checked against the fixture's CA file, and credentials go with each request. A
  // test that needs a request without credentials has to build its own client.
  std::unique_ptr<httplib::SSLClient> Client() {
    auto client = std::make_unique<httplib::SSLClient>(host(), 7002);
    client->set_ca_cert_path(caFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_basic_auth(user(), password());
    client->set_default_headers({{"Accept", "application/json"}});
    return client;
  }

  // A control request; its status and its JSON answer.
  int Control(const std::string& method, const std::string& path, const std::string& body,
              json::value* answer = nullptr) {
    // Sends the request to "/ovmsim/" plus the path, so callers pass just the tail, such as
    // "faults". A missing answer is recorded as a test failure and returned as 0, which equals no
    // HTTP status, so a caller comparing the result with 200 or 400 fails as well.
    auto client = Client();
    const std::string target = "/ovmsim/" + path;
    // Whatever isn't GET, POST or PUT is sent as DELETE, so a misspelt method would go out as one.
    // The body travels with POST and PUT only; for the other two it is dropped.
    httplib::Result result = method == "GET"    ? client->Get(target)
                             : method == "POST" ? client->Post(target, body, "application/json")
                             : method == "PUT"  ? client->Put(target, body, "application/json")
                                                : client->Delete(target);
    if (!result) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return 0;
    }
    // The body is parsed only on request, as some callers look at the status alone. The error code
    // overload reports a bad body as a test failure that shows the text, where the plain overload
    // would throw.
    if (answer != nullptr) {
      boost::system::error_code ec;
      *answer = json::parse(result->body, ec);
      EXPECT_FALSE(ec) << result->body;
    }
    return result->status;
  }

  // Fetches the state afresh on each call, so a test can compare it before and after a change.
  // Both failures in here are non-fatal: if the request fails, the value returned is a JSON null,
  // and at() on it throws.
  json::value State() {
    json::value state;
    EXPECT_EQ(Control("GET", "state", "", &state), 200);
    return state;
  }

  // Takes a path relative to kRoot, such as "Vm" or "Job/" plus an id, and returns the status, or
  // 0 when no answer came. Unlike Control it records no failure for a missing answer; the caller's
  // comparison has to notice the 0.
  int RestGet(const std::string& path) {
    auto result = Client()->Get(kRoot + "/" + path);
    return result ? result->status : 0;
  }
};

// The listing is the dispatchers' own tables: every row of it is served,
// in the order matched, and a path no row names is not.
TEST_F(SimControlTest, RoutesListWhatIsServed) {
  json::value listed;
  ASSERT_EQ(Control("GET", "routes", "", &listed), 200);
  const std::vector<ovmsim::Simulator::ServedRoute> routes = sim().Routes();
  // Fatal on purpose: the loop below indexes the listing by the positions of the in-process table,
  // and a shorter listing would make at() throw. Comparing by position also checks the order, not
  // just the contents.
  ASSERT_EQ(listed.as_array().size(), routes.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(json::value_to<std::string>(listed.at(i).at("method")), routes[i].method);
    EXPECT_EQ(json::value_to<std::string>(listed.at(i).at("path")), routes[i].path);
  }
  auto has = [&](const std::string& method, const std::string& path) {
    for (const auto& route : routes) {
      if (route.method == method && route.path == path) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("PUT", kRoot + "/Job/*/abort"));
  EXPECT_TRUE(has("GET", kRoot + "/Job/**"));
  EXPECT_TRUE(has("DELETE", "/ovmsim/faults"));
  EXPECT_TRUE(has("GET", "/ovmsim/routes"));
  // The variants are listed under the path that takes them, each row of
  // the table once.
  size_t listings = 0;
  for (const json::value& row : listed.as_array()) {
    if (!row.as_object().contains("variants")) continue;
    ++listings;
    EXPECT_EQ(row.at("path"), "/ovmsim/variants");
    EXPECT_EQ(row.at("method"), "PUT");
    // The size is checked first because the loop indexes both sides together. Names are then
    // compared in table order, and each row also has to carry a non-empty text under "plays".
    ASSERT_EQ(row.at("variants").as_array().size(), ovmsim::VariantTable().size());
    for (size_t i = 0; i < ovmsim::VariantTable().size(); ++i) {
      EXPECT_EQ(row.at("variants").at(i).at("name"), ovmsim::VariantTable()[i].name);
      EXPECT_NE(row.at("variants").at(i).at("plays"), "");
    }
  }
  // Proves the checks in the loop ran. Without the count, a listing in which no row had variants
  // would skip them all and pass.
  EXPECT_EQ(listings, 1u);
  // Each GET of a path without a wildcard answers, and so does its HEAD,
  // REST row or control path alike.
  for (const auto& route : routes) {
    // A pattern with a star stands for many paths and can't be requested as it is written, so
    // those rows are left out here.
    if (route.method != "GET" || route.path.find('*') != std::string::npos) continue;
    SCOPED_TRACE(route.path);
    // rfind with position 0 tests for a prefix. For "/ovm/core/wsapi/rest/Vm" the prefix kRoot is
    // 20 characters, substr(21) gives "Vm", and RestGet puts the root back in front.
    if (route.path.rfind(kRoot + "/", 0) == 0) {
      EXPECT_EQ(RestGet(route.path.substr(kRoot.size() + 1)), 200);
    } else {
      // The same for control paths: "/ovmsim/" is 8 characters, so "/ovmsim/state" becomes
      // "state", which Control completes again.
      EXPECT_EQ(Control("GET", route.path.substr(std::string("/ovmsim/").size()), ""), 200);
    }
    const httplib::Result head = Client()->Head(route.path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
  }
  // A known path under a method it doesn't take answers 405 and names the methods it does take.
  // HEAD stands beside GET in that list because a GET path answers HEAD too. A path no row names
  // answers 404 instead, as checked last.
  const httplib::Result wrong = Client()->Delete("/ovmsim/state");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->get_header_value("Allow"), "GET, HEAD");
  EXPECT_FALSE(has("GET", kRoot + "/Nonsense"));
  EXPECT_EQ(RestGet("Nonsense"), 404);
}

TEST(FaultsFromJson, EveryFieldIsReadByItsName) {
  // This is a raw string, so the \n in jobError reaches the parser as a JSON escape and becomes a
  // newline there. That is why the expected value further down is written with a C++ newline. The
  // second, empty object is there to show the defaults.
  const std::string text = R"([{"method": "PUT", "pathPattern": "Vm/.*", "httpStatus": 500,
      "errorMessage": "GEN_000029:locked", "responseBody": "<html>", "responseContentType":
      "text/html", "jobError": "OVMAPI_4010E\nbad", "jobNeverEnds": true, "lateLock": true,
      "jobErrorType": "LOCK", "wsErrorCode": "AUTH_000005",
      "failChild": 1, "childJobError": "child", "delayMs": 20, "dropConnection": true,
      "times": 3, "breakBodyAfter": 5, "stallMs": 40}, {}])";
  std::vector<ovmsim::Fault> faults;
  std::string error;
  ASSERT_TRUE(ovmsim::ParseFaults(text, &faults, &error)) << error;
  ASSERT_EQ(faults.size(), 2u);
  const ovmsim::Fault& f = faults[0];
  EXPECT_EQ(f.method, "PUT");
  EXPECT_EQ(f.pathPattern, "Vm/.*");
  EXPECT_EQ(f.httpStatus, 500);
  EXPECT_EQ(f.errorMessage, "GEN_000029:locked");
  EXPECT_EQ(f.responseBody, "<html>");
  EXPECT_EQ(f.responseContentType, "text/html");
  EXPECT_EQ(f.jobError, "OVMAPI_4010E\nbad");
  EXPECT_EQ(f.jobErrorType, "LOCK");
  EXPECT_EQ(f.wsErrorCode, "AUTH_000005");
  EXPECT_TRUE(f.jobNeverEnds);
  EXPECT_TRUE(f.lateLock);
  EXPECT_EQ(f.failChild, 1);
  EXPECT_EQ(f.childJobError, "child");
  EXPECT_EQ(f.delayMs, 20);
  EXPECT_TRUE(f.dropConnection);
  EXPECT_EQ(f.times, 3);
  EXPECT_EQ(f.breakBodyAfter, 5);
  EXPECT_EQ(f.stallMs, 40);
  // Members left out keep the defaults of the in-process fault.
  const ovmsim::Fault defaults;
  EXPECT_EQ(faults[1].times, defaults.times);
  EXPECT_EQ(faults[1].failChild, defaults.failChild);
  EXPECT_EQ(faults[1].breakBodyAfter, defaults.breakBodyAfter);
}

TEST(FaultsFromJson, AKeyIsTwiceOnlyWithinOneObject) {
  // Cases where a key seems to repeat but doesn't: the same key in two sibling objects, and quoted
  // keys that are only text inside a string value. A check that scanned for quoted names without
  // following strings and nesting would refuse them.
  const char* const accepted[] = {
      R"([{"times": 1}, {"times": 2}])",
      R"([{"errorMessage": "\"times\": 1, \"times", "times": 1}])",
      R"([{"responseBody": "{\"a\": 1, \"a\": 2}", "httpStatus": 200}])",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    std::vector<ovmsim::Fault> faults;
    std::string error;
    EXPECT_TRUE(ovmsim::ParseFaults(text, &faults, &error)) << error;
  }
  std::vector<ovmsim::Fault> faults;
  std::string error;
  // The repeated key sits in the second object with another member between its two uses, so
  // comparing neighbours wouldn't find it. "times" appears once in each object and must not be the
  // key that is reported.
  EXPECT_FALSE(ovmsim::ParseFaults(R"([{"times": 1}, {"delayMs": 1, "times": 2, "delayMs": 3}])",
                                   &faults, &error));
  EXPECT_NE(error.find("\"delayMs\" twice"), std::string::npos) << error;
}

TEST_F(SimControlTest, FaultsAreSetAndClearedFromOutside) {
  json::value answer;
  ASSERT_EQ(Control("POST", "faults",
                    R"([{"method": "GET", "pathPattern": "Vm", "httpStatus": 503, "times": 1},
                        {"method": "DELETE", "pathPattern": "Vm/.*", "jobError": "no"}])",
                    &answer),
            200);
  // One handle comes back for each fault in the list, in a single answer for the whole request.
  EXPECT_EQ(answer.at("handles").as_array().size(), 2u);
  EXPECT_EQ(State().at("faultCount"), 2);
  // Only the first fault fits this request; the second asks for DELETE and for a path below Vm.
  EXPECT_EQ(RestGet("Vm"), 503);
  EXPECT_EQ(RestGet("Vm"), 200);  // the fault applied once
  ASSERT_EQ(Control("DELETE", "faults", "", &answer), 200);
  // The first fault was used up by the 503 above, yet it still counts: a fault that has run out of
  // times stays in the list until it is cleared.
  EXPECT_EQ(answer.at("cleared"), 2);
  EXPECT_EQ(State().at("faultCount"), 0);
}

TEST_F(SimControlTest, UntrustedControlBodiesGetAReasonAndChangeNothing) {
  struct Case {
    const char* path;
    const char* method;
    std::string body;
    const char* says;
  };
  // The loop runs to and including kMaxFaults, so the list holds one fault more than allowed: with
  // a limit of 1000 it has 1001 empty objects. Each is valid alone, which leaves the count as the
  // reason for refusal.
  const std::string tooMany = [] {
    std::string list = "[";
    for (size_t i = 0; i <= ovmsim::kMaxFaults; ++i) list += i == 0 ? "{}" : ",{}";
    return list + "]";
  }();
  // Each row is one request that must be answered with 400 and a message containing the last
  // column. That column is only a part of the message, so the wording around it may change, but
  // the field or value at fault has to be named.
  const Case cases[] = {
      {"faults", "POST", "not json", "not JSON"},
      {"faults", "POST", R"({"method": "GET"})", "not a JSON list"},
      {"faults", "POST", R"([{"httpStatus": 503, "colour": 1}])", "\"colour\" is not a field"},
      {"faults", "POST", R"([{"httpStatus": "503"}])", "\"httpStatus\" takes a whole number"},
      {"faults", "POST", R"([{"delayMs": -5}])", "\"delayMs\" takes a whole number from 0"},
      {"faults", "POST", R"([{"times": 1.5}])", "\"times\" takes a whole number"},
      {"faults", "POST", R"([{"lateLock": 1}])", "\"lateLock\" takes true or false"},
      {"faults", "POST", R"([{"method": "PATCH"}])", "\"method\" takes GET, POST"},
      {"faults", "POST", R"([{"httpStatus": 42}])", "\"httpStatus\" takes 0 (none)"},
      {"faults", "POST", R"([{"pathPattern": "Vm(["}])", "not a regular expression"},
      // Backtracking's own syntax: the matcher runs in linear time.
      {"faults", "POST", R"([{"pathPattern": "(Vm)/\\1"}])", "not a regular expression"},
      // A key given twice says two things; the parser would keep one.
      {"faults", "POST", R"([{"times": 1, "times": 1000}])", "\"times\" twice"},
      {"faults", "POST", R"([{"times": 1, "\u0074imes": 2}])", "\"times\" twice"},
      {"jobs", "PUT", R"({"polls": 1, "polls": 2})", "\"polls\" twice"},
      {"latency", "PUT", R"({"latencyMs": 1, "latencyJitterMs": 1, "latencyMs": 9})",
       "\"latencyMs\" twice"},
      // Only the manager's run states.
      {"manager-run-state", "PUT", "running", "not a run state"},
      {"manager-run-state", "PUT", R"({"managerRunState": "RUNNING"})", "not a run state"},
      {"manager-run-state", "PUT", "\"RUNNING\\u0000\"", "not a run state"},
      {"manager-run-state", "PUT", "RUNNING</managerRunState>", "not a run state"},
      {"manager-run-state", "PUT", "", "not a run state"},
      {"faults", "POST", R"([{"httpStatus": 200, "responseContentType": "a\r\nSet-Cookie: x"}])",
       "printable characters only"},
      {"faults", "POST", tooMany, "at most 1000"},
      {"faults", "POST", std::string(ovmsim::kMaxFaultText + 1, ' '), "a control path takes"},
      {"jobs", "PUT", R"({"durationMs": 10, "polls": 1})", "not both"},
      {"jobs", "PUT", R"({"polls": -1})", "\"polls\" takes a whole number from 0"},
      {"jobs", "PUT", R"({"durationMs": "fast"})", "\"durationMs\" takes a whole number"},
      {"jobs", "PUT", R"({"speed": 1})", "is not one of"},
      {"jobs", "PUT", "{}", "not a JSON object of"},
      {"latency", "PUT", R"({"latencyMs": 3600001})", "from 0 to 3600000"},
      {"variants", "PUT", R"({"variants": ["no-summary"]})", "not a JSON list of variant"},
      {"variants", "PUT", R"(["no-summary", 7])", "7 is not a variant name"},
      {"variants", "PUT", R"(["no-summary", "No-Summary"])", "\"No-Summary\" is not a variant"},
      // Linear in the path, but a program this large costs tens of ms a request.
      {"faults", "POST", R"([{"pathPattern": "(?:a?){999}a{999}", "httpStatus": 500}])",
       "pathPattern"},
  };
  for (const Case& c : cases) {
    // Only the first 80 characters of the body are shown, as two of the bodies are built to exceed
    // a limit and would flood the test's output.
    SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 80));
    json::value answer;
    EXPECT_EQ(Control(c.method, c.path, c.body, &answer), 400);
    // An answer that is no object gives an empty message, so the search below fails for this case
    // and the remaining rows still run. Calling at() on such an answer would throw and end the
    // test.
    const std::string message =
        answer.is_object() ? json::value_to<std::string>(answer.at("message")) : "";
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  // Checked once after all the rows, so a single refused request that had taken effect in part,
  // such as a list whose valid faults were kept, would show up here.
  const json::value state = State();
  EXPECT_EQ(state.at("faultCount"), 0);
  EXPECT_EQ(state.at("jobPolls"), 1);
  EXPECT_EQ(state.at("latencyMs"), 0);
  EXPECT_EQ(state.at("managerRunState"), "RUNNING");
  json::value played;
  EXPECT_EQ(Control("GET", "variants", "", &played), 200);
  // The extra parentheses keep the preprocessor from splitting the braced value at its comma into
  // several macro arguments.
  EXPECT_EQ(played, (json::object{{"variants", json::array()}}));
  // Valid requests follow the refused ones, to show that the same paths do accept a good value and
  // that the zero and empty results above don't come from paths that ignore everything.
  EXPECT_EQ(Control("PUT", "variants", R"(["more-cookies"])", &played), 200);
  EXPECT_EQ(played, (json::object{{"variants", json::array{"more-cookies"}}}));
  EXPECT_EQ(sim().Variants(), std::vector<std::string>{"more-cookies"});
  // The state is sent here as a JSON string with its quotes; the seed test sends the bare word.
  // Both forms are accepted.
  EXPECT_EQ(Control("PUT", "manager-run-state", "\"STOPPING\""), 200);
  EXPECT_EQ(State().at("managerRunState"), "STOPPING");
  // A control path under another method than its own.
  auto client = Client();
  auto wrong = client->Get("/ovmsim/faults");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->get_header_value("Allow"), "POST, DELETE");
}

// A body is bounded before it is read: a request with no way in, or one
// whose length is above its path's limit, is answered from its headers;
// one that streams past the limit (chunked) is cut as it streams. Each
// client offers 64 MiB and counts what the simulator took.
TEST_F(SimControlTest, BodiesAreRefusedBeforeTheyAreRead) {
  // 64 MiB, sent in pieces of 64 KiB, makes 1024 pieces. That is far more than socket buffers
  // hold, so the number of bytes sent tells whether the other side went on reading.
  const size_t offered = 64u << 20;
  const std::string chunk(64 * 1024, ' ');
  const struct {
    const char* name;
    std::string path;
    bool credentials;
    bool chunked;
    int status;  // 0: no answer, the connection cut
  } cases[] = {
      {"no credentials, chunked", kRoot + "/Vm", false, true, 401},
      {"no credentials, by length", kRoot + "/Vm", false, false, 401},
      {"a control body by length", "/ovmsim/faults", true, false, 400},
      {"a control body chunked", "/ovmsim/faults", true, true, 0},
      {"a REST body by length", kRoot + "/Vm", true, false, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client();
    // Client() sets the credentials on each client it makes, so these cases need one built without
    // them. The certificate check stays on.
    if (!c.credentials) {
      client = std::make_unique<httplib::SSLClient>(host(), 7002);
      client->set_ca_cert_path(caFile().c_str());
      client->enable_server_certificate_verification(true);
    }
    // Bounds the wait in both directions, so a simulator that neither reads nor answers fails the
    // case instead of hanging the test.
    client->set_read_timeout(20, 0);
    client->set_write_timeout(20, 0);
    size_t sent = 0;
    int status = 0;
    if (c.chunked) {
      // No length is given to this overload, so the body goes out chunked and its size can't be
      // known from the headers. The provider is called again and again until it calls done() or a
      // write fails.
      const httplib::Result result = client->Post(
          c.path,
          [&](size_t, httplib::DataSink& sink) {
            if (sent >= offered) {
              sink.done();
              return true;
            }
            // Counted before the write, so a piece whose write fails is included. The count is
            // therefore an upper bound on what was handed over, which is the strict side for the
            // check below.
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
          },
          "application/json");
      status = result ? result->status : 0;
    } else {
      // Here the full length is announced in the headers, so the refusal can come before any of
      // the body. The library stops calling the provider once that length is reached, and no
      // done() is needed.
      const httplib::Result result = client->Post(
          c.path, offered,
          [&](size_t, size_t, httplib::DataSink& sink) {
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
          },
          "application/json");
      status = result ? result->status : 0;
    }
    // What the socket buffers take is all the simulator let in.
    EXPECT_LT(sent, 16u << 20);
    // A missing answer is accepted in the other rows too: when the connection is closed while the
    // client is still writing, the client may fail on the write and not see the status. If an
    // answer does arrive, it must be the expected one.
    if (c.status != 0 && status != 0) {
      EXPECT_EQ(status, c.status);
    }
  }
  // The simulator still serves, and nothing was added.
  EXPECT_EQ(State().at("faultCount"), 0);
}

// Connections that send nothing, more than the simulator has threads, hold
// none of them: a client is served while they stay open, well within a
// time-out shorter than theirs.
TEST_F(SimControlTest, IdleConnectionsHoldNoThreadOthersNeed) {
  std::vector<int> idle;
  // Plain TCP connections: connect() finishes the TCP handshake, but not a byte of TLS follows, so
  // from the simulator's side each client is silent from the start.
  for (int i = 0; i < 200; ++i) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7002);
    ASSERT_EQ(inet_pton(AF_INET, host().c_str(), &address.sin_addr), 1);
    ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(sock);
  }
  // Each idle one would hold a thread for its whole 5 s time-out.
  auto client = Client();
  // Three seconds is less than the five an idle connection may last, so an answer in time can't be
  // owed to idle connections having expired and given up their threads.
  client->set_connection_timeout(3, 0);
  client->set_read_timeout(3, 0);
  const httplib::Result answer = client->Get(kRoot + "/Manager");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  // Closed only after the answer has been checked, so that all 200 were still open while the
  // request was served.
  for (int sock : idle) close(sock);
}

TEST_F(SimControlTest, FaultPatternsMatchInLinearTime) {
  // Nested repetition that a backtracking matcher takes 2^n steps over.
  ASSERT_EQ(Control("POST", "faults",
                    R"([{"method": "GET", "pathPattern": "Vm/(a+)+b", "httpStatus": 503}])"),
            200);
  // With 64 letters and no "b" at the end, (a+)+ can split the run in 2^63 ways, and a
  // backtracking matcher would try them before giving up. The second request adds the "b" and gets
  // the fault, which shows that the pattern is in force and the 404 is a true mismatch.
  const std::string as(64, 'a');
  EXPECT_EQ(RestGet("Vm/" + as), 404);  // no match, found out at once
  EXPECT_EQ(RestGet("Vm/" + as + "b"), 503);
}

TEST_F(SimControlTest, JobTimingAndLatencyAreSetFromOutside) {
  json::value answer;
  ASSERT_EQ(Control("PUT", "jobs", R"({"durationMs": 0})", &answer), 200);
  // The two ways of timing a job exclude each other: setting a duration leaves "polls" null.
  // Setting polls afterwards, as further down, takes effect in the same way.
  EXPECT_EQ(answer, (json::object{{"durationMs", 0}, {"polls", nullptr}}));
  // Done when queued: the job the write answers with is done already.
  auto client = Client();
  const std::string vm = sim().inventory().Ids("Vm").front();
  auto written = client->Put(kRoot + "/Vm/" + vm + "/kill", "", "application/json");
  ASSERT_TRUE(written);
  // The write answers with a job whose id is an object; its "value" is the part that goes in the
  // job's path.
  const std::string job(json::parse(written->body).at("id").at("value").as_string());
  // A single read is enough to prove the point. If the job needed time or polls to finish, this
  // first read would still show it as not done.
  auto read = client->Get(kRoot + "/Job/" + job);
  ASSERT_TRUE(read);
  EXPECT_EQ(json::parse(read->body).at("done"), true);

  ASSERT_EQ(Control("PUT", "jobs", R"({"polls": 3})"), 200);
  EXPECT_EQ(State().at("jobPolls"), 3);

  // With no jitter the delay is a fixed 60 ms, so the lower bound below holds for each request.
  // Only the lower bound is checked, as connecting and a busy machine add time of their own.
  ASSERT_EQ(Control("PUT", "latency", R"({"latencyMs": 60, "latencyJitterMs": 0})", &answer), 200);
  EXPECT_EQ(State().at("latencyMs"), 60);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RestGet("Manager"), 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST_F(SimControlTest, ExportedSeedCarriesTheInventoryAndTheManager) {
  // Moves the manager away from the RUNNING it starts with, so the copy below can get STARTING
  // only from the seed.
  ASSERT_EQ(Control("PUT", "manager-run-state", "STARTING"), 200);
  auto client = Client();
  auto seed = client->Get("/ovmsim/seed");
  ASSERT_TRUE(seed);
  ASSERT_EQ(seed->status, 200);
  const json::object exported = json::parse(seed->body).as_object();
  // Boost.JSON objects keep the order in which keys were added, so the first element is the first
  // key in the text, and this checks that the manager leads the seed.
  EXPECT_EQ(exported.begin()->key(), "Manager");

  // The copy starts empty, so whatever it holds afterwards came from the seed. The two exports
  // must then agree as text, which covers the order of types and members as well as their values.
  ovmsim::Options options;
  options.password = "unused";
  options.emptyInventory = true;
  ovmsim::Simulator copy(options);
  std::string error;
  ASSERT_TRUE(copy.LoadSeed(seed->body, &error)) << error;
  EXPECT_EQ(copy.ManagerRunState(), "STARTING");
  EXPECT_EQ(copy.ManagerId(), sim().ManagerId());
  EXPECT_EQ(copy.inventory().ExportSeed(), sim().inventory().ExportSeed());
  EXPECT_EQ(copy.ExportSeed(), sim().ExportSeed());
}

// The default site's seed with one thing broken.
class SeedCheckTest : public ::testing::Test {
 protected:
  // Goes through export and parse on each call, so a case gets a tree of its own to break and
  // leaves nothing behind for the next.
  static json::object DefaultSeed() {
    ovmsim::Inventory inventory;
    inventory.LoadDefault();
    return json::parse(inventory.ExportSeed()).as_object();
  }
  // Returns a reference into the given seed, so assigning through it changes the seed itself. It
  // throws if the type is missing or has no objects, so it suits only types the default site
  // contains.
  static json::object& First(json::object& seed, const char* type) {
    return seed.at(type).as_array().at(0).as_object();
  }
};

TEST_F(SeedCheckTest, FaultsAreRefusedWithTheFirstNamed) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing. A
    // breakage that needs a local variable would need another type here.
    void (*breaks)(json::object& seed);
    const char* says;
  };
  // Each breakage leaves the rest of the seed valid, so the message can be tied to one cause.
  // Erasing the first VmDiskMapping, for instance, leaves the objects that refer to it untouched,
  // and the refusal comes from one of those references.
  const Case cases[] = {
      {"unknown type", [](json::object& seed) { seed["Gadget"] = json::array(); },
       "\"Gadget\" is not a type the simulator serves"},
      {"missing reference",
       [](json::object& seed) {
         First(seed, "Vm")["repositoryId"].as_object()["value"] =
             "0004fb0000030000ffffffffffffffff";
       },
       "its \"repositoryId\" names Repository \"0004fb0000030000ffffffffffffffff\", which the "
       "seed does not hold"},
      {"removed object still listed",
       [](json::object& seed) {
         seed.at("VmDiskMapping").as_array().erase(seed.at("VmDiskMapping").as_array().begin());
       },
       "names VmDiskMapping"},
      {"member of the wrong kind",
       [](json::object& seed) { First(seed, "Vm")["cpuCount"] = "four"; },
       "The member \"cpuCount\" of a Vm takes a whole number"},
      {"unknown enum value",
       [](json::object& seed) { First(seed, "VmDiskMapping")["diskWriteMode"] = "SOMETIMES"; },
       "\"diskWriteMode\""},
      {"reference list of the wrong kind",
       [](json::object& seed) { First(seed, "Server")["vmIds"] = json::array{"a"}; },
       "its \"vmIds\" takes a list of id objects"},
      {"name of the wrong kind", [](json::object& seed) { First(seed, "Network")["name"] = 7; },
       "its \"name\" takes a string"},
      {"two managers",
       [](json::object& seed) {
         seed["Manager"] = json::array{json::object{{"id", {{"type", "x"}, {"value", "a"}}}},
                                       json::object{{"id", {{"type", "x"}, {"value", "b"}}}}};
       },
       "names 2 managers"},
      {"manager version of the wrong kind",
       [](json::object& seed) {
         seed["Manager"] = json::array{
             json::object{{"id", {{"type", "x"}, {"value", "a"}}}, {"managerVersion", 3.3}}};
       },
       "\"managerVersion\" takes a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::object seed = DefaultSeed();
    c.breaks(seed);
    ovmsim::Inventory inventory;
    inventory.LoadDefault();
    // The inventory is filled before the bad seed is loaded. On an empty one, a load that first
    // cleared the store and then failed would look the same as one that changed nothing.
    const std::string before = inventory.ExportSeed();
    std::string error;
    EXPECT_FALSE(inventory.LoadSeed(json::serialize(seed), &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(inventory.ExportSeed(), before);  // nothing changed
  }
}

TEST_F(SeedCheckTest, AKeyGivenTwiceIsRefused) {
  // The second text repeats the key inside a nested object, so the check has to reach below the
  // top level of the seed.
  for (const char* text :
       {R"({"Vm": [], "Vm": []})", R"({"Network": [{"id": {"value": "a", "value": "b"}}]})"}) {
    SCOPED_TRACE(text);
    ovmsim::Inventory inventory;
    std::string error;
    EXPECT_FALSE(inventory.LoadSeed(text, &error));
    EXPECT_NE(error.find("twice"), std::string::npos) << error;
  }
}

TEST_F(SeedCheckTest, ManagerOfASeedIsTheSimulatorsManager) {
  json::object seed = DefaultSeed();
  // The manager's fields differ from one another and are recognisable, so reading each back shows
  // that it came from the seed. The manager is kept by the simulator itself, which is why the
  // export is parsed to see its name and version.
  seed["Manager"] = json::array{json::object{
      {"id", {{"type", "com.oracle.ovm.mgr.ws.model.Manager"}, {"value", "0004fb00000100001111"}}},
      {"name", "lab manager"},
      {"managerVersion", "3.4.6.2105"},
      {"managerRunState", "STARTING"}}};
  ovmsim::Options options;
  options.password = "unused";
  ovmsim::Simulator sim(options);
  std::string error;
  ASSERT_TRUE(sim.LoadSeed(json::serialize(seed), &error)) << error;
  EXPECT_EQ(sim.ManagerRunState(), "STARTING");
  EXPECT_EQ(sim.ManagerId(), "0004fb00000100001111");
  const json::object exported = json::parse(sim.ExportSeed()).as_object();
  const json::object& manager = exported.at("Manager").at(0).as_object();
  EXPECT_EQ(manager.at("managerVersion"), "3.4.6.2105");
  EXPECT_EQ(manager.at("name"), "lab manager");
  EXPECT_EQ(sim.inventory().Count("Manager"), 0u);  // not an object of the store
}

// ---- the program ----

#ifdef OVMSIM_PATH
std::string ReadFile(const std::string& path) {
  // A file that can't be opened gives an empty string and no error, so a caller that expects
  // something to be absent from the text must also check that the text isn't empty.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ovmsim on an address of its own until stopped with SIGTERM.
class Program {
 public:
  // With passwordInEnvironment the password is given as OVMSIM_PASSWORD
  // instead of the file.
  Program(const std::vector<std::string>& args, const std::string& passwordFile,
          const std::string& passwordInEnvironment = "")
      : address_(ovmtest::UniqueLoopbackAddress()),
        child_(Command(args, passwordFile, passwordInEnvironment)) {
    // Its first line says it listens, or why it does not.
    firstLine_ = child_.ReadLine();
  }
  // Its exit status after SIGTERM; rest() then holds the rest of its output.
  int Stop() { return child_.Wait(SIGTERM); }
  const std::string& firstLine() const { return firstLine_; }
  const std::string& address() const { return address_; }
  const std::string& rest() const { return child_.rest(); }
  pid_t pid() const { return child_.pid(); }

 private:
  ovmtest::Exec Command(const std::vector<std::string>& args, const std::string& passwordFile,
                        const std::string& passwordInEnvironment) {
    ovmtest::Exec exec;
    // The certificate goes beside the password file under the same name plus ".pem", and clients
    // in the tests take it from there. passwordFile is thus needed as a name even when the
    // password comes through the environment and no such file exists.
    exec.argv = {OVMSIM_PATH, "--listen", address_, "--cert-out", passwordFile + ".pem"};
    exec.env = ovmtest::InheritedEnvironment("OVMSIM_PASSWORD=");
    if (passwordInEnvironment.empty()) {
      exec.argv.insert(exec.argv.end(), {"--password-file", passwordFile});
    } else {
      exec.env.push_back("OVMSIM_PASSWORD=" + passwordInEnvironment);
    }
    // The test's own options come last, after the fixed ones.
    exec.argv.insert(exec.argv.end(), args.begin(), args.end());
    return exec;
  }

  // Must stay declared before child_. Members are initialised in order of declaration, and
  // Command() reads address_ to build the arguments child_ starts with; the other way round it
  // would use a string not yet constructed.
  std::string address_;
  ovmtest::RunningChild child_;
  std::string firstLine_;
};

TEST(SimProgram, FaultsFileJobTimeAndSaveOnExit) {
  // The process id in the name keeps two runs of the tests on one machine from using each other's
  // files.
  const std::string dir = ::testing::TempDir() + "ovmsim-program-" + std::to_string(getpid());
  const std::string passwordFile = dir + ".pw";
  const std::string faultsFile = dir + ".faults.json";
  const std::string saved = dir + ".saved.json";
  // The stream is a temporary, destroyed at the end of the statement, so the file is written and
  // closed before the program that reads it starts.
  std::ofstream(passwordFile) << "pw\n";
  std::ofstream(faultsFile) << R"([{"method": "GET", "pathPattern": "Server", "httpStatus": 503,
                                   "errorMessage": "busy", "times": 1}])";
  {
    Program sim({"--faults", faultsFile, "--job-ms", "0", "--save-on-exit", saved}, passwordFile);
    ASSERT_NE(sim.firstLine().find("listening"), std::string::npos) << sim.firstLine();
    httplib::SSLClient client(sim.address(), 7002);
    client.set_ca_cert_path((passwordFile + ".pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_basic_auth("admin", "pw");
    client.set_default_headers({{"Accept", "application/json"}});
    // Uses up the fault's single time, so it no longer affects the requests that follow.
    auto faulted = client.Get(kRoot + "/Server");
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 503);
    auto state = client.Get("/ovmsim/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body).at("jobDurationMs"), 0);
    // A change, done at once and saved when the program is told to stop.
    std::string vm;
    const json::value vms = json::parse(client.Get(kRoot + "/Vm")->body);
    // Keeps the last running one it finds; which one doesn't matter. The assertion after the loop
    // stops the test if there is none, since an empty id would make a path that means something
    // else.
    for (const json::value& each : vms.as_array()) {
      if (each.at("vmRunState") == "RUNNING")
        vm = json::value_to<std::string>(each.at("id").at("value"));
    }
    ASSERT_FALSE(vm.empty());
    ASSERT_EQ(client.Put(kRoot + "/Vm/" + vm + "/kill", "", "application/json")->status, 200);
    // The inventory is saved on exit, so the program has to have ended before the file is read.
    // The exit status also tells whether the save worked.
    EXPECT_EQ(sim.Stop(), 0) << sim.rest();
    ovmsim::Inventory loaded;
    std::string error;
    ASSERT_TRUE(loaded.LoadSeed(ReadFile(saved), &error)) << error;
    json::object stopped;
    ASSERT_TRUE(loaded.Get("Vm", vm, &stopped));
    EXPECT_EQ(stopped.at("vmRunState"), "STOPPED");
  }
  {
    // The saved seed serves again, here with variants from the start.
    Program again({"--seed", saved, "--variants", "run-state-case,no-summary"}, passwordFile);
    ASSERT_NE(again.firstLine().find("listening"), std::string::npos) << again.firstLine();
    httplib::SSLClient client(again.address(), 7002);
    client.set_ca_cert_path((passwordFile + ".pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_basic_auth("admin", "pw");
    auto played = client.Get("/ovmsim/variants");
    ASSERT_TRUE(played);
    // The names come back in another order than the option gave them, so a caller can't rely on
    // getting its own order back.
    EXPECT_EQ(json::parse(played->body),
              (json::object{{"variants", json::array{"no-summary", "run-state-case"}}}));
  }
  {
    // One good name beside a bad one doesn't start the program with the good one alone: the first
    // line is the refusal, and it names the bad value.
    Program refused({"--variants", "no-summary,sometimes"}, passwordFile);
    EXPECT_NE(refused.firstLine().find("\"sometimes\" is not a variant"), std::string::npos)
        << refused.firstLine();
  }
  {
    // Opening the stream truncates the file, so this replaces the earlier faults.
    std::ofstream(faultsFile) << R"([{"httpStatus": "often"}])";
    Program refused({"--faults", faultsFile}, passwordFile);
    EXPECT_NE(refused.firstLine().find("\"httpStatus\" takes a whole number"), std::string::npos)
        << refused.firstLine();
  }
  // Left to the end because the later programs still need the password file, and the second one
  // the saved seed.
  for (const std::string& file : {passwordFile, passwordFile + ".pem", faultsFile, saved}) {
    std::remove(file.c_str());
  }
}

// What ovmsim writes (its certificate, its saved inventory) goes through no
// link planted at the path or beside it, and into no file another user
// made in advance; the user's own files stay as they were.
TEST(SimProgram, WritesNoFileThroughALinkOrIntoAnotherUsersFile) {
  const std::string base = ::testing::TempDir() + "ovmsim-write-" + std::to_string(getpid());
  const std::string pem = base + ".pem", saved = base + ".saved.json";
  const std::string precious = base + ".precious";
  std::ofstream(base) << "pw\n";
  // Puts the files back to a known start before each case. std::remove on a symbolic link removes
  // the link and not its target, and the target is written anew afterwards, so a case can't be
  // judged by what the one before it left.
  const auto clear = [&] {
    for (const std::string& file : {pem, saved, saved + ".saving", saved + ".tmp", precious}) {
      std::remove(file.c_str());
    }
    std::ofstream(precious) << "precious";
  };
  const struct {
    const char* name;
    std::string plantedAt;  // a link to the precious file; "" for none
    bool theirs;            // the certificate file belongs to another user
    std::string says;       // in the first line, or at the stop; "" when all is written
  } cases[] = {
      {"nothing planted", "", false, ""},
      {"a link as the certificate", pem, false, pem + " is a symbolic link"},
      {"another user's certificate file", "", true, pem + " belongs to another user"},
      {"a link as the saved inventory", saved, false, saved + " is a symbolic link"},
      {"a link beside the saved inventory", saved + ".saving", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root, so under an ordinary account this case is skipped
    // and the others still run.
    if (c.theirs && geteuid() != 0) continue;
    clear();
    if (!c.plantedAt.empty()) {
      ASSERT_EQ(symlink(precious.c_str(), c.plantedAt.c_str()), 0);
    }
    if (c.theirs) {
      std::ofstream(pem) << "theirs";
      ASSERT_EQ(chown(pem.c_str(), 65534, 65534), 0);
    }
    // base is the password file, so the certificate path the program gets is exactly pem, where
    // some cases have planted something.
    Program sim({"--save-on-exit", saved}, base);
    std::string said = sim.firstLine();
    // A refusal can show in two places. A certificate that can't be written keeps the program from
    // listening, and the reason is its first line; a refused save comes only at the stop, with a
    // non-zero exit status and the reason in the remaining output.
    if (said.find("listening") != std::string::npos) {
      EXPECT_EQ(sim.Stop() == 0, c.says.empty()) << sim.rest();
      said = sim.rest();
    }
    if (c.says.empty()) {
      EXPECT_NE(ReadFile(pem).find("BEGIN CERTIFICATE"), std::string::npos);
      EXPECT_NE(ReadFile(saved).find("\"Vm\""), std::string::npos);
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    // Checked in each case, including those where everything is written: with a link planted
    // beside the saved inventory, the save must succeed and still leave the link's target alone.
    EXPECT_EQ(ReadFile(precious), "precious");
  }
  // clear() writes the precious file again, so that file is removed once more here along with the
  // password file.
  clear();
  for (const std::string& file : {base, precious}) std::remove(file.c_str());
}

TEST(SimProgram, RoutesOptionPrintsTheListing) {
  ovmtest::Exec exec;
  // No password or address is given: the listing is printed and the program ends by itself.
  exec.argv = {OVMSIM_PATH, "--routes"};
  const ovmtest::Result printed = ovmtest::RunPiped(exec);
  ASSERT_EQ(printed.status, 0) << printed.err;
  ovmsim::Options options;
  // The expected text comes from a simulator with an empty inventory, so a match also shows that
  // the listing doesn't depend on the objects held.
  options.emptyInventory = true;
  std::string expected;
  for (const auto& route : ovmsim::Simulator(options).Routes()) {
    // Pads the method to 8 columns, so "GET" gets 5 spaces and "DELETE" gets 2. The subtraction is
    // unsigned, so a method longer than 8 letters would wrap round to a huge count and throw.
    expected += route.method + std::string(8 - route.method.size(), ' ') + route.path + "\n";
    for (size_t i = 0; i < route.variants.size(); ++i) {
      // A route's variants and the table are paired by index, so the line is right only while both
      // keep the same order and the route lists the whole table from its start.
      expected += "          " + route.variants[i] + ": " + ovmsim::VariantTable()[i].plays + "\n";
    }
  }
  // Makes sure the variants are really part of the expected text; otherwise two listings that both
  // lacked them would compare equal.
  EXPECT_NE(expected.find("          no-summary: "), std::string::npos);
  EXPECT_EQ(printed.out, expected);
}

TEST(SimProgram, PasswordLeavesTheEnvironmentOnceRead) {
  const std::string base = ::testing::TempDir() + "ovmsim-env-" + std::to_string(getpid());
  const std::string password = "env-password-7f3a";
  Program sim({}, base, password);
  ASSERT_NE(sim.firstLine().find("listening"), std::string::npos) << sim.firstLine();
  // What any reader of the process, or a child it starts, would find.
  const std::string environment = ReadFile("/proc/" + std::to_string(sim.pid()) + "/environ");
  // ReadFile gives an empty string for a file it can't open, and the search below would then pass
  // without having looked at anything.
  EXPECT_FALSE(environment.empty());
  EXPECT_EQ(environment.find(password), std::string::npos);
  // The password it read still lets a client in.
  httplib::SSLClient client(sim.address(), 7002);
  client.set_ca_cert_path((base + ".pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_basic_auth("admin", password);
  auto answer = client.Get(kRoot + "/Manager");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(sim.Stop(), 0) << sim.rest();
  // Only the certificate is removed: the password went through the environment, so this test wrote
  // no password file.
  std::remove((base + ".pem").c_str());
}
#endif

}  // namespace
