/*
 * Keeps records as files in one folder and checks names, owners and modes before relying on them.
 * Methods that take a record name test it with PlainName before touching the disk. Write, Read,
 * List and TryLock then examine the folder afresh on each call, while Exists and Remove do without
 * that check. An object holds only its path; the name counter and the simulated full disk are
 * shared by the whole process.
 */
#include "RecordFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "FileUtil.h"

namespace OracleVMSDKWrapper::Platform {

namespace {

// Atomic because a test may switch it while other threads write; it affects every RecordFolder in
// the process.
std::atomic<bool> simulateFull{false};

// Takes the error as a number instead of reading errno, so a caller can pass one it saved earlier
// or one that no system call set, such as ENOTDIR.
std::string Why(const std::string& what, const std::string& path, int error) {
  return "cannot " + what + " [" + path + "]: " + std::strerror(error);
}

// Without a slash a name cannot lead out of the folder, and refusing a leading dot rules out "."
// and "..". The limit of 200 leaves room for ".tmp" within the usual 255 bytes of a file name.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

bool WriteAll(int fd, const std::string& text) {
  if (simulateFull) {
    // Write builds its reason from errno, so the simulated failure has to set it as a real one
    // would.
    errno = ENOSPC;
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text: if it takes 6 of 10 bytes, the next round offers the
    // remaining 4 from offset 6. A call interrupted by a signal is simply repeated.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Who may have written what `info` describes, when anyone but the user.
std::string OpenTo(const struct stat& info, mode_t forbidden) {
  // The owner is tested first, since an owner can change the mode at will. The caller picks the
  // forbidden bits: a folder of mode 0755 passes and 0775 does not, while a record of mode 0644 is
  // already refused.
  if (info.st_uid != geteuid()) return "it belongs to user id " + std::to_string(info.st_uid);
  if ((info.st_mode & forbidden) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("its mode is ") + mode;
  }
  return std::string();
}

}  // namespace

RecordFolder::RecordFolder(const std::string& path) : path_(path) {}

std::string RecordFolder::UniqueName(const std::string& prefix, const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Widened before multiplying, so a 32-bit time_t cannot overflow. 5 s and 250000000 ns give
  // 5250. The counter separates calls within one millisecond, and the process id separates
  // processes.
  const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return prefix + "-" + std::to_string(ms) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter) + suffix;
}

void RecordFolder::SimulateFullForTest(bool full) { simulateFull = full; }

std::string RecordFolder::PathOf(const std::string& name) const { return path_ + "/" + name; }

bool RecordFolder::FolderIsPrivate(std::string& reason) const {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) {
    reason = Why("use the folder", path_, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    // stat succeeded here, so errno says nothing useful and the error is named directly.
    reason = Why("use the folder", path_, ENOTDIR);
    return false;
  }
  const std::string writer = OpenTo(info, S_IWGRP | S_IWOTH);
  if (!writer.empty()) {
    reason = "refused the folder [" + path_ + "]: " + writer +
             "; it must belong to this user and be writable by no one else";
    return false;
  }
  // Nor may anyone else be able to swap a folder above it.
  std::string why;
  if (!FileUtil::CheckPrivatePath(path_, why)) {
    reason = "refused the folder [" + path_ + "]: " + why;
    return false;
  }
  return true;
}

bool RecordFolder::Write(const std::string& name, const std::string& text,
                         std::string& reason) const {
  if (!PlainName(name)) {
    reason = "not a plain record name [" + name + "]";
    return false;
  }
  if (!FolderIsPrivate(reason)) return false;
  const std::string final = PathOf(name);
  const std::string temporary = final + ".tmp";
  // The temporary name is fixed for each record, so a leftover is truncated by the next write and
  // can be found by Remove. O_NOFOLLOW makes the open fail if a symbolic link sits at that name.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    reason = Why("write a record in", path_, errno);
    return false;
  }
  // The mode asked for at creation is narrowed by the umask, never widened;
  // a file left by an earlier run keeps its own mode, so set it.
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  const int error = errno;
  // close stands first so that it runs even after a failed write; the other order would leak the
  // descriptor. Its own failure counts too, as some file systems report a late write error only
  // there.
  ok = close(fd) == 0 && ok;
  // Only synced contents are renamed into place; otherwise a crash could leave the record's name
  // on an incomplete file. Until this succeeds the old record is untouched.
  if (ok && rename(temporary.c_str(), final.c_str()) != 0) ok = false;
  if (!ok) {
    reason = Why("write a record in", path_, error != 0 ? error : errno);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself is durable once the folder is synced.
  const int dir = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder does not fail the write, since the new record is already in
  // place.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool RecordFolder::Read(const std::string& name, size_t maxBytes, std::string& text,
                        std::string& reason) const {
  // Cleared before any check, so a refused read cannot leave the caller with earlier text.
  text.clear();
  if (!PlainName(name)) {
    reason = "not a plain record name [" + name + "]";
    return false;
  }
  if (!FolderIsPrivate(reason)) return false;
  // The folder is the user's alone, so what is checked here is what is read.
  const std::string file = PathOf(name);
  struct stat info {};
  // lstat looks at a symbolic link itself, which the regular-file test below then refuses; stat
  // would describe its target.
  if (lstat(file.c_str(), &info) != 0) {
    reason = Why("read", file, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "refused the record [" + file + "]: it is not a regular file";
    return false;
  }
  const std::string writer = OpenTo(info, S_IRWXG | S_IRWXO);
  if (!writer.empty()) {
    reason = "refused the record [" + file + "]: " + writer +
             "; it must belong to this user with mode 0600";
    return false;
  }
  // Another name of it may sit where others can write.
  if (info.st_nlink > 1) {
    reason =
        "refused the record [" + file + "]: it has " + std::to_string(info.st_nlink) + " links";
    return false;
  }
  // A FIFO or device planted in the folder must not hang a recovery.
  if (!FileUtil::ReadRegularFile(file, maxBytes, text, reason)) {
    reason = "cannot read record: " + reason;
    return false;
  }
  return true;
}

bool RecordFolder::Exists(const std::string& name) const {
  struct stat info {};
  // Only ENOENT counts as absent. Any other error, such as a denied search of the folder, gives
  // true, because the record has not been shown to be gone.
  return PlainName(name) && (lstat(PathOf(name).c_str(), &info) == 0 || errno != ENOENT);
}

bool RecordFolder::Remove(const std::string& name, std::string& reason) const {
  if (!PlainName(name)) {
    reason = "not a plain record name [" + name + "]";
    return false;
  }
  if (unlink(PathOf(name).c_str()) != 0 && errno != ENOENT) {
    reason = Why("remove", PathOf(name), errno);
    return false;
  }
  // A write cut short leaves its temporary file.
  unlink((PathOf(name) + ".tmp").c_str());
  return true;
}

bool RecordFolder::List(const std::string& suffix, std::vector<std::string>& names,
                        std::string& reason) const {
  names.clear();
  if (!FolderIsPrivate(reason)) return false;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) {
    reason = Why("list", path_, errno);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test excludes a name that is nothing but the suffix, and keeps the subtraction
    // below from wrapping. A leftover "a.json.tmp" does not match ".json".
    if (PlainName(name) && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  // readdir promises no order. Names from UniqueName with one prefix sort by their time stamp
  // while the stamps have equally many digits.
  std::sort(names.begin(), names.end());
  return true;
}

std::unique_ptr<RecordFolder::Lock> RecordFolder::TryLock(const std::string& name,
                                                          std::string& reason) const {
  if (!PlainName(name)) {
    reason = "not a plain record name [" + name + "]";
    return nullptr;
  }
  if (!FolderIsPrivate(reason)) return nullptr;
  const std::string file = PathOf(name);
  // No O_TRUNC, so an existing file keeps its contents. O_CLOEXEC matters because a flock lasts
  // while any copy of the descriptor is open: a program started by this process would otherwise
  // keep it held.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    reason = Why("lock", file, errno);
    return nullptr;
  }
  // LOCK_NB returns at once instead of waiting. The lock belongs to this one opening of the file,
  // so a second TryLock in the same process is refused as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    reason = errno == EWOULDBLOCK ? "[" + file + "] is held by a running process"
                                  : Why("lock", file, errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Lock>(new Lock(fd, file));
}

RecordFolder::Lock::~Lock() {
  // Closing the descriptor releases the lock; the file stays in the folder unless Discard was
  // called.
  if (fd_ >= 0) close(fd_);
}

void RecordFolder::Lock::Discard() { unlink(path_.c_str()); }

}  // namespace OracleVMSDKWrapper::Platform
