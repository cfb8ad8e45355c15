// The library's only door to the manager: builds URLs, frames every request
// with the same headers, sends the credentials until the first success, logs
// requests and responses and keeps the HTTP status of the last failure.
// One connection serves one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DebugLog.h"
#include "HttpTransport.h"

namespace OracleVMSDKWrapper {

class COracleVMConnection {
 public:
  COracleVMConnection();
  ~COracleVMConnection();
  COracleVMConnection(const COracleVMConnection&) = delete;
  COracleVMConnection& operator=(const COracleVMConnection&) = delete;

  // Request and response bodies are logged at level 0 instead of 2.
  void enableDebug();
  // Readies the transport, stores host and credentials and GETs "Manager".
  bool connect(const std::string& host, const std::string& user, const std::string& password,
               std::string& response);
  bool computeUrl(const std::string& base, const std::string& path, std::string& url);

  // A path is relative to the API root, or an absolute "https://" link. On
  // failure response holds the manager's error body (maybe empty).
  bool get(const std::string& path, std::string& response);
  bool post(const std::string& path, const std::string& body, std::string& response);
  bool put(const std::string& path, const std::string& body, std::string& response);
  bool del(const std::string& path, const std::string& body, std::string& response);
  bool sendReq(HTTP_REQ_TYPE method, const std::string& path, const std::string& body,
               std::string& response);

  // The next request (only that one) takes at most milliseconds in all,
  // or the transport's own limit when that is shorter (0: no limit of its
  // own). The job wait calls it before each poll with what remains of its
  // wait limit; a request cut short fails like one that got no answer.
  void limitNextRequest(uint64_t milliseconds);

  void recvResp(std::string& response);
  bool setCommonCurlHeaders();
  bool addLoginCurlHeaders();
  static const char* HttpReqTypeToString(HTTP_REQ_TYPE method);
  void LogRequest(HTTP_REQ_TYPE method, const std::string& url, const std::string& body);
  void LogResponse(HTTP_REQ_TYPE method, const std::string& url, const std::string& response);

  // HTTP status of the last failed request (HttpTransport::kNoHttpAnswer when
  // none came); 0 until a request fails; kept across later successes.
  int64_t getLastErrorCode() const;
  // libcurl's words for the last failed transfer, "" when the manager answered.
  std::string getLastTransferError() const;

 private:
  std::unique_ptr<HttpTransport> transport;
  bool connected;
  DebugLog debugLog;
  std::string host;
  std::string userName;
  std::string password;
  bool debugEnabled;
  bool loginPending;
  int64_t lastErrorCode;
};

}  // namespace OracleVMSDKWrapper
