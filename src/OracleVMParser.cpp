#include "OracleVMParser.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "Redaction.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

namespace {

using JsonUtil::Key;

// Lookups that point into the document instead of copying out of it.
const mObject* ObjectMember(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr ? value->if_object() : nullptr;
}

const mArray* ArrayMember(const mObject& object, Key key) {
  const mValue* value = object.if_contains(key);
  return value != nullptr ? value->if_array() : nullptr;
}

// Field-kind readers, one line of a record reader each. Absent and null
// give the field's empty value; a member of another kind than its field's,
// or a number its field cannot hold, gives the empty value too and is told
// in a Warning, never read as something else ("4096" is no memory, 7 no run
// state, 4096.5 no count of MiB).
void Ignored(Key key, const mValue& value, const char* why) {
  DebugLog().Warning(OVM_FUNC, "Member [%.*s] holds %s, %s; ignored", static_cast<int>(key.size()),
                     key.data(), Redaction::Quote(JsonUtil::Serialize(value)).c_str(), why);
}

// The member under key when fits takes it, else nullptr (told when it is
// neither absent nor null).
template <class Fits>
const mValue* MemberOfKind(const mObject& object, Key key, Fits fits, const char* kind) {
  const mValue* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (fits(*value)) return value;
  Ignored(key, *value, kind);
  return nullptr;
}

std::string TextOf(const boost::json::string& text) {
  return std::string(text.data(), text.size());
}

void ReadString(const mObject& object, Key key, std::string& field) {
  const mValue* value = MemberOfKind(
      object, key, [](const mValue& v) { return v.is_string(); }, "not a text");
  field = value != nullptr ? TextOf(value->get_string()) : std::string();
}

// A code the manager writes as a whole number or as a text ("errorCode": 2):
// its text either way.
void ReadCode(const mObject& object, Key key, std::string& field) {
  const mValue* value = MemberOfKind(
      object, key, [](const mValue& v) { return v.is_string() || v.is_int64() || v.is_uint64(); },
      "not a code");
  field = value == nullptr     ? std::string()
          : value->is_string() ? TextOf(value->get_string())
                               : JsonUtil::Serialize(*value);
}

void ReadBool(const mObject& object, Key key, bool& field) {
  const mValue* value = MemberOfKind(
      object, key, [](const mValue& v) { return v.is_bool(); }, "not a boolean");
  field = value != nullptr && value->get_bool();
}

// Whether a JSON number, truncated toward zero, lies within [least, most].
// Every most used is 2^k - 1, so most + 1 is exact as a double.
template <class T>
bool WithinRange(const mValue& value, T most) {
  const T least = std::numeric_limits<T>::min();
  if (const int64_t* i = value.if_int64()) {
    return *i >= static_cast<int64_t>(least) &&
           (*i < 0 || static_cast<uint64_t>(*i) <= static_cast<uint64_t>(most));
  }
  if (const uint64_t* u = value.if_uint64()) {
    return *u <= static_cast<uint64_t>(most);
  }
  const double whole = std::trunc(value.get_double());
  return whole >= static_cast<double>(least) && whole < static_cast<double>(most) + 1.0;
}

int32_t NumberOf(const mObject& object, Key key, int32_t) {
  return JsonUtil::GetIntValue(object, key);
}
int64_t NumberOf(const mObject& object, Key key, int64_t) {
  return JsonUtil::GetInt64Value(object, key);
}
uint64_t NumberOf(const mObject& object, Key key, uint64_t) {
  return JsonUtil::GetUInt64Value(object, key);
}

// Whether a fraction is cut off toward zero or refuses the member.
enum class Fraction { kRefused, kCut };

// An integer member: a number outside its range, or with a fraction, keeps
// the empty value and is told, never saturated, wrapped or rounded.
template <class T>
void ReadNumber(const mObject& object, Key key, T& field, T most = std::numeric_limits<T>::max(),
                Fraction fraction = Fraction::kRefused) {
  field = 0;
  const mValue* value = MemberOfKind(
      object, key, [](const mValue& v) { return v.is_number(); }, "not a number");
  if (value == nullptr) return;
  if (fraction == Fraction::kRefused && value->is_double() &&
      std::trunc(value->get_double()) != value->get_double()) {
    Ignored(key, *value, "not a whole number");
  } else if (!WithinRange(*value, most)) {
    Ignored(key, *value, "outside the range of its kind");
  } else {
    field = NumberOf(object, key, field);
  }
}

void ReadInt(const mObject& object, Key key, int32_t& field) { ReadNumber(object, key, field); }

void ReadInt64(const mObject& object, Key key, int64_t& field) { ReadNumber(object, key, field); }

void ReadUInt64(const mObject& object, Key key, uint64_t& field) { ReadNumber(object, key, field); }

// A real number the record holds as an integer, its fraction cut off.
void ReadCutToInt(const mObject& object, Key key, int32_t& field) {
  ReadNumber(object, key, field, std::numeric_limits<int32_t>::max(), Fraction::kCut);
}

// Memory in MiB: at most what is still a count of bytes in 64 bits.
void ReadMiB(const mObject& object, Key key, uint64_t& field) {
  ReadNumber(object, key, field, std::numeric_limits<uint64_t>::max() >> 20);
}

bool ReadIdObject(const mObject& object, SIdInfoLib& ref) {
  ReadString(object, "name", ref.name);
  ReadString(object, "uri", ref.uri);
  ReadString(object, "value", ref.value);
  ReadString(object, "type", ref.type);
  return true;
}

// The reference under key. Absent: false, null: true, both leaving ref as it
// was; any kind but an object raises std::runtime_error.
bool ReadRef(const mObject& object, Key key, SIdInfoLib& ref) {
  const mValue* value = object.if_contains(key);
  if (value == nullptr) {
    return false;
  }
  if (value->is_null()) {
    return true;
  }
  return ReadIdObject(JsonUtil::AsObject(*value), ref);
}

// Where an id-object element goes: the record's own id, or the reference
// itself for a list of plain references.
SIdInfoLib& IdOf(SIdInfoLib& record) { return record; }

template <class T>
SIdInfoLib& IdOf(T& record) {
  return record.id;
}

// Replaces the list by one record per object element, each holding only its
// id; other elements, null included, are skipped.
template <class T>
bool ReadIdArray(const mArray& array, std::vector<T>& records) {
  records.clear();
  for (const mValue& element : array) {
    if (const mObject* object = element.if_object()) {
      records.emplace_back();  // reading an id object cannot fail
      ReadIdObject(*object, IdOf(records.back()));
    }
  }
  return true;
}

// The id-object array under key; absent, null or another kind keeps the list.
template <class T>
bool ReadRefList(const mObject& object, Key key, std::vector<T>& records) {
  const mArray* array = ArrayMember(object, key);
  return array != nullptr && ReadIdArray(*array, records);
}

// The string array under key, appended to the list. Null elements are
// skipped; an element of any other kind raises std::runtime_error.
bool ReadStringList(const mObject& object, Key key, std::vector<std::string>& list) {
  const mArray* array = ArrayMember(object, key);
  if (array == nullptr) {
    return false;
  }
  for (const mValue& element : *array) {
    if (!element.is_null()) {
      const boost::json::string& text = JsonUtil::AsString(element);
      list.emplace_back(text.data(), text.size());
    }
  }
  return true;
}

// Field-kind writers, one line of a record writer each.
void WriteString(mObject& object, Key key, const std::string& field) {
  object[key] = boost::json::string_view(field);
}

void WriteBool(mObject& object, Key key, bool field) { object[key] = field; }

void WriteInt(mObject& object, Key key, int32_t field) { object[key] = field; }

void WriteUInt64(mObject& object, Key key, uint64_t field) { object[key] = field; }

bool WriteIdObject(const SIdInfoLib& ref, mObject& object) {
  WriteString(object, "name", ref.name);
  WriteString(object, "uri", ref.uri);
  WriteString(object, "value", ref.value);
  WriteString(object, "type", ref.type);
  return true;
}

// A reference as a fresh id object under key, replacing what was there.
bool WriteRef(mObject& object, Key key, const SIdInfoLib& ref) {
  return WriteIdObject(ref, object[key].emplace_object());
}

// Reads one element aside and appends it, so that a record whose reading
// raises is not kept.
template <class T, class Read>
void AppendRecord(std::vector<T>& records, const mObject& element, Read read) {
  T record;
  read(element, record);
  records.push_back(std::move(record));
}

// Reads a JSON array text into a list, element by element; read fills one
// record from one object element. The list changes only when the text is a
// JSON array: it then holds every record, or those read before the element
// whose reading raised. A text of more array elements than maxElements
// (nested ones included) is refused as it is read, and a list whose
// elements are all of another kind than an object is no list of records.
// Failures are logged with the caller's tag and told by fault.
template <class T, class Read>
bool ParseListText(DebugLog& log, const char* tag, const std::string& text, std::vector<T>& records,
                   size_t maxElements, COracleVMParser::ListFault& fault, Read read) {
  using Fault = COracleVMParser::ListFault;
  std::vector<T> readSoFar;
  std::string failure;
  JsonUtil::ArrayRead counts;
  counts.maxElements = maxElements;
  fault = Fault::kNone;
  try {
    if (JsonUtil::ReadArrayObjects(
            text, [&](const mObject& element) { AppendRecord(readSoFar, element, read); },
            JsonUtil::Utf8::Replace, counts)) {
      if (counts.others == 0 || counts.objects > 0) {
        if (counts.others > 0) {
          log.Warning(tag, "%zu of the list's %zu elements are not objects; they were skipped",
                      counts.others, counts.others + counts.objects);
        }
        records = std::move(readSoFar);
        return true;
      }
      fault = Fault::kNoObject;
      failure = StringUtil::Format("none of the list's %zu elements is an object", counts.others);
    } else if (counts.tooManyElements) {
      fault = Fault::kTooManyElements;
      failure = StringUtil::Format("the text holds more than %zu array elements", maxElements);
    } else {
      fault = Fault::kNotAList;
      failure = "text is not a JSON array";
    }
  } catch (const std::bad_alloc&) {
    records = std::move(readSoFar);
    fault = Fault::kOutOfMemory;
    failure = "out of memory (std::bad_alloc)";
  } catch (const std::exception& e) {
    records = std::move(readSoFar);
    fault = Fault::kBadElement;
    failure = e.what();
  }
  log.Error(tag, "Exception parsing json list - %s\n%s", failure.c_str(),
            Redaction::Quote(text).c_str());
  return false;
}

// Adds the elements of every array under value, nested ones included, to
// count; stops once count passes most.
void CountElements(const mValue& value, size_t most, size_t& count);

void CountMemberElements(const mObject& object, size_t most, size_t& count) {
  for (const auto& member : object) {
    if (count > most) return;
    CountElements(member.value(), most, count);
  }
}

void CountElements(const mValue& value, size_t most, size_t& count) {
  if (const mArray* array = value.if_array()) {
    for (const mValue& element : *array) {
      if (++count > most) return;
      CountElements(element, most, count);
    }
  } else if (const mObject* object = value.if_object()) {
    CountMemberElements(*object, most, count);
  }
}

// Whether the arrays under object hold more than most elements (0: no bound).
bool HoldsMoreElements(const mObject& object, size_t most) {
  size_t count = 0;
  if (most != 0) CountMemberElements(object, most, count);
  return count > most && most != 0;
}

}  // namespace

SVMInfoLib::SVMInfoLib() { Construct(); }

SVMInfoLib::SVMInfoLib(const std::string& name, const std::string& idValue) {
  Construct();
  id.name = name;
  id.value = idValue;
}

void SVMInfoLib::Construct() {
  cpuCount = 0;
  memory = 0;
  memoryLimit = 0;
  diskLimit = 0;
}

COracleVMParser::COracleVMParser() {}

COracleVMParser::COracleVMParser(const DebugLog::Sink& log) : debugLog(log) {}

COracleVMParser::~COracleVMParser() {}

void COracleVMParser::SetMaxListElements(size_t most) { maxListElements = most; }

COracleVMParser::ListFault COracleVMParser::LastListFault() const { return listFault; }

// ---- Text level ----

// The document lives in a monotonic arena: it is dropped whole at the end,
// and allocating from an arena is most of what makes parsing fast.
template <class T>
bool COracleVMParser::ParseObject(const std::string& text, T& record) {
  std::string failure;
  listFault = ListFault::kNone;
  try {
    boost::json::monotonic_resource arena;
    mObject object(&arena);
    if (!JsonUtil::Unserialize(text, object, JsonUtil::Utf8::Replace)) {
      failure = "text is not a JSON object";
    } else if (HoldsMoreElements(object, maxListElements)) {
      listFault = ListFault::kTooManyElements;
      failure = StringUtil::Format("the text holds more than %zu array elements", maxListElements);
    } else {
      Convert(object, record);
      return true;
    }
  } catch (const std::bad_alloc&) {
    listFault = ListFault::kOutOfMemory;
    failure = "out of memory (std::bad_alloc)";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  debugLog.Error(OVM_FUNC, "Exception parsing json object - %s\n%s", failure.c_str(),
                 Redaction::Quote(text).c_str());
  return false;
}

// Lists are read element by element, so that a long list never stands whole
// in memory as a document beside its records.
template <class T>
bool COracleVMParser::ParseList(const std::string& text, std::vector<T>& records) {
  return ParseListText(debugLog, OVM_FUNC, text, records, maxListElements, listFault,
                       [this](const mObject& element, T& record) { Convert(element, record); });
}

template <class T>
bool COracleVMParser::ParseIdList(const std::string& text, std::vector<T>& records) {
  return ParseListText(
      debugLog, OVM_FUNC, text, records, maxListElements, listFault,
      [](const mObject& element, T& record) { ReadIdObject(element, IdOf(record)); });
}

bool COracleVMParser::CheckList(const std::string& text) {
  JsonUtil::ArrayRead counts;
  counts.maxElements = maxListElements;
  listFault = ListFault::kNone;
  try {
    if (JsonUtil::ReadArrayObjects(
            text, [](const mObject&) {}, JsonUtil::Utf8::Replace, counts)) {
      return true;
    }
    listFault = counts.tooManyElements ? ListFault::kTooManyElements : ListFault::kNotAList;
  } catch (const std::bad_alloc&) {
    listFault = ListFault::kOutOfMemory;
  }
  const std::string why =
      listFault == ListFault::kTooManyElements
          ? StringUtil::Format("it holds more than %zu array elements", maxListElements)
      : listFault == ListFault::kOutOfMemory ? "out of memory"
                                             : "not a JSON array";
  debugLog.Error(OVM_FUNC, "List text of %zu bytes refused: %s", text.size(), why.c_str());
  return false;
}

template <class T>
bool COracleVMParser::SerializeObject(const T& record, std::string& text) {
  mObject object;
  Convert(record, object);
  text = JsonUtil::Serialize(object);
  return true;
}

// ---- Value level: the framework ----

template <class T>
bool COracleVMParser::ConvertList(const mArray& array, std::vector<T>& records) {
  records.clear();
  records.reserve(array.size());
  for (const mValue& element : array) {
    if (const mObject* object = element.if_object()) {
      AppendRecord(records, *object, [this](const mObject& o, T& record) { Convert(o, record); });
    }
  }
  return true;
}

template <class T>
bool COracleVMParser::ConvertIdList(const mArray& array, std::vector<T>& records) {
  return ReadIdArray(array, records);
}

bool COracleVMParser::ConvertIdInfo(const mObject& object, SIdInfoLib& ref) {
  return ReadIdObject(object, ref);
}

bool COracleVMParser::ConvertIdInfo(const SIdInfoLib& ref, mObject& object) {
  return WriteIdObject(ref, object);
}

bool COracleVMParser::ConvertNestedIdInfo(const mObject& object, SIdInfoLib& ref) {
  return ReadRef(object, "id", ref);
}

bool COracleVMParser::ConvertNestedIdInfo(const mObject& object, const std::string& key,
                                          SIdInfoLib& ref) {
  return ReadRef(object, key, ref);
}

bool COracleVMParser::ConvertNestedIdInfo(const SIdInfoLib& ref, mObject& object) {
  return WriteRef(object, "id", ref);
}

bool COracleVMParser::ConvertNestedIdInfo(const SIdInfoLib& ref, const std::string& key,
                                          mObject& object) {
  return WriteRef(object, key, ref);
}

std::string COracleVMParser::GetNestedIdValue(const mObject& object, const std::string& key) {
  SIdInfoLib ref;
  ReadRef(object, key, ref);
  return ref.value;
}

bool COracleVMParser::ConvertNestedStringList(const mObject& object, const std::string& key,
                                              std::vector<std::string>& list) {
  return ReadStringList(object, key, list);
}

template <class T>
bool COracleVMParser::ConvertNestedObject(const mObject& object, const std::string& key,
                                          T& record) {
  const mObject* inner = ObjectMember(object, key);
  return inner != nullptr && Convert(*inner, record);
}

template <class T>
bool COracleVMParser::ConvertNestedIdList(const mObject& object, const std::string& key,
                                          std::vector<T>& records) {
  return ReadRefList(object, key, records);
}

// ---- Readers, member by member in the documented order ----

bool COracleVMParser::Convert(const mObject& o, SManagerInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "name", r.id.name);  // the top-level name wins over the id object's
  ReadString(o, "description", r.description);
  ReadString(o, "managerUuid", r.managerUuid);
  ReadString(o, "managerVersion", r.managerVersion);
  ReadString(o, "managerRunState", r.managerRunState);
  ReadInt64(o, "managerTime", r.managerTime);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SErrorInfoLib& r) {
  ReadString(o, "message", r.message);
  ReadString(o, "type", r.type);
  ReadCode(o, "errorCode", r.errorCode);
  ReadString(o, "cause", r.cause);
  ReadString(o, "wsErrorCode", r.wsErrorCode);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SJobInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadString(o, "jobRunState", r.jobRunState);
  ReadString(o, "jobSummaryState", r.jobSummaryState);
  ReadBool(o, "done", r.done);
  ReadBool(o, "summaryDone", r.summaryDone);
  ReadBool(o, "jobGroup", r.jobGroup);
  ConvertNestedObject(o, "error", r.error);  // only an object replaces it
  ReadString(o, "progressMessage", r.progressMessage);
  ReadString(o, "latestSummaryProgressMessage", r.latestSummaryProgressMessage);
  ReadString(o, "user", r.user);
  ReadString(o, "abortedByUser", r.abortedByUser);
  ReadInt64(o, "startTime", r.startTime);  // milliseconds: beyond 32 bits
  ReadInt64(o, "endTime", r.endTime);
  ReadRef(o, "resultId", r.resultId);
  ReadRefList(o, "childJobIds", r.childJobIds);
  const auto summary = o.find("summaryDone");
  r.hasSummaryDone = summary != o.end() && summary->value().is_bool();
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SPoolInfoLib& r) {
  ReadRef(o, "id", r.id);
  r.masterServerId = GetNestedIdValue(o, "masterServerId");
  ReadString(o, "virtualIp", r.virtualIp);
  ReadRefList(o, "serverIds", r.serverIds);
  ReadRefList(o, "vmIds", r.vmIds);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SHostInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadString(o, "serverRunState", r.serverRunState);
  ReadString(o, "ipAddress", r.ipAddress);
  ReadString(o, "hostname", r.hostname);
  ReadInt(o, "totalProcessorCores", r.totalProcessorCores);
  ReadInt(o, "populatedProcessorSockets", r.populatedProcessorSockets);
  // A 32-bit product; wrapped through unsigned so that an overflow is defined.
  r.computedCoreCount = static_cast<int32_t>(static_cast<uint32_t>(r.totalProcessorCores) *
                                             static_cast<uint32_t>(r.populatedProcessorSockets));
  ReadCutToInt(o, "processorSpeed", r.processorSpeed);  // kHz, a real number
  ReadMiB(o, "memory", r.memory);
  ReadMiB(o, "usableMemory", r.usableMemory);
  ReadString(o, "ovmVersion", r.ovmVersion);
  ReadString(o, "manufacturer", r.manufacturer);
  ReadString(o, "productName", r.productName);
  ReadRef(o, "serverPoolId", r.serverPoolId);
  ReadRefList(o, "vmIds", r.vmIds);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SVMInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadString(o, "vmRunState", r.vmRunState);
  ReadString(o, "osType", r.osType);
  ReadString(o, "vmDomainType", r.vmDomainType);
  ReadRef(o, "serverId", r.serverId);
  ReadRef(o, "serverPoolId", r.serverPoolId);
  ReadRef(o, "repositoryId", r.repositoryId);
  ReadInt64(o, "cpuCount", r.cpuCount);
  ReadMiB(o, "memory", r.memory);
  ReadMiB(o, "memoryLimit", r.memoryLimit);
  ReadInt(o, "diskLimit", r.diskLimit);
  ReadRefList(o, "vmDiskMappingIds", r.vmDiskMappingIds);
  ReadRefList(o, "virtualNicIds", r.virtualNicIds);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SNetworkInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadRefList(o, "virtualNicIds", r.virtualNicIds);
  ReadRefList(o, "ethernetPortIds", r.ethernetPortIds);
  ReadStringList(o, "roles", r.roles);  // appends
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SVMNetworkCardInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadString(o, "macAddress", r.macAddress);
  ReadBool(o, "locked", r.locked);
  ReadBool(o, "readOnly", r.readOnly);
  ReadString(o, "interfaceName", r.interfaceName);
  ReadRef(o, "vmId", r.vmId);
  ReadRef(o, "networkId", r.networkId);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SRepositoryInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadBool(o, "readOnly", r.readOnly);
  ReadRefList(o, "presentedServerIds", r.presentedServerIds);
  ReadRefList(o, "vmIds", r.vmIds);
  ReadRef(o, "fileSystemId", r.fileSystemId.id);  // the rest of the file system is filled later
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SFileSystemInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadRefList(o, "repositoryIds", r.repositoryIds);
  ReadRefList(o, "fileServerIds", r.fileServerIds);
  ReadString(o, "description", r.description);
  ReadBool(o, "readOnly", r.readOnly);
  ReadUInt64(o, "freeSize", r.freeSize);
  ReadUInt64(o, "size", r.size);
  ReadString(o, "path", r.path);
  ReadBool(o, "shared", r.shared);
  ReadBool(o, "refreshed", r.refreshed);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SFileServerInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadRef(o, "fileServerPluginId", r.fileServerPluginId);
  ReadRefList(o, "fileSystemIds", r.fileSystemIds);
  ReadRefList(o, "adminServerIds", r.adminServerIds);
  ReadString(o, "description", r.description);
  ReadString(o, "name", r.name);
  ReadString(o, "accessHost", r.accessHost);
  ReadString(o, "fileServerType", r.fileServerType);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SDiskMappingInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadRef(o, "vmId", r.vmId);
  ReadRef(o, "virtualDiskId", r.virtualDiskId);
  ReadRef(o, "storageElementId", r.storageElementId);
  ReadBool(o, "readOnly", r.readOnly);
  ReadInt(o, "diskTarget", r.diskTarget);
  ReadString(o, "diskWriteMode", r.diskWriteMode);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SDiskInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadBool(o, "readOnly", r.readOnly);
  ReadString(o, "diskType", r.diskType);
  ReadUInt64(o, "size", r.size);
  ReadUInt64(o, "onDiskSize", r.onDiskSize);
  ReadBool(o, "shareable", r.shareable);
  ReadString(o, "path", r.path);
  ReadRef(o, "repositoryId", r.repositoryId);
  ReadRefList(o, "vmDiskMappingIds", r.vmDiskMappingIds);
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SStorageElementInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadBool(o, "readOnly", r.readOnly);
  ReadString(o, "type", r.type);  // the record's own type; id.type stays the id object's
  ReadUInt64(o, "size", r.size);
  ReadBool(o, "shareable", r.shareable);
  ReadString(o, "page83Id", r.page83Id);
  ReadString(o, "name", r.name);
  ReadBool(o, "thinProvision", r.thinProvision);
  ReadStringList(o, "deviceNames", r.deviceNames);  // appends
  return true;
}

bool COracleVMParser::Convert(const mObject& o, SVMCloneDefinitionInfoLib& r) {
  ReadRef(o, "id", r.id);
  ReadString(o, "description", r.description);
  ReadString(o, "name", r.name);
  ReadBool(o, "readOnly", r.readOnly);
  // The top-level "type" replaces the id object's; without one it is empty.
  ReadString(o, "type", r.id.type);
  ReadRef(o, "vmId", r.vmId);
  ReadRefList(o, "vmCloneStorageMappingIds", r.vmCloneStorageMappingIds);
  ReadRefList(o, "vmCloneNetworkMappingIds", r.vmCloneNetworkMappingIds);
  return true;
}

// ---- Writers, member by member in the documented order ----

bool COracleVMParser::Convert(const SVMNetworkCardInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.id.name);
  if (!r.macAddress.empty()) {
    WriteString(o, "macAddress", r.macAddress);  // the manager picks one otherwise
  }
  WriteRef(o, "vmId", r.vmId);
  WriteRef(o, "networkId", r.networkId);
  return true;
}

bool COracleVMParser::Convert(const SDiskMappingInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.id.name);
  WriteInt(o, "diskTarget", r.diskTarget);
  WriteString(o, "diskWriteMode", r.diskWriteMode);
  WriteRef(o, "vmId", r.vmId);
  WriteRef(o, "virtualDiskId", r.virtualDiskId);
  return true;
}

bool COracleVMParser::Convert(const SDiskInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.id.name);
  WriteBool(o, "shareable", r.shareable);
  WriteUInt64(o, "size", r.size);
  WriteString(o, "diskType", r.diskType);
  WriteRef(o, "repositoryId", r.repositoryId);
  return true;
}

bool COracleVMParser::Convert(const SVMCloneDefinitionInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.name);
  WriteRef(o, "vmId", r.vmId);
  return true;
}

bool COracleVMParser::Convert(const SVMCloneStorageMappingInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.name);
  WriteString(o, "cloneType", r.cloneType);
  WriteRef(o, "vmCloneDefinitionId", r.vmCloneDefinitionId);
  WriteRef(o, "vmDiskMappingId", r.vmDiskMappingId);
  WriteRef(o, "repositoryId", r.repositoryId);
  return true;
}

bool COracleVMParser::Convert(const SVMCloneNetworkMappingInfoLib& r, mObject& o) {
  WriteString(o, "description", r.description);
  WriteString(o, "name", r.name);
  WriteRef(o, "vmCloneDefinitionId", r.vmCloneDefinitionId);
  WriteRef(o, "virtualNicId", r.virtualNicId);
  WriteRef(o, "networkId", r.networkId);
  return true;
}

// ---- The template instances the library uses ----

#define OVM_PARSE_OBJECT(T) template bool COracleVMParser::ParseObject(const std::string&, T&);
ORACLEVMSDKWRAPPER_OBJECT_RECORDS(OVM_PARSE_OBJECT)

#define OVM_LIST(T)                                                              \
  template bool COracleVMParser::ParseList(const std::string&, std::vector<T>&); \
  template bool COracleVMParser::ConvertList(const mArray&, std::vector<T>&);
ORACLEVMSDKWRAPPER_LIST_RECORDS(OVM_LIST)

#define OVM_PARSE_ID_LIST(T) \
  template bool COracleVMParser::ParseIdList(const std::string&, std::vector<T>&);
ORACLEVMSDKWRAPPER_ID_LIST_RECORDS(OVM_PARSE_ID_LIST)

#define OVM_ID_LIST(T)                                                                   \
  template bool COracleVMParser::ConvertIdList(const mArray&, std::vector<T>&);          \
  template bool COracleVMParser::ConvertNestedIdList(const mObject&, const std::string&, \
                                                     std::vector<T>&)
OVM_ID_LIST(SIdInfoLib);
OVM_ID_LIST(SPoolInfoLib);
OVM_ID_LIST(SHostInfoLib);
OVM_ID_LIST(SVMInfoLib);
OVM_ID_LIST(SRepositoryInfoLib);
OVM_ID_LIST(SNetworkInfoLib);
OVM_ID_LIST(SDiskMappingInfoLib);
OVM_ID_LIST(SVMNetworkCardInfoLib);
OVM_ID_LIST(SFileServerInfoLib);
OVM_ID_LIST(SFileSystemInfoLib);

template bool COracleVMParser::ConvertNestedObject(const mObject&, const std::string&,
                                                   SErrorInfoLib&);

#define OVM_SERIALIZE(T) template bool COracleVMParser::SerializeObject(const T&, std::string&)
OVM_SERIALIZE(SDiskInfoLib);
OVM_SERIALIZE(SDiskMappingInfoLib);
OVM_SERIALIZE(SVMNetworkCardInfoLib);
OVM_SERIALIZE(SVMCloneDefinitionInfoLib);
OVM_SERIALIZE(SVMCloneStorageMappingInfoLib);
OVM_SERIALIZE(SVMCloneNetworkMappingInfoLib);

}  // namespace OracleVMSDKWrapper
