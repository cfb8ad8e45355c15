/*
 * Carries REST requests to the manager over one HttpTransport and reports each result in an
 * SRestAnswer. connect fixes the origin and the credentials, then logs in by passing a GET for
 * "Manager" to send, the same path that get, post, put and del take through sendReq. send builds
 * the URL, frames the headers, runs the transfer and sorts what came back into status, body and
 * failure. Two flags steer it: without connected nothing is sent, and while loginPending holds the
 * credentials go along.
 */
#include "OracleVMConnection.h"

#include "OracleVMLinks.h"
#include "Redaction.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper {

namespace {

// The kind of a request that got no HTTP answer.
EOutcomeKind KindOf(HttpTransport::Failure failure) {
  // A failure without a case of its own counts as NoAnswer, so a value added to
  // HttpTransport::Failure lands there until it gets a case.
  switch (failure) {
    case HttpTransport::Failure::TlsRefused:
      return EOutcomeKind::TlsRefused;
    case HttpTransport::Failure::TooLarge:
      return EOutcomeKind::TooLarge;
    case HttpTransport::Failure::LocalFile:
      return EOutcomeKind::LocalFile;
    case HttpTransport::Failure::Setup:
      return EOutcomeKind::NotConnected;
    default:
      return EOutcomeKind::NoAnswer;
  }
}

}  // namespace

// connected starts false, so send refuses requests until connect has run. debugEnabled is a copy
// of the setting: after this, only enableDebug changes it.
COracleVMConnection::COracleVMConnection(const OracleVMSettings& settings)
    : transport(new HttpTransport()),
      connected(false),
      debugLog(settings.facilities.log),
      debugEnabled(settings.debugRestApi),
      loginPending(true),
      lastErrorCode(0) {
  transport->SetSettings(settings);
}

COracleVMConnection::~COracleVMConnection() = default;

void COracleVMConnection::enableDebug() { debugEnabled = true; }

bool COracleVMConnection::connect(const std::string& hostName, const std::string& user,
                                  const std::string& userPassword, SRestAnswer& answer) {
  answer = SRestAnswer();
  // Cleared first, so a connect that returns early leaves send refusing requests even when an
  // earlier connect had succeeded.
  connected = false;
  std::string hostOrigin;
  if (!Links::OriginOf(hostName, hostOrigin, answer.failure)) {
    debugLog.Error(OVM_FUNC, "%s", answer.failure.c_str());
    answer.failureKind = EOutcomeKind::InvalidInput;
    // Kept for send, which quotes it as the reason for refusing requests until a later connect
    // gets past Init.
    connectFailure = answer.failure;
    return false;
  }
  if (!transport->Init("Content-Type: application/json; charset=UTF-8", true, true, nullptr)) {
    answer.failure = "Failed to Initialize Curl Library: " + transport->GetTransferError();
    answer.failureKind = KindOf(transport->GetTransferFailure());
    connectFailure = answer.failure;
    debugLog.Debug(OVM_FUNC, "Failed to Initialize Curl Library");
    return false;
  }
  connectFailure.clear();
  // The reset comes before ResumeSession because it drops the old session; run afterwards, it
  // would drop the resumed cookies as well.
  transport->ResetSession();
  std::vector<std::string> cookies;
  // The swap empties resumeCookies, so they are tried once. The early returns above come before it
  // and leave the cookies for the next connect.
  cookies.swap(resumeCookies);
  if (!cookies.empty()) {
    // Cookies that are not cookie lines are dropped: the login goes on as usual.
    if (transport->ResumeSession(cookies)) {
      debugLog.DebugLvl(OVM_FUNC, 1, "Trying the session kept from before");
    } else {
      debugLog.Debug(OVM_FUNC, "The session kept from before is not one; logging in");
    }
  }
  origin = hostOrigin;
  userName = user;
  password = userPassword;
  loginPending = true;
  // Set before the login request because send refuses to work without it. It stays true when that
  // request fails: later requests still go out, again with the credentials, as loginPending is
  // still set.
  connected = true;
  return send(HTTP_REQ_GET, "Manager", std::string(), answer);
}

void COracleVMConnection::resumeSession(const std::vector<std::string>& cookies) {
  // Replaces what an earlier call left here. An empty list makes the next connect skip the resume
  // step.
  resumeCookies = cookies;
}

bool COracleVMConnection::sessionCookies(std::vector<std::string>& cookies) {
  cookies.clear();
  // The transport is asked only while connected, and a session without cookies counts as none, so
  // true means at least one cookie was handed out.
  return connected && transport->GetSessionCookies(cookies) && !cookies.empty();
}

bool COracleVMConnection::send(HTTP_REQ_TYPE method, const std::string& path,
                               const std::string& body, SRestAnswer& answer) {
  answer = SRestAnswer();
  if (!connected) {
    // An empty connectFailure means no connect has failed early, so the two messages tell a
    // forgotten connect from a failed one.
    answer.failure = connectFailure.empty()
                         ? "Not connected to a manager: Connect has not been called"
                         : "Not connected to a manager: the last Connect failed: " + connectFailure;
    answer.failureKind = EOutcomeKind::NotConnected;
    debugLog.Debug(OVM_FUNC, "Error:Connect module has to be called before making any queries.");
    return false;
  }
  std::string url;
  // The link is checked before headers are built or anything is sent, so a refused path leaves
  // sent false and loginPending as it was.
  if (!Links::UrlFor(origin, path, url, answer.failure)) {
    debugLog.Error(OVM_FUNC, "%s", answer.failure.c_str());
    answer.failureKind = EOutcomeKind::InvalidInput;
    return false;
  }
  debugLog.DebugLvl(OVM_FUNC, 2, "Computed URL [%s]", url.c_str());
  // Runs before the credentials are added because it starts by freeing the header list.
  setCommonCurlHeaders();
  if (loginPending) {
    addLoginCurlHeaders();
  }
  if (!body.empty()) {
    LogRequest(method, url, body);
  }
  // From here the request counts as sent even if the transfer fails, which lets sendReq replace
  // the caller's response with whatever body came, maybe an empty one.
  answer.sent = true;
  const bool succeeded = transport->SendRequest(method, url, body.c_str(), body.size());
  answer.status = transport->GetHttpErrorCode();
  // Moved, not copied: an answer may be as large as the transport takes.
  transport->TakeHttpResponse(answer.body);
  if (succeeded) {
    // The credentials go with each request until one succeeds; after that the session has to carry
    // the login. A failed request leaves loginPending set, so the next one logs in again.
    if (loginPending) {
      if (transport->GetHttpResponseHeader("Set-Cookie:") != nullptr) {
        debugLog.DebugLvl(OVM_FUNC, 2, "Manager set a session cookie");
      }
      loginPending = false;
    }
    LogResponse(method, url, answer.body);
    return true;
  }
  // Only a missing HTTP answer fills failure. After a 500, for example, failure stays empty and
  // failureKind stays Ok, and the reason has to be read from status and body.
  if (answer.status == HttpTransport::kNoHttpAnswer) {
    answer.failure = transport->GetTransferError();
    answer.failureKind = KindOf(transport->GetTransferFailure());
  }
  debugLog.Error(OVM_FUNC, "Error: API failed. http-error [%d] operation [%d]. URL [%s]. Body [%s]",
                 static_cast<int>(answer.status), static_cast<int>(method), url.c_str(),
                 Redaction::Excerpt(body).c_str());
  // Requests refused before sending return earlier and do not touch this code, so it can still
  // hold the status of an older failure.
  lastErrorCode = answer.status;
  return false;
}

bool COracleVMConnection::connect(const std::string& host, const std::string& user,
                                  const std::string& password, std::string& response) {
  SRestAnswer answer;
  const bool connectedNow = connect(host, user, password, answer);
  // Assigned on failure too, unlike in sendReq: a connect that fails before sending leaves
  // response empty.
  response = answer.body;
  return connectedNow;
}

bool COracleVMConnection::get(const std::string& path, std::string& response) {
  return sendReq(HTTP_REQ_GET, path, "", response);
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
  SRestAnswer answer;
  const bool succeeded = send(method, path, body, answer);
  // Nothing sent leaves the caller's body as it was.
  if (answer.sent) response = answer.body;
  return succeeded;
}

bool COracleVMConnection::computeUrl(const std::string& base, const std::string& path,
                                     std::string& url) {
  std::string baseOrigin, computed, reason;
  // The path is resolved only against an origin that was accepted. The result is built in a local,
  // so url changes only when both steps succeed.
  if (!Links::OriginOf(base, baseOrigin, reason) ||
      !Links::UrlFor(baseOrigin, path, computed, reason)) {
    debugLog.Error(OVM_FUNC, "%s", reason.c_str());
    return false;
  }
  url = computed;
  return true;
}

void COracleVMConnection::recvResp(std::string& response) { transport->TakeHttpResponse(response); }

void COracleVMConnection::limitNextRequest(uint64_t milliseconds) {
  transport->LimitNextRequest(milliseconds);
}

bool COracleVMConnection::setCommonCurlHeaders() {
  // The list is rebuilt for each request; without this the same lines would pile up from one
  // request to the next.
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
  // User "ann" with password "pw" is handed over as "ann:pw". The header type marks the line as
  // credentials, apart from the plain HTTP_HDR_LINE entries.
  transport->AppendHeader(HTTP_HDR_CREDENTIALS,
                          StringUtil::Format("%s:%s", userName.c_str(), password.c_str()));
  return true;
}

const char* COracleVMConnection::HttpReqTypeToString(HTTP_REQ_TYPE method) {
  // HttpMethodName can give null for a method it has no name for; the fallback keeps null out of
  // the %s in the log lines.
  const char* name = HttpMethodName(method);
  return name != nullptr ? name : "UNKNOWN";
}

void COracleVMConnection::LogRequest(HTTP_REQ_TYPE method, const std::string& url,
                                     const std::string& body) {
  // Level 0 when debugging is on, 2 otherwise. The body goes through Redaction::Quote first, since
  // a request body may hold secrets.
  debugLog.DebugLvl(OVM_FUNC, debugEnabled ? 0 : 2, "Request to %s [%s]:\n%s ",
                    HttpReqTypeToString(method), url.c_str(), Redaction::Quote(body).c_str());
}

void COracleVMConnection::LogResponse(HTTP_REQ_TYPE method, const std::string& url,
                                      const std::string& response) {
  debugLog.DebugLvl(OVM_FUNC, debugEnabled ? 0 : 2, "Response from %s [%s]:\n%s ",
                    HttpReqTypeToString(method), url.c_str(), Redaction::Quote(response).c_str());
}

int64_t COracleVMConnection::getLastErrorCode() const { return lastErrorCode; }

}  // namespace OracleVMSDKWrapper
