// A small agent: connects to a manager, lists its VMs with their disks,
// creates a virtual disk, maps it to a VM, then unmaps and deletes it.
//
//   OVM_PASSWORD=... agent_example [HOST [USER [CA_FILE]]]
//
// HOST, USER and CA_FILE may also come from OVM_HOST, OVM_USER (default
// "admin") and OVM_CA_FILE; the password only from OVM_PASSWORD, so that it
// never shows on a command line. OVM_EXAMPLE_VM names the VM to work on
// (default: the first VM listed). Exits 0 when every step worked, 1 with the
// library's reason otherwise, 2 on a usage error.
#include <OracleVMSDKWrapper/OracleVMSettings.h>
#include <OracleVMSDKWrapper/OracleVMWrapper.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace OracleVMSDKWrapper;

namespace {

std::string FromArgOrEnv(int argc, char** argv, int index, const char* variable,
                         const char* fallback) {
  if (index < argc) {
    return argv[index];
  }
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

int Fail(const char* step, const std::string& reason) {
  std::fflush(stdout);  // keep the order of the two streams
  std::fprintf(stderr, "agent_example: %s failed: %s\n", step,
               reason.empty() ? "(no reason given)" : reason.c_str());
  return 1;
}

void PrintVm(const SVMInfoLib& vm) {
  std::printf("  VM %s [%s] %s\n", vm.id.name.c_str(), vm.id.value.c_str(), vm.vmRunState.c_str());
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    std::printf("    disk %s [%s] %llu bytes, slot %d, %s\n", disk.id.name.c_str(),
                disk.id.value.c_str(), static_cast<unsigned long long>(disk.size),
                disk.vmDiskMapping.diskTarget, disk.diskType.c_str());
  }
  for (const SStorageElementInfoLib& element : vm.physicalDisks) {
    std::printf("    physical disk %s [%s], slot %d\n", element.name.c_str(),
                element.id.value.c_str(), element.vmDiskMapping.diskTarget);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 || (argc > 1 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: OVM_PASSWORD=... agent_example [HOST [USER [CA_FILE]]]\n");
    return 2;
  }
  const std::string host = FromArgOrEnv(argc, argv, 1, "OVM_HOST", "");
  const std::string user = FromArgOrEnv(argc, argv, 2, "OVM_USER", "admin");
  const std::string caFile = FromArgOrEnv(argc, argv, 3, "OVM_CA_FILE", "");
  const char* password = std::getenv("OVM_PASSWORD");
  if (host.empty() || password == nullptr || *password == '\0') {
    std::fprintf(stderr, "agent_example: give HOST (or OVM_HOST) and set OVM_PASSWORD\n");
    return 2;
  }

  // The settings of section "Morvant" (the agent's settings file,
  // OVM_SETTINGS_FILE, and overrides), with this program's CA file on top,
  // handed to the facade as it is made: it reads no settings after that.
  OracleVMSettings settings = OracleVMSettings::Load();
  if (!caFile.empty()) {
    settings.caCertFile = caFile;
  }
  COracleVMWrapper ovm(settings);
  // Every job the facade waits for reports its polls and its end here.
  ovm.SetJobObserver([](const SJobProgress& job) {
    if (job.finished) {
      std::printf("  job %s [%s]: %s\n", job.jobId.c_str(), job.description.c_str(),
                  job.succeeded ? "done" : job.outcome.c_str());
    }
  });
  std::printf("Connecting to %s as %s\n", host.c_str(), user.c_str());
  if (!ovm.Connect(host, user, password)) {
    return Fail("Connect", ovm.GetConnectError());
  }
  const SManagerInfoLib& manager = ovm.GetManagerInfo();
  std::printf("Connected: manager %s, version %s, %s\n", manager.id.name.c_str(),
              manager.managerVersion.c_str(), manager.managerRunState.c_str());

  std::vector<SVMInfoLib> vms;
  if (!ovm.GetVMInfoList(vms, VM_PROP_VM_DISK_LIST)) {
    return Fail("GetVMInfoList", ovm.GetLastError());
  }
  std::printf("%zu VMs:\n", vms.size());
  for (const SVMInfoLib& vm : vms) {
    PrintVm(vm);
  }

  const char* wanted = std::getenv("OVM_EXAMPLE_VM");
  const SVMInfoLib* chosen = vms.empty() ? nullptr : &vms.front();
  if (wanted != nullptr && *wanted != '\0') {
    chosen = nullptr;
    for (const SVMInfoLib& vm : vms) {
      if (vm.id.name == wanted) {
        chosen = &vm;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    return Fail("choosing a VM", "no such VM on the manager");
  }
  SVMInfoLib vm = *chosen;

  // The new disk goes into the VM's own repository, or else the first one.
  SDiskInfoLib disk;
  disk.repositoryId = vm.repositoryId;
  if (disk.repositoryId.value.empty() && disk.repositoryId.name.empty()) {
    std::vector<SRepositoryInfoLib> repositories;
    if (!ovm.GetRepositoryInfoList(repositories, MIN_VM_PROPS)) {
      return Fail("GetRepositoryInfoList", ovm.GetLastError());
    }
    if (repositories.empty()) {
      return Fail("choosing a repository", "the manager has no repository");
    }
    disk.repositoryId = repositories.front().id;
  }
  disk.id.name = "agent-example-disk";
  disk.description = "made by agent_example";
  disk.size = 1ULL << 30;

  std::printf("Creating disk %s in repository %s\n", disk.id.name.c_str(),
              disk.repositoryId.name.c_str());
  if (!ovm.CreateDisk(disk, true)) {
    return Fail("CreateDisk", ovm.GetLastError());
  }
  std::printf("Created disk [%s] at %s\n", disk.id.value.c_str(), disk.path.c_str());

  // From here on a failure still tries to leave the manager as it was.
  std::string firstError;
  const char* failedStep = nullptr;
  std::printf("Mapping it to VM %s\n", vm.id.name.c_str());
  if (!ovm.MapDisk(vm, disk, false)) {
    failedStep = "MapDisk";
    firstError = ovm.GetLastError();
  } else {
    SVMInfoLib refreshed(vm.id.name, vm.id.value);
    if (ovm.GetVMInfo(refreshed.id.name, refreshed.id.value, refreshed, VM_PROP_VM_DISK_LIST)) {
      PrintVm(refreshed);
    }
    std::printf("Unmapping it\n");
    if (!ovm.UnmapDisk(vm, disk)) {
      failedStep = "UnmapDisk";
      firstError = ovm.GetLastError();
    }
  }

  std::printf("Deleting disk [%s]\n", disk.id.value.c_str());
  if (!ovm.DeleteDisk(disk)) {
    if (failedStep == nullptr) {
      failedStep = "DeleteDisk";
      firstError = ovm.GetLastError();
    } else {
      std::fprintf(stderr, "agent_example: DeleteDisk failed too: %s\n",
                   ovm.GetLastError().c_str());
    }
  }
  if (failedStep != nullptr) {
    return Fail(failedStep, firstError);
  }
  std::printf("Done\n");
  return 0;
}
