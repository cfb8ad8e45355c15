// The journal of the facade's multi-step workflows that create objects:
// one record per workflow in the folder "sOracleVMJournalDir" names,
// written before the workflow's first write and kept up to date as each
// write is sent and each job ends, so that a workflow cut short (a crash,
// a job the wait gave up on) can be brought to a clean end later. A record
// holds ids, names and the manager's identity, never a credential. Off
// when no folder is set. One caller at a time, as the facade.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OracleVMRecords.h"
#include "RecordFolder.h"

namespace OracleVMSDKWrapper {

// How a write's job stands, as a record keeps it. Refused: the manager
// answered the write with an error (or it was never sent): no job, nothing
// made.
enum class EJobStage { Sending, Running, Succeeded, Failed, TimedOut, Refused };

// One write of a workflow: what it makes or changes ("disk", "clone"...),
// its job and the object the job named.
struct SJournalStep {
  std::string what;
  EJobStage stage = EJobStage::Sending;
  std::string jobId;
  std::string objectId;
  // When the write was about to be sent, by the manager's clock as far as
  // this host can tell (its jobs' startTime): a job of it started later.
  int64_t sentAt = 0;
};

// A workflow as its record tells it.
struct SJournalRecord {
  std::string file;         // the record's name in the folder
  std::string workflow;     // "clone", "createVm", "createDisk", "createAndMapDisk"
  std::string managerUuid;  // the manager it ran against
  std::map<std::string, std::string> context;  // ids and names the workflow was given
  std::vector<SJournalStep> steps;

  // The last step about `what`, or null.
  SJournalStep* Step(const std::string& what);
};

class COracleVMJournal {
 public:
  // Off with an empty folder.
  void Configure(const std::string& folder);
  // How far the manager's clock is ahead of this host's, in milliseconds,
  // for the steps' sentAt.
  void SetManagerClockOffset(int64_t ms) { clockOffsetMs_ = ms; }
  bool Enabled() const { return folder_ != nullptr; }
  const std::string& Folder() const;

  // Starts the record of a workflow: false, with the reason, when the
  // folder cannot take it (missing, read-only, full), before anything is
  // sent. A workflow begun inside another adds to the outer one's record.
  bool Begin(const std::string& workflow, const std::string& managerUuid, std::string& reason);
  // Adds to the context of the record being written.
  void Note(const std::string& key, const std::string& value);
  // A write about `what` is about to be sent.
  void Sending(const std::string& what);
  // Called by the write helpers: the write's job was queued, then ended;
  // or the write was refused without a job (job.id empty, Refused).
  void JobStage(const SJobInfoLib& job, EJobStage stage);
  // Ends a workflow. Clean removes the record; otherwise it stays for
  // recovery (a job the wait gave up on, a clean-up that failed).
  void End(bool clean);

  // Every record in the folder, for recovery, each held against other
  // recoveries and against a workflow still running. A record that cannot
  // be read or is held is told in `skipped`.
  struct Held {
    SJournalRecord record;
    std::unique_ptr<RecordFolder::Lock> lock;
  };
  bool Load(std::vector<Held>& records, std::vector<std::string>& skipped, std::string& reason);
  // Writes a record back after recovery changed it, or removes it.
  bool Save(const SJournalRecord& record, std::string& reason);
  bool Remove(Held& held, std::string& reason);
  // Drops the record of that file name ("workflow-....journal"), unless a
  // running workflow or recovery holds it.
  bool Forget(const std::string& file, std::string& reason);

  // The text form of a record, and back (false for anything else).
  static std::string Serialize(const SJournalRecord& record);
  static bool Parse(const std::string& text, SJournalRecord& record);
  static const char* StageName(EJobStage stage);

 private:
  void Write();

  std::unique_ptr<RecordFolder> folder_;
  int depth_ = 0;
  bool clean_ = true;
  int64_t clockOffsetMs_ = 0;
  SJournalRecord current_;
  std::unique_ptr<RecordFolder::Lock> lock_;
};

}  // namespace OracleVMSDKWrapper
