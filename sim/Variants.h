// Variants: ways the manager may behave where no capture shows how it
// does. Each is one row of one table (VariantTable), named; a simulator
// plays any set of them at once (Options::variants, PUT /ovmsim/variants,
// ovmsim --variants), so that a client's tests can show it holds whichever
// way the manager falls. Without any, the simulator plays its usual guess.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace ovmsim {

// One bit per variant.
enum Variant : unsigned {
  kVariantJobWording = 1u << 0,       // job names and descriptions worded otherwise
  kVariantJobLanguage = 1u << 1,      // ... and in another language
  kVariantNoResultId = 1u << 2,       // creation jobs do not name what they made
  kVariantLateLockType = 1u << 3,     // the late-lock failure has an error type other than LOCK
  kVariantNoSummary = 1u << 4,        // jobs without summaryDone and jobSummaryState
  kVariantMoreCookies = 1u << 5,      // a session of three cookies, the third to replay as well
  kVariantNoWsErrorCode = 1u << 6,    // error documents without wsErrorCode
  kVariantRunStateCase = 1u << 7,     // VM run states in another letter case
  kVariantChildGeneration = 1u << 8,  // a child's change raises its parent's generation
};

struct VariantRow {
  const char* name;   // as the control paths and --variants take it
  unsigned bits;      // what it turns on ("all": every other row's)
  const char* plays;  // what the simulator then does
};

// Every variant, in the order listed; the last row, "all", plays every
// unknown at once.
const std::vector<VariantRow>& VariantTable();

// The bits of a list of names; false with the first name that is not a
// variant (shown as JSON) when one is not.
bool VariantBits(const std::vector<std::string>& names, unsigned* bits, std::string* error);
// The names of the rows a set of bits turns on, "all" only when every
// other row is on.
std::vector<std::string> VariantNames(unsigned bits);

// A served JSON document as a manager of these variants would have sent
// it: jobs, VMs and error documents, alone or in a list. A status of 400 or
// more marks an error document.
void ApplyVariants(unsigned bits, int status, boost::json::value& body);

// The name of the session's third cookie under kVariantMoreCookies.
extern const char kRouteCookie[];

}  // namespace ovmsim
