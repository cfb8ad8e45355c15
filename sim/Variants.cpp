/*
 * Rewrites JSON answers by a bit mask of variants, so that a client can be tried against a server
 * that words or shapes its documents differently. One table ties each variant's name to its bits;
 * VariantBits turns names into a mask through it and VariantNames turns a mask back into names.
 * ApplyVariants takes that mask with an answer's status and body, and edits in place each document
 * found there, choosing the edits by error status or by the type in the document's own id. The
 * late-lock, cookie and generation bits change nothing in ApplyVariants.
 */
#include "Variants.h"

#include <cctype>

#include "Documents.h"
#include "Inventory.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;

// The type of a served document, from its own id object ("Job", "Vm", ...).
std::string DocumentType(const object& document) {
  // Without an id object the type is empty, which matches no case in ApplyToDocument, so such a
  // document passes unchanged.
  const value* id = document.if_contains("id");
  if (id == nullptr || !id->is_object()) {
    return "";
  }
  return TypeOfModel(StringMember(id->get_object(), "type"));
}

// The language bit wins when both wording bits are set. For id 17 and user admin the plain
// rewording gives "UserTask_17" and "Operation 17 requested by admin".
void RewordJob(unsigned bits, object& job) {
  const std::string id = RefValue(job, "id");
  const std::string user = StringMember(job, "user");
  const bool german = (bits & kVariantJobLanguage) != 0;
  job["name"] = (german ? "Vorgang_" : "UserTask_") + id;
  // A hex escape runs on over any hex digits that follow, so the letter after each UTF-8 pair must
  // not be one; "n" here and "u" below end it.
  job["description"] = german ? "Vorgang " + id + " von " + user + ": \xc3\x84nderung angefordert"
                              : "Operation " + id + " requested by " + user;
  if (value* progress = job.if_contains("progressMessage"); progress && progress->is_string()) {
    *progress = german ? "L\xc3\xa4uft" : "In progress";
  }
  // Looked up only after the name is stored: adding a key can move the object's members and leave
  // an earlier pointer dangling.
  if (value* ref = job.if_contains("id"); ref && ref->is_object()) {
    ref->get_object()["name"] = job["name"];
  }
}

// "RUNNING" as "Running".
std::string OtherCase(const std::string& state) {
  std::string shown = state;
  for (size_t i = 0; i < shown.size(); ++i) {
    // std::toupper and std::tolower are undefined for a negative char, hence the unsigned step.
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    shown[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return shown;
}

void ApplyToDocument(unsigned bits, bool error, object& document) {
  if (error) {
    if ((bits & kVariantNoWsErrorCode) != 0) {
      document.erase("wsErrorCode");
    }
    return;
  }
  const std::string type = DocumentType(document);
  if (type == "Job") {
    if ((bits & (kVariantJobWording | kVariantJobLanguage)) != 0) {
      RewordJob(bits, document);
    }
    // Set to null only where the key exists, so a job without it doesn't gain one.
    if ((bits & kVariantNoResultId) != 0 && document.contains("resultId")) {
      document["resultId"] = nullptr;
    }
    if ((bits & kVariantNoSummary) != 0) {
      document.erase("summaryDone");
      document.erase("jobSummaryState");
    }
  } else if (type == "Vm" && (bits & kVariantRunStateCase) != 0) {
    if (value* state = document.if_contains("vmRunState"); state && state->is_string()) {
      *state = OtherCase(std::string(state->get_string()));
    }
  }
}

}  // namespace

const char kRouteCookie[] = "OVMROUTEID";

const std::vector<VariantRow>& VariantTable() {
  // Built once on the first call, so pointers to its rows stay valid. The mask of "all" is a
  // literal: a new bit outside 0x1ff must be added to it too.
  static const std::vector<VariantRow> rows = {
      {"job-wording", kVariantJobWording,
       "every job's name and description in another wording, the name unlike the description"},
      {"job-language", kVariantJobLanguage,
       "every job's name and description in another language (German, with non-ASCII letters)"},
      {"no-result-id", kVariantNoResultId,
       "a job that made an object does not name it: resultId stays null"},
      {"late-lock-type", kVariantLateLockType,
       "the late-lock failure (OVMAPI_A019E ... late lock exception) comes with error type "
       "SERVER, not LOCK"},
      {"no-summary", kVariantNoSummary, "jobs carry neither summaryDone nor jobSummaryState"},
      {"more-cookies", kVariantMoreCookies,
       "a login sets a third session cookie, OVMROUTEID, which a later request must replay "
       "with the other two"},
      {"no-ws-error-code", kVariantNoWsErrorCode,
       "error documents of a refused request carry no wsErrorCode"},
      {"run-state-case", kVariantRunStateCase,
       "a VM's vmRunState in another letter case (\"Running\", \"Stopped\")"},
      {"child-generation", kVariantChildGeneration,
       "a child's change (a mapping, a card, a disk made or removed) raises its parent's "
       "generation"},
      {"all", 0x1ff, "every variant above at once (job texts in the other language)"},
  };
  return rows;
}

// Writes the mask only when every name is known. Repeated names do no harm, as bits are ORed, and
// an empty list gives 0.
bool VariantBits(const std::vector<std::string>& names, unsigned* bits, std::string* error) {
  unsigned set = 0;
  for (const std::string& name : names) {
    const VariantRow* found = nullptr;
    for (const VariantRow& row : VariantTable()) {
      if (name == row.name) {
        found = &row;
      }
    }
    if (found == nullptr) {
      if (error != nullptr) {
        std::string known;
        for (const VariantRow& row : VariantTable()) {
          known += std::string(known.empty() ? "" : ", ") + row.name;
        }
        *error = Shown(value(name)) + " is not a variant: " + known;
      }
      return false;
    }
    set |= found->bits;
  }
  *bits = set;
  return true;
}

std::vector<std::string> VariantNames(unsigned bits) {
  std::vector<std::string> names;
  for (const VariantRow& row : VariantTable()) {
    const bool all = std::string(row.name) == "all";
    // A row needs all its bits set, and "all" an exact match: 0x1ff lists it, 0x3ff doesn't.
    if ((bits & row.bits) == row.bits && (!all || bits == row.bits)) {
      names.push_back(row.name);
    }
  }
  return names;
}

// Reaches a single document or the objects directly inside an array; other bodies stay as they
// are.
void ApplyVariants(unsigned bits, int status, value& body) {
  if (bits == 0) {
    return;
  }
  if (body.is_object()) {
    ApplyToDocument(bits, status >= 400, body.get_object());
  } else if (body.is_array()) {
    for (value& item : body.get_array()) {
      if (item.is_object()) {
        ApplyToDocument(bits, status >= 400, item.get_object());
      }
    }
  }
}

}  // namespace ovmsim
