// The manager's whole surface: the objects the documents a client reads
// link to besides the ones it reads itself (a server's Cpu, ControlDomain,
// EthernetPort and FileSystemMount objects, a storage element's
// StorageArray and VolumeGroup, the plug-ins, ...). Every link a served
// document carries names an object the manager serves at "Type/{id}" and
// lists at "Type" and "Type/id", so the simulator builds those objects from
// the links to them, each with a reference back to what links to it, in
// this one place.
#pragma once

#include <string>
#include <vector>

#include "Inventory.h"

namespace ovmsim {

// The types built here, in the order a seed lists them; InventoryTypes()
// holds them after the ones a client reads.
const std::vector<std::string>& SurfaceTypes();

// Adds a document for every object of a surface type a stored document
// links to and the store does not hold, and makes each file system list
// the mounts of it that the servers list. Run once a site or a seed is
// loaded; what is held already is left as it is.
void CompleteSurface(Inventory::Store& store);

// The operating systems "Vm/SupportedOsTypes" lists.
const std::vector<std::string>& SupportedOsTypes();

}  // namespace ovmsim
