/*
 * Turns a JSON list of faults into Fault structs, keeps the active ones in a table and works out
 * how a matching request is answered. ParseFaults checks the text from the outside in (size, JSON,
 * list length, each member through SetField, the finished fault through Misfit) and hands the list
 * over once all of it has passed. FaultTable::Add compiles a fault's pattern, and Take walks the
 * entries in the order added and counts a use of the first that fits. HttpAnswerOf and JobFaultOf
 * then translate a fault without touching the table, whose mutex guards its entries and handle
 * counter.
 */
#include "Faults.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "Documents.h"

namespace ovmsim {
namespace {

// Counted in RE2 instructions, not characters, since a counted repeat is written out in the
// program: the 17 characters of "(?:a?){999}a{999}" make far more than 256.
constexpr int kMaxPatternProgram = 256;

// A fault's pattern, compiled to match bytes; null when it is not valid.
// RE2 matches in time linear in the path, whatever the pattern.
std::shared_ptr<const re2::RE2> CompilePattern(const std::string& pattern, std::string* error) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  // The reason reaches the caller through error, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(pattern, options);
  if (!compiled->ok()) {
    if (error != nullptr) *error = compiled->error();
    return nullptr;
  }
  // Linear in the path is linear in the program too: a pattern such as
  // "(?:a?){999}a{999}" outgrows the DFA's memory, and the NFA it falls back
  // to spends tens of milliseconds on one long path.
  if (compiled->ProgramSize() > kMaxPatternProgram) {
    if (error != nullptr) {
      *error = "pattern too large: its program has " + std::to_string(compiled->ProgramSize()) +
               " instructions, at most " + std::to_string(kMaxPatternProgram) + " are taken";
    }
    return nullptr;
  }
  return compiled;
}

// "GEN_000029" from "GEN_000029:Object ... locked", or "".
std::string LeadingCode(const std::string& message) {
  const size_t colon = message.find(':');
  const size_t underscore = message.find('_');
  // Both sides of the first underscore need a character before the first colon. "GEN_:x" fails
  // because 3 + 1 >= 4, and an underscore that comes after the colon fails the same test.
  if (colon == std::string::npos || underscore == std::string::npos || underscore == 0 ||
      underscore + 1 >= colon) {
    return "";
  }
  for (size_t i = 0; i < colon; ++i) {
    // std::isupper and std::isalnum are undefined for negative values, which a plain char above
    // 0x7f can be.
    const unsigned char c = static_cast<unsigned char>(message[i]);
    // Capitals before the first underscore, letters or digits after it, so a second underscore as
    // in "A_B_C:" rules the text out.
    const bool fits =
        i < underscore ? std::isupper(c) != 0 : (i == underscore ? c == '_' : std::isalnum(c) != 0);
    if (!fits) {
      return "";
    }
  }
  return message.substr(0, colon);
}

// The fields of Fault by their JSON names, one kind per table.
struct TextField {
  const char* name;
  std::string Fault::*member;
};
// Both bounds are inclusive and fit an int, which keeps SetField's narrowing cast lossless.
struct NumberField {
  const char* name;
  int Fault::*member;
  int min;
  int max;
};
struct FlagField {
  const char* name;
  bool Fault::*member;
};

// Ten minutes, the longest delay or stall that JSON may ask for; a Fault passed straight to Add is
// not held to it.
constexpr int kMaxWaitMs = 600000;

// A field of Fault that stands in none of these three tables cannot be set from JSON: SetField
// would refuse its name as unknown.
const TextField kTextFields[] = {
    {"method", &Fault::method},
    {"pathPattern", &Fault::pathPattern},
    {"errorMessage", &Fault::errorMessage},
    {"responseBody", &Fault::responseBody},
    {"responseContentType", &Fault::responseContentType},
    {"jobError", &Fault::jobError},
    {"jobErrorType", &Fault::jobErrorType},
    {"wsErrorCode", &Fault::wsErrorCode},
    {"childJobError", &Fault::childJobError},
};
// A lower bound of -1 lets the JSON spell out the default, which stands for no child or no limit.
const NumberField kNumberFields[] = {
    {"httpStatus", &Fault::httpStatus, 0, 599},
    {"failChild", &Fault::failChild, -1, 10000},
    {"delayMs", &Fault::delayMs, 0, kMaxWaitMs},
    {"times", &Fault::times, -1, INT_MAX},
    {"breakBodyAfter", &Fault::breakBodyAfter, -1, INT_MAX},
    {"stallMs", &Fault::stallMs, 0, kMaxWaitMs},
};
const FlagField kFlagFields[] = {
    {"jobNeverEnds", &Fault::jobNeverEnds},
    {"lateLock", &Fault::lateLock},
    {"dropConnection", &Fault::dropConnection},
};

// Why the member cannot be set, or "" once it is.
std::string SetField(Fault& fault, const std::string& name, const boost::json::value& v) {
  for (const TextField& field : kTextFields) {
    if (name == field.name) {
      if (!v.is_string()) return "takes a string";
      fault.*field.member = std::string(v.get_string());
      return "";
    }
  }
  for (const NumberField& field : kNumberFields) {
    if (name == field.name) {
      const std::string range = "takes a whole number from " + std::to_string(field.min) + " to " +
                                std::to_string(field.max);
      // The number must be written as an integer: 5.0 parses as a double and is refused.
      if (!v.is_int64() && !v.is_uint64()) return range;
      // The parser uses uint64 for numbers above INT64_MAX, so an unsigned value is out of range
      // for these fields. Testing for it first also keeps get_int64 from being called on the wrong
      // kind.
      if (v.is_uint64() || v.get_int64() < field.min || v.get_int64() > field.max) return range;
      fault.*field.member = static_cast<int>(v.get_int64());
      return "";
    }
  }
  for (const FlagField& field : kFlagFields) {
    if (name == field.name) {
      if (!v.is_bool()) return "takes true or false";
      fault.*field.member = v.get_bool();
      return "";
    }
  }
  return "is not a field of a fault";
}

// What the fields together must be, or "".
std::string Misfit(const Fault& fault) {
  static const char* const kMethods[] = {"", "GET", "POST", "PUT", "DELETE"};
  if (std::find(std::begin(kMethods), std::end(kMethods), fault.method) == std::end(kMethods)) {
    return "\"method\" takes GET, POST, PUT, DELETE or \"\" for any";
  }
  // The number table has one range per field and lets 0 to 599 through, so 1 to 99 is turned away
  // here.
  if (fault.httpStatus != 0 && fault.httpStatus < 100) {
    return "\"httpStatus\" takes 0 (none) or a status from 100 to 599";
  }
  for (const char c : fault.responseContentType) {
    // Where char is signed, bytes above 0x7f are negative and fail the first test; where it is
    // unsigned, the second catches them. CR and LF are refused too, so the value stays one header
    // line.
    if (c < 0x20 || c > 0x7e) {
      return "\"responseContentType\" takes printable characters only";
    }
  }
  std::string why;
  // Compiled here just to learn whether it is valid; Add compiles it again for the entry it keeps.
  if (!CompilePattern(fault.pathPattern, &why)) {
    return "\"pathPattern\" is not a regular expression: " + why;
  }
  return "";
}

}  // namespace

// Stops at the first problem and then leaves *faults as it was. error may be null, faults must not
// be.
bool ParseFaults(const std::string& jsonText, std::vector<Fault>* faults, std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  if (jsonText.size() > kMaxFaultText) {
    return fail("the faults are " + std::to_string(jsonText.size()) + " bytes; at most " +
                std::to_string(kMaxFaultText) + " are taken");
  }
  boost::system::error_code parseError;
  const boost::json::value parsed = boost::json::parse(jsonText, parseError);
  if (parseError) {
    return fail("the faults are not JSON: " + parseError.message());
  }
  // A parsed object holds each key once, so a repeated key shows in the text alone.
  if (const auto twice = DuplicateKey(jsonText)) {
    return fail("the faults name " + Shown(boost::json::value(*twice)) + " twice in one object");
  }
  if (!parsed.is_array()) {
    return fail("the faults are not a JSON list of fault objects");
  }
  const boost::json::array& list = parsed.get_array();
  if (list.size() > kMaxFaults) {
    return fail("the list holds " + std::to_string(list.size()) + " faults; at most " +
                std::to_string(kMaxFaults) + " are taken");
  }
  std::vector<Fault> read;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string which = "fault " + std::to_string(i) + ": ";
    if (!list[i].is_object()) {
      return fail(which + "not a JSON object");
    }
    Fault fault;
    for (const auto& member : list[i].get_object()) {
      const std::string name(member.key());
      const std::string why = SetField(fault, name, member.value());
      if (!why.empty()) {
        // Serializing quotes the name and escapes control characters; the cut at 64 bytes keeps a
        // huge name from filling the message.
        std::string shown = boost::json::serialize(boost::json::value(name));
        if (shown.size() > 64) shown = shown.substr(0, 64) + "...";
        return fail(which + shown + " " + why);
      }
    }
    // Runs on the finished fault, so defaults are checked too: a fault without "pathPattern" has
    // the empty pattern, which is valid and matches the empty path alone.
    const std::string why = Misfit(fault);
    if (!why.empty()) {
      return fail(which + why);
    }
    read.push_back(std::move(fault));
  }
  *faults = std::move(read);
  return true;
}

FaultAnswer HttpAnswerOf(const Fault& fault) {
  FaultAnswer answer;
  answer.status = fault.httpStatus;
  answer.contentType =
      fault.responseContentType.empty() ? "application/json" : fault.responseContentType;
  // responseBody wins when errorMessage is set as well; with neither, this branch gives the empty
  // body.
  if (!fault.responseBody.empty() || fault.errorMessage.empty()) {
    answer.body = fault.responseBody;
    return answer;
  }
  if (!fault.wsErrorCode.empty()) {
    boost::json::object document = ErrorDocument(fault.wsErrorCode, "");
    // Set after ErrorDocument has run, so the text goes out unaltered even if it begins with a
    // code of its own.
    document["message"] = fault.errorMessage;
    answer.body = boost::json::serialize(document);
    return answer;
  }
  // For "GEN_000029:Object locked" the code has 10 characters and substr(11) leaves "Object
  // locked".
  const std::string code = LeadingCode(fault.errorMessage);
  answer.body = boost::json::serialize(ErrorDocument(
      code, code.empty() ? fault.errorMessage : fault.errorMessage.substr(code.size() + 1)));
  return answer;
}

JobFault JobFaultOf(const Fault& fault) {
  JobFault job;
  job.error = fault.jobError;
  job.errorType = fault.jobErrorType;
  job.neverEnds = fault.jobNeverEnds;
  job.lateLock = fault.lateLock;
  job.failChild = fault.failChild;
  job.childError = fault.childJobError;
  return job;
}

int FaultTable::Add(const Fault& fault) {
  // Compiled before the lock is taken, so the work holds up no Take. A pattern that does not
  // compile is stored as null: the entry counts and can be removed, but matches nothing.
  Entry entry{0, fault, CompilePattern(fault.pathPattern, nullptr), 0};
  std::lock_guard<std::mutex> lock(mutex_);
  // Clear does not reset the counter, so a handle from before it cannot remove a later fault.
  entry.handle = nextHandle_++;
  entries_.push_back(std::move(entry));
  return entries_.back().handle;
}

void FaultTable::Remove(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown handle removes nothing. remove_if keeps the rest in order, which Take's choice of
  // the first match depends on.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [handle](const Entry& entry) { return entry.handle == handle; }),
                 entries_.end());
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

size_t FaultTable::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool FaultTable::Take(const std::string& method, const std::string& path, Fault* fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    const Fault& f = entry.fault;
    // The cheap tests come before the regular expression. With times 2, used goes from 0 to 2 and
    // a third request falls through to later entries; a negative times has no limit.
    if ((f.method.empty() || f.method == method) && (f.times < 0 || entry.used < f.times) &&
        entry.pattern && re2::RE2::FullMatch(path, *entry.pattern)) {
      // Counted under the same lock as the test, so two requests at once cannot both take the last
      // use.
      ++entry.used;
      *fault = f;
      return true;
    }
  }
  return false;
}

}  // namespace ovmsim
