// Reading the small files the library and its tools are pointed at
// (settings, passwords): only a regular file, and only a bounded size, so
// that a FIFO, a device or a huge file named by mistake or by an attacker
// neither blocks the reader nor fills its memory.
#pragma once

#include <cstddef>
#include <string>

namespace FileUtil {

// The most a settings or password file may hold.
constexpr size_t kSmallFileLimit = 1024 * 1024;

// The whole file into content. False, with reason ("is not a regular
// file", "is larger than 1048576 bytes", or the system's words), when it
// cannot be opened, is no regular file (checked on the opened file, never
// blocking on a FIFO) or holds more than maxBytes.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content,
                     std::string& reason);

}  // namespace FileUtil
