// The simulator's inventory: the manager's objects as documents in the real
// manager's form (boost::json::object), keyed by type ("Vm", "Server", ...)
// and id, each type kept in the order its objects were added, which is the
// order the manager lists them in. Thread-safe: every public method locks;
// With() runs a function on the unlocked store under the lock, for changes
// that must be seen whole.
//
// Id objects inside stored documents may carry any "uri": the served links
// are rebuilt from the address the client used (ReadRoutes.h), so stored
// documents are written against kStoredRestRoot, as a capture would be.
#pragma once

#include <atomic>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovmsim {

// The REST root the stored documents' links are written against.
extern const char kStoredRestRoot[];
// The managerUuid the stored documents carry.
extern const char kSiteManagerUuid[];

// The types the inventory serves, in the order a seed lists them.
const std::vector<std::string>& InventoryTypes();

// An id in the real manager's form for a new object of that type:
// "0004fb0000" + two-digit type code + "0000" + 16 hex digits, with ".img"
// for "VirtualDisk" and ".iso" for "ISO" (an ISO is stored as a
// VirtualDisk); 16 colon-separated hex bytes for "Server"; the hex of a
// 10.x.y.0 network address for "Network". Job ids come from NewJobId.
std::string MakeId(const std::string& type, std::mt19937_64& random);

// A document's string member, or "" when absent or not a string.
std::string StringMember(const boost::json::object& document, boost::json::string_view key);
// A document's number member as a whole number (a real one truncated and
// clamped), or fallback when absent or not a number.
int64_t IntMember(const boost::json::object& document, boost::json::string_view key,
                  int64_t fallback);
// The "value" of the id object under a member ("id", "vmId", ...), or "".
std::string RefValue(const boost::json::object& document, boost::json::string_view member);
// The "value" of every id object a document lists under a member, in order.
std::vector<std::string> ListedIds(const boost::json::object& document,
                                   boost::json::string_view member);
// A document's bool member, or false when absent or not a bool.
bool BoolMember(const boost::json::object& document, boost::json::string_view key);

// The proportions of a generated site. A value of 0 for a derived one
// (pools, serversPerPool, repositories) takes the default, which depends on
// the VMs: a pool per 500 VMs, as many servers per pool as its VMs need at
// vmsPerServer each (at least 2), and a shared OCFS2 repository per pool
// plus one on NFS.
struct SiteProportions {
  int vms = 0;
  int pools = 0;
  int serversPerPool = 0;
  int repositories = 0;  // counting the NFS one, which holds the ISO
  int disksPerVm = 2;    // a system disk and data disks
  int nicsPerVm = 1;
  // How many VMs share a server: when serversPerPool is 0, a pool has as
  // many servers as its VMs need at this many each. VMs go to their pool's
  // servers in turn.
  int vmsPerServer = 25;
};

class Inventory {
 public:
  // The documents without the lock; reached through Inventory::With.
  class Store {
   public:
    Store();
    void Clear();
    // Adds at the end of its type, or replaces the document of the same
    // id.value in its place. A document without a string id.value is dropped.
    void Put(const std::string& type, boost::json::object document);
    // nullptr when there is no such object. Valid until the next Put, Remove
    // or Clear of that type.
    const boost::json::object* Find(const std::string& type, const std::string& id) const;
    boost::json::object* Find(const std::string& type, const std::string& id);
    bool Remove(const std::string& type, const std::string& id);
    // Every document of a type, in manager order (empty for an unknown type).
    const std::vector<boost::json::object>& All(const std::string& type) const;
    std::vector<std::string> Ids(const std::string& type) const;
    size_t Count(const std::string& type) const;
    // Types holding or having held documents, InventoryTypes() first.
    std::vector<std::string> Types() const;
    // A fresh id (MakeId) not yet used by a stored object of that type.
    std::string NewId(const std::string& type);
    // A decimal millisecond stamp, increasing from call to call.
    std::string NewJobId();

    // {"Vm": [doc, ...], ...} in Types() order.
    boost::json::object Seed() const;
    std::string ExportSeed() const;
    // Replaces the contents with a seed; false with the first fault (contents
    // unchanged) when the text is not a seed or the seed does not pass the
    // checks of SeedCheck.h (a type not served, a member of the wrong kind,
    // a reference to an object it does not hold). A "Manager" document is
    // kept under that type; Simulator::LoadSeed makes it the manager's.
    bool LoadSeed(const std::string& jsonText, std::string* error);

    // Whether a child made or removed by a write raises the generation of
    // the objects that list it (kept across Clear and LoadSeed).
    bool ChildRaisesParent() const { return childRaisesParent_; }
    void SetChildRaisesParent(bool on) { childRaisesParent_ = on; }

   private:
    struct Table {
      std::vector<boost::json::object> documents;
      std::unordered_map<std::string, size_t> positions;  // id.value -> index
    };
    std::vector<std::pair<std::string, Table>> tables_;  // in first-insertion order
    std::mt19937_64 random_;
    int64_t lastJobStamp_ = 0;
    bool childRaisesParent_ = false;

    const Table* Lookup(const std::string& type) const;
    Table* Lookup(const std::string& type);
    Table& Ensure(const std::string& type);
  };

  Inventory() = default;
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  void Clear();
  void LoadDefault();  // the default seeded site, replacing the contents
  bool LoadSeed(const std::string& jsonText, std::string* error);
  std::string ExportSeed() const;
  // A seed of a site of those proportions (SiteProportions below), each VM
  // with disks, mappings and network cards; deterministic for given
  // proportions.
  static std::string GenerateSeed(int vmCount);
  static std::string GenerateSeed(const SiteProportions& proportions);

  void Put(const std::string& type, boost::json::object document);
  bool Get(const std::string& type, const std::string& id, boost::json::object* out) const;
  bool Remove(const std::string& type, const std::string& id);
  std::vector<std::string> Ids(const std::string& type) const;  // in manager order
  size_t Count(const std::string& type) const;

  std::string NewId(const std::string& type);
  std::string NewJobId();

  // Runs f(Store&) under the inventory's lock and returns its result. f must
  // not call the inventory's other methods (the lock is not recursive).
  // The generation moves on with each run, whatever f changed.
  template <class F>
  auto With(F&& f) -> decltype(f(std::declval<Store&>())) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Changed changed{generation_};
    return f(store_);
  }
  template <class F>
  auto With(F&& f) const -> decltype(f(std::declval<const Store&>())) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Store&>(store_));
  }

  // A number that changes whenever the documents may have: at every
  // access to the store that could write it (the non-const With, which every
  // change goes through). What was built from the documents at one
  // generation holds while it is the current one.
  uint64_t Generation() const { return generation_.load(); }

 private:
  struct Changed {
    std::atomic<uint64_t>& generation;
    ~Changed() { ++generation; }
  };
  mutable std::mutex mutex_;
  Store store_;
  std::atomic<uint64_t> generation_{0};
};

// Fills a store with the default site (DefaultSite.cpp) or a generated one
// (SeedGenerator.cpp).
void BuildDefaultSite(Inventory::Store& store);
void BuildGeneratedSite(Inventory::Store& store, const SiteProportions& proportions);

}  // namespace ovmsim
