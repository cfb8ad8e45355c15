// HTTP client of the hosting agent, over libcurl. One easy handle per
// transport, reused for every request (one TCP connection and one TLS
// handshake for as long as the server keeps the socket open). Not shared
// between threads; many transports on many threads are safe.
//
// Settings: the transport's members of OracleVMSettings (trust: CA file,
// pins, verification; limits: connect, stall, whole request, idle
// connection age, answer size; the proxy variables), taken at Init from
// SetSettings, or read afresh when none were set. docs/settings.md says what
// each does and what 0 means.
// Time settings above 2147483 s (what libcurl takes) count as 2147483.
//
// Credentials (header kind 1) are bound to the origin (scheme, host, port) of
// the request they are first sent with; a request to any other origin carries
// neither them nor the session cookie. A request to the bound origin that
// carried only the cookie and is answered 401 is sent once more with the
// credentials. A GET with no HTTP answer at all is sent up to twice more; a
// write is sent again only when no byte of it left. Passwords, Authorization
// values and cookie values never appear in a log line or an error text: the
// transport hides its credentials and every cookie it holds (Redaction.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OracleVMExport.h"
#include "OracleVMSettings.h"

namespace ORACLEVMSDKWRAPPER_API OracleVMSDKWrapper {
namespace Platform {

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
  // TakeHttpResponse; a callback, when given, is handed the final response's
  // body once per request (user = this transport). verifyPeer turns TLS
  // verification on (the setting "bOracleVMSkipCertVerify" can still turn
  // it off). May be called again: the handle, its connection and its cookies
  // stay. False with the reason in GetTransferError.
  bool Init(const char* defaultHeader, bool keepBody, bool verifyPeer, HttpBodyCallback callback);
  // The settings the next Init applies (instead of reading them).
  void SetSettings(const OracleVMSettings& settings);
  // Makes the next Inits take PATH for the system's certificate store ("":
  // the one libcurl was built with), to show how a missing store is told.
  static void SetSystemCaFileForTest(const std::string& path);
  // Forgets the session: its cookies and the origin the credentials were
  // bound to. The next request with credentials binds them afresh, so a new
  // login (another user, another manager) never rides on the old session.
  void ResetSession();
  // The session's cookies, as libcurl's cookie-file lines (domain, flag,
  // path, secure, expiry, name and value, tab-separated). They are secrets,
  // as the password is. False when there is no handle.
  bool GetSessionCookies(std::vector<std::string>& lines);
  // Puts cookies that GetSessionCookies gave back (after ResetSession): the
  // next request carries them alone, without the credentials appended for
  // it, and only when the server refuses the session (401) is it sent again
  // with the credentials. False, with nothing taken, for a line that is no
  // cookie line.
  bool ResumeSession(const std::vector<std::string>& lines);
  // Drops the headers appended for earlier requests (not the default header).
  void FreeHeaderList();
  // False for an unknown kind, an empty line or one holding CR or LF, and
  // credentials without a colon.
  bool AppendHeader(_http_hdr_type_ kind, const std::string& text);
  // Performs the request synchronously. True when the server answered with a
  // 2xx status; false on an error status or a failed transfer (then logged
  // as Error with the URL and GetTransferError). body may be null when
  // length is 0.
  // flag and text: the transport has no use for them; anything but false
  // and null is refused (false, nothing sent).
  bool SendRequest(HTTP_REQ_TYPE method, const std::string& url, const char* body, size_t length,
                   bool flag = false, const char* text = nullptr);
  // Sets a libcurl option that takes a number (option numbers below 10000)
  // on the handle. False for any other option, or when libcurl refuses it.
  bool SetIntOption(int option, int value);
  // Value of the first header of that name in the last response, trimmed, or
  // null. The name is compared ignoring case, with or without its colon
  // ("Set-Cookie:"). The text stays the transport's until the next request.
  const char* GetHttpResponseHeader(const char* name);
  // Limits the next SendRequest (only that one) to at most milliseconds in
  // all, or to "nOracleVMRequestTimeoutSecs" when that is shorter; 0 gives
  // no limit of its own. A wait with a deadline calls it before each request
  // so that no request outlives the wait. Its failure then says so.
  void LimitNextRequest(uint64_t milliseconds);
  // Moves the body of the last response (successful or not) into out ("" when
  // there was none) without copying it; the transport keeps none of it.
  void TakeHttpResponse(std::string& out);
  // The body of the last response not yet taken, as text the transport
  // keeps until the next request or take; null when there is none. length
  // gets its length when given; flag is unused.
  const char* GetHttpResponse(size_t* length, bool flag);
  // HTTP status of the last request, or kNoHttpAnswer.
  int64_t GetHttpErrorCode() const;
  // What kind of failure the last request (or a failed Init) met, when no
  // HTTP answer came.
  enum class Failure {
    None,        // an HTTP answer came (or no request yet)
    Setup,       // the request could not be made ready; nothing was sent
    NoAnswer,    // refused, reset, broken off or out of time
    TlsRefused,  // the handshake or the server's certificate was refused
    TooLarge,    // the answer outgrew its limit
    LocalFile,   // a CA or CRL file named by the settings cannot be read
  };
  Failure GetTransferFailure() const;
  // Reason of the last failure: libcurl's own words for a failed transfer
  // (for a refused certificate also the check that failed and the presented
  // certificate's "sha256//" pin); "" after an HTTP answer.
  const std::string& GetTransferError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
}  // namespace OracleVMSDKWrapper
