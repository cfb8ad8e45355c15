// The tests name the library's classes and facilities unqualified.
#pragma once

#include "OracleVMExport.h"

using namespace OracleVMSDKWrapper;
