// A folder of small records, each a file written whole: a write goes to a
// temporary file that is synced and renamed over the record, so a reader
// sees the old record or the new one, never a part. Records are created
// with mode 0600. A record can be held by one process at a time through a
// lock that the system drops when the process dies. Names are the caller's
// and must be plain file names (letters, digits, '-', '_' and '.').
// Whatever a record says may be acted on, so only what the user alone can
// write is used, as ssh does with its keys: the folder must belong to the
// user and not be writable by group or others, nor may any folder above it
// be (FileUtil::CheckPrivatePath), and a record read must be a regular
// file of the user's with one link, not readable or writable by anyone else.
// Anything else is refused, naming the path.
// Failures are values: false and a reason naming the folder and the error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

class RecordFolder {
 public:
  explicit RecordFolder(const std::string& path);

  const std::string& path() const { return path_; }

  bool Write(const std::string& name, const std::string& text, std::string& reason) const;
  // Up to maxBytes; a longer record, or one someone else could have
  // written, is refused.
  bool Read(const std::string& name, size_t maxBytes, std::string& text, std::string& reason) const;
  // Whether a record of that name is there, of whatever kind (a FIFO or a
  // link too): a Read that failed on one that is there did not find it gone.
  bool Exists(const std::string& name) const;
  // Removing a record that is not there succeeds.
  bool Remove(const std::string& name, std::string& reason) const;
  // The names of the records ending in suffix, sorted.
  bool List(const std::string& suffix, std::vector<std::string>& names, std::string& reason) const;

  // Holds name's lock until destroyed (or the process ends). Null when
  // another holder has it or it cannot be taken (reason tells which).
  class Lock;
  std::unique_ptr<Lock> TryLock(const std::string& name, std::string& reason) const;

  // A name no other process or call of this one makes: "PREFIX-" and a
  // stamp, the process id and a counter, then suffix.
  static std::string UniqueName(const std::string& prefix, const std::string& suffix);

  // For tests: every write from now on fails as a full disk would
  // (ENOSPC), until cleared.
  static void SimulateFullForTest(bool full);

 private:
  std::string PathOf(const std::string& name) const;
  // False, with the reason, when the folder is not the user's alone.
  bool FolderIsPrivate(std::string& reason) const;
  std::string path_;
};

class RecordFolder::Lock {
 public:
  Lock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Removes the lock's file while still holding it.
  void Discard();

 private:
  int fd_;
  std::string path_;
};

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
