// Temporary files and folders for the tests, made one way: unique names
// under the system's temporary folder, private to the user.
#pragma once

#include <string>
#include <vector>

namespace ovmtest {

// The path of a new empty file whose name begins with stem; the caller
// removes it. "" (with a test failure) when none can be made.
std::string MakeTempFile(const std::string& stem);
// The path of a new empty folder likewise.
std::string MakeTempFolder(const std::string& stem);

// A new file holding content, removed when this goes.
class TempFile {
 public:
  explicit TempFile(const std::string& stem = "ovmtest", const std::string& content = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void Write(const std::string& content) const;
  std::string Read() const;
  std::vector<std::string> ReadLines() const;

 private:
  std::string path_;
};

}  // namespace ovmtest
