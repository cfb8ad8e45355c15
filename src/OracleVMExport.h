// What the library exports, and how its names nest.
//
// Everything the library defines is in namespace OracleVMSDKWrapper; its own
// implementations of the hosting agent's facilities (platform/: log,
// settings, JSON and string helpers, clock, sleep, files, HTTP transport)
// are in OracleVMSDKWrapper::Platform, named unqualified anywhere inside
// the library's namespace (the using-directive below).
//
// The library is built with hidden visibility. An installed header opens the
// namespace with ORACLEVMSDKWRAPPER_API, so what it declares is exported and
// nothing else is: the internal headers and the sources open it bare.
#pragma once

#define ORACLEVMSDKWRAPPER_API [[gnu::visibility("default")]]

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {}
using namespace Platform;
}  // namespace OracleVMSDKWrapper
