/*
 * Describes object types as lists of member rules and checks JSON bodies against them. Small
 * builders such as Int and Enum make the rules, Common puts the shared members in front, and each
 * model is a static built on first use and shared afterwards. CheckBody walks the rules rather
 * than the body and turns the first complaint from Misfit into a message. The writable flag is
 * carried in the rules but plays no part in that check.
 */
#include "BodyModel.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ovmsim {
namespace {

using boost::json::value;
using K = MemberKind;

constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kLongMax = std::numeric_limits<int64_t>::max();

// The rule keeps the pointer, not a copy of the name, so the name must outlive the model; the
// string literals used below do.
MemberRule Text(const char* name, bool writable = true) {
  return {name, K::kString, writable, 0, 0, {}};
}
MemberRule Flag(const char* name, bool writable = true) {
  return {name, K::kBool, writable, 0, 0, {}};
}
MemberRule Int(const char* name, int64_t min = 0, int64_t max = kIntMax, bool writable = true) {
  return {name, K::kInt, writable, min, max, {}};
}
MemberRule Long(const char* name, bool writable = true) {
  return {name, K::kLong, writable, 0, kLongMax, {}};
}
MemberRule Enum(const char* name, std::vector<std::string> values, bool writable = true) {
  return {name, K::kEnum, writable, 0, 0, std::move(values)};
}
MemberRule EnumList(const char* name, std::vector<std::string> values) {
  return {name, K::kEnumList, true, 0, 0, std::move(values)};
}
// References are marked as not writable, and unlike the other builders this one offers no
// parameter to change that.
MemberRule Ref(const char* name) { return {name, K::kRef, false, 0, 0, {}}; }

// The members every object has that a client may send.
std::vector<MemberRule> Common(std::vector<MemberRule> own) {
  // The shared members come first, so CheckBody reports a bad "name" before a bad member of the
  // type's own.
  std::vector<MemberRule> members = {Ref("id"), Text("name"), Text("description"),
                                     Long("generation", false)};
  members.insert(members.end(), own.begin(), own.end());
  return members;
}

// Boost.JSON parses 4 as an integer but 4.0 as a double, so 4.0 is not whole here.
bool IsWhole(const value& v) { return v.is_int64() || v.is_uint64(); }

// The number as a signed value, saturated at the top.
int64_t WholeValue(const value& v) {
  if (v.is_int64()) {
    return v.get_int64();
  }
  return v.get_uint64() > static_cast<uint64_t>(kLongMax) ? kLongMax
                                                          : static_cast<int64_t>(v.get_uint64());
}

bool IsOneOf(const value& v, const std::vector<std::string>& values) {
  return v.is_string() &&
         std::find(values.begin(), values.end(), std::string(v.get_string())) != values.end();
}

std::string Listed(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& item : values) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

// Why the member's value does not fit its rule, or "".
std::string Misfit(const value& v, const MemberRule& rule) {
  switch (rule.kind) {
    case K::kString:
      return v.is_string() ? "" : "a string";
    case K::kBool:
      return v.is_bool() ? "" : "true or false";
    case K::kInt:
    case K::kLong: {
      const std::string range =
          "a whole number from " + std::to_string(rule.min) + " to " + std::to_string(rule.max);
      // The unsigned test is needed because WholeValue saturates: 9223372036854775808 would become
      // 9223372036854775807, which is exactly the top of a kLong range, and would pass.
      if (!IsWhole(v) || (v.is_uint64() && v.get_uint64() > static_cast<uint64_t>(kLongMax))) {
        return range;
      }
      const int64_t number = WholeValue(v);
      // Both ends belong to the range: for cpuPriority, 1 and 100 fit while 0 and 101 do not.
      return number < rule.min || number > rule.max ? range : "";
    }
    case K::kEnum:
      return IsOneOf(v, rule.values) ? "" : "one of " + Listed(rule.values);
    case K::kEnumList:
      // An empty list passes, and so does one that repeats a value; only an item outside the
      // allowed values is refused.
      if (!v.is_array()) {
        return "a list of " + Listed(rule.values);
      }
      for (const value& item : v.get_array()) {
        if (!IsOneOf(item, rule.values)) {
          return "a list of " + Listed(rule.values);
        }
      }
      return "";
    case K::kRef: {
      if (!v.is_object()) {
        return "an id object";
      }
      // An object without "value" passes, as does a null one; {"value": 5} is refused. Other
      // members of the id object are not looked at.
      const value* id = v.get_object().if_contains("value");
      return id == nullptr || id->is_string() || id->is_null() ? "" : "an id object";
    }
  }
  return "";
}

}  // namespace

// Function-local statics are initialized once, even with concurrent first calls, and live until
// the program ends, so the returned reference can be kept.
const BodyModel& VmModel() {
  // Declared before kModel because three of its rules copy this list.
  static const std::vector<std::string> kRestart = {"RESTART", "STOP", "PRESERVE"};
  static const BodyModel kModel{
      "Vm", Common({Long("memory"),
                    Long("memoryLimit"),
                    Int("cpuCount"),
                    Int("cpuCountLimit"),
                    Int("cpuPriority", 1, 100),
                    Int("cpuUtilizationCap", 1, 100),
                    Flag("highAvailability"),
                    Flag("hugePagesEnabled"),
                    EnumList("bootOrder", {"CDROM", "DISK", "PXE"}),
                    Enum("vmMouseType", {"OS_DEFAULT", "PS2_MOUSE", "USB_MOUSE", "USB_TABLET"}),
                    Text("osType"),
                    Enum("vmDomainType",
                         {"XEN_HVM", "XEN_HVM_PV_DRIVERS", "XEN_PVM", "LDOMS_PVM", "UNKNOWN"}),
                    Int("diskLimit", 0, kIntMax, false),
                    Text("keymapName"),
                    Text("networkInstallPath"),
                    Enum("vmStartPolicy", {"BEST_SERVER", "CURRENT_SERVER", "USE_POOL_POLICY"}),
                    Enum("restartActionOnCrash", kRestart),
                    Enum("restartActionOnPowerOff", kRestart),
                    Enum("restartActionOnRestart", kRestart),
                    Ref("serverId"),
                    Ref("serverPoolId"),
                    Ref("repositoryId")})};
  return kModel;
}

const BodyModel& VirtualDiskModel() {
  static const BodyModel kModel{
      "VirtualDisk",
      Common({Long("size"), Flag("shareable"), Enum("diskType", {"VIRTUAL_DISK", "VIRTUAL_CDROM"}),
              Ref("repositoryId")})};
  return kModel;
}

const BodyModel& VmDiskMappingModel() {
  static const BodyModel kModel{
      "VmDiskMapping",
      Common({Int("diskTarget"), Enum("diskWriteMode", {"READ_ONLY", "READ_WRITE"}),
              Flag("emulatedBlockDevice"), Ref("vmId"), Ref("virtualDiskId"),
              Ref("storageElementId")})};
  return kModel;
}

const BodyModel& VirtualNicModel() {
  // A card keeps the MAC address it was made with.
  static const BodyModel kModel{"VirtualNic",
                                Common({Text("macAddress", false), Ref("vmId"), Ref("networkId")})};
  return kModel;
}

const BodyModel& VmCloneDefinitionModel() {
  static const BodyModel kModel{"VmCloneDefinition", Common({Ref("vmId")})};
  return kModel;
}

const BodyModel& VmCloneStorageMappingModel() {
  static const BodyModel kModel{
      "VmCloneStorageMapping",
      Common({Enum("cloneType", {"THIN_CLONE", "SPARSE_COPY", "NON_SPARSE_COPY", "MOVE"}),
              Ref("vmCloneDefinitionId"), Ref("vmDiskMappingId"), Ref("repositoryId")})};
  return kModel;
}

// The start policies are listed separately from those of VmModel: USE_POOL_POLICY fits a VM but is
// refused for the pool itself.
const BodyModel& ServerPoolModel() {
  static const BodyModel kModel{"ServerPool",
                                Common({Text("virtualIp", false), Text("keymapName"),
                                        Enum("vmStartPolicy", {"BEST_SERVER", "CURRENT_SERVER"}),
                                        Flag("secureVmMigrate"), Ref("masterServerId")})};
  return kModel;
}

const BodyModel& RepositoryModel() {
  static const BodyModel kModel{
      "Repository",
      Common({Text("sharePath", false), Flag("refreshed", false), Ref("fileSystemId")})};
  return kModel;
}

// A new model must also be entered in this array, or lookups by type name will not find it. The
// match is exact and case-sensitive, and the first call builds all the models listed.
const BodyModel* ModelOf(const std::string& type) {
  static const BodyModel* const kModels[] = {
      &VmModel(),         &VirtualDiskModel(),       &VmDiskMappingModel(),
      &VirtualNicModel(), &VmCloneDefinitionModel(), &VmCloneStorageMappingModel(),
      &ServerPoolModel(), &RepositoryModel(),
  };
  for (const BodyModel* model : kModels) {
    if (type == model->type) {
      return model;
    }
  }
  return nullptr;
}

std::string CheckBody(const boost::json::object& body, const BodyModel& model) {
  for (const MemberRule& rule : model.members) {
    const value* given = body.if_contains(rule.name);
    // An absent member is no error, so a partial body passes; a required member has to be checked
    // by the caller.
    if (given == nullptr || given->is_null()) {
      continue;
    }
    const std::string wanted = Misfit(*given, rule);
    if (!wanted.empty()) {
      // The value is quoted as JSON, so {"cpuCount": "four"} sent for a Vm ends in: takes a whole
      // number from 0 to 2147483647, not "four". Long values are cut to 64 bytes plus dots to keep
      // the message short.
      std::string sent = boost::json::serialize(*given);
      if (sent.size() > 64) {
        sent = sent.substr(0, 64) + "...";
      }
      return "The member \"" + std::string(rule.name) + "\" of a " + model.type + " takes " +
             wanted + ", not " + sent;
    }
  }
  return "";
}

// Six pairs and five separators make 17 characters, with colons at indexes 2, 5, 8, 11 and 14,
// where i % 3 is 2. Hex digits of either case fit.
bool IsMacAddress(const std::string& text) {
  if (text.size() != 17) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool fits =
        i % 3 == 2 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!fits) {
      return false;
    }
  }
  return true;
}

}  // namespace ovmsim
