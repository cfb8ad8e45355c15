// The write side: every POST, PUT and DELETE, each followed by polling the
// manager's job until it is done or the job time limit passes. Carries its
// own last-error state. One object serves one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMDefs.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMExport.h"
#include "OracleVMJournal.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"
#include "OracleVMSettings.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

class COracleVMOperations : public COracleVMErrorHandler {
 public:
  // Takes the job wait limit and poll interval from settings (by default
  // read from the settings store now).
  COracleVMOperations(COracleVMConnection* connection, COracleVMParser* parser,
                      COracleVMQueries* queries,
                      const OracleVMSettings& settings = OracleVMSettings::Load());
  ~COracleVMOperations();

  // Told as each job wait begins, at every poll and once at its end; empty: none.
  void SetJobObserver(JobObserver observer);
  // Told when a write's job is queued (Running, before the wait) and when
  // its wait ends (Succeeded, Failed or TimedOut), before the observer's end
  // call; the facade's journal listens here.
  using JobStageHook = std::function<void(const SJobInfoLib& job, EJobStage stage)>;
  void SetJobStageHook(JobStageHook hook);

  // Write helpers: send one write and read the job the manager answers with;
  // the WaitForJob forms then follow it to its end. False when the request,
  // the job or its polling fails, with the reason in the last error (the
  // manager's message, libcurl's words when no answer came, the job's error
  // message, "Timeout waiting for job status" or the poll's text). A DELETE answered 404 counts as
  // success and leaves job untouched. The GetResult forms copy the job's resultId into result on
  // success only; a job that succeeds without naming an object fails.
  bool DeleteObjectFromLinkAndWaitForJob(const std::string& link, const std::string& body,
                                         SJobInfoLib& job);
  bool DeleteObjectFromLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PutObjectToLinkAndWaitForJob(const std::string& link, const std::string& body,
                                    SJobInfoLib& job);
  bool PutObjectToLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PutObjectToLinkAndGetResult(const std::string& link, const std::string& body,
                                   SIdInfoLib& result);
  // The POST and the job it answers with, not waited for.
  bool PostObjectToLinkAndGetJob(const std::string& link, const std::string& body,
                                 SJobInfoLib& job);
  bool PostObjectToLinkAndWaitForJob(const std::string& link, const std::string& body,
                                     SJobInfoLib& job);
  bool PostObjectToLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PostObjectToLinkAndGetResult(const std::string& link, const std::string& body,
                                    SIdInfoLib& result);
  // Polls "Job/{id}" until done, and when the job reports on its children
  // ("summaryDone" in its document) until they are done too; true when the
  // job ended in "SUCCESS" and so did its children. A poll answered with
  // another job's document fails. job holds the last poll's answer.
  bool WaitForJob(SJobInfoLib& job);
  // When the wait sends its next poll, in milliseconds since it began (the
  // write's answer), given when the last poll went out and when its answer
  // came (both 0 before the first poll). Adaptive, a job of any length is
  // seen within a quarter of its own time plus 50 ms after it ends: each
  // poll goes out at most a quarter of the time waited so far plus 50 ms
  // after the last, less the last poll's latency; never sooner than 50 ms
  // after the last, never later than intervalMs after it (nor before its
  // answer). Fixed: the first poll at once, each later one intervalMs after
  // the last answer.
  static uint64_t NextPollAtMs(uint64_t lastSentMs, uint64_t lastAnsweredMs, uint32_t intervalMs,
                               bool adaptive);
  // Asks the manager to abort the job (PUT "Job/{id}/abort"); does not wait
  // for its end. False with the manager's reason (a job already done, no
  // such job) or the transport's.
  bool AbortJob(const std::string& jobId);

  // The operations below take ids as the manager gives them; the one link
  // rule (OracleVMLinks.h) encodes them and refuses an id that cannot name
  // an object, without a request (false, last error "Invalid object id
  // [...]"). On failure the caller's records keep their ids.

  // VM operations. The creations and the clone set the record's id to the
  // new VM's reference. RenameVM reads the VM's document and writes it back
  // with the new name, then sets vm.id.name. A VM already gone counts as
  // deleted.
  bool CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm);
  bool CreateVMFromVMInfo(SVMInfoLib& vm);
  bool CloneVM(const std::string& vmId, const std::string& serverPoolId,
               const std::string& repositoryId, const std::string& vmCloneDefinitionId,
               bool createTemplate, SVMInfoLib& clonedVm);
  bool RenameVM(const std::string& newName, SVMInfoLib& vm);
  bool DeleteVM(const std::string& vmId);
  // False without a request for a value outside the enumeration.
  bool ChangeVMPowerState(const std::string& vmId, EVMPowerStateChange change);

  // Storage, device and clone-definition operations. CreateDisk and
  // CreateVmCloneDefinition set the record's id to the new object's
  // reference; CreateDisk first sets disk.id.type and disk.diskType for a
  // virtual disk. Deleting an object already gone succeeds.
  bool CreateDisk(SDiskInfoLib& disk, bool sparse);
  bool RefreshRepository(const std::string& repositoryId);
  // A delete failing with the manager's late-lock error is followed by one
  // repository refresh; it then succeeds only if the disk is gone.
  bool DeleteDisk(const std::string& repositoryId, const std::string& diskId);
  bool CreateDiskMapping(const std::string& vmId, const SDiskMappingInfoLib& mapping);
  // Addresses the mapping by mapping.id.value alone.
  bool DeleteDiskMapping(const std::string& vmId, const SDiskMappingInfoLib& mapping);
  bool DeleteVmCloneDefinition(const std::string& vmId, const std::string& vmCloneDefinitionId);
  // Sets nic.id to the new card's reference when the job names it.
  bool CreateNic(const std::string& vmId, SVMNetworkCardInfoLib& nic);
  bool DeleteNic(const std::string& vmId, const std::string& nicId);
  bool CreateVmCloneDefinition(const std::string& vmId, SVMCloneDefinitionInfoLib& cloneDefinition);
  bool AddVmCloneStorageMapping(const std::string& vmCloneDefinitionId,
                                const SVMCloneStorageMappingInfoLib& storageMapping);

 private:
  // The one write path: send, read the job, and (when wait) follow it.
  bool SendAndWait(HTTP_REQ_TYPE method, const std::string& link, const std::string& body,
                   SJobInfoLib& job, bool wait);
  // After a DELETE of `link` answered 404 (`refused`): true when a read of
  // the object by its own id finds it gone too; false, with why, when the
  // object is still there or the read fails.
  bool GoneByItsOwnLink(const std::string& link, const SRestAnswer& refused);
  bool SendAndGetResult(HTTP_REQ_TYPE method, const std::string& link, const std::string& body,
                        SIdInfoLib& result);
  // Tells the observer, when there is one.
  void Notify(const SJobInfoLib& job, int64_t elapsedSecs, const std::string* outcome);
  // The reason a job whose own state is SUCCESS failed through a child.
  SOracleVMOutcome FailedChildOutcome(const SJobInfoLib& job);
  // Ends a wait: tells the hook and the observer, and returns whether the
  // job succeeded.
  bool EndWait(const SJobInfoLib& job, int64_t elapsedSecs, EJobStage end);
  // The last outcome as that of a write that may have happened, of jobId
  // when one is known.
  void MarkOutcomeUnknown(const std::string& jobId);
  // Asks the manager to abort a job the wait gave up on; the last error
  // says the wait timed out and how the abort went.
  void AbortTimedOutJob(const std::string& jobId);

  DebugLog debugLog;
  COracleVMConnection* connection;
  COracleVMParser* parser;
  COracleVMQueries* queries;
  OracleVMFacilities facilities;  // the clock and the sleep of the job wait
  uint64_t jobWaitTimeoutMins;
  uint64_t jobPollIntervalMs;
  bool adaptivePoll;
  bool abortJobOnTimeout;
  JobObserver observer;
  JobStageHook stageHook;
};

}  // namespace OracleVMSDKWrapper
