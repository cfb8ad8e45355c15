/*
 * Looks for the first fault in a seed held by a store and describes it in words; throughout, an
 * empty string means no fault. SeedFault tests the manager's record first and then goes through
 * the documents type by type, checking the kinds of a document's members before following its
 * references. MemberFault and DanglingReference return the later part of the message, and
 * SeedFault puts the object's type and id in front. Nothing in the store is changed.
 */
#include "SeedCheck.h"

#include <algorithm>

#include "BodyModel.h"
#include "Documents.h"
#include "ManagerResource.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;

// The size test comes first, as the subtraction would wrap round for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Asks for both members as strings. DanglingReference relies on that when it reads them without a
// test of its own.
bool IsIdObject(const value& v) {
  const object* ref = v.if_object();
  if (ref == nullptr) {
    return false;
  }
  const value* id = ref->if_contains("value");
  const value* type = ref->if_contains("type");
  return id != nullptr && id->is_string() && type != nullptr && type->is_string();
}

// Members every object shares, and the reference members by their names:
// "...Id" an id object (or a plain value: "page83Id", "currentDomainId"),
// "...Ids" a list of id objects; either may be null.
std::string MemberFault(const object& document, const std::string& type) {
  for (const auto& member : document) {
    const std::string key(member.key());
    const value& v = member.value();
    // Stays empty when the member fits or has no rule here; otherwise it says what the member
    // takes.
    std::string wanted;
    if (key == "name" || key == "description") {
      wanted = v.is_string() || v.is_null() ? "" : "a string";
    } else if (key == "generation") {
      wanted = v.is_number() ? "" : "a number";
    } else if (key == "locked" || key == "readOnly") {
      wanted = v.is_bool() ? "" : "true or false";
    } else if (EndsWith(key, "Ids") && !v.is_null()) {
      // An empty list fits, as all_of holds when there are no elements.
      const bool fits = v.is_array() && std::all_of(v.get_array().begin(), v.get_array().end(),
                                                    [](const value& e) { return IsIdObject(e); });
      wanted = fits ? "" : "a list of id objects";
    } else if (key != "id" && EndsWith(key, "Id") && v.is_object()) {
      wanted = IsIdObject(v) ? "" : "an id object";
    }
    if (!wanted.empty()) {
      return "its \"" + key + "\" takes " + wanted + ", not " + Shown(v);
    }
  }
  // The general rules above come first; a type without a model is held to those alone.
  if (const BodyModel* model = ModelOf(type)) {
    return CheckBody(document, *model);
  }
  return "";
}

// The first id object inside v naming an object of a served type that the
// store does not hold.
std::string DanglingReference(const value& v, const Inventory::Store& store) {
  if (const boost::json::array* list = v.if_array()) {
    for (const value& element : *list) {
      std::string fault = DanglingReference(element, store);
      if (!fault.empty()) {
        return fault;
      }
    }
    return "";
  }
  const object* members = v.if_object();
  if (members == nullptr) {
    return "";
  }
  if (IsIdObject(v)) {
    const std::string modelType(members->at("type").get_string());
    const std::string id(members->at("value").get_string());
    const std::string type = TypeOfModel(modelType);
    // A type name that TypeOfModel does not know cannot be looked up in the store, so the
    // reference passes.
    if (type.empty()) {
      return "";
    }
    const auto& served = InventoryTypes();
    // A reference to a Job, or to a type outside InventoryTypes, passes even when the store lacks
    // the object.
    const bool checked =
        type != "Job" && std::find(served.begin(), served.end(), type) != served.end();
    if (checked && store.Find(type, id) == nullptr) {
      return type + " " + Shown(value(id)) + ", which the seed does not hold";
    }
    return "";
  }
  for (const auto& member : *members) {
    std::string fault = DanglingReference(member.value(), store);
    if (!fault.empty()) {
      return fault;
    }
  }
  return "";
}

// A seed without a manager passes, and so does a record that lacks one of the tested members:
// Simulator::Impl::LoadSeed then keeps the value it has.
std::string ManagerFault(const std::vector<object>& managers) {
  if (managers.size() > 1) {
    return "the seed names " + std::to_string(managers.size()) + " managers; it may name one";
  }
  for (const object& manager : managers) {
    for (const char* key : {"managerVersion", "managerRunState", "name"}) {
      const value* member = manager.if_contains(key);
      if (member != nullptr && !member->is_string()) {
        return std::string("the seed's Manager: its \"") + key + "\" takes a string, not " +
               Shown(*member);
      }
    }
    const value* state = manager.if_contains("managerRunState");
    // The loop above has already returned for a state that is not a string, so get_string can be
    // used here.
    if (state != nullptr && !IsManagerRunState(std::string(state->get_string()))) {
      return "the seed's Manager: its \"managerRunState\" takes STARTING, RUNNING, STOPPING or "
             "STOPPED, not " +
             Shown(*state);
    }
  }
  return "";
}

}  // namespace

bool IsSeedType(const std::string& type) {
  const auto& served = InventoryTypes();
  return type == "Manager" || std::find(served.begin(), served.end(), type) != served.end();
}

std::string SeedFault(const Inventory::Store& store) {
  std::string fault = ManagerFault(store.All("Manager"));
  if (!fault.empty()) {
    return fault;
  }
  for (const std::string& type : store.Types()) {
    for (const object& document : store.All(type)) {
      fault = MemberFault(document, type);
      // A job's references are history: they may name objects gone since.
      if (fault.empty() && type != "Job") {
        for (const auto& member : document) {
          // A document's own "id" names the document itself, so there is no reference to follow.
          if (member.key() != "id") {
            fault = DanglingReference(member.value(), store);
            if (!fault.empty()) {
              fault = "its \"" + std::string(member.key()) + "\" names " + fault;
              break;
            }
          }
        }
      }
      if (!fault.empty()) {
        return "the seed's " + type + " " + Shown(value(RefValue(document, "id"))) + ": " + fault;
      }
    }
  }
  return "";
}

}  // namespace ovmsim
