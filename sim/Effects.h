// What each write of the simulator changes in the inventory, applied when
// its job ends (Jobs.h). Each effect checks what the manager only finds out
// while working (an unknown server for a new VM, a disk still mapped, a
// disk target in use, ...) and then changes nothing but fails the job;
// objects are made and removed through SiteBuilder, which keeps every
// cross reference consistent.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "BodyModel.h"
#include "Inventory.h"
#include "Jobs.h"

namespace ovmsim {

struct CloneRequest {
  std::string sourceId;
  std::string poolId;
  std::string repositoryId;
  std::string definitionId;  // "" for a plain clone
  bool asTemplate = false;
};

struct DiskRequest {
  std::string repositoryId;
  std::string name;
  std::string description;
  uint64_t size = 0;
  bool shareable = false;
  bool sparse = false;
};

JobResult CreateVm(Inventory::Store& store, const boost::json::object& body);
// Applies every writable member of the model that the body holds; a new
// name reaches every id object naming the object. A mapping whose body
// names another virtual disk takes it (the disk's rules checked) and keeps
// its name.
JobResult ModifyObject(Inventory::Store& store, const BodyModel& model, const std::string& id,
                       const boost::json::object& body);
JobResult DeleteVm(Inventory::Store& store, const std::string& id);
// action: "start", "stop", "kill", "restart", "suspend" or "resume".
JobResult ChangePower(Inventory::Store& store, const std::string& id, const std::string& action);
JobResult CloneVm(Inventory::Store& store, const CloneRequest& clone);
JobResult CreateDisk(Inventory::Store& store, const DiskRequest& disk);
JobResult DeleteDisk(Inventory::Store& store, const std::string& id);
JobResult RefreshRepository(Inventory::Store& store, const std::string& id);
JobResult CreateMapping(Inventory::Store& store, const std::string& vmId,
                        const boost::json::object& body);
JobResult DeleteMapping(Inventory::Store& store, const std::string& id);
JobResult CreateNic(Inventory::Store& store, const std::string& vmId,
                    const boost::json::object& body);
JobResult DeleteNic(Inventory::Store& store, const std::string& id);
JobResult CreateDefinition(Inventory::Store& store, const std::string& vmId,
                           const boost::json::object& body);
JobResult DeleteDefinition(Inventory::Store& store, const std::string& id);
JobResult CreateStorageMapping(Inventory::Store& store, const std::string& definitionId,
                               const boost::json::object& body);

}  // namespace ovmsim
