// The library's only door to the manager: builds URLs, frames every request
// with the same headers, sends the credentials until the first success, logs
// requests and responses, and hands back what each request came back with.
// One connection serves one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "HttpTransport.h"
#include "OracleVMExport.h"
#include "OracleVMOutcome.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {

// What one request came back with. Every decision about a request reads the
// answer of that request, never a status kept from an earlier one.
struct SRestAnswer {
  // False when nothing was sent: not connected, or a link that was refused.
  bool sent = false;
  // The HTTP status; HttpTransport::kNoHttpAnswer when none came.
  int64_t status = HttpTransport::kNoHttpAnswer;
  // The body, the manager's error document on failure (maybe empty).
  std::string body;
  // libcurl's words when no HTTP answer came, or why nothing was sent.
  std::string failure;
  // What kind of failure that was: NotConnected or InvalidInput when
  // nothing was sent; NoAnswer, TlsRefused, TooLarge or LocalFile when no
  // HTTP answer came; Ok once an HTTP answer came.
  EOutcomeKind failureKind = EOutcomeKind::Ok;

  bool Succeeded() const { return status >= 200 && status < 300; }
};

class COracleVMConnection {
 public:
  // Takes the REST debug flag and the transport's settings from settings
  // (by default read from the settings store now), once.
  explicit COracleVMConnection(const OracleVMSettings& settings = OracleVMSettings::Load());
  ~COracleVMConnection();
  COracleVMConnection(const COracleVMConnection&) = delete;
  COracleVMConnection& operator=(const COracleVMConnection&) = delete;

  // Request and response bodies are logged at level 0 instead of 2.
  void enableDebug();
  // Readies the transport, starts a new login (the old session is dropped)
  // for host ("name" or "name:port", port 7002 by default) and GETs
  // "Manager". False with the reason in answer.failure or answer's status.
  bool connect(const std::string& host, const std::string& user, const std::string& password,
               SRestAnswer& answer);
  // The login name of the last connect: what the manager writes as the
  // user of the jobs this connection starts.
  const std::string& user() const { return userName; }
  // Cookies of an earlier session (from sessionCookies) that the next
  // connect tries before it logs in; that connect only.
  void resumeSession(const std::vector<std::string>& cookies);
  // The cookies of the session held now; false when there is none.
  bool sessionCookies(std::vector<std::string>& cookies);

  // The one request path. A path is relative to the API root, or an
  // absolute link of the manager. True when the manager answered 2xx.
  bool send(HTTP_REQ_TYPE method, const std::string& path, const std::string& body,
            SRestAnswer& answer);

  // The next request (only that one) takes at most milliseconds in all,
  // or the transport's own limit when that is shorter (0: no limit of its
  // own). The job wait calls it before each poll with what remains of its
  // wait limit; a request cut short fails like one that got no answer.
  void limitNextRequest(uint64_t milliseconds);

  // The forms that hand back the body alone (the manager's error document
  // on failure), each one send or connect as above.
  bool connect(const std::string& host, const std::string& user, const std::string& password,
               std::string& response);
  bool get(const std::string& path, std::string& response);
  bool post(const std::string& path, const std::string& body, std::string& response);
  bool put(const std::string& path, const std::string& body, std::string& response);
  bool del(const std::string& path, const std::string& body, std::string& response);
  bool sendReq(HTTP_REQ_TYPE method, const std::string& path, const std::string& body,
               std::string& response);
  // The URL a request for path is sent to when connected to base (a host as
  // connect takes it). False, url untouched, for a host or a link that the
  // link rule refuses (OracleVMLinks.h).
  bool computeUrl(const std::string& base, const std::string& path, std::string& url);
  // The body of the last response that send has not handed on; send hands
  // each on in its answer, so after a request this is "".
  void recvResp(std::string& response);
  // The request framing send applies: the common headers, and the
  // credentials while the login is pending.
  bool setCommonCurlHeaders();
  bool addLoginCurlHeaders();

  static const char* HttpReqTypeToString(HTTP_REQ_TYPE method);
  void LogRequest(HTTP_REQ_TYPE method, const std::string& url, const std::string& body);
  void LogResponse(HTTP_REQ_TYPE method, const std::string& url, const std::string& response);

  // HTTP status of the last failed request (HttpTransport::kNoHttpAnswer when
  // none came); 0 until a request fails; kept across later successes. For
  // callers that read it; the library's own decisions use SRestAnswer.
  int64_t getLastErrorCode() const;

 private:
  std::unique_ptr<HttpTransport> transport;
  bool connected;
  DebugLog debugLog;
  std::string origin;
  std::string userName;
  std::string password;
  bool debugEnabled;
  bool loginPending;
  std::vector<std::string> resumeCookies;
  int64_t lastErrorCode;
  // Why the last connect failed before the transport was ready; "" when it
  // did not, or no connect was made.
  std::string connectFailure;
};

}  // namespace OracleVMSDKWrapper
