// The hosting agent's sleep: pauses the calling thread.
#pragma once

#include <cstdint>

#include "OracleVMExport.h"

namespace OracleVMSDKWrapper {
namespace Platform {

void SleepMs(uint32_t milliseconds, const char* sourceFile, int sourceLine);

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
