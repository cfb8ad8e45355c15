// The library's public interface: one COracleVMWrapper per manager.
//
// Create it, Connect, then call its methods. Every method returns true on
// success; on failure the reason is in GetLastError() (and in the debug log).
// No exception leaves a call (the constructors, which only allocate and
// read settings, may throw std::bad_alloc as any allocation): each catches
// whatever its inside throws (memory running out, most likely) and returns
// false with "The call failed: " and what was thrown as its reason (kind
// TooLarge when memory ran out, else UnreadableDocument).
// A facade is not shared between threads: one caller at a time. Facades on
// different threads are independent.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OracleVMDefs.h"
#include "OracleVMExport.h"
#include "OracleVMOutcome.h"
#include "OracleVMRecords.h"
#include "OracleVMSettings.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

namespace Platform {
class DebugLog;
}
class COracleVMConnection;
class COracleVMParser;
class COracleVMQueries;
class COracleVMOperations;
class COracleVMInventoryIndex;
class COracleVMJournal;
struct SJournalRecord;
struct SJournalStep;
enum class EWorkflow;

class COracleVMWrapper {
 public:
  // Reads the settings (OracleVMSettings::Load: the settings file and the
  // overrides) once, here; sends nothing.
  COracleVMWrapper();
  // Takes these settings, with no file and no override read; sends nothing.
  // Either way the settings are fixed from construction on (Connect reads
  // none), save "bOracleVMSkipFetchFSInfo", read again at each repository
  // fill, where a value in the settings store wins over settings'.
  explicit COracleVMWrapper(const OracleVMSettings& settings);
  ~COracleVMWrapper();
  COracleVMWrapper(const COracleVMWrapper&) = delete;
  COracleVMWrapper& operator=(const COracleVMWrapper&) = delete;

  // ---- Lifecycle and connection ----

  // Logs request and response bodies at detail level 0 (shown by default)
  // from now on. Before or after Connect.
  void EnableDebug();
  // Reads the manager's record over HTTPS from host ("name" or
  // "name:port"; port 7002 when none is given). True when it was read and
  // its run state is "RUNNING" (any case). Never sets lastError: the reason
  // of a failure (no answer, TLS refused, wrong password, another run state)
  // is in GetConnectError() and the log. May be called again: each call
  // starts a new login, the session of the one before is dropped.
  bool Connect(const std::string& host, const std::string& user, const std::string& password);
  // Hands the next Connect the cookies of a session that an earlier
  // facade held (its GetSessionCookies): that Connect sends them alone
  // first, so a session the manager still accepts is used again and no new
  // one is opened; when the manager refuses it (401), the credentials log in
  // as without them. Cookies are secrets, as a password is: keep them where
  // only their user can read them.
  void SetSessionCookies(const std::vector<std::string>& cookies);
  // The cookies of the session the last Connect opened or took up again, as
  // lines of a cookie file; false when there is none. The manager offers no
  // logout: a session ends when it has been idle for the manager's limit.
  bool GetSessionCookies(std::vector<std::string>& cookies);
  // Why the last Connect failed; "" after a Connect that succeeded.
  const std::string& GetConnectError() const;
  // Told as each job wait of this facade begins, at every poll, and once at
  // the end of each wait with the outcome. An empty function removes it.
  // It runs on the calling thread, inside the facade call that waits, and
  // the wait goes on when it returns. It must not call back into this
  // facade (another facade it may use). An exception it throws is caught
  // and logged as a Warning; the wait goes on.
  void SetJobObserver(JobObserver observer);
  // Always true; sends nothing.
  bool CheckConnection();
  // The reason of the last failed call. Set only on failure, never cleared
  // by a success: read it after a call returned false. The message of the
  // last outcome of a call other than Connect.
  const std::string& GetLastError() const;
  // What the last failure came to, a failed Connect's included: its kind,
  // HTTP status, the manager's wsErrorCode, the job's error type, whether a
  // retry can help (RetryCanHelp in OracleVMOutcome.h: a lock, a time-out,
  // no answer: yes; a refusal, not found, a rule, a local file: no) and the
  // message. Kind Ok before any failure. Never cleared by a success, save
  // that a Connect that succeeds drops a failed Connect's outcome: it then
  // returns the last failure of another call (Ok when there was none).
  const SOracleVMOutcome& GetLastErrorInfo() const;
  // The manager's record as the last Connect read it (empty before).
  const SManagerInfoLib& GetManagerInfo() const;

  // ---- Inventory ----
  // An object is named by id, or when the id is empty by its exact name. A
  // name that several objects carry is refused (false, with their ids in
  // the reason; nothing is read or changed): a deliberate change from
  // taking the first match, which may be another object than the one meant.
  // props (VM_PROP_* in OracleVMDefs.h) selects the details filled;
  // MIN_VM_PROPS makes list reads return references only. Each
  // returns false when the object or list cannot be read, with the query's
  // reason in lastError; a nested read that fails inside a fill is skipped
  // (its reason may still land in lastError) unless noted.
  // With the setting "bOracleVMBulkReads" true (default false), the list
  // calls and list fills read each type they need with one request for its
  // whole list and fill from that, with the same records as object by
  // object; single-object calls always read object by object.

  // One pool, then FillPoolInfoDetails.
  bool GetPoolInfo(const std::string& name, const std::string& id, SPoolInfoLib& pool,
                   UINT64 props);
  // Every pool, each filled.
  bool GetPoolInfoList(std::vector<SPoolInfoLib>& pools, UINT64 props);
  // Fills the pool's VMs (VM_PROP_CLUSTER_VM_LIST) and servers
  // (VM_PROP_CLUSTER_HOST_LIST). Always true.
  bool FillPoolInfoDetails(SPoolInfoLib& pool, UINT64 props);
  bool FillPoolInfoListDetails(std::vector<SPoolInfoLib>& pools, UINT64 props);
  // One server, then FillHostInfoDetails.
  bool GetHostInfo(const std::string& name, const std::string& id, SHostInfoLib& host,
                   UINT64 props);
  // Every server, each filled.
  bool GetHostInfoList(std::vector<SHostInfoLib>& hosts, UINT64 props);
  // Fills the server's VMs (VM_PROP_HOST_VM_LIST) and the repositories
  // presented to it (VM_PROP_HOST_DS_LIST); false when that repository list
  // cannot be read.
  bool FillHostInfoDetails(SHostInfoLib& host, UINT64 props);
  // Fills each server; the repository list is read once for all of them.
  bool FillHostInfoListDetails(std::vector<SHostInfoLib>& hosts, UINT64 props);
  // FillHostInfoDetails against a repository list already read. Always true.
  bool _FillHostInfoDetails(SHostInfoLib& host, UINT64 props,
                            const std::vector<SRepositoryInfoLib>& repositories);
  // One VM, then FillVMInfoDetails.
  bool GetVMInfo(const std::string& name, const std::string& id, SVMInfoLib& vm, UINT64 props);
  // Every VM, each filled.
  bool GetVMInfoList(std::vector<SVMInfoLib>& vms, UINT64 props);
  // Fills the VM's disk mappings, virtualDisks and physicalDisks
  // (VM_PROP_VM_DISK_LIST), network cards (VM_PROP_VM_NW_LIST) and
  // serverOvmVersion (VM_PROP_VM_HOST_INFO). Always true.
  bool FillVMInfoDetails(SVMInfoLib& vm, UINT64 props);
  bool FillVMInfoListDetails(std::vector<SVMInfoLib>& vms, UINT64 props);
  // One repository, then FillRepositoryInfoDetails.
  bool GetRepositoryInfo(const std::string& name, const std::string& id,
                         SRepositoryInfoLib& repository, UINT64 props);
  // Every repository, each filled.
  bool GetRepositoryInfoList(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  // Fills the repository's VMs (VM_PROP_DS_VM_LIST) and, whatever props,
  // its file system with its file servers unless "bOracleVMSkipFetchFSInfo"
  // is true; false when the file system or a file server cannot be read.
  bool FillRepositoryInfoDetails(SRepositoryInfoLib& repository, UINT64 props);
  // Stops at the first repository that fails; the ones after stay unfilled.
  bool FillRepositoryInfoListDetails(std::vector<SRepositoryInfoLib>& repositories, UINT64 props);
  // One file system; fileSystemType "NFS" when a network file server with an
  // NFS plug-in serves it, else "OCFS". False when a file server cannot be read.
  bool GetFileSystemInfo(const std::string& name, const std::string& id,
                         SFileSystemInfoLib& fileSystem, UINT64 props);
  // One network, or every network; no details filled.
  bool GetNetworkInfo(const std::string& name, const std::string& id, SNetworkInfoLib& network,
                      UINT64 props);
  bool GetNetworkInfoList(std::vector<SNetworkInfoLib>& networks, UINT64 props);
  // The VM's configuration file as text, or its record as the manager's JSON.
  bool GetVMConfigFileContent(const std::string& name, const std::string& id, std::string& text);
  bool GetVMConfigJSON(const std::string& name, const std::string& id, std::string& text);
  // Every object of a manager type ("Vm", "Server", "Manager", ...) as the
  // manager's JSON text of its whole list, read with one request. The type
  // goes through the link rule: one it refuses sends nothing. The list is
  // held to nOracleVMMaxListElements as a list of records is: beyond it,
  // the call fails with the setting named and text is left empty.
  bool GetTypeListJSON(const std::string& type, std::string& text);
  // One virtual disk by id.
  bool GetDiskInfo(const std::string& diskId, SDiskInfoLib& disk);
  // One virtual disk by id, or when the id is empty by its exact name (a
  // name several disks carry picks none: the reason lists their ids).
  bool GetDiskInfo(const std::string& name, const std::string& id, SDiskInfoLib& disk);
  // Every virtual disk of the manager, CD-ROM images included, mapped or
  // not, in one request; vmDiskMapping is not filled.
  bool GetDiskInfoList(std::vector<SDiskInfoLib>& disks);

  // ---- VM life cycle ----
  // Every change waits for its manager job (up to "nOracleVMJobWaitTimeoutMins").
  // On false lastError holds the failed step's reason (the manager's message,
  // the job's error, or "Timeout waiting for job status"); steps done before
  // a failure are not undone (a journaled workflow's recovery finishes or
  // undoes them). Names are not unique on the manager and the library
  // leaves them to its caller: a new VM or clone may take a name another VM
  // carries; check first when that matters.

  // Create a VM placed on vm.serverId (which decides the pool) or else
  // vm.serverPoolId, in vm.repositoryId, from a saved configuration JSON or
  // from vm's fields; on success vm holds the new VM. False without a
  // request when no placement ("VM compute location is not specified") or
  // no repository ("VM storage location is not specified") is given; false
  // with the VM created when it cannot be read back (vm.id names it).
  bool CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm);
  bool CreateVMFromVMInfo(SVMInfoLib& vm);
  // Delete a VM; with deleteDisks first unmap all its disks and delete its
  // virtual disks (not CD-ROM images, not physical disks). True when the VM
  // is already gone: given by id, or its read answered 404 (a name that no
  // VM carries fails as NotFound). With deleteDisks nothing is changed unless the VM is
  // stopped (or a template) and every one of its mappings and disks could
  // be read; a disk another VM maps too is only unmapped from this one and
  // kept (a Warning line names the other VMs; keptDiskIds lists it). A
  // failure part-way after that leaves what was removed removed; with a
  // journal the record names the disks to delete, and recovery or the next
  // delete with disks of that VM finishes exactly those.
  bool DeleteVM(const std::string& vmName, const std::string& vmId, bool deleteDisks);
  bool DeleteVM(const SVMInfoLib& vm, bool deleteDisks);
  bool DeleteVM(const SVMInfoLib& vm, bool deleteDisks, std::vector<std::string>& keptDiskIds);
  // Start; power off at once (the manager's kill); shut down (the manager's
  // stop); or any EVMPowerStateChange.
  bool PowerOnVM(const std::string& vmName, const std::string& vmId);
  bool PowerOffVM(const std::string& vmName, const std::string& vmId);
  bool ShutdownVM(const std::string& vmName, const std::string& vmId);
  bool ChangeVMPowerState(const std::string& vmName, const std::string& vmId,
                          EVMPowerStateChange change);
  // Create a virtual disk (disk.id.name, disk.size bytes) in
  // disk.repositoryId (by id, or by name); on success disk holds the new
  // disk. False with the disk created when it cannot be read back; false
  // with nothing sent for a size above 2^63-1 bytes.
  bool CreateDisk(SDiskInfoLib& disk, bool sparse);
  // CreateDisk, then map the new disk to the VM (by id, or by name) in its
  // lowest free slot; vm is refreshed. When the mapping fails the new disk
  // is deleted again, so the call leaves both or neither.
  bool CreateAndMapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool sparse);
  // Delete disk.id.value from the repository the manager reports. True when
  // the manager no longer has it. After the manager's late-lock error the
  // repository is refreshed and true means the disk is then gone.
  bool DeleteDisk(const SDiskInfoLib& disk);

  // ---- Cloning ----

  // Delete the VM's clone definitions of that name (any letter case).
  // Always true; failures are logged only.
  bool DeleteVMCloneDefinition(const std::string& vmId, const std::string& name);
  // Make a clone definition for vm (its disk lists filled), named
  // "ZantCloneDefinition_" + the VM's name + a stamp of its own, with a
  // thin-clone storage mapping per virtual disk that is neither filtered
  // nor a CD-ROM image. False when none can be made; a definition made
  // (definition.id names it) stays for the caller to delete.
  bool CreateVMCloneCustomizer(const SVMInfoLib& vm, SVMCloneDefinitionInfoLib& definition);
  // True when a clone of vm needs a clone customizer: it has a physical disk
  // or a virtual disk marked filtered.
  bool ShouldUseCloneCustomizer(const SVMInfoLib& vm);
  // Clone source (disks marked filtered in source.virtualDisks left out)
  // into clone.serverPoolId / clone.repositoryId (empty: the source's; a
  // template has no pool, so its clone needs clone.serverPoolId), as a
  // template when asked, rename it to clone.id.name (empty: keep the
  // manager's name) and read it back into clone. A failed rename deletes the
  // clone; a failed read-back leaves it.
  bool CloneVM(const SVMInfoLib& source, SVMInfoLib& clone, bool createTemplate);

  // ---- Jobs ----
  // Every change is a manager job (docs/jobs.md). These calls show, follow
  // and abort one by id: the job a failure named, or one that was running
  // when the agent stopped. The change calls and RecoverJournal wait with
  // the same WaitForJob. An id the link rule refuses fails without a
  // request (InvalidInput).

  // One job by id. False when it cannot be read (NotFound: the manager has
  // no such job).
  bool GetJobInfo(const std::string& jobId, SJobInfoLib& job);
  // The same, with children holding one record per entry of
  // job.childJobIds, in that order. False when a child cannot be read;
  // children then holds those read before it.
  bool GetJobInfo(const std::string& jobId, SJobInfoLib& job, std::vector<SJobInfoLib>& children);
  // Every job the manager keeps (every user's), in the manager's order; with
  // notDoneOnly only those not over (JobIsOver in OracleVMRecords.h: not
  // done, or done with children still running), read in the same one
  // request.
  bool GetJobList(std::vector<SJobInfoLib>& jobs, bool notDoneOnly);
  // Follows the job to its end as every change call does: polls at once,
  // then every "nOracleVMJobPollIntervalSecs", until it is over (done, and
  // summaryDone when it reports on its children), for at most
  // "nOracleVMJobWaitTimeoutMins" (with "bOracleVMAbortJobOnTimeout" the job
  // is then asked to abort), telling the job observer. True when the job and
  // its children ended in SUCCESS. job holds the last poll's answer. The
  // outcome of a false: JobFailed (the job's or the failed child's error),
  // JobTimedOut (it may still run), NoAnswer, NotFound, or the poll's.
  // A job that is already over is judged at the first poll.
  bool WaitForJob(const std::string& jobId, SJobInfoLib& job);
  // Asks the manager to abort the job (it ends in FAILURE, abortedByUser
  // naming the login); does not wait: WaitForJob sees it end. False with
  // the manager's reason, for one already done or not there.
  bool AbortJob(const std::string& jobId);

  // ---- Workflow journal ----
  // With "sOracleVMJournalDir" set, CloneVM, CreateVMFromJSON,
  // CreateVMFromVMInfo, CreateDisk, CreateAndMapDisk, DeleteVM with its
  // disks, MapDiskList, UnmapDiskList and UnmapAllDisks keep a record there
  // while they run (see docs/workflows.md); one that cannot be written
  // makes the call fail before it sends anything. The folder must be the
  // user's alone and each record the user's with mode 0600. A record stays
  // behind after a crash, or when a job outlived the wait or a step failed
  // after the first change.

  // Brings each workflow that the connected manager's records name to a
  // clean end, touching only what the manager confirms is the workflow's
  // own (the job the record names exists, is this user's, describes the
  // step and names the object): jobs still running are waited for first;
  // a write never answered is settled from the manager's jobs; an
  // unfinished clone is deleted with its disks (a complete one is renamed
  // while it has the manager's name and the asked name is free); a
  // leftover clone definition is deleted by id; a disk created but never
  // mapped by CreateAndMapDisk is deleted; a delete with disks and the map
  // and unmap lists are finished; a VM or disk whose creation finished is
  // kept. Objects no record names are never touched. actions gets one line
  // per thing done (or, with dryRun, that would be done, with nothing
  // changed and the same result). False, with the reason in lastError,
  // when something could not be brought to an end or was not proven: its
  // record stays for the next call.
  bool RecoverJournal(std::vector<std::string>& actions);
  bool RecoverJournal(std::vector<std::string>& actions, bool dryRun);
  // The journal's records, one line each: the file, its workflow, the
  // manager and each step (what, how its job stands, the job and what it
  // made); those a running workflow holds, and those of other managers,
  // too. False when the folder cannot be read.
  bool ListJournal(std::vector<std::string>& lines);
  // Drops the record of that file (as ListJournal names it), for one that
  // recovery cannot settle once its objects were checked by hand. False
  // when there is no such record or a running workflow holds it.
  bool ForgetJournalRecord(const std::string& file);

  // ---- Disk mapping and network cards ----
  // vm is refreshed in place by each call that takes it.

  // Map disk.id.value to the VM in its lowest free slot (0 to 103), or with
  // useDiskTarget in disk.vmDiskMapping.diskTarget; READ_ONLY when
  // disk.readOnly. False without a request when the VM or disk is unknown
  // or every slot is taken.
  bool MapDisk(const std::string& vmName, const std::string& vmId, SDiskInfoLib& disk,
               bool useDiskTarget);
  bool MapDisk(SVMInfoLib& vm, SDiskInfoLib& disk, bool useDiskTarget);
  // Delete the VM's mapping of disk.id.value; the disk stays. True when the
  // VM has no such mapping. An empty disk id gives false, nothing sent
  // ("Disk ID to unmap must be specified").
  bool UnmapDisk(SVMInfoLib& vm, SDiskInfoLib& disk);
  // Map each disk into the next free slot, then refresh vm; a disk the VM
  // maps already counts as done. Disks mapped before a failure stay mapped
  // (with a journal, recovery maps the rest).
  bool MapDiskList(const std::string& vmName, const std::string& vmId,
                   const std::vector<SDiskInfoLib>& disks);
  bool MapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks);
  // Delete the VM's mappings of the listed virtual disks; a disk it no
  // longer maps counts as done. Mappings deleted before a failure stay
  // deleted (with a journal, recovery deletes the rest).
  bool UnmapDiskList(const std::string& vmName, const std::string& vmId,
                     const std::vector<SDiskInfoLib>& disks);
  bool UnmapDiskList(SVMInfoLib& vm, const std::vector<SDiskInfoLib>& disks);
  // Delete every mapping of the VM, physical disks and CD-ROMs included.
  bool UnmapAllDisks(const std::string& vmName, const std::string& vmId);
  bool UnmapAllDisks(SVMInfoLib& vm);
  // Create a network card on the VM, on the network card.networkId (by name
  // or id); card.vmId and card.networkId become full references, and on
  // success card holds the new card as the manager reads it (its id, its MAC
  // address). False with card.id naming the card when it was made but cannot
  // be read back. True with card.id empty (and a Warning) when the job that
  // made the card does not name it.
  bool AddNicToVM(SVMInfoLib& vm, SVMNetworkCardInfoLib& card);
  // Delete the VM's network card card.id.value (DELETE
  // Vm/{id}/VirtualNic/{nicId}, a job); vm is refreshed. True when the VM
  // has no such card; an empty card id gives false.
  bool RemoveNicFromVM(SVMInfoLib& vm, const SVMNetworkCardInfoLib& card);
  // The same for several cards, one after the other, journaled as one
  // workflow: one cut short is finished by RecoverJournal (the cards still
  // on the VM among those asked, while the VM keeps its name). Stops at the
  // first failure; cards already gone count as removed.
  bool RemoveNicsFromVM(SVMInfoLib& vm, const std::vector<SVMNetworkCardInfoLib>& cards);
  // found = a card on the network has this MAC address, in any letter case
  // as the manager compares them; separators count ("00-21-f6-..." does not
  // match "00:21:f6-..."). A card that cannot be read gives false with the
  // read's reason.
  bool CheckNetworkMACAddress(const SNetworkInfoLib& network, const std::string& macAddress,
                              bool& found);

 private:
  // Ends a call whose inside threw (memory running out, most likely) as a
  // failure with reason saying so: no exception leaves the facade. Called
  // only inside a catch block.
  bool Refused(const char* tag, SOracleVMOutcome& outcome) noexcept;
  // Copy the failed component's outcome into the facade's; both return false.
  bool CopyQueriesError();
  bool CopyOperationsError();
  // Keeps a failed Connect's outcome; false.
  bool ConnectFailed(const SOracleVMOutcome& outcome);
  // A failure of the facade's own; false.
  bool Fail(EOutcomeKind kind, const std::string& text);
  bool Fail(const SOracleVMOutcome& outcome);
  // The last outcome told in other words; false.
  bool Restate(const std::string& text);
  // Reads every mapping of vm and the disk or element behind it; false,
  // with the reason, at the first that cannot be read.
  bool ReadEveryDisk(SVMInfoLib& vm);
  // The VMs other than vm that map disk; false when a mapping cannot be read.
  bool OtherVMsMapping(const SVMInfoLib& vm, const SDiskInfoLib& disk,
                       std::vector<std::string>& vmNames);
  // Resolves the server or pool and the repository of a VM to create.
  bool PlaceNewVM(SVMInfoLib& vm);
  bool CreateVM(SVMInfoLib& vm, const std::function<bool()>& create);
  // CreateDisk telling the id of the disk it made ("" when none).
  bool CreateDisk(SDiskInfoLib& disk, bool sparse, std::string& madeId);
  bool CloneVMSteps(const SVMInfoLib& source, SVMInfoLib& clone, bool createTemplate, bool& clean);
  // Records the ids of the clone's disks in the journal.
  void NoteCloneDisks(const SVMInfoLib& clone);
  // Starts a journaled workflow; false, with the reason, when its record
  // cannot be written. Every true is paired with a journal End.
  bool BeginWorkflow(EWorkflow workflow);
  // Recovery of one record: true when its workflow is at a clean end.
  bool RecoverRecord(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  bool RecoverCreation(SJournalRecord& record, std::vector<std::string>& actions);
  bool RecoverDiskMapping(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  bool RecoverClone(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  bool RecoverDeletion(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  bool RecoverDiskList(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  bool RecoverNics(SJournalRecord& record, std::vector<std::string>& actions, bool dryRun);
  // Whether the manager confirms that a step's job is this workflow's: it
  // exists, was started by this user while the step's write could reach
  // the manager, and names the step's object as its result. Its wording
  // is never read. False with why not; the job
  // read, when proven, in proof.
  bool ProveOwn(const SJournalStep& step, std::string& why, SJobInfoLib* proof = nullptr);
  // Refuses to touch what is not proven: false, the record kept.
  bool NotProven(const SJournalRecord& record, const std::string& what, const std::string& why,
                 std::vector<std::string>& actions);
  // Gives each creation (and unmap) sent but not answered its job, found among this user's
  // jobs of that write started after it was sent and claimed by no other
  // record; with none, the write made nothing. False when several could
  // be it, or the jobs cannot be read.
  // A step whose job cannot be told (several fit, one still running, one
  // that names nothing) is left as it was, with undecided set.
  bool SettleSending(SJournalRecord& record, const std::set<std::string>& claimed,
                     std::vector<std::string>& actions, bool& undecided);
  // Whether what a job found for a step made is another workflow's: a
  // clone renamed by it since (or gone), a mapping of a disk this
  // workflow does not map.
  bool MadeForAnother(const SJournalRecord& record, const SJournalStep& step,
                      const SJobInfoLib& job);
  // A workflow on an existing VM: begun is true when the manager confirms
  // the job of its first change sent, or, when that write was never
  // answered, the VM showsChange; false when a job is not proven, or the
  // write may still land.
  bool ProveBegun(SJournalRecord& record, bool showsChange, std::vector<std::string>& actions,
                  bool& begun);
  // Deletes a disk left behind, unless it is gone already (said so) or a
  // VM maps it now (kept, false).
  // With seenName, a disk named otherwise now is left alone too.
  bool DeleteDiskOrSayGone(const std::string& diskId, const std::string& what,
                           std::vector<std::string>& actions, bool dryRun,
                           const std::string* seenName = nullptr);
  // Whether a VM a record changes is as the workflow saw it before its
  // first change (its name; for a delete its cards, run state and no
  // mapping added); false with why not.
  bool SameAsSeen(const SJournalRecord& record, const SVMInfoLib& vm, std::string& why);
  // Whether a job found for an unanswered creation made what the step
  // makes: named as the workflow named it, or (a clone, a mapping) not
  // another workflow's.
  bool FitsCreation(const SJournalRecord& record, const SJournalStep& step, const SJobInfoLib& job);
  // DeleteVM with its disks, and the disks in unfinished (an earlier
  // delete's) that no VM maps; journaled.
  bool DeleteVMWithDisks(const SVMInfoLib& vm, std::vector<std::string>& keptDiskIds,
                         const std::vector<std::string>& unfinished);
  // Deletes those of the VM's mappings; journaled.
  bool UnmapMappings(SVMInfoLib& vm, const std::vector<std::string>& mappingIds);
  // Runs change (unless dryRun) and tells what it did in actions.
  // A creation whose request went out but whose answer was never read: its
  // job is unknown, so nothing is guessed by name; the record stays and the
  // action says what to look for. False.
  bool Unanswered(const SJournalRecord& record, const std::string& what, const std::string& lookFor,
                  std::vector<std::string>& actions);
  bool Act(std::vector<std::string>& actions, bool dryRun, const std::string& what,
           const std::function<bool()>& change);

  std::unique_ptr<DebugLog> debugLog;
  bool skipFetchFSInfo;           // as given; the settings store's value wins at each fill
  OracleVMFacilities facilities;  // the settings source read at each fill
  // The last failures: GetLastError is call's message, GetConnectError
  // connect's, GetLastErrorInfo the later of the two.
  struct LastFailure {
    SOracleVMOutcome call;     // of a call other than Connect
    SOracleVMOutcome connect;  // of the last Connect
    bool connectLast = false;
    bool Call(const SOracleVMOutcome& outcome) {
      call = outcome;
      connectLast = false;
      return false;
    }
  } last;
  std::unique_ptr<COracleVMConnection> connection;
  std::unique_ptr<COracleVMParser> parser;
  std::unique_ptr<COracleVMQueries> queries;
  std::unique_ptr<COracleVMOperations> operations;
  std::unique_ptr<COracleVMInventoryIndex> index;  // bulk reads of the list-level calls
  std::unique_ptr<COracleVMJournal> journal;
  SManagerInfoLib managerInfo;
};

}  // namespace OracleVMSDKWrapper
