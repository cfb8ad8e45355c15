/*
 * Turns the words after a command into checked arguments, and what the command did into messages
 * and an exit status. One set of option definitions drives parsing, synopsis and help, so the
 * three agree. A Context then carries one run: Connect opens the session and hooks a job observer,
 * the reporting methods write the result, and Finish keeps the session. The observer feeds the
 * live progress line, the job named in error messages and the text the SIGINT handler writes.
 * Whatever reads the facade, such as Refused, needs a Connect first; Usage and Report do not.
 */
#include "Command.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <limits>
#include <set>

#include "Advice.h"
#include "Output.h"
#include "Reference.h"
#include "SessionCache.h"

using namespace OracleVMSDKWrapper;

namespace ovmctl {

// An empty valueName is what marks an option as taking no value. The group starts as the option's
// own name, so it has no alternatives until someone, such as Ref, puts several options in one
// group.
OptionDef Flag(const std::string& name, const std::string& help) {
  OptionDef def;
  def.name = name;
  def.help = help;
  def.group = name;
  return def;
}

// A valueName that is not empty makes ParseArgs demand a value, from "--name=x" or from the next
// word.
OptionDef Value(const std::string& name, const std::string& valueName, const std::string& help,
                bool required) {
  OptionDef def = Flag(name, help);
  def.valueName = valueName;
  def.required = required;
  return def;
}

OptionDef Repeated(const std::string& name, const std::string& valueName, const std::string& help) {
  OptionDef def = Value(name, valueName, help);
  def.repeatable = true;
  return def;
}

// Two ways to name one thing, joined by a shared group: key "vm" gives --vm and --vm-id in group
// "vm". ParseArgs refuses both together and, when required, neither. Keep the two next to each
// other, as the help text says "this or the next".
std::vector<OptionDef> Ref(const std::string& key, const std::string& what, bool required) {
  OptionDef byName = Value("--" + key, "NAME", what + " by name (or id)");
  OptionDef byId = Value("--" + key + "-id", "ID", what + " by id");
  byName.group = byId.group = key;
  byName.required = byId.required = required;
  return {byName, byId};
}

// Tells whether the option was given. A flag is stored with an empty text, so Get cannot tell a
// given flag from an absent one.
bool Args::Has(const std::string& option) const { return values.count(option) != 0; }

// The last value given, or "" when there is none. ParseArgs refuses empty values, so for an option
// that takes a value "" means it was not given.
std::string Args::Get(const std::string& option) const {
  const auto found = values.find(option);
  return found == values.end() || found->second.empty() ? "" : found->second.back();
}

std::vector<std::string> Args::All(const std::string& option) const {
  const auto found = values.find(option);
  return found == values.end() ? std::vector<std::string>() : found->second;
}

bool Args::HasRef(const std::string& key) const {
  return Has("--" + key) || Has("--" + key + "-id");
}

namespace {

// What --KEY gives reads as an id by the rule of a positional object: its
// kind is the key in capitals ("vm": "VM").
bool RefGivesId(const Args& args, const std::string& key) {
  // IsIdOf answers false for a kind it does not know and for an empty text, so the text of such a
  // key stays a name. The cast to unsigned char is needed because toupper is undefined for
  // negative char values.
  std::string kind = key;
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return IsIdOf(kind, args.Get("--" + key));
}

}  // namespace

// RefName and RefId share one test, so a text is never both. "--vm web1" gives the name web1 and
// no id; "--vm" with a VM's coded id gives no name and that id; "--vm-id X" gives no name and X.
std::string Args::RefName(const std::string& key) const {
  return RefGivesId(*this, key) ? "" : Get("--" + key);
}

std::string Args::RefId(const std::string& key) const {
  return RefGivesId(*this, key) ? Get("--" + key) : Get("--" + key + "-id");
}

std::string CommandName(const Command& command) {
  return command.verb.empty() ? command.noun : command.noun + " " + command.verb;
}

// The command's own options, led by --id when the command works on an object. Parsing and help
// both start from this list, so --id need not be declared by each command.
std::vector<OptionDef> AllOptions(const Command& command) {
  std::vector<OptionDef> options;
  if (!command.object.empty()) {
    options.push_back(Value("--id", "ID", "the " + command.object + " by id instead of by name"));
  }
  options.insert(options.end(), command.options.begin(), command.options.end());
  return options;
}

std::string OptionText(const OptionDef& def) {
  return def.valueName.empty() ? def.name : def.name + " " + def.valueName;
}

namespace {

// Joins the members of a group in the order of the list: "--vm NAME or --vm-id ID".
std::string GroupText(const std::vector<OptionDef>& options, const std::string& group) {
  std::string text;
  for (const OptionDef& def : options) {
    if (def.group != group) continue;
    if (!text.empty()) text += " or ";
    text += OptionText(def);
  }
  return text;
}

}  // namespace

std::string Synopsis(const Command& command) {
  const std::vector<OptionDef> options = AllOptions(command);
  std::string synopsis = "ovmctl [global options] " + CommandName(command);
  if (!command.object.empty()) synopsis += " (" + command.object + " | --id ID)";
  std::set<std::string> seen;
  // Walks the command's own options, not the full list, because --id already stands beside the
  // object. The set prints a group once, although each of its members is marked required.
  for (const OptionDef& def : command.options) {
    if (!def.required || !seen.insert(def.group).second) continue;
    const std::string group = GroupText(options, def.group);
    synopsis += group.find(" or ") == std::string::npos ? " " + group : " (" + group + ")";
  }
  if (!command.positional.empty()) {
    synopsis +=
        command.minPositional > 0 ? " " + command.positional : " [" + command.positional + "]";
  }
  if (!command.options.empty()) synopsis += " [options]";
  return synopsis;
}

// def must be an element of options, not a copy: the first member of its group is recognised by
// its address, and a copy would lose the "required" mark.
std::string OptionHelp(const std::vector<OptionDef>& options, const OptionDef& def) {
  std::string help = def.help;
  bool first = true;  // the mark goes on the first option of a required group
  for (const OptionDef& other : options) {
    if (other.group != def.group) continue;
    first = &other == &def;
    break;
  }
  if (def.required && first) {
    help += def.group == def.name ? " (required)" : " (this or the next is required)";
  }
  if (def.repeatable) help += " (repeatable)";
  return help;
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
  const std::vector<OptionDef> options = AllOptions(command);
  out << "usage: " << Synopsis(command) << "\n\n" << command.summary << "\n";
  if (!command.notes.empty()) out << "\n" << command.notes << "\n";
  if (!options.empty()) {
    out << "\nOptions:\n";
    // The widest option sets the column, so width - text.size() + 2 is at least 2 and cannot wrap
    // below zero.
    size_t width = 0;
    for (const OptionDef& def : options) width = std::max(width, OptionText(def).size());
    for (const OptionDef& def : options) {
      const std::string text = OptionText(def);
      out << "  " << text << std::string(width - text.size() + 2, ' ') << OptionHelp(options, def)
          << "\n";
    }
  }
  out << "\nGlobal options (connection, --json, -q, -v): see ovmctl help\n";
}

// Sorts the words into options and positionals, then checks groups, the object and the number of
// positionals, in that order. The first problem fills error and returns false, leaving args
// possibly half filled. Start with empty args: a value left in it would count as already given.
bool ParseArgs(const Command& command, const std::vector<std::string>& words, Args& args,
               std::string& error) {
  const std::vector<OptionDef> options = AllOptions(command);
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word and a lone "-" are positionals, as is everything after "--". That is how an
    // object whose name starts with '-' can be given.
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t eq = word.find('=');
    // Only the first '=' splits: "--name=a=b" gives --name and "a=b". Without one, eq is npos and
    // substr takes the whole word.
    const std::string name = word.substr(0, eq);
    const OptionDef* def = nullptr;
    for (const OptionDef& candidate : options) {
      if (candidate.name == name) def = &candidate;
    }
    if (def == nullptr) {
      error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (def->valueName.empty()) {
      if (eq != std::string::npos) {
        error = "option " + name + " takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it looks like, even one that starts with '-', and steps over
      // it so that it is not parsed again.
      value = words[++i];
    } else {
      error = "option " + name + " needs a value (" + def->valueName + ")";
      return false;
    }
    if (!def->valueName.empty() && value.empty()) {
      error = "option " + name + " needs a value that is not empty";
      return false;
    }
    if (args.Has(name) && !def->repeatable) {
      error = "option " + name + " is given twice";
      return false;
    }
    args.values[name].push_back(value);
  }

  // Alternatives and required groups.
  std::set<std::string> checked;
  // Each group is judged once, at its first member. It is required if one member is, and given
  // lists option names rather than values, so a repeated option still counts once.
  for (const OptionDef& def : options) {
    if (!checked.insert(def.group).second) continue;
    std::vector<std::string> given;
    bool required = false;
    for (const OptionDef& member : options) {
      if (member.group != def.group) continue;
      required = required || member.required;
      if (args.Has(member.name)) given.push_back(member.name);
    }
    if (given.size() > 1) {
      error = "give " + given[0] + " or " + given[1] + ", not both";
      return false;
    }
    if (required && given.empty()) {
      error = "missing " + GroupText(options, def.group);
      return false;
    }
  }

  size_t first = 0;
  if (!command.object.empty()) {
    args.id = args.Get("--id");
    // Without --id the first positional names the object, and IsIdOf decides whether it is stored
    // as id or as name. With --id none is used up: first stays 0 and all positionals must fit the
    // command's own limits.
    if (args.id.empty()) {
      if (positional.empty()) {
        error = "name the " + command.object + ": give its name or --id ID";
        return false;
      }
      (IsIdOf(command.object, positional[0]) ? args.id : args.name) = positional[0];
      first = 1;
    }
  }
  args.positional.assign(positional.begin() + static_cast<std::ptrdiff_t>(first), positional.end());
  if (args.positional.size() < command.minPositional) {
    error = "missing " + command.positional;
    return false;
  }
  if (args.positional.size() > command.maxPositional) {
    // The index is that of the first surplus word; it exists because the size is larger than
    // maxPositional.
    error = "unexpected argument '" + args.positional[command.maxPositional] + "'";
    // An id with first still 0 can only have come from --id. The likely cause is then a name given
    // as well, so the message says so.
    if (!command.object.empty() && !args.id.empty() && first == 0) {
      error += " (the " + command.object + " is already named by --id)";
    }
    return false;
  }
  return true;
}

// Plain digits only, so signs and spaces are refused. 15 digits stay far below the 19 of the
// int64_t maximum, so stoll cannot throw. value is left alone on failure.
bool ParseCount(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoll(text);
  return true;
}

// Reads a number with an optional unit in powers of 1024 and an optional B: "10G" and "10GB" both
// give 10737418240, and "512B" gives 512. A bare "10" is 10 times bareUnit, which must not be zero
// as it is divided by below. "10GiB" is refused, and bytes is left alone on failure.
bool ParseSize(const std::string& text, uint64_t bareUnit, uint64_t& bytes) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) return false;
  // Read with an overflow check, not a cap on digits: 1 PiB in bytes has 16.
  uint64_t number = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, as unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 just fits, giving 18446744073709551615, and a digit 6 is
    // refused.
    if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  std::string suffix = text.substr(digits);
  if (!suffix.empty() && (suffix.back() == 'B' || suffix.back() == 'b')) {
    suffix.pop_back();
    if (suffix.empty()) bareUnit = 1;  // "512B": bytes, as sizes are shown
  }
  uint64_t unit = bareUnit;
  if (suffix.size() == 1) {
    const std::string units = "KMGTP";
    const size_t power = units.find(static_cast<char>(std::toupper(suffix[0])));
    if (power == std::string::npos) return false;
    unit = 1024;
    // The position in units is the number of further factors: K is at 0 and stays 1024, G is at 2
    // and becomes 1024 to the third power.
    for (size_t i = 0; i < power; ++i) unit *= 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  // The manager's model holds sizes as signed 64-bit numbers.
  if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / unit) return false;
  // Cannot overflow after the check above. With P the unit is 2^50, so 8191P is the largest that
  // passes; 8192P would be 2^63, one more than int64_t holds.
  bytes = number * unit;
  return true;
}

// --details wins over the rest. Otherwise each option given adds its bits to kFullRecords, which
// is in the mask in any case.
UINT64 MaskFrom(const Args& args, const std::vector<std::pair<std::string, UINT64>>& bits) {
  if (args.Has("--details")) return VM_PROP_ALL;
  UINT64 mask = kFullRecords;
  for (const auto& bit : bits) {
    if (args.Has(bit.first)) mask |= bit.second;
  }
  return mask;
}

OptionDef DetailsFlag() { return Flag("--details", "every detail the library can fill"); }

namespace {

// Tests the half-open range from..to. The caller must have checked that text is at least that
// long.
bool AllHex(const std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// 32 hex digits, the type's code at digits 11 and 12 ("0004fb0000", the
// code, "0000" and 16 more).
bool IsCodedId(const std::string& text, const char* code) {
  // The length test comes first, so that the pointer 10 characters in stays within the text.
  return text.size() == 32 && AllHex(text, 0, 32) && strncasecmp(text.c_str() + 10, code, 2) == 0;
}

// A server's id: 16 hex pairs separated by colons.
bool IsServerId(const std::string& text) {
  // 16 pairs and 15 colons make 47 characters. The colons stand at indexes 2, 5, 8 and so on,
  // where i % 3 is 2.
  if (text.size() != 47) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool colon = i % 3 == 2;
    if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

const char kIdForms[] =
    "32 hex digits carrying the type's code (0004fb0000060000... for a VM), a server's 16 "
    "colon-separated hex pairs, a network's 8 hex digits, a virtual disk's id with .img or .iso";

const char kDiskNote[] =
    "A DISK is a virtual disk's id or its name (a name several disks carry is refused); disk "
    "unmap takes the name of one of the VM's disks.";

// Judges by shape alone and asks no manager: an 8-letter network name such as "deadbeef" reads as
// an id. An object without a rule here gives false, so its text is always taken as a name.
// ParseArgs and the --KEY options both rely on this one rule.
bool IsIdOf(const std::string& object, const std::string& text) {
  if (object == "VM") return IsCodedId(text, "06");
  if (object == "POOL") return IsCodedId(text, "02");
  if (object == "REPO") return IsCodedId(text, "03");
  if (object == "FS") return IsCodedId(text, "05");
  if (object == "PHYSICAL_DISK") return IsCodedId(text, "18");  // a storage element
  if (object == "SERVER") return IsServerId(text);
  // The network's address in hex: "0a0a0100".
  if (object == "NETWORK") return text.size() == 8 && AllHex(text, 0, 8);
  if (object == "DISK") {
    // Disks and CD-ROM images; or the empty CD drive's.
    const bool suffixed =
        text.size() == 36 && AllHex(text, 0, 32) &&
        (strcasecmp(text.c_str() + 32, ".img") == 0 || strcasecmp(text.c_str() + 32, ".iso") == 0);
    return suffixed || text == "EMPTY_CDROM";
  }
  return false;
}

// Picks the word to offer for a thing. The name serves only if Shown leaves it unchanged, since
// otherwise the word offered would differ from the real name; if not, the id stands in.
std::string Offered(const std::string& name, const std::string& id) {
  // A leading '-' would make the completed word an option ("--insecure").
  return !name.empty() && name[0] != '-' && Shown(name) == name ? name : id;
}

void RememberNames(const Context& ctx, const std::string& kind,
                   const std::vector<std::string>& names) {
  const GlobalOptions& options = ctx.options();
  if (options.sim || options.noSessionCache) return;
  SessionCache cache(options.host, options.user);
  std::string why;
  // Only a help for typing: a folder that cannot be used was told of at connect.
  if (cache.Open(why)) cache.SaveNames(kind, names);
}

std::string Named(const std::string& name, const std::string& id) {
  return name.empty() ? "id " + id : name;
}

namespace {

// Written by the SIGINT handler, which may only write(2) and _exit(2). A
// new text goes into the slot not in use, then the slot flips, so that the
// handler never reads a text half written.
char interruptText[2][512];
// No terminator is stored with the texts, so the handler depends on these lengths.
size_t interruptLength[2] = {0, 0};
// sig_atomic_t is read and written whole even if a signal comes in between, and volatile makes
// each access a real one.
volatile sig_atomic_t interruptSlot = 0;

void OnInterrupt(int) {
  // Read once, so that the text and its length come from the same slot.
  const int slot = interruptSlot;
  if (write(STDERR_FILENO, interruptText[slot], interruptLength[slot]) < 0) {
    // Nothing more can be done from a signal handler.
  }
  // Ends the process without destructors or stream flushing, which must not run inside a signal
  // handler. Neither Finish nor the Context destructor runs after this.
  _exit(kInterrupted);
}

// Anything not listed counts as a change, so a new reading verb belongs here. Otherwise Connect
// installs the interrupt warning for it, and Refused speaks of a job when the manager is lost.
bool IsRead(const Command& command) {
  return command.verb.empty() || command.verb == "list" || command.verb == "show" ||
         command.verb == "config" || command.verb == "check-mac";
}

// A command that exists and shows what the command worked on. A workflow
// the journal keeps is cleaned up after by recover.
std::string CheckHint(const Command& command) {
  const std::string name = CommandName(command);
  if (name == "vm clone" || name == "vm create" || name == "disk create") return "ovmctl recover";
  // The verb is checked as well as the pointer, so that only a real show command is named.
  const Command* show = FindCommand(command.noun, "show");
  if (show != nullptr && show->verb == "show") return "ovmctl " + command.noun + " show";
  if (command.noun == "nic") return "ovmctl nic list --vm VM";
  return "ovmctl vm show";
}

// The last line of a message naming a job that may still run.
std::string FollowHint(const std::string& jobId) {
  return jobId.empty() ? "" : "Next: ovmctl job wait " + Shown(jobId) + "\n";
}

// What Ctrl-C says, naming the job being waited for when there is one.
void SetInterruptText(const Command& command, const std::string& jobId) {
  const std::string job =
      jobId.empty() ? "A change already sent is a job that goes on" : "Job " + jobId + " goes on";
  const std::string text = "\novmctl: interrupted. " + job + " on the manager; check with " +
                           CheckHint(command) + " before trying again.\n" + FollowHint(jobId);
  // With slot 0 in use the text goes into slot 1. A signal during the copy still finds slot 0
  // whole.
  const int next = 1 - interruptSlot;
  // A text longer than the 512 bytes of a slot is cut, not refused.
  interruptLength[next] = std::min(text.size(), sizeof interruptText[next]);
  std::memcpy(interruptText[next], text.data(), interruptLength[next]);
  // Must come last: once flipped, the handler may read this slot at any moment.
  interruptSlot = next;
}

}  // namespace

void WarnOnInterrupt(const Command& command) {
  // Set before the handler is installed; the other way round, an early Ctrl-C would find a length
  // of 0 and print nothing.
  SetInterruptText(command, "");
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

Context::Context(const GlobalOptions& options, const Command& command)
    : options_(options), command_(command) {}

Context::~Context() {
  // The line goes before the facade: no job runs once the command returned.
  if (session_ && session_->hasFacade()) facade().SetJobObserver(nullptr);
  progress_.reset();
  session_.reset();
}

// Opens the session and returns kOk, or prints the reason and returns the status Open gave. No
// observer or interrupt handler is set up when opening fails.
int Context::Connect() {
  session_.reset(new Session(options_));
  std::string error;
  const int opened = session_->Open(error);
  if (opened != kOk) {
    std::cerr << "ovmctl: " << error << "\n";
    return opened;
  }
  // A terminal gets the live line, unless the log is written there too.
  const bool logOnStderr = options_.verbosity > 0 && options_.logFile.empty();
  if (isatty(STDERR_FILENO) && !logOnStderr) progress_.reset(new JobProgress());
  // The job in flight, for the live line and for what an interruption or a
  // lost manager says.
  facade().SetJobObserver([this](const OracleVMSDKWrapper::SJobProgress& job) {
    // A wait that failed leaves its job named: its outcome may be unknown.
    jobInFlight_ = job.finished && job.succeeded ? "" : job.jobId;
    // Runs while the SIGINT handler may already be installed, which is why SetInterruptText works
    // with two slots.
    if (!job.finished) SetInterruptText(command_, job.jobId);
    if (progress_) progress_->Observe(job);
  });
  // Only a change leaves a job behind to speak of.
  if (!options_.sim && !IsRead(command_)) WarnOnInterrupt(command_);
  return kOk;
}

COracleVMWrapper& Context::facade() { return session_->facade(); }

// Takes the command's status and gives back the one to exit with. A state that cannot be saved
// turns kOk into kRefused, but an earlier failure keeps its own status. Works without a session
// too.
int Context::Finish(int status) {
  // A session renewed mid-command is kept too.
  if (session_) session_->KeepSession();
  std::string error;
  if (session_ && !session_->SaveSimState(error)) {
    std::cerr << "ovmctl: " << error << "\n";
    return status == kOk ? kRefused : status;
  }
  return status;
}

// JSON wins when both modes are set, as in Report.
ListView Context::listView() const {
  return json() ? ListView::Json : (quiet() ? ListView::Ids : ListView::Table);
}

// Called before other output, so that a message does not land on the live progress line. Does
// nothing when there is no such line.
void Context::ClearProgress() {
  if (progress_) progress_->Clear();
}

int Context::Usage(const std::string& message) {
  ClearProgress();
  std::cerr << "ovmctl " << CommandName(command_) << ": " << Shown(message) << "; see ovmctl help "
            << CommandName(command_) << "\n";
  return kUsage;
}

namespace {
// After a time-out the job goes on; recovery ends what its workflow left.
const char kRecoverHint[] = "; ovmctl recover ends a workflow it left unfinished";
}  // namespace

// Explains the library's last outcome and returns the exit code AdviceAfter chose for it. Call it
// right after the call that failed, before another can replace that outcome. An empty noun means
// the command's own; NotFound passes the noun of the thing that was missing.
int Context::Refused(const std::string& what, const std::string& noun, const std::string& id) {
  ClearProgress();
  const OracleVMSDKWrapper::SOracleVMOutcome& outcome = facade().GetLastErrorInfo();
  const Advice advice = AdviceAfter(outcome, noun.empty() ? command_.noun : noun, Shown(id));
  const std::string reason = outcome.message.empty()
                                 ? "the library gave no reason (run with -v to see its log)"
                                 : Shown(outcome.message);
  // Lost mid-command, or the job outlived the wait: what was sent may still
  // be carried out, and the job named is the one to follow.
  const bool lost = outcome.kind == OracleVMSDKWrapper::EOutcomeKind::NoAnswer && !IsRead(command_);
  // A time-out needs a job to name, otherwise the plain message below is used. A lost manager does
  // not: without an id the text speaks of "a job it was sent".
  const bool outlived =
      outcome.kind == OracleVMSDKWrapper::EOutcomeKind::JobTimedOut && !jobInFlight_.empty();
  if (lost || outlived) {
    const std::string job =
        jobInFlight_.empty() ? "a job it was sent" : "job " + Shown(jobInFlight_);
    const std::string check = "check with " + CheckHint(command_) + " before trying again";
    // If the manager is lost while job 7 runs, this says that the outcome is unknown, that job 7
    // goes on, and ends with "Next: ovmctl job wait 7". A time-out names the job in the same way
    // but adds the recover hint. Without a job id the user is told to check once the manager
    // answers again.
    std::cerr << "ovmctl: " << Shown(what) << ": "
              << (lost ? "lost the manager at " + Shown(options_.host) + " mid-command (" + reason +
                             "); the outcome is unknown: "
                       : reason + "; ")
              << job << " goes on on the manager"
              << (jobInFlight_.empty() ? "\nNext: once the manager answers again, " + check + "\n"
                                       : "; once it ends, " + check + (lost ? "" : kRecoverHint) +
                                             "\n" + FollowHint(jobInFlight_));
    return advice.exitCode;
  }
  std::cerr << "ovmctl: " << Shown(what) << ": " << reason << "\n"
            << "Next: " << advice.next << "\n";
  return advice.exitCode;
}

// For failures the command finds itself: it does not look at the library's outcome, so the caller
// supplies the next step. next is printed as it is, while what goes through Shown.
int Context::Failed(const std::string& what, const std::string& next) {
  ClearProgress();
  std::cerr << "ovmctl: " << Shown(what) << "\nNext: " << next << "\n";
  return kRefused;
}

// Returns kRefused although the thing exists, because the command could not show it. The id still
// goes to standard output in JSON and quiet mode, so that a script can find what was made instead
// of creating it twice.
int Context::CreatedButUnread(const std::string& what, const std::string& id) {
  ClearProgress();
  std::cerr << "ovmctl: " << Shown(what) << " was created (id " << Shown(id)
            << "), but reading it back failed: " << Shown(facade().GetLastError())
            << "\nIt exists on the manager: do not create it again; show it with its id.\n";
  if (json()) {
    PrintJson(boost::json::object{{"id", id}, {"created", true}, {"readBack", false}});
  } else if (quiet()) {
    std::cout << id << "\n";
  }
  return kRefused;
}

// Goes through Refused, so the reason comes from the lookup's outcome: a lost connection is
// reported as such and not merely as a missing name.
int Context::NotFound(const std::string& what, const std::string& noun, const std::string& name,
                      const std::string& id) {
  return Refused("cannot find " + what + " " + Named(name, id), noun);
}

int Context::ListFailed(const std::string& what) { return Refused("cannot list " + what); }

int Context::Done(const std::string& message, const boost::json::value& document,
                  const std::string& id) {
  return Report(document, id, [&] { std::cout << Shown(message) << "\n"; });
}

// Writes the result in one form only: the document as JSON, the bare id in quiet mode, or whatever
// show prints. An empty id prints nothing in quiet mode. show runs before this returns, so callers
// may capture locals by reference, and the result is kOk in each case.
int Context::Report(const boost::json::value& document, const std::string& id,
                    const std::function<void()>& show) {
  ClearProgress();
  if (json()) {
    PrintJson(document);
  } else if (quiet()) {
    if (!id.empty()) std::cout << Shown(id) << "\n";
  } else {
    show();
  }
  return kOk;
}

}  // namespace ovmctl
