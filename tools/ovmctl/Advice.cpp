/*
 * Turns the kind of a failure into an exit code and a hint for the user's next step. Both come
 * from one constant table, where each kind has one pair for a failed connect and another for a
 * command that failed later. The connect hint is used as written, while the later one is a
 * template whose placeholders are filled in for the noun and, for a job, its id. The overload that
 * takes a whole outcome first picks out a 401, which gets the connect advice, and hands the rest
 * on by kind alone.
 */
#include "Advice.h"

#include "Session.h"

namespace ovmctl {

using OracleVMSDKWrapper::EOutcomeKind;

namespace {

// Placeholders are filled only in the last member, so the connect hint must be complete as it
// stands. They are found as plain capitals anywhere in the text, so a hint must not hold those
// letters for another purpose; nOracleVMMaxListElements is left alone because the case differs.
struct Row {
  EOutcomeKind kind;
  int connectExit;
  const char* atConnect;
  int exit;
  // "LIST" stands for the command that lists the noun's objects, "NOUN"
  // for the noun, "STATE" for where to check the object's state.
  const char* after;
};

const char kLog[] = "run again with -v to see the library's log";

// One row per kind, Ok (a failure the library gave no outcome for) first.
const Row kRows[] = {
    {EOutcomeKind::Ok, kNoConnection, kLog, kRefused, kLog},
    {EOutcomeKind::InvalidInput, kUsage, "give the host as NAME or NAME:PORT (--host or OVM_HOST)",
     kRefused, "mend the value named above; ovmctl help NOUN shows the options"},
    {EOutcomeKind::NotConnected, kNoConnection,
     "the manager is starting or stopping: try again once ovmctl manager show answers",
     kNoConnection, "check the connection with ovmctl manager show"},
    {EOutcomeKind::NoAnswer, kNoConnection,
     "check the host and port (--host or OVM_HOST) and that the manager runs", kNoConnection,
     "once the manager answers again, check with LIST before trying again"},
    {EOutcomeKind::TlsRefused, kNoConnection,
     "check the manager's certificate: ovmctl manager cert shows it; trust it with --ca-file "
     "FILE or --pin PIN",
     kNoConnection, "check the manager's certificate with ovmctl manager cert"},
    {EOutcomeKind::HttpStatus, kNoConnection,
     "check the user (--user or OVM_USER) and the password (OVM_PASSWORD or --password-file)",
     kRefused, kLog},
    {EOutcomeKind::ManagerError, kNoConnection,
     "check the user (--user or OVM_USER) and the password (OVM_PASSWORD or --password-file)",
     kRefused, "check STATE; the manager's reason is above"},
    {EOutcomeKind::JobFailed, kRefused, kLog, kRefused, "check STATE; the job's error is above"},
    {EOutcomeKind::JobTimedOut, kRefused, kLog, kRefused,
     "the job goes on on the manager: check with LIST before trying again; ovmctl "
     "recover ends a workflow it left unfinished"},
    {EOutcomeKind::NotFound, kNoConnection,
     "check that --host names the manager, with its REST port", kRefused,
     "LIST shows them and their ids"},
    {EOutcomeKind::AmbiguousName, kRefused, kLog, kRefused,
     "give the id: LIST shows them and their ids"},
    {EOutcomeKind::UnreadableDocument, kNoConnection,
     "check that --host names the manager, with its REST port", kRefused,
     "run again with -v to see the manager's answer in the log"},
    {EOutcomeKind::TooLarge, kNoConnection,
     "raise the bound the error names (nOracleVMMaxResponseMB or nOracleVMMaxListElements) in "
     "the settings file, or run again with -v",
     kRefused,
     "raise the bound the error names (nOracleVMMaxResponseMB or nOracleVMMaxListElements) in "
     "the settings file, or run again with -v"},
    {EOutcomeKind::LocalFile, kUsage,
     "check the file named above: the CA file (--ca-file) must be a readable certificate file",
     kUsage, "check the file or folder named above"},
};

// The command listing what the noun's commands work on.
std::string ListCommand(const std::string& noun) {
  // Nouns whose list command needs no further option.
  for (const char* listed : {"pool", "server", "repo", "fs", "network", "vm", "job"}) {
    if (noun == listed) return "ovmctl " + noun + " list";
  }
  // These lists take the object they list the cards or disks of.
  if (noun == "nic") return "ovmctl nic list --vm VM";
  if (noun == "disk") return "ovmctl disk list --repo REPO";
  // A clone definition is looked for through the VMs; a noun with no list of its own gets the
  // tree.
  return noun == "clonedef" ? "ovmctl vm list" : "ovmctl tree";
}

// Replaces each occurrence in place. The search goes on after the inserted text, so a replacement
// that holds the placeholder itself can't loop forever. The placeholder must not be empty.
void Replace(std::string& text, const std::string& placeholder, const std::string& by) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + by.size())) {
    text.replace(at, placeholder.size(), by);
  }
}

// A kind without a row gets the first one, so the Ok row must stay at the top of the table. The
// reference is to the constant table and stays valid after the call.
const Row& RowOf(EOutcomeKind kind) {
  for (const Row& row : kRows) {
    if (row.kind == kind) return row;
  }
  return kRows[0];
}

}  // namespace

Advice AdviceAtConnect(EOutcomeKind kind) {
  const Row& row = RowOf(kind);
  return Advice{row.connectExit, row.atConnect};
}

Advice AdviceAfter(const OracleVMSDKWrapper::SOracleVMOutcome& outcome, const std::string& noun,
                   const std::string& id) {
  // Without this, a 401 of either kind would return kRefused with a hint about the log or the
  // object; the connect row gives kNoConnection and points at the user and password. A 401 with
  // another kind keeps that kind's own advice.
  if (outcome.httpStatus == 401 &&
      (outcome.kind == EOutcomeKind::HttpStatus || outcome.kind == EOutcomeKind::ManagerError)) {
    return AdviceAtConnect(outcome.kind);
  }
  return AdviceAfter(outcome.kind, noun, id);
}

Advice AdviceAfter(EOutcomeKind kind, const std::string& noun, const std::string& id) {
  const Row& row = RowOf(kind);
  // A copy, as the placeholders are replaced in place and the table's text is constant.
  std::string next = row.after;
  // A job is checked by showing it; a list of jobs would not single it out.
  Replace(next, "STATE",
          noun == "job" && !id.empty() ? "the job with ovmctl job show " + id
                                       : "the object's state with LIST");
  // LIST must come after STATE, whose replacement can bring in a LIST of its own. For a failed job
  // on the noun vm, "check STATE" becomes "check the object's state with LIST" and then "check the
  // object's state with ovmctl vm list". The other way round, the user would see the bare word
  // LIST.
  Replace(next, "LIST", ListCommand(noun));
  Replace(next, "NOUN", noun);
  return Advice{row.exit, next};
}

}  // namespace ovmctl
