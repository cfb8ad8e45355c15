// The live line a terminal shows while a job runs: the job's description
// (or its id) and the seconds waited. It is driven by the library's own log
// lines: the response to each write and each job poll carries the job's
// description, and the wait loop logs every poll and the job's end.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "DebugLog.h"

namespace ovmctl {

class JobProgress {
 public:
  JobProgress();  // listens to the log and draws on standard error
  ~JobProgress();
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;

  // Erases the line if one is shown.
  void Clear();

 private:
  void OnLine(DebugLog::Kind kind, int level, const std::string& text);
  void RememberJob(const std::string& text);
  void Draw(const std::string& line);

  std::mutex mutex_;
  int sink_ = 0;
  bool shown_ = false;
  std::string drawn_;
  std::map<std::string, std::string> descriptions_;  // job id to description
};

}  // namespace ovmctl
