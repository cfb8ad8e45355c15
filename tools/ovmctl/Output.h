// ovmctl's output: aligned fields and tables for people, JSON for scripts.
// The JSON of a record holds every member of it, under the member's name,
// as the library holds it.
#pragma once

#include <OracleVMSDKWrapper/OracleVMWrapper.h>

#include <boost/json.hpp>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace ovmctl {

// A text from the manager or the library as it may reach a terminal: its
// secrets hidden and its control characters (C0, DEL, C1, and so the start
// of every escape sequence) shown escaped, "\x1b" for ESC. Every value
// printed for people goes through it; PrintFields, PrintTable, RefText and
// OrDash apply it themselves. JSON output has its secrets hidden and every
// control, DEL, C1 and bidirectional ones included, written as "\uXXXX".
std::string Shown(const std::string& text);
// The same for a text of many lines, whose line breaks are kept.
std::string ShownLines(const std::string& text);

// A table cell longer than this many characters is cut, its end an
// ellipsis, so that one long name cannot widen every row (--wide: 0, whole).
// Fields, tree lines and references are cut alike; JSON never is.
constexpr size_t kTableCellWidth = 64;
void SetTableCellWidth(size_t columns);
// A shown text cut to that width, its end an ellipsis.
std::string Cut(const std::string& shown);

// A label and its value; a value is shown and cut, unless `whole` says it is
// built of parts already shown and cut each (a list of names), so that a
// list is never cut as one text.
struct Field {
  std::string label;
  std::string value;
  bool whole = false;
};
void PrintFields(const std::vector<Field>& fields);
// The texts shown and cut each, joined by the separator; "-" for none.
std::string ShownList(const std::vector<std::string>& texts, const std::string& separator);
void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);
void PrintJson(const boost::json::value& value);
// The same without the line's end: a part of a longer text.
void PrintJsonText(boost::json::value value);
// One id on a line of its own, for -q.
void PrintId(const std::string& id);

// "10G", "1.5G", "512M", "0": bytes in binary units, as ovmctl reads them.
std::string FormatSize(uint64_t bytes);
// A reference as people read it: its name, else its id, else "-"; shown and cut.
std::string RefText(const OracleVMSDKWrapper::SIdInfoLib& ref);
// The text shown and cut, or "-" for an empty one.
std::string OrDash(const std::string& text);

// People's views shared by several nouns.
void PrintVm(const OracleVMSDKWrapper::SVMInfoLib& vm, bool disks, bool nics);
void PrintVmDisks(const OracleVMSDKWrapper::SVMInfoLib& vm);
void PrintNics(const std::vector<OracleVMSDKWrapper::SVMNetworkCardInfoLib>& nics);
void PrintDisk(const OracleVMSDKWrapper::SDiskInfoLib& disk);

// A reference; null for an absent one (nothing of it known).
boost::json::value ToJson(const OracleVMSDKWrapper::SIdInfoLib& ref);
// A reference of which only part is known (an object already gone, named
// by its id): the members known, the others null.
boost::json::value ToJsonKnown(const OracleVMSDKWrapper::SIdInfoLib& ref);
boost::json::object ToJson(const OracleVMSDKWrapper::SManagerInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SErrorInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SJobInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SDiskMappingInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SDiskInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SStorageElementInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SFileServerInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SFileSystemInfoLib& record);
// props (VM_PROP_*) says what was read: a list of references is always
// written as references, the records a flag read in full go in a member of
// their own, and members not read are left out.
boost::json::object ToJson(const OracleVMSDKWrapper::SRepositoryInfoLib& record,
                           OracleVMSDKWrapper::UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL);
boost::json::object ToJson(const OracleVMSDKWrapper::SVMNetworkCardInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SVMInfoLib& record,
                           OracleVMSDKWrapper::UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL);
boost::json::object ToJson(const OracleVMSDKWrapper::SHostInfoLib& record,
                           OracleVMSDKWrapper::UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL);
boost::json::object ToJson(const OracleVMSDKWrapper::SPoolInfoLib& record,
                           OracleVMSDKWrapper::UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL);
boost::json::object ToJson(const OracleVMSDKWrapper::SNetworkInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SVMCloneDefinitionInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SVMCloneStorageMappingInfoLib& record);
boost::json::object ToJson(const OracleVMSDKWrapper::SVMCloneNetworkMappingInfoLib& record);

// Records of a type whose reading no props select.
template <class T>
boost::json::object ToJson(const T& record, OracleVMSDKWrapper::UINT64) {
  return ToJson(record);
}

boost::json::array ToJsonList(const std::vector<std::string>& texts);
template <class T>
boost::json::array ToJsonList(const std::vector<T>& records) {
  boost::json::array array;
  for (const T& record : records) array.push_back(ToJson(record));
  return array;
}
template <class T>
boost::json::array ToJsonList(const std::vector<T>& records, OracleVMSDKWrapper::UINT64 props) {
  boost::json::array array;
  for (const T& record : records) array.push_back(ToJson(record, props));
  return array;
}
// A list of records written as its references under refsKey, and, when the
// records were read in full, those (as props read them) under fullKey: a
// member keeps one shape of element whatever was read.
template <class T>
void PutRecords(boost::json::object& out, const char* refsKey, const char* fullKey,
                const std::vector<T>& records, bool full, OracleVMSDKWrapper::UINT64 props) {
  boost::json::array refs;
  for (const T& record : records) refs.push_back(ToJson(record.id));
  out[refsKey] = std::move(refs);
  if (full) out[fullKey] = ToJsonList(records, props);
}

// How a list is shown: a table, one JSON list (--json), or ids (-q).
enum class ListView { Table, Json, Ids };

// A list command's answer: the records as a JSON list (read as props
// says), their ids one a line, or a table with the row rowOf makes of each.
template <class T, class RowOf>
void PrintList(ListView view, const std::vector<T>& records, const std::vector<std::string>& header,
               RowOf rowOf, OracleVMSDKWrapper::UINT64 props = OracleVMSDKWrapper::VM_PROP_ALL) {
  if (view == ListView::Json) {
    // A record at a time, so that a list as long as the element bound lets
    // through is never held again whole, as a tree and as its text.
    std::cout << '[';
    for (size_t at = 0; at < records.size(); ++at) {
      if (at > 0) std::cout << ',';
      PrintJsonText(ToJson(records[at], props));
    }
    std::cout << "]\n";
    return;
  }
  if (view == ListView::Ids) {
    for (const T& record : records) PrintId(record.id.value);
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const T& record : records) rows.push_back(rowOf(record));
  PrintTable(header, rows);
}

}  // namespace ovmctl
