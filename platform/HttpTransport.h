// HTTP client of the hosting agent, over libcurl. One easy handle per
// transport, reused for every request (one TCP connection and one TLS
// handshake for as long as the server keeps the socket open). Not shared
// between threads; many transports on many threads are safe.
//
// Settings of section "Morvant", read at Init:
//   "sOracleVMCACertFile"          PEM bundle to trust instead of the system store
//   "sOracleVMCertPin"             "sha256//<base64>" public-key pin(s), ';'-separated;
//                                  checked besides the CA chain when a CA file is set,
//                                  instead of it when none is
//   "bOracleVMSkipCertVerify"      false; true turns verification off (logged as Error)
//   "nOracleVMConnectTimeoutSecs"  30; covers the TCP connect and the TLS handshake
//   "nOracleVMRequestStallSecs"    300; a transfer moving no byte that long is aborted
//   "nOracleVMMaxConnAgeSecs"      4; a connection idle longer is not reused (keep it
//                                  below the server's idle time-out; a new TLS
//                                  handshake costs a few milliseconds)
//
// Credentials (header kind 1) are bound to the origin (scheme, host, port) of
// the request they are first sent with; a request to any other origin carries
// neither them nor the session cookie. A request to the bound origin that
// carried only the cookie and is answered 401 is sent once more with the
// credentials. A GET with no HTTP answer at all is sent up to twice more; a
// write is sent again only when no byte of it left. Passwords, Authorization
// values and cookie values never appear in a log line or an error text.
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

// "GET", "POST", "PUT" or "DELETE"; null for any other value.
const char* HttpMethodName(HTTP_REQ_TYPE method);

// The "sha256//<base64>" pin of the public key of a PEM certificate, as
// "sOracleVMCertPin" takes it; "" when the text holds no certificate.
std::string CertificatePin(const std::string& pem);

typedef size_t (*HttpBodyCallback)(char* data, size_t size, size_t count, void* user);

class HttpTransport {
 public:
  // GetHttpErrorCode when no HTTP answer came (refused, reset, timed out, TLS
  // refused, transfer broken off): not an HTTP status, never 404. Also the
  // code before the first request.
  static constexpr int64_t kNoHttpAnswer = -1;

  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Makes the handle ready and reads the settings. defaultHeader goes with
  // every request. With keepBody each response body is kept for
  // GetHttpResponse; a callback, when given, is handed the final response's
  // body once per request (user = this transport). verifyPeer turns TLS
  // verification on (the setting "bOracleVMSkipCertVerify" can still turn
  // it off). May be called again: the handle, its connection and its cookies
  // stay. False with the reason in GetTransferError.
  bool Init(const char* defaultHeader, bool keepBody, bool verifyPeer, HttpBodyCallback callback);
  // Sets an integer (long) libcurl option by its number; false for an option
  // of another type or one libcurl refuses.
  bool SetIntOption(int option, long value);
  // Drops the headers appended for earlier requests (not the default header).
  void FreeHeaderList();
  // False for an unknown kind, an empty line or one holding CR or LF, and
  // credentials without a colon.
  bool AppendHeader(_http_hdr_type_ kind, const std::string& text);
  // Performs the request synchronously. True when the server answered with a
  // 2xx status; false on an error status or a failed transfer (then logged
  // as Error with the URL and GetTransferError). body may be null when
  // length is 0. flag and text are reserved (false, null).
  bool SendRequest(HTTP_REQ_TYPE method, const std::string& url, const char* body, size_t length,
                   bool flag, const char* text);
  // Value of the first header of that name in the last response, trimmed, or
  // null. The name is compared ignoring case, with or without its colon
  // ("Set-Cookie:"). The text stays the transport's until the next request.
  const char* GetHttpResponseHeader(const char* name);
  // Body of the last response (successful or not), NUL-terminated, or null
  // when there was none; its length in *length when given. flag is reserved.
  // The text stays the transport's until the next request.
  const char* GetHttpResponse(size_t* length, bool flag);
  // HTTP status of the last request, or kNoHttpAnswer.
  int64_t GetHttpErrorCode() const;
  // Reason of the last failure: libcurl's own words for a failed transfer
  // (for a refused certificate also the check that failed and the presented
  // certificate's "sha256//" pin); "" after an HTTP answer.
  const std::string& GetTransferError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
