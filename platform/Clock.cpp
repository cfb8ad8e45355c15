/*
 * Reads the standard clocks as plain 64-bit counts. Two functions follow the wall clock, which may
 * jump when it is set; the third uses the monotonic clock.
 */
#include "Clock.h"

#include <chrono>
#include <ctime>

namespace OracleVMSDKWrapper::Platform {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace OracleVMSDKWrapper::Platform
