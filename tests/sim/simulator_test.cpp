// The simulator answers as the real manager does where the client depends on
// it: authentication, sessions, the Manager list, error documents, what it
// records, and how it keeps and closes connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Documents.h"
#include "SimFixture.h"

namespace {

// Has no trailing slash: the fixture's Get puts one between it and the path. The simulator's own
// /ovmsim control paths lie outside this root, so tests call the client directly for those.
const std::string kRoot = "/ovm/core/wsapi/rest";
// The default headers of Get and WithBasic. Without this Accept value the answer comes as XML,
// which the Json helper cannot parse.
const httplib::Headers kJson = {{"Accept", "application/json;charset=UTF-8"}};

// httplib returns a header name and value pair; only the value, "Basic " plus the encoded
// credentials, is kept. That lets it go into a header map as well as into the raw request text
// sent through RawTls.
std::string BasicHeader(const std::string& user, const std::string& password) {
  return httplib::make_basic_authentication_header(user, password).second;
}

// The value of the cookie of that name the answer sets, or "".
std::string CookieValue(const httplib::Result& result, const std::string& name = "JSESSIONID") {
  // With the "=" included and the comparison fixed at position 0, the name must match in full. A
  // search for JSESSIONID therefore passes over _WL_AUTHCOOKIE_JSESSIONID, although that name ends
  // in the same letters.
  const std::string prefix = name + "=";
  for (size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i) {
    const std::string setCookie = result->get_header_value("Set-Cookie", i);
    if (setCookie.compare(0, prefix.size(), prefix) == 0) {
      // For "JSESSIONID=abc; Path=/" the prefix has 11 characters and the semicolon is at 14, so 3
      // characters are taken. With no semicolon, find gives npos, the count becomes huge and
      // substr stops at the end of the string.
      return setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
    }
  }
  return "";
}

// The Cookie header a client sends back for the login's session: every
// cookie the login set.
std::string SessionCookies(const httplib::Result& login) {
  // The login must hold an answer, because CookieValue dereferences it; callers assert that first.
  // A cookie the login did not set is sent with an empty value rather than left out.
  return "JSESSIONID=" + CookieValue(login) +
         "; _WL_AUTHCOOKIE_JSESSIONID=" + CookieValue(login, "_WL_AUTHCOOKIE_JSESSIONID");
}

// A TLS connection that sends bytes exactly as given, for what an HTTP
// client library would reorder or hide.
class RawTls {
 public:
  // The host must be an IPv4 address in dotted form, since the socket is AF_INET and no name is
  // looked up. The port is fixed at 7002. Nothing is thrown on failure: the outcome is kept in
  // open_, so a test has to check open() before it sends or reads.
  RawTls(const std::string& host, const std::string& caFile) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    // With peer verification on, SSL_connect fails unless the server's certificate chains to the
    // CA file loaded above.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7002);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    timeval tv{10, 0};  // a hung read fails the test instead of the run
    // Set before the connection is made, so the limit also covers the reads of the TLS handshake.
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx_);
    // Chain verification alone would accept a certificate issued for another address. This also
    // requires the certificate to name this IP address, and it has to be set before the handshake
    // to take effect.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    // Each step runs only if the one before it succeeded, so no handshake is tried on an
    // unconnected socket, and open_ is true only after a verified handshake.
    open_ = connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            SSL_set_fd(ssl_, sock_) == 1 && SSL_connect(ssl_) == 1;
  }
  ~RawTls() {
    // SSL_set_fd does not hand over ownership of the descriptor, so SSL_free leaves the socket
    // open and it must be closed separately. No TLS shutdown message is sent; the connection
    // simply ends.
    SSL_free(ssl_);
    close(sock_);
    SSL_CTX_free(ctx_);
  }
  bool open() const { return open_; }

  // The socket blocks and partial writes are not enabled, so SSL_write returns the full count once
  // everything is written; another result counts as failure.
  bool Send(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // Status line through body, or "" when the connection ended first.
  std::string ReadResponse() {
    std::string data;
    size_t headEnd;
    // The search starts again from the front after each read, so a blank line split between two
    // reads is still found.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(&data)) return "";
    }
    const std::string field = "Content-Length: ";
    const size_t at = data.find(field);
    // If the field is missing, at is npos, which is not below headEnd, and the length is 0. The
    // same test ignores a match inside the body. The name is matched with exactly this spelling,
    // and stoul stops at the carriage return after the digits.
    const size_t length = at < headEnd ? std::stoul(data.substr(at + field.size())) : 0;
    // The 4 is the blank line's "\r\n\r\n". With headEnd at 100 and a length of 20, reading goes
    // on until 124 bytes are there. The head's own read may already have brought in the whole
    // body, and then the loop does not run.
    while (data.size() < headEnd + 4 + length) {
      if (!ReadSome(&data)) return "";
    }
    return data;
  }
  // True when the server ends the connection (not when the read times out).
  bool ClosedByServer() {
    // Waits for one byte. If one arrives it is consumed and the answer is false, so call this only
    // after the expected response has been read in full.
    char byte;
    const int n = SSL_read(ssl_, &byte, 1);
    // Must directly follow SSL_read, because it looks at the state that call left behind.
    // ZERO_RETURN means the server closed TLS in an orderly way. A receive timeout shows up as a
    // wish to read again or as EAGAIN, and neither counts as closed.
    const int error = SSL_get_error(ssl_, n);
    return n <= 0 && (error == SSL_ERROR_ZERO_RETURN ||
                      (error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK));
  }

 private:
  // One SSL_read may deliver just part of a response, which is why ReadResponse calls this in
  // loops. A close, an error and a timeout all give false, and the data collected so far stays as
  // it was.
  bool ReadSome(std::string* data) {
    char buffer[4096];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) return false;
    data->append(buffer, static_cast<size_t>(n));
    return true;
  }

  SSL_CTX* ctx_;
  SSL* ssl_;
  int sock_;
  bool open_ = false;
};

// Helpers shared by the tests here. Clients and credentials come from the values the base fixture
// offers, so a test that starts a further simulator passes only that one's address, and its port
// where it differs.
class SimulatorTest : public ovmtest::SimFixture {
 protected:
  std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "", int port = 7002) {
    // The parameter hides the fixture's method of the same name, hence this->host(). An empty
    // argument selects the fixture's own simulator.
    auto client = std::make_unique<httplib::SSLClient>(host.empty() ? this->host() : host, port);
    client->set_ca_cert_path(caFile().c_str());
    client->enable_server_certificate_verification(true);
    // Requests made in turn on one client share a connection. The tests that compare connection
    // counts depend on it.
    client->set_keep_alive(true);
    return client;
  }
  httplib::Result Get(httplib::SSLClient& client, const std::string& path,
                      httplib::Headers headers = kJson) {
    // An empty path asks for the root with a trailing slash; to ask for the bare root, a test
    // calls the client itself.
    return client.Get((kRoot + "/" + path).c_str(), headers);
  }
  httplib::Headers WithBasic(httplib::Headers headers = kJson) {
    // The headers are taken by value, so kJson stays unchanged for the next caller. Passing {}
    // leaves only the credentials, which is how the XML answer is requested.
    headers.emplace("Authorization", BasicHeader(user(), password()));
    return headers;
  }
  boost::json::value Json(const httplib::Result& result) {
    boost::json::error_code ec;
    // With an error code given, a parse failure does not throw: it is reported as a test failure
    // with the body shown, and a null value is returned. The result must hold an answer, so assert
    // it before calling this.
    boost::json::value value = boost::json::parse(result->body, ec);
    EXPECT_FALSE(ec) << result->body;
    return value;
  }
};

// Every case must be refused in the same way whatever was wrong with it: status 401, a Basic
// challenge, an HTML page and no cookie.
TEST_F(SimulatorTest, RefusesMissingOrWrongCredentialsWithTheContainersPage) {
  struct Case {
    const char* name;
    std::string authorization;
    std::string cookie;
  };
  // The wrong passwords differ in length in both directions, one longer and one cut short, so a
  // comparison that stops at the shorter string would be noticed. The cut to 4 characters makes a
  // wrong password only while the real one is longer than that.
  const Case cases[] = {
      {"no credentials", "", ""},
      {"wrong password", BasicHeader(user(), password() + "x"), ""},
      {"wrong user", BasicHeader("root", password()), ""},
      {"password as a prefix", BasicHeader(user(), password().substr(0, 4)), ""},
      {"not base64", "Basic %%%%", ""},
      {"other scheme", "Bearer " + password(), ""},
      {"unknown session", "", "JSESSIONID=0123456789ABCDEF0123456789ABCDEF"},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied on each round so that the count of 1 below belongs to this case alone.
    sim().ClearRequests();
    httplib::Headers headers = kJson;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    auto result = Get(*client, "Manager", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used throughout these tests.
    EXPECT_EQ(result->get_header_value("WWW-Authenticate").rfind("Basic realm=\"", 0), 0u);
    EXPECT_EQ(result->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_NE(result->body.find("401"), std::string::npos) << result->body;
    EXPECT_FALSE(result->has_header("Set-Cookie"));
    ASSERT_EQ(sim().Requests().size(), 1u);  // refused requests are recorded too
    EXPECT_EQ(sim().Requests()[0].Header("Authorization"), c.authorization);
  }
  // Checked after all the cases: no refusal may have opened a session, not even one that sent no
  // cookie to the client.
  EXPECT_TRUE(sim().IssuedSessionCookies().empty());
}

TEST_F(SimulatorTest, BasicLoginGivesASessionCookieThatLaterRequestsMayUse) {
  auto client = Client();
  auto login = Get(*client, "Manager", WithBasic());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  // The servlet's session and the container's authentication cookie.
  const std::string token = CookieValue(login);
  const std::string auth = CookieValue(login, "_WL_AUTHCOOKIE_JSESSIONID");
  ASSERT_EQ(login->get_header_value_count("Set-Cookie"), 2u);
  ASSERT_EQ(token.size(), 32u) << login->get_header_value("Set-Cookie");
  ASSERT_EQ(auth.size(), 32u) << login->get_header_value("Set-Cookie", 1);
  // The two values must differ, or the last of the partial cases below, which sends the first
  // value under both names, would be a valid session.
  EXPECT_NE(auth, token);
  EXPECT_EQ(login->get_header_value("Set-Cookie", 0),
            "JSESSIONID=" + token + "; Path=/ovm/core/wsapi/rest; Secure; HttpOnly");
  EXPECT_EQ(login->get_header_value("Set-Cookie", 1),
            "_WL_AUTHCOOKIE_JSESSIONID=" + auth + "; Path=/ovm/core/wsapi/rest; Secure; HttpOnly");
  // The simulator lists the JSESSIONID value only; the authentication cookie is not among the
  // issued ones.
  EXPECT_EQ(sim().IssuedSessionCookies(), std::vector<std::string>{token});

  httplib::Headers withCookie = kJson;
  // An unrelated cookie comes first, so the server has to search the whole header for its own two.
  // The request carries no Authorization, which leaves the session as the only thing that can
  // admit it.
  withCookie.emplace("Cookie", "other=1; " + SessionCookies(login));
  auto byCookie = Get(*client, "Manager", withCookie);
  ASSERT_TRUE(byCookie);
  EXPECT_EQ(byCookie->status, 200);
  EXPECT_FALSE(byCookie->has_header("Set-Cookie"));

  // A client that replays one cookie of the two is not of the session.
  const std::string partial[] = {"JSESSIONID=" + token, "_WL_AUTHCOOKIE_JSESSIONID=" + auth,
                                 "JSESSIONID=" + token + "; _WL_AUTHCOOKIE_JSESSIONID=" + token};
  for (const std::string& cookies : partial) {
    SCOPED_TRACE(cookies);
    httplib::Headers only = kJson;
    only.emplace("Cookie", cookies);
    auto refused = Get(*client, "Manager", only);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
  }

  auto basicAgain = Get(*client, "Manager", WithBasic());
  ASSERT_TRUE(basicAgain);
  EXPECT_EQ(basicAgain->status, 200);
}

TEST_F(SimulatorTest, ExpiredSessionIsRefusedAndBasicStillWorks) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing and get the
    // simulator as an argument.
    void (*expire)(ovmsim::Simulator&);
  };
  const Case cases[] = {
      {"ExpireSessions", [](ovmsim::Simulator& s) { s.ExpireSessions(); }},
      {"idle time passed", [](ovmsim::Simulator& s) { s.SetSessionIdleSecs(0); }},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The idle time case leaves the limit at 0, so each round first restores a limit under which
    // the login's session would still be alive. The refusal then comes from this round's expire
    // step.
    sim().SetSessionIdleSecs(1800);
    auto login = Get(*client, "Manager", WithBasic());
    ASSERT_TRUE(login);
    httplib::Headers withCookie = kJson;
    withCookie.emplace("Cookie", SessionCookies(login));
    c.expire(sim());
    auto refused = Get(*client, "Manager", withCookie);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(refused->has_header("WWW-Authenticate"));
    auto relogin = Get(*client, "Manager", WithBasic());
    ASSERT_TRUE(relogin);
    EXPECT_EQ(relogin->status, 200);
  }
}

TEST_F(SimulatorTest, ManagerListHasTheRealManagersForm) {
  // A state chosen by the test, so the check on managerRunState below shows that the setting
  // reaches the document.
  sim().SetManagerRunState("STARTING");
  auto client = Client();
  auto result = Get(*client, "Manager", WithBasic());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  const boost::json::value list = Json(result);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.get_array().size(), 1u);
  const boost::json::object& manager = list.get_array()[0].get_object();

  std::vector<std::string> keys;
  // Boost.JSON objects keep their members in the order they were parsed, so comparing this vector
  // checks the order of the members as well as their names.
  for (const auto& member : manager) keys.emplace_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "description", "locked", "readOnly",
                                      "generation", "userData", "resourceGroupIds", "managerUuid",
                                      "managerVersion", "managerRunState", "managerTime"}));
  const std::string id = sim().ManagerId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.substr(0, 16), "0004fb0000010000");
  const boost::json::object expectedId = {
      {"type", "com.oracle.ovm.mgr.ws.model.Manager"},
      {"value", id},
      {"uri", "https://" + host() + ":7002" + kRoot + "/Manager/" + id},
      {"name", "OVM Manager"}};
  EXPECT_EQ(manager.at("id"), expectedId);
  EXPECT_EQ(manager.at("managerUuid"), boost::json::value(id));
  EXPECT_EQ(manager.at("managerVersion"), "3.3.3.1085");
  EXPECT_EQ(manager.at("managerRunState"), "STARTING");
  EXPECT_TRUE(manager.at("userData").is_array());
  ASSERT_TRUE(manager.at("managerTime").is_int64());
  // Current time in seconds is about 1.7 billion, below 2^32 (4294967296), while in milliseconds
  // it is about 1.7 trillion. The bound therefore tells the two units apart without needing an
  // exact time.
  EXPECT_GT(manager.at("managerTime").get_int64(), int64_t{1} << 32);  // milliseconds

  // The id list holds just the identifier objects, without the rest of each document, and must
  // agree with the id member of the full one.
  auto ids = Get(*client, "Manager/id", WithBasic());
  ASSERT_TRUE(ids);
  EXPECT_EQ(Json(ids), boost::json::array({expectedId}));

  auto one = Get(*client, "Manager/" + id, WithBasic());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200);
  EXPECT_EQ(Json(one).at("id"), expectedId);

  // Without Accept: application/json the manager answers XML.
  auto xml = Get(*client, "Manager", WithBasic({}));
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->get_header_value("Content-Type"), "application/xml");
  EXPECT_EQ(xml->body.rfind("<?xml", 0), 0u);
}

TEST_F(SimulatorTest, LinksNameTheManagersOwnAddressAndEncodeIds) {
  // Whatever host the client addressed, a link names the manager as it
  // knows itself: its listen address.
  auto client = Client();
  for (const char* hostHeader : {"manager.example:7002", "localhost:7002"}) {
    SCOPED_TRACE(hostHeader);
    httplib::Headers headers = WithBasic();
    // The TCP connection still goes to the simulator's address; only the header differs. httplib
    // adds a Host of its own only when none is given.
    headers.emplace("Host", hostHeader);
    auto result = Get(*client, "Manager/id", headers);
    ASSERT_TRUE(result);
    const std::string uri(Json(result).at(0).at("uri").as_string());
    EXPECT_EQ(uri.rfind("https://" + host() + ":7002/ovm/core/wsapi/rest/Manager/", 0), 0u) << uri;
  }

  // These call the link builder directly. A slash inside an id becomes %2F so that the id stays
  // one path segment, and ?, # and % are encoded because they have a meaning in a URI. Colons and
  // parentheses stay as they are, and a space becomes %20.
  EXPECT_EQ(
      ovmsim::ObjectUri("https://h:7002/r", "FileSystemMount", "03:aa_mount_/OVS/Repositories/x"),
      "https://h:7002/r/FileSystemMount/03:aa_mount_%2FOVS%2FRepositories%2Fx");
  EXPECT_EQ(ovmsim::ObjectUri("https://h:7002/r", "Cpu", "Processor (1) in 03:aa"),
            "https://h:7002/r/Cpu/Processor%20(1)%20in%2003:aa");
  EXPECT_EQ(ovmsim::ObjectUri("https://h:7002/r", "X", "a?b#c%d"),
            "https://h:7002/r/X/a%3Fb%23c%25d");
}

TEST_F(SimulatorTest, LinksNameTheLinkHostWhenOneIsSet) {
  struct Case {
    const char* linkHost;
    const char* root;  // of every uri served
  };
  // A host without a port gets 7002, and a port that is given is kept. The colons within the
  // brackets of an IPv6 address must not be taken for a port separator.
  const Case cases[] = {
      {"ovm-manager.example", "https://ovm-manager.example:7002/ovm/core/wsapi/rest/"},
      {"10.9.8.7:7777", "https://10.9.8.7:7777/ovm/core/wsapi/rest/"},
      {"[fd00::7]", "https://[fd00::7]:7002/ovm/core/wsapi/rest/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkHost);
    auto other =
        StartExtraSimulator([&](ovmsim::Options& options) { options.linkHost = c.linkHost; });
    ASSERT_TRUE(other);
    // The connection is made to the simulator's listen address; the link host only appears in what
    // it serves and need not be reachable.
    auto client = Client(other->options().address);
    // The first link of an id list and of a full list; then a queued job's.
    const std::pair<const char*, const char*> reads[] = {{"Manager/id", "/0/uri"},
                                                         {"Vm", "/0/id/uri"}};
    for (const auto& read : reads) {
      auto result = Get(*client, read.first, WithBasic());
      ASSERT_TRUE(result);
      const std::string uri(Json(result).at_pointer(read.second).as_string());
      EXPECT_EQ(uri.rfind(c.root, 0), 0u) << uri;
    }
    auto repositories = Get(*client, "Repository/id", WithBasic());
    ASSERT_TRUE(repositories);
    const std::string repository(Json(repositories).at_pointer("/0/value").as_string());
    // Refresh is answered with a job document, whose link is built at a different moment than
    // those of the lists. The id comes from the list just read, so the test does not depend on a
    // fixed repository.
    auto queued = client->Put((kRoot + "/Repository/" + repository + "/refresh").c_str(),
                              WithBasic(), "", "application/json");
    ASSERT_TRUE(queued);
    const std::string jobUri(Json(queued).at_pointer("/id/uri").as_string());
    EXPECT_EQ(jobUri.rfind(c.root, 0), 0u) << jobUri;
  }
}

TEST_F(SimulatorTest, AMethodAPathIsNotServedUnderGets405WithAllow) {
  struct Case {
    const char* method;
    std::string path;
    const char* allow;
  };
  const std::string vm = "0004fb00000600000000000000000001";
  const Case cases[] = {
      {"DELETE", "Manager", "GET, HEAD"},
      {"PUT", "Vm", "POST, GET, HEAD"},
      {"POST", "Vm/" + vm, "PUT, DELETE, GET, HEAD"},
      {"PUT", "Vm/" + vm + "/VmDiskMapping", "POST, GET, HEAD"},
      {"POST", "Job/1/abort", "PUT, GET, HEAD"},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The method is data here, so the request is built by hand instead of through httplib's
    // function for each method. All of them carry a JSON body, so the refusal can only be about
    // the method.
    auto result = client->send([&] {
      httplib::Request request;
      request.method = c.method;
      request.path = kRoot + "/" + c.path;
      request.headers = WithBasic();
      request.body = "{}";
      request.set_header("Content-Type", "application/json");
      return request;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 405);
    // Compared as a whole string, so the order of the methods matters too.
    EXPECT_EQ(result->get_header_value("Allow"), c.allow);
    EXPECT_TRUE(Json(result).get_object().contains("message"));
  }
}

TEST_F(SimulatorTest, TheRequestLogKeepsTheLatestRequests) {
  auto small = StartExtraSimulator([](ovmsim::Options& options) { options.requestLogLimit = 3; });
  ASSERT_TRUE(small);
  EXPECT_EQ(ovmsim::Options().requestLogLimit, 10000u);
  auto client = Client(small->options().address);
  for (int i = 0; i < 5; ++i) {
    // Five requests against a limit of 3: numbers 0 and 1 drop out and 2, 3 and 4 remain, oldest
    // first. Only the arrival of an answer is checked, since its status does not matter for the
    // log.
    ASSERT_TRUE(Get(*client, "Vm/" + std::to_string(i), WithBasic()));
  }
  std::vector<std::string> targets;
  for (const auto& request : small->Requests()) {
    targets.push_back(request.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{kRoot + "/Vm/2", kRoot + "/Vm/3", kRoot + "/Vm/4"}));
  auto state = client->Get("/ovmsim/state", WithBasic());
  ASSERT_TRUE(state);
  // Five and not six: the control request that reads the state does not count itself.
  EXPECT_EQ(Json(state).at("requestCount"), 5);  // the count goes beyond the log
}

// A list's text is kept between changes: read again it is the same, in
// gzip it inflates to the same, and a change to the documents shows at the
// next read.
TEST_F(SimulatorTest, AListAnswerIsKeptUntilTheDocumentsChange) {
  auto client = Client();
  const auto first = Get(*client, "Vm", WithBasic());
  const auto again = Get(*client, "Vm", WithBasic());
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->body, first->body);
  httplib::Headers gzip = WithBasic();
  gzip.emplace("Accept-Encoding", "gzip, deflate");
  const auto packed = Get(*client, "Vm", gzip);  // the client inflates it
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(packed->body, first->body);

  // Needs at least one Vm in the inventory the simulator starts with.
  const std::string vmId = sim().inventory().Ids("Vm").front();
  boost::json::object vm;
  ASSERT_TRUE(sim().inventory().Get("Vm", vmId, &vm));
  vm["description"] = "changed while kept";
  sim().inventory().Put("Vm", vm);
  // Both forms were read before the change, so both could still be held. Reading each again shows
  // that neither the plain nor the gzip text outlives the change.
  for (const httplib::Headers& headers : {WithBasic(), gzip}) {
    const auto changed = Get(*client, "Vm", headers);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->body.find("changed while kept"), std::string::npos);
  }
}

TEST_F(SimulatorTest, UnknownResourceOrIdGets404WithTheErrorDocument) {
  struct Case {
    const char* path;
    const char* message;  // empty: any
  };
  const Case cases[] = {
      {"Manager/123", "GEN_000002:No object of type Manager with id 123 exists"},
      {"Manager/a%2Fb%20c", "GEN_000002:No object of type Manager with id a/b c exists"},
      {"NoSuchType", ""},
      {"NoSuchType/id", ""},
      {"", ""},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = Get(*client, c.path, WithBasic());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const boost::json::value error = Json(result);
    ASSERT_TRUE(error.is_object());
    for (const char* member : {"message", "errorCode", "cause", "wsErrorCode"}) {
      EXPECT_TRUE(error.get_object().contains(member)) << member;
    }
    EXPECT_EQ(error.at("wsErrorCode"), "GEN_000002");
    if (*c.message != '\0') {
      EXPECT_EQ(error.at("message"), c.message);
    }
  }
  // The root without its trailing slash; the empty path in the cases above covers the form with
  // one.
  auto bare = client->Get(kRoot.c_str(), WithBasic());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 404);
  EXPECT_TRUE(Json(bare).get_object().contains("message"));
}

TEST_F(SimulatorTest, RecordsEachRequestAsItCameOnTheWire) {
  RawTls raw(host(), caFile());
  ASSERT_TRUE(raw.open());
  const std::string body = "{\"name\":\"x\"}";
  // Header names in an order no sorted container would give back.
  ASSERT_TRUE(raw.Send("POST " + kRoot +
                       "/Vm/a%20b?sparse=true HTTP/1.1\r\n"
                       "Host: " +
                       host() +
                       ":7002\r\n"
                       "User-Agent: curl/7.32.0\r\n"
                       "Accept: application/json;charset=UTF-8\r\n"
                       "Authorization: " +
                       BasicHeader(user(), password()) +
                       "\r\n"
                       "content-type: application/json; charset=UTF-8\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) +
                       "\r\n"
                       "\r\n" +
                       body));
  // Waiting for the answer keeps the log from being read before the server has dealt with the
  // request.
  ASSERT_NE(raw.ReadResponse(), "");

  const auto requests = sim().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ovmsim::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kRoot + "/Vm/a%20b?sparse=true");
  EXPECT_EQ(request.body, body);
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Authorization",
                                             "content-type", "Content-Length"}));
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=UTF-8");
  // This name was not among the headers sent, so it must not show up in the record of what came
  // over the wire.
  EXPECT_FALSE(request.HasHeader("REMOTE_ADDR"));

  // The same record through the control path, which needs the credentials.
  auto client = Client();
  auto refused = client->Get("/ovmsim/requests");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto listed = client->Get("/ovmsim/requests", WithBasic());
  ASSERT_TRUE(listed);
  const boost::json::value list = Json(listed);
  // Still one entry: neither the refused control request nor this one was added to the log.
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(list.at(0).at("target"), boost::json::value(kRoot + "/Vm/a%20b?sparse=true"));
  EXPECT_EQ(list.at(0).at("headers").at(1),
            (boost::json::object{{"name", "User-Agent"}, {"value", "curl/7.32.0"}}));
  auto reset = client->Post("/ovmsim/reset-requests", WithBasic(), "", "text/plain");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->status, 200);
  EXPECT_TRUE(sim().Requests().empty());
}

TEST_F(SimulatorTest, RequestWithoutLengthHasAnEmptyBody) {
  RawTls raw(host(), caFile());
  ASSERT_TRUE(raw.open());
  // Neither Content-Length nor Transfer-Encoding is sent, which in HTTP means there is no body. A
  // server that waited for one would answer only after its read limit.
  ASSERT_TRUE(raw.Send("PUT " + kRoot + "/Manager/x/start HTTP/1.1\r\nHost: " + host() +
                       "\r\nAccept: application/json\r\nAuthorization: " +
                       BasicHeader(user(), password()) + "\r\n\r\n"));
  const std::string response = raw.ReadResponse();
  EXPECT_EQ(response.rfind("HTTP/1.1 405", 0), 0u) << response;  // not 400 at the read limit
  ASSERT_EQ(sim().Requests().size(), 1u);
  EXPECT_EQ(sim().Requests()[0].body, "");
}

TEST_F(SimulatorTest, ControlPathsSetTheRunStateAndShowState) {
  auto client = Client();
  auto set = client->Put("/ovmsim/manager-run-state", WithBasic(), "STARTING", "text/plain");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(sim().ManagerRunState(), "STARTING");
  auto state = client->Get("/ovmsim/state", WithBasic());
  ASSERT_TRUE(state);
  EXPECT_EQ(Json(state).at("managerRunState"), "STARTING");
  // Both requests went over the one kept-alive connection, so the count is 1.
  EXPECT_EQ(Json(state).at("connectionCount"), 1);
  EXPECT_TRUE(sim().Requests().empty());  // control requests are not recorded
}

TEST_F(SimulatorTest, FaultsAnswerMatchingRequestsAsOftenAsAsked) {
  ovmsim::Fault once;
  once.method = "GET";
  once.pathPattern = "Manager(/.*)?";
  once.httpStatus = 503;
  once.errorMessage = "busy";
  once.times = 1;
  ovmsim::Fault invalid;
  // An unclosed bracket is not a valid regular expression. This fault is added first, so it must
  // neither match nor keep the later one from being applied.
  invalid.pathPattern = "Manager[";
  sim().AddFault(invalid);
  sim().AddFault(once);
  auto client = Client();
  // The pattern is written without the root, yet it matches this request below the root. With
  // times at 1 the fault is used up here, and the next identical request gets the normal answer.
  auto failed = Get(*client, "Manager/id", WithBasic());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(Json(failed).at("message"), "busy");
  auto next = Get(*client, "Manager/id", WithBasic());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(SimulatorTest, KeepAliveServesManyRequestsOnOneConnection) {
  auto client = Client();
  for (int i = 0; i < 20; ++i) {
    auto result = Get(*client, "Manager", WithBasic());
    ASSERT_TRUE(result) << i;
    ASSERT_EQ(result->status, 200) << i;
  }
  EXPECT_EQ(sim().ConnectionCount(), 1u);
  EXPECT_EQ(sim().OpenConnectionCount(), 1u);
  auto second = Client();
  ASSERT_TRUE(Get(*second, "Manager", WithBasic()));
  // The count is of connections made in total, so the second client's connection raises it to 2.
  EXPECT_EQ(sim().ConnectionCount(), 2u);
}

class ShortKeepAliveTest : public SimulatorTest {
 protected:
  // One second is far below the 10 seconds RawTls waits for a read, so the server's close comes
  // well before the client's own limit.
  void Customize(ovmsim::Options& options) override { options.keepAliveTimeoutSecs = 1; }
};

TEST_F(ShortKeepAliveTest, IdleConnectionIsClosedAfterTheTimeOut) {
  RawTls raw(host(), caFile());
  ASSERT_TRUE(raw.open());
  ASSERT_TRUE(raw.Send("GET " + kRoot + "/Manager HTTP/1.1\r\nHost: " + host() +
                       "\r\nAccept: application/json\r\nAuthorization: " +
                       BasicHeader(user(), password()) + "\r\n\r\n"));
  const std::string response = raw.ReadResponse();
  EXPECT_NE(response.find("Keep-Alive: timeout=1"), std::string::npos) << response;
  EXPECT_TRUE(raw.ClosedByServer());  // within the read limit of 10 s
  EXPECT_EQ(sim().ConnectionCount(), 1u);
}

class LatencyTest : public SimulatorTest {
 protected:
  static constexpr int kLatencyMs = 200;
  static constexpr int kJitterMs = 50;
  void Customize(ovmsim::Options& options) override {
    options.latencyMs = kLatencyMs;
    options.latencyJitterMs = kJitterMs;
  }
};

// Each answer takes the manager's time, and requests on several connections
// wait it out together: eight of them served one after the other could not
// end before 8 x 150 ms.
TEST_F(LatencyTest, EveryAnswerWaitsAndConnectionsWaitTogether) {
  using Clock = std::chrono::steady_clock;
  auto client = Client();
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto result = Get(*client, "Manager", WithBasic());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The jitter may shorten the wait, so the least that is certain is 200 - 50 = 150 ms. No upper
    // bound is checked here, as a busy machine may take longer.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kLatencyMs - kJitterMs));
  }
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  // One client for each thread, so each request has its own connection. They are created before
  // the clock starts, but connect only with their first request, inside the measured time.
  for (int i = 0; i < kClients; ++i) clients.push_back(Client());
  std::vector<int> statuses(kClients, 0);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of statuses, so no lock is needed, and the results are read after all
    // threads are joined.
    threads.emplace_back([&, i] {
      auto result = Get(*clients[i], "Vm", WithBasic());
      statuses[i] = result ? result->status : -1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The limit is 8 x 150 = 1200 ms. Waiting together costs at most about 250 ms plus the
  // handshakes, which leaves ample room for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kClients * (kLatencyMs - kJitterMs)));
  EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
}

TEST_F(SimulatorTest, SimulatorsOnOtherAddressesOrPortsRunBesideAndTakenOnesFail) {
  // Started without options it gets an address of its own; the next one shares the fixture's
  // address and differs only in its port.
  auto otherHost = StartExtraSimulator();
  auto otherPort = StartExtraSimulator([this](ovmsim::Options& options) {
    options.address = host();
    options.port = 7003;
  });
  ASSERT_TRUE(otherHost && otherPort);
  EXPECT_NE(otherHost->options().address, host());
  for (ovmsim::Simulator* other : {otherHost.get(), otherPort.get()}) {
    SCOPED_TRACE(other->BaseUrl());
    auto client = Client(other->options().address, other->options().port);
    auto result = Get(*client, "Manager", WithBasic());
    ASSERT_TRUE(result) << result.error();  // trusted through the same CA file
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(other->Requests().size(), 1u);
  }
  // The requests went to the other two simulators, each with its own log, so this one's stays
  // empty.
  EXPECT_TRUE(sim().Requests().empty());

  // Built from the running simulator's options, so it wants the same address and port. Start must
  // report that through its return value and the error text.
  ovmsim::Simulator twin(sim().options());
  std::string error;
  EXPECT_FALSE(twin.Start(&error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST_F(SimulatorTest, TraceGivesOneLinePerRequestWithItsStatus) {
  // The callback holds references to the mutex and the lines, so both are declared before the
  // simulator and are destroyed after it. The lock keeps a line being added from clashing with the
  // test reading them.
  std::mutex mutex;
  std::vector<std::string> lines;
  auto traced = StartExtraSimulator([&](ovmsim::Options& options) {
    options.trace = [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  });
  ASSERT_TRUE(traced);
  auto client = Client(traced->options().address);
  ASSERT_TRUE(Get(*client, "Manager", WithBasic()));
  ASSERT_TRUE(Get(*client, "Vm/no-such-id", WithBasic()));
  RawTls raw(traced->options().address, caFile());
  ASSERT_TRUE(raw.open());
  // An escape sequence that clears a terminal's screen, placed raw in the request target. It is
  // sent through RawTls so that no client library can encode or reject it first.
  ASSERT_TRUE(raw.Send("GET " + kRoot + "/Vm\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The result is ignored: whether such a request is answered or just dropped is left open, which
  // is also why at least two lines are asked for below and not exactly three.
  raw.ReadResponse();

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(lines.size(), 2u);
  // Method, target without white space, three-digit status, then milliseconds with one decimal, as
  // in "GET /x 200 0.4 ms". The time varies from run to run, so the checks on single lines below
  // stop at the status.
  const std::regex shape("(GET|POST|PUT|DELETE) \\S+ [0-9]{3} [0-9]+\\.[0-9] ms");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(lines[0].rfind("GET " + kRoot + "/Manager 200 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("GET " + kRoot + "/Vm/no-such-id 404 ", 0), 0u) << lines[1];
  // The client's bytes never reach the terminal raw.
  for (const std::string& line : lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

}  // namespace
