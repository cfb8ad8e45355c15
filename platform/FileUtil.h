// The one rule for reading a file a program of ours is pointed at (settings,
// passwords, CA certificates, JSON documents, simulator seeds, journal
// records): only a regular file, of at most a stated size, never through a
// symbolic link another user planted, and never blocking on a FIFO or a
// device. A FIFO, /dev/zero or a huge file named by mistake or by an
// attacker neither hangs the reader nor fills its memory.
#pragma once

#include <cstddef>
#include <string>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

namespace FileUtil {

// Settings, passwords, certificates, journal records.
constexpr size_t kSmallFileLimit = 1024 * 1024;
// JSON documents: a VM's configuration, a simulator's seed or saved state
// (a seed of 10,000 VMs takes about 95 MB).
constexpr size_t kDocumentLimit = 256 * 1024 * 1024;

// The whole file into content. False, with a reason that names the path
// ("/x is not a regular file", "/x is larger than 1048576 bytes", "/x is a
// symbolic link owned by another user", "/x cannot be opened: <the system's
// words>"), when the file breaks the rule. The kind is checked on the opened
// file, so a path swapped after the check cannot slip through; at most
// maxBytes + 1 bytes are read, so a file that grows meanwhile is refused too.
// A symbolic link as the last part of the path is followed only when it is
// the caller's own or root's. On failure content is wiped and empty.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content,
                     std::string& reason);

// The same rule for a file another reader opens by its path (a CA file for
// libcurl): true when ReadRegularFile would read it.
bool CheckRegularFile(const std::string& path, size_t maxBytes, std::string& reason);

// The one rule for a file a program of ours writes whole (a saved state, a
// certificate, a cache): the content goes to a new file beside the target,
// made under a name no one can guess with exactly the given mode and never
// through a link, is flushed to the disk, and replaces the target by a
// rename; the folder is flushed too. A reader sees the old file or the new
// one, never half of one, and a kill at any moment loses neither. A target
// that is a symbolic link, not a regular file, or another user's file is
// refused, so a link planted in a shared folder never redirects the write
// and a file another user made in advance never stays theirs. False, with a
// reason that names the path, and nothing left behind, on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode,
                         std::string& reason);

// Whether only the user (or root) could have put path there as it is: the
// file or folder and every folder from the root down to it belong to the
// user or root, and none is writable by group or others, except a folder
// with the sticky bit (such as /tmp) whose next part down belongs to the
// user. A symbolic link on the way must be the user's or root's, in a
// folder that passes the same rule, and what it leads to is checked too.
// A file with more than one link is refused: another name of it may sit
// where others can reach it. False, with a reason naming the path and the
// part at fault ("/x is refused: /x/y belongs to user id 1001").
bool CheckPrivatePath(const std::string& path, std::string& reason);

}  // namespace FileUtil

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
