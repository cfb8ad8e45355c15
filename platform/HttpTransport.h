// HTTP client of the hosting agent, over libcurl. One easy handle per
// transport, reused for every request (one TCP connection and one TLS
// handshake for as long as the server keeps the socket open). Not shared
// between threads; many transports on many threads are safe.
//
// Settings of section "Morvant", read at Init:
//   "sOracleVMCACertFile"          PEM bundle to trust instead of the system store
//   "sOracleVMCertPin"             "sha256//<base64>" public-key pin(s), ';'-separated
//   "bOracleVMSkipCertVerify"      false; true turns verification off (logged as Error)
//   "nOracleVMConnectTimeoutSecs"  30
//   "nOracleVMRequestStallSecs"    300; a transfer moving no byte that long is aborted
//   "nOracleVMMaxConnAgeSecs"      240; a connection idle longer is not reused
//
// Credentials (header kind 1) are bound to the origin (scheme, host, port) of
// the request they are first sent with; a request to any other origin carries
// neither them nor the session cookie. A request to the bound origin that
// carried only the cookie and is answered 401 is sent once more with the
// credentials. A GET with no HTTP answer at all is sent up to twice more; a
// write is sent again only when no byte of it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum HTTP_REQ_TYPE { HTTP_REQ_GET = 0, HTTP_REQ_POST = 1, HTTP_REQ_PUT = 2, HTTP_REQ_DELETE = 3 };

enum _http_hdr_type_ {
  HTTP_HDR_LINE = 0,         // "Name: value"
  HTTP_HDR_CREDENTIALS = 1,  // "user:password"
};

typedef size_t (*HttpBodyCallback)(char* data, size_t size, size_t count, void* user);

class HttpTransport {
 public:
  // GetHttpErrorCode when no HTTP answer came (refused, reset, timed out, TLS
  // refused): not an HTTP status.
  static constexpr int64_t kNoHttpAnswer = -1;

  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Makes the handle ready. defaultHeader goes with every request. With
  // keepBody (and no callback) each response body is kept for
  // GetHttpResponse; verifyPeer turns TLS verification on (the setting
  // "bOracleVMSkipCertVerify" can still turn it off). May be called again.
  bool Init(const char* defaultHeader, bool keepBody, bool verifyPeer,
            HttpBodyCallback callback);
  // Sets an integer libcurl option by its number.
  bool SetIntOption(int option, long value);
  // Drops the headers appended for earlier requests (not the default header).
  void FreeHeaderList();
  bool AppendHeader(_http_hdr_type_ kind, const std::string& text);
  // Performs the request synchronously. True when the server answered with a
  // 2xx status; false on an error status or a failed transfer.
  bool SendRequest(HTTP_REQ_TYPE method, const std::string& url, const char* body,
                   size_t length, bool flag, const char* text);
  // Value of a header of the last response ("Set-Cookie:"), or null. The
  // text stays the transport's.
  const char* GetHttpResponseHeader(const char* name);
  // Body of the last response, NUL-terminated, or null when there was none.
  const char* GetHttpResponse(size_t* length, bool flag);
  // HTTP status of the last request, or kNoHttpAnswer.
  int64_t GetHttpErrorCode() const;
  // libcurl's own words for the last failed transfer ("" after an answer).
  const std::string& GetTransferError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
