// The facade's job calls: reading, listing, waiting for and aborting a
// manager job by id.
#include "OracleVMOperations.h"
#include "OracleVMQueries.h"
#include "OracleVMWrapper.h"

namespace OracleVMSDKWrapper {

bool COracleVMWrapper::GetJobInfo(const std::string& jobId, SJobInfoLib& job) {
  return queries->GetJobInfo(jobId, job, VM_PROP_ALL) || CopyQueriesError();
}

bool COracleVMWrapper::GetJobInfo(const std::string& jobId, SJobInfoLib& job,
                                  std::vector<SJobInfoLib>& children) {
  children.clear();
  if (!GetJobInfo(jobId, job)) {
    return false;
  }
  for (const SIdInfoLib& child : job.childJobIds) {
    SJobInfoLib record;
    if (!GetJobInfo(child.value, record)) {
      return false;
    }
    children.push_back(record);
  }
  return true;
}

bool COracleVMWrapper::GetJobList(std::vector<SJobInfoLib>& jobs, bool notDoneOnly) {
  jobs.clear();
  std::vector<SJobInfoLib> all;
  if (!queries->GetJobList(all)) {
    return CopyQueriesError();
  }
  for (SJobInfoLib& job : all) {
    if (!notDoneOnly || !JobIsOver(job)) {
      jobs.push_back(std::move(job));
    }
  }
  return true;
}

bool COracleVMWrapper::WaitForJob(const std::string& jobId, SJobInfoLib& job) {
  job = SJobInfoLib();
  job.id.value = jobId;
  if (jobId.empty()) {
    return Fail(EOutcomeKind::InvalidInput, "No job id given");
  }
  return operations->WaitForJob(job) || CopyOperationsError();
}

bool COracleVMWrapper::AbortJob(const std::string& jobId) {
  return operations->AbortJob(jobId) || CopyOperationsError();
}

}  // namespace OracleVMSDKWrapper
