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
// type, SerializeObject of every record that was read, and the list
// readings compared below.
std::vector<std::string> CheckParserReaders(const std::string& text);

// ParseList and ParseIdList of every list type, reading straight into
// records and through element trees: the same result, records and log
// lines. Run on the text, and on the text as the one and the two elements
// of a list, so that a single document is read as a list element too.
std::vector<std::string> CheckListReadingsAgree(const std::string& text);

// The same comparison on a list text the manager serves for managerType
// ("Vm"), for its record type alone, and a failure for each reading that
// did not read it straight: a text without faults needs no tree.
std::vector<std::string> CheckStraightList(const std::string& managerType, const std::string& text);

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
