// Settings reader of the hosting agent.
//
// Source: the INI file named by OVM_SETTINGS_FILE ("[Section]" headers,
// "key = value" lines, '#' or ';' comments), and process-wide overrides that
// win over the file. A store is cheap to make around each read: the file is
// parsed again only when its modification time or size changed. A malformed
// value counts as absent and is logged with its key. A file that is not a
// regular file of at most 1 MB is ignored whole, with an Error line naming
// it. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

class SettingsStore {
 public:
  SettingsStore() = default;

  // true/false/yes/no/1/0, any case.
  bool getBoolean(const char* section, const char* key, bool* value);
  // Decimal, unsigned 64-bit.
  bool getNumber(const char* section, const char* key, uint64_t* value);
  // Decimal seconds to the millisecond ("5", "0.25"), as milliseconds.
  bool getSecondsAsMs(const char* section, const char* key, uint64_t* milliseconds);
  bool getString(const char* section, const char* key, std::string* value);
  // The value forms the typed getters take, for a value given elsewhere
  // (a command line) in the same form.
  static bool ParseBoolean(const std::string& text, bool* value);
  static bool ParseNumber(const std::string& text, uint64_t* value);
  static bool ParseSecondsAsMs(const std::string& text, uint64_t* milliseconds);

  // The settings file as the store reads it now.
  struct FileStatus {
    std::string path;                   // OVM_SETTINGS_FILE; "" when unset
    bool read = false;                  // the file exists and was read
    std::string problem;                // why a named file was not read, with its path
    std::vector<std::string> sections;  // in lower case
    bool HasSection(const char* section) const;
  };
  static FileStatus File();

  // Process-wide overrides, for tests and the command-line tool.
  static void SetOverride(const std::string& section, const std::string& key,
                          const std::string& value);
  static void ClearOverride(const std::string& section, const std::string& key);
  static void ClearOverrides();
};

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
