#include "HttpTransport.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "DebugLog.h"
#include "FileUtil.h"
#include "OracleVMSettings.h"
#include "Redaction.h"
#include "Sleep.h"
#include "StringUtil.h"

namespace OracleVMSDKWrapper::Platform {

namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

void CurlInitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the transport is found from inside OpenSSL's verify callback.
int TransportIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Scheme, lower-cased host and port (the scheme's default when none is
// given); all empty when the URL cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool Valid() const { return !host.empty(); }
  bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

Origin OriginOf(const std::string& url) {
  Origin origin;
  UrlPtr parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return origin;
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), which, &raw, flags) != CURLUE_OK) return std::string();
    CurlText owned(raw);
    return Lower(raw);
  };
  origin.scheme = part(CURLUPART_SCHEME, 0);
  origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  origin.host = part(CURLUPART_HOST, 0);
  if (origin.scheme.empty() || origin.port.empty()) origin.host.clear();
  return origin;
}

// libcurl's pin form of a certificate: "sha256//" + base64 of the SHA-256
// of its SubjectPublicKeyInfo (DER).
std::string PinOf(X509* certificate) {
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  const int length = key ? i2d_X509_PUBKEY(key, nullptr) : 0;
  if (length <= 0) return std::string();
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509_PUBKEY(key, &out) != length) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr)) {
    return std::string();
  }
  unsigned char text[2 * EVP_MAX_MD_SIZE];
  const int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
  return "sha256//" + std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
}

// libcurl keeps its time limits in milliseconds in an int: a limit in
// seconds above this fails the option (or overflows) there.
const uint64_t kLongestLimitSecs = INT_MAX / 1000;
const uint64_t kBytesPerMB = 1024 * 1024;
// Session cookie values hidden from texts, the newest kept.
const size_t kCookieSecretsKept = 16;

std::string Base64(const std::string& text) {
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  const int length =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  return std::string(reinterpret_cast<char*>(out.data()),
                     length > 0 ? static_cast<size_t>(length) : 0);
}

// Failures where the request was not answered at all, so that sending it
// again cannot repeat work the server did (for writes only when, in
// addition, no byte of it left). A time-out is not among them: the limit
// was already waited for once.
bool IsConnectionFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

HttpTransport::Failure FailureOf(CURLcode code, bool tooLarge) {
  using Failure = HttpTransport::Failure;
  if (tooLarge || code == CURLE_FILESIZE_EXCEEDED) return Failure::TooLarge;
  switch (code) {
    case CURLE_OK:
      return Failure::None;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Failure::LocalFile;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Failure::TlsRefused;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Failure::Setup;
    default:
      return Failure::NoAnswer;
  }
}

const uint32_t kRetryPausesMs[] = {100, 300};

// The system's certificate store as libcurl was built to find it, or the
// file a test names in its place.
std::mutex systemCaMutex;
std::string systemCaFileForTest;

bool Readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

void HttpTransport::SetSystemCaFileForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(systemCaMutex);
  systemCaFileForTest = path;
}

#define OVM_SETOPT(option, value) SetOption(option, #option, value)

struct HttpTransport::Impl {
  struct Credentials {
    std::string user, password;
    bool operator==(const Credentials& other) const {
      return user == other.user && password == other.password;
    }
  };
  struct Attempt {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool anyByteReceived = false;
    bool anyByteSent = false;
  };

  // What the settings allow; 0 where a limit is off.
  struct Limits {
    uint64_t requestMs = 0;
    uint64_t maxBodyBytes = 0;
    uint64_t requestSecs = 0, maxBodyMB = 0;  // as set, for error texts
  };

  DebugLog log;
  HttpTransport* owner;
  bool ready = false;
  bool cookieEngineOn = false;
  bool keepBody = true;
  HttpBodyCallback callback = nullptr;
  std::string defaultHeader;
  std::vector<std::string> appendedHeaders;
  bool credentialsAppended = false;
  Credentials appendedCredentials;
  // Set by the first request that carried credentials.
  bool bound = false;
  // The next request tries resumed cookies alone first.
  bool resumePending = false;
  // The settings handed over by the owner; read afresh at Init when none were.
  OracleVMSettings givenSettings;
  bool settingsGiven = false;
  Origin boundOrigin;
  Credentials boundCredentials;
  // libcurl's built-in trust store, restored when no CA file is named.
  std::string defaultCaInfo, defaultCaPath;
  // Init found the system's store wanted and missing; then the handshake
  // goes on without it, so that the refusal names the certificate's pin.
  std::string missingSystemStore;
  std::string caFileUsed;  // sOracleVMCACertFile, for a refusal to name
  std::string caInfo;      // what CURLOPT_CAINFO points at while the handle lives
  Limits limits;
  uint64_t nextRequestLimitMs = 0;  // 0: none given
  // Set while a request runs: the limit it runs under, when it ends, and
  // whether the body outgrew its cap.
  uint64_t requestLimitMs = 0;
  std::chrono::steady_clock::time_point deadline;
  bool bodyTooLarge = false;
  // The credentials and cookies of this transport, hidden from every text.
  Redaction::Secret passwordSecret, basicSecret;
  std::deque<std::pair<std::string, std::unique_ptr<Redaction::Secret>>> cookieSecrets;

  SlistPtr requestHeaders;
  std::string body;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  int64_t status = kNoHttpAnswer;
  Failure failure = Failure::None;
  std::string transferError;
  // Filled during a handshake by the verify callback.
  std::string presentedPin;
  std::string chainProblem;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  // Last, so that the handle (and its connections) go first.
  EasyPtr curl;

  explicit Impl(HttpTransport* transport) : owner(transport) {
    CurlInitializeOnce();
    curl.reset(curl_easy_init());
    if (!curl) return;
    char* path = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) {
      defaultCaInfo = path;
    }
    path = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path) {
      defaultCaPath = path;
    }
  }

  template <typename T>
  bool SetOption(CURLoption option, const char* name, T value) {
    // libcurl reads long, curl_off_t or a pointer; an int would be read wrongly.
    static_assert(!std::is_same<T, int>::value, "pass long");
    const CURLcode code = curl_easy_setopt(curl.get(), option, value);
    if (code == CURLE_OK) return true;
    transferError =
        StringUtil::Format("Could not set libcurl option %s: %s", name, curl_easy_strerror(code));
    return false;
  }

  // A number setting within [0, most]; a larger value is taken as most.
  long Clamped(const char* key, uint64_t value, uint64_t most) {
    if (value > most) {
      log.Debug(OVM_FUNC, "Setting [%s] of %llu is above the most the transport takes; %llu used",
                key, static_cast<unsigned long long>(value), static_cast<unsigned long long>(most));
      value = most;
    }
    return static_cast<long>(value);
  }
  std::string SystemCaFile() const {
    std::lock_guard<std::mutex> lock(systemCaMutex);
    return systemCaFileForTest.empty() ? defaultCaInfo : systemCaFileForTest;
  }

  bool Init(const char* header, bool keep, bool verifyPeer, HttpBodyCallback bodyCallback) {
    ready = false;
    failure = Failure::Setup;  // until it is ready
    if (!curl) {
      transferError = "libcurl could not make a handle";
      return false;
    }
    using namespace OracleVMSettingKeys;
    const OracleVMSettings settings = settingsGiven ? givenSettings : OracleVMSettings::Load();
    const std::string& caFile = settings.caCertFile;
    const std::string& pin = settings.certPin;
    const bool skipVerify = settings.skipCertVerify;
    const bool ignoreProxy = settings.ignoreProxyEnv;
    // libcurl takes 0 as its own default of 300 s: the longest it takes is
    // as near to "no limit" as a connect limit gets.
    long connectTimeout =
        Clamped(kConnectTimeoutSecs, settings.connectTimeoutSecs, kLongestLimitSecs);
    if (connectTimeout == 0) connectTimeout = static_cast<long>(kLongestLimitSecs);
    const long stallSecs = Clamped(kRequestStallSecs, settings.requestStallSecs, kLongestLimitSecs);
    const long maxAge = Clamped(kMaxConnAgeSecs, settings.maxConnAgeSecs, kLongestLimitSecs);
    limits.requestSecs = static_cast<uint64_t>(
        Clamped(kRequestTimeoutSecs, settings.requestTimeoutSecs, kLongestLimitSecs));
    limits.requestMs = limits.requestSecs * 1000;
    limits.maxBodyMB = static_cast<uint64_t>(Clamped(
        kMaxResponseMB, settings.maxResponseMB, static_cast<uint64_t>(INT64_MAX) / kBytesPerMB));
    limits.maxBodyBytes = limits.maxBodyMB * kBytesPerMB;

    bool ok =
        OVM_SETOPT(CURLOPT_NOSIGNAL, 1L) && OVM_SETOPT(CURLOPT_ERRORBUFFER, errorBuffer) &&
        OVM_SETOPT(CURLOPT_WRITEFUNCTION, &Impl::OnBody) && OVM_SETOPT(CURLOPT_WRITEDATA, this) &&
        OVM_SETOPT(CURLOPT_HEADERFUNCTION, &Impl::OnHeader) &&
        OVM_SETOPT(CURLOPT_HEADERDATA, this) && OVM_SETOPT(CURLOPT_PROTOCOLS_STR, "http,https") &&
        OVM_SETOPT(CURLOPT_FOLLOWLOCATION, 0L) &&
        OVM_SETOPT(CURLOPT_CONNECTTIMEOUT, connectTimeout) &&
        OVM_SETOPT(CURLOPT_LOW_SPEED_LIMIT, 1L) && OVM_SETOPT(CURLOPT_LOW_SPEED_TIME, stallSecs) &&
        OVM_SETOPT(CURLOPT_MAXAGE_CONN, maxAge) &&
        // A larger announced body is refused before a byte of it is read;
        // OnBody stops one that grows past the cap without announcing it.
        OVM_SETOPT(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes)) &&
        // libcurl inflates what comes compressed before OnBody sees it, so
        // the cap there counts the inflated bytes: a small answer that
        // inflates past it is stopped as a large one is.
        OVM_SETOPT(CURLOPT_ACCEPT_ENCODING, settings.compressedAnswers
                                                ? "gzip, deflate"
                                                : static_cast<const char*>(nullptr)) &&
        // "" turns the proxy off, the proxy variables of the environment too.
        OVM_SETOPT(CURLOPT_PROXY, ignoreProxy ? "" : static_cast<const char*>(nullptr)) &&
        OVM_SETOPT(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) &&
        OVM_SETOPT(CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext) &&
        OVM_SETOPT(CURLOPT_SSL_CTX_DATA, this);
    if (ok && !cookieEngineOn) {
      // Turns on the in-memory cookie engine that keeps the session cookie.
      ok = OVM_SETOPT(CURLOPT_COOKIEFILE, "");
      cookieEngineOn = ok;
    }
    if (!ok) return false;

    if (skipVerify || !verifyPeer) {
      log.Error(OVM_FUNC,
                "TLS certificate verification is turned off (%s): the server's identity is "
                "not checked",
                skipVerify ? kSkipCertVerify : "asked by the caller");
      ok = OVM_SETOPT(CURLOPT_SSL_VERIFYPEER, 0L) && OVM_SETOPT(CURLOPT_SSL_VERIFYHOST, 0L) &&
           OVM_SETOPT(CURLOPT_PINNEDPUBLICKEY, static_cast<const char*>(nullptr));
    } else {
      // libcurl opens the CA file by its path: the file rule first, so that
      // a FIFO or a huge file fails here with its name, not in a handshake.
      // It decides whom the password goes to: only a file no one but the
      // user or root could have put there is trusted.
      std::string refused;
      if (!caFile.empty() &&
          (!FileUtil::CheckRegularFile(caFile, FileUtil::kSmallFileLimit, refused) ||
           !FileUtil::CheckPrivatePath(caFile, refused))) {
        transferError = std::string("The CA file (") + kCACertFile + ") " + refused;
        failure = Failure::LocalFile;
        return false;
      }
      // A pin without a CA file stands in for the chain: a self-signed
      // certificate is then trusted by its key alone.
      const bool checkChain = !caFile.empty() || pin.empty();
      const char* caPath =
          caFile.empty() && !defaultCaPath.empty() ? defaultCaPath.c_str() : nullptr;
      // A missing store would fail every connect with libcurl's "error
      // setting certificate file", before the server is even asked.
      const std::string systemCa = caFile.empty() ? SystemCaFile() : std::string();
      missingSystemStore = checkChain && !systemCa.empty() && !Readable(systemCa) ? systemCa : "";
      caInfo = !caFile.empty() ? caFile : (missingSystemStore.empty() ? systemCa : "");
      caFileUsed = caFile;
      ok = OVM_SETOPT(CURLOPT_SSL_VERIFYPEER, checkChain ? 1L : 0L) &&
           OVM_SETOPT(CURLOPT_SSL_VERIFYHOST, checkChain ? 2L : 0L) &&
           OVM_SETOPT(CURLOPT_CAINFO, caInfo.empty() ? nullptr : caInfo.c_str()) &&
           OVM_SETOPT(CURLOPT_CAPATH, caPath) &&
           OVM_SETOPT(CURLOPT_PINNEDPUBLICKEY, pin.empty() ? nullptr : pin.c_str());
    }
    if (!ok) return false;
    defaultHeader = header ? header : "";
    keepBody = keep;
    callback = bodyCallback;
    transferError.clear();
    ready = true;
    failure = Failure::None;
    return true;
  }

  // Returning less than was given makes libcurl fail the transfer.
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Impl* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    const uint64_t cap = self->limits.maxBodyBytes;
    if (cap != 0 && self->body.size() + length > cap) {
      self->bodyTooLarge = true;
      return 0;
    }
    try {
      if (self->body.empty()) {
        // An announced length (below the cap, or libcurl would have
        // refused it) is allocated once; a compressed answer announces
        // its compressed length, which the body then outgrows.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(self->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0 && (cap == 0 || static_cast<uint64_t>(announced) <= cap)) {
          self->body.reserve(static_cast<size_t>(announced));
        }
      }
      self->body.append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Impl* self = static_cast<Impl*>(user);
    const size_t length = size * count;
    try {
      const std::string line = Trim(std::string(data, length));
      // Only the headers of the final response count (not of a 100 Continue).
      if (line.compare(0, 5, "HTTP/") == 0) {
        self->responseHeaders.clear();
      } else {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
          self->responseHeaders.emplace_back(Trim(line.substr(0, colon)),
                                             Trim(line.substr(colon + 1)));
        }
      }
    } catch (...) {
      return 0;
    }
    return length;
  }

  static CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    if (SSL_CTX_set_ex_data(context, TransportIndex(), user) != 1) return CURLE_SSL_CERTPROBLEM;
    // Keep libcurl's verify mode; only watch the verification.
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &Impl::OnVerify);
    return CURLE_OK;
  }

  static int OnVerify(int preverifyOk, X509_STORE_CTX* store) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* context = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    Impl* self =
        context ? static_cast<Impl*>(SSL_CTX_get_ex_data(context, TransportIndex())) : nullptr;
    if (!self) return preverifyOk;
    if (self->presentedPin.empty()) {
      if (X509* leaf = X509_STORE_CTX_get0_cert(store)) self->presentedPin = PinOf(leaf);
    }
    if (!preverifyOk && self->chainProblem.empty()) {
      self->chainProblem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return preverifyOk;
  }

  bool AppendHeader(_http_hdr_type_ kind, const std::string& text) {
    if (kind == HTTP_HDR_LINE) {
      if (text.empty() || text.find_first_of("\r\n") != std::string::npos) return false;
      appendedHeaders.push_back(text);
      return true;
    }
    if (kind == HTTP_HDR_CREDENTIALS) {
      const size_t colon = text.find(':');
      if (colon == std::string::npos) return false;
      appendedCredentials = Credentials{text.substr(0, colon), text.substr(colon + 1)};
      credentialsAppended = true;
      passwordSecret.Set(appendedCredentials.password);
      basicSecret.Set(Base64(text));
      return true;
    }
    return false;
  }

  void FreeHeaderList() {
    appendedHeaders.clear();
    credentialsAppended = false;
    appendedCredentials = Credentials();
  }

  // Method, body and headers of this request, set afresh so that nothing of
  // an earlier request is carried over.
  bool PrepareRequest(HTTP_REQ_TYPE method, const std::string& url, const char* data,
                      size_t length) {
    const char* methodText = HttpMethodName(method);
    if (!methodText) {
      transferError = StringUtil::Format("Unknown request method %d", static_cast<int>(method));
      return false;
    }
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown) list = grown;
      return grown != nullptr;
    };
    bool ok = (defaultHeader.empty() || add(defaultHeader)) && add("Expect:");
    for (const std::string& line : appendedHeaders) ok = ok && add(line);
    requestHeaders.reset(list);
    if (!ok) {
      transferError = "Could not build the request's header list";
      return false;
    }
    const char* payload = data ? data : "";
    const bool hasBody = method == HTTP_REQ_POST || length > 0 || method == HTTP_REQ_PUT;
    ok = OVM_SETOPT(CURLOPT_URL, url.c_str()) &&
         OVM_SETOPT(CURLOPT_HTTPHEADER, requestHeaders.get()) &&
         OVM_SETOPT(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)) &&
         OVM_SETOPT(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr)) &&
         OVM_SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)) &&
         OVM_SETOPT(CURLOPT_HTTPGET, 1L) &&
         // libcurl silently resends a request whose reused connection closed
         // before any answer byte; a write that the server already performed
         // would then be performed twice. A write never reuses a connection.
         OVM_SETOPT(CURLOPT_FRESH_CONNECT, method == HTTP_REQ_GET ? 0L : 1L);
    if (ok && hasBody) {
      ok = OVM_SETOPT(CURLOPT_POSTFIELDS, payload) &&
           OVM_SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    }
    if (ok && method != HTTP_REQ_GET && method != HTTP_REQ_POST) {
      ok = OVM_SETOPT(CURLOPT_CUSTOMREQUEST, methodText);
    }
    return ok;
  }

  // The body's memory goes back, not only its length: it may have been
  // as large as the cap.
  void DropBody() { std::string().swap(body); }

  Attempt PerformOnce(bool withCredentials) {
    Attempt attempt;
    DropBody();
    bodyTooLarge = false;
    responseHeaders.clear();
    presentedPin.clear();
    chainProblem.clear();
    errorBuffer[0] = '\0';
    const char* user = withCredentials ? boundCredentials.user.c_str() : nullptr;
    const char* password = withCredentials ? boundCredentials.password.c_str() : nullptr;
    long remainingMs = 0;  // 0: no limit
    if (requestLimitMs != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        attempt.code = CURLE_OPERATION_TIMEDOUT;
        transferError = TimeLimitText();
        failure = Failure::NoAnswer;
        return attempt;
      }
      remainingMs = static_cast<long>(left);
    }
    if (!OVM_SETOPT(CURLOPT_USERNAME, user) || !OVM_SETOPT(CURLOPT_PASSWORD, password) ||
        !OVM_SETOPT(CURLOPT_TIMEOUT_MS, remainingMs)) {
      attempt.code = CURLE_FAILED_INIT;
      return attempt;
    }
    attempt.code = curl_easy_perform(curl.get());
    HideCookies();
    long headerBytes = 0, requestBytes = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &attempt.status);
    curl_easy_getinfo(curl.get(), CURLINFO_HEADER_SIZE, &headerBytes);
    curl_easy_getinfo(curl.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
    attempt.anyByteReceived = attempt.status != 0 || headerBytes > 0 || !body.empty();
    attempt.anyByteSent = requestBytes > 0;
    if (attempt.code != CURLE_OK) transferError = DescribeFailure(attempt.code);
    failure = FailureOf(attempt.code, bodyTooLarge);
    return attempt;
  }

  // A request that got no answer is sent again after a short pause: a GET
  // when nothing came back, a write only when nothing of it left.
  Attempt Perform(HTTP_REQ_TYPE method, const std::string& url, bool withCredentials) {
    Attempt attempt = PerformOnce(withCredentials);
    for (uint32_t pause : kRetryPausesMs) {
      if (attempt.code == CURLE_OK || attempt.anyByteReceived ||
          !IsConnectionFailure(attempt.code) || (method != HTTP_REQ_GET && attempt.anyByteSent)) {
        break;
      }
      log.Debug(OVM_FUNC, "Transfer to [%s] failed: %s; sending it again in %u ms", url.c_str(),
                transferError.c_str(), pause);
      givenSettings.facilities.SleepMs(pause, __FILE__, __LINE__);
      attempt = PerformOnce(withCredentials);
    }
    return attempt;
  }

  std::string TimeLimitText() const {
    const std::string whose =
        requestLimitMs == limits.requestMs
            ? StringUtil::Format("%s = %llu", OracleVMSettingKeys::kRequestTimeoutSecs,
                                 static_cast<unsigned long long>(limits.requestSecs))
            : "what remained of the caller's wait";
    return StringUtil::Format("The request took longer than its time limit of %llu ms (%s)",
                              static_cast<unsigned long long>(requestLimitMs), whose.c_str());
  }

  std::string DescribeFailure(CURLcode code) const {
    if (bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return StringUtil::Format(
          "The answer is larger than the limit of %llu MB (%s); the transfer was stopped",
          static_cast<unsigned long long>(limits.maxBodyMB), OracleVMSettingKeys::kMaxResponseMB);
    }
    // libcurl refuses a header line beyond CURL_MAX_HTTP_HEADER as if its
    // memory had run out; before the first byte of a body, that is what
    // "out of memory" means.
    if (code == CURLE_OUT_OF_MEMORY && body.empty()) {
      return StringUtil::Format(
          "The answer's header is too large (a header line beyond the %d bytes libcurl takes); "
          "the transfer was stopped",
          CURL_MAX_HTTP_HEADER);
    }
    // libcurl's clock starts a little after the request's: a few
    // milliseconds early still means the request's limit ended it.
    if (code == CURLE_OPERATION_TIMEDOUT && requestLimitMs != 0 &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline) {
      return TimeLimitText();
    }
    std::string words = Trim(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    // curl says "Couldn't connect to server"; the system says why.
    long osError = 0;
    if (code == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
      const std::string reason =
          std::error_code(static_cast<int>(osError), std::generic_category()).message();
      if (words.find(reason) == std::string::npos) words += " (" + reason + ")";
    }
    if (code == CURLE_SSL_CACERT_BADFILE && !caFileUsed.empty()) {
      return StringUtil::Format("The CA file (%s) %s holds no PEM certificate (%s)",
                                OracleVMSettingKeys::kCACertFile, caFileUsed.c_str(),
                                words.c_str());
    }
    const char* check = nullptr;
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
      check = "public-key pin";
    } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
      check = chainProblem.empty() ? "host name" : "certificate chain";
    }
    if (!check) return words;
    words += StringUtil::Format(" (certificate refused by the %s check", check);
    if (!presentedPin.empty()) {
      words += "; the server presented the certificate with pin " + presentedPin;
    }
    if (!missingSystemStore.empty()) {
      words += "; the system's certificate store " + missingSystemStore +
               " is missing (Debian's package ca-certificates): trust the manager with "
               "sOracleVMCACertFile or sOracleVMCertPin, or install it";
    }
    return words + ")";
  }

  // Every cookie the engine holds is hidden from texts from now on; a
  // cookie line is "domain TAB flag TAB path TAB secure TAB expiry TAB name
  // TAB value".
  void HideCookies() {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return;
    SlistPtr owned(raw);
    for (curl_slist* item = raw; item; item = item->next) {
      const std::string line = item->data;
      const size_t tab = line.rfind('\t');
      if (tab == std::string::npos) continue;
      const std::string value = line.substr(tab + 1);
      const bool held = std::any_of(cookieSecrets.begin(), cookieSecrets.end(),
                                    [&](const auto& kept) { return kept.first == value; });
      if (value.empty() || held) continue;
      cookieSecrets.emplace_back(value, std::make_unique<Redaction::Secret>(value));
      if (cookieSecrets.size() > kCookieSecretsKept) cookieSecrets.pop_front();
    }
  }

  bool TakeCookies(std::vector<std::string>* lines) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &raw) == CURLE_OK) {
      SlistPtr owned(raw);
      for (curl_slist* item = raw; item; item = item->next) lines->emplace_back(item->data);
    }
    return ClearCookies();
  }
  bool ClearCookies() { return OVM_SETOPT(CURLOPT_COOKIELIST, "ALL"); }
  void ResetSession() {
    if (curl && cookieEngineOn) ClearCookies();
    resumePending = false;
    bound = false;
    boundOrigin = Origin();
    boundCredentials = Credentials();
  }
  bool GetSessionCookies(std::vector<std::string>& lines) {
    lines.clear();
    if (!curl) return false;
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return false;
    SlistPtr owned(raw);
    for (curl_slist* item = raw; item; item = item->next) lines.emplace_back(item->data);
    return true;
  }
  // Seven tab-separated fields and no other control character: a line of
  // anything else would be read by libcurl as a header or a command.
  static bool IsCookieLine(const std::string& line) {
    size_t tabs = 0;
    for (char c : line) {
      if (c == '\t') {
        ++tabs;
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return false;
      }
    }
    return tabs == 6;
  }
  bool ResumeSession(const std::vector<std::string>& lines) {
    if (!curl || !cookieEngineOn) return false;
    for (const std::string& line : lines) {
      if (!IsCookieLine(line)) return false;
    }
    bool ok = true;
    for (const std::string& line : lines) ok = OVM_SETOPT(CURLOPT_COOKIELIST, line.c_str()) && ok;
    HideCookies();
    resumePending = ok && !lines.empty();
    return ok;
  }
  bool RestoreCookies(const std::vector<std::string>& lines) {
    bool ok = ClearCookies();
    for (const std::string& line : lines) ok = OVM_SETOPT(CURLOPT_COOKIELIST, line.c_str()) && ok;
    return ok;
  }

  bool Fail(const std::string& url) {
    status = kNoHttpAnswer;
    log.Error(OVM_FUNC, "Transfer to [%s] failed: %s", url.c_str(), transferError.c_str());
    return false;
  }

  bool SendRequest(HTTP_REQ_TYPE method, const std::string& url, const char* data, size_t length) {
    DropBody();
    responseHeaders.clear();
    status = kNoHttpAnswer;
    failure = Failure::Setup;  // until an attempt tells otherwise
    // The limit covers every attempt of this request, the resends too.
    requestLimitMs = limits.requestMs;
    if (nextRequestLimitMs != 0 && (requestLimitMs == 0 || nextRequestLimitMs < requestLimitMs)) {
      requestLimitMs = nextRequestLimitMs;
    }
    nextRequestLimitMs = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(requestLimitMs);
    if (!ready) {
      transferError = "The transport is not initialised";
      return Fail(url);
    }
    const Origin origin = OriginOf(url);
    if (credentialsAppended && origin.Valid() &&
        (!bound || !(appendedCredentials == boundCredentials))) {
      // New credentials belong to the origin of their first request only.
      if (bound && !(origin == boundOrigin) && !ClearCookies()) return Fail(url);
      bound = true;
      boundOrigin = origin;
      boundCredentials = appendedCredentials;
    }
    const bool toBoundOrigin = bound && origin == boundOrigin;
    // A resumed session is tried before the credentials are sent again.
    const bool withCredentials = toBoundOrigin && credentialsAppended && !resumePending;
    resumePending = false;
    if (!PrepareRequest(method, url, data, length)) return Fail(url);

    // The cookie engine matches by host only; another origin (another port
    // of the same host included) must see none of the bound origin's
    // cookies, and any it sets are dropped.
    std::vector<std::string> keptCookies;
    if (!toBoundOrigin && !TakeCookies(&keptCookies)) return Fail(url);
    Attempt attempt = Perform(method, url, withCredentials);
    if (attempt.code == CURLE_OK && attempt.status == 401 && toBoundOrigin && !withCredentials) {
      // The session behind the cookie expired; the server did nothing.
      log.Debug(OVM_FUNC, "Session refused by [%s]; sending the request again with credentials",
                url.c_str());
      attempt = Perform(method, url, true);
    }
    if (!toBoundOrigin && !RestoreCookies(keptCookies)) {
      // Not fatal for this request: the next one logs in again on its 401.
      log.Error(OVM_FUNC, "Session cookies could not be put back after [%s]: %s", url.c_str(),
                transferError.c_str());
    }

    if (attempt.code != CURLE_OK) {
      DropBody();
      responseHeaders.clear();
      return Fail(url);
    }
    status = attempt.status;
    transferError.clear();
    if (callback && !body.empty()) callback(&body[0], 1, body.size(), owner);
    if (!keepBody) DropBody();
    return status >= 200 && status < 300;
  }

  const char* ResponseHeader(const char* name) const {
    if (!name) return nullptr;
    std::string wanted = Trim(name);
    if (!wanted.empty() && wanted.back() == ':') wanted.pop_back();
    for (const auto& header : responseHeaders) {
      if (strcasecmp(header.first.c_str(), wanted.c_str()) == 0) return header.second.c_str();
    }
    return nullptr;
  }
};

HttpTransport::HttpTransport() : impl_(new Impl(this)) {}

HttpTransport::~HttpTransport() = default;

bool HttpTransport::Init(const char* defaultHeader, bool keepBody, bool verifyPeer,
                         HttpBodyCallback callback) {
  return impl_->Init(defaultHeader, keepBody, verifyPeer, callback);
}

void HttpTransport::SetSettings(const OracleVMSettings& settings) {
  impl_->givenSettings = settings;
  impl_->settingsGiven = true;
  impl_->log = DebugLog(settings.facilities.log);
}

void HttpTransport::ResetSession() { impl_->ResetSession(); }

bool HttpTransport::GetSessionCookies(std::vector<std::string>& lines) {
  return impl_->GetSessionCookies(lines);
}

bool HttpTransport::ResumeSession(const std::vector<std::string>& lines) {
  return impl_->ResumeSession(lines);
}

void HttpTransport::FreeHeaderList() { impl_->FreeHeaderList(); }

bool HttpTransport::AppendHeader(_http_hdr_type_ kind, const std::string& text) {
  return impl_->AppendHeader(kind, text);
}

bool HttpTransport::SendRequest(HTTP_REQ_TYPE method, const std::string& url, const char* body,
                                size_t length, bool flag, const char* text) {
  if (flag || text != nullptr) {
    impl_->failure = Failure::Setup;
    impl_->transferError = "SendRequest takes no flag and no text";
    return false;
  }
  return impl_->SendRequest(method, url, body, length);
}

bool HttpTransport::SetIntOption(int option, int value) {
  // Options of 10000 and above take a pointer or a larger number; an int
  // handed to one would be read as what it is not.
  if (option <= 0 || option >= CURLOPTTYPE_OBJECTPOINT || !impl_->curl) return false;
  return impl_->SetOption(static_cast<CURLoption>(option), "given by number",
                          static_cast<long>(value));
}

const char* HttpTransport::GetHttpResponseHeader(const char* name) {
  return impl_->ResponseHeader(name);
}

void HttpTransport::TakeHttpResponse(std::string& out) {
  out.clear();
  out.swap(impl_->body);
  impl_->DropBody();
}

const char* HttpTransport::GetHttpResponse(size_t* length, bool /*flag*/) {
  if (length != nullptr) *length = impl_->body.size();
  return impl_->body.empty() ? nullptr : impl_->body.c_str();
}

void HttpTransport::LimitNextRequest(uint64_t milliseconds) {
  impl_->nextRequestLimitMs = milliseconds;
}

int64_t HttpTransport::GetHttpErrorCode() const { return impl_->status; }

const std::string& HttpTransport::GetTransferError() const { return impl_->transferError; }

HttpTransport::Failure HttpTransport::GetTransferFailure() const { return impl_->failure; }

std::string CertificatePin(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return std::string();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  return certificate ? PinOf(certificate.get()) : std::string();
}

const char* HttpMethodName(HTTP_REQ_TYPE method) {
  switch (method) {
    case HTTP_REQ_GET:
      return "GET";
    case HTTP_REQ_POST:
      return "POST";
    case HTTP_REQ_PUT:
      return "PUT";
    case HTTP_REQ_DELETE:
      return "DELETE";
  }
  return nullptr;
}

}  // namespace OracleVMSDKWrapper::Platform
