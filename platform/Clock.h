// The hosting agent's system clock.
#pragma once

#include <cstdint>

#include "OracleVMExport.h"

namespace OracleVMSDKWrapper {
namespace Platform {

// Seconds since 1970, whole.
int64_t NowSeconds();
// Milliseconds since 1970, as the manager stamps its jobs.
int64_t NowMilliseconds();
// Milliseconds from an arbitrary start, never set back: for pauses.
int64_t SteadyMilliseconds();

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
