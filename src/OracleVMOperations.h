// The write side: every POST, PUT and DELETE, each followed by polling the
// manager's job until it is done or the job time limit passes. Carries its
// own last-error state. One object serves one caller at a time.
#pragma once

#include <cstdint>
#include <string>

#include "DebugLog.h"
#include "OracleVMConnection.h"
#include "OracleVMDefs.h"
#include "OracleVMErrorHandler.h"
#include "OracleVMParser.h"
#include "OracleVMQueries.h"

namespace OracleVMSDKWrapper {

class COracleVMOperations : public COracleVMErrorHandler {
 public:
  // Reads "nOracleVMJobWaitTimeoutMins" and "nOracleVMJobPollIntervalSecs".
  COracleVMOperations(COracleVMConnection* connection, COracleVMParser* parser,
                      COracleVMQueries* queries);
  ~COracleVMOperations();

  // Write helpers. A DELETE answered 404 counts as success.
  bool DeleteObjectFromLinkAndWaitForJob(const std::string& link, const std::string& body,
                                         SJobInfoLib& job);
  bool DeleteObjectFromLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PutObjectToLinkAndWaitForJob(const std::string& link, const std::string& body,
                                    SJobInfoLib& job);
  bool PutObjectToLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PutObjectToLinkAndGetResult(const std::string& link, const std::string& body,
                                   SIdInfoLib& result);
  bool PostObjectToLinkAndGetJob(const std::string& link, const std::string& body,
                                 SJobInfoLib& job);
  bool PostObjectToLinkAndWaitForJob(const std::string& link, const std::string& body,
                                     SJobInfoLib& job);
  bool PostObjectToLinkAndWaitForJob(const std::string& link, const std::string& body);
  bool PostObjectToLinkAndGetResult(const std::string& link, const std::string& body,
                                    SIdInfoLib& result);
  // Polls "Job/{id}" until done; true when the job ended in "SUCCESS".
  bool WaitForJob(SJobInfoLib& job);

  // VM operations.
  bool CreateVMFromJSON(const std::string& vmConfigJson, SVMInfoLib& vm);
  bool CreateVMFromVMInfo(SVMInfoLib& vm);
  bool CloneVM(const std::string& vmId, const std::string& serverPoolId,
               const std::string& repositoryId, const std::string& vmCloneDefinitionId,
               bool createTemplate, SVMInfoLib& clonedVm);
  bool RenameVM(const std::string& newName, SVMInfoLib& vm);
  bool DeleteVM(const std::string& vmId);
  bool ChangeVMPowerState(const std::string& vmId, EVMPowerStateChange change);

  // Storage, device and clone-definition operations.
  bool CreateDisk(SDiskInfoLib& disk, bool sparse);
  bool RefreshRepository(const std::string& repositoryId);
  bool DeleteDisk(const std::string& repositoryId, const std::string& diskId);
  bool CreateDiskMapping(const std::string& vmId, const SDiskMappingInfoLib& mapping);
  bool DeleteDiskMapping(const std::string& vmId, const SDiskMappingInfoLib& mapping);
  bool DeleteVmCloneDefinition(const std::string& vmId, const std::string& vmCloneDefinitionId);
  bool CreateNic(const std::string& vmId, SVMNetworkCardInfoLib& nic);
  bool CreateVmCloneDefinition(const std::string& vmId, SVMCloneDefinitionInfoLib& cloneDefinition);
  bool AddVmCloneStorageMapping(const std::string& vmCloneDefinitionId,
                                const SVMCloneStorageMappingInfoLib& storageMapping);

 private:
  DebugLog debugLog;
  COracleVMConnection* connection;
  COracleVMParser* parser;
  COracleVMQueries* queries;
  uint64_t jobWaitTimeoutMins;
  uint64_t jobPollIntervalSecs;
};

}  // namespace OracleVMSDKWrapper
