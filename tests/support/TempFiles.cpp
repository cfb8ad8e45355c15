/*
 * Has the system create each uniquely named file or folder, so that the name is taken from the
 * moment it is known. TempFile keeps only the path and opens the file anew for each read or write.
 */
#include "TempFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovmtest {

namespace {

std::string Pattern(const std::string& stem) {
  std::error_code ec;
  return (std::filesystem::temp_directory_path(ec) / (stem + "-XXXXXX")).string();
}

}  // namespace

std::string MakeTempFile(const std::string& stem) {
  std::string path = Pattern(stem);
  // Replaces the X's in path itself, so path is the real name afterwards.
  const int fd = mkstemp(&path[0]);
  if (fd < 0) {
    ADD_FAILURE() << "cannot make a temporary file " << path;
    return "";
  }
  // Users open the file by its path, so an open descriptor would only leak.
  close(fd);
  return path;
}

std::string MakeTempFolder(const std::string& stem) {
  std::string path = Pattern(stem);
  if (mkdtemp(&path[0]) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder " << path;
    return "";
  }
  return path;
}

TempFile::TempFile(const std::string& stem, const std::string& content)
    : path_(MakeTempFile(stem)) {
  if (!content.empty()) Write(content);
}

TempFile::~TempFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

void TempFile::Write(const std::string& content) const {
  // The stream is a temporary: it is flushed and closed by the end of this statement.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
}

std::string TempFile::Read() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> TempFile::ReadLines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace ovmtest
