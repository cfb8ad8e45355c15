#include "OracleVMParser.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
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

// Whether a fraction is cut off toward zero or refuses the member.
enum class Fraction { kRefused, kCut };

// What an integer field takes: at most `most`, and a fraction refused or cut.
template <class T>
struct NumberRule {
  T most;
  Fraction fraction;
};

constexpr NumberRule<int32_t> kInt{std::numeric_limits<int32_t>::max(), Fraction::kRefused};
constexpr NumberRule<int64_t> kInt64{std::numeric_limits<int64_t>::max(), Fraction::kRefused};
constexpr NumberRule<uint64_t> kUInt64{std::numeric_limits<uint64_t>::max(), Fraction::kRefused};
// A real number the record holds as an integer, its fraction cut off.
constexpr NumberRule<int32_t> kCutToInt{std::numeric_limits<int32_t>::max(), Fraction::kCut};
// Memory in MiB: at most what is still a count of bytes in 64 bits.
constexpr NumberRule<uint64_t> kMiB{std::numeric_limits<uint64_t>::max() >> 20, Fraction::kRefused};

// Why a JSON number does not fit the rule, or nullptr when it does.
template <class T>
const char* Misfit(const mValue& value, const NumberRule<T>& rule) {
  if (rule.fraction == Fraction::kRefused && value.is_double() &&
      std::trunc(value.get_double()) != value.get_double()) {
    return "not a whole number";
  }
  return WithinRange(value, rule.most) ? nullptr : "outside the range of its kind";
}

// A number that fits its field's rule, truncated toward zero.
template <class T>
T Whole(const mValue& value) {
  if (const int64_t* i = value.if_int64()) return static_cast<T>(*i);
  if (const uint64_t* u = value.if_uint64()) return static_cast<T>(*u);
  return static_cast<T>(value.get_double());
}

// An integer member: a number outside its range, or with a fraction, keeps
// the empty value and is told, never saturated, wrapped or rounded.
template <class T>
void ReadNumber(const mObject& object, Key key, T& field, const NumberRule<T>& rule) {
  field = 0;
  const mValue* value = MemberOfKind(
      object, key, [](const mValue& v) { return v.is_number(); }, "not a number");
  if (value == nullptr) return;
  if (const char* why = Misfit(*value, rule)) {
    Ignored(key, *value, why);
  } else {
    field = Whole<T>(*value);
  }
}

// A record's members read from its document tree (TreeReader below).
template <class T>
bool ReadTree(const mObject& object, T& record);

bool ReadIdObject(const mObject& object, SIdInfoLib& ref) { return ReadTree(object, ref); }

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

// ---- The member tables ----
//
// Each record's members, written once, in the documented order. A visitor
// reads them: TreeReader from a document tree, Binder (further below)
// straight from a list text. A member that writes into a reference read
// before it (the manager's top-level "name") comes after it here.

template <class V>
void Members(V& v, SIdInfoLib& r) {
  v.String("name", r.name);
  v.String("uri", r.uri);
  v.String("value", r.value);
  v.String("type", r.type);
}

template <class V>
void Members(V& v, SManagerInfoLib& r) {
  v.Ref("id", r.id);
  v.String("name", r.id.name);  // the top-level name wins over the id object's
  v.String("description", r.description);
  v.String("managerUuid", r.managerUuid);
  v.String("managerVersion", r.managerVersion);
  v.String("managerRunState", r.managerRunState);
  v.Number("managerTime", r.managerTime, kInt64);
}

template <class V>
void Members(V& v, SErrorInfoLib& r) {
  v.String("message", r.message);
  v.String("type", r.type);
  v.Code("errorCode", r.errorCode);
  v.String("cause", r.cause);
  v.String("wsErrorCode", r.wsErrorCode);
}

template <class V>
void Members(V& v, SJobInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.String("jobRunState", r.jobRunState);
  v.String("jobSummaryState", r.jobSummaryState);
  v.Bool("done", r.done);
  v.Bool("summaryDone", r.summaryDone, &r.hasSummaryDone);
  v.Bool("jobGroup", r.jobGroup);
  v.Object("error", r.error);  // only an object replaces it
  v.String("progressMessage", r.progressMessage);
  v.String("latestSummaryProgressMessage", r.latestSummaryProgressMessage);
  v.String("user", r.user);
  v.String("abortedByUser", r.abortedByUser);
  v.Number("startTime", r.startTime, kInt64);  // milliseconds: beyond 32 bits
  v.Number("endTime", r.endTime, kInt64);
  v.Ref("resultId", r.resultId);
  v.RefList("childJobIds", r.childJobIds);
}

template <class V>
void Members(V& v, SPoolInfoLib& r) {
  v.Ref("id", r.id);
  v.RefValue("masterServerId", r.masterServerId);
  v.String("virtualIp", r.virtualIp);
  v.RefList("serverIds", r.serverIds);
  v.RefList("vmIds", r.vmIds);
}

template <class V>
void Members(V& v, SHostInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.String("serverRunState", r.serverRunState);
  v.String("ipAddress", r.ipAddress);
  v.String("hostname", r.hostname);
  v.Number("totalProcessorCores", r.totalProcessorCores, kInt);
  v.Number("populatedProcessorSockets", r.populatedProcessorSockets, kInt);
  v.Number("processorSpeed", r.processorSpeed, kCutToInt);  // kHz, a real number
  v.Number("memory", r.memory, kMiB);
  v.Number("usableMemory", r.usableMemory, kMiB);
  v.String("ovmVersion", r.ovmVersion);
  v.String("manufacturer", r.manufacturer);
  v.String("productName", r.productName);
  v.Ref("serverPoolId", r.serverPoolId);
  v.RefList("vmIds", r.vmIds);
}

template <class V>
void Members(V& v, SVMInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.String("vmRunState", r.vmRunState);
  v.String("osType", r.osType);
  v.String("vmDomainType", r.vmDomainType);
  v.Ref("serverId", r.serverId);
  v.Ref("serverPoolId", r.serverPoolId);
  v.Ref("repositoryId", r.repositoryId);
  v.Number("cpuCount", r.cpuCount, kInt64);
  v.Number("memory", r.memory, kMiB);
  v.Number("memoryLimit", r.memoryLimit, kMiB);
  v.Number("diskLimit", r.diskLimit, kInt);
  v.RefList("vmDiskMappingIds", r.vmDiskMappingIds);
  v.RefList("virtualNicIds", r.virtualNicIds);
}

template <class V>
void Members(V& v, SNetworkInfoLib& r) {
  v.Ref("id", r.id);
  v.RefList("virtualNicIds", r.virtualNicIds);
  v.RefList("ethernetPortIds", r.ethernetPortIds);
  v.StringList("roles", r.roles);  // appends
}

template <class V>
void Members(V& v, SVMNetworkCardInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.String("macAddress", r.macAddress);
  v.Bool("locked", r.locked);
  v.Bool("readOnly", r.readOnly);
  v.String("interfaceName", r.interfaceName);
  v.Ref("vmId", r.vmId);
  v.Ref("networkId", r.networkId);
}

template <class V>
void Members(V& v, SRepositoryInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.Bool("readOnly", r.readOnly);
  v.RefList("presentedServerIds", r.presentedServerIds);
  v.RefList("vmIds", r.vmIds);
  v.Ref("fileSystemId", r.fileSystemId.id);  // the rest of the file system is filled later
}

template <class V>
void Members(V& v, SFileSystemInfoLib& r) {
  v.Ref("id", r.id);
  v.RefList("repositoryIds", r.repositoryIds);
  v.RefList("fileServerIds", r.fileServerIds);
  v.String("description", r.description);
  v.Bool("readOnly", r.readOnly);
  v.Number("freeSize", r.freeSize, kUInt64);
  v.Number("size", r.size, kUInt64);
  v.String("path", r.path);
  v.Bool("shared", r.shared);
  v.Bool("refreshed", r.refreshed);
}

template <class V>
void Members(V& v, SFileServerInfoLib& r) {
  v.Ref("id", r.id);
  v.Ref("fileServerPluginId", r.fileServerPluginId);
  v.RefList("fileSystemIds", r.fileSystemIds);
  v.RefList("adminServerIds", r.adminServerIds);
  v.String("description", r.description);
  v.String("name", r.name);
  v.String("accessHost", r.accessHost);
  v.String("fileServerType", r.fileServerType);
}

template <class V>
void Members(V& v, SDiskMappingInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.Ref("vmId", r.vmId);
  v.Ref("virtualDiskId", r.virtualDiskId);
  v.Ref("storageElementId", r.storageElementId);
  v.Bool("readOnly", r.readOnly);
  v.Number("diskTarget", r.diskTarget, kInt);
  v.String("diskWriteMode", r.diskWriteMode);
}

template <class V>
void Members(V& v, SDiskInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.Bool("readOnly", r.readOnly);
  v.String("diskType", r.diskType);
  v.Number("size", r.size, kUInt64);
  v.Number("onDiskSize", r.onDiskSize, kUInt64);
  v.Bool("shareable", r.shareable);
  v.String("path", r.path);
  v.Ref("repositoryId", r.repositoryId);
  v.RefList("vmDiskMappingIds", r.vmDiskMappingIds);
}

template <class V>
void Members(V& v, SStorageElementInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.Bool("readOnly", r.readOnly);
  v.String("type", r.type);  // the record's own type; id.type stays the id object's
  v.Number("size", r.size, kUInt64);
  v.Bool("shareable", r.shareable);
  v.String("page83Id", r.page83Id);
  v.String("name", r.name);
  v.Bool("thinProvision", r.thinProvision);
  v.StringList("deviceNames", r.deviceNames);  // appends
}

template <class V>
void Members(V& v, SVMCloneDefinitionInfoLib& r) {
  v.Ref("id", r.id);
  v.String("description", r.description);
  v.String("name", r.name);
  v.Bool("readOnly", r.readOnly);
  // The top-level "type" replaces the id object's; without one it is empty.
  v.String("type", r.id.type);
  v.Ref("vmId", r.vmId);
  v.RefList("vmCloneStorageMappingIds", r.vmCloneStorageMappingIds);
  v.RefList("vmCloneNetworkMappingIds", r.vmCloneNetworkMappingIds);
}

// What is made of members once all are read.
template <class T>
void Finish(T&) {}

void Finish(SVMInfoLib& r) {
  // A run state is one of the manager's constants (RUNNING, STOPPED, ...);
  // one sent in another letter case is the same state, and every caller
  // compares and shows one form.
  for (char& c : r.vmRunState) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void Finish(SHostInfoLib& r) {
  // A 32-bit product; wrapped through unsigned so that an overflow is defined.
  r.computedCoreCount = static_cast<int32_t>(static_cast<uint32_t>(r.totalProcessorCores) *
                                             static_cast<uint32_t>(r.populatedProcessorSockets));
}

// Reads the table's members out of a document tree, in the table's order.
class TreeReader {
 public:
  explicit TreeReader(const mObject& object) : o_(object) {}

  void String(Key key, std::string& field) { ReadString(o_, key, field); }
  void Code(Key key, std::string& field) { ReadCode(o_, key, field); }
  // isBool, when given, tells whether the member is a boolean.
  void Bool(Key key, bool& field, bool* isBool = nullptr) {
    ReadBool(o_, key, field);
    if (isBool != nullptr) {
      const mValue* value = o_.if_contains(key);
      *isBool = value != nullptr && value->is_bool();
    }
  }
  template <class T>
  void Number(Key key, T& field, const NumberRule<T>& rule) {
    ReadNumber(o_, key, field, rule);
  }
  void Ref(Key key, SIdInfoLib& ref) { ReadRef(o_, key, ref); }
  // Only the reference's value, as a text field.
  void RefValue(Key key, std::string& field) {
    SIdInfoLib ref;
    ReadRef(o_, key, ref);
    field = std::move(ref.value);
  }
  template <class T>
  void RefList(Key key, std::vector<T>& list) {
    ReadRefList(o_, key, list);
  }
  void StringList(Key key, std::vector<std::string>& list) { ReadStringList(o_, key, list); }
  template <class T>
  void Object(Key key, T& record) {
    if (const mObject* inner = ObjectMember(o_, key)) ReadTree(*inner, record);
  }

 private:
  const mObject& o_;
};

template <class T>
bool ReadTree(const mObject& object, T& record) {
  TreeReader reader(object);
  Members(reader, record);
  Finish(record);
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

// An object element whose "id" is neither an object nor null: no record
// can be told by it, so it is skipped as an element of another kind is.
bool HasIdOfAnotherKind(const mObject& element) {
  const mValue* id = element.if_contains("id");
  return id != nullptr && !id->is_null() && !id->is_object();
}

// Reads a JSON array text into a list, element by element; read fills one
// record from one object element, and an element skip takes is left out.
// The list holds every record read, or is left as it was when the text
// fails: never part of a list. A text of
// more array elements than maxElements (nested ones included) is refused as
// it is read, and a list of no element to read is no list of records.
// Failures are logged with the caller's tag and told by fault.
template <class T, class Read, class Skip>
bool ParseListText(DebugLog& log, const char* tag, const std::string& text, std::vector<T>& records,
                   size_t maxElements, COracleVMParser::ListFault& fault, Read read, Skip skip) {
  using Fault = COracleVMParser::ListFault;
  std::vector<T> readSoFar;
  std::string failure;
  JsonUtil::ArrayRead counts;
  counts.maxElements = maxElements;
  fault = Fault::kNone;
  size_t skipped = 0;
  try {
    if (JsonUtil::ReadArrayObjects(
            text,
            [&](const mObject& element) {
              if (skip(element)) {
                ++skipped;
              } else {
                AppendRecord(readSoFar, element, read);
              }
            },
            JsonUtil::Utf8::Replace, counts)) {
      if (counts.others + skipped == 0 || counts.objects > skipped) {
        if (counts.others > 0) {
          log.Warning(tag, "%zu of the list's %zu elements are not objects; they were skipped",
                      counts.others, counts.others + counts.objects);
        }
        if (skipped > 0) {
          log.Warning(tag,
                      "%zu of the list's %zu elements have an id that is no object; they were "
                      "skipped",
                      skipped, counts.others + counts.objects);
        }
        records = std::move(readSoFar);
        return true;
      }
      fault = Fault::kNoObject;
      failure =
          counts.objects == 0
              ? StringUtil::Format("none of the list's %zu elements is an object", counts.others)
              : StringUtil::Format("none of the list's %zu elements is an object with an id",
                                   counts.others + counts.objects);
    } else if (counts.tooManyElements) {
      fault = Fault::kTooManyElements;
      failure = StringUtil::Format("the text holds more than %zu array elements", maxElements);
    } else {
      fault = Fault::kNotAList;
      failure = "text is not a JSON array";
    }
  } catch (const std::bad_alloc&) {
    fault = Fault::kOutOfMemory;
    failure = "out of memory (std::bad_alloc)";
  } catch (const std::exception& e) {
    fault = Fault::kBadElement;
    failure = e.what();
  }
  // A short excerpt at the default level; the whole at a detail level.
  log.Error(tag, "Exception parsing json list - %s\n%s", failure.c_str(),
            Redaction::Excerpt(text).c_str());
  log.DebugLvl(tag, 2, "The list that failed to parse:\n%s", Redaction::Quote(text).c_str());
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

// ---- Records straight from a list text ----
//
// A list is read into records as its text goes by, without a document tree:
// each open object is a frame whose members are bound, through the same
// table as above, to the fields they fill. This read takes only what it
// can read exactly as the tree readers do and reports any other text as
// irregular: a member of another kind than its field's, a key twice in one
// object, an element that is no object, invalid UTF-8, too many elements,
// no list at all. The caller then reads that text through the trees, which
// tell its warnings and refusals; so both give the same records, refusals
// and warnings on every text, and a regular list costs no tree.

enum class Kind : unsigned char {
  kString,
  kCode,
  kBool,
  kInt32,
  kInt64,
  kUInt64,
  kRef,
  kRefValue,
  kRefList,
  kStringList,
  kObject
};

struct Frame;

struct Binding {
  Key key;
  Kind kind;
  void* field;
  const void* rule;  // numbers: the field's NumberRule
  bool* isBool;      // kBool: told whether the member is a boolean
  int alias;         // kString: the earlier reference binding it writes into, or -1
  SIdInfoLib* (*append)(void* list);         // kRefList: a new element's reference
  void (*bind)(void* record, Frame& frame);  // kObject
};

struct Frame {
  enum class Type { kList, kMembers, kRefs, kStrings };
  static constexpr size_t kMostBindings = 24;

  Type type = Type::kList;
  // kMembers
  Binding bindings[kMostBindings];
  size_t count = 0;
  uint64_t seen = 0;     // bit i: bindings[i]'s member was met
  int current = -1;      // the binding the next value fills; -1: none
  bool unbound = false;  // the table cannot be read this way
  void* record = nullptr;
  void (*finish)(void* record) = nullptr;
  std::string* valueTo = nullptr;  // kRefValue: where the reference's value goes
  SIdInfoLib scratch;              // kRefValue: the reference read
  // kRefs
  void* list = nullptr;
  SIdInfoLib* (*append)(void* list) = nullptr;
  // kStrings
  std::vector<std::string>* strings = nullptr;
};

template <class T>
SIdInfoLib* AppendRef(void* list) {
  auto& records = *static_cast<std::vector<T>*>(list);
  records.emplace_back();
  return &IdOf(records.back());
}

template <class T>
void FinishRecord(void* record) {
  Finish(*static_cast<T*>(record));
}

template <class T>
void BindRecord(void* record, Frame& frame);

// Fills a frame's bindings from a member table.
class Binder {
 public:
  explicit Binder(Frame& frame) : f_(frame) {}

  void String(Key key, std::string& field) {
    if (Binding* b = Add(key, Kind::kString, &field)) b->alias = RefHolding(&field);
  }
  void Code(Key key, std::string& field) { Add(key, Kind::kCode, &field); }
  void Bool(Key key, bool& field, bool* isBool = nullptr) {
    if (Binding* b = Add(key, Kind::kBool, &field)) b->isBool = isBool;
  }
  void Number(Key key, int32_t& field, const NumberRule<int32_t>& rule) {
    if (Binding* b = Add(key, Kind::kInt32, &field)) b->rule = &rule;
  }
  void Number(Key key, int64_t& field, const NumberRule<int64_t>& rule) {
    if (Binding* b = Add(key, Kind::kInt64, &field)) b->rule = &rule;
  }
  void Number(Key key, uint64_t& field, const NumberRule<uint64_t>& rule) {
    if (Binding* b = Add(key, Kind::kUInt64, &field)) b->rule = &rule;
  }
  void Ref(Key key, SIdInfoLib& ref) {
    // A member written into this reference must come after it in the table.
    for (size_t i = 0; i < f_.count; ++i) {
      if (f_.bindings[i].kind == Kind::kString && Inside(f_.bindings[i].field, ref)) {
        f_.unbound = true;
      }
    }
    Add(key, Kind::kRef, &ref);
  }
  void RefValue(Key key, std::string& field) { Add(key, Kind::kRefValue, &field); }
  template <class T>
  void RefList(Key key, std::vector<T>& list) {
    if (Binding* b = Add(key, Kind::kRefList, &list)) b->append = &AppendRef<T>;
  }
  void StringList(Key key, std::vector<std::string>& list) { Add(key, Kind::kStringList, &list); }
  template <class T>
  void Object(Key key, T& record) {
    if (Binding* b = Add(key, Kind::kObject, &record)) b->bind = &BindRecord<T>;
  }

 private:
  static bool Inside(const void* field, const SIdInfoLib& ref) {
    return field == &ref.name || field == &ref.uri || field == &ref.value || field == &ref.type;
  }

  int RefHolding(const std::string* field) const {
    for (size_t i = 0; i < f_.count; ++i) {
      const Binding& b = f_.bindings[i];
      if (b.kind == Kind::kRef && Inside(field, *static_cast<const SIdInfoLib*>(b.field))) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  Binding* Add(Key key, Kind kind, void* field) {
    if (f_.count == Frame::kMostBindings) {
      f_.unbound = true;
      return nullptr;
    }
    Binding& b = f_.bindings[f_.count++];
    b = Binding{key, kind, field, nullptr, nullptr, -1, nullptr, nullptr};
    return &b;
  }

  Frame& f_;
};

// Opens a frame on a record (or a reference) whose table binds its members.
template <class T>
void Open(Frame& frame, T& record, void (*finish)(void*)) {
  frame.type = Frame::Type::kMembers;
  frame.count = 0;
  frame.seen = 0;
  frame.current = -1;
  frame.unbound = false;
  frame.record = &record;
  frame.finish = finish;
  frame.valueTo = nullptr;
  Binder binder(frame);
  Members(binder, record);
}

template <class T>
void BindRecord(void* record, Frame& frame) {
  Open(frame, *static_cast<T*>(record), &FinishRecord<T>);
}

// The empty value a member that is absent, or null, leaves in its field.
void Empty(const Binding& b) {
  switch (b.kind) {
    case Kind::kString:
    case Kind::kCode:
    case Kind::kRefValue:
      static_cast<std::string*>(b.field)->clear();
      break;
    case Kind::kBool:
      *static_cast<bool*>(b.field) = false;
      if (b.isBool != nullptr) *b.isBool = false;
      break;
    case Kind::kInt32:
      *static_cast<int32_t*>(b.field) = 0;
      break;
    case Kind::kInt64:
      *static_cast<int64_t*>(b.field) = 0;
      break;
    case Kind::kUInt64:
      *static_cast<uint64_t*>(b.field) = 0;
      break;
    case Kind::kRef:  // references and lists keep what they hold
    case Kind::kRefList:
    case Kind::kStringList:
    case Kind::kObject:
      break;
  }
}

// Whether a binding's kind passes over a member of another kind, as the
// tree readers do, rather than warn about it or refuse it.
bool Lenient(Kind kind) {
  return kind == Kind::kRefList || kind == Kind::kStringList || kind == Kind::kObject;
}

template <class T>
bool StoreNumber(const Binding& b, const mValue& value) {
  const auto& rule = *static_cast<const NumberRule<T>*>(b.rule);
  if (Misfit(value, rule) != nullptr) return false;
  *static_cast<T*>(b.field) = Whole<T>(value);
  return true;
}

// Events of Boost.JSON's parser, read into the records of one list.
template <class T>
class RecordStream {
 public:
  static constexpr std::size_t max_object_size = mObject::max_size();
  static constexpr std::size_t max_array_size = mArray::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  RecordStream(std::vector<T>& records, bool idsOnly, size_t maxElements)
      : records_(records), idsOnly_(idsOnly), maxElements_(maxElements) {
    frames_.reserve(kMostFrames);
  }

  bool irregular = false;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  bool on_array_begin(boost::json::error_code& ec) {
    if (!Counted(ec)) return false;
    inArray_.push_back(true);
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      Frame* list = Push(ec);
      if (list != nullptr) list->type = Frame::Type::kList;
      return list != nullptr;
    }
    Frame& top = Top();
    switch (top.type) {
      case Frame::Type::kList:
      case Frame::Type::kStrings:
        return Irregular(ec);
      case Frame::Type::kRefs:
        ++skip_;
        return true;
      case Frame::Type::kMembers:
        break;
    }
    const Binding* b = Current(top);
    if (b == nullptr || b->kind == Kind::kObject) {
      ++skip_;
      return true;
    }
    // A member met once in a fresh record: its list is still empty.
    const Binding bound = *b;
    if (bound.kind != Kind::kRefList && bound.kind != Kind::kStringList) return Irregular(ec);
    Frame* frame = Push(ec);
    if (frame == nullptr) return false;
    if (bound.kind == Kind::kRefList) {
      frame->type = Frame::Type::kRefs;
      frame->list = bound.field;
      frame->append = bound.append;
    } else {
      frame->type = Frame::Type::kStrings;
      frame->strings = static_cast<std::vector<std::string>*>(bound.field);
    }
    return true;
  }

  bool on_array_end(std::size_t, boost::json::error_code&) {
    inArray_.pop_back();
    if (skip_ > 0) {
      --skip_;
    } else {
      --depth_;
    }
    return true;
  }

  bool on_object_begin(boost::json::error_code& ec) {
    if (!Counted(ec)) return false;
    inArray_.push_back(false);
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) return Irregular(ec);
    Frame& top = Top();
    switch (top.type) {
      case Frame::Type::kList: {
        Frame* frame = Push(ec);
        if (frame == nullptr) return false;
        records_.emplace_back();
        if (idsOnly_) {
          Open(*frame, IdOf(records_.back()), nullptr);
        } else {
          Open(*frame, records_.back(), &FinishRecord<T>);
        }
        return Bound(*frame, ec);
      }
      case Frame::Type::kRefs: {
        SIdInfoLib* ref = top.append(top.list);
        Frame* frame = Push(ec);
        if (frame == nullptr) return false;
        Open(*frame, *ref, nullptr);
        return Bound(*frame, ec);
      }
      case Frame::Type::kStrings:
        return Irregular(ec);
      case Frame::Type::kMembers:
        break;
    }
    const Binding* b = Current(top);
    if (b == nullptr || b->kind == Kind::kRefList || b->kind == Kind::kStringList) {
      ++skip_;
      return true;
    }
    const Binding bound = *b;
    if (bound.kind == Kind::kRef) {
      // A later member that wrote into this reference already would win in
      // the text's order, not in the table's.
      const int at = top.current;
      for (size_t i = static_cast<size_t>(at) + 1; i < top.count; ++i) {
        if (top.bindings[i].alias == at && (top.seen >> i & 1u) != 0) return Irregular(ec);
      }
    } else if (bound.kind != Kind::kRefValue && bound.kind != Kind::kObject) {
      return Irregular(ec);
    }
    Frame* frame = Push(ec);
    if (frame == nullptr) return false;
    if (bound.kind == Kind::kRef) {
      Open(*frame, *static_cast<SIdInfoLib*>(bound.field), nullptr);
    } else if (bound.kind == Kind::kRefValue) {
      frame->scratch = SIdInfoLib();
      Open(*frame, frame->scratch, nullptr);
      frame->valueTo = static_cast<std::string*>(bound.field);
    } else {
      bound.bind(bound.field, *frame);
    }
    return Bound(*frame, ec);
  }

  bool on_object_end(std::size_t, boost::json::error_code&) {
    inArray_.pop_back();
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    Frame& frame = Top();
    for (size_t i = 0; i < frame.count; ++i) {
      if ((frame.seen >> i & 1u) == 0) Empty(frame.bindings[i]);
    }
    if (frame.valueTo != nullptr) *frame.valueTo = std::move(frame.scratch.value);
    if (frame.finish != nullptr) frame.finish(frame.record);
    --depth_;
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (!key_.empty()) {
      key_.append(s.data(), s.size());
      s = key_;
    }
    bool ok = true;
    if (skip_ == 0) {
      Frame& frame = Top();
      frame.current = -1;
      for (size_t i = 0; i < frame.count; ++i) {
        if (frame.bindings[i].key == s) {
          if ((frame.seen >> i & 1u) != 0) {
            ok = Irregular(ec);  // the tree keeps one of the two
          }
          frame.seen |= uint64_t{1} << i;
          frame.current = static_cast<int>(i);
          break;
        }
      }
    }
    key_.clear();
    return ok;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (!Counted(ec)) return false;
    if (skip_ > 0) return true;
    if (!text_.empty()) {
      text_.append(s.data(), s.size());
      s = text_;
    }
    const bool ok = String(s, ec);
    text_.clear();
    return ok;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(int64_t i, boost::json::string_view, boost::json::error_code& ec) {
    return Scalar(mValue(i), ec);
  }
  bool on_uint64(uint64_t u, boost::json::string_view, boost::json::error_code& ec) {
    return Scalar(mValue(u), ec);
  }
  bool on_double(double d, boost::json::string_view, boost::json::error_code& ec) {
    return Scalar(mValue(JsonUtil::Finite(d)), ec);
  }
  bool on_bool(bool b, boost::json::error_code& ec) { return Scalar(mValue(b), ec); }
  bool on_null(boost::json::error_code& ec) { return Scalar(mValue(nullptr), ec); }

 private:
  bool Irregular(boost::json::error_code& ec) {
    irregular = true;
    ec = boost::json::error::exception;
    return false;
  }

  // Counts a value that is an element of an array, nested ones included,
  // as the tree readers' bound does.
  bool Counted(boost::json::error_code& ec) {
    if (inArray_.empty() || !inArray_.back()) return true;
    if (maxElements_ != 0 && ++elements_ > maxElements_) return Irregular(ec);
    return true;
  }

  // The frame of a newly opened container; nullptr (and the read stopped)
  // beyond what the tables nest, which never moves the frames in use.
  Frame* Push(boost::json::error_code& ec) {
    if (depth_ == kMostFrames) {
      Irregular(ec);
      return nullptr;
    }
    if (frames_.size() == depth_) frames_.emplace_back();
    return &frames_[depth_++];
  }
  Frame& Top() { return frames_[depth_ - 1]; }

  bool Bound(const Frame& frame, boost::json::error_code& ec) {
    return frame.unbound ? Irregular(ec) : true;
  }

  static const Binding* Current(const Frame& frame) {
    return frame.current < 0 ? nullptr : &frame.bindings[frame.current];
  }

  bool String(boost::json::string_view s, boost::json::error_code& ec) {
    if (depth_ == 0) return Irregular(ec);
    Frame& top = Top();
    switch (top.type) {
      case Frame::Type::kList:
        return Irregular(ec);
      case Frame::Type::kRefs:
        return true;
      case Frame::Type::kStrings:
        top.strings->emplace_back(s.data(), s.size());
        return true;
      case Frame::Type::kMembers:
        break;
    }
    const Binding* b = Current(top);
    if (b == nullptr || Lenient(b->kind)) return true;
    if (b->kind != Kind::kString && b->kind != Kind::kCode) return Irregular(ec);
    static_cast<std::string*>(b->field)->assign(s.data(), s.size());
    return true;
  }

  bool Scalar(const mValue& value, boost::json::error_code& ec) {
    if (!Counted(ec)) return false;
    if (skip_ > 0) return true;
    if (depth_ == 0) return Irregular(ec);
    Frame& top = Top();
    switch (top.type) {
      case Frame::Type::kList:
        return Irregular(ec);
      case Frame::Type::kRefs:
        return true;
      case Frame::Type::kStrings:
        return value.is_null() ? true : Irregular(ec);
      case Frame::Type::kMembers:
        break;
    }
    const Binding* b = Current(top);
    if (b == nullptr || Lenient(b->kind)) return true;
    if (value.is_null()) {
      Empty(*b);
      return true;
    }
    switch (b->kind) {
      case Kind::kBool:
        if (!value.is_bool()) return Irregular(ec);
        *static_cast<bool*>(b->field) = value.get_bool();
        if (b->isBool != nullptr) *b->isBool = true;
        return true;
      case Kind::kCode:
        if (!value.is_int64() && !value.is_uint64()) return Irregular(ec);
        *static_cast<std::string*>(b->field) = JsonUtil::Serialize(value);
        return true;
      case Kind::kInt32:
        return value.is_number() && StoreNumber<int32_t>(*b, value) ? true : Irregular(ec);
      case Kind::kInt64:
        return value.is_number() && StoreNumber<int64_t>(*b, value) ? true : Irregular(ec);
      case Kind::kUInt64:
        return value.is_number() && StoreNumber<uint64_t>(*b, value) ? true : Irregular(ec);
      default:
        return Irregular(ec);
    }
  }

  // A list, a record, a reference list, a reference: the deepest the tables nest.
  static constexpr size_t kMostFrames = 6;

  std::vector<T>& records_;
  const bool idsOnly_;
  const size_t maxElements_;
  size_t elements_ = 0;
  std::vector<bool> inArray_;  // for each open container: whether it is an array
  std::vector<Frame> frames_;  // frames_[0, depth_) are open
  size_t depth_ = 0;
  size_t skip_ = 0;   // depth inside a value no binding reads
  std::string key_;   // a key that came in parts
  std::string text_;  // a string that came in parts
};

// Reads a list text into records without a tree: true with every record,
// false (records untouched) when the text is irregular as said above.
template <class T>
bool StreamRecords(const std::string& text, bool idsOnly, size_t maxElements,
                   std::vector<T>& records) {
  try {
    // A text that needs mending is irregular; one that does not is not
    // checked again as it is parsed.
    if (!JsonUtil::WellFormedUtf8(text)) return false;
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    std::vector<T> read;
    boost::json::basic_parser<RecordStream<T>> parser(options, read, idsOnly, maxElements);
    boost::json::error_code error;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
    if (error || used < text.size() || parser.handler().irregular) return false;
    records = std::move(read);
    return true;
  } catch (const std::exception&) {
    return false;  // out of memory, most likely: the tree readers tell it
  }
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

void COracleVMParser::SetListReading(ListReading how) { listReading = how; }

COracleVMParser::ListFault COracleVMParser::LastListFault() const { return listFault; }

// ---- Text level ----

// The document lives in a monotonic arena: it is dropped whole at the end,
// and allocating from an arena is most of what makes parsing fast.
namespace {

// A document read whole may be refused for what it is: by default never.
template <class T>
void RefuseUnreadable(const mObject&, const T&) {}

// A job read by itself is what a wait decides on: one of its members of
// the wrong kind ("done": "true") makes it unreadable, so that the wait ends
// at once instead of taking it for a job that never ends. (A job list
// tolerates such members with a Warning, as every list does.)
void RefuseUnreadable(const mObject& o, const SJobInfoLib&) {
  using Kind = bool (mValue::*)() const noexcept;
  const struct {
    const char* key;
    Kind fits;
    const char* kind;
  } decisive[] = {
      {"done", &mValue::is_bool, "a boolean"},
      {"summaryDone", &mValue::is_bool, "a boolean"},
      {"jobRunState", &mValue::is_string, "a string"},
      {"jobSummaryState", &mValue::is_string, "a string"},
      {"error", &mValue::is_object, "an object"},
  };
  for (const auto& member : decisive) {
    const mValue* value = o.if_contains(member.key);
    if (value != nullptr && !value->is_null() && !(value->*member.fits)()) {
      throw std::runtime_error(std::string("value is not ") + member.kind + ": it is " +
                               boost::json::to_string(value->kind()).data() + " (the job's [" +
                               member.key + "])");
    }
  }
}

}  // namespace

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
      RefuseUnreadable(object, record);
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
                 Redaction::Excerpt(text).c_str());
  debugLog.DebugLvl(OVM_FUNC, 2, "The object that failed to parse:\n%s",
                    Redaction::Quote(text).c_str());
  return false;
}

// Lists are read straight into records where the text allows it, and
// otherwise element by element through trees, so that a long list never
// stands whole in memory as a document beside its records; the trees tell
// what the text holds that is no record.
template <class T>
bool COracleVMParser::ParseList(const std::string& text, std::vector<T>& records) {
  if (listReading == ListReading::kStream) {
    if (StreamRecords(text, false, maxListElements, records)) {
      listFault = ListFault::kNone;
      return true;
    }
    debugLog.DebugLvl(OVM_FUNC, 2, "List text of %zu bytes read through element trees",
                      text.size());
  }
  return ParseListText(
      debugLog, OVM_FUNC, text, records, maxListElements, listFault,
      [this](const mObject& element, T& record) { Convert(element, record); }, HasIdOfAnotherKind);
}

template <class T>
bool COracleVMParser::ParseIdList(const std::string& text, std::vector<T>& records) {
  if (listReading == ListReading::kStream) {
    if (StreamRecords(text, true, maxListElements, records)) {
      listFault = ListFault::kNone;
      return true;
    }
    debugLog.DebugLvl(OVM_FUNC, 2, "List text of %zu bytes read through element trees",
                      text.size());
  }
  return ParseListText(
      debugLog, OVM_FUNC, text, records, maxListElements, listFault,
      [](const mObject& element, T& record) { ReadIdObject(element, IdOf(record)); },
      [](const mObject&) { return false; });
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

// ---- Readers: the member tables, read from a document tree ----

bool COracleVMParser::Convert(const mObject& o, SManagerInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SErrorInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SJobInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SPoolInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SHostInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SVMInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SNetworkInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SVMNetworkCardInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SRepositoryInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SFileSystemInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SFileServerInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SDiskMappingInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SDiskInfoLib& r) { return ReadTree(o, r); }

bool COracleVMParser::Convert(const mObject& o, SStorageElementInfoLib& r) {
  return ReadTree(o, r);
}

bool COracleVMParser::Convert(const mObject& o, SVMCloneDefinitionInfoLib& r) {
  return ReadTree(o, r);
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
