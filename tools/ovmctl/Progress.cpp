#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>

#include "Output.h"

namespace ovmctl {
namespace {

const char kResponse[] = "Response from ";
const char kWaiting[] = "Waiting for job [";
const char kSoFar[] = "totalWaitTimeSoFar [";
const char kJob[] = "Job [";
const char kCompleted[] = "] completed";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The text between the prefix (searched from start) and the next ']'.
std::string Bracketed(const std::string& text, const char* prefix, size_t start = 0) {
  const size_t at = text.find(prefix, start);
  if (at == std::string::npos) return "";
  const size_t begin = at + std::char_traits<char>::length(prefix);
  const size_t end = text.find(']', begin);
  return end == std::string::npos ? "" : text.substr(begin, end - begin);
}

size_t TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

}  // namespace

JobProgress::JobProgress() {
  sink_ = DebugLog::AddSink([this](DebugLog::Kind kind, int level, const std::string&,
                                   const std::string& text) { OnLine(kind, level, text); });
}

JobProgress::~JobProgress() {
  DebugLog::RemoveSink(sink_);
  Clear();
}

void JobProgress::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
  drawn_.clear();
}

void JobProgress::OnLine(DebugLog::Kind kind, int level, const std::string& text) {
  if (kind != DebugLog::Kind::Detail || level != 2) return;
  if (StartsWith(text, kResponse)) {
    RememberJob(text);
  } else if (StartsWith(text, kWaiting)) {
    const std::string id = Bracketed(text, kWaiting);
    // "[12 secs]": the number is all that is shown.
    std::string seconds = Bracketed(text, kSoFar);
    seconds = seconds.substr(0, seconds.find_first_not_of("0123456789"));
    std::string what;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto known = descriptions_.find(id);
      what = known != descriptions_.end() ? known->second + " (job " + id + ")" : "job " + id;
    }
    Draw(what + ": waiting " + (seconds.empty() ? "0" : seconds) + " s");
  } else if (StartsWith(text, kJob) && text.find(kCompleted) != std::string::npos) {
    Clear();
  }
}

void JobProgress::RememberJob(const std::string& text) {
  // "Response from METHOD [URL]:\nBODY ": every write answers with its job,
  // and so does every poll of "Job/ID".
  const size_t start = sizeof kResponse - 1;
  const std::string method = text.substr(start, text.find(' ', start) - start);
  const std::string url = Bracketed(text, " [");
  if (method == "GET" && url.find("/Job/") == std::string::npos) return;
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return;
  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(text.substr(newline + 1), error);
  const boost::json::object* job = error ? nullptr : body.if_object();
  if (job == nullptr) return;
  const boost::json::value* idValue = job->if_contains("id");
  const boost::json::object* id = idValue != nullptr ? idValue->if_object() : nullptr;
  const boost::json::value* value = id != nullptr ? id->if_contains("value") : nullptr;
  const boost::json::value* description = job->if_contains("description");
  if (value == nullptr || !value->is_string() || description == nullptr ||
      !description->is_string() || description->as_string().empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  descriptions_[std::string(value->as_string())] = std::string(description->as_string());
}

void JobProgress::Draw(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string shown = Shown(line);
  const size_t width = TerminalWidth() - 1;
  if (shown.size() > width) shown = shown.substr(0, width - 3) + "...";
  if (shown_ && shown == drawn_) return;
  std::fputs(("\r" + shown + "\x1b[K").c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
  drawn_ = shown;
}

}  // namespace ovmctl
