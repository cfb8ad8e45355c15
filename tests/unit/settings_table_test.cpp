// The settings table is the one list of keys: docs/settings.md names each
// of its keys with its kind and default, and no key the table lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "OracleVMSettings.h"
#include "SettingsStore.h"

namespace {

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
    ASSERT_EQ(cells.count(entry.key), 1u) << "not documented";
    EXPECT_EQ(cells[entry.key].first, entry.kind);
    const std::string defaultCell = cells[entry.key].second;
    const std::string shown = entry.defaultValue.empty() ? "none" : entry.defaultValue;
    EXPECT_EQ(defaultCell.rfind(shown, 0), 0u) << defaultCell;
  }
  for (const auto& cell : cells) {
    EXPECT_EQ(table.count(cell.first), 1u) << cell.first << " is documented but never read";
  }
}

TEST(SettingsTable, LoadReadsEveryKeyAndKeepsDefaultsForTheRest) {
  using namespace OracleVMSettingKeys;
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
  EXPECT_EQ(read.jobPollIntervalMs, 5000u);
}
