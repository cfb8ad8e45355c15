// The manager's typed model of request bodies: the members of each object
// a client may send, their JSON kind, their enum values and their range.
// The manager refuses a body whose member is of the wrong kind ("cpuCount":
// "four"), an unknown enum value, or a number below or above its range;
// members it does not model pass, and null stands for any member.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace ovmsim {

enum class MemberKind { kString, kBool, kInt, kLong, kEnum, kEnumList, kRef };

struct MemberRule {
  const char* name;
  MemberKind kind;
  bool writable;  // a PUT of the object changes it
  int64_t min;    // numbers only
  int64_t max;
  std::vector<std::string> values;  // enums only
};

struct BodyModel {
  std::string type;  // "Vm", "VirtualDisk", ...
  std::vector<MemberRule> members;
};

const BodyModel& VmModel();
const BodyModel& VirtualDiskModel();
const BodyModel& VmDiskMappingModel();
const BodyModel& VirtualNicModel();
const BodyModel& VmCloneDefinitionModel();
const BodyModel& VmCloneStorageMappingModel();
const BodyModel& ServerPoolModel();
const BodyModel& RepositoryModel();
// The model of a type, or nullptr when the manager models none the
// simulator knows.
const BodyModel* ModelOf(const std::string& type);

// Why the model refuses the body (naming the member and what it takes),
// or "" when it takes it.
std::string CheckBody(const boost::json::object& body, const BodyModel& model);

// A MAC address as the manager takes it: six pairs of hex digits with ':'.
bool IsMacAddress(const std::string& text);

}  // namespace ovmsim
