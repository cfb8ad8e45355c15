// cpp-httplib's request parsing, routing and answers over TLS connections
// this class runs itself, so that it can see each request's header block as
// it came on the wire (name order and spelling kept), count accepted
// connections exactly, and close idle keep-alive connections at once when
// stopped instead of after their idle time-out. A connection that has sent
// nothing yet, or waits between requests, holds no thread: one thread
// watches all of them and hands each to the pool once it has bytes to read,
// or closes it at its idle time-out.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Certificate.h"

namespace ovmsim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class TlsServer : public httplib::Server {
 public:
  // Null with a reason when the TLS context cannot take the identity.
  static std::unique_ptr<TlsServer> Create(const Identity& identity, size_t threads,
                                           std::string* error);
  ~TlsServer() override;

  // Stops accepting and makes every connection that waits for its next
  // request close; requests being served are finished.
  void Shutdown();

  size_t ConnectionCount() const { return accepted_; }
  size_t OpenConnectionCount() const { return open_; }

  // The headers of the request being handled on the calling thread, in wire
  // order, or empty outside a handler.
  static HeaderList CurrentRequestHeaders();
  // Ends the connection of the request being handled on the calling thread
  // without an answer: whatever the handler answers is never sent.
  static void DropCurrentConnection();
  // Ends the connection of the request being handled on the calling thread
  // once its answer is sent: for an answer given before the body was read.
  static void CloseAfterAnswer();

  // The most body bytes a request to a target (path and query) may send;
  // a body that grows past it, chunked or not, ends the connection as it
  // streams, so that no body is held beyond it.
  void SetBodyLimit(std::function<size_t(const std::string& target)> limitOf);

 private:
  struct Live;
  struct Parked {
    std::shared_ptr<Live> live;
    std::chrono::steady_clock::time_point deadline;
  };

  TlsServer(std::unique_ptr<SSL_CTX, SslCtxFree> ctx, int stopRead, int stopWrite, int wakeRead,
            int wakeWrite);
  bool process_and_close_socket(socket_t sock) override;
  // Serves the connection's requests while it has bytes to read, then
  // parks it.
  void Serve(const std::shared_ptr<Live>& live);
  // Hands the connection to the watching thread until it is readable or
  // its deadline passes (then it is closed).
  void Park(std::shared_ptr<Live> live, std::chrono::steady_clock::time_point deadline);
  void Watch();

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  httplib::TaskQueue* queue_ = nullptr;  // cpp-httplib's pool, made by new_task_queue
  std::mutex parkMutex_;
  std::vector<Parked> parked_;
  bool stopping_ = false;
  std::thread watcher_;
  std::function<size_t(const std::string&)> bodyLimitOf_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> open_{0};
};

}  // namespace ovmsim
