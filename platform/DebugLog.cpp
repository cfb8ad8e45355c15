#include "DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "Redaction.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper::Platform {

namespace {

// Where lines are written. One mutex keeps lines whole across threads.
struct Destination {
  std::mutex mutex;
  bool configured = false;  // environment read
  int threshold = 0;
  bool stderrEnabled = true;
  std::string path;  // empty: standard error
  FILE* file = nullptr;
};

// A registered sink. busy counts the calls about to run or running, so that
// RemoveSink can wait for them: a sink often captures an object that dies
// right after its removal.
struct SinkEntry {
  int handle = 0;
  DebugLog::Sink sink;
  bool removed = false;  // guarded by Sinks::mutex
  int busy = 0;          // guarded by Sinks::mutex
};

struct Sinks {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<SinkEntry>> entries;
  int nextHandle = 1;
  std::atomic<bool> any{false};
};

Destination& TheDestination() {
  static Destination* destination = new Destination;  // outlives static destructors
  return *destination;
}

Sinks& TheSinks() {
  static Sinks* sinks = new Sinks;
  return *sinks;
}

// The sinks this thread is calling now, so a sink may remove itself.
thread_local std::vector<const SinkEntry*> callingSinks;

// Opens the log for appending, as a file of this user only: a symbolic link
// is not followed, a new file is created readable by its owner only (the
// log names the inventory), and anything but a regular file of this user
// (a FIFO, a device, a file of more than one hard link) is refused, so that
// a path in a shared folder cannot send lines into someone else's file.
// The descriptor, or -1 with the reason.
int OpenPrivateAppend(const std::string& path, std::string& reason) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    reason = errno == ELOOP ? "it is a symbolic link"
                            : std::error_code(errno, std::generic_category()).message();
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = std::error_code(errno, std::generic_category()).message();
  } else if (!S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
  } else if (info.st_nlink > 1) {  // another name of the file would get the lines
    reason = "it has more than one link";
  } else if (info.st_uid != geteuid()) {
    reason = "it belongs to another user";
  } else if (fcntl(fd, F_SETFL, O_APPEND) == 0) {  // writes may block again
    return fd;
  } else {
    reason = std::error_code(errno, std::generic_category()).message();
  }
  close(fd);
  return -1;
}

// Caller holds the destination mutex.
bool OpenFile(Destination& d, const std::string& path, std::string& reason) {
  if (d.file != nullptr) std::fclose(d.file);
  d.file = nullptr;
  d.path = path;
  if (path.empty()) return true;
  const int fd = OpenPrivateAppend(path, reason);
  if (fd >= 0) {
    d.file = fdopen(fd, "a");
    if (d.file == nullptr) {
      reason = std::error_code(errno, std::generic_category()).message();
      close(fd);
    }
  }
  if (d.file == nullptr) {
    std::fprintf(stderr, "cannot open log file %s (%s); logging to standard error\n",
                 StringUtil::EscapeControls(path).c_str(), reason.c_str());
    return false;
  }
  return true;
}

// Caller holds the destination mutex.
void Configure(Destination& d) {
  if (d.configured) return;
  d.configured = true;
  if (const char* level = std::getenv("OVM_LOG_LEVEL")) {
    char* end = nullptr;
    long value = std::strtol(level, &end, 10);
    if (end != level && *end == '\0') d.threshold = static_cast<int>(value);
  }
  std::string reason;
  if (const char* path = std::getenv("OVM_LOG_FILE")) OpenFile(d, path, reason);
}

// Debug lines are workflow notes, written from level 1 up: a program that
// succeeds prints nothing by default, and OVM_LOG_LEVEL silences them.
bool IsShown(DebugLog::Kind kind, int level) {
  if (kind == DebugLog::Kind::Error) return true;
  if (kind == DebugLog::Kind::Debug) level = 1;
  Destination& d = TheDestination();
  std::lock_guard<std::mutex> lock(d.mutex);
  Configure(d);
  return level <= d.threshold;
}

// A function's signature as the compiler spells it ("bool N::C::F(const
// std::string&) const") shortened to its last two names ("C::F"): the
// return type, the parameters and the namespaces say nothing a reader of
// the log needs, and made lines of over 220 characters. A tag that is no
// signature is kept.
std::string ShortTag(const char* tag) {
  std::string text = tag;
  // clang's name of an anonymous namespace holds a "(" of its own.
  const std::string anonymous = "(anonymous namespace)::";
  for (size_t at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous)) {
    text.erase(at, anonymous.size());
  }
  // The parameter list: the first "(" outside template brackets.
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < text.size() && open == std::string::npos; ++i) {
    if (text[i] == '<') ++depth;
    if (text[i] == '>' && depth > 0) --depth;
    if (text[i] == '(' && depth == 0 && i > 0) open = i;
  }
  if (open == std::string::npos) return text;
  // The qualified name: back from the "(" to the space before it at depth 0.
  size_t start = open;
  depth = 0;
  while (start > 0) {
    const char c = text[start - 1];
    if (c == '>') ++depth;
    if (c == '<') --depth;
    if (c == ' ' && depth == 0) break;
    --start;
  }
  std::vector<std::string> names;
  std::string name;
  depth = 0;
  for (size_t i = start; i < open; ++i) {
    if (text[i] == '<') ++depth;
    if (text[i] == '>') --depth;
    if (depth == 0 && text.compare(i, 2, "::") == 0) {
      names.push_back(name);
      name.clear();
      ++i;
      continue;
    }
    name += text[i];
  }
  names.push_back(name);
  std::string shortened;
  for (size_t i = names.size() > 2 ? names.size() - 2 : 0; i < names.size(); ++i) {
    if (names[i] == "{anonymous}") continue;
    shortened += (shortened.empty() ? "" : "::") + names[i];
  }
  return shortened.empty() ? text : shortened;
}

std::string LinePrefix(DebugLog::Kind kind, int level, const char* tag) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string kindName = kind == DebugLog::Kind::Error     ? "Error"
                         : kind == DebugLog::Kind::Warning ? "Warning"
                         : kind == DebugLog::Kind::Debug   ? "Debug"
                                                           : StringUtil::Format("Lvl%d", level);
  return StringUtil::Format("%s.%03ld [%ld] %s %s: ", stamp, millis,
                            static_cast<long>(syscall(SYS_gettid)), kindName.c_str(), tag);
}

void WriteLine(const std::string& line) {
  Destination& d = TheDestination();
  std::lock_guard<std::mutex> lock(d.mutex);
  Configure(d);
  FILE* out = d.file;
  if (out == nullptr) {
    if (!d.path.empty() || d.stderrEnabled) {
      out = stderr;  // also when the log file could not be opened
    } else {
      return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void CallSinks(DebugLog::Kind kind, int level, const std::string& tag, const std::string& text) {
  Sinks& sinks = TheSinks();
  std::vector<std::shared_ptr<SinkEntry>> copy;
  {
    std::lock_guard<std::mutex> lock(sinks.mutex);
    copy = sinks.entries;
  }
  for (auto& entry : copy) {
    {
      std::lock_guard<std::mutex> lock(sinks.mutex);
      if (entry->removed) continue;
      ++entry->busy;
    }
    callingSinks.push_back(entry.get());
    entry->sink(kind, level, tag, text);
    callingSinks.pop_back();
    std::lock_guard<std::mutex> lock(sinks.mutex);
    if (--entry->busy == 0) sinks.idle.notify_all();
  }
}

void Emit(const DebugLog::Sink& own, DebugLog::Kind kind, int level, const char* tag,
          const char* format, va_list args) {
  bool shown = !own && IsShown(kind, level);
  bool toSinks = !own && TheSinks().any;
  if (!own && !shown && !toSinks) return;
  const std::string name = ShortTag(tag == nullptr ? "" : tag);

  std::string text;
  if (StringUtil::FormatV(text, format, args) < 0) text = format != nullptr ? format : "";
  text = Redaction::Apply(text);
  if (own) {
    try {
      own(kind, level, name, text);
    } catch (...) {
      // The agent's sink; nothing it throws leaves the library.
    }
    return;
  }
  if (shown) {
    // One message, one line: nothing in it can start a line that looks
    // like another, or drive the terminal that shows it.
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    WriteLine(LinePrefix(kind, level, name.c_str()) + StringUtil::EscapeControls(message) + "\n");
  }
  if (toSinks) CallSinks(kind, level, name, text);
}

}  // namespace

DebugLog::DebugLog() = default;

DebugLog::DebugLog(Sink own) : own_(std::move(own)) {}

void DebugLog::Debug(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(own_, Kind::Debug, 0, tag, format, args);
  va_end(args);
}

void DebugLog::Error(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(own_, Kind::Error, 0, tag, format, args);
  va_end(args);
}

void DebugLog::Warning(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(own_, Kind::Warning, 0, tag, format, args);
  va_end(args);
}

void DebugLog::DebugLvl(const char* tag, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(own_, Kind::Detail, level, tag, format, args);
  va_end(args);
}

int DebugLog::AddSink(Sink sink) {
  Sinks& sinks = TheSinks();
  auto entry = std::make_shared<SinkEntry>();
  entry->sink = std::move(sink);
  std::lock_guard<std::mutex> lock(sinks.mutex);
  entry->handle = sinks.nextHandle++;
  sinks.entries.push_back(entry);
  sinks.any = true;
  return entry->handle;
}

void DebugLog::RemoveSink(int handle) {
  Sinks& sinks = TheSinks();
  std::unique_lock<std::mutex> lock(sinks.mutex);
  std::shared_ptr<SinkEntry> entry;
  for (auto it = sinks.entries.begin(); it != sinks.entries.end(); ++it) {
    if ((*it)->handle == handle) {
      entry = *it;
      sinks.entries.erase(it);
      break;
    }
  }
  sinks.any = !sinks.entries.empty();
  if (!entry) return;
  entry->removed = true;
  // Wait for calls on other threads; this thread's own (a sink removing
  // itself) cannot end while we wait.
  int own = 0;
  for (const SinkEntry* calling : callingSinks) own += calling == entry.get() ? 1 : 0;
  sinks.idle.wait(lock, [&] { return entry->busy <= own; });
}

void DebugLog::SetThreshold(int level) {
  Destination& d = TheDestination();
  std::lock_guard<std::mutex> lock(d.mutex);
  Configure(d);
  d.threshold = level;
}

bool DebugLog::SetLogFile(const std::string& path, std::string* reason) {
  Destination& d = TheDestination();
  std::lock_guard<std::mutex> lock(d.mutex);
  Configure(d);
  std::string why;
  const bool opened = OpenFile(d, path, why);
  if (reason != nullptr) *reason = why;
  return opened;
}

void DebugLog::SetStderrEnabled(bool enabled) {
  Destination& d = TheDestination();
  std::lock_guard<std::mutex> lock(d.mutex);
  Configure(d);
  d.stderrEnabled = enabled;
}

}  // namespace OracleVMSDKWrapper::Platform
