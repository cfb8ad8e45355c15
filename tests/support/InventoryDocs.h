// Small inventory fixtures for the query and inventory tests: documents in
// the manager's form, put straight into a simulator's store.
#pragma once

#include <boost/json.hpp>
#include <initializer_list>
#include <string>
#include <utility>

#include "Documents.h"
#include "Inventory.h"
#include "Simulator.h"

namespace ovmtest {

// Builds documents for one simulator; the links it writes are those the
// simulator serves.
class InventoryDocs {
 public:
  explicit InventoryDocs(ovmsim::Simulator& sim) : sim_(sim) {}

  boost::json::object Ref(const std::string& type, const std::string& id,
                          const std::string& name = std::string()) const {
    return ovmsim::IdObject(type, id, name, sim_.BaseUrl());
  }
  boost::json::array Refs(
      std::initializer_list<std::pair<std::string, std::string>> typeAndId) const {
    boost::json::array refs;
    for (const auto& entry : typeAndId) {
      refs.push_back(Ref(entry.first, entry.second, entry.second));
    }
    return refs;
  }
  // A document with the members every object starts with.
  boost::json::object Doc(const std::string& type, const std::string& id,
                          const std::string& name) const {
    return ovmsim::ObjectHeader(type, id, name, sim_.BaseUrl());
  }
  // Adds or replaces the document (keyed by its id value).
  void Put(const std::string& type, boost::json::object document) const {
    sim_.inventory().Put(type, std::move(document));
  }

 private:
  ovmsim::Simulator& sim_;
};

}  // namespace ovmtest
