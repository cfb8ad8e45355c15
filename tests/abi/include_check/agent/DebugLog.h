// The agent's own debug log, of the same file and class name as the
// library's.
#pragma once

#include <cstdio>

class DebugLog {
 public:
  void Debug(const char* text) { std::printf("agent: %s\n", text); }
};
