// The facade's workflows end to end against the simulator: the answer, the
// last error, the requests sent and the simulator's state afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <string>
#include <vector>

#include "FaultBuilders.h"
#include "Inventory.h"
#include "LogCapture.h"
#include "OracleVMWrapper.h"
#include "SimFixture.h"
#include "SimState.h"

using namespace OracleVMSDKWrapper;
using ovmtest::HttpFails;
namespace json = boost::json;

namespace {

// Each test calls the facade and then looks at both sides of the call: the requests it sent,
// through Sent and Writes, and the objects the simulator now holds, through Exists, Mappings, Doc
// and IdOf. Faults and variants given to the simulator steer the failure paths. Where set-up sends
// requests that would spoil a count, ClearRequests comes between it and the call under test. Tests
// that play several cases clear the requests, and the faults where cases add them, at the start of
// a round, because one simulator serves the whole test.
class WorkflowTest : public ovmtest::ConnectedFacadeFixture {
 protected:
  bool Exists(const std::string& type, const std::string& id) {
    return ovmtest::SimHas(sim(), type, id);
  }
  // The mappings of a VM as the simulator holds them: virtual disk id -> slot.
  std::vector<std::pair<std::string, int64_t>> Mappings(const std::string& vmId) {
    // The result keeps the inventory's order of ids. The slot tests rely on this: they compare the
    // targets as a sequence, or take the last entry as the newest mapping. A mapping to a physical
    // disk gets an entry too, so the size counts every mapping of the VM.
    std::vector<std::pair<std::string, int64_t>> result;
    for (const std::string& id : sim().inventory().Ids("VmDiskMapping")) {
      const json::object mapping = Doc("VmDiskMapping", id);
      if (ovmsim::RefValue(mapping, "vmId") == vmId) {
        const json::value* target = mapping.if_contains("diskTarget");
        // A slot that is missing or not an integer becomes -1, which no test expects, so a
        // malformed mapping fails the comparison instead of passing as slot 0.
        result.emplace_back(ovmsim::RefValue(mapping, "virtualDiskId"),
                            target != nullptr && target->is_int64() ? target->as_int64() : -1);
      }
    }
    return result;
  }
  // Requests whose method matches and whose target matches the pattern.
  std::vector<ovmsim::RecordedRequest> Sent(const std::string& method, const std::string& pattern) {
    // The pattern is a regular expression that has to cover the whole target. "Vm/<id>" therefore
    // does not count requests to "Vm/<id>/VmDiskMapping/...", and a question mark before a query
    // must be escaped.
    return ovmtest::SimSent(sim(), method, pattern);
  }
  // Reads do not count here. A refusal that first has to look something up can still be held to
  // zero writes.
  size_t Writes() { return ovmtest::SimWrites(sim()); }
  // The id stays unset, so the facade has to look the object up by its name before it can send a
  // reference to it.
  SIdInfoLib Named(const std::string& name) {
    SIdInfoLib ref;
    ref.name = name;
    return ref;
  }
  // The record names a repository but neither a server nor a pool. A test must add one of them,
  // since creation refuses a VM without a place to run.
  SVMInfoLib NewVmRecord(const std::string& name) {
    SVMInfoLib vm;
    vm.id.name = name;
    vm.memory = 2048;
    vm.memoryLimit = 2048;
    vm.cpuCount = 2;
    vm.vmDomainType = "XEN_HVM";
    vm.repositoryId = Named("repo-lab");
    return vm;
  }
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(WorkflowTest, CreateFromRecordTakesTheServersPoolAndResolvesNames) {
  SVMInfoLib vm = NewVmRecord("new-from-record");
  vm.serverId = Named("ovs-lab01");
  vm.serverPoolId = Named("pool-prod");  // the server decides the pool
  ASSERT_TRUE(facade.CreateVMFromVMInfo(vm)) << facade.GetLastError();

  const std::string vmId = IdOf("Vm", "new-from-record");
  ASSERT_FALSE(vmId.empty());
  // The facade writes what it resolved back into the caller's record. The pool asked for,
  // pool-prod, is replaced there by the server's own, pool-lab.
  EXPECT_EQ(vm.id.value, vmId);
  EXPECT_EQ(vm.serverId.value, IdOf("Server", "ovs-lab01"));
  EXPECT_EQ(vm.serverPoolId.value, IdOf("ServerPool", "pool-lab"));
  EXPECT_EQ(vm.repositoryId.value, IdOf("Repository", "repo-lab"));
  // Resolving a name fills in the uri of the reference as well as its id.
  EXPECT_FALSE(vm.serverId.uri.empty());

  const auto posts = Sent("POST", "Vm");
  ASSERT_EQ(posts.size(), 1u);
  const json::object body = json::parse(posts[0].body).as_object();
  // The pool is checked in the request and again in the stored VM: the facade itself must send the
  // right one, not leave it to the manager to correct.
  EXPECT_EQ(body.at("serverPoolId").as_object().at("value").as_string(),
            IdOf("ServerPool", "pool-lab"));
  EXPECT_EQ(ovmsim::RefValue(Doc("Vm", vmId), "serverPoolId"), IdOf("ServerPool", "pool-lab"));
}

TEST_F(WorkflowTest, CreateFromJsonWithOnlyAPoolSendsNoServer) {
  std::string saved;
  // Reading the saved configuration sends requests of its own, which is why they are cleared
  // before the creation.
  ASSERT_TRUE(facade.GetVMConfigJSON("web02", "", saved));
  SVMInfoLib vm;
  vm.id.name = "new-from-json";
  vm.serverPoolId = Named("pool-prod");
  vm.repositoryId = Named("repo-prod");
  sim().ClearRequests();
  ASSERT_TRUE(facade.CreateVMFromJSON(saved, vm)) << facade.GetLastError();

  const auto posts = Sent("POST", "Vm");
  ASSERT_EQ(posts.size(), 1u);
  const json::object body = json::parse(posts[0].body).as_object();
  // The saved text describes web02. Its server must not be sent, as the caller chose only a pool,
  // and neither must its disk mappings, which belong to web02 and not to the new VM.
  EXPECT_EQ(body.if_contains("serverId"), nullptr);
  EXPECT_EQ(body.if_contains("vmDiskMappingIds"), nullptr);
  EXPECT_EQ(body.at("name").as_string(), "new-from-json");
  EXPECT_EQ(vm.id.name, "new-from-json");
  EXPECT_FALSE(IdOf("Vm", "new-from-json").empty());
}

TEST_F(WorkflowTest, CreateRefusesAMissingPlacementWithoutARequest) {
  // withCompute tells which half of the placement is present. False gives a repository without
  // server or pool; true gives a pool without a repository.
  struct Case {
    bool withCompute;
    const char* error;
    const char* line;
  };
  const Case cases[] = {
      {false, "VM compute location is not specified",
       "Either the host or pool needs to be specified to create a new VM"},
      {true, "VM storage location is not specified",
       "The repository needs to be specified to create a new VM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SVMInfoLib vm = NewVmRecord("nowhere");
    // Takes away the repository that NewVmRecord sets, so that each case puts back exactly one
    // half.
    vm.repositoryId = SIdInfoLib();
    if (c.withCompute) {
      vm.serverPoolId = Named("pool-lab");
    } else {
      vm.repositoryId = Named("repo-lab");
    }
    sim().ClearRequests();
    ovmtest::LogCapture log;
    EXPECT_FALSE(facade.CreateVMFromVMInfo(vm));
    // The caller gets the short reason, while the log gets a longer line that says what to supply.
    // Both texts are fixed here.
    EXPECT_EQ(facade.GetLastError(), c.error);
    EXPECT_TRUE(log.Has(DebugLog::Kind::Error, c.line));
    EXPECT_EQ(Writes(), 0u);
  }
}

TEST_F(WorkflowTest, ReadBackFailureLeavesTheNewVmOnTheManager) {
  SVMInfoLib vm = NewVmRecord("read-back-fails");
  vm.serverId = Named("ovs-lab02");
  // The pattern matches a read of a single VM, and the POST that creates it is untouched. With
  // times at 1 only one read fails, which here is the read back after the creation.
  ovmsim::Fault fault = HttpFails("GET", "Vm/[^/]+", 500, "read back refused");
  fault.times = 1;
  sim().AddFault(fault);
  ovmtest::LogCapture log;
  EXPECT_FALSE(facade.CreateVMFromVMInfo(vm));
  EXPECT_EQ(facade.GetLastError(), "read back refused");
  // The call fails, yet the record already holds the new id. Without it the caller could not find,
  // or delete, the VM that now exists.
  EXPECT_FALSE(vm.id.value.empty());
  EXPECT_TRUE(Exists("Vm", vm.id.value));
  EXPECT_TRUE(
      log.Has(DebugLog::Kind::Error, "Failed to get vmInfo for the new VM [" + vm.id.value));
}

// ---------------------------------------------------------------------------
// Deletion and power

TEST_F(WorkflowTest, DeleteByIdWithoutDisksMakesNoLookup) {
  // IdOf looks into the simulator's store and sends no request, so the check below for no GET
  // needs no ClearRequests first.
  const std::string app01 = IdOf("Vm", "app01");  // stopped
  ASSERT_TRUE(facade.DeleteVM("", app01, false)) << facade.GetLastError();
  EXPECT_FALSE(Exists("Vm", app01));
  EXPECT_TRUE(Sent("GET", "Vm.*").empty());
  EXPECT_EQ(Sent("DELETE", "Vm/" + app01).size(), 1u);

  // Gone already: the manager's 404 counts as deleted.
  EXPECT_TRUE(facade.DeleteVM("", app01, false));
}

TEST_F(WorkflowTest, DeleteByNameAndOfAMissingVm) {
  ASSERT_TRUE(facade.DeleteVM("lab-test2", "", false)) << facade.GetLastError();
  EXPECT_TRUE(IdOf("Vm", "lab-test2").empty());

  ovmtest::LogCapture log;
  // The id decides here, and the name serves the log line. Asking for the disks as well makes no
  // difference when the VM itself is missing: the answer is still success.
  EXPECT_TRUE(facade.DeleteVM("ghost", "0004fb0000060000ffffffffffffffff", true));
  EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Object [ghost] not found. Assuming it as deleted"));
  // A name that finds nothing is not a 404: the VM may exist under another name.
  EXPECT_FALSE(facade.DeleteVM("no-such-vm", "", false));
  EXPECT_EQ(facade.GetLastError(), "Could not find virtual machine");
}

TEST_F(WorkflowTest, DeleteWithDisksKeepsCdromImagesAndPhysicalDisks) {
  const std::string db01 = IdOf("Vm", "db01");
  const std::string iso = IdOf("VirtualDisk", "OracleLinux-R7-U1-Server-x86_64-dvd.iso");
  const std::string lun = IdOf("StorageElement", "db01-data-lun");
  const std::string system = IdOf("VirtualDisk", "db01-system");
  // A deletion with disks refuses a running VM, so db01 has to be stopped first.
  ASSERT_TRUE(facade.PowerOffVM("db01", ""));
  SDiskInfoLib cdrom;
  cdrom.id.value = iso;
  ASSERT_TRUE(facade.MapDisk("db01", "", cdrom, false)) << facade.GetLastError();
  // The three mappings are of three kinds: the system disk, the physical LUN and the ISO just
  // added. Each kind is treated differently below.
  ASSERT_EQ(Mappings(db01).size(), 3u);

  ASSERT_TRUE(facade.DeleteVM("db01", "", true)) << facade.GetLastError();
  EXPECT_FALSE(Exists("Vm", db01));
  EXPECT_TRUE(Mappings(db01).empty());
  EXPECT_FALSE(Exists("VirtualDisk", system));
  EXPECT_TRUE(Exists("VirtualDisk", iso));
  EXPECT_TRUE(Exists("StorageElement", lun));
  // All three mappings are removed, but only one disk is deleted, the system disk. The ISO and the
  // LUN may serve other VMs and stay.
  EXPECT_EQ(Sent("DELETE", "Vm/" + db01 + "/VmDiskMapping/.*").size(), 3u);
  EXPECT_EQ(Sent("DELETE", "Repository/.*/VirtualDisk/.*").size(), 1u);
}

TEST_F(WorkflowTest, AFailedUnmappingStopsTheDeletion) {
  const size_t disksBefore = sim().inventory().Count("VirtualDisk");
  const std::string web01 = IdOf("Vm", "web01");  // system disk, data disk, ISO
  SVMInfoLib vm;
  ASSERT_TRUE(facade.GetVMInfo("", web01, vm, VM_PROP_VM_DISK_LIST));
  ASSERT_EQ(vm.vmDiskMappingIds.size(), 3u);
  // The middle mapping is chosen so that the failure comes after a first success and with one
  // mapping still to do.
  const std::string second = vm.vmDiskMappingIds[1].id.value;
  ASSERT_TRUE(facade.ShutdownVM("", web01)) << facade.GetLastError();
  sim().AddFault(
      HttpFails("DELETE", "Vm/" + web01 + "/VmDiskMapping/" + second, 500, "mapping is busy"));
  sim().ClearRequests();
  EXPECT_FALSE(facade.DeleteVM("", web01, true));
  EXPECT_EQ(facade.GetLastError(), "mapping is busy");
  // Of three mappings the first is gone, the second refused and the third not tried, which leaves
  // two. Carrying on after the failure would leave one.
  EXPECT_EQ(Mappings(web01).size(), 2u);
  EXPECT_TRUE(Exists("Vm", web01));
  // The disk already unmapped is not deleted either: disks are deleted after the unmapping is
  // complete, so a failure there costs no data.
  EXPECT_EQ(sim().inventory().Count("VirtualDisk"), disksBefore);
  EXPECT_TRUE(Sent("DELETE", "Repository/.*").empty());
  EXPECT_TRUE(Sent("DELETE", "Vm/" + web01).empty());
}

// Whatever would stop a delete with disks half-way is found before the first
// change: a running VM, a mapping or disk that cannot be read.
TEST_F(WorkflowTest, DeleteWithDisksChecksBeforeItChangesAnything) {
  const std::string web02 = IdOf("Vm", "web02");
  const std::string lab = IdOf("Vm", "lab-test2");
  SVMInfoLib labVm;
  // This read has to come before the loop, whose faults make the same disk and mapping unreadable.
  ASSERT_TRUE(facade.GetVMInfo("", lab, labVm, VM_PROP_VM_DISK_LIST));
  ASSERT_FALSE(labVm.virtualDisks.empty());
  const std::string labDisk = labVm.virtualDisks.front().id.value;
  // A case pairs a VM with the obstacle to its deletion. The reason is compared as the beginning
  // of the error, so more text may follow it.
  struct Case {
    const char* label;
    std::string vmId;
    std::vector<ovmsim::Fault> faults;
    std::string reason;
    std::vector<std::string> variants = {};  // played from this row on
  };
  const Case cases[] = {
      {"running VM", web02, {}, "VM [web02] is RUNNING: stop it before deleting it with its disks"},
      {"a disk that cannot be read",
       lab,
       {HttpFails("GET", "VirtualDisk/" + labDisk, 500, "disk store unavailable")},
       "VM [lab-test2] not deleted, nothing was changed: disk store unavailable"},
      {"a mapping that cannot be read",
       lab,
       {HttpFails("GET", "VmDiskMapping/.*", 503, "")},
       "VM [lab-test2] not deleted, nothing was changed: The manager answered HTTP 503"},
      // Whatever letter case the manager writes its run state in.
      {"running VM, its state in another case",
       web02,
       {},
       "VM [web02] is RUNNING: stop it before deleting it with its disks",
       {"run-state-case"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Nothing switches a variant off again, so a row that sets one also changes the rows after it.
    // That is why such a row stands last.
    if (!c.variants.empty()) {
      ASSERT_TRUE(sim().SetVariants(c.variants));
    }
    sim().ClearFaults();
    for (const ovmsim::Fault& fault : c.faults) sim().AddFault(fault);
    // The snapshot is taken once variants and faults are in place, so a difference found
    // afterwards can come only from DeleteVM.
    const auto before = ovmtest::SimObjects(sim());
    sim().ClearRequests();
    EXPECT_FALSE(facade.DeleteVM("", c.vmId, true));
    // rfind with position 0 looks for the text at the very start only, so this is a test for a
    // prefix.
    EXPECT_EQ(facade.GetLastError().rfind(c.reason, 0), 0u) << facade.GetLastError();
    EXPECT_EQ(Writes(), 0u);
    EXPECT_THAT(ovmtest::SimDifferences(before, ovmtest::SimObjects(sim())), ::testing::IsEmpty());
  }
}

// A disk another VM maps too is unmapped from this VM and kept.
TEST_F(WorkflowTest, DeleteWithDisksKeepsADiskAnotherVmMaps) {
  SDiskInfoLib shared;
  shared.id.name = "shared-data";
  shared.size = 1ULL << 30;
  shared.shareable = true;
  shared.repositoryId = Named("repo-lab");
  // The creation fills in shared.id.value, which both mappings and the later checks depend on.
  ASSERT_TRUE(facade.CreateDisk(shared, true)) << facade.GetLastError();
  const std::string lab = IdOf("Vm", "lab-test2");
  const std::string app01 = IdOf("Vm", "app01");
  ASSERT_TRUE(facade.MapDisk("", lab, shared, false)) << facade.GetLastError();
  ASSERT_TRUE(facade.MapDisk("", app01, shared, false)) << facade.GetLastError();

  ovmtest::LogCapture log;
  std::vector<std::string> kept;
  // Only the id is given. The warning expected below names lab-test2 all the same, so the facade
  // has to read the VM's name itself.
  SVMInfoLib labVm("", lab);
  EXPECT_TRUE(facade.DeleteVM(labVm, true, kept)) << facade.GetLastError();
  // The list holds exactly the disk that was left. The VM's own disk, which nobody else maps, does
  // not appear in it.
  EXPECT_EQ(kept, std::vector<std::string>{shared.id.value});
  EXPECT_FALSE(Exists("Vm", lab));
  EXPECT_TRUE(Exists("VirtualDisk", shared.id.value));
  EXPECT_EQ(Mappings(app01).size(), 2u);  // its own disk and the shared one
  EXPECT_TRUE(log.Has(DebugLog::Kind::Warning,
                      "Disk [shared-data] of VM [lab-test2] is mapped to [app01] too"))
      << log.Dump();
}

TEST_F(WorkflowTest, PowerChangesMapToStartStopAndKill) {
  const std::string app01 = IdOf("Vm", "app01");
  struct Case {
    bool (COracleVMWrapper::*call)(const std::string&, const std::string&);
    const char* action;
    const char* state;
  };
  // The order matters, as the cases run on one VM and each needs the state the one before it left.
  // app01 begins stopped; it is started and stopped, then started again so that there is something
  // to kill.
  const Case cases[] = {
      {&COracleVMWrapper::PowerOnVM, "start", "RUNNING"},
      {&COracleVMWrapper::ShutdownVM, "stop", "STOPPED"},
      {&COracleVMWrapper::PowerOnVM, "start", "RUNNING"},
      {&COracleVMWrapper::PowerOffVM, "kill", "STOPPED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    sim().ClearRequests();
    ASSERT_TRUE((facade.*c.call)("app01", "")) << facade.GetLastError();
    EXPECT_EQ(Sent("PUT", "Vm/" + app01 + "/" + c.action).size(), 1u);
    EXPECT_EQ(ovmsim::StringMember(Doc("Vm", app01), "vmRunState"), c.state);
  }
  // Starting a running VM fails its job: the reason reaches the caller.
  EXPECT_FALSE(facade.PowerOnVM("web01", ""));
  EXPECT_FALSE(facade.GetLastError().empty());
}

// ---------------------------------------------------------------------------
// Single disks

TEST_F(WorkflowTest, CreateDiskByRepositoryNameOrIdAndReadItBack) {
  // Both rounds must end in the same record; they differ in how the repository is given, and so in
  // the number of lookups.
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "by id");
    SDiskInfoLib disk;
    disk.id.name = byName ? "scratch-by-name" : "scratch-by-id";
    disk.size = 10ull << 30;
    if (byName) {
      disk.repositoryId = Named("repo-lab");
    } else {
      disk.repositoryId.value = IdOf("Repository", "repo-lab");
    }
    sim().ClearRequests();
    ASSERT_TRUE(facade.CreateDisk(disk, true)) << facade.GetLastError();
    EXPECT_EQ(disk.id.value, IdOf("VirtualDisk", disk.id.name));
    // The size is in bytes: 10 shifted left by 30 is 10737418240, or 10 GiB, and the read back
    // must return the same number.
    EXPECT_EQ(disk.size, 10ull << 30);
    EXPECT_EQ(disk.diskType, "VIRTUAL_DISK");
    EXPECT_EQ(disk.repositoryId.value, IdOf("Repository", "repo-lab"));
    // A repository given by name costs one lookup of its id. One given by id costs none.
    EXPECT_EQ(Sent("GET", "Repository/id").size(), byName ? 1u : 0u);
    EXPECT_EQ(
        Sent("POST", "Repository/" + disk.repositoryId.value + "/VirtualDisk\\?sparse=true").size(),
        1u);
  }
}

TEST_F(WorkflowTest, DeleteDiskFindsItsRepository) {
  const std::string lab = IdOf("Repository", "repo-lab");
  const std::string prod = IdOf("Repository", "repo-prod");
  // The disk is created in repo-lab in every case, and only the hint given to DeleteDisk changes.
  // The DELETE must go to repo-lab each time.
  struct Case {
    const char* name;
    SIdInfoLib repository;
  };
  const Case cases[] = {
      {"by repository name", Named("repo-lab")},
      {"a wrong repository id: the manager's is used",
       [&] {
         SIdInfoLib ref;
         ref.value = prod;
         return ref;
       }()},
      {"neither", SIdInfoLib()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDiskInfoLib disk;
    disk.id.name = "to-delete";
    disk.size = 1ull << 30;
    disk.repositoryId.value = lab;
    ASSERT_TRUE(facade.CreateDisk(disk, false)) << facade.GetLastError();
    // A fresh record with just the id is used, because the one from the creation already carries
    // the right repository and would hide a missing lookup.
    SDiskInfoLib target;
    target.id.value = disk.id.value;
    target.repositoryId = c.repository;
    sim().ClearRequests();
    ASSERT_TRUE(facade.DeleteDisk(target)) << facade.GetLastError();
    EXPECT_FALSE(Exists("VirtualDisk", disk.id.value));
    EXPECT_EQ(Sent("DELETE", "Repository/" + lab + "/VirtualDisk/" + disk.id.value).size(), 1u);
  }
}

// A 404 to the DELETE proves the disk gone only when a read of the disk by
// its own id says so too: named under another repository, it is still
// there.
TEST_F(WorkflowTest, DeleteUnderAnotherRepositoryIsNoDelete) {
  SDiskInfoLib disk;
  disk.id.value = IdOf("VirtualDisk", "web01-data1");
  // A repository given by name is used as it stands, unlike the wrong id in
  // DeleteDiskFindsItsRepository, which is replaced. The DELETE therefore goes to repo-lab and
  // gets a 404.
  disk.repositoryId = Named("repo-lab");
  // Guards the set-up: if the disk did live in repo-lab, the deletion would be a proper one and
  // the test would show nothing.
  ASSERT_NE(Doc("VirtualDisk", disk.id.value).at("repositoryId").at("value"),
            json::value(IdOf("Repository", "repo-lab")));
  EXPECT_FALSE(facade.DeleteDisk(disk));
  EXPECT_TRUE(Exists("VirtualDisk", disk.id.value));
  EXPECT_NE(facade.GetLastError().find("is still there, though the manager answered 404"),
            std::string::npos)
      << facade.GetLastError();
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::ManagerError);
}

TEST_F(WorkflowTest, DeleteDiskGoneOnlyWhenTheManagerSays404) {
  SDiskInfoLib gone;
  gone.id.value = "0004fb0000120000ffffffffffffffff.img";
  // The disk is read before it is deleted, and a 404 to that read already settles the matter.
  // Success comes without a DELETE.
  EXPECT_TRUE(facade.DeleteDisk(gone));
  EXPECT_EQ(Writes(), 0u);

  const std::string disk = IdOf("VirtualDisk", "web01-data1");
  // A 500 says nothing about whether the disk exists. It must not be taken for a 404, or the
  // caller would be told that a disk still there is gone.
  sim().AddFault(HttpFails("GET", "VirtualDisk/.*", 500, "manager is busy"));
  SDiskInfoLib unreadable;
  unreadable.id.value = disk;
  EXPECT_FALSE(facade.DeleteDisk(unreadable));
  EXPECT_EQ(facade.GetLastError(), "manager is busy");
  EXPECT_TRUE(Exists("VirtualDisk", disk));
  EXPECT_EQ(Writes(), 0u);
}

// ---------------------------------------------------------------------------
// Mapping

TEST_F(WorkflowTest, MapDiskTakesTheLowestFreeSlot) {
  // A new VM has no mappings, so the slots in use are exactly those this test fills.
  SVMInfoLib vm = NewVmRecord("slots");
  vm.serverId = Named("ovs-lab01");
  ASSERT_TRUE(facade.CreateVMFromVMInfo(vm)) << facade.GetLastError();
  std::vector<SDiskInfoLib> disks;
  for (int i = 0; i < 4; ++i) {
    SDiskInfoLib disk;
    disk.id.name = "slot-disk-" + std::to_string(i);
    disk.size = 1ull << 30;
    disk.repositoryId = Named("repo-lab");
    ASSERT_TRUE(facade.CreateDisk(disk, true)) << facade.GetLastError();
    disks.push_back(disk);
  }
  // Slots 3, 0 and 1 taken in that order; then the search finds 2.
  const int given[] = {3, 0, 1};
  for (int i = 0; i < 3; ++i) {
    disks[i].vmDiskMapping.diskTarget = given[i];
    ovmtest::LogCapture log;
    ASSERT_TRUE(facade.MapDisk(vm, disks[i], true)) << facade.GetLastError();
    // A slot given by the caller is used as it is. The missing log line shows that no search was
    // made.
    EXPECT_FALSE(log.AnyContains("Found empty disk_slot"));
  }
  disks[3].readOnly = true;
  ovmtest::LogCapture log;
  ASSERT_TRUE(facade.MapDisk(vm, disks[3], false)) << facade.GetLastError();
  // With 0, 1 and 3 taken, counting the mappings would give 3, which is in use, and going one past
  // the highest would give 4. Looking for the first gap gives 2.
  EXPECT_TRUE(log.Has(DebugLog::Kind::Debug, "Found empty disk_slot [2] for vm [" + vm.id.value));
  const auto posts = Sent("POST", "Vm/" + vm.id.value + "/VmDiskMapping");
  ASSERT_EQ(posts.size(), 4u);
  const json::object last = json::parse(posts.back().body).as_object();
  EXPECT_EQ(last.at("diskTarget").to_number<int64_t>(), 2);
  EXPECT_EQ(last.at("diskWriteMode").as_string(), "READ_ONLY");
  EXPECT_EQ(last.at("name").as_string(), "Mapping for disk Id (" + disks[3].id.value + ")");

  // A physical disk's slot counts as taken.
  SDiskInfoLib extra;
  extra.id.name = "db01-extra";
  extra.size = 1ull << 30;
  extra.repositoryId = Named("repo-prod");
  ASSERT_TRUE(facade.CreateDisk(extra, true));
  // Only the name is known here. MapDisk writes the id into the record, and the Mappings call
  // below needs it.
  SVMInfoLib db01("db01", "");
  ASSERT_TRUE(facade.MapDisk(db01, extra, false)) << facade.GetLastError();
  const auto slots = Mappings(db01.id.value);
  EXPECT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots.back().second, 2);  // 0: system disk, 1: the LUN
}

TEST_F(WorkflowTest, MapDiskRefusesAVmWithEverySlotTaken) {
  const std::string lab = IdOf("Vm", "lab-test1");
  SVMInfoLib vm;
  ASSERT_TRUE(facade.GetVMInfo("", lab, vm, MIN_VM_PROPS));
  // An existing mapping serves as the model, so the copies already carry the right VM reference
  // and differ only in id and slot.
  json::object model = Doc("VmDiskMapping", vm.vmDiskMappingIds.front().id.value);
  json::object vmDoc = Doc("Vm", lab);
  json::array refs = vmDoc.at("vmDiskMappingIds").as_array();
  // The VM's own mapping and the 103 added here, for slots 1 to 103, make 104. They go straight
  // into the inventory, which is quicker than mapping as many real disks.
  for (int slot = 1; slot < 104; ++slot) {
    json::object mapping = model;
    // Adding 1000 keeps the number at four digits, from 1001 to 1103. With the 16 characters in
    // front and 12 zeros, each id is 32 characters long and different from the others.
    const std::string id = "0004fb0000130000" + std::string(12, '0') + std::to_string(1000 + slot);
    mapping["id"].as_object()["value"] = id;
    mapping["diskTarget"] = slot;
    sim().inventory().Put("VmDiskMapping", mapping);
    json::object ref = model.at("id").as_object();
    ref["value"] = id;
    refs.push_back(ref);
  }
  // The VM's own list has to name the new mappings too. Stored mappings that the VM does not refer
  // to would leave the two sides in disagreement.
  vmDoc["vmDiskMappingIds"] = refs;
  sim().inventory().Put("Vm", vmDoc);

  SDiskInfoLib disk;
  disk.id.value = IdOf("VirtualDisk", "web01-data1");
  sim().ClearRequests();
  EXPECT_FALSE(facade.MapDisk("", lab, disk, false));
  // The caller gave only an id, but the error is expected to name the VM.
  EXPECT_NE(facade.GetLastError().find("lab-test1"), std::string::npos) << facade.GetLastError();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(WorkflowTest, MapAndUnmapLists) {
  SVMInfoLib vm = NewVmRecord("lists");
  vm.serverId = Named("ovs-lab01");
  ASSERT_TRUE(facade.CreateVMFromVMInfo(vm));
  std::vector<SDiskInfoLib> disks;
  for (int i = 0; i < 3; ++i) {
    SDiskInfoLib disk;
    disk.id.name = "list-disk-" + std::to_string(i);
    disk.size = 1ull << 30;
    disk.repositoryId = Named("repo-lab");
    ASSERT_TRUE(facade.CreateDisk(disk, true));
    disks.push_back(disk);
  }
  // An empty list is a success with nothing to do.
  ASSERT_TRUE(facade.MapDiskList(vm, {}));
  ASSERT_TRUE(facade.MapDiskList(vm, disks)) << facade.GetLastError();
  EXPECT_EQ(vm.vmDiskMappingIds.size(), 3u);  // refreshed after the last one
  std::vector<int64_t> targets;
  for (const auto& mapping : Mappings(vm.id.value)) targets.push_back(mapping.second);
  // The slots 0, 1 and 2 show that each mapping in the list sees the ones made just before it.
  // Working from the record as it was at the start would pick slot 0 three times.
  EXPECT_EQ(targets, (std::vector<int64_t>{0, 1, 2}));

  SDiskInfoLib unmapped;
  unmapped.id.value = "0004fb0000120000eeeeeeeeeeeeeeee.img";
  EXPECT_TRUE(facade.UnmapDisk(vm, unmapped));  // not mapped: nothing sent
  SDiskInfoLib empty;
  // An empty id is bad input and fails, in contrast to a proper id that happens not to be mapped.
  EXPECT_FALSE(facade.UnmapDisk(vm, empty));

  ASSERT_TRUE(facade.UnmapDisk(vm, disks[1]));
  EXPECT_EQ(Mappings(vm.id.value).size(), 2u);
  // The entry that is not mapped is passed over without failing the list: two mappings less
  // disks[0] leave one. Mapping two disks again then brings the count back to three.
  ASSERT_TRUE(facade.UnmapDiskList(vm, {disks[0], unmapped}));
  EXPECT_EQ(Mappings(vm.id.value).size(), 1u);
  ASSERT_TRUE(facade.MapDiskList(vm, {disks[0], disks[1]}));
  EXPECT_EQ(Mappings(vm.id.value).size(), 3u);
  ASSERT_TRUE(facade.UnmapAllDisks("", vm.id.value));
  EXPECT_TRUE(Mappings(vm.id.value).empty());
  for (const SDiskInfoLib& disk : disks) {
    EXPECT_TRUE(Exists("VirtualDisk", disk.id.value));  // unmapping keeps the disk
  }
}

// ---------------------------------------------------------------------------
// Network cards

// A job that made the card without naming it: the card is made, so the
// call succeeds (a caller told otherwise would add a second), its id
// unknown.
TEST_F(WorkflowTest, ACardTheJobDoesNotNameIsStillMade) {
  ASSERT_TRUE(sim().SetVariants({"no-result-id"}));
  const std::string vmId = IdOf("Vm", "app01");
  const size_t before = Doc("Vm", vmId).at("virtualNicIds").as_array().size();
  SVMInfoLib vm("app01", "");
  SVMNetworkCardInfoLib card;
  card.networkId = Named("storage-net");
  ovmtest::LogCapture log;
  ASSERT_TRUE(facade.AddNicToVM(vm, card)) << facade.GetLastError();
  EXPECT_TRUE(card.id.value.empty());
  EXPECT_TRUE(log.Has(DebugLog::Kind::Warning, "does not name it: the card is made")) << log.Dump();
  // With the id unknown, the VM's own list of cards is the proof: it must have grown by exactly
  // one, so the card was neither lost nor added twice.
  EXPECT_EQ(Doc("Vm", vmId).at("virtualNicIds").as_array().size(), before + 1);
}

TEST_F(WorkflowTest, AddNicAndCheckItsMacAddress) {
  SVMInfoLib vm("app01", "");
  SVMNetworkCardInfoLib card;
  card.networkId = Named("storage-net");
  card.macAddress = "00:21:f6:aa:bb:cc";
  ASSERT_TRUE(facade.AddNicToVM(vm, card)) << facade.GetLastError();
  // The card was given with names only. The call fills in the ids of both its VM and its network.
  EXPECT_EQ(card.vmId.value, vm.id.value);
  EXPECT_EQ(card.networkId.value, IdOf("Network", "storage-net"));

  SNetworkInfoLib network;
  network.id.name = "storage-net";
  struct Case {
    const char* mac;
    bool found;
  };
  const Case cases[] = {
      {"00:21:f6:aa:bb:cc", true},
      {"00:21:F6:AA:BB:CC", true},  // the manager ignores letter case
      {"00-21-f6-aa-bb-cc", false},
      {"00:21:f6:00:00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    // Starts as the opposite of the expected answer, so a call that leaves the variable alone
    // fails the check. An address that is not found is still a successful call.
    bool found = !c.found;
    ASSERT_TRUE(facade.CheckNetworkMACAddress(network, c.mac, found));
    EXPECT_EQ(found, c.found);
  }

  // A card reference without a name, or with a name of its own, is read to
  // get its address.
  const std::string networkId = IdOf("Network", "storage-net");
  for (const json::value& name : {json::value(nullptr), json::value("my-card")}) {
    SCOPED_TRACE(json::serialize(name));
    json::object doc = Doc("Network", networkId);
    for (json::value& ref : doc.at("virtualNicIds").as_array()) {
      // The stored references are rewritten because a name that is itself the address can be
      // compared without reading the card. These two names give no address, so the GET checked
      // below becomes necessary.
      ref.as_object()["name"] = name;
    }
    sim().inventory().Put("Network", doc);
    sim().ClearRequests();
    bool found = false;
    ASSERT_TRUE(facade.CheckNetworkMACAddress(network, "00:21:f6:aa:bb:cc", found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(Sent("GET", "VirtualNic/.*").empty());
  }

  // A card that cannot be read fails with its own reason, not an older one.
  SDiskInfoLib noDisk;
  // Puts a known error in place first. If the next failure did not set its own, this old text
  // would show up in its stead.
  ASSERT_FALSE(facade.UnmapDisk(vm, noDisk));
  EXPECT_EQ(facade.GetLastError(), "Disk ID to unmap must be specified");
  // The references still carry the name "my-card" from the loop above, so the card has to be read,
  // and that read now fails.
  sim().AddFault(HttpFails("GET", "VirtualNic/.*", 500, "OVMAPI_9999E card unreadable"));
  // Starts as true to show that a failed check sets it to false, and does not leave the caller
  // with an old positive answer.
  bool found = true;
  EXPECT_FALSE(facade.CheckNetworkMACAddress(network, "00:21:f6:aa:bb:cc", found));
  EXPECT_FALSE(found);
  EXPECT_THAT(facade.GetLastError(), testing::HasSubstr("OVMAPI_9999E card unreadable"));
}

// ---------------------------------------------------------------------------
// Cloning

TEST_F(WorkflowTest, PlainCloneIsRenamedAndReadBack) {
  SVMInfoLib source("web02", "");
  SVMInfoLib clone;
  clone.id.name = "web02-copy";
  ovmtest::LogCapture log;
  ASSERT_TRUE(facade.CloneVM(source, clone, false)) << facade.GetLastError();
  EXPECT_TRUE(log.Has(DebugLog::Kind::Debug, "Found no filters. Use clone VM operation"));
  EXPECT_EQ(clone.id.name, "web02-copy");
  EXPECT_EQ(IdOf("Vm", "web02-copy"), clone.id.value);
  // web02 has no physical disk and none is marked as filtered, so the manager's own clone
  // operation is enough. No clone definition is created, and so none has to be deleted.
  EXPECT_EQ(clone.vmDiskMappingIds.size(), 1u);
  EXPECT_TRUE(Sent("POST", "Vm/.*/VmCloneDefinition").empty());
  EXPECT_TRUE(Sent("DELETE", "Vm/.*/VmCloneDefinition/.*").empty());
  const auto clones = Sent("PUT", "Vm/" + IdOf("Vm", "web02") + "/clone\\?.*");
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_NE(clones[0].target.find("createTemplate=false"), std::string::npos);
  EXPECT_EQ(clones[0].target.find("vmCloneDefinitionId"), std::string::npos);
}

// A template belongs to no pool: its clone needs one named, and without it
// is refused before anything is sent; with one it is made.
TEST_F(WorkflowTest, ATemplateIsClonedOnlyIntoAPoolNamed) {
  SVMInfoLib clone;
  clone.id.name = "from-template";
  EXPECT_FALSE(facade.CloneVM(SVMInfoLib("ol7-template", ""), clone, false));
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::InvalidInput);
  EXPECT_NE(facade.GetLastError().find("needs a server pool"), std::string::npos)
      << facade.GetLastError();
  EXPECT_EQ(Writes(), 0u);

  clone.serverPoolId.value = IdOf("ServerPool", "pool-prod");
  ASSERT_TRUE(facade.CloneVM(SVMInfoLib("ol7-template", ""), clone, false))
      << facade.GetLastError();
  EXPECT_EQ(IdOf("Vm", "from-template"), clone.id.value);
}

TEST_F(WorkflowTest, NoRenameWhenTheNameIsEmptyOrTheManagersOwn) {
  SVMInfoLib clone;
  // This clone has no name wanted, so it keeps the one the manager gave it. It also moves the
  // manager's numbering on, which makes the next name web02.1.
  ASSERT_TRUE(facade.CloneVM(SVMInfoLib("web02", ""), clone, false)) << facade.GetLastError();
  SVMInfoLib again;
  again.id.name = "web02.1";  // what the manager names the next clone
  ASSERT_TRUE(facade.CloneVM(SVMInfoLib("web02", ""), again, false)) << facade.GetLastError();
  EXPECT_EQ(again.id.name, "web02.1");
  // The pattern excludes slashes and queries, so the two clone requests do not count. What it
  // would match is an update of the VM itself, which is how a rename is sent.
  EXPECT_TRUE(Sent("PUT", "Vm/[^/?]+").empty());
}

TEST_F(WorkflowTest, CustomizerCopiesOnlyTheVirtualDisksOfAVmWithAPhysicalDisk) {
  SDiskInfoLib second;
  second.id.name = "db01-data1";
  second.size = 4ull << 30;
  // The second disk lies in a repository other than the system disk's. If the copies all went to
  // one place, the comparison of repositories below would show it.
  second.repositoryId = Named("repo-lab");
  ASSERT_TRUE(facade.CreateDisk(second, true));
  ASSERT_TRUE(facade.MapDisk("db01", "", second, false));
  sim().ClearRequests();

  SVMInfoLib clone;
  clone.id.name = "db01-copy";
  ASSERT_TRUE(facade.CloneVM(SVMInfoLib("db01", ""), clone, false)) << facade.GetLastError();

  const auto mappings = Sent("POST", "VmCloneDefinition/.*/VmCloneStorageMapping");
  // db01 now has three disks, and the LUN gets no storage mapping. That leaves two, in the order
  // of the VM's disks.
  ASSERT_EQ(mappings.size(), 2u);
  std::vector<std::string> repositories;
  for (const auto& request : mappings) {
    const json::object body = json::parse(request.body).as_object();
    EXPECT_EQ(body.at("cloneType").as_string(), "THIN_CLONE");
    repositories.push_back(
        std::string(body.at("repositoryId").as_object().at("value").as_string()));
  }
  EXPECT_EQ(repositories, (std::vector<std::string>{IdOf("Repository", "repo-prod"),
                                                    IdOf("Repository", "repo-lab")}));
  const auto definitions = Sent("POST", "Vm/.*/VmCloneDefinition");
  ASSERT_EQ(definitions.size(), 1u);
  // A name of its own, never another workflow's.
  EXPECT_EQ(std::string(json::parse(definitions[0].body).at("name").as_string())
                .rfind("ZantCloneDefinition_db01-", 0),
            0u);
  // The definition is only a tool for this one clone and is deleted after a success too.
  EXPECT_EQ(Sent("DELETE", "Vm/.*/VmCloneDefinition/.*").size(), 1u);
  EXPECT_TRUE(clone.physicalDisks.empty());
  EXPECT_EQ(clone.virtualDisks.size(), 2u);
}

TEST_F(WorkflowTest, FilteredDisksAndALeftOverDefinition) {
  SVMInfoLib source;
  ASSERT_TRUE(facade.GetVMInfo("web01", "", source, VM_PROP_VM_DISK_LIST));
  // Mark the data disk, spelling its id in upper case.
  for (SDiskInfoLib& disk : source.virtualDisks) {
    if (disk.id.name == "web01-data1") {
      disk.filtered = true;
      // The filter has to match ids without regard to letter case. Otherwise the marked disk would
      // be copied after all.
      for (char& ch : disk.id.value) ch = static_cast<char>(toupper(ch));
    }
  }
  SVMInfoLib clone;
  clone.id.name = "web01-system-only";
  ASSERT_TRUE(facade.CloneVM(source, clone, false)) << facade.GetLastError();
  // web01 has a system disk, a data disk and an ISO. With the data disk filtered, only the system
  // disk is given a storage mapping.
  EXPECT_EQ(Sent("POST", "VmCloneDefinition/.*/VmCloneStorageMapping").size(), 1u);
  EXPECT_EQ(clone.virtualDisks.size(), 1u);

  // Everything filtered: the customizer fails and says why, and deletes
  // its own definition by id; another's of the same VM stays.
  for (SDiskInfoLib& disk : source.virtualDisks) disk.filtered = true;
  const std::string web01 = IdOf("Vm", "web01");
  // Another caller's definition of web01 (without disks: it stays empty).
  SVMCloneDefinitionInfoLib others;
  // The answer is not checked, since all the test needs is the id that the call leaves in the
  // record.
  facade.CreateVMCloneCustomizer(SVMInfoLib("web01", web01), others);
  ASSERT_FALSE(others.id.value.empty());
  const size_t definitions = sim().inventory().Count("VmCloneDefinition");
  sim().ClearRequests();
  SVMInfoLib none;
  EXPECT_FALSE(facade.CloneVM(source, none, false));
  EXPECT_NE(facade.GetLastError().find("No virtual disk of VM [web01]"), std::string::npos)
      << facade.GetLastError();
  // The count taken before already includes the other caller's definition. An equal count,
  // together with the single DELETE below, shows that the failed clone made one definition and
  // removed that one.
  EXPECT_EQ(sim().inventory().Count("VmCloneDefinition"), definitions);
  EXPECT_TRUE(ovmtest::SimHas(sim(), "VmCloneDefinition", others.id.value));
  ASSERT_EQ(Sent("DELETE", "Vm/.*/VmCloneDefinition/.*").size(), 1u);
  EXPECT_EQ(Sent("DELETE", "Vm/" + web01 + "/VmCloneDefinition/" + others.id.value).size(), 0u);
}

TEST_F(WorkflowTest, RenameFailureDeletesTheCloneWithItsDisks) {
  // The pattern fits an update of a VM but not its clone request, which has a further path
  // segment. The clone is thus made first and the rename then fails.
  sim().AddFault(HttpFails("PUT", "Vm/[^/]+", 500, "name refused"));
  const size_t vms = sim().inventory().Count("Vm");
  const size_t disks = sim().inventory().Count("VirtualDisk");
  SVMInfoLib clone;
  clone.id.name = "will-not-stay";
  EXPECT_FALSE(facade.CloneVM(SVMInfoLib("web02", ""), clone, false));
  // Cleaning up sends further requests after the refusal, and they must not replace the reason
  // that the caller sees.
  EXPECT_EQ(facade.GetLastError(), "name refused");
  EXPECT_EQ(sim().inventory().Count("Vm"), vms);
  EXPECT_EQ(sim().inventory().Count("VirtualDisk"), disks);
}

TEST_F(WorkflowTest, TheDefinitionIsDeletedEvenWhenTheCloneFails) {
  sim().AddFault(HttpFails("PUT", "Vm/[^/]+/clone", 500, "clone refused"));
  SVMInfoLib clone;
  // db01 has a physical disk, so the clone goes through a definition. With a VM such as web02
  // there would be none to clean up.
  EXPECT_FALSE(facade.CloneVM(SVMInfoLib("db01", ""), clone, false));
  EXPECT_EQ(facade.GetLastError(), "clone refused");
  EXPECT_EQ(Sent("POST", "Vm/.*/VmCloneDefinition").size(), 1u);
  EXPECT_EQ(Sent("DELETE", "Vm/.*/VmCloneDefinition/.*").size(), 1u);
}

}  // namespace

namespace {

// Only the disk the create job named is cleaned up: a record carrying an
// existing disk's id into a create that fails never deletes that disk.
TEST_F(WorkflowTest, CreateAndMapDiskCleansUpOnlyTheDiskItMade) {
  SVMInfoLib web01;
  ASSERT_TRUE(facade.GetVMInfo("web01", "", web01, VM_PROP_VM_DISK_LIST));
  ASSERT_FALSE(web01.virtualDisks.empty());
  const SDiskInfoLib existing = web01.virtualDisks.front();
  // Builds the risky record: a new name, but still the id of a disk in use. A cleanup that trusted
  // the record's id would delete that disk.
  const auto copyOfExisting = [&] {
    SDiskInfoLib disk = existing;
    disk.id.name = "copy-of-" + existing.id.name;
    return disk;
  };
  struct Case {
    const char* name;
    std::vector<ovmsim::Fault> faults;
    uint64_t size;
  };
  // The cases fail at three stages: on the size itself, on the answer to the create request, and
  // in the job after the request was accepted. In none of them has a new disk been named.
  const Case cases[] = {
      {"a size out of range", {}, std::numeric_limits<uint64_t>::max()},
      {"a refused create",
       {ovmtest::HttpFails("POST", "Repository/.*/VirtualDisk", 400, "OVMAPI_4001E Refused")},
       1ULL << 30},
      {"a create job that failed",
       {ovmtest::JobFails("POST", "Repository/.*/VirtualDisk", "OVMAPI_4002E No space")},
       1ULL << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().ClearFaults();
    for (const ovmsim::Fault& fault : c.faults) sim().AddFault(fault);
    sim().ClearRequests();
    // A new copy is made for each case, because the call may write into the record it is given.
    SDiskInfoLib disk = copyOfExisting();
    disk.size = c.size;
    SVMInfoLib vm("web01", "");
    EXPECT_FALSE(facade.CreateAndMapDisk(vm, disk, true));
    EXPECT_TRUE(Exists("VirtualDisk", existing.id.value));
    EXPECT_TRUE(Sent("DELETE", ".*").empty());
    // The error must not speak of a cleanup that did not take place.
    EXPECT_EQ(facade.GetLastError().find("deleted again"), std::string::npos)
        << facade.GetLastError();
  }

  // A mapping that fails takes the new disk, and only it, away again.
  sim().ClearFaults();
  sim().AddFault(ovmtest::HttpFails("POST", "Vm/.*/VmDiskMapping", 500, "GEN_000000:No slot"));
  sim().ClearRequests();
  SDiskInfoLib disk = copyOfExisting();
  disk.size = 1ULL << 30;
  SVMInfoLib vm("web01", "");
  EXPECT_FALSE(facade.CreateAndMapDisk(vm, disk, true));
  const auto deletes = Sent("DELETE", ".*");
  ASSERT_EQ(deletes.size(), 1u);
  // One DELETE is sent, and its target does not contain the old id. By then the id from the create
  // job has taken the place of the one the caller passed in.
  EXPECT_EQ(deletes[0].target.find(existing.id.value), std::string::npos) << deletes[0].target;
  EXPECT_TRUE(Exists("VirtualDisk", existing.id.value));
  // The manager's reason comes first and the note on the new disk is added after it. The kind of
  // the error stays that of the failed mapping.
  EXPECT_NE(facade.GetLastError().find("GEN_000000:No slot; the new disk ["), std::string::npos)
      << facade.GetLastError();
  EXPECT_EQ(facade.GetLastErrorInfo().kind, EOutcomeKind::ManagerError);
}

}  // namespace
