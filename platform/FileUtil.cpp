/*
 * Reads, replaces and vets files named by a path, reporting failure as false with the cause in a
 * reason text. A read opens without blocking, checks kind and size on the descriptor, then keeps
 * or merely counts the bytes. A write fills a new file in the target's folder and renames it over
 * the target, so its sequence of flush, close and rename matters. The privacy check follows links
 * and applies owner, mode and link-count rules from the root down. The helpers share no state
 * except errno, which has to be used or saved before another call changes it.
 */
#include "FileUtil.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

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
  // O_NOFOLLOW concerns only the last part of the path. ELOOP can also mean too many links on the
  // way, so the lstat below tells the two cases apart.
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
      // The lstat may have changed errno; the original failure is put back for the message below.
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
  // A size equal to maxBytes passes. Some files, such as those under /proc, report size 0, so the
  // loop below counts the real bytes as well.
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
      // With maxBytes 10000, chunks of 8192 and 1808 bytes reach exactly 10000 and pass; one byte
      // more makes 10001 and fails. The chunk that crosses the limit is not appended.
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
  // A failure after the first chunk leaves part of the file in content. clear() alone would only
  // reset the length, so the bytes are overwritten first.
  if (!ok && !content.empty()) {
    explicit_bzero(&content[0], content.size());
    content.clear();
  }
  return ok;
}

// A name beside the target that no one can guess: 16 random hex digits.
std::string TemporaryName(const std::string& folder, const std::string& base) {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so the loop continues at the first unfilled
    // one.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  // Folder "/srv" and base "a.json" give "/srv/.a.json.", then the digits and ".tmp"; an empty
  // folder stands for the root. A byte 0x3f adds "3" and then "f".
  std::string name = folder + "/." + base + ".";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 0xf];
  }
  return name + ".tmp";
}

// write may accept only part of the data, so each round continues at done. Empty content succeeds
// without a call.
bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OwnedByUserOrRoot(const struct stat& info) {
  return info.st_uid == geteuid() || info.st_uid == 0;
}

std::string ModeText(const struct stat& info) {
  char mode[8];
  // The mask drops the file type but keeps the sticky and set-id bits: 0100664 prints as "0664", a
  // sticky folder as "1777".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return mode;
}

// The prefixes of an absolute path: "/", "/a", "/a/b", ...
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> prefixes{"/"};
  std::string current;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    // Doubled and trailing slashes yield empty parts, which are skipped: "/a//b/" gives "/", "/a"
    // and "/a/b".
    if (!part.empty()) {
      current += "/" + part;
      prefixes.push_back(current);
    }
    start = end + 1;
  }
  return prefixes;
}

// The rule along a path that holds no symbolic link (as realpath gives it).
bool CheckResolved(const std::string& shown, const std::string& resolved, std::string& reason) {
  const std::vector<std::string> parts = Prefixes(resolved);
  // All parts are read before any is judged, because the mode rule for one part needs the owner of
  // the next.
  std::vector<struct stat> infos(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (lstat(parts[i].c_str(), &infos[i]) != 0) {
      reason = shown + " is refused: " + parts[i] + " cannot be read: " + SystemWords(errno);
      return false;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!OwnedByUserOrRoot(infos[i])) {
      reason = shown + " is refused: " + parts[i] + " belongs to user id " +
               std::to_string(infos[i].st_uid);
      return false;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const struct stat& info = infos[i];
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      // In a sticky folder only the owner of an entry may remove or rename
      // it, so the user's own next part cannot be swapped.
      const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
      // The last part has no next one, so /tmp itself is refused, while the user's own /tmp/x gets
      // past this folder. A next part owned by root does not satisfy the exception either.
      const bool nextIsUsers = i + 1 < parts.size() && infos[i + 1].st_uid == geteuid();
      if (!sticky || !nextIsUsers) {
        reason = shown + " is refused: " + parts[i] + " is writable by " +
                 ((info.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
                 ModeText(info) + ")";
        return false;
      }
    }
  }
  const struct stat& last = infos.back();
  // Folders are exempt, since many file systems count a folder's own "." and its subfolders as
  // links.
  if (!S_ISDIR(last.st_mode) && last.st_nlink > 1) {
    reason = shown + " is refused: it has " + std::to_string(last.st_nlink) + " links";
    return false;
  }
  return true;
}

bool Resolve(const std::string& shown, const std::string& path, std::string& resolved,
             std::string& reason) {
  // With a null buffer realpath allocates the result, which must be freed here. It needs an
  // existing path, so a missing file is refused.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    reason = shown + " is refused: it cannot be resolved: " + SystemWords(errno);
    return false;
  }
  resolved = real;
  std::free(real);
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode,
                         std::string& reason) {
  reason.clear();
  if (path.empty() || path.back() == '/') {
    reason = "'" + path + "' names no file";
    return false;
  }
  struct stat info {};
  // A missing target is fine, as the rename creates it; any other lstat failure stops the write
  // before a temporary file exists.
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      reason = path + " is a symbolic link";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      reason = path + " is not a regular file";
      return false;
    }
    if (info.st_uid != geteuid()) {
      reason = path + " belongs to another user";
      return false;
    }
  } else if (errno != ENOENT) {
    reason = path + " cannot be read: " + SystemWords(errno);
    return false;
  }
  const size_t slash = path.rfind('/');
  // "a.json" gives ".", "/a.json" gives "/", and "/srv/a.json" gives "/srv". Staying in the
  // target's folder matters because rename cannot cross file systems.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = TemporaryName(folder == "/" ? "" : folder, base);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              static_cast<mode_t>(mode));
    // Only a name already taken is worth another try; O_EXCL guarantees that the file opened is a
    // new one.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = "cannot write " + path + ": " + SystemWords(errno);
    return false;
  }
  // Exactly the mode asked for, whatever the umask.
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  // Saved at once, because close and remove may overwrite errno before the reason is built.
  int error = errno;
  // close can report a late write error. It counts only when nothing failed earlier, so the first
  // cause is the one reported.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    std::remove(temporary.c_str());
    reason = "cannot write " + path + ": " + SystemWords(error);
    return false;
  }
  // The rename itself survives a crash only once the folder is flushed.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the target is already replaced, so a failure to open or flush the folder does not turn
  // the result into false.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool CheckPrivatePath(const std::string& path, std::string& reason) {
  if (path.empty()) {
    reason = "an empty path is refused";
    return false;
  }
  std::string absolute = path;
  // A relative path is completed so that the folders above the current one are checked too.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      reason = path + " is refused: the current folder cannot be read: " + SystemWords(errno);
      return false;
    }
    absolute = std::string(cwd) + "/" + path;
  }
  // A link on the way is checked as itself, where it lies: whoever may
  // change it chooses what the path leads to.
  for (const std::string& part : Prefixes(absolute)) {
    struct stat info {};
    // A part that cannot be read is passed over here; the final Resolve needs the whole path and
    // reports the failure.
    if (lstat(part.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    if (!OwnedByUserOrRoot(info)) {
      reason = path + " is refused: " + part + " is a symbolic link owned by user id " +
               std::to_string(info.st_uid);
      return false;
    }
    // For "/a/link" this is "/a"; for "/link" it is empty, which the call below turns into "/".
    const std::string folder = part.substr(0, part.rfind('/'));
    std::string resolvedFolder;
    if (!Resolve(path, folder.empty() ? "/" : folder, resolvedFolder, reason) ||
        !CheckResolved(path, resolvedFolder, reason)) {
      return false;
    }
  }
  std::string resolved;
  // The loop judged only the links and their folders; this judges the place they finally lead to,
  // or the plain path when there are none.
  return Resolve(path, absolute, resolved, reason) && CheckResolved(path, resolved, reason);
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content,
                     std::string& reason) {
  return Read(path, maxBytes, true, content, reason);
}

bool CheckRegularFile(const std::string& path, size_t maxBytes, std::string& reason) {
  std::string none;
  // With keep false the bytes are still read and counted, so read errors and growth past the limit
  // show up, while none stays empty.
  return Read(path, maxBytes, false, none, reason);
}

}  // namespace FileUtil

}  // namespace OracleVMSDKWrapper::Platform
