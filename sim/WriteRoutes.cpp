/*
 * Each row of kWrites ties a method and path shape to a planner, and AddWriteRows registers them
 * so that a matching request reaches ServeWrite. That takes the inventory's lock, wraps store,
 * request and job engine in a Write and runs the planner, which either fills a JobPlan and returns
 * true or leaves an answer in Write::refusal and returns false. Only a true result goes on to
 * JobEngine::Queue, still under the same lock. An effect may run after the request is gone, so
 * planners capture ids and bodies by value and hold no pointer into the store beyond the planning.
 */
#include "WriteRoutes.h"

#include <strings.h>

#include <cctype>
#include <utility>

#include "BodyModel.h"
#include "Documents.h"
#include "Effects.h"
#include "ReadRoutes.h"

namespace ovmsim {
namespace {

using boost::json::object;
using boost::json::value;
using Store = Inventory::Store;

// One write being planned: the store under lock, the request, and the
// refusal when it is answered at once.
struct Write {
  Store& store;
  const RestRequest& request;
  JobEngine& jobs;
  RestResponse refusal;  // or an answer given at once

  // The index is not checked here: a planner may ask only for segments its row's path shape has.
  // Segment(3), for one, is read only by planners whose rows have four segments.
  const std::string& Segment(size_t i) const { return request.path[i]; }
  // The result is false in every case, so that a planner can record the answer and leave with one
  // "return w.Refuse(...)".
  bool Refuse(int status, object error) {
    refusal = Answer(status, std::move(error));
    return false;
  }
  // The object the link names, or nullptr after a 404 refusal.
  const object* Need(const std::string& type, const std::string& id) {
    // The pointer leads into the store and holds only while the lock does; an effect must look its
    // object up again by id.
    const object* found = store.Find(type, id);
    if (found == nullptr) {
      Refuse(404, ObjectNotFound(type, id));
    }
    return found;
  }
  // A child the link names under its parent: 404 unless the child's
  // reference member names the parent.
  const object* NeedChild(const std::string& type, const std::string& id, const char* member,
                          const std::string& parentId) {
    // A child that exists under another parent gets the same 404 as one that does not exist.
    // Deleting NIC n through VM A, when n's vmId names B, is thus refused before any job is
    // planned.
    const object* found = store.Find(type, id);
    if (found == nullptr || RefValue(*found, member) != parentId) {
      Refuse(404, ObjectNotFound(type, id));
      return nullptr;
    }
    return found;
  }
  // The body as the model takes it. When pathMember is given, the id object
  // the body holds there must name the object of the path's second segment.
  bool Body(object* body, const BodyModel& model, const char* pathMember = nullptr) {
    boost::json::error_code ec;
    // With an error code, bad JSON is reported instead of thrown. An empty body fails to parse,
    // while an array or a bare number parses and is then refused for not being an object.
    value parsed = boost::json::parse(request.body, ec);
    if (ec || !parsed.is_object()) {
      return Refuse(400, ErrorDocument("", "The request body is not a JSON object"));
    }
    // An empty text means the body fits the model; otherwise the text says what does not fit and
    // becomes the error's message.
    const std::string misfit = CheckBody(parsed.get_object(), model);
    if (!misfit.empty()) {
      return Refuse(400, ErrorDocument("", misfit));
    }
    const std::string named =
        pathMember != nullptr ? RefValue(parsed.get_object(), pathMember) : "";
    // A body without that id passes, as the link already names the object. For a PUT to Vm/A, an
    // id of A or none goes on and an id of B answers 400. The id is cut to 64 characters in the
    // message, so that a long one is not echoed whole. The caller's object is written only after
    // this last check.
    if (!named.empty() && named != Segment(1)) {
      return Refuse(
          400, ErrorDocument("GEN_000006", "The id " + named.substr(0, 64) + " in the body's " +
                                               pathMember + " does not match the id " + Segment(1) +
                                               " of the link"));
    }
    *body = std::move(parsed.get_object());
    return true;
  }
  std::string Query(const char* key) const {
    // A parameter that is absent and one given without a value both read as the empty string.
    const auto found = request.query.find(key);
    return found == request.query.end() ? "" : found->second;
  }
  // A boolean parameter as the manager's Java layer reads one
  // (Boolean.valueOf): "true" in any letter case is true, anything else,
  // absence included, false.
  bool QueryFlag(const char* key) const { return strcasecmp(Query(key).c_str(), "true") == 0; }
  bool NeedQuery(const char* key, std::string* valueOut) {
    *valueOut = Query(key);
    // For that reason "serverPoolId=" is refused just like a link without serverPoolId.
    if (valueOut->empty()) {
      return Refuse(400, ErrorDocument("", std::string("The value for the argument \"") + key +
                                               "\" was found to be null"));
    }
    return true;
  }
};

// Fills the job of the write; false when it is refused at once (w.refusal).
using Planner = bool (*)(Write& w, JobPlan* job);

std::string Capitalized(std::string word) {
  if (!word.empty()) {
    // The cast matters: toupper is undefined for a negative char other than EOF, which a byte
    // above 127 can be. "start" becomes "Start".
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  }
  return word;
}

// The VM of a "Vm/{id}/..." link, locked by the job.
const object* NeedVm(Write& w, JobPlan* job) {
  const object* vm = w.Need("Vm", w.Segment(1));
  // This replaces the job's lock list, so a planner with more to lock must add to it after this
  // call. It is set for an unknown VM too, which does no harm: the caller then returns false and
  // the plan is dropped.
  job->locks = {{"Vm", w.Segment(1)}};
  return vm;
}

// The child jobs of a clone: one a disk it copies.
std::vector<std::string> CloneSteps(const Store& store, const object& vm,
                                    const std::string& definitionId) {
  std::vector<std::string> steps;
  const object* definition = store.Find("VmCloneDefinition", definitionId);
  // A definition that is found decides the steps, one for each of its storage mappings. Without
  // one, or with an id the store does not know, the VM's own disk mappings are counted instead, so
  // a VM of two disks gives two child jobs.
  const std::vector<std::string> mappings = definition != nullptr
                                                ? ListedIds(*definition, "vmCloneStorageMappingIds")
                                                : ListedIds(vm, "vmDiskMappingIds");
  for (const std::string& id : mappings) {
    steps.push_back("Clone Virtual Disk of " + id);
  }
  return steps;
}

// --- Planners, one a row ----------------------------------------------------------

bool PlanCreateVm(Write& w, JobPlan* job) {
  object body;
  if (!w.Body(&body, VmModel())) {
    return false;
  }
  job->description = "Create VM: " + StringMember(body, "name");
  // The new VM has no id to lock yet, so the job locks the repository and the server the body
  // names.
  job->locks = {{"Repository", RefValue(body, "repositoryId")},
                {"Server", RefValue(body, "serverId")}};
  // The body is copied into the effect, since this local one ends with the planner.
  job->effect = [body](Store& store) { return CreateVm(store, body); };
  return true;
}

// How the manager's job descriptions name a type ("Modify Virtual Disk: ...").
std::string TypeLabel(const std::string& type) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"Vm", "VM"},
      {"VirtualDisk", "Virtual Disk"},
      {"VirtualNic", "Virtual NIC"},
      {"VmDiskMapping", "VM Disk Mapping"},
      {"ServerPool", "Server Pool"},
      {"Repository", "Repository"},
  };
  // A type missing from the table is named as it stands in the path.
  for (const auto& label : kLabels) {
    if (type == label.first) {
      return label.second;
    }
  }
  return type;
}

// PUT "Type/{id}" with the whole object: checked by the type's model, its
// id against the link's and its generation against the stored one.
bool PlanModify(Write& w, JobPlan* job) {
  // One planner serves several types: the type comes from the path and selects both the model and
  // the stored object.
  const std::string type = w.Segment(0);
  const std::string id = w.Segment(1);
  const BodyModel* model = ModelOf(type);
  const object* stored = w.Need(type, id);
  job->locks = {{type, id}};
  object body;
  // The order decides which error a client sees: an unknown object is 404 before the body is even
  // parsed, and a misfit is 400 before generations are compared.
  if (stored == nullptr || model == nullptr || !w.Body(&body, *model, "id")) {
    return false;
  }
  const int64_t generation = IntMember(*stored, "generation", 0);
  const value* sent = body.if_contains("generation");
  // Any difference is a conflict, not just an older number: with 5 stored, both 4 and 6 answer
  // 409. A body with no generation, or a null one, skips the comparison and overwrites whatever is
  // stored.
  if (sent != nullptr && !sent->is_null() && IntMember(body, "generation", 0) != generation) {
    return w.Refuse(
        409, ErrorDocument("GEN_000011", "Object " + id + " of type " + type +
                                             " is out of date: its generation is " +
                                             std::to_string(generation) + ", not " +
                                             std::to_string(IntMember(body, "generation", 0))));
  }
  const std::string name = StringMember(*stored, "name");
  job->description = "Modify " + TypeLabel(type) + ": " + name;
  // A rename shows both names, as in "Modify VM: web1 to web2"; a body that leaves the name out or
  // repeats it adds nothing.
  if (body.contains("name") && StringMember(body, "name") != name) {
    job->description += " to " + StringMember(body, "name");
  }
  // The model is kept as a pointer and so must outlive the job; the id and the body are copies.
  job->effect = [model, id, body](Store& store) { return ModifyObject(store, *model, id, body); };
  return true;
}

bool PlanDeleteVm(Write& w, JobPlan* job) {
  const object* vm = NeedVm(w, job);
  if (vm == nullptr) {
    return false;
  }
  const std::string vmId = w.Segment(1);
  job->description = "Delete VM: " + StringMember(*vm, "name");
  // The child jobs are planned as descriptions only; the change itself is the single effect below.
  for (const std::string& mappingId : ListedIds(*vm, "vmDiskMappingIds")) {
    job->children.push_back("Delete VM Disk Mapping: " + mappingId);
  }
  job->effect = [vmId](Store& store) { return DeleteVm(store, vmId); };
  return true;
}

bool PlanPower(Write& w, JobPlan* job) {
  const object* vm = NeedVm(w, job);
  if (vm == nullptr) {
    return false;
  }
  const std::string vmId = w.Segment(1);
  // The last path segment is the action itself, which lets the six power rows share this planner.
  // It appears capitalized in the description, "Start VM: web1", and as sent in the effect. The
  // VM's run state is not looked at here.
  const std::string action = w.Segment(2);
  job->description = Capitalized(action) + " VM: " + StringMember(*vm, "name");
  job->effect = [vmId, action](Store& store) { return ChangePower(store, vmId, action); };
  return true;
}

bool PlanClone(Write& w, JobPlan* job) {
  const object* vm = NeedVm(w, job);
  if (vm == nullptr) {
    return false;
  }
  CloneRequest clone;
  clone.sourceId = w.Segment(1);
  // The pool is asked for first, so a request without either parameter is told about serverPoolId.
  if (!w.NeedQuery("serverPoolId", &clone.poolId) ||
      !w.NeedQuery("repositoryId", &clone.repositoryId)) {
    return false;
  }
  // This one is optional: left empty, the clone's steps follow the VM's own disks (CloneSteps).
  clone.definitionId = w.Query("vmCloneDefinitionId");
  clone.asTemplate = w.QueryFlag("createTemplate");
  job->description =
      (clone.asTemplate ? "Clone VM to template: " : "Clone VM: ") + StringMember(*vm, "name");
  job->children = CloneSteps(w.store, *vm, clone.definitionId);
  // These are added to the VM's lock that NeedVm set, so the source stays locked during the clone
  // as well.
  job->locks.push_back({"Repository", clone.repositoryId});
  job->locks.push_back({"VmCloneDefinition", clone.definitionId});
  job->effect = [clone](Store& store) { return CloneVm(store, clone); };
  return true;
}

// POST "Vm/{id}/<child>": a body of the child's model, and the effect
// creating the child. The job's description names the VM, or the child's
// name in the body.
bool PlanVmChild(Write& w, JobPlan* job, const std::string& what, const BodyModel& model,
                 JobResult (*create)(Store&, const std::string&, const object&),
                 bool namedByBody = false) {
  const object* vm = NeedVm(w, job);
  object body;
  // The VM is checked first, so an unknown one answers 404 whatever the body holds. A vmId in the
  // body must name the VM of the link.
  if (vm == nullptr || !w.Body(&body, model, "vmId")) {
    return false;
  }
  const std::string vmId = w.Segment(1);
  // For a VM web1 a new NIC reads "Create Virtual NIC: web1", while a clone definition shows its
  // own name from the body.
  job->description = "Create " + what + ": " + StringMember(namedByBody ? body : *vm, "name");
  job->effect = [vmId, body, create](Store& store) { return create(store, vmId, body); };
  return true;
}

bool PlanCreateMapping(Write& w, JobPlan* job) {
  return PlanVmChild(w, job, "VM Disk Mapping", VmDiskMappingModel(), CreateMapping);
}

bool PlanCreateNic(Write& w, JobPlan* job) {
  return PlanVmChild(w, job, "Virtual NIC", VirtualNicModel(), CreateNic);
}

bool PlanCreateDefinition(Write& w, JobPlan* job) {
  return PlanVmChild(w, job, "VM Clone Definition", VmCloneDefinitionModel(), CreateDefinition,
                     true);
}

// DELETE "Vm/{id}/<child>/{childId}".
bool PlanRemoveVmChild(Write& w, JobPlan* job, const std::string& what,
                       JobResult (*remove)(Store&, const std::string&)) {
  const object* vm = NeedVm(w, job);
  if (vm == nullptr) {
    return false;
  }
  // The path's third segment doubles as the child's type in the store, so a row's shape must spell
  // it exactly as the store does.
  const std::string type = w.Segment(2);
  const std::string id = w.Segment(3);
  if (w.NeedChild(type, id, "vmId", w.Segment(1)) == nullptr) {
    return false;
  }
  // The VM was locked by NeedVm; with the child added, both are held until the job is over.
  job->locks.push_back({type, id});
  job->description = "Delete " + what + ": " + StringMember(*vm, "name");
  job->effect = [id, remove](Store& store) { return remove(store, id); };
  return true;
}

bool PlanDeleteMapping(Write& w, JobPlan* job) {
  return PlanRemoveVmChild(w, job, "VM Disk Mapping", DeleteMapping);
}

bool PlanDeleteNic(Write& w, JobPlan* job) {
  return PlanRemoveVmChild(w, job, "Virtual NIC", DeleteNic);
}

bool PlanDeleteDefinition(Write& w, JobPlan* job) {
  return PlanRemoveVmChild(w, job, "VM Clone Definition", DeleteDefinition);
}

bool PlanCreateDisk(Write& w, JobPlan* job) {
  object body;
  if (w.Need("Repository", w.Segment(1)) == nullptr ||
      !w.Body(&body, VirtualDiskModel(), "repositoryId")) {
    return false;
  }
  // The repository comes from the link, the sparse flag from the query and the rest from the body.
  // A body without a size asks for 0.
  DiskRequest disk;
  disk.repositoryId = w.Segment(1);
  disk.name = StringMember(body, "name");
  disk.description = StringMember(body, "description");
  disk.size = static_cast<uint64_t>(IntMember(body, "size", 0));
  disk.shareable = BoolMember(body, "shareable");
  disk.sparse = w.QueryFlag("sparse");
  job->description = "Create Virtual Disk: " + disk.name;
  job->locks = {{"Repository", disk.repositoryId}};
  job->effect = [disk](Store& store) { return CreateDisk(store, disk); };
  return true;
}

bool PlanDeleteDisk(Write& w, JobPlan* job) {
  const std::string repositoryId = w.Segment(1);
  const std::string diskId = w.Segment(3);
  if (w.Need("Repository", repositoryId) == nullptr) {
    return false;
  }
  // The disk must lie in the repository of the link; its id under another repository answers 404.
  const object* disk = w.NeedChild("VirtualDisk", diskId, "repositoryId", repositoryId);
  if (disk == nullptr) {
    return false;
  }
  job->description = "Delete Virtual Disk: " + StringMember(*disk, "name");
  job->locks = {{"VirtualDisk", diskId}, {"Repository", repositoryId}};
  job->effect = [diskId](Store& store) { return DeleteDisk(store, diskId); };
  return true;
}

bool PlanRefresh(Write& w, JobPlan* job) {
  const std::string id = w.Segment(1);
  const object* repository = w.Need("Repository", id);
  if (repository == nullptr) {
    return false;
  }
  job->description = "Refresh Repository: " + StringMember(*repository, "name");
  // The one child job names the file system the repository refers to.
  job->children = {"Refresh File System: " + RefValue(*repository, "fileSystemId")};
  job->locks = {{"Repository", id}};
  job->effect = [id](Store& store) { return RefreshRepository(store, id); };
  return true;
}

bool PlanCreateStorageMapping(Write& w, JobPlan* job) {
  const std::string id = w.Segment(1);
  object body;
  const object* definition = w.Need("VmCloneDefinition", id);
  if (definition == nullptr ||
      !w.Body(&body, VmCloneStorageMappingModel(), "vmCloneDefinitionId")) {
    return false;
  }
  job->description = "Create VM Clone Storage Mapping: " + StringMember(*definition, "name");
  // The parent here is the clone definition, so that is what is locked, not the VM it belongs to.
  job->locks = {{"VmCloneDefinition", id}};
  job->effect = [id, body](Store& store) { return CreateStorageMapping(store, id, body); };
  return true;
}

// Answered at once with the aborted job; no job of its own.
bool PlanAbort(Write& w, JobPlan* job) {
  (void)job;
  std::string reason;
  if (w.Need("Job", w.Segment(1)) == nullptr) {
    return false;
  }
  // A job that cannot be aborted answers 400 with the engine's reason.
  if (!w.jobs.Abort(w.store, w.Segment(1), w.jobs.User(), &reason)) {
    return w.Refuse(400, ErrorDocument("", reason));
  }
  // The job is read after the abort, so the answer shows the state the abort left. It is a copy:
  // the links are rewritten in the answer and stay as they are in the store.
  value aborted = *w.store.Find("Job", w.Segment(1));
  RewriteLinks(aborted, w.request.baseUrl);
  w.refusal = Answer(200, std::move(aborted));
  // False although the abort succeeded: the 200 travels in the refusal, and ServeWrite then queues
  // no job.
  return false;
}

struct WriteRow {
  const char* method;
  PathShape shape;
  Planner plan;
};

// A "*" stands for an id. Planners read segments by position, the object's id second and an action
// or child type third, so a new row must match the shape its planner expects. A type given to
// PlanModify also needs a model in ModelOf.
const WriteRow kWrites[] = {
    {"POST", {"Vm"}, PlanCreateVm},
    {"PUT", {"Vm", "*"}, PlanModify},
    {"PUT", {"VirtualDisk", "*"}, PlanModify},
    {"PUT", {"VirtualNic", "*"}, PlanModify},
    {"PUT", {"VmDiskMapping", "*"}, PlanModify},
    {"PUT", {"ServerPool", "*"}, PlanModify},
    {"PUT", {"Repository", "*"}, PlanModify},
    {"DELETE", {"Vm", "*"}, PlanDeleteVm},
    {"PUT", {"Vm", "*", "start"}, PlanPower},
    {"PUT", {"Vm", "*", "stop"}, PlanPower},
    {"PUT", {"Vm", "*", "kill"}, PlanPower},
    {"PUT", {"Vm", "*", "restart"}, PlanPower},
    {"PUT", {"Vm", "*", "suspend"}, PlanPower},
    {"PUT", {"Vm", "*", "resume"}, PlanPower},
    {"PUT", {"Vm", "*", "clone"}, PlanClone},
    {"POST", {"Vm", "*", "VmDiskMapping"}, PlanCreateMapping},
    {"POST", {"Vm", "*", "VirtualNic"}, PlanCreateNic},
    {"POST", {"Vm", "*", "VmCloneDefinition"}, PlanCreateDefinition},
    {"DELETE", {"Vm", "*", "VmDiskMapping", "*"}, PlanDeleteMapping},
    {"DELETE", {"Vm", "*", "VirtualNic", "*"}, PlanDeleteNic},
    {"DELETE", {"Vm", "*", "VmCloneDefinition", "*"}, PlanDeleteDefinition},
    {"POST", {"Repository", "*", "VirtualDisk"}, PlanCreateDisk},
    {"DELETE", {"Repository", "*", "VirtualDisk", "*"}, PlanDeleteDisk},
    {"PUT", {"Repository", "*", "refresh"}, PlanRefresh},
    {"POST", {"VmCloneDefinition", "*", "VmCloneStorageMapping"}, PlanCreateStorageMapping},
    {"PUT", {"Job", "*", "abort"}, PlanAbort},
};

// Plans the write under the inventory's lock and queues its job.
RestResponse ServeWrite(Planner plan, const RestRequest& request, Inventory& inventory,
                        JobEngine& jobs) {
  // Planning and queueing share one hold of the lock, so what the planner found in the store is
  // still true when the job takes its locks.
  return inventory.With([&](Store& store) {
    Write write{store, request, jobs, RestResponse()};
    JobPlan job;
    if (!plan(write, &job)) {
      return write.refusal;
    }
    object queued;
    ObjectKey locked;
    // Locks are tried after the planner's checks, so a bad body sent for a locked object answers
    // 400, not 409. On failure `locked` names the object that was in the way.
    if (!jobs.Queue(store, std::move(job), request.jobFault, &queued, &locked)) {
      return Answer(409, LockedError(locked));
    }
    value answer = std::move(queued);
    RewriteLinks(answer, request.baseUrl);
    return Answer(200, std::move(answer));
  });
}

}  // namespace

void AddWriteRows(Dispatcher& dispatcher, Inventory& inventory, JobEngine& jobs) {
  for (const WriteRow& row : kWrites) {
    const Planner plan = row.plan;
    // The planner is copied, but the inventory and the engine are held by reference and must
    // outlive the dispatcher.
    dispatcher.Add(row.method, row.shape, [plan, &inventory, &jobs](const RestRequest& request) {
      return ServeWrite(plan, request, inventory, jobs);
    });
  }
}

}  // namespace ovmsim
