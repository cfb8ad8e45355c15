// Debug log of the hosting agent. Thread-safe.
//
// A line carries the time, the thread, the kind (Error, Warning, Debug, or the detail
// level), the function tag and the message. Lines go to standard error, or to
// the file named by OVM_LOG_FILE. Error lines are always written; detail
// lines (DebugLvl) when their level is at most the threshold (OVM_LOG_LEVEL,
// default 0), Debug lines as level 1. Every line, shown or not, is also
// handed to the process-wide sinks.
//
// Every message has its secrets hidden (Redaction.h) before it goes
// anywhere. A written line is one line: control characters inside the
// message (line breaks included) are written escaped ("\n", "\x1b"). Sinks
// get the message with its line breaks. A log file is created with mode
// 0600, never through a symbolic link, and must be a regular file of this
// user (OVM_LOG_FILE too).
#pragma once

#include <functional>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

class DebugLog {
 public:
  enum class Kind { Error, Debug, Detail, Warning };
  // level is the detail level for Kind::Detail and 0 otherwise.
  using Sink =
      std::function<void(Kind kind, int level, const std::string& tag, const std::string& text)>;

  DebugLog();
  // A log handed the agent's own sink (OracleVMFacilities::log) gives it
  // every line, its secrets hidden, and writes none to the library's
  // destinations or sinks. An empty sink: the library's log.
  explicit DebugLog(Sink own);

  void Debug(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Error(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Something read or done in a way other than asked, that still worked.
  void Warning(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void DebugLvl(const char* tag, int level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // Sinks receive every line. AddSink returns a handle for RemoveSink.
  static int AddSink(Sink sink);
  static void RemoveSink(int handle);
  // Overrides OVM_LOG_LEVEL and OVM_LOG_FILE for the rest of the process
  // (empty path: standard error).
  static void SetThreshold(int level);
  // A log file is opened as a file of this user only: a symbolic link is
  // not followed, a new file is created 0600, and a path that is no regular
  // file of this user is refused (false, with reason; lines then go to
  // standard error).
  static bool SetLogFile(const std::string& path, std::string* reason = nullptr);
  // Standard error is used only when enabled (default true); the command-line
  // tool turns it off unless asked to be verbose.
  static void SetStderrEnabled(bool enabled);

 private:
  Sink own_;
};

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
