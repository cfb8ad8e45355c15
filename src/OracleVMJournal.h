// The journal of the facade's multi-step workflows that create objects:
// one record per workflow in the folder "sOracleVMJournalDir" names,
// written before the workflow's first write and kept up to date as each
// write is sent and each job ends, so that a workflow cut short (a crash,
// a job the wait gave up on) can be brought to a clean end later. A record
// holds ids, names and the manager's identity, never a credential. Off
// when no folder is set. One caller at a time, as the facade.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OracleVMOutcome.h"
#include "OracleVMRecords.h"
#include "RecordFolder.h"

namespace OracleVMSDKWrapper {

// The journal's vocabulary, each enum beside the names its records keep:
// a record's workflow, the writes (steps) a workflow announces and the
// context keys it notes. Kept in the enum's order.
enum class EWorkflow { CreateVm, CreateDisk, CreateAndMapDisk, Clone };
inline constexpr const char* kWorkflowNames[] = {"createVm", "createDisk", "createAndMapDisk",
                                                 "clone"};
static_assert(std::size(kWorkflowNames) == static_cast<size_t>(EWorkflow::Clone) + 1);

enum class EStep {
  Vm,                // CreateVM's VM
  Disk,              // CreateDisk's disk
  Mapping,           // CreateAndMapDisk's mapping of its new disk
  DeleteNewDisk,     // CreateAndMapDisk deleting its new disk again
  Definition,        // the clone's clone definition
  StorageMapping,    // a storage mapping of that definition
  Clone,             // the clone itself
  DeleteDefinition,  // the clone definition going again
  Rename,            // the clone's rename to the wanted name
  DiscardClone,      // a clone whose rename failed, deleted again
  Write,             // a write the workflow did not announce
};
inline constexpr const char* kStepNames[] = {
    "vm",         "disk",           "mapping", "deleteNewDisk",
    "definition", "storageMapping", "clone",   "deleteDefinition",
    "rename",     "discardClone",   "write"};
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
};
inline constexpr const char* kContextKeyNames[] = {
    "vmName",     "vmId",         "diskName",   "repositoryId", "definitionName",
    "sourceVmId", "sourceVmName", "wantedName", "cloneDiskIds"};
static_assert(std::size(kContextKeyNames) == static_cast<size_t>(EContextKey::CloneDiskIds) + 1);

// How a write's job stands, as a record keeps it.
enum class EJobStage { Sending, Running, Succeeded, Failed, TimedOut };
inline constexpr const char* kJobStageNames[] = {"sending", "running", "succeeded", "failed",
                                                 "timedOut"};
static_assert(std::size(kJobStageNames) == static_cast<size_t>(EJobStage::TimedOut) + 1);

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

// One write of a workflow: what it makes or changes, its job and the
// object the job named.
struct SJournalStep {
  EStep what = EStep::Write;
  EJobStage stage = EJobStage::Sending;
  std::string jobId;
  std::string objectId;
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
  // Called by the job wait: the write's job was queued, then ended.
  void JobStage(const SJobInfoLib& job, EJobStage stage);
  // Ends a workflow. Clean removes the record; otherwise it stays for
  // recovery (a job the wait gave up on, a clean-up that failed).
  void End(bool clean);

  // Every record in the folder, for recovery, each held against other
  // recoveries and against a workflow still running. A record that cannot
  // be read or is held is told in `skipped`; one that is there but cannot be
  // read also leaves its reason in outcome (LocalFile) while Load is true.
  struct Held {
    SJournalRecord record;
    std::unique_ptr<RecordFolder::Lock> lock;
  };
  bool Load(std::vector<Held>& records, std::vector<std::string>& skipped,
            SOracleVMOutcome& outcome);
  // Writes a record back after recovery changed it, or removes it.
  bool Save(const SJournalRecord& record, std::string& reason);
  bool Remove(Held& held, std::string& reason);

  // The text form of a record, and back (false for anything else).
  static std::string Serialize(const SJournalRecord& record);
  static bool Parse(const std::string& text, SJournalRecord& record);

 private:
  void Write();

  std::unique_ptr<RecordFolder> folder_;
  int depth_ = 0;
  bool clean_ = true;
  SJournalRecord current_;
  std::unique_ptr<RecordFolder::Lock> lock_;
};

}  // namespace OracleVMSDKWrapper
