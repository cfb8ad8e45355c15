#include "OracleVMQueries.h"

namespace OracleVMSDKWrapper {

COracleVMQueries::COracleVMQueries(COracleVMConnection* conn, COracleVMParser* jsonParser)
    : COracleVMErrorHandler(jsonParser), connection(conn), parser(jsonParser) {}

COracleVMQueries::~COracleVMQueries() {
  connection = nullptr;
  parser = nullptr;
}

}  // namespace OracleVMSDKWrapper
