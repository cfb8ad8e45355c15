/*
 * Turns the library's records into text for people and JSON for scripts. For people, values are
 * passed through Shown and Cut and laid out by PrintFields or PrintTable. For scripts, the ToJson
 * overloads build a tree, calling each other for nested records, and PrintJsonText hides secrets
 * and escapes controls as it writes. The tree itself holds the raw values, so it should reach the
 * output by that function. The one shared state is the cell width, which Cut reads at each call:
 * set it before printing anything it should affect.
 */
#include "Output.h"

#include <OracleVMSDKWrapper/Redaction.h>
#include <OracleVMSDKWrapper/StringUtil.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {

std::string Shown(const std::string& text) {
  // Secrets are hidden first, while the text is still as it came; escapes put in before that could
  // split a secret and keep it from being recognised.
  return StringUtil::EscapeControls(Redaction::Apply(text));
}

std::string ShownLines(const std::string& text) {
  std::string shown;
  std::istringstream lines(text);
  // getline takes the line break off before Shown could escape it, and one is added back to every
  // line. So "a\nb" comes out as "a\nb\n", ending in a break even where the text had none.
  for (std::string line; std::getline(lines, line);) shown += Shown(line) + "\n";
  return shown;
}

void PrintFields(const std::vector<Field>& fields) {
  size_t width = 0;
  for (const Field& field : fields) width = std::max(width, field.label.size());
  for (const Field& field : fields) {
    // Values start two columns after the longest label's colon. With "Description" (11) as the
    // longest, "Id" is followed by 11 - 2 + 2 = 11 spaces. The width is counted in bytes, so
    // labels must stay ASCII.
    std::cout << field.label << ":" << std::string(width - field.label.size() + 2, ' ')
              << (field.whole ? field.value : Cut(Shown(field.value))) << "\n";
  }
}

std::string ShownList(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (const std::string& text : texts) {
    // The separator depends on joined having text already, so an empty text at the front leaves
    // none behind it: "" and "a" give "a".
    joined += (joined.empty() ? "" : separator) + Cut(Shown(text));
  }
  return joined.empty() ? "-" : joined;
}

namespace {

// The width in force for every Cut in the program, changed by SetTableCellWidth; 0 turns cutting
// off.
size_t cellWidth = kTableCellWidth;

// Columns a shown text takes: one per character (it is valid UTF-8 once
// shown, every byte of no valid sequence escaped).
size_t Columns(const std::string& text) {
  size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is C3 A9, where
  // C3 counts and A9 does not, so it takes one column. A double-width character also counts as
  // one.
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

}  // namespace

// Takes text already shown, since it counts and splits by UTF-8 lead bytes. Its result is at most
// the set width, ellipsis included, so cutting a text a second time leaves it as it is.
std::string Cut(const std::string& shown) {
  if (cellWidth == 0 || Columns(shown) <= cellWidth) return shown;
  size_t end = 0;
  for (size_t kept = 0; end < shown.size(); ++end) {
    // Stops at the lead byte of the character that no longer fits, so no character is split. kept
    // grows on lead bytes only, because && skips it for the others. At width 64, a text of 65
    // characters keeps 63 and the ellipsis is the 64th.
    if ((static_cast<unsigned char>(shown[end]) & 0xC0) != 0x80 && kept++ == cellWidth - 1) break;
  }
  // The three bytes are the ellipsis, U+2026, in UTF-8; it takes one column.
  return shown.substr(0, end) + "\xe2\x80\xa6";
}

void SetTableCellWidth(size_t columns) { cellWidth = columns; }

void PrintTable(const std::vector<std::string>& allHeader,
                const std::vector<std::vector<std::string>>& allRows) {
  // A column blank ("-" or empty) in every row says nothing: it is left out.
  std::vector<size_t> kept;
  for (size_t i = 0; i < allHeader.size(); ++i) {
    // Without rows no column counts as blank, so an empty list still prints its whole header.
    bool blank = !allRows.empty();
    // A row too short to have this column counts as blank in it. OrDash turns an empty cell into
    // "-", so one comparison covers both kinds of blank.
    for (const auto& row : allRows) blank = blank && (i >= row.size() || OrDash(row[i]) == "-");
    if (!blank) kept.push_back(i);
  }
  std::vector<std::string> header;
  for (size_t i : kept) header.push_back(allHeader[i]);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : allRows) {
    rows.emplace_back();
    // Cells are shown and cut before the widths are measured, so the widths fit what is printed:
    // an ESC, shown as "\x1b", takes four columns. A missing cell becomes empty, which gives every
    // row as many cells as the header.
    for (size_t i : kept) rows.back().push_back(i < row.size() ? Cut(Shown(row[i])) : "");
  }
  std::vector<size_t> widths(header.size(), 0);
  // Widths are in characters, not bytes; with size() a name with accents would push the columns
  // after it out of line.
  for (size_t i = 0; i < header.size(); ++i) widths[i] = Columns(header[i]);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], Columns(row[i]));
    }
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < row.size() ? row[i] : "";
      line += cell;
      // Pads to the column's width plus a gap of two: "ab" in a column of 5 gets 3 + 2 = 5 spaces.
      // The last column gets none, and the trim below removes the padding left when the last cells
      // are empty.
      if (i + 1 < widths.size()) line += std::string(widths[i] - Columns(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  };
  printRow(header);
  for (const auto& row : rows) printRow(row);
}

namespace {

// Secrets are hidden in the strings only, so that the document stays the
// same JSON whatever a secret looks like.
void HideSecrets(json::value& value) {
  // Goes down through arrays and objects and changes strings in place. Numbers, booleans and nulls
  // stay as they are, and so do member names, since only member.value() is visited.
  if (json::string* text = value.if_string()) {
    *text = Redaction::Apply(std::string(*text));
  } else if (json::array* array = value.if_array()) {
    for (json::value& element : *array) HideSecrets(element);
  } else if (json::object* object = value.if_object()) {
    for (auto& member : *object) HideSecrets(member.value());
  }
}

}  // namespace

// The JSON writer escapes C0 controls only: DEL, the C1 controls and the
// bidirectional controls (which make a name display as another) are
// escaped here. Outside strings the text is ASCII, so bytes are replaced
// wherever they are.
std::string EscapeJsonControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Past the end of the text the bytes read as 0, which fits none of the ranges below, so a
    // sequence broken off at the end is copied and not read beyond.
    const unsigned char next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    const unsigned char third = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += StringUtil::Format("\\u%04x", static_cast<unsigned>(next));
      // Skips the second byte, with the loop's own step skipping the first; otherwise the second
      // would be copied after the escape.
      at += 1;
    } else if (StringUtil::IsBidiControl(text, at)) {
      out += StringUtil::Format("\\u%04x", 0x2000u + ((next & 0x0Fu) << 6) + (third & 0x3Fu));
      at += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The value is taken by copy because HideSecrets changes it in place; the caller's tree keeps its
// contents. Escaping comes last, on the serialized text, as the serializer would escape the
// backslashes of anything put in earlier.
void PrintJsonText(json::value value) {
  HideSecrets(value);
  std::cout << EscapeJsonControls(json::serialize(value));
}

void PrintJson(const json::value& value) {
  PrintJsonText(value);
  std::cout << "\n";
}

void PrintId(const std::string& id) { std::cout << id << "\n"; }

std::string FormatSize(uint64_t bytes) {
  static const char kUnits[] = "KMGTPE";
  // Below 1024 the count is exact and carries a "B", so 0 gives "0B".
  if (bytes < 1024) return std::to_string(bytes) + "B";
  double value = static_cast<double>(bytes);
  // Starts one before the first unit, because the first division makes kilobytes, index 0.
  int unit = -1;
  // Divides until the value is below 1024 or the units run out; the - 1 leaves out the string's
  // closing NUL. 1610612736 goes to 1572864, 1536 and then 1.5, with unit at 2: "1.5G".
  while (value >= 1024 && unit + 1 < static_cast<int>(sizeof(kUnits) - 1)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // A whole value is written without decimals, 10737418240 as "10G". Any other keeps one, even
  // when it rounds to .0: 1025 gives "1.0K", which tells it from an exact "1K".
  if (value == static_cast<double>(static_cast<uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f%c", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f%c", value, kUnits[unit]);
  }
  return text;
}

// The "-" is also what PrintTable looks for when it drops blank columns, so the two must change
// together.
std::string OrDash(const std::string& text) { return text.empty() ? "-" : Cut(Shown(text)); }

std::string RefText(const SIdInfoLib& ref) {
  return OrDash(ref.name.empty() ? ref.value : ref.name);
}

void PrintVm(const SVMInfoLib& vm, bool disks, bool nics) {
  // Memory is held in mebibytes and multiplied up to the bytes FormatSize takes: 4096 shows as
  // "4G". The counts of disks and cards come from the lists of ids, whether or not the details are
  // printed below.
  std::vector<Field> fields = {{"Name", vm.id.name},
                               {"Id", vm.id.value},
                               {"State", OrDash(vm.vmRunState)},
                               {"Description", OrDash(vm.description)},
                               {"OS type", OrDash(vm.osType)},
                               {"Domain type", OrDash(vm.vmDomainType)},
                               {"Server", RefText(vm.serverId)},
                               {"Pool", RefText(vm.serverPoolId)},
                               {"Repository", RefText(vm.repositoryId)},
                               {"CPUs", std::to_string(vm.cpuCount)},
                               {"Memory", FormatSize(vm.memory * 1024 * 1024) + " (limit " +
                                              FormatSize(vm.memoryLimit * 1024 * 1024) + ")"},
                               {"Disk mappings", std::to_string(vm.vmDiskMappingIds.size())},
                               {"Network cards", std::to_string(vm.virtualNicIds.size())}};
  // The row appears only when the record has the version, so a record read without it shows no
  // empty line.
  if (!vm.serverOvmVersion.empty()) fields.push_back({"Server OVM version", vm.serverOvmVersion});
  PrintFields(fields);
  if (disks) {
    std::cout << "\nDisks:\n";
    PrintVmDisks(vm);
  }
  if (nics) {
    std::cout << "\nNetwork cards:\n";
    PrintNics(vm.virtualNicIds);
  }
}

// Virtual disks come first, then physical ones, each in the record's order and not sorted by slot.
// The two share one table, whose last column holds the repository of a virtual disk and the device
// names of a physical one.
void PrintVmDisks(const SVMInfoLib& vm) {
  std::vector<std::vector<std::string>> rows;
  for (const SDiskInfoLib& disk : vm.virtualDisks) {
    // The slot and mode belong to the mapping between the VM and the disk, so they are taken from
    // vmDiskMapping and not from the disk itself.
    rows.push_back({std::to_string(disk.vmDiskMapping.diskTarget), RefText(disk.id), disk.id.value,
                    FormatSize(disk.size), OrDash(disk.diskType),
                    OrDash(disk.vmDiskMapping.diskWriteMode), RefText(disk.repositoryId)});
  }
  for (const SStorageElementInfoLib& element : vm.physicalDisks) {
    std::string devices;
    for (const std::string& device : element.deviceNames) {
      devices += (devices.empty() ? "" : ",") + device;
    }
    rows.push_back({std::to_string(element.vmDiskMapping.diskTarget), OrDash(element.name),
                    element.id.value, FormatSize(element.size), "PHYSICAL",
                    OrDash(element.vmDiskMapping.diskWriteMode), OrDash(devices)});
  }
  PrintTable({"SLOT", "NAME", "ID", "SIZE", "TYPE", "MODE", "REPOSITORY/DEVICE"}, rows);
}

void PrintNics(const std::vector<SVMNetworkCardInfoLib>& nics) {
  std::vector<std::vector<std::string>> rows;
  for (const SVMNetworkCardInfoLib& nic : nics) {
    // A card without a name of its own is named after its MAC by the manager.
    const bool named = !nic.id.name.empty() && nic.id.name != nic.macAddress;
    // A name that only repeats the MAC is shown as "-"; when that is so for every card, PrintTable
    // drops the NAME column.
    rows.push_back(
        {named ? nic.id.name : "-", nic.id.value, OrDash(nic.macAddress), RefText(nic.networkId)});
  }
  PrintTable({"NAME", "ID", "MAC ADDRESS", "NETWORK"}, rows);
}

void PrintDisk(const SDiskInfoLib& disk) {
  // The size is given twice, because FormatSize rounds to one decimal and the byte count is exact.
  PrintFields({{"Name", disk.id.name},
               {"Id", disk.id.value},
               {"Type", OrDash(disk.diskType)},
               {"Size", FormatSize(disk.size) + " (" + std::to_string(disk.size) + " bytes)"},
               {"On disk", FormatSize(disk.onDiskSize)},
               {"Shareable", disk.shareable ? "yes" : "no"},
               {"Read only", disk.readOnly ? "yes" : "no"},
               {"Repository", RefText(disk.repositoryId)},
               {"Path", OrDash(disk.path)},
               {"Description", OrDash(disk.description)}});
}

// Chosen over the templates of the same name for a list of strings, whose elements go in as they
// are, with no ToJson call.
json::array ToJsonList(const std::vector<std::string>& texts) {
  json::array array;
  for (const std::string& text : texts) array.emplace_back(text);
  return array;
}

json::value ToJson(const SIdInfoLib& ref) {
  // The type is not looked at: a reference with a type but no value, name or uri still counts as
  // absent. In a reference that is present, empty members stay empty strings here, where
  // ToJsonKnown writes null.
  if (ref.value.empty() && ref.name.empty() && ref.uri.empty()) return nullptr;
  return json::object{
      {"type", ref.type}, {"value", ref.value}, {"uri", ref.uri}, {"name", ref.name}};
}

json::value ToJsonKnown(const SIdInfoLib& ref) {
  // The return type is spelled out so that null and a string can come from the same lambda.
  const auto known = [](const std::string& text) -> json::value {
    if (text.empty()) return nullptr;
    return json::string(text);
  };
  if (ref.value.empty() && ref.name.empty() && ref.uri.empty()) return nullptr;
  return json::object{{"type", known(ref.type)},
                      {"value", known(ref.value)},
                      {"uri", known(ref.uri)},
                      {"name", known(ref.name)}};
}

json::object ToJson(const SManagerInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"managerUuid", r.managerUuid},
          {"managerVersion", r.managerVersion},
          {"managerRunState", r.managerRunState}};
}

json::object ToJson(const SErrorInfoLib& r) {
  return {{"message", r.message},
          {"type", r.type},
          {"errorCode", r.errorCode},
          {"cause", r.cause},
          {"wsErrorCode", r.wsErrorCode}};
}

// startTime and endTime go out as the raw milliseconds; the elapsed time that people see is worked
// out by the job commands and is not part of the record.
json::object ToJson(const SJobInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"jobRunState", r.jobRunState},
          {"jobSummaryState", r.jobSummaryState},
          {"done", r.done},
          {"summaryDone", r.summaryDone},
          {"jobGroup", r.jobGroup},
          {"error", ToJson(r.error)},
          {"progressMessage", r.progressMessage},
          {"latestSummaryProgressMessage", r.latestSummaryProgressMessage},
          {"user", r.user},
          {"abortedByUser", r.abortedByUser},
          {"startTime", r.startTime},
          {"endTime", r.endTime},
          {"resultId", ToJson(r.resultId)},
          {"childJobIds", ToJsonList(r.childJobIds)}};
}

// An absent reference becomes null through ToJson, so virtualDiskId and storageElementId are both
// present as members whichever of them the mapping uses.
json::object ToJson(const SDiskMappingInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"vmId", ToJson(r.vmId)},
          {"virtualDiskId", ToJson(r.virtualDiskId)},
          {"storageElementId", ToJson(r.storageElementId)},
          {"readOnly", r.readOnly},
          {"diskTarget", r.diskTarget},
          {"diskWriteMode", r.diskWriteMode}};
}

// vmDiskMapping is written as an object even for a disk with no mapping; its absent references are
// then null. Sizes are plain byte counts, not FormatSize text.
json::object ToJson(const SDiskInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"readOnly", r.readOnly},
          {"diskType", r.diskType},
          {"size", r.size},
          {"onDiskSize", r.onDiskSize},
          {"shareable", r.shareable},
          {"path", r.path},
          {"repositoryId", ToJson(r.repositoryId)},
          {"filtered", r.filtered},
          {"vmDiskMapping", ToJson(r.vmDiskMapping)}};
}

json::object ToJson(const SStorageElementInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"readOnly", r.readOnly},
          {"name", r.name},
          {"type", r.type},
          {"thinProvision", r.thinProvision},
          {"deviceNames", ToJsonList(r.deviceNames)},
          {"page83Id", r.page83Id},
          {"shareable", r.shareable},
          {"size", r.size},
          {"vmDiskMapping", ToJson(r.vmDiskMapping)}};
}

json::object ToJson(const SFileServerInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"name", r.name},
          {"accessHost", r.accessHost},
          {"fileServerType", r.fileServerType},
          {"fileServerPluginId", ToJson(r.fileServerPluginId)},
          {"fileSystemIds", ToJsonList(r.fileSystemIds)},
          {"adminServerIds", ToJsonList(r.adminServerIds)}};
}

// size and freeSize stay numbers, so that a script can compare them without parsing units.
json::object ToJson(const SFileSystemInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"readOnly", r.readOnly},
          {"path", r.path},
          {"shared", r.shared},
          {"refreshed", r.refreshed},
          {"size", r.size},
          {"freeSize", r.freeSize},
          {"fileSystemType", r.fileSystemType},
          {"repositoryIds", ToJsonList(r.repositoryIds)},
          {"fileServerIds", ToJsonList(r.fileServerIds)}};
}

json::object ToJson(const SRepositoryInfoLib& r, UINT64 props) {
  json::object repo = {{"id", ToJson(r.id)},
                       {"description", r.description},
                       {"readOnly", r.readOnly},
                       {"fileSystemId", ToJson(r.fileSystemId)}};
  // With full set to false only the references are written, so the empty second key is not used.
  PutRecords(repo, "presentedServerIds", "", r.presentedServerIds, false, props);
  // The VMs' references are always written; their records go under "vms" only when the flag says
  // that they were read. The same props are passed down and decide what each VM's own record
  // holds.
  PutRecords(repo, "vmIds", "vms", r.vmIds, (props & VM_PROP_DS_VM_LIST) != 0, props);
  return repo;
}

json::object ToJson(const SVMNetworkCardInfoLib& r) {
  return {{"id", ToJson(r.id)},         {"description", r.description},
          {"macAddress", r.macAddress}, {"locked", r.locked},
          {"readOnly", r.readOnly},     {"interfaceName", r.interfaceName},
          {"vmId", ToJson(r.vmId)},     {"networkId", ToJson(r.networkId)}};
}

json::object ToJson(const SVMInfoLib& r, UINT64 props) {
  // One flag governs three members: vmDiskMappings, virtualDisks and physicalDisks.
  const bool disks = (props & VM_PROP_VM_DISK_LIST) != 0;
  json::object vm = {{"id", ToJson(r.id)},
                     {"description", r.description},
                     {"vmRunState", r.vmRunState},
                     {"osType", r.osType},
                     {"vmDomainType", r.vmDomainType},
                     {"serverId", ToJson(r.serverId)},
                     {"serverPoolId", ToJson(r.serverPoolId)},
                     {"repositoryId", ToJson(r.repositoryId)},
                     {"cpuCount", r.cpuCount},
                     {"memory", r.memory},
                     {"memoryLimit", r.memoryLimit}};
  PutRecords(vm, "vmDiskMappingIds", "vmDiskMappings", r.vmDiskMappingIds, disks, props);
  // Network cards have no overload that takes props, so the template in the header accepts the
  // props and ignores them.
  PutRecords(vm, "virtualNicIds", "virtualNics", r.virtualNicIds, (props & VM_PROP_VM_NW_LIST) != 0,
             props);
  // When the disks were not read the members are left out, not written as empty lists, so a script
  // can tell "not read" from "no disks".
  if (disks) {
    vm["virtualDisks"] = ToJsonList(r.virtualDisks);
    vm["physicalDisks"] = ToJsonList(r.physicalDisks);
  }
  if ((props & VM_PROP_VM_HOST_INFO) != 0) vm["serverOvmVersion"] = r.serverOvmVersion;
  return vm;
}

json::object ToJson(const SHostInfoLib& r, UINT64 props) {
  json::object host = {{"id", ToJson(r.id)},
                       {"description", r.description},
                       {"serverRunState", r.serverRunState},
                       {"ipAddress", r.ipAddress},
                       {"hostname", r.hostname},
                       {"populatedProcessorSockets", r.populatedProcessorSockets},
                       {"totalProcessorCores", r.totalProcessorCores},
                       {"computedCoreCount", r.computedCoreCount},
                       {"processorSpeed", r.processorSpeed},
                       {"memory", r.memory},
                       {"usableMemory", r.usableMemory},
                       {"ovmVersion", r.ovmVersion},
                       {"manufacturer", r.manufacturer},
                       {"productName", r.productName},
                       {"serverPoolId", ToJson(r.serverPoolId)}};
  // The host's props also reach its VMs: with the disk flag set as well, each VM under "vms"
  // carries its disks.
  PutRecords(host, "vmIds", "vms", r.vmIds, (props & VM_PROP_HOST_VM_LIST) != 0, props);
  // Unlike the VMs, the repositories have no list of references beside them; without this flag
  // nothing about them is written.
  if ((props & VM_PROP_HOST_DS_LIST) != 0) {
    host["presentedRepositories"] = ToJsonList(r.presentedRepositories);
  }
  return host;
}

json::object ToJson(const SPoolInfoLib& r, UINT64 props) {
  json::object pool = {
      {"id", ToJson(r.id)}, {"masterServerId", r.masterServerId}, {"virtualIp", r.virtualIp}};
  // The flags given for the pool also shape the servers and VMs nested in it. A VM can therefore
  // appear in full more than once, under the pool's "vms" and under a server's.
  PutRecords(pool, "serverIds", "servers", r.serverIds, (props & VM_PROP_CLUSTER_HOST_LIST) != 0,
             props);
  PutRecords(pool, "vmIds", "vms", r.vmIds, (props & VM_PROP_CLUSTER_VM_LIST) != 0, props);
  return pool;
}

json::object ToJson(const SNetworkInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"roles", ToJsonList(r.roles)},
          {"virtualNicIds", ToJsonList(r.virtualNicIds)},
          {"ethernetPortIds", ToJsonList(r.ethernetPortIds)}};
}

// Holds the mappings' ids; each storage or network mapping points back with its
// vmCloneDefinitionId, which is how a script can join them.
json::object ToJson(const SVMCloneDefinitionInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"name", r.name},
          {"readOnly", r.readOnly},
          {"vmId", ToJson(r.vmId)},
          {"vmCloneStorageMappingIds", ToJsonList(r.vmCloneStorageMappingIds)},
          {"vmCloneNetworkMappingIds", ToJsonList(r.vmCloneNetworkMappingIds)}};
}

json::object ToJson(const SVMCloneStorageMappingInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"name", r.name},
          {"cloneType", r.cloneType},
          {"vmCloneDefinitionId", ToJson(r.vmCloneDefinitionId)},
          {"vmDiskMappingId", ToJson(r.vmDiskMappingId)},
          {"repositoryId", ToJson(r.repositoryId)}};
}

json::object ToJson(const SVMCloneNetworkMappingInfoLib& r) {
  return {{"id", ToJson(r.id)},
          {"description", r.description},
          {"name", r.name},
          {"vmCloneDefinitionId", ToJson(r.vmCloneDefinitionId)},
          {"networkId", ToJson(r.networkId)},
          {"virtualNicId", ToJson(r.virtualNicId)}};
}

}  // namespace ovmctl
