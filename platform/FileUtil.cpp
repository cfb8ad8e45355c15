#include "FileUtil.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace OracleVMSDKWrapper::Platform {

namespace FileUtil {

namespace {

std::string SystemWords(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Non-blocking, so that opening a FIFO returns at once; not following a
// symbolic link unless its owner is the caller or root (a link in a shared
// folder such as /tmp may be anyone's). -1 with the reason.
int OpenForReading(const std::string& path, std::string& reason) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (link.st_uid != geteuid() && link.st_uid != 0) {
        reason = path + " is a symbolic link owned by another user";
        return -1;
      }
      fd = open(path.c_str(), flags);
    } else {
      errno = ELOOP;
    }
  }
  if (fd < 0) reason = path + " cannot be opened: " + SystemWords(errno);
  return fd;
}

// Reads the opened file; with keep false only counts its bytes.
bool ReadOpened(int fd, const std::string& path, size_t maxBytes, bool keep, std::string& content,
                std::string& reason) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = path + " cannot be read: " + SystemWords(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = path + " is not a regular file";
    return false;
  }
  const std::string tooLarge = path + " is larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    reason = tooLarge;
    return false;
  }
  // The file may grow while it is read: never more than maxBytes + 1.
  char buffer[8192];
  size_t total = 0;
  bool ok = true;
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = path + " cannot be read: " + SystemWords(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (total + static_cast<size_t>(n) > maxBytes) {
      reason = tooLarge;
      ok = false;
    } else {
      total += static_cast<size_t>(n);
      if (keep) content.append(buffer, static_cast<size_t>(n));
    }
  }
  // The file may be a password: no copy of it stays behind.
  explicit_bzero(buffer, sizeof buffer);
  return ok;
}

bool Read(const std::string& path, size_t maxBytes, bool keep, std::string& content,
          std::string& reason) {
  content.clear();
  const int fd = OpenForReading(path, reason);
  if (fd < 0) return false;
  const bool ok = ReadOpened(fd, path, maxBytes, keep, content, reason);
  close(fd);
  if (!ok && !content.empty()) {
    explicit_bzero(&content[0], content.size());
    content.clear();
  }
  return ok;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content,
                     std::string& reason) {
  return Read(path, maxBytes, true, content, reason);
}

bool CheckRegularFile(const std::string& path, size_t maxBytes, std::string& reason) {
  std::string none;
  return Read(path, maxBytes, false, none, reason);
}

}  // namespace FileUtil

}  // namespace OracleVMSDKWrapper::Platform
