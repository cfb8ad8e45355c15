// The settings table is the one list of keys: docs/settings.md names each
// of its keys with its kind and default, and no key the table lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "LibraryNames.h"
#include "OracleVMSettings.h"
#include "SettingsStore.h"

namespace {

// The path is built from the test data directory, so the working directory does not matter. A file
// that can't be opened gives an empty string, which the caller must check before it matches rows.
std::string SettingsDoc() {
  std::ifstream in(std::string(OVM_TEST_DATA_DIR) + "/../../docs/settings.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(SettingsTable, DocsListExactlyTheKeysKindsAndDefaults) {
  const std::string doc = SettingsDoc();
  ASSERT_FALSE(doc.empty());
  std::set<std::string> documented;
  // Matches a table row at the start of a line whose first cell is a key in backticks, starting
  // with n, b or s. The groups are the key, the kind and the default cell up to its closing bar,
  // trailing space included. Heading and separator rows have no such cell and are passed over.
  const std::regex row(R"(\n\| `([nbs][A-Za-z_]+)` \| ([a-z]+) \| ([^|]*)\|)");
  std::map<std::string, std::pair<std::string, std::string>> cells;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
       ++it) {
    cells[(*it)[1]] = {(*it)[2], (*it)[3]};
  }
  std::set<std::string> table;
  for (const OracleVMSettings::Row& entry : OracleVMSettings::Table()) {
    SCOPED_TRACE(entry.key);
    table.insert(entry.key);
    // This has to be an ASSERT: going on would let the operator[] below add an empty entry for the
    // missing key, and the loop over the cells would then take it for a documented one.
    ASSERT_EQ(cells.count(entry.key), 1u) << "not documented";
    EXPECT_EQ(cells[entry.key].first, entry.kind);
    const std::string defaultCell = cells[entry.key].second;
    const std::string shown = entry.defaultValue.empty() ? "none" : entry.defaultValue;
    // A prefix test, as the cell holds at least a trailing space and may go on with an
    // explanation: an empty default matches a cell that starts with "none".
    EXPECT_EQ(defaultCell.rfind(shown, 0), 0u) << defaultCell;
  }
  // The other direction: the loop above found each table key in the docs, this one finds each
  // documented key in the table.
  for (const auto& cell : cells) {
    EXPECT_EQ(table.count(cell.first), 1u) << cell.first << " is documented but never read";
  }
}

TEST(SettingsTable, LoadReadsEveryKeyAndKeepsDefaultsForTheRest) {
  using namespace OracleVMSettingKeys;
  // Overrides are set through static functions and could reach the next test, so they are cleared
  // before the defaults are read and again once the last Load is done.
  SettingsStore::ClearOverrides();
  const OracleVMSettings defaults = OracleVMSettings::Load();
  EXPECT_EQ(defaults.jobWaitTimeoutMins, 1440u);
  EXPECT_EQ(defaults.jobPollIntervalMs, 5000u);
  EXPECT_FALSE(defaults.adaptivePoll);
  EXPECT_FALSE(defaults.skipCertVerify);

  SettingsStore::SetOverride(kSection, kJobWaitTimeoutMins, "7");
  SettingsStore::SetOverride(kSection, kSkipCertVerify, "yes");
  SettingsStore::SetOverride(kSection, kCACertFile, "  /etc/ca.pem ");
  SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "soon");  // not a number: default
  const OracleVMSettings read = OracleVMSettings::Load();
  SettingsStore::ClearOverrides();
  EXPECT_EQ(read.jobWaitTimeoutMins, 7u);
  EXPECT_TRUE(read.skipCertVerify);
  EXPECT_EQ(read.caCertFile, "/etc/ca.pem");
  // The key is in seconds and the field in milliseconds, so the refused text leaves the default of
  // 5000.
  EXPECT_EQ(read.jobPollIntervalMs, 5000u);
}

// A key's kind is the table's, not its first letter's: the REST debug key
// starts with "n" and is a boolean. A value given in code (ovmctl's options)
// is read by the same kinds.
TEST(SettingsTable, KindsComeFromTheTable) {
  using namespace OracleVMSettingKeys;
  SettingsStore::ClearOverrides();
  SettingsStore::SetOverride(kSection, kDebugRestApi, "true");
  SettingsStore::SetOverride(kSection, kSkipCertVerify, "no");
  SettingsStore::SetOverride(kSection, kConnectTimeoutSecs, "soon");
  SettingsStore::SetOverride(kSection, kJobPollIntervalSecs, "true");
  const std::vector<std::string> problems = OracleVMSettings::Problems();
  SettingsStore::ClearOverrides();
  // The whole list is compared, so a complaint about either valid boolean would fail too. The poll
  // interval was overridden last but is expected first: the order is not that of the overrides.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "nOracleVMJobPollIntervalSecs is not a number of seconds (such as 2 "
                          "or 0.25, to the millisecond)",
                          "nOracleVMConnectTimeoutSecs is not a whole number",
                      }));

  OracleVMSettings settings;
  std::string reason;
  EXPECT_TRUE(settings.Set(kDebugRestApi, "TRUE", reason)) << reason;
  EXPECT_TRUE(settings.debugRestApi);
  // The largest 64-bit value, 2^64 - 1, must be taken whole; the refused list below tries the next
  // number up, which must not wrap to 0.
  EXPECT_TRUE(settings.Set(kJobWaitTimeoutMins, "18446744073709551615", reason)) << reason;
  EXPECT_EQ(settings.jobWaitTimeoutMins, UINT64_MAX);
  EXPECT_TRUE(settings.Set(kJobPollIntervalSecs, "0.25", reason)) << reason;
  // 0.25 seconds times 1000 is 250 milliseconds.
  EXPECT_EQ(settings.jobPollIntervalMs, 250u);
  EXPECT_TRUE(settings.Set(kCACertFile, " /etc/ca.pem ", reason));
  EXPECT_EQ(settings.caCertFile, "/etc/ca.pem");
  const struct {
    const char* key;
    const char* text;
    const char* reason;
  } refused[] = {
      {kJobWaitTimeoutMins, "18446744073709551616",
       "nOracleVMJobWaitTimeoutMins is not a whole number"},
      {kSkipCertVerify, "maybe", "bOracleVMSkipCertVerify is not a boolean (true or false)"},
      {"nOracleVMNoSuchKey", "1", "no setting is named nOracleVMNoSuchKey"},
  };
  // The reason string is shared by these calls, so each refusal must replace the text the one
  // before left in it.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(settings.Set(c.key, c.text, reason));
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_EQ(settings.jobWaitTimeoutMins, UINT64_MAX);  // a refused value changes nothing
}
