// Runs one text through every text-level reader of the library and checks
// the promises each reader makes about its result. Shared by the corpus test
// and the fuzz targets, so a fuzz finding replays as an ordinary test. Each
// function returns the broken promises, one line each (empty: all held);
// a crash or a sanitizer report is the other way a reader can fail.
#pragma once

#include <string>
#include <vector>

namespace ovmtest {

// ParseObject of every record type, ParseList and ParseIdList of every list
// type, and SerializeObject of every record that was read.
std::vector<std::string> CheckParserReaders(const std::string& text);

// Unserialize as object and as array, every getter on every key of every
// object found at any depth, the find functions, ReadArrayObjects against
// Unserialize, and Serialize back.
std::vector<std::string> CheckJsonUtil(const std::string& text);

// COracleVMErrorHandler::FromFailedRequest reading the text as a
// manager's error document.
std::vector<std::string> CheckErrorDocument(const std::string& text);

// The three above together.
std::vector<std::string> CheckEveryReader(const std::string& text);

}  // namespace ovmtest
