// The hosting agent's sleep: pauses the calling thread.
#pragma once

#include <cstdint>

void SleepMs(uint32_t milliseconds, const char* sourceFile, int sourceLine);
