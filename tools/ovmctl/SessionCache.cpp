#include "SessionCache.h"

#include <OracleVMSDKWrapper/FileUtil.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <system_error>

using namespace OracleVMSDKWrapper;

namespace ovmctl {
namespace {

// A session file holds a few cookie lines; more is no file of ours.
const size_t kMostBytes = 64 * 1024;
// The same bound on what is saved and what is loaded: a session saved is a
// session loaded.
const size_t kMostCookies = 64;
const char kHeader[] = "# ovmctl session cookies of ";

std::string SystemWords() { return std::error_code(errno, std::generic_category()).message(); }

// The XDG base directory rule: a relative XDG_CACHE_HOME is ignored.
std::string CacheHome() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.cache";
}

// The file's name: what the host and the user are may be any text, so
// they are named by their digest.
std::string FileName(const std::string& prefix, const std::string& host, const std::string& user) {
  const std::string key = host + "\n" + user;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name = prefix;
  for (unsigned int i = 0; i < length; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0xf];
  }
  return name;
}

// A folder or file of this user, no symbolic link, that no one else may
// read or write; "" when it is, else what is wrong.
std::string NotPrivate(const struct stat& info, bool folder) {
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return folder ? "is not a folder" : "is not a regular file";
  }
  if (info.st_uid != geteuid()) return "belongs to another user";
  if ((info.st_mode & 077) != 0) {
    return std::string("may be used by others (its mode must be ") + (folder ? "0700" : "0600") +
           ")";
  }
  return "";
}

}  // namespace

SessionCache::SessionCache(const std::string& host, const std::string& user)
    : host_(host), user_(user) {
  const std::string home = CacheHome();
  if (home.empty()) return;
  folder_ = home + "/ovmctl";
  file_ = folder_ + "/" + FileName("session-", host, user);
  namesPrefix_ = folder_ + "/" + FileName("names-", host, user) + "-";
}

namespace {

// A name fit for a line of the file: no control. The completion quotes
// what it offers, so spaces and the shell's characters may stay.
bool Completable(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool SessionCache::SaveNames(const std::string& kind, const std::vector<std::string>& names) {
  std::string content;
  for (const std::string& name : names) {
    if (Completable(name)) content += name + "\n";
  }
  std::string why;
  return FileUtil::WriteFileAtomically(namesPrefix_ + kind, content, 0600, why);
}

bool SessionCache::LoadNames(const std::string& kind, long maxAgeSecs,
                             std::vector<std::string>& names) {
  names.clear();
  const std::string path = namesPrefix_ + kind;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !NotPrivate(info, false).empty()) return false;
  if (time(nullptr) - info.st_mtime >= maxAgeSecs) return false;
  std::string content, why;
  if (!FileUtil::ReadRegularFile(path, kMostBytes * 16, content, why)) return false;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (Completable(line)) names.push_back(line);
  }
  return true;
}

bool SessionCache::Open(std::string& why) {
  // Without a home there is nowhere to keep it, as for the journal.
  if (folder_.empty()) return false;
  const std::string home = folder_.substr(0, folder_.rfind('/'));
  // The cache home as the XDG rule makes it, then ours in it.
  if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make the folder " + home + ": " + SystemWords();
    return false;
  }
  if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make the folder " + folder_ + ": " + SystemWords();
    return false;
  }
  struct stat info {};
  if (lstat(folder_.c_str(), &info) != 0) {
    why = "cannot read the folder " + folder_ + ": " + SystemWords();
    return false;
  }
  const std::string wrong = NotPrivate(info, true);
  if (!wrong.empty()) {
    why = "the folder " + folder_ + " " + wrong;
    return false;
  }
  return true;
}

std::vector<std::string> SessionCache::Load(std::string& why) {
  std::vector<std::string> cookies;
  struct stat info {};
  if (lstat(file_.c_str(), &info) != 0) {
    if (errno != ENOENT) why = "cannot read " + file_ + ": " + SystemWords();
    return cookies;
  }
  const std::string wrong = NotPrivate(info, false);
  if (!wrong.empty()) {
    why = file_ + " " + wrong;
    return cookies;
  }
  std::string content;
  if (!FileUtil::ReadRegularFile(file_, kMostBytes, content, why)) {
    why = file_ + " " + why;
    return cookies;
  }
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    if (cookies.size() == kMostCookies) {
      why = file_ + " holds more than " + std::to_string(kMostCookies) + " cookies";
      cookies.clear();
      break;
    }
    cookies.push_back(line);
  }
  // The cookies are secrets: no stray copy of the file stays behind.
  explicit_bzero(&content[0], content.size());
  return cookies;
}

bool SessionCache::Save(const std::vector<std::string>& cookies, std::string& why) {
  if (cookies.size() > kMostCookies) {
    why = "the manager set more than " + std::to_string(kMostCookies) +
          " cookies; the session is not kept";
    return false;
  }
  std::string content =
      std::string(kHeader) + user_ + " at " + host_ + "; ovmctl logout forgets them\n";
  for (const std::string& cookie : cookies) content += cookie + "\n";
  const bool written = FileUtil::WriteFileAtomically(file_, content, 0600, why);
  explicit_bzero(&content[0], content.size());
  return written;
}

bool SessionCache::Forget(bool& forgotten, std::string& why) {
  forgotten = false;
  if (file_.empty()) return true;
  if (unlink(file_.c_str()) == 0) {
    forgotten = true;
    return true;
  }
  if (errno == ENOENT) return true;
  why = "cannot remove " + file_ + ": " + SystemWords();
  return false;
}

}  // namespace ovmctl
