// An answer whose body breaks off: the status line, the headers (with the
// whole body's Content-Length) and the first bytes of the body go out, then
// the connection stalls for a while and is closed, the rest never sent. A
// client sees a body dropped mid-way, or, when the stall is longer than its
// limit, a transfer that stopped moving.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace ovmsim {

void SendBrokenBody(httplib::Response& res, const std::string& body, const std::string& contentType,
                    size_t bytesBeforeBreak, int stallMs);

}  // namespace ovmsim
