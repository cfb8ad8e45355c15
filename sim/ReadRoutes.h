// The read side of the REST API over the inventory: "Type" (every object),
// "Type/id" (their id objects), "Type/{id}", child lists
// "Parent/{id}/ChildType" (the objects the parent lists under
// "<childType>Ids", e.g. "Vm/{id}/VmDiskMapping") and one of them
// "Parent/{id}/ChildType/{childId}", "Vm/{id}/cfgFileContent" (the VM's
// configuration file text) and "Vm/SupportedOsTypes" ({"strings": [...]}). Served documents carry
// links built from the REST root the manager names itself by.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "Dispatcher.h"
#include "Inventory.h"

namespace ovmsim {

// Sets the "uri" of every id object within the value (an object whose
// "type" names a model type and whose "value" is a string) to restRoot +
// "/" + type name + "/" + the percent-encoded value.
void RewriteLinks(boost::json::value& value, const std::string& restRoot);

// Answers a GET below the REST root whose first segment is a type the
// store holds; unknown objects and paths answer 404 with the manager's
// error document. request.path holds the segments decoded once.
RestResponse ServeRead(const Inventory::Store& store, const RestRequest& request);

// The rows of a type's reads ("Type" and every path below it), each
// answered by serve (ServeRead over the store that holds the type); kept
// as Dispatcher::Add says.
void AddReadRows(Dispatcher& dispatcher, const std::string& type, const ResourceHandler& serve,
                 bool kept);

// The VM's configuration file as the manager gives it (Xen vm.cfg syntax).
std::string VmConfigFile(const Inventory::Store& store, const boost::json::object& vm);

}  // namespace ovmsim
