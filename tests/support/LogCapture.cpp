/*
 * Collects log lines by hooking a sink into DebugLog for the object's lifetime. The sink appends
 * under a mutex, and the queries take the same mutex and scan the lines in arrival order, so one
 * thread may ask while others log. Clear empties the record but leaves the sink in place, so
 * capture goes on.
 */
#include "LogCapture.h"

namespace ovmtest {

namespace {

const char* KindName(DebugLog::Kind kind) {
  switch (kind) {
    case DebugLog::Kind::Error:
      return "Error";
    case DebugLog::Kind::Warning:
      return "Warning";
    case DebugLog::Kind::Debug:
      return "Debug";
    case DebugLog::Kind::Detail:
      return "Lvl";
  }
  return "?";
}

}  // namespace

LogCapture::LogCapture() {
  // The sink holds this, so it is added in the body, when the mutex and the vector it uses are
  // already made.
  handle_ = DebugLog::AddSink(
      [this](DebugLog::Kind kind, int level, const std::string& tag, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(LogLine{kind, level, tag, text});
      });
}

// The sink goes before the members it writes to are destroyed.
LogCapture::~LogCapture() { DebugLog::RemoveSink(handle_); }

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool LogCapture::Has(DebugLog::Kind kind, const std::string& textPart) const {
  // Takes no lock itself: Count locks mutex_, which is not recursive.
  return Count(kind, textPart) > 0;
}

size_t LogCapture::Count(DebugLog::Kind kind, const std::string& textPart) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const LogLine& line : lines_) {
    if (line.kind == kind && line.text.find(textPart) != std::string::npos) ++count;
  }
  return count;
}

bool LogCapture::HasLevel(int level, const std::string& textPart) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LogLine& line : lines_) {
    if (line.kind == DebugLog::Kind::Detail && line.level == level &&
        line.text.find(textPart) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool LogCapture::AnyContains(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LogLine& line : lines_) {
    if (line.tag.find(part) != std::string::npos || line.text.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string LogCapture::Dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const LogLine& line : lines_) {
    out += KindName(line.kind);
    // Only detail lines carry their number: level 3 gives "Lvl3 [tag] text".
    if (line.kind == DebugLog::Kind::Detail) out += std::to_string(line.level);
    out += " [" + line.tag + "] " + line.text + "\n";
  }
  return out;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace ovmtest
