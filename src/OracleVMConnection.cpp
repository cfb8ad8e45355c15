#include "OracleVMConnection.h"

#include "Redaction.h"
#include "SettingsStore.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

namespace {

const char kHttpsPrefix[] = "https://";
const char kPortPart[] = ":7002/";
const char kApiRoot[] = "ovm/core/wsapi/rest";
const char kSeparator[] = "/";
const int kCurlOptNoSignal = 99;  // CURLOPT_NOSIGNAL

}  // namespace

COracleVMConnection::COracleVMConnection()
    : transport(new HttpTransport()),
      connected(false),
      debugEnabled(false),
      loginPending(true),
      lastErrorCode(0) {
  SettingsStore settings;
  settings.getBoolean("Morvant", "nORACLEVM_DEBUG_RESTAPI", &debugEnabled);
}

COracleVMConnection::~COracleVMConnection() = default;

void COracleVMConnection::enableDebug() { debugEnabled = true; }

bool COracleVMConnection::connect(const std::string& hostName, const std::string& user,
                                  const std::string& userPassword, std::string& response) {
  if (!transport->Init("Content-Type: application/json; charset=UTF-8", true, true, nullptr)) {
    debugLog.Debug(OVM_FUNC, "Failed to Initialize Curl Library");
    return false;
  }
  if (!transport->SetIntOption(kCurlOptNoSignal, 1)) {
    debugLog.Error(OVM_FUNC, "Failed to set curl option:[CURLOPT_NOSIGNAL]");
    return false;
  }
  host = hostName;
  userName = user;
  password = userPassword;
  connected = true;
  return get("Manager", response);
}

bool COracleVMConnection::computeUrl(const std::string& base, const std::string& path,
                                     std::string& url) {
  if (StringUtil::CompareLeftNoCase(path, kHttpsPrefix) == 0) {
    url = path;
    return true;
  }
  url = std::string(kHttpsPrefix) + base + kPortPart + kApiRoot + kSeparator + path;
  debugLog.DebugLvl(OVM_FUNC, 2, "Computed URL [%s]", url.c_str());
  return true;
}

bool COracleVMConnection::get(const std::string& path, std::string& response) {
  return sendReq(HTTP_REQ_GET, path, std::string(), response);
}

bool COracleVMConnection::post(const std::string& path, const std::string& body,
                               std::string& response) {
  return sendReq(HTTP_REQ_POST, path, body, response);
}

bool COracleVMConnection::put(const std::string& path, const std::string& body,
                              std::string& response) {
  return sendReq(HTTP_REQ_PUT, path, body, response);
}

bool COracleVMConnection::del(const std::string& path, const std::string& body,
                              std::string& response) {
  return sendReq(HTTP_REQ_DELETE, path, body, response);
}

bool COracleVMConnection::sendReq(HTTP_REQ_TYPE method, const std::string& path,
                                  const std::string& body, std::string& response) {
  if (!connected) {
    debugLog.Debug(OVM_FUNC, "Error:Connect module has to be called before making any queries.");
    return false;
  }
  std::string url;
  computeUrl(host, path, url);
  setCommonCurlHeaders();
  if (loginPending) {
    addLoginCurlHeaders();
  }
  if (!body.empty()) {
    LogRequest(method, url, body);
  }
  if (transport->SendRequest(method, url, body.c_str(), body.size(), false, nullptr)) {
    if (loginPending) {
      if (transport->GetHttpResponseHeader("Set-Cookie:") != nullptr) {
        debugLog.DebugLvl(OVM_FUNC, 2, "Manager set a session cookie");
      }
      loginPending = false;
    }
    recvResp(response);
    LogResponse(method, url, response);
    return true;
  }
  const int64_t code = transport->GetHttpErrorCode();
  debugLog.Error(OVM_FUNC, "Error: API failed. http-error [%d] operation [%d]. URL [%s]. Body [%s]",
                 static_cast<int>(code), static_cast<int>(method), url.c_str(),
                 Redaction::Quote(body).c_str());
  recvResp(response);
  lastErrorCode = code;
  return false;
}

void COracleVMConnection::limitNextRequest(uint64_t milliseconds) {
  transport->LimitNextRequest(milliseconds);
}

void COracleVMConnection::recvResp(std::string& response) {
  // Moved, not copied: an answer may be as large as the transport takes.
  transport->TakeHttpResponse(response);
}

bool COracleVMConnection::setCommonCurlHeaders() {
  transport->FreeHeaderList();
  if (!transport->AppendHeader(HTTP_HDR_LINE, "Accept: application/json;charset=UTF-8")) {
    debugLog.Error(OVM_FUNC, "Failed to set CURL Accept header");
    return false;
  }
  if (!transport->AppendHeader(HTTP_HDR_LINE, "Accept-Language: en_US")) {
    debugLog.Error(OVM_FUNC, "Failed to set CURL Accept-Language header");
    return false;
  }
  if (!transport->AppendHeader(HTTP_HDR_LINE, "User-Agent: curl/7.32.0")) {
    debugLog.Error(OVM_FUNC, "Failed to set CURL UserAgent header");
    return false;
  }
  return true;
}

bool COracleVMConnection::addLoginCurlHeaders() {
  transport->AppendHeader(HTTP_HDR_CREDENTIALS,
                          StringUtil::Format("%s:%s", userName.c_str(), password.c_str()));
  return true;
}

const char* COracleVMConnection::HttpReqTypeToString(HTTP_REQ_TYPE method) {
  const char* name = HttpMethodName(method);
  return name != nullptr ? name : "UNKNOWN";
}

void COracleVMConnection::LogRequest(HTTP_REQ_TYPE method, const std::string& url,
                                     const std::string& body) {
  debugLog.DebugLvl(OVM_FUNC, debugEnabled ? 0 : 2, "Request to %s [%s]:\n%s ",
                    HttpReqTypeToString(method), url.c_str(), Redaction::Quote(body).c_str());
}

void COracleVMConnection::LogResponse(HTTP_REQ_TYPE method, const std::string& url,
                                      const std::string& response) {
  debugLog.DebugLvl(OVM_FUNC, debugEnabled ? 0 : 2, "Response from %s [%s]:\n%s ",
                    HttpReqTypeToString(method), url.c_str(), Redaction::Quote(response).c_str());
}

int64_t COracleVMConnection::getLastErrorCode() const { return lastErrorCode; }

std::string COracleVMConnection::getLastTransferError() const {
  return transport->GetTransferError();
}

}  // namespace OracleVMSDKWrapper
