// Every setting the library and its transport read, in one table: the key,
// its kind, its default and its bounds. The settings live in section
// "Morvant" of the SettingsStore (the agent's file and overrides).
//
// When they are read: a COracleVMWrapper reads them once, as it is
// constructed (Load, or the OracleVMSettings it is given), and keeps them:
// Connect, the requests and the job waits read none, so a change reaches
// only a facade made afterwards. The one exception is kSkipFetchFSInfo,
// read again (FlagNow) at each repository fill.
// Thread safety: Load, FlagNow and Problems read the store under its lock
// and may run on any thread at once; an OracleVMSettings value is a plain
// value, read by many threads at once only while none changes it (Set).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

namespace OracleVMSettingKeys {
extern const char kSection[];  // "Morvant"
extern const char kDebugRestApi[];
extern const char kJobWaitTimeoutMins[];
extern const char kJobPollIntervalSecs[];
extern const char kAdaptivePoll[];
extern const char kSkipFetchFSInfo[];
extern const char kJournalDir[];
extern const char kAbortJobOnTimeout[];
extern const char kCACertFile[];
extern const char kCertPin[];
extern const char kSkipCertVerify[];
extern const char kConnectTimeoutSecs[];
extern const char kRequestStallSecs[];
extern const char kMaxConnAgeSecs[];
extern const char kRequestTimeoutSecs[];
extern const char kMaxResponseMB[];
extern const char kIgnoreProxyEnv[];
extern const char kCompressedAnswers[];
extern const char kBulkReads[];
extern const char kMaxListElements[];
}  // namespace OracleVMSettingKeys

// The hosting agent's own log, settings, clock and sleep, for a facade made
// with settings that carry them; each one left empty is the library's own.
struct OracleVMFacilities {
  // The lines of the facade, its five components and its transport,
  // secrets hidden; those then go to the library's log no more. (A few
  // lines of shared helpers still do: a JSON member of the wrong kind, an
  // id refused for a link, the journal's own failures.)
  DebugLog::Sink log;
  // The settings source: true with the value's text when section holds key
  // (read as the settings file's values are; one of the wrong form keeps
  // the default). Read by Load(facilities) and at each repository fill.
  std::function<bool(const std::string& section, const std::string& key, std::string& value)>
      setting;
  // Seconds since 1970, whole: a job wait's clock.
  std::function<int64_t()> clock;
  // Pauses the calling thread: between job polls and transport retries.
  std::function<void(uint32_t milliseconds)> sleep;

  // The clock and the sleep, the given ones or the library's own.
  int64_t NowSeconds() const;
  void SleepMs(uint32_t milliseconds, const char* sourceFile, int sourceLine) const;
};

struct OracleVMSettings {
  // Library.
  bool debugRestApi = false;           // bodies logged at level 0 rather than 2
  uint64_t jobWaitTimeoutMins = 1440;  // longest wait for one job
  uint64_t jobPollIntervalMs = 5000;   // pause between two polls (set in seconds, to the ms)
  bool adaptivePoll = false;           // first poll after 50 ms, the pause doubling to the above
  bool skipFetchFSInfo = false;        // a repository fill skips its file system
  bool bulkReads = false;              // list calls read each type's whole list once
  std::string journalDir;              // the workflow journal's folder; empty: no journal
  bool abortJobOnTimeout = false;      // a job that outlives the wait is aborted
  uint64_t maxListElements = 250000;   // array elements one answer may hold; 0: no bound
  // Transport.
  std::string caCertFile;
  std::string certPin;
  bool skipCertVerify = false;
  uint64_t connectTimeoutSecs = 30;  // 0: the longest libcurl takes
  uint64_t requestStallSecs = 300;   // 0: no stall limit (the request limit still holds)
  uint64_t maxConnAgeSecs = 4;
  uint64_t requestTimeoutSecs = 600;  // one request, resends included; 0: none
  uint64_t maxResponseMB = 512;       // the largest answer kept; 0: none
  bool ignoreProxyEnv = false;        // HTTPS_PROXY, ALL_PROXY and the like not used
  bool compressedAnswers = true;      // answers asked for in gzip or deflate
  // The agent's facilities (above); none given by default.
  OracleVMFacilities facilities;

  // Reads every key; a key missing or of the wrong form keeps its default.
  static OracleVMSettings Load();
  // The same through the agent's settings source when it gives one; the
  // settings carry the facilities.
  static OracleVMSettings Load(const OracleVMFacilities& facilities);
  // A boolean of the table read at the moment of use, for the setting an
  // operator may change while the agent runs (kSkipFetchFSInfo); otherwise
  // when the settings hold no readable value for it.
  static bool FlagNow(const char* key, bool otherwise);
  static bool FlagNow(const char* key, bool otherwise, const OracleVMFacilities& facilities);

  // Sets the member read from key to text, read as the table's kind of the
  // key says, in the form the settings file takes. False, with the reason,
  // for a key not in the table or a text not of its kind.
  bool Set(const char* key, const std::string& text, std::string& reason);
  // For each key of the table whose value in the settings (the file or an
  // override) is not of the key's kind, and so keeps its default:
  // "<key> is not <a boolean (true or false) | a whole number>".
  static std::vector<std::string> Problems();

  // One row of the table, for documentation and its check.
  struct Row {
    const char* key;
    const char* kind;  // "boolean", "number" (seconds are one, fractions allowed) or "text"
    std::string defaultValue;
  };
  static std::vector<Row> Table();
};

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
