/*
 * Keeps one line of standard error current while a job is waited for: each poll is turned into a
 * text that overwrites the last one in place, and the end of the job erases it.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "Output.h"

namespace ovmctl {
namespace {

size_t TerminalWidth() {
  winsize size{};
  // When standard error is no terminal, or reports 10 columns or fewer, 80 is used, so the
  // subtraction in Draw cannot wrap below zero.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

}  // namespace

JobProgress::~JobProgress() { Clear(); }

void JobProgress::Observe(const OracleVMSDKWrapper::SJobProgress& progress) {
  if (progress.finished) {
    Clear();
    return;
  }
  std::string line = progress.description.empty() ? "job " + progress.jobId : progress.description;
  // Children still running once the job itself is done say so.
  const std::string& message =
      LatestProgress(progress.done, progress.progressMessage, progress.summaryProgressMessage);
  if (!message.empty()) line += ", " + message;
  const std::string job = progress.description.empty() ? "" : " (job " + progress.jobId + ")";
  Draw(line, job + ": waiting " + std::to_string(progress.elapsedSecs) + " s");
}

void JobProgress::Clear() {
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
  drawn_.clear();
}

void JobProgress::Draw(const std::string& what, const std::string& waited) {
  std::string shown = Shown(what);
  const size_t width = TerminalWidth() - 1;
  // With 80 columns and 29 bytes of waited, room is 79 - 29 = 50: a longer text is cut to at most
  // 47 bytes plus the dots. The floor of 3 keeps room - 3 from wrapping.
  const size_t room = width > waited.size() + 3 ? width - waited.size() : 3;
  if (shown.size() > room) {
    // Cut between characters, never inside one (a translated description
    // is not ASCII).
    size_t cut = room - 3;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  shown += waited;
  if (shown_ && shown == drawn_) return;
  std::fputs(("\r" + shown + "\x1b[K").c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
  drawn_ = shown;
}

}  // namespace ovmctl
