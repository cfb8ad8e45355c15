// The facade's job calls: reading, listing, waiting for and aborting a
// manager job by id.
#include "DebugLog.h"
#include "OracleVMOperations.h"
#include "OracleVMQueries.h"
#include "OracleVMWrapper.h"

namespace OracleVMSDKWrapper {

bool COracleVMWrapper::GetJobInfo(const std::string& jobId, SJobInfoLib& job) try {
  // VM_PROP_ALL asks for the full record, childJobIds included, which the overload with children
  // relies on.
  return queries->GetJobInfo(jobId, job, VM_PROP_ALL) || CopyQueriesError();
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetJobInfo(const std::string& jobId, SJobInfoLib& job,
                                  std::vector<SJobInfoLib>& children) try {
  children.clear();
  // The parent is read first because its childJobIds drive the loop, so children stays empty when
  // that read fails.
  if (!GetJobInfo(jobId, job)) {
    return false;
  }
  for (const SIdInfoLib& child : job.childJobIds) {
    SJobInfoLib record;
    // One level only: the children of a child are not followed. The first failing read ends the
    // call, with the children read before it still in the list.
    if (!GetJobInfo(child.value, record)) {
      return false;
    }
    children.push_back(record);
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::GetJobList(std::vector<SJobInfoLib>& jobs, bool notDoneOnly) try {
  jobs.clear();
  std::vector<SJobInfoLib> all;
  if (!queries->GetJobList(all)) {
    return CopyQueriesError();
  }
  for (SJobInfoLib& job : all) {
    if (!notDoneOnly || !JobIsOver(job)) {
      // Moving is fine here, since the local list is dropped at the end.
      jobs.push_back(std::move(job));
    }
  }
  return true;
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::WaitForJob(const std::string& jobId, SJobInfoLib& job) try {
  job = SJobInfoLib();
  // Set before any check, so even a failed wait leaves the id in job; RecoverRecord compares it
  // with its step's id.
  job.id.value = jobId;
  if (jobId.empty()) {
    return Fail(EOutcomeKind::InvalidInput, "No job id given");
  }
  return operations->WaitForJob(job) || CopyOperationsError();
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

bool COracleVMWrapper::AbortJob(const std::string& jobId) try {
  return operations->AbortJob(jobId) || CopyOperationsError();
} catch (...) {
  return Refused(OVM_FUNC, last.call);
}

}  // namespace OracleVMSDKWrapper
