// The transport against ovmsim over HTTPS: trust, connection reuse, what
// goes on the wire, credentials and cookies per origin, session expiry.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTransport.h"
#include "Inventory.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "Sleep.h"

namespace {

// Given to Init rather than appended, so it stays on every request although Send() frees the
// header list each time.
const char kJsonHeader[] = "Content-Type: application/json; charset=UTF-8";
const char* const kCaFileKey = OracleVMSettingKeys::kCACertFile;

// EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL. A 32-byte
// SHA-256 digest needs 4 * 11 + 1 = 45 bytes of room; the call returns 44, and the resize drops
// the NUL.
std::string Base64(const unsigned char* data, size_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(length));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The "sha256//" pin of a PEM certificate, computed apart from the transport.
std::string PinOfPem(const std::string& pem) {
  // The BIO reads straight from the string's buffer, so pem must outlive it. Length -1 makes
  // OpenSSL look for the terminating NUL, which std::string supplies.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), -1), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  // Text that holds no certificate gives an empty pin, which a caller has to check for.
  if (!cert) return "";
  // A null der makes i2d_PUBKEY allocate the buffer itself, hence the OPENSSL_free below. The
  // digest covers the encoded public key and not the whole certificate, so a certificate renewed
  // with the same key keeps its pin.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  return "sha256//" + Base64(digest, digestLength);
}

// The tests call this before they Init the transport that is meant to see the value.
void SetSetting(const std::string& key, const std::string& value) {
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, key, value);
}

class TransportTest : public ovmtest::SimFixture {
 protected:
  std::string Url(const std::string& path) { return sim().BaseUrl() + "/" + path; }
  std::string Credentials() { return user() + ":" + password(); }
  // The Authorization value expected on the wire, built here from the fixture's user and password
  // so that it does not depend on the transport's own encoding.
  std::string BasicValue() {
    const std::string text = Credentials();
    return "Basic " + Base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // One request framed as the connection frames it: headers afresh, the
  // credentials when asked.
  static bool Send(HttpTransport& transport, HTTP_REQ_TYPE method, const std::string& url,
                   const std::string& credentials = "", const std::string& body = "",
                   const std::string& header = "Accept: application/json;charset=UTF-8") {
    // Without this the lines appended for the previous request would go out again with this one.
    transport.FreeHeaderList();
    EXPECT_TRUE(transport.AppendHeader(HTTP_HDR_LINE, header));
    if (!credentials.empty()) {
      EXPECT_TRUE(transport.AppendHeader(HTTP_HDR_CREDENTIALS, credentials));
    }
    // The result is false for a refusal such as 401 as well as for a failed transfer;
    // GetHttpErrorCode() tells the two apart.
    return transport.SendRequest(method, url, body.c_str(), body.size());
  }
  // Init comes first, and if it fails nothing is sent. After a true result the transport holds a
  // session cookie, so later calls to Send() can leave the credentials out.
  bool Login(HttpTransport& transport) {
    return transport.Init(kJsonHeader, true, true, nullptr) &&
           Send(transport, HTTP_REQ_GET, Url("Manager"), Credentials());
  }

  ovmtest::LogCapture log_;
};

// Each row pairs a CA file setting with a pin setting. The rows show that a matching pin is enough
// without a CA file, that one match in a list separated by semicolons will do, and that a wrong
// pin refuses the server even when the CA file vouches for it.
TEST_F(TransportTest, CertificateTrustFollowsCaFileAndPin) {
  const std::string pin = PinOfPem(sim().CertificatePem());
  ASSERT_FALSE(pin.empty());
  const std::string wrongPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  struct Case {
    const char* name;
    bool caFile;
    std::string pin;
    bool accepted;
    const char* check;  // the check a refusal names
  } cases[] = {
      {"system store only", false, "", false, "certificate chain check"},
      {"CA file", true, "", true, nullptr},
      {"CA file and pin", true, pin, true, nullptr},
      {"pin only", false, pin, true, nullptr},
      {"pin among several", false, wrongPin + ";" + pin, true, nullptr},
      {"wrong pin only", false, wrongPin, false, "public-key pin check"},
      {"CA file and wrong pin", true, wrongPin, false, "public-key pin check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is checked per row, so lines from an earlier refusal must not satisfy a later one.
    log_.Clear();
    if (c.caFile) {
      SetSetting(kCaFileKey, caFile());
    } else {
      SettingsStore::ClearOverride(OracleVMSettingKeys::kSection, kCaFileKey);
    }
    // Set in every row, empty ones included, so that the pin of the row before does not carry
    // over.
    SetSetting(OracleVMSettingKeys::kCertPin, c.pin);
    HttpTransport transport;

    EXPECT_EQ(c.accepted, Login(transport));
    if (c.accepted) {
      EXPECT_EQ(200, transport.GetHttpErrorCode());
      EXPECT_EQ("", transport.GetTransferError());
      // Accepted rows have a null check, which must not reach the find() below.
      continue;
    }
    const std::string& error = transport.GetTransferError();
    EXPECT_EQ(HttpTransport::kNoHttpAnswer, transport.GetHttpErrorCode());
    EXPECT_NE(std::string::npos, error.find(c.check)) << error;
    // The error names the pin the server really presented, not the configured one, so the
    // wrong-pin rows look for it too.
    EXPECT_NE(std::string::npos, error.find("presented the certificate with pin " + pin)) << error;
    EXPECT_TRUE(log_.Has(DebugLog::Kind::Error, "Transfer to [" + Url("Manager") + "] failed: "))
        << log_.Dump();
    EXPECT_TRUE(log_.Has(DebugLog::Kind::Error, pin)) << log_.Dump();
  }
}

// A machine without the system's certificate store (no ca-certificates):
// the refusal still names the pin, and says what is missing.
TEST_F(TransportTest, AMissingCertificateStoreIsToldPlainly) {
  const std::string pin = PinOfPem(sim().CertificatePem());
  const std::string missing = caFile() + ".not-there";
  const std::string noPem = caFile() + ".no-pem";
  std::ofstream(noPem) << "not a certificate\n";
  // This is a static setting and not part of one transport, so it has to be undone at the end of
  // the test. The loop uses EXPECT and no ASSERT, because an early return would skip that step.
  HttpTransport::SetSystemCaFileForTest(missing);
  struct Case {
    const char* name;
    std::string caFile;
    std::string pin;
    bool accepted;
    // Every fragment listed must appear in the transfer error; accepted rows list none.
    std::vector<std::string> says;
  } cases[] = {
      {"no store, nothing else",
       "",
       "",
       false,
       {"certificate chain check", "presented the certificate with pin " + pin,
        "certificate store " + missing + " is missing", "ca-certificates"}},
      {"no store, a pin", "", pin, true, {}},
      {"no store, a CA file", caFile(), "", true, {}},
      {"a CA file of no certificate",
       noPem,
       "",
       false,
       {"The CA file (sOracleVMCACertFile) " + noPem + " holds no PEM certificate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are written in every row, so each row starts from its own values alone.
    SetSetting(kCaFileKey, c.caFile);
    SetSetting(OracleVMSettingKeys::kCertPin, c.pin);
    HttpTransport transport;
    EXPECT_EQ(c.accepted, Login(transport)) << transport.GetTransferError();
    for (const std::string& words : c.says) {
      EXPECT_NE(std::string::npos, transport.GetTransferError().find(words))
          << transport.GetTransferError();
    }
  }
  HttpTransport::SetSystemCaFileForTest("");
  std::remove(noPem.c_str());
}

TEST_F(TransportTest, SkipCertVerifyWorksAndLogsAtEveryInit) {
  // With no CA file the simulator's certificate would be refused, so the login below can succeed
  // only because verification is off.
  SettingsStore::ClearOverride(OracleVMSettingKeys::kSection, kCaFileKey);
  SetSetting(OracleVMSettingKeys::kSkipCertVerify, "true");
  HttpTransport transport;

  EXPECT_TRUE(Login(transport));
  EXPECT_TRUE(transport.Init(kJsonHeader, true, true, nullptr));
  // One line comes from the Init inside Login(), the other from the explicit Init after it.
  EXPECT_EQ(2u, log_.Count(DebugLog::Kind::Error,
                           "TLS certificate verification is turned off (bOracleVMSkipCertVerify)"))
      << log_.Dump();
}

TEST_F(TransportTest, HundredRequestsShareOneConnection) {
  HttpTransport transport;
  ASSERT_TRUE(Login(transport));
  // The login was the first request, so 99 more make a hundred. The ASSERT stops at the first
  // failure instead of reporting the same fault up to 99 times.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager"))) << i;
  EXPECT_EQ(1u, sim().ConnectionCount());
}

// All rows go through one transport in order, so whatever a request leaves behind on the handle
// would show in the next. That is why a GET with no body follows a POST, once after a small body
// and once after the large one.
TEST_F(TransportTest, EachRequestCarriesItsOwnMethodBodyAndHeaders) {
  // 2 * 1024 * 1024 is 2097152, the Content-Length its row expects.
  const std::string large(2 * 1024 * 1024, 'x');  // above curl's "Expect: 100-continue" size
  struct Case {
    HTTP_REQ_TYPE method;
    std::string body;
    const char* wireMethod;
    const char* contentLength;  // null: no Content-Length header
  } cases[] = {
      {HTTP_REQ_POST, "{\"name\":\"vm1\"}", "POST", "14"},
      {HTTP_REQ_GET, "", "GET", nullptr},  // nothing of the POST before it
      {HTTP_REQ_POST, "", "POST", "0"},
      {HTTP_REQ_PUT, "{}", "PUT", "2"},
      {HTTP_REQ_PUT, "", "PUT", "0"},
      {HTTP_REQ_DELETE, "{}", "DELETE", "2"},
      {HTTP_REQ_DELETE, "", "DELETE", nullptr},
      {HTTP_REQ_POST, large, "POST", "2097152"},
      {HTTP_REQ_GET, "", "GET", nullptr},
  };
  HttpTransport transport;
  ASSERT_TRUE(Login(transport));
  // Drops the login's request, so that wire[i] below belongs to cases[i].
  sim().ClearRequests();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    // The result is not looked at: a row the simulator refuses still counts, since only what
    // arrived is judged. The row number travels in X-Row to tie each recorded request to its case.
    Send(transport, cases[i].method, Url("Manager"), "", cases[i].body,
         "X-Row: " + std::to_string(i));
  }

  const std::vector<ovmsim::RecordedRequest> wire = sim().Requests();
  // A retry or a repeated login would add requests and shift the rows, so the sizes must agree
  // before wire[i] is compared with cases[i].
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), wire.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " " << c.wireMethod);
    EXPECT_EQ(c.wireMethod, wire[i].method);
    EXPECT_EQ(c.body, wire[i].body);
    EXPECT_EQ(c.contentLength != nullptr, wire[i].HasHeader("Content-Length"));
    if (c.contentLength) {
      EXPECT_EQ(c.contentLength, wire[i].Header("Content-Length"));
    }
    EXPECT_EQ("application/json; charset=UTF-8", wire[i].Header("Content-Type"));
    EXPECT_EQ(std::to_string(i), wire[i].Header("X-Row"));  // earlier rows' header dropped
    // Left to itself, curl announces a large body with this header and waits for the server's
    // go-ahead before sending it.
    EXPECT_FALSE(wire[i].HasHeader("Expect"));
  }
}

// Three requests follow one another: without credentials (401), with them (a session is issued),
// and without them again (the cookie alone is enough). The recorded requests are then checked in
// that order.
TEST_F(TransportTest, CredentialsOnlyWhenAppendedThenTheCookie) {
  HttpTransport transport;
  ASSERT_TRUE(transport.Init(kJsonHeader, true, true, nullptr));

  EXPECT_FALSE(Send(transport, HTTP_REQ_GET, Url("Manager")));
  EXPECT_EQ(401, transport.GetHttpErrorCode());
  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager"), Credentials()));
  const char* setCookie = transport.GetHttpResponseHeader("Set-Cookie:");
  ASSERT_NE(nullptr, setCookie);
  // rfind with position 0 can match only at the start, so a result of 0 means the value begins
  // with the cookie's name.
  EXPECT_EQ(0, std::string(setCookie).rfind("JSESSIONID=", 0)) << setCookie;
  // Both sides are char pointers, so this compares addresses: the two lookups must return the same
  // stored text. The name is therefore matched without regard to case or a trailing colon.
  EXPECT_EQ(setCookie, transport.GetHttpResponseHeader("set-cookie"));
  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager")));
  // Headers belong to the latest answer only. This one issued no new session, so the Set-Cookie of
  // the answer before must be gone.
  EXPECT_EQ(nullptr, transport.GetHttpResponseHeader("Set-Cookie"));
  std::string body;
  transport.TakeHttpResponse(body);
  EXPECT_FALSE(body.empty());

  const std::vector<ovmsim::RecordedRequest> wire = sim().Requests();
  const std::vector<std::string> sessions = sim().IssuedSessionCookies();
  ASSERT_EQ(3u, wire.size());
  ASSERT_EQ(1u, sessions.size());
  EXPECT_FALSE(wire[0].HasHeader("Authorization"));
  EXPECT_FALSE(wire[0].HasHeader("Cookie"));
  EXPECT_EQ(BasicValue(), wire[1].Header("Authorization"));
  EXPECT_FALSE(wire[2].HasHeader("Authorization"));
  EXPECT_NE(std::string::npos, wire[2].Header("Cookie").find("JSESSIONID=" + sessions[0]));
  // Secrets never reach the log.
  for (const std::string& secret :
       {password(), sessions[0], BasicValue().substr(sizeof("Basic ") - 1)}) {
    // The third secret is the encoded credentials alone: sizeof("Basic ") is 7 with its NUL, so
    // the substr cuts off the six characters of the prefix.
    EXPECT_FALSE(log_.AnyContains(secret)) << log_.Dump();
  }
}

TEST_F(TransportTest, OtherOriginsGetNeitherCredentialsNorCookie) {
  // Another host, and the same host on another port (the cookie engine
  // alone would send the cookie there).
  auto otherHost = StartExtraSimulator();
  // Same address as the main simulator but port 7003, so only the port sets the two origins apart.
  // Cookies are not kept apart by port.
  auto otherPort = StartExtraSimulator([this](ovmsim::Options& options) {
    options.address = host();
    options.port = 7003;
  });
  // The loop dereferences both pointers, so a simulator that did not start has to end the test
  // here.
  ASSERT_TRUE(otherHost && otherPort);

  HttpTransport transport;
  // The login binds the credentials and the session to the main simulator's origin.
  ASSERT_TRUE(Login(transport));
  for (ovmsim::Simulator* other : {otherHost.get(), otherPort.get()}) {
    SCOPED_TRACE(other->BaseUrl());
    const std::string url = other->BaseUrl() + "/Manager";
    EXPECT_FALSE(Send(transport, HTTP_REQ_GET, url, Credentials()));  // as a pending login would
    EXPECT_FALSE(Send(transport, HTTP_REQ_GET, url));
    EXPECT_EQ(401, transport.GetHttpErrorCode());
    const std::vector<ovmsim::RecordedRequest> wire = other->Requests();
    // Two sends, two requests: the 401 from a foreign origin does not set off another login there.
    ASSERT_EQ(2u, wire.size());
    for (const ovmsim::RecordedRequest& request : wire) {
      EXPECT_FALSE(request.HasHeader("Authorization"));
      EXPECT_FALSE(request.HasHeader("Cookie"));
    }
  }
  // The bound origin still has its session.
  sim().ClearRequests();
  // No credentials are passed, so this succeeds only if the visits to the other origins left the
  // session cookie in place.
  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager")));
  ASSERT_EQ(1u, sim().Requests().size());
  EXPECT_FALSE(sim().Requests()[0].HasHeader("Authorization"));
  EXPECT_TRUE(sim().Requests()[0].HasHeader("Cookie"));
}

// Neither send passes credentials, so the transport has to reuse those of the first login. The
// first send costs two requests, the refused one and its repeat with Authorization, and the second
// costs one, which makes the three expected below.
TEST_F(TransportTest, ExpiredSessionLogsInAgainOnce) {
  HttpTransport transport;
  ASSERT_TRUE(Login(transport));
  sim().ExpireSessions();
  sim().ClearRequests();

  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager")));
  EXPECT_EQ(200, transport.GetHttpErrorCode());
  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Manager")));

  const std::vector<ovmsim::RecordedRequest> wire = sim().Requests();
  const std::vector<std::string> sessions = sim().IssuedSessionCookies();
  ASSERT_EQ(3u, wire.size());
  // One session from Login() and one from the repeated login; sessions[1] is the newer.
  ASSERT_EQ(2u, sessions.size());
  EXPECT_FALSE(wire[0].HasHeader("Authorization"));  // the expired cookie: 401
  EXPECT_EQ(BasicValue(), wire[1].Header("Authorization"));
  EXPECT_FALSE(wire[2].HasHeader("Authorization"));  // the new session's cookie
  EXPECT_NE(std::string::npos, wire[2].Header("Cookie").find("JSESSIONID=" + sessions[1]));
}

TEST_F(TransportTest, RefusedCredentialsAreNotSentAgain) {
  HttpTransport transport;
  ASSERT_TRUE(transport.Init(kJsonHeader, true, true, nullptr));

  EXPECT_FALSE(Send(transport, HTTP_REQ_GET, Url("Manager"), user() + ":wrong"));
  EXPECT_EQ(401, transport.GetHttpErrorCode());
  // A 401 to a request that already carried credentials is final. Unlike an expired session it
  // causes no second attempt.
  EXPECT_EQ(1u, sim().Requests().size());
}

// libcurl 7.88 counts the reconnects it makes after a server closed an idle
// connection over the handle's life and fails the sixth; connections are
// retired before the server's idle time-out instead, so no request ever meets
// a closed one. Two rounds show it: each goes out once, on a new connection.
TEST_F(TransportTest, OutlivesServerSideIdleCloses) {
  auto closing =
      StartExtraSimulator([](ovmsim::Options& options) { options.keepAliveTimeoutSecs = 1; });
  ASSERT_TRUE(closing);
  SetSetting(OracleVMSettingKeys::kMaxConnAgeSecs,
             "0");  // whole seconds: idle 1 s or more is too old
  const std::string url = closing->BaseUrl() + "/Manager";

  HttpTransport transport;
  ASSERT_TRUE(transport.Init(kJsonHeader, true, true, nullptr));
  // This opens the first of the three connections counted at the end and gets the session the
  // later sends rely on.
  ASSERT_TRUE(Send(transport, HTTP_REQ_GET, url, Credentials()));
  // A second capture begun after the login, so the check for retries covers the two rounds only.
  ovmtest::LogCapture log;
  for (int close = 1; close <= 2; ++close) {
    // 1100 ms also passes the transport's own limit: in whole seconds the connection has been idle
    // for 1, which is more than the 0 set above.
    SleepMs(1100, __FILE__, __LINE__);  // past the server's 1 s idle time-out
    EXPECT_TRUE(Send(transport, HTTP_REQ_GET, url, ""))
        << "after idle close " << close << ": " << transport.GetTransferError();
  }
  // Each GET went out once, on a new connection: none met a dead one, which
  // the transport's own retry would otherwise have hidden.
  EXPECT_FALSE(log.AnyContains("sending it again")) << log.Dump();
  // One connection for the login and a new one after each of the two pauses.
  EXPECT_EQ(3u, closing->ConnectionCount());
}

TEST_F(TransportTest, ManyTransportsOnManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards. Each thread writes its own element
  // alone, so no lock is needed, and the counts are read only after every join.
  std::vector<int> succeeded(8, 0);
  for (size_t t = 0; t < succeeded.size(); ++t) {
    threads.emplace_back([this, t, &succeeded] {
      HttpTransport transport;
      // A failed Init leaves this thread's count at 0, which the check after the joins reports.
      if (!transport.Init(kJsonHeader, true, true, nullptr)) return;
      for (int i = 0; i < 10; ++i) {
        transport.FreeHeaderList();
        // Only the first request of each transport carries credentials; the other nine depend on
        // the session it obtained.
        if (i == 0) transport.AppendHeader(HTTP_HDR_CREDENTIALS, Credentials());
        if (transport.SendRequest(HTTP_REQ_GET, Url("Manager"), "", 0)) {
          ++succeeded[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < succeeded.size(); ++t) EXPECT_EQ(10, succeeded[t]) << "thread " << t;
}

}  // namespace

namespace {

// libcurl takes the proxy from HTTPS_PROXY and ALL_PROXY; the setting
// turns that off.
TEST_F(TransportTest, ProxyVariablesAreHonouredUnlessIgnored) {
  const char* kept = std::getenv("NO_PROXY");
  // Copied at once, because the pointer from getenv may no longer be valid after unsetenv.
  const std::string noProxy = kept != nullptr ? kept : "";
  // An exemption list that covered the simulator's address would let requests go round the proxy,
  // and the rows that expect a failure would succeed.
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  // Nothing listens there: a request through it fails.
  const std::string proxy = "http://" + ovmtest::UniqueLoopbackAddress() + ":7002";
  for (const char* variable : {"HTTPS_PROXY", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    setenv(variable, proxy.c_str(), 1);
    for (const bool ignore : {false, true}) {
      SetSetting("bOracleVMIgnoreProxyEnv", ignore ? "true" : "false");
      HttpTransport transport;
      // The proxy is dead, so the login works exactly when the variables are ignored: false must
      // fail and true must succeed.
      EXPECT_EQ(Login(transport), ignore) << transport.GetTransferError();
    }
    // Removed before the next round, so that each variable is tested alone.
    unsetenv(variable);
  }
  if (!noProxy.empty()) setenv("NO_PROXY", noProxy.c_str(), 1);
}

// A caller's limit bounds the next request only, and says whose it was.
TEST_F(TransportTest, CallersLimitBoundsTheNextRequestOnly) {
  HttpTransport transport;
  // The login has to come before LimitNextRequest, or it would use up the limit itself.
  ASSERT_TRUE(Login(transport));
  ovmsim::Fault slow;
  slow.method = "GET";
  slow.pathPattern = "Vm";
  slow.delayMs = 1500;
  // Only one request is delayed, so the repeated GET at the end meets a normal answer.
  slow.times = 1;
  sim().AddFault(slow);
  transport.LimitNextRequest(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Send(transport, HTTP_REQ_GET, Url("Vm")));
  // Ending sooner than the 1500 ms delay shows that the limit of 300 ms stopped the request and
  // not a late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_NE(transport.GetTransferError().find(
                "time limit of 300 ms (what remained of the caller's wait)"),
            std::string::npos)
      << transport.GetTransferError();
  EXPECT_TRUE(Send(transport, HTTP_REQ_GET, Url("Vm"))) << transport.GetTransferError();
}

// Answers are asked for compressed unless the setting turns it off, and the
// caller gets the same body either way. The cap counts inflated bytes: a
// list whose gzip form is well below it but which inflates past it is
// refused, as a bomb would be.
TEST_F(TransportTest, CompressedAnswersAreInflatedAndTheCapCountsInflatedBytes) {
  ovmsim::SiteProportions shape;
  // Enough machines to push the plain list past 1 MiB, which the size check after the loop
  // confirms.
  shape.vms = 600;
  std::string error;
  ASSERT_TRUE(sim().inventory().LoadSeed(ovmsim::Inventory::GenerateSeed(shape), &error)) << error;
  // Indexed by the loop's bool: bodies[1] is the answer that came compressed, bodies[0] the plain
  // one.
  std::string bodies[2];
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "as it is");
    SetSetting(OracleVMSettingKeys::kCompressedAnswers, compressed ? "true" : "false");
    HttpTransport transport;
    ASSERT_TRUE(Login(transport));
    // Drops the login's request, so that at(0) below is the GET for the list.
    sim().ClearRequests();
    ASSERT_TRUE(Send(transport, HTTP_REQ_GET, Url("Vm"))) << transport.GetTransferError();
    EXPECT_EQ(sim().Requests().at(0).Header("Accept-Encoding"), compressed ? "gzip, deflate" : "");
    const char* encoding = transport.GetHttpResponseHeader("Content-Encoding");
    // The header is absent from a plain answer and the lookup gives null, which std::string must
    // not be built from.
    EXPECT_EQ(std::string(encoding != nullptr ? encoding : ""), compressed ? "gzip" : "");
    transport.TakeHttpResponse(bodies[compressed]);
    if (compressed) {
      const char* length = transport.GetHttpResponseHeader("Content-Length");
      ASSERT_NE(length, nullptr);
      // Content-Length still tells the gzip size, although the body handed over has been inflated.
      EXPECT_LT(std::stoull(length), 1024u * 1024u);  // the wire's bytes, below a 1 MiB cap
    }
  }
  // Together with the check on Content-Length this places the 1 MB cap between the two sizes, so
  // the refusal below can only come from counting inflated bytes.
  EXPECT_GT(bodies[1].size(), 1024u * 1024u);
  EXPECT_EQ(bodies[0], bodies[1]);

  SetSetting(OracleVMSettingKeys::kCompressedAnswers, "true");
  SetSetting(OracleVMSettingKeys::kMaxResponseMB, "1");
  HttpTransport capped;
  // The cap is already in force here; the login's short answer fits under it, so only the list is
  // refused.
  ASSERT_TRUE(Login(capped));
  EXPECT_FALSE(Send(capped, HTTP_REQ_GET, Url("Vm")));
  EXPECT_NE(
      capped.GetTransferError().find("larger than the limit of 1 MB (nOracleVMMaxResponseMB)"),
      std::string::npos)
      << capped.GetTransferError();
}

}  // namespace
