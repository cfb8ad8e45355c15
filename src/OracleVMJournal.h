// The journal of the facade's multi-step workflows that create objects:
// one record per workflow in the folder "sOracleVMJournalDir" names,
// written before the workflow's first write and kept up to date as each
// write is sent and each job ends, so that a workflow cut short (a crash,
// a job the wait gave up on) can be brought to a clean end later. A record
// holds ids, names and the manager's identity, never a credential. Off
// when no folder is set. One caller at a time, as the facade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OracleVMExport.h"
#include "OracleVMOutcome.h"
#include "OracleVMRecords.h"
#include "RecordFolder.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

// The journal's vocabulary, each enum beside the names its records keep:
// a record's workflow, the writes (steps) a workflow announces and the
// context keys it notes. Kept in the enum's order.
enum class EWorkflow {
  CreateVm,
  CreateDisk,
  CreateAndMapDisk,
  Clone,
  DeleteVm,    // DeleteVM with its disks
  MapDisks,    // MapDiskList
  UnmapDisks,  // UnmapDiskList, UnmapAllDisks
  RemoveNics,  // RemoveNicsFromVM
};
inline constexpr const char* kWorkflowNames[] = {"createVm",   "createDisk", "createAndMapDisk",
                                                 "clone",      "deleteVm",   "mapDisks",
                                                 "unmapDisks", "removeNics"};
static_assert(std::size(kWorkflowNames) == static_cast<size_t>(EWorkflow::RemoveNics) + 1);

enum class EStep {
  Vm,                // CreateVM's VM
  Disk,              // CreateDisk's disk
  Mapping,           // CreateAndMapDisk's mapping of its new disk; a disk MapDiskList maps
  DeleteNewDisk,     // CreateAndMapDisk deleting its new disk again
  Definition,        // the clone's clone definition
  StorageMapping,    // a storage mapping of that definition
  Clone,             // the clone itself
  DeleteDefinition,  // the clone definition going again
  Rename,            // the clone's rename to the wanted name
  DiscardClone,      // a clone whose rename failed, deleted again
  Unmap,             // a mapping deleted (DeleteVM with disks, the unmap lists)
  DeleteDisk,        // a disk DeleteVM deletes
  DeleteVm,          // the VM DeleteVM deletes
  RemoveNic,         // a network card RemoveNicsFromVM removes
  Write,             // a write the workflow did not announce
};
inline constexpr const char* kStepNames[] = {
    "vm",         "disk",           "mapping", "deleteNewDisk",
    "definition", "storageMapping", "clone",   "deleteDefinition",
    "rename",     "discardClone",   "unmap",   "deleteDisk",
    "deleteVm",   "removeNic",      "write"};
static_assert(std::size(kStepNames) == static_cast<size_t>(EStep::Write) + 1);

enum class EContextKey {
  VmName,
  VmId,
  DiskName,
  RepositoryId,
  DefinitionName,
  SourceVmId,
  SourceVmName,
  WantedName,
  CloneDiskIds,  // comma-separated
  CloneName,     // the name the manager gave the clone
  DiskIds,       // comma-separated: the disks a delete or a map or unmap list works on
  MappingIds,    // comma-separated: the mappings an unmap list deletes
  // What a workflow saw of the objects it changes, before its first change,
  // so that recovery can tell an object changed since.
  NicIds,          // comma-separated: the cards of the VM a delete deletes
  RunState,        // that VM's run state
  MappingDiskIds,  // JoinJournalList, one per MappingIds entry: the disk it mapped
  DiskNames,       // JoinJournalList, one per DiskIds entry of a delete: its name
  MappedDiskIds,   // comma-separated: the disks of a map list mapped so far
};
inline constexpr const char* kContextKeyNames[] = {
    "vmName",       "vmId",       "diskName",       "repositoryId", "definitionName", "sourceVmId",
    "sourceVmName", "wantedName", "cloneDiskIds",   "cloneName",    "diskIds",        "mappingIds",
    "nicIds",       "runState",   "mappingDiskIds", "diskNames",    "mappedDiskIds"};
static_assert(std::size(kContextKeyNames) == static_cast<size_t>(EContextKey::MappedDiskIds) + 1);

// How a write's job stands, as a record keeps it. Refused: the manager
// refused the write (4xx: a lock, a rule) or it was never sent: no job,
// nothing made. Unanswered: the write was sent and what came of it is not
// known (its answer, or the poll of its job, never came): its job, named or
// not, may have made or changed something.
enum class EJobStage { Sending, Running, Succeeded, Failed, TimedOut, Refused, Unanswered };
inline constexpr const char* kJobStageNames[] = {"sending",  "running", "succeeded", "failed",
                                                 "timedOut", "refused", "unanswered"};
static_assert(std::size(kJobStageNames) == static_cast<size_t>(EJobStage::Unanswered) + 1);

// The name of a value of those enums, and back (false for any other name).
template <class E, size_t N>
const char* JournalName(E value, const char* const (&names)[N]) {
  return names[static_cast<size_t>(value)];
}
template <class E, size_t N>
bool FromJournalName(const std::string& name, const char* const (&names)[N], E& value) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      value = static_cast<E>(i);
      return true;
    }
  }
  return false;
}
inline const char* NameOf(EWorkflow value) { return JournalName(value, kWorkflowNames); }
inline const char* NameOf(EStep value) { return JournalName(value, kStepNames); }
inline const char* NameOf(EContextKey value) { return JournalName(value, kContextKeyNames); }
inline const char* NameOf(EJobStage value) { return JournalName(value, kJobStageNames); }

// Lists of ids as a record's context keeps them: comma-separated.
std::string JoinJournalIds(const std::vector<std::string>& ids);
std::vector<std::string> SplitJournalIds(const std::string& text);
// Lists whose entries may be empty or hold commas (names, the entries of a
// list kept beside another): a JSON array of strings. Split gives an empty
// list for any other text.
std::string JoinJournalList(const std::vector<std::string>& entries);
std::vector<std::string> SplitJournalList(const std::string& text);

// One write of a workflow: what it makes or changes, its job and the
// object the job named.
struct SJournalStep {
  EStep what = EStep::Write;
  EJobStage stage = EJobStage::Sending;
  std::string jobId;
  std::string objectId;
  // When the write was about to be sent, by the manager's clock as far as
  // this host can tell (its jobs' startTime): a job of it started later.
  int64_t sentAt = 0;
  // The request limit it was sent with: its job, if any, started no later
  // than that after sentAt. 0 in a record that did not say.
  uint64_t limitSecs = 0;
  // The job was found among the manager's, its write never answered: a
  // request given up on may have been carried out later than its limit.
  bool found = false;
};

// A workflow as its record tells it.
struct SJournalRecord {
  std::string file;  // the record's name in the folder
  EWorkflow workflow = EWorkflow::CreateVm;
  std::string managerUuid;                     // the manager it ran against
  std::map<EContextKey, std::string> context;  // ids and names the workflow was given
  std::vector<SJournalStep> steps;

  // The last step about `what`, or null.
  SJournalStep* Step(EStep what);
  // The context's value for key, empty when not noted.
  std::string Context(EContextKey key) const;
};

class COracleVMJournal {
 public:
  // Off with an empty folder.
  void Configure(const std::string& folder);
  // How far the manager's clock is ahead of this host's, in milliseconds,
  // for the steps' sentAt.
  void SetManagerClockOffset(int64_t ms) { clockOffsetMs_ = ms; }
  // How long one request may take ("nOracleVMRequestTimeoutSecs"): a write
  // sent less long ago than that may still reach the manager, even from a
  // process that is gone. With no limit (0) a record takes
  // kNoLimitBoundSecs as the bound.
  static constexpr uint64_t kNoLimitBoundSecs = 3600;
  void SetRequestTimeout(uint64_t secs) {
    requestTimeoutSecs_ = secs > 0 ? secs : kNoLimitBoundSecs;
  }
  // The limit of step's write: its own, else this journal's.
  uint64_t LimitOf(const SJournalStep& step) const;
  bool MayStillLand(const SJournalStep& step) const;
  bool Enabled() const { return folder_ != nullptr; }
  const std::string& Folder() const;

  // Starts the record of a workflow: false, with the outcome (a local
  // file), when the folder cannot take it (missing, read-only, full),
  // before anything is sent. A workflow begun inside another adds to the
  // outer one's record.
  bool Begin(EWorkflow workflow, const std::string& managerUuid, SOracleVMOutcome& outcome);
  // Adds to the context of the record being written.
  void Note(EContextKey key, const std::string& value);
  // A write about `what` is about to be sent.
  void Sending(EStep what);
  // Called by the write helpers: the write's job was queued, then ended;
  // or the write was refused without a job (job.id empty, Refused); or its
  // outcome is unknown (Unanswered, job.id empty when no answer named it),
  // which keeps the record whatever End is told.
  void JobStage(const SJobInfoLib& job, EJobStage stage);
  // Ends a workflow. Clean removes the record; otherwise it stays for
  // recovery (a job the wait gave up on, a clean-up that failed).
  void End(bool clean);

  // Every record in the folder, for recovery, each held against other
  // recoveries and against a workflow still running. A record another
  // process holds comes without a lock, to be left alone (and is told in
  // `skipped`); one that cannot be used (someone else's, unreadable, not a
  // record) is told in `refused`. False,
  // with outcome (LocalFile), when the folder cannot be listed.
  struct Held {
    SJournalRecord record;
    std::unique_ptr<RecordFolder::Lock> lock;
  };
  bool Load(std::vector<Held>& records, std::vector<std::string>& skipped,
            std::vector<std::string>& refused, SOracleVMOutcome& outcome);
  // Writes a record back after recovery changed it, or removes it.
  bool Save(const SJournalRecord& record, std::string& reason);
  bool Remove(Held& held, std::string& reason);
  // Drops the record of that file name ("workflow-....journal"), unless a
  // running workflow or recovery holds it.
  bool Forget(const std::string& file, std::string& reason);

  // The text form of a record, and back (false for anything else).
  static std::string Serialize(const SJournalRecord& record);
  static bool Parse(const std::string& text, SJournalRecord& record);

 private:
  void Write();

  std::unique_ptr<RecordFolder> folder_;
  int depth_ = 0;
  bool clean_ = true;
  int64_t clockOffsetMs_ = 0;
  uint64_t requestTimeoutSecs_ = 600;
  SJournalRecord current_;
  std::unique_ptr<RecordFolder::Lock> lock_;
};

}  // namespace OracleVMSDKWrapper
