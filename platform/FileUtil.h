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

}  // namespace FileUtil

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
