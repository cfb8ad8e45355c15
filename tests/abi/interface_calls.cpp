// Compile-only: calls every member of the interface of the REST connection,
// its HTTP transport, the last-error state, the link fetchers, the write
// helpers and the platform services, with the arguments they are documented
// to take, through the installed headers. Never run: it fails by not
// compiling when one of them is removed or retyped.
#include <OracleVMSDKWrapper/DebugLog.h>
#include <OracleVMSDKWrapper/HttpTransport.h>
#include <OracleVMSDKWrapper/JsonUtil.h>
#include <OracleVMSDKWrapper/OracleVMConnection.h>
#include <OracleVMSDKWrapper/OracleVMErrorHandler.h>
#include <OracleVMSDKWrapper/OracleVMOperations.h>
#include <OracleVMSDKWrapper/OracleVMParser.h>
#include <OracleVMSDKWrapper/OracleVMQueries.h>
#include <OracleVMSDKWrapper/OracleVMSettings.h>
#include <OracleVMSDKWrapper/SettingsStore.h>
#include <OracleVMSDKWrapper/StringUtil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovm = OracleVMSDKWrapper;

namespace {

// Instantiates the three link fetchers for one record type. idAndFull is tested by a plain if, not
// if constexpr, so GetIdListFromLink<T> and GetListFromLink<T> must compile for a T passed with
// false as well; the flag would only change which calls a run makes. T also has to be default
// constructible.
template <class T>
bool FetchEveryWay(ovm::COracleVMQueries& queries, bool idAndFull) {
  T record;
  std::vector<T> list;
  bool ok = queries.GetObjectFromLink<T>("link", record);
  if (idAndFull) {
    // Both list fetchers fill a vector of the same record type, so this list serves the two calls.
    ok = queries.GetIdListFromLink<T>("link", list) && ok;
    ok = queries.GetListFromLink<T>("link", list) && ok;
  }
  return ok;
}

}  // namespace

// Kept outside the unnamed namespace: with external linkage the function is compiled in full
// although nothing here calls it.
bool CallEveryInterfaceMember() {
  const std::string path = "Manager", body = "{}";
  std::string out;
  // Each result is folded in as "call && ok", with the call on the left, so that a false from one
  // call would not short-circuit the ones after it.
  bool ok = true;

  // REST connection.
  ovm::COracleVMConnection connection;
  connection.enableDebug();
  ok = connection.connect("m1", "admin", "password", out) && ok;
  ok = connection.computeUrl("m1", path, out) && ok;
  ok = connection.get(path, out) && ok;
  ok = connection.post(path, body, out) && ok;
  ok = connection.put(path, body, out) && ok;
  ok = connection.del(path, body, out) && ok;
  ok = connection.sendReq(ovm::HTTP_REQ_GET, path, body, out) && ok;
  connection.recvResp(out);
  ok = connection.setCommonCurlHeaders() && ok;
  ok = connection.addLoginCurlHeaders() && ok;
  // Called through the class name, so it has to stay a static member.
  out = ovm::COracleVMConnection::HttpReqTypeToString(ovm::HTTP_REQ_PUT);
  connection.LogRequest(ovm::HTTP_REQ_POST, "https://m1:7002/", body);
  connection.LogResponse(ovm::HTTP_REQ_POST, "https://m1:7002/", body);
  int64_t code = connection.getLastErrorCode();

  // The HTTP transport, as the connection drives it.
  ovm::HttpTransport transport;
  ok = transport.Init("Content-Type: application/json; charset=UTF-8", true, true, nullptr) && ok;
  ok = transport.SetIntOption(99, 1) && ok;
  transport.FreeHeaderList();
  ok = transport.AppendHeader(ovm::HTTP_HDR_LINE, "Accept-Language: en_US") && ok;
  // A request without a body: the null pointer goes with a length of 0.
  ok = transport.SendRequest(ovm::HTTP_REQ_GET, "https://m1:7002/", nullptr, 0, false, nullptr) &&
       ok;
  const char* header = transport.GetHttpResponseHeader("Set-Cookie:");
  // Passed by address below, and pointers to different integer types do not convert, so the
  // parameter must keep accepting a size_t pointer.
  size_t length = 0;
  const char* response = transport.GetHttpResponse(&length, false);
  code += transport.GetHttpErrorCode();

  // Last-error state.
  ovm::COracleVMParser parser;
  // Holds the address of parser, which is declared first and so outlives it. The queries and
  // operations objects below are given the same parser.
  ovm::COracleVMErrorHandler errors(&parser);
  errors.SetLastError("text");
  errors.SetLastErrorFromResponse(body);
  // The argument is a temporary, so a parameter changed to a non-const reference would stop this
  // from compiling.
  errors.SetLastErrorFromJob(ovm::SJobInfoLib());
  errors.SetLastErrorCode(code);
  out = errors.GetLastError();
  code += errors.GetLastErrorCode();

  // Link fetching and lookup.
  ovm::COracleVMQueries queries(&connection, &parser);
  ok = FetchEveryWay<ovm::SPoolInfoLib>(queries, true) && ok;
  ok = FetchEveryWay<ovm::SHostInfoLib>(queries, true) && ok;
  ok = FetchEveryWay<ovm::SVMInfoLib>(queries, true) && ok;
  ok = FetchEveryWay<ovm::SRepositoryInfoLib>(queries, true) && ok;
  ok = FetchEveryWay<ovm::SNetworkInfoLib>(queries, true) && ok;
  // Only the full-list fetcher is asked for here. FetchEveryWay would also instantiate the
  // single-object and id-list fetchers for this type.
  std::vector<ovm::SVMCloneDefinitionInfoLib> definitions;
  ok = queries.GetListFromLink<ovm::SVMCloneDefinitionInfoLib>("link", definitions) && ok;
  ok = FetchEveryWay<ovm::SFileSystemInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SFileServerInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SDiskMappingInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SDiskInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SStorageElementInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SVMNetworkCardInfoLib>(queries, false) && ok;
  ok = FetchEveryWay<ovm::SJobInfoLib>(queries, false) && ok;
  out = queries.FindUri("Vm/id", "vm1");
  ok = queries.GetUriForVM("vm1", "", out) && ok;

  // Job tracking and write helpers.
  ovm::COracleVMOperations operations(&connection, &parser, &queries);
  ovm::SJobInfoLib job;
  ovm::SIdInfoLib result;
  // The delete, put and post helpers that wait for a job are each called with and without a job
  // record, so losing either form breaks the build.
  ok = operations.DeleteObjectFromLinkAndWaitForJob(path, body, job) && ok;
  ok = operations.DeleteObjectFromLinkAndWaitForJob(path, body) && ok;
  ok = operations.PutObjectToLinkAndWaitForJob(path, body, job) && ok;
  ok = operations.PutObjectToLinkAndWaitForJob(path, body) && ok;
  ok = operations.PutObjectToLinkAndGetResult(path, body, result) && ok;
  ok = operations.PostObjectToLinkAndGetJob(path, body, job) && ok;
  ok = operations.PostObjectToLinkAndWaitForJob(path, body, job) && ok;
  ok = operations.PostObjectToLinkAndWaitForJob(path, body) && ok;
  ok = operations.PostObjectToLinkAndGetResult(path, body, result) && ok;
  ok = operations.WaitForJob(job) && ok;

  // Platform services: log, settings, JSON and string helpers, sleep.
  ovm::DebugLog log;
  // __PRETTY_FUNCTION__ is a GCC and Clang extension, so this file needs one of those compilers.
  log.Debug(__PRETTY_FUNCTION__, "%s", "debug");
  log.Error(__PRETTY_FUNCTION__, "%s", "error");
  log.DebugLvl(__PRETTY_FUNCTION__, 2, "%s", "detail");
  ovm::SettingsStore store;
  bool flag = false;
  uint64_t number = 0;
  ok = store.getBoolean("Morvant", "bOracleVMSkipFetchFSInfo", &flag) && ok;
  ok = store.getNumber("Morvant", "nOracleVMJobWaitTimeoutMins", &number) && ok;
  namespace json = ovm::JsonUtil;
  json::mObject object, inner;
  json::mArray array;
  // The type of the second argument picks the form: an mObject for "{}", an mArray for "[]".
  ok = json::Unserialize(body, object) && json::Unserialize("[]", array) && ok;
  out = json::Serialize(object) + json::GetStringValue(object, "name");
  number += json::GetIntValue(object, "n") + json::GetUInt64Value(object, "n");
  flag = json::GetBoolValue(object, "b") || json::GetFloatValue(object, "f") > 0;
  ok = json::FindArrayValue(object, "a", array) && json::FindObjectValue(object, "o", inner) && ok;
  ovm::StringUtil::Format(out, "Repository/%s/VirtualDisk/%s", "r", "d");
  // The other form of Format: it returns the text, where the call above writes into its first
  // argument.
  out = ovm::StringUtil::Format("%s:%s", "user", "password");
  ok = ovm::StringUtil::FindString("NFS share", "nfs", true) != nullptr && ok;
  ok = ovm::StringUtil::CompareNoCase("RUNNING", "running") == 0 && ok;
  ok = ovm::StringUtil::CompareLeftNoCase("HTTPS://m1", "https://") == 0 && ok;
  // Called on a default-constructed temporary with 5 * 1000 = 5000 milliseconds and the caller's
  // file and line.
  ovm::OracleVMFacilities().SleepMs(5 * 1000, __FILE__, __LINE__);

  // Reads flag, number, code and both pointers, so the values gathered above count as used.
  return ok && flag && number > 0 && code != 0 && header != nullptr && response != nullptr;
}
