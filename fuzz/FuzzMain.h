// The body of every fuzz target: one check of EveryReader.h on the input;
// a broken promise aborts, so libFuzzer keeps the input like a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "EveryReader.h"

#define OVM_FUZZ_TARGET(check)                                               \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                       \
    /* The parser logs every unreadable text whole: far too slow to show. */ \
    OracleVMSDKWrapper::DebugLog::SetStderrEnabled(false);                   \
    return 0;                                                                \
  }                                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {  \
    const std::string text(reinterpret_cast<const char*>(data), size);       \
    const std::vector<std::string> failures = check(text);                   \
    for (const std::string& failure : failures) {                            \
      std::fprintf(stderr, "broken promise: %s\n", failure.c_str());         \
    }                                                                        \
    if (!failures.empty()) {                                                 \
      std::abort();                                                          \
    }                                                                        \
    return 0;                                                                \
  }
