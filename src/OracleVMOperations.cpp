#include "OracleVMOperations.h"

#include "SettingsStore.h"

namespace OracleVMSDKWrapper {

COracleVMOperations::COracleVMOperations(COracleVMConnection* conn, COracleVMParser* jsonParser,
                                         COracleVMQueries* queryComponent)
    : COracleVMErrorHandler(jsonParser),
      connection(conn),
      parser(jsonParser),
      queries(queryComponent),
      jobWaitTimeoutMins(1440),
      jobPollIntervalSecs(5) {
  SettingsStore settings;
  if (settings.getNumber("Morvant", "nOracleVMJobWaitTimeoutMins", &jobWaitTimeoutMins)) {
    debugLog.Debug(OVM_FUNC, "OVM job maximum wait time set to [%lu mins]",
                   static_cast<unsigned long>(jobWaitTimeoutMins));
  }
  if (settings.getNumber("Morvant", "nOracleVMJobPollIntervalSecs", &jobPollIntervalSecs)) {
    debugLog.Debug(OVM_FUNC, "OVM job poll interval set to [%lu secs]",
                   static_cast<unsigned long>(jobPollIntervalSecs));
  }
}

COracleVMOperations::~COracleVMOperations() {
  connection = nullptr;
  parser = nullptr;
  queries = nullptr;
}

}  // namespace OracleVMSDKWrapper
