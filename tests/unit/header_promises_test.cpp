// What the outcome header and docs/workflows.md promise about the kinds and
// their retry rule, read from their text and held against the code that
// decides: a kind or a retryable code added on one side only fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OracleVMOutcome.h"

using namespace OracleVMSDKWrapper;

namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(OVM_TEST_DATA_DIR) + "/../../" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between the first line holding begin and the next holding end.
std::vector<std::string> LinesBetween(const std::string& text, const std::string& begin,
                                      const std::string& end) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line.find(begin) != std::string::npos;
    } else if (line.find(end) != std::string::npos) {
      break;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// The kinds in the order the enumeration declares them, each with its value.
std::map<std::string, EOutcomeKind> DeclaredKinds() {
  std::map<std::string, EOutcomeKind> kinds;
  const std::regex member(R"(^\s*([A-Z][A-Za-z]+)\s*(,|//|$))");
  int value = 0;
  for (const std::string& line :
       LinesBetween(SourceFile("src/OracleVMOutcome.h"), "enum class EOutcomeKind {", "};")) {
    EXPECT_EQ(line.find('='), std::string::npos) << "values are counted: " << line;
    std::smatch match;
    if (std::regex_search(line, match, member)) {
      kinds[match[1]] = static_cast<EOutcomeKind>(value++);
    }
  }
  return kinds;
}

// The codes a retry rule may turn on, with some that none names.
const int64_t kStatuses[] = {0, 400, 401, 404, 409, 500, 502, 503, 504};
const char* const kWsCodes[] = {"", kLockedCode, "GEN_000002", "OVMAPI_4010E"};
const char* const kJobTypes[] = {"", kLockJobErrorType, "RULE", "OTHER"};

// Whether RetryCanHelp says yes for the kind with every combination of
// codes ("all"), for none of them ("none"), or for some ("some").
std::string RetryFor(EOutcomeKind kind) {
  bool yes = false;
  bool no = false;
  for (int64_t status : kStatuses) {
    for (const char* ws : kWsCodes) {
      for (const char* type : kJobTypes) {
        (RetryCanHelp(kind, status, ws, type) ? yes : no) = true;
      }
    }
  }
  return yes && no ? "some" : (yes ? "all" : "none");
}

// A rule's condition: the numbers are HTTP statuses, the other words codes.
struct Condition {
  std::vector<int64_t> statuses;
  std::vector<std::string> codes;
};
Condition ConditionOf(const std::string& text) {
  Condition condition;
  const std::regex word(R"([A-Z][A-Z0-9_]{2,}|\b[1-5][0-9][0-9]\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it) {
    const std::string found = (*it)[0];
    if (std::isdigit(static_cast<unsigned char>(found[0]))) {
      condition.statuses.push_back(std::stoll(found));
    } else {
      condition.codes.push_back(found);
    }
  }
  return condition;
}

// The kind retries exactly under the condition: with a status or a code it
// names yes, with none of them no.
void ExpectRetryExactlyUnder(EOutcomeKind kind, const Condition& condition) {
  ASSERT_FALSE(condition.statuses.empty() && condition.codes.empty()) << "no condition";
  auto named = [](const auto& list, const auto& value) {
    for (const auto& item : list) {
      if (item == value) return true;
    }
    return false;
  };
  std::vector<std::string> codes(std::begin(kWsCodes), std::end(kWsCodes));
  codes.insert(codes.end(), std::begin(kJobTypes), std::end(kJobTypes));
  codes.insert(codes.end(), condition.codes.begin(), condition.codes.end());
  for (int64_t status : kStatuses) {
    for (const std::string& code : codes) {
      EXPECT_EQ(RetryCanHelp(kind, status, code, code),
                named(condition.statuses, status) || named(condition.codes, code))
          << "HTTP " << status << ", code [" << code << "]";
    }
  }
}

}  // namespace

// Every kind has its name, and the names are as many as the kinds.
TEST(HeaderPromises, EveryDeclaredKindHasItsOwnName) {
  const std::map<std::string, EOutcomeKind> kinds = DeclaredKinds();
  ASSERT_GT(kinds.size(), 5u);
  ASSERT_EQ(kinds.count("Ok"), 1u);
  std::set<std::string> names;
  for (const auto& [declared, kind] : kinds) {
    std::string name = OutcomeKindName(kind);
    ASSERT_FALSE(name.empty()) << declared;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    EXPECT_EQ(name, declared);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), kinds.size());
}

// The retry table in the comment above RetryCanHelp is what it decides.
TEST(HeaderPromises, TheHeadersRetryTableIsWhatRetryCanHelpDecides) {
  const std::map<std::string, EOutcomeKind> kinds = DeclaredKinds();
  const std::vector<std::string> lines =
      LinesBetween(SourceFile("src/OracleVMOutcome.h"), "can help, by kind:", "RetryCanHelp(");
  ASSERT_FALSE(lines.empty());
  // "//   Kind[, Kind] [condition]      yes|no: why"
  const std::regex row(R"(^//\s+(.*?)\s{2,}(yes|no)\b)");
  std::set<std::string> named;
  bool otherwise = false;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, row)) << "not a row of the table";
    const std::string left = match[1];
    const bool yes = match[2] == "yes";
    if (left.rfind("every other", 0) == 0) {
      EXPECT_FALSE(yes);
      otherwise = true;
      continue;
    }
    // Either kinds alone ("NoAnswer, JobTimedOut") or one kind and its
    // condition ("HttpStatus 502, 503, 504").
    std::vector<std::string> rowKinds;
    std::string condition;
    const std::regex kindList(R"(^[A-Z][A-Za-z]+(, [A-Z][A-Za-z]+)*$)");
    if (std::regex_match(left, kindList)) {
      const std::regex kindWord(R"([A-Za-z]+)");
      for (auto it = std::sregex_iterator(left.begin(), left.end(), kindWord);
           it != std::sregex_iterator(); ++it) {
        rowKinds.push_back((*it)[0]);
      }
    } else {
      const size_t space = left.find(' ');
      rowKinds = {left.substr(0, space)};
      condition = left.substr(space);
    }
    for (const std::string& name : rowKinds) {
      SCOPED_TRACE(name);
      ASSERT_EQ(kinds.count(name), 1u) << "no such kind";
      named.insert(name);
      if (condition.empty()) {
        EXPECT_EQ(RetryFor(kinds.at(name)), yes ? "all" : "none");
      } else {
        ASSERT_TRUE(yes) << "a condition is written for a yes";
        ExpectRetryExactlyUnder(kinds.at(name), ConditionOf(condition));
      }
    }
  }
  EXPECT_TRUE(otherwise) << "the table ends with what every other kind gets";
  for (const auto& [name, kind] : kinds) {
    if (!named.count(name)) {
      EXPECT_EQ(RetryFor(kind), "none") << name << " retries but the header says no";
    }
  }
}

// docs/workflows.md has one row per kind, and its "Retry can help" cell says
// what RetryCanHelp decides; every failure made carries that verdict.
TEST(HeaderPromises, TheDocsKindTableIsWhatRetryCanHelpDecides) {
  const std::map<std::string, EOutcomeKind> kinds = DeclaredKinds();
  const std::string doc = SourceFile("docs/workflows.md");
  ASSERT_FALSE(doc.empty());
  const std::regex row(R"(\n\| `([A-Z][A-Za-z]+)` \|[^|\n]*\| ([^|\n]*) \|)");
  std::set<std::string> documented;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    const std::string cell = (*it)[2];
    SCOPED_TRACE(name + ": " + cell);
    ASSERT_EQ(kinds.count(name), 1u) << "documented, but no such kind";
    EXPECT_TRUE(documented.insert(name).second) << "documented twice";
    const EOutcomeKind kind = kinds.at(name);
    if (cell == "yes" || cell == "no") {
      EXPECT_EQ(RetryFor(kind), cell == "yes" ? "all" : "none");
    } else {
      const size_t yes = cell.rfind(": yes");
      ASSERT_NE(yes, std::string::npos) << "neither yes, no, nor a condition and yes";
      ExpectRetryExactlyUnder(kind, ConditionOf(cell.substr(0, yes)));
    }
  }
  for (const auto& [name, kind] : kinds) {
    if (name != "Ok") {
      EXPECT_EQ(documented.count(name), 1u) << name << " is not in docs/workflows.md";
    }
    for (int64_t status : kStatuses) {
      for (const char* ws : kWsCodes) {
        for (const char* type : kJobTypes) {
          EXPECT_EQ(SOracleVMOutcome::Failure(kind, "m", status, ws, type).retryable,
                    RetryCanHelp(kind, status, ws, type))
              << name << " " << status << " " << ws << " " << type;
        }
      }
    }
  }
}
