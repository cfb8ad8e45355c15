/*
 * Ties each setting key to one member of OracleVMSettings through a single table, and drives
 * loading, single changes, checks and the documentation rows from it. A value starts as the
 * default built into the struct, or as the caller's fallback for FlagNow, and is replaced only
 * when text of the right kind is found. That text comes either from the SettingsStore or from the
 * agent's own source, never from both in one load. A new setting needs a member, a key and a row
 * in Entries; the loops then pick it up.
 */
#include "OracleVMSettings.h"

#include "Clock.h"
#include "SettingsStore.h"
#include "Sleep.h"

namespace OracleVMSDKWrapper::Platform {

namespace OracleVMSettingKeys {
const char kSection[] = "Morvant";
// The first letter of a key does not decide its kind; the row in Entries does. This key starts
// with 'n' and is still read as a boolean.
const char kDebugRestApi[] = "nORACLEVM_DEBUG_RESTAPI";
const char kJobWaitTimeoutMins[] = "nOracleVMJobWaitTimeoutMins";
const char kJobPollIntervalSecs[] = "nOracleVMJobPollIntervalSecs";
const char kAdaptivePoll[] = "bOracleVMAdaptivePoll";
const char kSkipFetchFSInfo[] = "bOracleVMSkipFetchFSInfo";
const char kJournalDir[] = "sOracleVMJournalDir";
const char kAbortJobOnTimeout[] = "bOracleVMAbortJobOnTimeout";
const char kCACertFile[] = "sOracleVMCACertFile";
const char kCertPin[] = "sOracleVMCertPin";
const char kSkipCertVerify[] = "bOracleVMSkipCertVerify";
const char kConnectTimeoutSecs[] = "nOracleVMConnectTimeoutSecs";
const char kRequestStallSecs[] = "nOracleVMRequestStallSecs";
const char kMaxConnAgeSecs[] = "nOracleVMMaxConnAgeSecs";
const char kRequestTimeoutSecs[] = "nOracleVMRequestTimeoutSecs";
const char kMaxResponseMB[] = "nOracleVMMaxResponseMB";
const char kIgnoreProxyEnv[] = "bOracleVMIgnoreProxyEnv";
const char kCompressedAnswers[] = "bOracleVMCompressedAnswers";
const char kBulkReads[] = "bOracleVMBulkReads";
const char kMaxListElements[] = "nOracleVMMaxListElements";
}  // namespace OracleVMSettingKeys

namespace {

using namespace OracleVMSettingKeys;

// A member of OracleVMSettings and the key it is read from.
struct Entry {
  const char* key;
  // The four member pointers are alternatives: a builder below sets exactly one and leaves the
  // rest null. Code that branches on them tests flag, number and millis and takes text as what
  // remains, so a fifth kind needs a branch in each of those places.
  bool OracleVMSettings::*flag;
  uint64_t OracleVMSettings::*number;
  std::string OracleVMSettings::*text;
  uint64_t OracleVMSettings::*millis;  // a number of seconds, kept in milliseconds
};

Entry Flag(const char* key, bool OracleVMSettings::*member) {
  return {key, member, nullptr, nullptr, nullptr};
}
Entry Number(const char* key, uint64_t OracleVMSettings::*member) {
  return {key, nullptr, member, nullptr, nullptr};
}
Entry Text(const char* key, std::string OracleVMSettings::*member) {
  return {key, nullptr, nullptr, member, nullptr};
}
// The member has the same type as one given to Number, so only the choice of builder tells the two
// apart. Under Number, a poll interval of "5" would be stored as 5 milliseconds instead of 5000.
Entry Seconds(const char* key, uint64_t OracleVMSettings::*milliseconds) {
  return {key, nullptr, nullptr, nullptr, milliseconds};
}

// 5000 as "5", 250 as "0.25".
std::string SecondsText(uint64_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (milliseconds % 1000 == 0) return text;
  // Adding 1000 keeps the leading zeros of the fraction: for 50 ms, 1050 becomes "1050", then
  // "050", and with its trailing zero erased the result is "0.05".
  std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return text + "." + fraction;
}

// Built once, at the first call, and constant afterwards, so pointers into it stay valid for the
// rest of the run. Its order is the order in which Problems and Table report. A key left out here
// is neither loaded nor accepted by Set.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      Flag(kDebugRestApi, &OracleVMSettings::debugRestApi),
      Number(kJobWaitTimeoutMins, &OracleVMSettings::jobWaitTimeoutMins),
      Seconds(kJobPollIntervalSecs, &OracleVMSettings::jobPollIntervalMs),
      Flag(kAdaptivePoll, &OracleVMSettings::adaptivePoll),
      Flag(kSkipFetchFSInfo, &OracleVMSettings::skipFetchFSInfo),
      Flag(kBulkReads, &OracleVMSettings::bulkReads),
      Text(kJournalDir, &OracleVMSettings::journalDir),
      Flag(kAbortJobOnTimeout, &OracleVMSettings::abortJobOnTimeout),
      Number(kMaxListElements, &OracleVMSettings::maxListElements),
      Text(kCACertFile, &OracleVMSettings::caCertFile),
      Text(kCertPin, &OracleVMSettings::certPin),
      Flag(kSkipCertVerify, &OracleVMSettings::skipCertVerify),
      Number(kConnectTimeoutSecs, &OracleVMSettings::connectTimeoutSecs),
      Number(kRequestStallSecs, &OracleVMSettings::requestStallSecs),
      Number(kMaxConnAgeSecs, &OracleVMSettings::maxConnAgeSecs),
      Number(kRequestTimeoutSecs, &OracleVMSettings::requestTimeoutSecs),
      Number(kMaxResponseMB, &OracleVMSettings::maxResponseMB),
      Flag(kIgnoreProxyEnv, &OracleVMSettings::ignoreProxyEnv),
      Flag(kCompressedAnswers, &OracleVMSettings::compressedAnswers),
  };
  return entries;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // For "  /a b " the first kept index is 2 and the last is 5, so 5 - 2 + 1 = 4 characters remain:
  // "/a b". Blanks inside the text stay.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compares the characters, not the pointers, and minds case. A null key matches nothing, and
// callers must handle the null result.
const Entry* Find(const char* key) {
  for (const Entry& entry : Entries()) {
    if (key != nullptr && std::string(entry.key) == key) return &entry;
  }
  return nullptr;
}

// What a value of the entry's kind looks like, for a reason.
const char* KindWords(const Entry& entry) {
  // Worded to follow "is not" in the reasons that Set and Problems build.
  return entry.flag     ? "a boolean (true or false)"
         : entry.number ? "a whole number"
         : entry.millis ? "a number of seconds (such as 2 or 0.25, to the millisecond)"
                        : "a text";
}

// The value of text, of the entry's kind, into settings; false when text is
// not of that kind.
bool Parse(const Entry& entry, const std::string& text, OracleVMSettings& settings) {
  // Each kind is parsed into a local first, so a text of the wrong form leaves the member as it
  // was. A text setting has no wrong form and cannot fail.
  if (entry.flag) {
    bool value = false;
    if (!SettingsStore::ParseBoolean(text, &value)) return false;
    settings.*entry.flag = value;
  } else if (entry.number) {
    uint64_t value = 0;
    if (!SettingsStore::ParseNumber(text, &value)) return false;
    settings.*entry.number = value;
  } else if (entry.millis) {
    uint64_t value = 0;
    if (!SettingsStore::ParseSecondsAsMs(text, &value)) return false;
    settings.*entry.millis = value;
  } else {
    settings.*entry.text = Trim(text);
  }
  return true;
}

// The counterpart of Parse for the store's typed getters. When a getter returns false the member
// keeps what the caller put there: the default in Load, the fallback in FlagNow.
void Read(SettingsStore& store, const Entry& entry, OracleVMSettings& settings) {
  if (entry.flag) {
    bool value = false;
    if (store.getBoolean(kSection, entry.key, &value)) settings.*entry.flag = value;
  } else if (entry.number) {
    uint64_t value = 0;
    if (store.getNumber(kSection, entry.key, &value)) settings.*entry.number = value;
  } else if (entry.millis) {
    uint64_t value = 0;
    if (store.getSecondsAsMs(kSection, entry.key, &value)) settings.*entry.millis = value;
  } else {
    std::string value;
    if (store.getString(kSection, entry.key, &value)) settings.*entry.text = Trim(value);
  }
}

}  // namespace

OracleVMSettings OracleVMSettings::Load() {
  OracleVMSettings settings;
  SettingsStore store;
  for (const Entry& entry : Entries()) Read(store, entry, settings);
  return settings;
}

OracleVMSettings OracleVMSettings::Load(const OracleVMFacilities& facilities) {
  // With a source given, the store is not read at all: a key the source does not hold gets the
  // built-in default, not the value in the settings file.
  OracleVMSettings settings = facilities.setting ? OracleVMSettings() : Load();
  settings.facilities = facilities;
  if (facilities.setting) {
    for (const Entry& entry : Entries()) {
      std::string text;
      if (facilities.setting(kSection, entry.key, text)) Parse(entry, text, settings);
    }
  }
  return settings;
}

bool OracleVMSettings::FlagNow(const char* key, bool otherwise,
                               const OracleVMFacilities& facilities) {
  if (!facilities.setting) return FlagNow(key, otherwise);
  const Entry* entry = Find(key);
  std::string text;
  // The null test must come before the use of entry. A key that is unknown or not a boolean gives
  // the fallback without the source being asked.
  if (entry == nullptr || entry->flag == nullptr ||
      !facilities.setting(kSection, entry->key, text)) {
    return otherwise;
  }
  OracleVMSettings settings;
  // Seeding the member with the fallback makes a malformed value return what the caller asked for,
  // not the default of the struct.
  settings.*entry->flag = otherwise;
  Parse(*entry, text, settings);
  return settings.*entry->flag;
}

// The Platform:: prefix matters: a plain NowSeconds() here would name this same method and recurse
// without end. SleepMs below needs it for the same reason.
int64_t OracleVMFacilities::NowSeconds() const { return clock ? clock() : Platform::NowSeconds(); }

void OracleVMFacilities::SleepMs(uint32_t milliseconds, const char* sourceFile,
                                 int sourceLine) const {
  if (sleep) {
    // A given sleep receives only the duration; the source position goes to the library's own
    // sleep alone.
    sleep(milliseconds);
  } else {
    Platform::SleepMs(milliseconds, sourceFile, sourceLine);
  }
}

bool OracleVMSettings::FlagNow(const char* key, bool otherwise) {
  const Entry* entry = Find(key);
  if (entry == nullptr || entry->flag == nullptr) return otherwise;
  OracleVMSettings settings;
  settings.*entry->flag = otherwise;
  SettingsStore store;
  Read(store, *entry, settings);
  return settings.*entry->flag;
}

bool OracleVMSettings::Set(const char* key, const std::string& text, std::string& reason) {
  const Entry* entry = Find(key);
  if (entry == nullptr) {
    // A null key is written as nothing, because appending a null pointer to a std::string is
    // undefined.
    reason = std::string("no setting is named ") + (key != nullptr ? key : "");
    return false;
  }
  if (!Parse(*entry, text, *this)) {
    reason = std::string(entry->key) + " is not " + KindWords(*entry);
    return false;
  }
  return true;
}

std::vector<std::string> OracleVMSettings::Problems() {
  std::vector<std::string> problems;
  SettingsStore store;
  for (const Entry& entry : Entries()) {
    std::string text;
    // Takes the parsed value and is thrown away; only the success of Parse counts. A key the store
    // does not hold is no problem, and text entries are never reported.
    OracleVMSettings scratch;
    if (store.getString(kSection, entry.key, &text) && !Parse(entry, text, scratch)) {
      problems.push_back(std::string(entry.key) + " is not " + KindWords(entry));
    }
  }
  return problems;
}

std::vector<OracleVMSettings::Row> OracleVMSettings::Table() {
  // The defaults shown are those of a freshly made value, so the initializers in the struct remain
  // their only source.
  const OracleVMSettings defaults;
  std::vector<Row> rows;
  for (const Entry& entry : Entries()) {
    if (entry.flag) {
      rows.push_back({entry.key, "boolean", defaults.*entry.flag ? "true" : "false"});
    } else if (entry.number) {
      rows.push_back({entry.key, "number", std::to_string(defaults.*entry.number)});
    } else if (entry.millis) {
      // Shown in seconds, the unit in which the setting is written: 5000 ms gives "5".
      rows.push_back({entry.key, "number", SecondsText(defaults.*entry.millis)});
    } else {
      rows.push_back({entry.key, "text", defaults.*entry.text});
    }
  }
  return rows;
}

}  // namespace OracleVMSDKWrapper::Platform
