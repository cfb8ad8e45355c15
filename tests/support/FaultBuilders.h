// Faults of the common kinds, built in one call: a write whose job fails, a
// request refused with an HTTP error, and a request answered with a body.
#pragma once

#include <string>

#include "Faults.h"

namespace ovmtest {

inline ovmsim::Fault JobFails(const std::string& method, const std::string& pattern,
                              const std::string& message) {
  ovmsim::Fault fault;
  fault.method = method;
  fault.pathPattern = pattern;
  fault.jobError = message;
  return fault;
}

inline ovmsim::Fault HttpFails(const std::string& method, const std::string& pattern, int status,
                               const std::string& message) {
  ovmsim::Fault fault;
  fault.method = method;
  fault.pathPattern = pattern;
  fault.httpStatus = status;
  fault.errorMessage = message;
  return fault;
}

// Answered with status 200 and exactly this body.
inline ovmsim::Fault Answer(const std::string& method, const std::string& pattern,
                            const std::string& body) {
  ovmsim::Fault fault;
  fault.method = method;
  fault.pathPattern = pattern;
  fault.httpStatus = 200;
  fault.responseBody = body;
  return fault;
}

}  // namespace ovmtest
