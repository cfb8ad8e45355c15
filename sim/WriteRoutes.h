// The write side of the REST API: every POST, PUT and DELETE the manager
// serves, as rows of {method, path shape, planner}. A planner checks the
// request (an unknown object answers 404 with the manager's error document,
// a body the typed model refuses 400 (BodyModel.h), a PUT of an object of
// an older generation 409) and plans the job: its
// description, the objects it locks and its effect (Effects.h). The write
// is answered 200 with the job as queued (Jobs.h), or with the lock error
// when an object it locks is locked.
//
// Served: POST "Vm"; PUT (the whole object) "Vm|VirtualDisk|VirtualNic|
// VmDiskMapping|ServerPool|Repository/{id}"; DELETE "Vm/{id}"; PUT
// "Vm/{id}/start|stop|kill|restart|suspend|resume"; PUT
// "Vm/{id}/clone?serverPoolId=..&repositoryId=..&createTemplate=..
// [&vmCloneDefinitionId=..]"; POST "Vm/{id}/VmDiskMapping|VirtualNic|
// VmCloneDefinition"; DELETE "Vm/{id}/VmDiskMapping|VirtualNic|
// VmCloneDefinition/{id}"; POST
// "Repository/{id}/VirtualDisk?sparse=.."; DELETE
// "Repository/{id}/VirtualDisk/{id}"; PUT "Repository/{id}/refresh"; POST
// "VmCloneDefinition/{id}/VmCloneStorageMapping"; and PUT
// "Job/{id}/abort", answered at once with the aborted job.
#pragma once

#include "Dispatcher.h"
#include "Inventory.h"
#include "Jobs.h"

namespace ovmsim {

// Adds the rows of every write above; their handlers take the inventory's
// lock and queue on `jobs`.
void AddWriteRows(Dispatcher& dispatcher, Inventory& inventory, JobEngine& jobs);

}  // namespace ovmsim
