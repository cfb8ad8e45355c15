/*
 * Blocks the calling thread for at least the given time; zero returns at once without yielding.
 */
#include "Sleep.h"

#include <chrono>
#include <thread>

namespace OracleVMSDKWrapper::Platform {

void SleepMs(uint32_t milliseconds, const char* /*sourceFile*/, int /*sourceLine*/) {
  if (milliseconds == 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace OracleVMSDKWrapper::Platform
