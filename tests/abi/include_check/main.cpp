// An agent with headers and names of its own that the library also has: its
// StringUtil.h and DebugLog.h found through its include path, its own
// HttpTransport and a global UINT64. Ours are named by their namespace.
#include <OracleVMSDKWrapper/OracleVMConnection.h>
#include <OracleVMSDKWrapper/OracleVMQueries.h>
#include <OracleVMSDKWrapper/OracleVMWrapper.h>

#include "DebugLog.h"
#include "StringUtil.h"

typedef unsigned long long UINT64;

class HttpTransport {
 public:
  int requests = 0;
};

int main() {
  HttpTransport transport;
  UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL;
  DebugLog().Debug(AgentStringUtil::Upper("the agent's own headers").c_str());
  OracleVMSDKWrapper::COracleVMWrapper ovm;
  OracleVMSDKWrapper::Platform::DebugLog ours;
  ours.Debug(__PRETTY_FUNCTION__, "%s", "the library's log");
  return ovm.CheckConnection() && props != 0 && transport.requests == 0 ? 0 : 1;
}
