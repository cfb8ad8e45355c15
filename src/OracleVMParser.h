// The parser that reads the manager's records (OracleVMRecords.h) from its
// JSON and writes request bodies from them. A parser keeps no state between
// calls beyond its log; use one per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "JsonUtil.h"
#include "OracleVMExport.h"
#include "OracleVMRecords.h"
#include "OracleVMSettings.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

using JsonUtil::mArray;
using JsonUtil::mObject;
using JsonUtil::mValue;

// The record types each text-level template serves, written once: the
// parser instantiates exactly these, and the queries and the tests walk the
// same lists. X is called once per type.
// clang-format off
#define ORACLEVMSDKWRAPPER_OBJECT_RECORDS(X) \
  X(SManagerInfoLib) X(SJobInfoLib) X(SErrorInfoLib) X(SPoolInfoLib) X(SHostInfoLib) \
  X(SVMInfoLib) X(SRepositoryInfoLib) X(SFileSystemInfoLib) X(SFileServerInfoLib) \
  X(SNetworkInfoLib) X(SDiskMappingInfoLib) X(SDiskInfoLib) X(SStorageElementInfoLib) \
  X(SVMNetworkCardInfoLib) X(SVMCloneDefinitionInfoLib)
#define ORACLEVMSDKWRAPPER_LIST_RECORDS(X) \
  X(SManagerInfoLib) X(SPoolInfoLib) X(SHostInfoLib) X(SVMInfoLib) \
  X(SVMCloneDefinitionInfoLib) X(SRepositoryInfoLib) X(SNetworkInfoLib) \
  X(SFileSystemInfoLib) X(SFileServerInfoLib) X(SDiskMappingInfoLib) X(SDiskInfoLib) \
  X(SStorageElementInfoLib) X(SVMNetworkCardInfoLib) X(SJobInfoLib)
#define ORACLEVMSDKWRAPPER_ID_LIST_RECORDS(X) \
  X(SIdInfoLib) X(SPoolInfoLib) X(SHostInfoLib) X(SVMInfoLib) X(SRepositoryInfoLib) \
  X(SNetworkInfoLib)
// clang-format on

// Reads manager JSON into records and writes request bodies from them.
// The text-level operations never throw: an unreadable text, or a reference
// or list member of the wrong kind, is logged as an Error line and reported
// as false. A text, number or boolean member of another kind (or a number
// its field cannot hold) leaves the field empty with a Warning line.
class COracleVMParser {
 public:
  COracleVMParser();
  // Logging to the agent's sink (OracleVMFacilities::log).
  explicit COracleVMParser(const DebugLog::Sink& log);
  ~COracleVMParser();

  // Text level. A text that is not JSON of the expected kind, or a member of
  // the wrong kind, gives false and one Error line ("Exception parsing json
  // object - ..." or "... json list - ...", with the whole text). After a
  // failed ParseObject the fields read before the fault keep their new
  // values; a failed ParseList or ParseIdList leaves the list as it was,
  // never with the records read before the fault. ParseList skips, with a Warning,
  // the elements that are no object and those whose "id" is no object.
  // SerializeObject replaces the text and never fails.
  template <class T>
  bool ParseObject(const std::string& text, T& record);
  // The most array elements, nested ones included, that one text may hold
  // (nOracleVMMaxListElements); 0: no bound. A text holding more is
  // refused before more records are made of it.
  void SetMaxListElements(size_t most);
  // Why the last text-level read failed, for the error text.
  enum class ListFault { kNone, kNotAList, kTooManyElements, kNoObject, kBadElement, kOutOfMemory };
  ListFault LastListFault() const;
  size_t MaxListElements() const { return maxListElements; }
  // How ParseList and ParseIdList read a list: straight into records, with
  // the element trees reading any text that holds more than records (the
  // default), or always through the element trees. Both give the same
  // records, failures and log lines; the second is slower.
  enum class ListReading { kStream, kTrees };
  void SetListReading(ListReading how);
  template <class T>
  bool ParseList(const std::string& text, std::vector<T>& records);
  // Whether a list text may be handed on as it is: a JSON array within the
  // bound above. The fault as for ParseList when not; nothing is kept.
  bool CheckList(const std::string& text);
  template <class T>
  bool ParseIdList(const std::string& text, std::vector<T>& records);
  template <class T>
  bool SerializeObject(const T& record, std::string& text);

  // Value level. These raise std::runtime_error for a reference or list
  // member of the wrong kind; the text level catches it.
  bool Convert(const mObject& object, SManagerInfoLib& record);
  bool Convert(const mObject& object, SErrorInfoLib& record);
  bool Convert(const mObject& object, SJobInfoLib& record);
  bool Convert(const mObject& object, SPoolInfoLib& record);
  bool Convert(const mObject& object, SHostInfoLib& record);
  bool Convert(const mObject& object, SVMInfoLib& record);
  bool Convert(const mObject& object, SNetworkInfoLib& record);
  bool Convert(const mObject& object, SVMNetworkCardInfoLib& record);
  bool Convert(const mObject& object, SRepositoryInfoLib& record);
  bool Convert(const mObject& object, SFileSystemInfoLib& record);
  bool Convert(const mObject& object, SFileServerInfoLib& record);
  bool Convert(const mObject& object, SDiskMappingInfoLib& record);
  bool Convert(const mObject& object, SDiskInfoLib& record);
  bool Convert(const mObject& object, SStorageElementInfoLib& record);
  bool Convert(const mObject& object, SVMCloneDefinitionInfoLib& record);

  bool Convert(const SVMNetworkCardInfoLib& record, mObject& object);
  bool Convert(const SDiskMappingInfoLib& record, mObject& object);
  bool Convert(const SDiskInfoLib& record, mObject& object);
  bool Convert(const SVMCloneDefinitionInfoLib& record, mObject& object);
  bool Convert(const SVMCloneStorageMappingInfoLib& record, mObject& object);
  bool Convert(const SVMCloneNetworkMappingInfoLib& record, mObject& object);

  template <class T>
  bool ConvertList(const mArray& array, std::vector<T>& records);
  template <class T>
  bool ConvertIdList(const mArray& array, std::vector<T>& records);

  bool ConvertIdInfo(const mObject& object, SIdInfoLib& ref);
  bool ConvertIdInfo(const SIdInfoLib& ref, mObject& object);
  bool ConvertNestedIdInfo(const mObject& object, SIdInfoLib& ref);
  bool ConvertNestedIdInfo(const mObject& object, const std::string& key, SIdInfoLib& ref);
  bool ConvertNestedIdInfo(const SIdInfoLib& ref, mObject& object);
  bool ConvertNestedIdInfo(const SIdInfoLib& ref, const std::string& key, mObject& object);
  std::string GetNestedIdValue(const mObject& object, const std::string& key);
  bool ConvertNestedStringList(const mObject& object, const std::string& key,
                               std::vector<std::string>& list);
  template <class T>
  bool ConvertNestedObject(const mObject& object, const std::string& key, T& record);
  template <class T>
  bool ConvertNestedIdList(const mObject& object, const std::string& key, std::vector<T>& records);

 private:
  DebugLog debugLog;
  size_t maxListElements = OracleVMSettings().maxListElements;
  ListFault listFault = ListFault::kNone;
  ListReading listReading = ListReading::kStream;
};

}  // namespace OracleVMSDKWrapper
