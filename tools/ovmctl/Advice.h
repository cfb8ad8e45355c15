// What ovmctl returns and suggests after a failure: both from the kind of
// the library's outcome alone, in one table.
#pragma once

#include <OracleVMSDKWrapper/OracleVMOutcome.h>

#include <string>

namespace ovmctl {

struct Advice {
  int exitCode;
  std::string next;  // the "Next:" line, naming only options and commands that exist
};

// After a failed Connect.
Advice AdviceAtConnect(OracleVMSDKWrapper::EOutcomeKind kind);
// After a failed call of a command on the noun ("vm", "disk"...), about the
// object of that id when one is given (shown already).
Advice AdviceAfter(OracleVMSDKWrapper::EOutcomeKind kind, const std::string& noun,
                   const std::string& id = "");
// The same from the whole outcome. A 401 once connected
// (the library has sent the credentials again) is a failed authentication.
Advice AdviceAfter(const OracleVMSDKWrapper::SOracleVMOutcome& outcome, const std::string& noun,
                   const std::string& id = "");

}  // namespace ovmctl
