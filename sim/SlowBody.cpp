#include "SlowBody.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace ovmsim {

void SendBrokenBody(httplib::Response& res, const std::string& body, const std::string& contentType,
                    size_t bytesBeforeBreak, int stallMs) {
  auto text = std::make_shared<const std::string>(body);
  const size_t sent = std::min(bytesBeforeBreak, body.size());
  res.set_content_provider(
      body.size(), contentType,
      [text, sent, stallMs](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset < sent) {
          return sink.write(text->data() + offset, std::min(length, sent - offset));
        }
        // Nothing more moves; a client that gives up first ends the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        while (std::chrono::steady_clock::now() < until && sink.is_writable()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;  // the connection is closed with the body short
      });
}

}  // namespace ovmsim
