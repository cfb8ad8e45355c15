// The checks a seed passes before the simulator serves it: each object of
// a type the simulator serves, its members of the kinds the manager's typed
// model gives them, and every reference to an object of a served type
// naming one the seed holds. A seed from a capture or a file is untrusted
// text; what the checks let through the routes can serve.
#pragma once

#include <string>

#include "Inventory.h"

namespace ovmsim {

// Whether a seed may hold objects of that type: the served types and the
// manager's own record, "Manager".
bool IsSeedType(const std::string& type);

// The first fault of the store's contents, in seed order, naming the
// object and the member; "" when there is none.
std::string SeedFault(const Inventory::Store& store);

}  // namespace ovmsim
