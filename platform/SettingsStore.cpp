/*
 * Answers settings reads from two sources guarded by one mutex: overrides held in memory, and a
 * parsed INI file kept until its path or identity changes. A typed getter goes through ReadAs to
 * Lookup, which tries the overrides first and then lets RefreshFile bring the shared cache up to
 * date; the text found goes to the matching parser. A refused file leaves the cache empty, so its
 * settings read as absent. Stores hold no state of their own, so every SettingsStore object sees
 * the same settings.
 */
#include "SettingsStore.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "DebugLog.h"
#include "FileUtil.h"

namespace OracleVMSDKWrapper::Platform {

namespace {

using Key = std::pair<std::string, std::string>;  // section, key

// The parsed settings file, shared by every store, with what identifies the
// version of the file it was read from.
struct FileCache {
  // False until the first refresh, which makes that one run even when the path is empty like the
  // default here.
  bool loaded = false;
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  std::map<Key, std::string> values;
  std::vector<std::string> sections;
  // Why a named file was not used; empty when it was read or when none is named.
  std::string problem;
};

struct State {
  std::mutex mutex;
  std::map<Key, std::string> overrides;
  FileCache file;
};

// Created once even when several threads arrive together, and never freed, so code running during
// process exit can still read settings.
State& TheState() {
  static State* state = new State;  // outlives static destructors
  return *state;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a signed char above 0x7F would
  // give without the inner cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Splits each line at its first '=', so "a = b = c" gives key "a" and value "b = c", and a ";
// note" after a value stays part of it. Settings before any header go under section "". Keys keep
// their case.
std::map<Key, std::string> ParseIni(const std::string& text, std::vector<std::string>& sections) {
  std::map<Key, std::string> values;
  std::istringstream in(text);
  std::string section;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Section names are matched in any case, as INI readers do.
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      // Recorded even when no setting follows. A repeated header is listed again, and the settings
      // under both merge.
      sections.push_back(section);
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;  // not a setting
    std::string key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    values[Key(section, key)] = Trim(line.substr(equals + 1));  // a later line wins
  }
  return values;
}

// Caller holds the state mutex. Parses the file again only when another
// file, or another version of it, is named. Returns why a named file was
// refused, for the caller to log once the mutex is released (a sink may
// read settings).
std::string RefreshFile(FileCache& cache) {
  const char* env = std::getenv("OVM_SETTINGS_FILE");
  std::string path = env != nullptr ? env : "";
  struct stat info {};
  bool exists = !path.empty() && stat(path.c_str(), &info) == 0;
  // Replacing the file normally shows as a new inode, and editing it in place as a new size or
  // time. When there is no file, the same path alone keeps the cache.
  if (cache.loaded && cache.path == path && cache.exists == exists &&
      (!exists || (cache.device == info.st_dev && cache.inode == info.st_ino &&
                   cache.size == info.st_size && cache.modified.tv_sec == info.st_mtim.tv_sec &&
                   cache.modified.tv_nsec == info.st_mtim.tv_nsec))) {
    return std::string();
  }
  // The identity is stored before the file is read, so a missing or refused file is remembered too
  // and not tried again until something compared above changes. A refusal is therefore returned,
  // and logged, once per version rather than at each read.
  cache.loaded = true;
  cache.path = path;
  cache.exists = exists;
  cache.device = exists ? info.st_dev : 0;
  cache.inode = exists ? info.st_ino : 0;
  cache.size = exists ? info.st_size : 0;
  cache.modified = exists ? info.st_mtim : timespec{};
  cache.values.clear();
  cache.sections.clear();
  cache.problem.clear();
  std::string text, reason;
  // A missing file returns nothing to log; its problem shows only in the status from File(). An
  // unset variable is no problem at all.
  if (!exists) {
    if (!path.empty()) cache.problem = path + " does not exist";
    return std::string();
  }
  // Its settings decide whom to trust: only a file no one but the user or
  // root could have written counts.
  if (!FileUtil::ReadRegularFile(path, FileUtil::kSmallFileLimit, text, reason) ||
      !FileUtil::CheckPrivatePath(path, reason)) {
    cache.problem = reason;
    return "Settings file " + reason + "; its settings are ignored";
  }
  cache.values = ParseIni(text, cache.sections);
  return std::string();
}

// Writes *value only when it returns true. The caller must pass a non-null value, which ReadAs and
// getString check first.
bool Lookup(const char* section, const char* key, std::string* value) {
  if (section == nullptr || key == nullptr) return false;
  State& state = TheState();
  Key wanted(section, key);
  std::string refused;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // An override ends the search here, before the file is even looked at.
    auto over = state.overrides.find(wanted);
    if (over != state.overrides.end()) {
      *value = over->second;
      return true;
    }
    refused = RefreshFile(state.file);
    // ParseIni stored the sections in lower case, so the wanted one is lowered to match, while the
    // key must match in case. Overrides are compared exactly as given, section included.
    auto inFile = state.file.values.find(Key(Lower(section), key));
    found = inFile != state.file.values.end();
    if (found) *value = inFile->second;
  }
  if (!refused.empty()) {
    DebugLog log;
    log.Error(OVM_FUNC, "%s", refused.c_str());
  }
  return found;
}

void LogMalformed(const char* tag, const char* section, const char* key, const char* kind) {
  // The value itself stays out of the log: it may be a secret typed in the
  // wrong key.
  DebugLog log;
  log.Error(tag, "Setting [%s] in section [%s] is not a valid %s; ignored", key, section, kind);
}

// A key's value read by parse; a malformed one counts as absent and is logged.
template <typename T>
bool ReadAs(const char* tag, const char* section, const char* key, T* value,
            bool (*parse)(const std::string&, T*), const char* kind) {
  std::string text;
  if (value == nullptr || !Lookup(section, key, &text)) return false;
  if (parse(text, value)) return true;
  LogMalformed(tag, section, key, kind);
  return false;
}

}  // namespace

bool SettingsStore::ParseBoolean(const std::string& text, bool* value) {
  static const std::pair<const char*, bool> kWords[] = {
      {"true", true}, {"false", false}, {"yes", true}, {"no", false}, {"1", true}, {"0", false}};
  for (const auto& word : kWords) {
    if (strcasecmp(text.c_str(), word.first) == 0) {
      *value = word.second;
      return true;
    }
  }
  return false;
}

// Takes digits only: signs, spaces and an empty text fail, and *value is then left alone.
bool SettingsStore::ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. For
    // 18446744073709551615 the last step has result 1844674407370955161 and digit 5, which just
    // passes; a final 6 lowers the limit by one and fails.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Whole seconds, or with one to three decimals.
bool SettingsStore::ParseSecondsAsMs(const std::string& text, uint64_t* milliseconds) {
  const size_t point = text.find('.');
  uint64_t whole = 0;
  // Without a point, substr takes the whole text. ".5" fails because its whole part is empty. The
  // bound on whole leaves room for the 999 that the fraction can add below.
  if (!ParseNumber(text.substr(0, point), &whole) || whole > UINT64_MAX / 1000 - 1) return false;
  uint64_t fraction = 0;
  if (point != std::string::npos) {
    std::string digits = text.substr(point + 1);
    if (digits.empty() || digits.size() > 3 || !ParseNumber(digits, &fraction)) return false;
    // Scales the decimals to thousandths: "0.25" has two digits, so 25 is multiplied once to 250,
    // while "0.025" stays 25.
    for (size_t i = digits.size(); i < 3; ++i) fraction *= 10;
  }
  *milliseconds = whole * 1000 + fraction;
  return true;
}

bool SettingsStore::FileStatus::HasSection(const char* section) const {
  return section != nullptr &&
         std::find(sections.begin(), sections.end(), Lower(section)) != sections.end();
}

SettingsStore::FileStatus SettingsStore::File() {
  State& state = TheState();
  FileStatus status;
  std::string refused;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    refused = RefreshFile(state.file);
    status.path = state.file.path;
    // The cache's exists only says that stat found the path, so a refused file has to be told
    // apart by its problem.
    status.read = state.file.exists && state.file.problem.empty();
    status.problem = state.file.problem;
    status.sections = state.file.sections;
  }
  if (!refused.empty()) {
    DebugLog log;
    log.Error(OVM_FUNC, "%s", refused.c_str());
  }
  return status;
}

bool SettingsStore::getBoolean(const char* section, const char* key, bool* value) {
  return ReadAs(OVM_FUNC, section, key, value, ParseBoolean, "boolean");
}

bool SettingsStore::getNumber(const char* section, const char* key, uint64_t* value) {
  return ReadAs(OVM_FUNC, section, key, value, ParseNumber, "number");
}

bool SettingsStore::getSecondsAsMs(const char* section, const char* key, uint64_t* milliseconds) {
  return ReadAs(OVM_FUNC, section, key, milliseconds, ParseSecondsAsMs, "number of seconds");
}

bool SettingsStore::getString(const char* section, const char* key, std::string* value) {
  return value != nullptr && Lookup(section, key, value);
}

void SettingsStore::SetOverride(const std::string& section, const std::string& key,
                                const std::string& value) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.overrides[Key(section, key)] = value;
}

void SettingsStore::ClearOverride(const std::string& section, const std::string& key) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.overrides.erase(Key(section, key));
}

void SettingsStore::ClearOverrides() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.overrides.clear();
}

}  // namespace OracleVMSDKWrapper::Platform
