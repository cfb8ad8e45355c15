// Every setting the library and its transport read, in one table: the key,
// its kind, its default and its bounds. The settings live in section
// "Morvant" of the SettingsStore (the agent's file and overrides).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OracleVMSettingKeys {
extern const char kSection[];  // "Morvant"
extern const char kDebugRestApi[];
extern const char kJobWaitTimeoutMins[];
extern const char kJobPollIntervalSecs[];
extern const char kSkipFetchFSInfo[];
extern const char kJournalDir[];
extern const char kAbortJobOnTimeout[];
extern const char kCACertFile[];
extern const char kCertPin[];
extern const char kSkipCertVerify[];
extern const char kConnectTimeoutSecs[];
extern const char kRequestStallSecs[];
extern const char kMaxConnAgeSecs[];
}  // namespace OracleVMSettingKeys

struct OracleVMSettings {
  // Library.
  bool debugRestApi = false;           // bodies logged at level 0 rather than 2
  uint64_t jobWaitTimeoutMins = 1440;  // longest wait for one job
  uint64_t jobPollIntervalSecs = 5;    // pause between two polls
  bool skipFetchFSInfo = false;        // a repository fill skips its file system
  std::string journalDir;              // the workflow journal's folder; empty: no journal
  bool abortJobOnTimeout = false;      // a job that outlives the wait is aborted
  // Transport.
  std::string caCertFile;
  std::string certPin;
  bool skipCertVerify = false;
  uint64_t connectTimeoutSecs = 30;
  uint64_t requestStallSecs = 300;  // 0 means the default: a stall limit stays on
  uint64_t maxConnAgeSecs = 4;

  // Reads every key; a key missing or of the wrong form keeps its default.
  static OracleVMSettings Load();
  // The one setting read at the moment of use (an operator may change it
  // while the agent runs).
  static bool SkipFetchFSInfo();

  // One row of the table, for documentation and its check.
  struct Row {
    const char* key;
    const char* kind;  // "boolean", "number" or "text"
    std::string defaultValue;
  };
  static std::vector<Row> Table();
};
