#include "FileUtil.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace FileUtil {

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content,
                     std::string& reason) {
  content.clear();
  // Non-blocking, so that opening a FIFO returns at once; fstat then tells
  // what was opened, whatever the path named a moment before.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    reason = std::error_code(errno, std::generic_category()).message();
  } else if (!S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
    ok = false;
  }
  const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
  if (ok && static_cast<unsigned long long>(info.st_size) > maxBytes) {
    reason = tooLarge;
    ok = false;
  }
  // The file may grow while it is read: never more than maxBytes + 1.
  char buffer[8192];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::error_code(errno, std::generic_category()).message();
      ok = false;
    } else if (n == 0) {
      break;
    } else if (content.size() + static_cast<size_t>(n) > maxBytes) {
      reason = tooLarge;
      ok = false;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  // The file may be a password: no copy of it stays behind.
  explicit_bzero(buffer, sizeof buffer);
  if (!ok) {
    explicit_bzero(&content[0], content.size());
    content.clear();
  }
  return ok;
}

}  // namespace FileUtil
