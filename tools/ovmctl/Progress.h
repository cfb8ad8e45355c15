// The live line a terminal shows while a job runs: the job's description
// (or its id), its progress message and the seconds waited. The facade's
// job observer drives it.
#pragma once

#include <OracleVMSDKWrapper/OracleVMRecords.h>

#include <string>

namespace ovmctl {

// A job's latest progress message: its own, or once it is done and its
// children run, theirs.
inline const std::string& LatestProgress(bool done, const std::string& own,
                                         const std::string& summary) {
  return done ? summary : own;
}

class JobProgress {
 public:
  JobProgress() = default;  // draws on standard error
  ~JobProgress();
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;

  // One poll of a job, or the end of its wait.
  void Observe(const OracleVMSDKWrapper::SJobProgress& progress);
  // Erases the line if one is shown.
  void Clear();

 private:
  // Draws what the job is, cut to fit the terminal, then its id and how
  // long it has been waited for, which always show.
  void Draw(const std::string& what, const std::string& waited);

  bool shown_ = false;
  std::string drawn_;
};

}  // namespace ovmctl
