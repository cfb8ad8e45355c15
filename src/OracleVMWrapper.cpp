#include "OracleVMWrapper.h"

#include "OracleVMConnection.h"
#include "OracleVMOperations.h"
#include "OracleVMQueries.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

// ---------------------------------------------------------------------------
// Lifecycle and connection

COracleVMWrapper::COracleVMWrapper()
    : connection(new COracleVMConnection()),
      parser(new COracleVMParser()),
      queries(new COracleVMQueries(connection.get(), parser.get())),
      operations(new COracleVMOperations(connection.get(), parser.get(), queries.get())) {}

COracleVMWrapper::~COracleVMWrapper() {
  // Reverse order of creation: the components borrow each other.
  operations.reset();
  queries.reset();
  parser.reset();
  connection.reset();
}

void COracleVMWrapper::EnableDebug() { connection->enableDebug(); }

bool COracleVMWrapper::Connect(const std::string& host, const std::string& user,
                               const std::string& password) {
  std::string body;
  if (!connection->connect(host, user, password, body)) {
    return false;
  }
  std::vector<SManagerInfoLib> managers;
  if (!parser->ParseList(body, managers)) {
    return false;
  }
  if (managers.empty()) {
    debugLog.Error(OVM_FUNC, "Manager list is empty");
    return false;
  }
  managerInfo = managers.front();
  if (StringUtil::CompareNoCase(managerInfo.managerRunState, "RUNNING") != 0) {
    debugLog.Error(OVM_FUNC, "Manager RunState is [%s]", managerInfo.managerRunState.c_str());
    return false;
  }
  debugLog.Debug(OVM_FUNC, "Connection successful with Oracle VM Manager [%s] Version [%s]",
                 host.c_str(), managerInfo.managerVersion.c_str());
  return true;
}

bool COracleVMWrapper::CheckConnection() { return true; }

const std::string& COracleVMWrapper::GetLastError() const { return lastError; }

const SManagerInfoLib& COracleVMWrapper::GetManagerInfo() const { return managerInfo; }

}  // namespace OracleVMSDKWrapper
