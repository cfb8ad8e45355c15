// Constants shared by the facade and its callers: the property mask that
// selects which details the inventory methods fill, and the power changes.
#pragma once

#include <cstdint>

#include "OracleVMExport.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

typedef uint64_t UINT64;

const UINT64 MIN_VM_PROPS = 0x0ULL;
const UINT64 VM_PROP_ALL = 0xffffffffffffffffULL;
const UINT64 VM_PROP_ALL_VM = 0xffffULL;
const UINT64 VM_PROP_ALL_HOST = 0xffff0000ULL;
const UINT64 VM_PROP_ALL_DS = 0xfff00000000ULL;
const UINT64 VM_PROP_ALL_OTHER = 0xfff00000000000ULL;
const UINT64 VM_PROP_ALL_SPECIAL = 0xff00000000000000ULL;

const UINT64 VM_PROP_VM_HOST_INFO = 0x1ULL;         // a VM gets its server's OVM version
const UINT64 VM_PROP_VM_DISK_LIST = 0x10ULL;        // disk mappings, virtual and physical disks
const UINT64 VM_PROP_VM_NW_LIST = 0x20ULL;          // virtual network cards
const UINT64 VM_PROP_HOST_DS_LIST = 0x2000000ULL;   // repositories presented to a server
const UINT64 VM_PROP_HOST_VM_LIST = 0x20000000ULL;  // a server's VMs
const UINT64 VM_PROP_DS_VM_LIST = 0x400000000ULL;   // a repository's VMs
const UINT64 VM_PROP_CLUSTER_VM_LIST = 0x10000000000000ULL;    // a pool's VMs
const UINT64 VM_PROP_CLUSTER_HOST_LIST = 0x20000000000000ULL;  // a pool's servers

enum EVMPowerStateChange : int {
  VM_POWER_START = 0,
  VM_POWER_STOP = 1,
  VM_POWER_RESTART = 2,
  VM_POWER_KILL = 3,
};

}  // namespace OracleVMSDKWrapper
