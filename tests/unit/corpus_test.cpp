// Every file of the document corpus through every reader: the realistic
// manager documents, their broken variants and the inputs the fuzzers found
// faults with (one named case per file). The fuzz targets start from the
// same folders, so this is the ordinary-build half of the fuzzing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "EveryReader.h"
#include "JsonUtil.h"
#include "LibraryNames.h"

namespace ovmtest {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string folder;  // below tests/data
  std::string name;
};

const char* const kFolders[] = {"documents", "broken", "regressions"};

std::vector<CorpusFile> CorpusFiles() {
  std::vector<CorpusFile> files;
  for (const char* folder : kFolders) {
    const fs::path dir = fs::path(OVM_TEST_DATA_DIR) / folder;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const fs::path& path = entry.path();
      // A folder's README tells how to add a file; it is no input.
      if (entry.is_regular_file() && path.filename().string()[0] != '.' &&
          path.extension() != ".md") {
        files.push_back({folder, path.filename().string()});
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) {
    return a.folder + "/" + a.name < b.folder + "/" + b.name;
  });
  return files;
}

// For gtest's messages: the file, not the struct's bytes.
void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.folder << "/" << file.name; }

std::string ReadFile(const CorpusFile& file) {
  std::ifstream in(fs::path(OVM_TEST_DATA_DIR) / file.folder / file.name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CaseName(const testing::TestParamInfo<CorpusFile>& info) {
  std::string name = info.param.folder + "_" + info.param.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

class CorpusTest : public testing::TestWithParam<CorpusFile> {
 protected:
  // The parser logs every unreadable text whole; the report is what counts.
  static void SetUpTestSuite() { DebugLog::SetStderrEnabled(false); }
  static void TearDownTestSuite() { DebugLog::SetStderrEnabled(true); }
};

TEST_P(CorpusTest, EveryReaderKeepsItsPromises) {
  const std::string text = ReadFile(GetParam());
  for (const std::string& failure : CheckEveryReader(text)) {
    ADD_FAILURE() << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(CorpusFiles()), CaseName);

// The realistic documents are the fuzzers' seeds: there are some, and each
// is readable JSON.
TEST(CorpusFolders, RealisticDocumentsAreJson) {
  size_t documents = 0;
  for (const CorpusFile& file : CorpusFiles()) {
    if (file.folder != "documents") {
      continue;
    }
    ++documents;
    SCOPED_TRACE(file.name);
    const std::string text = ReadFile(file);
    JsonUtil::mObject object;
    JsonUtil::mArray array;
    EXPECT_TRUE(JsonUtil::Unserialize(text, object) || JsonUtil::Unserialize(text, array));
  }
  EXPECT_GT(documents, 0u) << "no document under " << OVM_TEST_DATA_DIR;
}

}  // namespace
}  // namespace ovmtest
