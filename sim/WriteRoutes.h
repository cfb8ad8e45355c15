// The write side of the REST API: every POST, PUT and DELETE the client
// sends, each answered 200 with the job it queues (Jobs.h); the job applies
// the write's effect to the inventory when it ends, keeping every cross
// reference (a VM's vmDiskMappingIds, a repository's virtualDiskIds and
// vmIds, a server's and a pool's vmIds, a network's virtualNicIds, ...)
// consistent. A write on an unknown object answers 404 with the manager's
// error document, one on a locked object the lock error; what the manager
// only finds out while working (an unknown server for a new VM, a disk
// still mapped, a disk target in use, ...) fails the job.
//
// Served: POST "Vm"; PUT and DELETE "Vm/{id}"; PUT
// "Vm/{id}/start|stop|kill|restart|suspend|resume"; PUT
// "Vm/{id}/clone?serverPoolId=..&repositoryId=..&createTemplate=..
// [&vmCloneDefinitionId=..]"; POST "Vm/{id}/VmDiskMapping|VirtualNic|
// VmCloneDefinition"; DELETE "Vm/{id}/VmDiskMapping/{id}" and
// "Vm/{id}/VmCloneDefinition/{id}"; POST
// "Repository/{id}/VirtualDisk?sparse=.."; DELETE
// "Repository/{id}/VirtualDisk/{id}"; PUT "Repository/{id}/refresh"; POST
// "VmCloneDefinition/{id}/VmCloneStorageMapping".
#pragma once

#include "Dispatcher.h"
#include "Inventory.h"
#include "Jobs.h"

namespace ovmsim {

// Serves the request when it is one of the writes above: true with the
// answer in *response. False, *response untouched, for any other request.
// Takes the inventory's lock.
bool ServeWrite(const RestRequest& request, Inventory& inventory, JobEngine& jobs,
                const JobFault& fault, RestResponse* response);

}  // namespace ovmsim
