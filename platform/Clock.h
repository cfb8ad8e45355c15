// The hosting agent's system clock.
#pragma once

#include <cstdint>

// Seconds since 1970, whole.
int64_t NowSeconds();
