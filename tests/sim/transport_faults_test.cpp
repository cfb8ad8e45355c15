// The transport against servers that misbehave at the socket level: a port
// that refuses, a listener that never answers, one that drops the connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "HttpTransport.h"
#include "LogCapture.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"
#include "SimFixture.h"

namespace {

// A TCP listener on its own loopback address that does one wrong thing.
class RawListener {
 public:
  enum class Mode {
    kNeverAccept,    // the kernel completes the connect; nothing is ever read or sent
    kCloseAtOnce,    // accepts and closes before reading anything
    kReadThenClose,  // reads the request, then closes without an answer
  };

  // A constructor cannot return a failure, so any failing socket call leaves port_ at 0 and
  // Ready() reports it. Assert Ready() before using Url().
  explicit RawListener(Mode mode) : mode_(mode), address_(ovmtest::UniqueLoopbackAddress()) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname below writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    socklen_t length = sizeof(addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Serve() uses fd_, so the thread starts only once the socket is listening. In kNeverAccept
    // there is no thread, and connects wait in the listen backlog until the destructor closes the
    // socket.
    if (mode_ != Mode::kNeverAccept) thread_ = std::thread([this] { Serve(); });
  }
  // Serve() polls and accepts on fd_, so the thread has to be joined before the descriptor is
  // closed. With no client in hand the join takes about one 50 ms poll at most.
  ~RawListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

  bool Ready() const { return port_ != 0; }
  std::string Url(const std::string& scheme) const {
    return scheme + "://" + address_ + ":" + std::to_string(port_) + "/ovm/core/wsapi/rest/Vm";
  }
  int Accepted() const { return accepted_; }

 private:
  // A time-out (0) and a poll error (-1) both come back as false. A hang-up counts as readable, so
  // the recv that follows sees the end of the connection.
  static bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }
  void Serve() {
    while (!stop_) {
      // The short wait lets the loop look at stop_ regularly instead of blocking in accept.
      if (!WaitReadable(fd_, 50)) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Counted before the close, so a client that has seen its connection drop is already
      // included in Accepted().
      ++accepted_;
      if (mode_ == Mode::kReadThenClose) {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request headers; a body may be left unread.
        // Searching all the text collected so far finds the blank line even when two recv calls
        // split it.
        while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(client, 2000)) {
          const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<size_t>(n));
        }
      }
      close(client);
    }
  }

  Mode mode_;
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class TransportFaultTest : public ::testing::Test {
 protected:
  // Overrides are static state, so without this the one-second limits of one test would still hold
  // in the next.
  void TearDown() override { SettingsStore::ClearOverrides(); }

  static void Set(const std::string& key, const std::string& value) {
    SettingsStore::SetOverride(OracleVMSettingKeys::kSection, key, value);
  }
  // Every method but GET carries a small JSON body, DELETE included.
  static bool Send(HttpTransport& transport, HTTP_REQ_TYPE method, const std::string& url) {
    const std::string body = method == HTTP_REQ_GET ? "" : "{\"name\":\"vm1\"}";
    return transport.SendRequest(method, url, body.c_str(), body.size());
  }

  ovmtest::LogCapture log_;
};

TEST_F(TransportFaultTest, RefusedConnectFailsWithCurlsWordsAfterTwoRetries) {
  const std::string url =
      "https://" + ovmtest::UniqueLoopbackAddress() + ":7002/ovm/core/wsapi/rest/Manager";
  HttpTransport transport;
  ASSERT_TRUE(transport.Init("Content-Type: application/json; charset=UTF-8", true, true, nullptr));

  EXPECT_FALSE(Send(transport, HTTP_REQ_GET, url));
  EXPECT_EQ(HttpTransport::kNoHttpAnswer, transport.GetHttpErrorCode());
  EXPECT_NE(std::string::npos, transport.GetTransferError().find("Connection refused"))
      << transport.GetTransferError();
  // Filled beforehand to show that TakeHttpResponse empties the string when no answer came.
  std::string body = "untouched";
  transport.TakeHttpResponse(body);
  EXPECT_EQ(body, "");
  // The whole send logs one Error line however many attempts it took; the two Debug lines below
  // stand for attempts two and three.
  EXPECT_EQ(1u, log_.Count(DebugLog::Kind::Error, "Transfer to [" + url + "] failed: "))
      << log_.Dump();
  EXPECT_EQ(2u, log_.Count(DebugLog::Kind::Debug, "sending it again")) << log_.Dump();
}

TEST_F(TransportFaultTest, SilentServerEndsAtItsLimit) {
  struct Case {
    const char* scheme;
    const char* connectSecs;
    const char* stallSecs;
    const char* words;  // what curl says about the limit that ended it
  } cases[] = {
      // Over plain HTTP the connect completes at once and the answer stalls.
      {"http", "300", "1", "Operation too slow"},
      // Over HTTPS the handshake is part of the connect.
      {"https", "1", "300", "SSL connection timeout"},
  };
  // Each row sets one limit to 1 s and the other to 300 s, so only the short one can end the
  // request within a sensible time, and curl's words confirm which it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    Set(OracleVMSettingKeys::kConnectTimeoutSecs, c.connectSecs);
    Set(OracleVMSettingKeys::kRequestStallSecs, c.stallSecs);
    RawListener listener(RawListener::Mode::kNeverAccept);
    ASSERT_TRUE(listener.Ready());
    HttpTransport transport;
    ASSERT_TRUE(transport.Init("", true, true, nullptr));

    EXPECT_FALSE(Send(transport, HTTP_REQ_GET, listener.Url(c.scheme)));
    EXPECT_EQ(HttpTransport::kNoHttpAnswer, transport.GetHttpErrorCode());
    EXPECT_NE(std::string::npos, transport.GetTransferError().find(c.words))
        << transport.GetTransferError();
  }
}

TEST_F(TransportFaultTest, DroppedConnectionIsRetriedOnlyWhenNothingOfAWriteLeft) {
  using Mode = RawListener::Mode;
  struct Case {
    HTTP_REQ_TYPE method;
    const char* scheme;
    Mode mode;
    // Connections the listener must count: 3 is the first try and two retries, 1 is no retry at
    // all.
    int attempts;
  } cases[] = {
      // The request went out and nothing came back.
      {HTTP_REQ_GET, "http", Mode::kReadThenClose, 3},
      {HTTP_REQ_POST, "http", Mode::kReadThenClose, 1},
      {HTTP_REQ_PUT, "http", Mode::kReadThenClose, 1},
      {HTTP_REQ_DELETE, "http", Mode::kReadThenClose, 1},
      // The TLS handshake broke: no byte of the request left.
      {HTTP_REQ_GET, "https", Mode::kCloseAtOnce, 3},
      {HTTP_REQ_POST, "https", Mode::kCloseAtOnce, 3},
      {HTTP_REQ_DELETE, "https", Mode::kCloseAtOnce, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " over " << c.scheme);
    RawListener listener(c.mode);
    ASSERT_TRUE(listener.Ready());
    HttpTransport transport;
    ASSERT_TRUE(transport.Init("", true, true, nullptr));

    EXPECT_FALSE(Send(transport, c.method, listener.Url(c.scheme)));
    EXPECT_EQ(HttpTransport::kNoHttpAnswer, transport.GetHttpErrorCode());
    EXPECT_FALSE(transport.GetTransferError().empty());
    EXPECT_EQ(c.attempts, listener.Accepted());
  }
}

}  // namespace
