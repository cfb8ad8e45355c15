// The manager session kept between runs: its cookies in one file per
// manager and user in the user's cache folder, so that scripts calling
// ovmctl in a loop use one session instead of opening one per run. The
// credentials are never written.
#pragma once

#include <string>
#include <vector>

namespace ovmctl {

class SessionCache {
 public:
  // The file for this manager ("host" or "host:port") and user.
  SessionCache(const std::string& host, const std::string& user);

  // Makes the folder when it is missing (mode 0700) and checks that it is a
  // folder of this user that no one else may enter; false with the reason,
  // or with none when the user has no cache folder (no absolute
  // XDG_CACHE_HOME or HOME).
  bool Open(std::string& why);
  // The cookies kept; none when there is no file. A file that is not this
  // user's, or that others may read, gives none and a reason in why.
  std::vector<std::string> Load(std::string& why);
  // Replaces the file (mode 0600) with these cookies; false with the reason.
  bool Save(const std::vector<std::string>& cookies, std::string& why);
  // Removes the file; forgotten tells whether there was one.
  bool Forget(bool& forgotten, std::string& why);

  // The names the last list of a kind of object ("vm", "disk", ...) showed,
  // for the shell's completion; kept as the session is.
  bool SaveNames(const std::string& kind, const std::vector<std::string>& names);
  // Those names, when they were kept less than maxAgeSecs ago.
  bool LoadNames(const std::string& kind, long maxAgeSecs, std::vector<std::string>& names);

  const std::string& folder() const { return folder_; }
  const std::string& file() const { return file_; }

 private:
  std::string host_;
  std::string user_;
  std::string folder_;  // "" when the user has no cache folder
  std::string file_;
  std::string namesPrefix_;  // the name files: this, then the kind
};

}  // namespace ovmctl
