/*
 * Holds the simulated site as JSON documents, one table per type, and makes the ids for new ones.
 * A table keeps its documents in the order they came plus a map from id to index, and Put and
 * Remove change both together so that Find stays right. A seed is the whole store as one JSON
 * object: Seed writes it, and LoadSeed reads it into a separate Store, completes and checks that,
 * and takes over its tables if nothing is wrong. Inventory's methods reach the Store through With,
 * while GenerateSeed builds a Store of its own.
 */
#include "Inventory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "Documents.h"
#include "SeedCheck.h"
#include "Surface.h"

namespace ovmsim {

// The .invalid top-level domain is reserved and does not resolve, so a URI built on this root
// leads to no real host.
const char kStoredRestRoot[] = "https://ovm-manager.invalid:7002/ovm/core/wsapi/rest";
// Has the shape MakeId gives the type "Manager": the fixed start, code 01, four zeros and sixteen
// hex digits.
const char kSiteManagerUuid[] = "0004fb000001000078b1f88e034c8105";

namespace {

const char kHex[] = "0123456789abcdef";

// Fills the digits from the right and drops bits that do not fit: Hex(5, 4) is "0005" and
// Hex(0x1ab, 2) is "ab". MakeId relies on the dropping when it picks single bytes.
std::string Hex(uint64_t value, int digits) {
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[value & 0xf];
    value >>= 4;
  }
  return out;
}

// The two-digit code the manager puts in the ids of each type.
const char* TypeCode(const std::string& type) {
  // FileServer and StorageArray share 09, so an id's code does not settle its type. Lookups do not
  // depend on it, since each type has its own table.
  static const std::pair<const char*, const char*> kCodes[] = {
      {"Manager", "01"},
      {"ServerPool", "02"},
      {"Repository", "03"},
      {"FileSystem", "05"},
      {"Vm", "06"},
      {"VirtualNic", "07"},
      {"FileServer", "09"},
      {"StorageArray", "09"},
      {"VirtualDisk", "12"},
      {"VmDiskMapping", "13"},
      {"ISO", "15"},
      {"StorageElement", "18"},
      {"EthernetPort", "20"},
      {"ControlDomain", "21"},
      {"VmCloneDefinition", "25"},
      {"VmCloneStorageMapping", "26"},
      {"VmCloneNetworkMapping", "27"},
  };
  for (const auto& code : kCodes) {
    if (type == code.first) {
      return code.second;
    }
  }
  // Server and Network do not get this far, since MakeId builds their ids without a code.
  return "00";
}

std::string IdValue(const boost::json::object& document) { return RefValue(document, "id"); }

}  // namespace

// A missing member, one of another kind and an empty string all give "", so callers cannot tell
// them apart.
std::string StringMember(const boost::json::object& document, boost::json::string_view key) {
  const auto* found = document.if_contains(key);
  return found != nullptr && found->is_string() ? std::string(found->get_string()) : "";
}

// Numbers too large or too small for int64 are clamped, not wrapped; a missing member, NaN or a
// value that is not a number gives the fallback.
int64_t IntMember(const boost::json::object& document, boost::json::string_view key,
                  int64_t fallback) {
  const boost::json::value* found = document.if_contains(key);
  if (found == nullptr) {
    return fallback;
  }
  if (found->is_int64()) {
    return found->get_int64();
  }
  if (found->is_uint64()) {
    const uint64_t number = found->get_uint64();
    return number > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(number);
  }
  if (found->is_double()) {
    const double number = found->get_double();
    if (std::isnan(number)) {
      return fallback;
    }
    // Casting a double outside the int64 range is undefined. 9.2e18 lies just under 2^63 (about
    // 9.223e18), so whatever passes both tests can be cast; the fraction is cut toward zero, -2.9
    // giving -2.
    if (number >= 9.2e18) {
      return INT64_MAX;
    }
    return number <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(number);
  }
  return fallback;
}

// Reads the id objects that documents use to name each other: for {"id": {"value": "x"}} and the
// member "id" it returns "x", and "" if either level is missing or of another kind.
std::string RefValue(const boost::json::object& document, boost::json::string_view member) {
  const auto* found = document.if_contains(member);
  return found != nullptr && found->is_object() ? StringMember(found->get_object(), "value") : "";
}

std::vector<std::string> ListedIds(const boost::json::object& document,
                                   boost::json::string_view member) {
  std::vector<std::string> ids;
  const boost::json::value* list = document.if_contains(member);
  if (list != nullptr && list->is_array()) {
    for (const boost::json::value& ref : list->get_array()) {
      // Elements that are not objects are skipped, but an object without a string "value" adds "",
      // so the result can hold empty ids.
      if (ref.is_object()) {
        ids.push_back(StringMember(ref.get_object(), "value"));
      }
    }
  }
  return ids;
}

// Strict about the kind: the string "true" and the number 1 both count as false.
bool BoolMember(const boost::json::object& document, boost::json::string_view key) {
  const boost::json::value* found = document.if_contains(key);
  return found != nullptr && found->is_bool() && found->get_bool();
}

// Built once, on first use. Types starts with this order, and so it is also the order in which
// Seed writes the types.
const std::vector<std::string>& InventoryTypes() {
  static const std::vector<std::string> kTypes = [] {
    std::vector<std::string> types = {
        "ServerPool",
        "Server",
        "Repository",
        "FileSystem",
        "FileServer",
        "Network",
        "Vm",
        "VirtualDisk",
        "VmDiskMapping",
        "StorageElement",
        "VirtualNic",
        "VmCloneDefinition",
        "VmCloneStorageMapping",
        "VmCloneNetworkMapping",
    };
    types.insert(types.end(), SurfaceTypes().begin(), SurfaceTypes().end());
    types.push_back("Job");
    return types;
  }();
  return kTypes;
}

std::string MakeId(const std::string& type, std::mt19937_64& random) {
  if (type == "Server") {
    std::string id;
    // Two 64-bit draws supply the 16 bytes, each draw read from its lowest byte up. With the 15
    // colons the id is 47 characters long.
    const uint64_t parts[] = {random(), random()};
    for (int byte = 0; byte < 16; ++byte) {
      id += (byte == 0 ? "" : ":") + Hex(parts[byte / 8] >> (8 * (byte % 8)), 2);
    }
    return id;
  }
  // A draw of 0x0102 gives "0a010200", which is 10.1.2.0. There are just 65536 such ids, so a
  // clash is far likelier than for the other types and NewId's check matters most here.
  if (type == "Network") {
    // The network's address, 10.x.y.0.
    return "0a" + Hex(random() & 0xffff, 4) + "00";
  }
  // Ten fixed digits, two for the type, four zeros and sixteen random digits make 32 characters; a
  // Vm's id begins "0004fb0000060000".
  std::string id = std::string("0004fb0000") + TypeCode(type) + "0000" + Hex(random(), 16);
  if (type == "VirtualDisk") {
    id += ".img";
  } else if (type == "ISO") {
    id += ".iso";
  }
  return id;
}

// --- Store -------------------------------------------------------------------

Inventory::Store::Store() : random_(std::random_device{}()) {}

// Leaves random_ and lastJobStamp_ alone, so job ids go on rising after a clear.
void Inventory::Store::Clear() { tables_.clear(); }

// Null when the type has no table. A table whose documents were all removed is still found, empty.
const Inventory::Store::Table* Inventory::Store::Lookup(const std::string& type) const {
  for (const auto& table : tables_) {
    if (table.first == type) {
      return &table.second;
    }
  }
  return nullptr;
}

Inventory::Store::Table* Inventory::Store::Lookup(const std::string& type) {
  // Shares the const search; casting the const away is allowed because this object is itself not
  // const.
  return const_cast<Table*>(static_cast<const Store*>(this)->Lookup(type));
}

Inventory::Store::Table& Inventory::Store::Ensure(const std::string& type) {
  if (Table* table = Lookup(type)) {
    return *table;
  }
  tables_.emplace_back(type, Table());
  return tables_.back().second;
}

void Inventory::Store::Put(const std::string& type, boost::json::object document) {
  const std::string id = IdValue(document);
  // Without an id value no lookup could reach the document, so it is dropped, and the caller is
  // not told.
  if (id.empty()) {
    return;
  }
  Table& table = Ensure(type);
  const auto found = table.positions.find(id);
  if (found != table.positions.end()) {
    // A known id keeps its place in the order, and its index stays right because the new document
    // carries the same id.
    table.documents[found->second] = std::move(document);
    return;
  }
  // The size before push_back is the index the document is about to get, so the two lines cannot
  // be swapped.
  table.positions.emplace(id, table.documents.size());
  table.documents.push_back(std::move(document));
}

// The pointer leads into the table's vector: a Put of a new id or a Remove in the same type can
// move the documents and leave it dangling.
const boost::json::object* Inventory::Store::Find(const std::string& type,
                                                  const std::string& id) const {
  const Table* table = Lookup(type);
  if (table == nullptr) {
    return nullptr;
  }
  const auto found = table->positions.find(id);
  return found == table->positions.end() ? nullptr : &table->documents[found->second];
}

// Lets the caller edit a document in place. Its id value must not change that way, since positions
// would still list it under the old one.
boost::json::object* Inventory::Store::Find(const std::string& type, const std::string& id) {
  return const_cast<boost::json::object*>(static_cast<const Store*>(this)->Find(type, id));
}

bool Inventory::Store::Remove(const std::string& type, const std::string& id) {
  Table* table = Lookup(type);
  if (table == nullptr) {
    return false;
  }
  const auto position = table->positions.find(id);
  if (position == table->positions.end()) {
    return false;
  }
  // Copied out because the iterator is no longer valid once its entry is erased below.
  const size_t index = position->second;
  table->documents.erase(table->documents.begin() + static_cast<std::ptrdiff_t>(index));
  table->positions.erase(position);
  // What stood behind the gap has moved up by one. With a, b and c at 0, 1 and 2, removing b
  // leaves a at 0 and turns c's 2 into 1.
  for (auto& entry : table->positions) {
    if (entry.second > index) {
      --entry.second;
    }
  }
  return true;
}

// A type without a table gives one shared empty vector, so callers can loop over the result
// without a null check.
const std::vector<boost::json::object>& Inventory::Store::All(const std::string& type) const {
  static const std::vector<boost::json::object> kNone;
  const Table* table = Lookup(type);
  return table == nullptr ? kNone : table->documents;
}

std::vector<std::string> Inventory::Store::Ids(const std::string& type) const {
  std::vector<std::string> ids;
  for (const auto& document : All(type)) {
    ids.push_back(IdValue(document));
  }
  return ids;
}

size_t Inventory::Store::Count(const std::string& type) const { return All(type).size(); }

std::vector<std::string> Inventory::Store::Types() const {
  std::vector<std::string> types = InventoryTypes();
  for (const auto& table : tables_) {
    // Put takes any type name, so a table may exist for a type outside InventoryTypes; such types
    // follow in the order they were first stored.
    if (std::find(types.begin(), types.end(), table.first) == types.end()) {
      types.push_back(table.first);
    }
  }
  return types;
}

std::string Inventory::Store::NewId(const std::string& type) {
  if (type == "Job") {
    return NewJobId();
  }
  // An ISO is looked for among the VirtualDisk documents, while MakeId is still given "ISO" for
  // its own code and suffix.
  const std::string storedAs = type == "ISO" ? "VirtualDisk" : type;
  for (;;) {
    // The id is not reserved: it counts as taken once a document carrying it has been put.
    std::string id = MakeId(type, random_);
    if (Find(storedAs, id) == nullptr) {
      return id;
    }
  }
}

std::string Inventory::Store::NewJobId() {
  using namespace std::chrono;
  const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Keeps ids distinct and rising even within one millisecond or when the clock is set back: calls
  // at 1000, 1000 and 900 give 1000, 1001 and 1002.
  lastJobStamp_ = std::max(now, lastJobStamp_ + 1);
  return std::to_string(lastJobStamp_);
}

boost::json::object Inventory::Store::Seed() const {
  boost::json::object seed;
  for (const std::string& type : Types()) {
    const auto& documents = All(type);
    // Types without documents are left out, so an empty store gives {}.
    if (!documents.empty()) {
      seed[type] = boost::json::array(documents.begin(), documents.end());
    }
  }
  return seed;
}

std::string Inventory::Store::ExportSeed() const { return boost::json::serialize(Seed()); }

// All or nothing: the checks work on the text and on a separate store, so a failure leaves this
// one as it was. error may be null.
bool Inventory::Store::LoadSeed(const std::string& jsonText, std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error != nullptr) {
      *error = reason;
    }
    return false;
  };
  boost::system::error_code parseError;
  const boost::json::value seed = boost::json::parse(jsonText, parseError);
  if (parseError) {
    return fail("the seed is not JSON: " + parseError.message());
  }
  // The parsed object keeps a key once, so a type named twice would otherwise lose one of its
  // arrays unnoticed.
  if (const auto twice = DuplicateKey(jsonText)) {
    return fail("the seed names " + Shown(boost::json::value(*twice)) + " twice in one object");
  }
  if (!seed.is_object()) {
    return fail("the seed is not a JSON object of type names");
  }
  Store loaded;
  for (const auto& member : seed.get_object()) {
    const std::string type(member.key());
    if (!IsSeedType(type)) {
      std::string shown = boost::json::serialize(boost::json::value(type));
      if (shown.size() > 64) shown = shown.substr(0, 64) + "...";
      return fail("the seed's " + shown + " is not a type the simulator serves");
    }
    if (!member.value().is_array()) {
      return fail("the seed's \"" + type + "\" is not an array");
    }
    for (const auto& document : member.value().get_array()) {
      // Refused here because Put would drop such a document without an error.
      if (!document.is_object() || IdValue(document.get_object()).empty()) {
        return fail("an element of the seed's \"" + type + "\" has no id object with a value");
      }
      loaded.Put(type, document.get_object());
    }
  }
  // Comes before SeedFault, which therefore judges the completed store and not the bare seed.
  CompleteSurface(loaded);
  const std::string fault = SeedFault(loaded);
  if (!fault.empty()) {
    return fail(fault);
  }
  // Takes over the tables alone: this store's random_ and lastJobStamp_ carry on, so job ids do
  // not fall back.
  tables_ = std::move(loaded.tables_);
  return true;
}

// --- Inventory ---------------------------------------------------------------

void Inventory::Clear() {
  With([](Store& store) { store.Clear(); });
}

void Inventory::LoadDefault() {
  // Clearing and building run in one With call, so the emptied store is not handed back in
  // between.
  With([](Store& store) {
    store.Clear();
    BuildDefaultSite(store);
  });
}

bool Inventory::LoadSeed(const std::string& jsonText, std::string* error) {
  return With([&](Store& store) { return store.LoadSeed(jsonText, error); });
}

std::string Inventory::ExportSeed() const {
  return With([](const Store& store) { return store.ExportSeed(); });
}

std::string Inventory::GenerateSeed(int vmCount) {
  SiteProportions proportions;
  // The other proportions keep the defaults of SiteProportions.
  proportions.vms = vmCount;
  return GenerateSeed(proportions);
}

std::string Inventory::GenerateSeed(const SiteProportions& proportions) {
  // A local Store, so the inventory's own documents stay as they are; the text takes effect once
  // it is given to LoadSeed.
  Store store;
  BuildGeneratedSite(store, proportions);
  return store.ExportSeed();
}

void Inventory::Put(const std::string& type, boost::json::object document) {
  With([&](Store& store) { store.Put(type, std::move(document)); });
}

bool Inventory::Get(const std::string& type, const std::string& id,
                    boost::json::object* out) const {
  return With([&](const Store& store) {
    const boost::json::object* found = store.Find(type, id);
    // Hands out a copy, since a pointer into the store might not outlast its next change. With out
    // null the call is a plain test for existence.
    if (found != nullptr && out != nullptr) {
      *out = *found;
    }
    return found != nullptr;
  });
}

bool Inventory::Remove(const std::string& type, const std::string& id) {
  return With([&](Store& store) { return store.Remove(type, id); });
}

std::vector<std::string> Inventory::Ids(const std::string& type) const {
  return With([&](const Store& store) { return store.Ids(type); });
}

size_t Inventory::Count(const std::string& type) const {
  return With([&](const Store& store) { return store.Count(type); });
}

std::string Inventory::NewId(const std::string& type) {
  return With([&](Store& store) { return store.NewId(type); });
}

std::string Inventory::NewJobId() {
  return With([](Store& store) { return store.NewJobId(); });
}

}  // namespace ovmsim
