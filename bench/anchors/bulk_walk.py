#!/usr/bin/env python3
"""The anchor of the bulk-read benchmark: what a short script does to read a
site's VMs with their disks, cards and servers. One requests session reads
the six lists Vm, VmDiskMapping, VirtualDisk, StorageElement, VirtualNic and
Server once, and joins them in memory as the library's bulk read does. Prints
one line per round: seconds, VMs read, requests sent. ENCODING is what it
asks the answers in: "identity" (as they are) or "gzip" (gzip or deflate,
as the library asks by default).

  OVM_PASSWORD=... bulk_walk.py HOST CA_FILE [ROUNDS [ENCODING]]
"""
import os
import sys
import time

import requests

TYPES = ["Vm", "VmDiskMapping", "VirtualDisk", "StorageElement", "VirtualNic", "Server"]


def by_id(objects):
    return {o["id"]["value"]: o for o in objects if o.get("id")}


def read_site(session, root):
    lists = {}
    for name in TYPES:
        answer = session.get(root + "/" + name)
        answer.raise_for_status()
        lists[name] = answer.json()
    mappings = by_id(lists["VmDiskMapping"])
    disks = by_id(lists["VirtualDisk"])
    elements = by_id(lists["StorageElement"])
    nics = by_id(lists["VirtualNic"])
    servers = by_id(lists["Server"])
    vms = []
    for vm in lists["Vm"]:
        record = dict(vm, virtualDisks=[], physicalDisks=[], nics=[])
        for ref in vm.get("vmDiskMappingIds") or []:
            mapping = mappings.get(ref["value"])
            if mapping is None:
                continue
            disk = mapping.get("virtualDiskId")
            if disk and disk["value"] in disks:
                record["virtualDisks"].append(dict(disks[disk["value"]], vmDiskMapping=mapping))
            element = mapping.get("storageElementId")
            if element and element["value"] in elements:
                record["physicalDisks"].append(
                    dict(elements[element["value"]], vmDiskMapping=mapping))
        record["nics"] = [nics[r["value"]] for r in vm.get("virtualNicIds") or []
                          if r["value"] in nics]
        server = vm.get("serverId")
        if server and server["value"] in servers:
            record["serverOvmVersion"] = servers[server["value"]].get("ovmVersion")
        vms.append(record)
    return vms


def main():
    host, ca_file = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    encoding = sys.argv[4] if len(sys.argv) > 4 else "gzip"
    # REQUESTS_CA_BUNDLE would override the session's verify.
    os.environ.pop("REQUESTS_CA_BUNDLE", None)
    os.environ.pop("CURL_CA_BUNDLE", None)
    session = requests.Session()
    session.verify = ca_file
    session.trust_env = False
    session.auth = ("admin", os.environ["OVM_PASSWORD"])
    session.headers["Accept"] = "application/json"
    session.headers["Accept-Encoding"] = "identity" if encoding == "identity" else "gzip, deflate"
    root = "https://%s:7002/ovm/core/wsapi/rest" % host
    session.get(root + "/Manager").raise_for_status()  # log in once, as Connect does
    for _ in range(rounds):
        start = time.perf_counter()
        vms = read_site(session, root)
        print("%.4f %d %d" % (time.perf_counter() - start, len(vms), len(TYPES)), flush=True)


if __name__ == "__main__":
    main()
