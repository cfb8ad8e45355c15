// Realistic manager documents kept under tests/data/documents, in the form
// a real manager answers: far more members than the library reads, null
// references and lists, millisecond times and sizes beyond 32 bits.
#pragma once

#include <boost/json.hpp>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace ovmtest {

// The text of the document with that file name.
inline std::string ManagerDocument(const std::string& name) {
  std::ifstream file(std::string(OVM_TEST_DATA_DIR) + "/documents/" + name);
  if (!file) {
    throw std::runtime_error("missing test document " + name);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The document as an object, for a test that changes one member.
inline boost::json::object ManagerObject(const std::string& name) {
  return boost::json::parse(ManagerDocument(name)).as_object();
}

// The document with members replaced by the given JSON texts (a member
// whose text is empty is removed), as text again.
inline std::string WithMembers(
    const std::string& name,
    std::initializer_list<std::pair<std::string, std::string>> keysAndJson) {
  boost::json::object object = ManagerObject(name);
  for (const auto& [key, json] : keysAndJson) {
    if (json.empty()) {
      object.erase(key);
    } else {
      object[key] = boost::json::parse(json);
    }
  }
  return boost::json::serialize(object);
}

inline std::string WithMember(const std::string& name, const std::string& key,
                              const std::string& json) {
  return WithMembers(name, {{key, json}});
}

}  // namespace ovmtest
