// Records every DebugLog line while it lives, for tests to inspect what was
// logged. Thread-safe: lines may arrive from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "LibraryNames.h"

namespace ovmtest {

struct LogLine {
  DebugLog::Kind kind;
  int level;  // detail level for Kind::Detail, 0 otherwise
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // A line of that kind whose text contains textPart.
  bool Has(DebugLog::Kind kind, const std::string& textPart) const;
  size_t Count(DebugLog::Kind kind, const std::string& textPart) const;
  // A detail line of that level whose text contains textPart.
  bool HasLevel(int level, const std::string& textPart) const;
  // Any line whose tag or text contains part.
  bool AnyContains(const std::string& part) const;
  // Every line, one per row, for failure messages.
  std::string Dump() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  int handle_;
};

}  // namespace ovmtest
