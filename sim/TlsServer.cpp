#include "TlsServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

namespace ovmsim {
namespace {

// A header block longer than this is not kept (the request still is served).
constexpr size_t kMaxHeadBytes = 256 * 1024;
constexpr size_t kReadBuffer = 16 * 1024;
// The whole TLS handshake, and the whole header block of each request,
// must come within this: a client that trickles them holds a thread no
// longer than this, however slowly it sends.
constexpr int kHeadDeadlineMs = 5000;

using SteadyClock = std::chrono::steady_clock;

int MsUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool PollFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// SSL_accept within the deadline, the socket non-blocking meanwhile.
bool AcceptWithin(SSL* ssl, int sock, SteadyClock::time_point deadline) {
  const int flags = fcntl(sock, F_GETFL);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  bool accepted = false;
  for (;;) {
    const int result = SSL_accept(ssl);
    if (result == 1) {
      accepted = true;
      break;
    }
    const int error = SSL_get_error(ssl, result);
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    const int left = MsUntil(deadline);
    if (events == 0 || left == 0 || !PollFor(sock, events, left)) {
      break;
    }
  }
  fcntl(sock, F_SETFL, flags);
  return accepted;
}

// After an answer given before the body was read: the client may still be
// sending it, and a close with bytes unread would reset the connection
// before the client reads the answer. What comes is read and dropped, for
// a second and a few MiB at most.
void LingerAndDrop(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto deadline = SteadyClock::now() + std::chrono::seconds(1);
  char scratch[16 * 1024];
  size_t dropped = 0;
  while (dropped < (4u << 20) && PollFor(sock, POLLIN, MsUntil(deadline))) {
    const ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
    if (n <= 0) {
      break;
    }
    dropped += static_cast<size_t>(n);
  }
}

int Milliseconds(time_t sec, time_t usec) {
  const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void NameOf(int (*get)(int, sockaddr*, socklen_t*), int sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (get(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = atoi(service);
  }
}

// One accepted connection: what cpp-httplib reads and writes through, and
// the bytes of the current request's header block.
class Connection : public httplib::Stream {
 public:
  Connection(SSL* ssl, socket_t sock, int readTimeoutMs, int writeTimeoutMs,
             const std::function<size_t(const std::string&)>& bodyLimitOf)
      : ssl_(ssl),
        sock_(sock),
        readTimeoutMs_(readTimeoutMs),
        writeTimeoutMs_(writeTimeoutMs),
        bodyLimitOf_(bodyLimitOf) {}

  void StartRequest() {
    head_.clear();
    headDone_ = false;
    noBody_ = false;
    bodyRead_ = 0;
    bodyLimit_ = SIZE_MAX;
    closeAfter_ = false;
    headDeadline_ = SteadyClock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  }
  void CloseAfterAnswer() { closeAfter_ = true; }
  bool closeAfter() const { return closeAfter_; }
  HeaderList Headers() const {
    HeaderList headers;
    size_t begin = head_.find("\r\n");  // after the request line
    while (begin != std::string::npos) {
      begin += 2;
      const size_t end = head_.find("\r\n", begin);
      if (end == std::string::npos || end == begin) {
        break;
      }
      const std::string line = head_.substr(begin, end - begin);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        const size_t last = line.find_last_not_of(" \t");
        headers.emplace_back(line.substr(0, colon), value == std::string::npos || value > last
                                                        ? std::string()
                                                        : line.substr(value, last - value + 1));
      }
      begin = end;
    }
    return headers;
  }

  // A request with neither Content-Length nor Transfer-Encoding has no body
  // (RFC 9112 6.3); cpp-httplib would read a POST or PUT body to the close.
  bool HasField(const char* name) const {
    for (const auto& header : Headers()) {
      if (strcasecmp(header.first.c_str(), name) == 0) {
        return true;
      }
    }
    return false;
  }

  bool is_readable() const override { return Buffered() || PollFor(sock_, POLLIN, readTimeoutMs_); }
  bool is_writable() const override { return PollFor(sock_, POLLOUT, writeTimeoutMs_); }

  // Served from a buffer: cpp-httplib reads the request line and headers a
  // byte at a time, which costs an SSL_read each otherwise.
  ssize_t read(char* ptr, size_t size) override {
    if (headDone_ && noBody_) {
      return 0;  // what cpp-httplib takes as the end of a body read to the close
    }
    if (used_ == buffer_.size()) {
      // A header block that trickles in ends the connection at its deadline.
      if (!headDone_ && SSL_pending(ssl_) == 0 &&
          !PollFor(sock_, POLLIN, std::min(readTimeoutMs_, MsUntil(headDeadline_)))) {
        return -1;
      }
      buffer_.resize(kReadBuffer);
      const int got = SSL_read(ssl_, &buffer_[0], static_cast<int>(buffer_.size()));
      buffer_.resize(got > 0 ? static_cast<size_t>(got) : 0);
      used_ = 0;
      if (got <= 0) {
        return -1;
      }
    }
    size_t n = std::min(size, buffer_.size() - used_);
    if (headDone_) {
      // The body, chunk framing included, counted as it streams.
      if (bodyRead_ >= bodyLimit_) {
        return -1;
      }
      n = std::min(n, bodyLimit_ - bodyRead_);
      bodyRead_ += n;
    }
    std::memcpy(ptr, buffer_.data() + used_, n);
    used_ += n;
    if (!headDone_ && head_.size() < kMaxHeadBytes) {
      const size_t from = head_.size() > 3 ? head_.size() - 3 : 0;
      head_.append(ptr, n);
      const size_t end = head_.find("\r\n\r\n", from);
      if (end != std::string::npos) {
        // What came after the head in this read is body already.
        const size_t beyond = head_.size() - (end + 4);
        head_.resize(end + 4);
        headDone_ = true;
        noBody_ = !HasField("Content-Length") && !HasField("Transfer-Encoding");
        if (bodyLimitOf_) {
          const size_t space = head_.find(' ');
          const size_t stop = space == std::string::npos ? space : head_.find(' ', space + 1);
          const std::string target = space == std::string::npos || stop == std::string::npos
                                         ? std::string()
                                         : head_.substr(space + 1, stop - space - 1);
          // Room for the chunk framing around a body of the limit.
          const size_t limit = bodyLimitOf_(target);
          bodyLimit_ = limit > SIZE_MAX / 2 ? SIZE_MAX : limit + limit / 8 + 4096;
        }
        bodyRead_ = beyond;
      }
    }
    return static_cast<ssize_t>(n);
  }
  // Bytes of the connection read from TLS but not yet taken.
  bool Buffered() const { return used_ < buffer_.size() || SSL_pending(ssl_) > 0; }
  ssize_t write(const char* ptr, size_t size) override {
    const int n = SSL_write(ssl_, ptr, size > INT_MAX ? INT_MAX : static_cast<int>(size));
    return n <= 0 ? -1 : n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    NameOf(getpeername, sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    NameOf(getsockname, sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  SSL* ssl_;
  socket_t sock_;
  int readTimeoutMs_;
  int writeTimeoutMs_;
  const std::function<size_t(const std::string&)>& bodyLimitOf_;
  std::string head_;
  bool headDone_ = false;
  bool noBody_ = false;
  bool closeAfter_ = false;
  size_t bodyRead_ = 0;
  size_t bodyLimit_ = SIZE_MAX;
  SteadyClock::time_point headDeadline_;
  std::string buffer_;
  size_t used_ = 0;
};

thread_local Connection* current = nullptr;

void SetTimeout(socket_t sock, int option, time_t sec, time_t usec) {
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(sec);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>(usec);
  setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// A connection between its dispatches: its socket, its TLS state once the
// handshake is done, and its requests' reader. Closed when the last holder
// lets go.
struct TlsServer::Live {
  Live(TlsServer* owner, socket_t socket) : server(owner), sock(socket) {}
  ~Live() {
    connection.reset();
    if (ssl) {
      SSL_shutdown(ssl.get());
      if (lingering) {
        LingerAndDrop(sock);
      }
    }
    ssl.reset();
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    --server->open_;
  }
  TlsServer* server;
  socket_t sock;
  std::unique_ptr<SSL, SslFree> ssl;
  std::unique_ptr<Connection> connection;
  size_t left = 0;  // requests it may still make
  bool lingering = false;
};

namespace {

// The pool the watcher hands readable connections to. The listening thread
// destroys it once the server stops; taking the watcher's lock first orders
// that after the watcher's last hand-over.
class WatchedPool : public httplib::ThreadPool {
 public:
  WatchedPool(size_t threads, std::mutex& mutex, httplib::TaskQueue*& slot)
      : httplib::ThreadPool(threads), mutex_(mutex), slot_(slot) {}
  ~WatchedPool() override {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_ = nullptr;
  }

 private:
  std::mutex& mutex_;
  httplib::TaskQueue*& slot_;
};

}  // namespace

std::unique_ptr<TlsServer> TlsServer::Create(const Identity& identity, size_t threads,
                                             std::string* error) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx.get(), identity.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    *error = "the TLS context does not take the certificate and key";
    return nullptr;
  }
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION);
  int stop[2];
  int wake[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    *error = "cannot make the stop pipe";
    return nullptr;
  }
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(stop[0]);
    close(stop[1]);
    *error = "cannot make the wake pipe";
    return nullptr;
  }
  std::unique_ptr<TlsServer> server(
      new TlsServer(std::move(ctx), stop[0], stop[1], wake[0], wake[1]));
  TlsServer* s = server.get();
  server->new_task_queue = [s, threads] {
    httplib::ThreadPool* pool = new WatchedPool(threads, s->parkMutex_, s->queue_);
    std::lock_guard<std::mutex> lock(s->parkMutex_);
    s->queue_ = pool;
    return pool;
  };
  return server;
}

TlsServer::TlsServer(std::unique_ptr<SSL_CTX, SslCtxFree> ctx, int stopRead, int stopWrite,
                     int wakeRead, int wakeWrite)
    : ctx_(std::move(ctx)),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite) {
  watcher_ = std::thread([this] { Watch(); });
}

TlsServer::~TlsServer() { Shutdown(); }

void TlsServer::Shutdown() {
  // The pipe stays readable once written: every waiting connection sees it.
  const char byte = 0;
  if (::write(stopWrite_.get(), &byte, 1) < 0) {
    // Already written (the pipe is never drained), or closing anyway.
  }
  // The watcher closes what it holds and hands nothing more to the pool.
  if (watcher_.joinable()) {
    watcher_.join();
  }
  stop();
}

HeaderList TlsServer::CurrentRequestHeaders() {
  return current != nullptr ? current->Headers() : HeaderList();
}

void TlsServer::CloseAfterAnswer() {
  if (current != nullptr) {
    current->CloseAfterAnswer();
  }
}

void TlsServer::SetBodyLimit(std::function<size_t(const std::string& target)> limitOf) {
  bodyLimitOf_ = std::move(limitOf);
}

void TlsServer::DropCurrentConnection() {
  if (current != nullptr) {
    ::shutdown(current->socket(), SHUT_RDWR);
  }
}

void TlsServer::Park(std::shared_ptr<Live> live, SteadyClock::time_point deadline) {
  std::lock_guard<std::mutex> lock(parkMutex_);
  if (stopping_) {
    return;  // closed as it goes
  }
  parked_.push_back({std::move(live), deadline});
  const char byte = 0;
  if (::write(wakeWrite_.get(), &byte, 1) < 0) {
    // Full: the watcher is woken already.
  }
}

void TlsServer::Watch() {
  std::vector<pollfd> entries;
  for (;;) {
    entries.assign({{stopRead_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}});
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(parkMutex_);
      for (const Parked& parked : parked_) {
        entries.push_back({parked.live->sock, POLLIN, 0});
        const int left = MsUntil(parked.deadline);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
    }
    int ready;
    do {
      ready = poll(entries.data(), entries.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    std::vector<std::shared_ptr<Live>> readable;
    std::vector<Parked> closing;
    {
      std::lock_guard<std::mutex> lock(parkMutex_);
      if (entries[0].revents != 0) {
        stopping_ = true;
        closing.swap(parked_);
      } else {
        char drained[64];
        while (::read(wakeRead_.get(), drained, sizeof drained) > 0) {
        }
        const auto now = SteadyClock::now();
        // Parked since the poll began are at the end, past the entries.
        std::vector<Parked> kept;
        for (size_t i = 0; i < parked_.size(); ++i) {
          const bool polled = i + 2 < entries.size();
          if (polled && entries[i + 2].revents != 0) {
            readable.push_back(std::move(parked_[i].live));
          } else if (parked_[i].deadline <= now) {
            closing.push_back(std::move(parked_[i]));
          } else {
            kept.push_back(std::move(parked_[i]));
          }
        }
        parked_.swap(kept);
        for (std::shared_ptr<Live>& live : readable) {
          queue_->enqueue([this, live] { Serve(live); });
        }
      }
    }
    closing.clear();  // closed here, outside the lock
    if (entries[0].revents != 0) {
      return;
    }
  }
}

bool TlsServer::process_and_close_socket(socket_t sock) {
  ++accepted_;
  ++open_;
  SetTimeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
  SetTimeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
  // A response goes out as several TLS records; without this, Nagle holds the
  // last one until the client's delayed ACK, about 40 ms a request.
  int noDelay = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  auto live = std::make_shared<Live>(this, sock);
  if (PollFor(sock, POLLIN, 0)) {
    Serve(live);
  } else {
    // Nothing sent yet: it waits without a thread.
    Park(std::move(live), SteadyClock::now() + std::chrono::milliseconds(kHeadDeadlineMs));
  }
  return true;
}

void TlsServer::Serve(const std::shared_ptr<Live>& live) {
  if (!live->ssl) {
    live->ssl.reset(SSL_new(ctx_.get()));
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
    if (!live->ssl || SSL_set_fd(live->ssl.get(), live->sock) != 1 ||
        !AcceptWithin(live->ssl.get(), live->sock, deadline)) {
      live->ssl.reset();
      return;
    }
    live->connection.reset(new Connection(
        live->ssl.get(), live->sock, Milliseconds(read_timeout_sec_, read_timeout_usec_),
        Milliseconds(write_timeout_sec_, write_timeout_usec_), bodyLimitOf_));
    live->left = keep_alive_max_count_;
  }
  Connection& connection = *live->connection;
  current = &connection;
  bool again = true;
  while (again && live->left > 0) {
    connection.StartRequest();
    bool closedByClient = false;
    const bool served = process_request(connection, live->left == 1, closedByClient, nullptr);
    --live->left;
    if (!served || closedByClient || connection.closeAfter()) {
      live->lingering = connection.closeAfter();
      current = nullptr;
      return;
    }
    again = connection.Buffered() || PollFor(live->sock, POLLIN, 0);
  }
  current = nullptr;
  if (live->left > 0) {
    // Between requests it waits without a thread, up to its idle time.
    Park(live, SteadyClock::now() + std::chrono::seconds(keep_alive_timeout_sec_));
  }
}

}  // namespace ovmsim
