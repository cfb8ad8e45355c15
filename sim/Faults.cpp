#include "Faults.h"

#include <algorithm>
#include <cctype>

#include "Documents.h"

namespace ovmsim {
namespace {

// "GEN_000029" from "GEN_000029:Object ... locked", or "".
std::string LeadingCode(const std::string& message) {
  const size_t colon = message.find(':');
  const size_t underscore = message.find('_');
  if (colon == std::string::npos || underscore == std::string::npos || underscore == 0 ||
      underscore + 1 >= colon) {
    return "";
  }
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    const bool fits =
        i < underscore ? std::isupper(c) != 0 : (i == underscore ? c == '_' : std::isalnum(c) != 0);
    if (!fits) {
      return "";
    }
  }
  return message.substr(0, colon);
}

}  // namespace

FaultAnswer HttpAnswerOf(const Fault& fault) {
  FaultAnswer answer;
  answer.status = fault.httpStatus;
  answer.contentType =
      fault.responseContentType.empty() ? "application/json" : fault.responseContentType;
  if (!fault.responseBody.empty() || fault.errorMessage.empty()) {
    answer.body = fault.responseBody;
    return answer;
  }
  const std::string code = LeadingCode(fault.errorMessage);
  answer.body = boost::json::serialize(ErrorDocument(
      code, code.empty() ? fault.errorMessage : fault.errorMessage.substr(code.size() + 1)));
  return answer;
}

JobFault JobFaultOf(const Fault& fault) {
  JobFault job;
  job.error = fault.jobError;
  job.neverEnds = fault.jobNeverEnds;
  job.lateLock = fault.lateLock;
  job.failChild = fault.failChild;
  job.childError = fault.childJobError;
  return job;
}

int FaultTable::Add(const Fault& fault) {
  Entry entry{0, fault, true, std::regex(), 0};
  try {
    entry.pattern = std::regex(fault.pathPattern);
  } catch (const std::regex_error&) {
    entry.valid = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entry.handle = nextHandle_++;
  entries_.push_back(std::move(entry));
  return entries_.back().handle;
}

void FaultTable::Remove(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [handle](const Entry& entry) { return entry.handle == handle; }),
                 entries_.end());
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

bool FaultTable::Take(const std::string& method, const std::string& path, Fault* fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    const Fault& f = entry.fault;
    if ((f.method.empty() || f.method == method) && (f.times < 0 || entry.used < f.times) &&
        entry.valid && std::regex_match(path, entry.pattern)) {
      ++entry.used;
      *fault = f;
      return true;
    }
  }
  return false;
}

}  // namespace ovmsim
