// manager cert: the certificate the manager presents, fetched without
// verifying it, with its pin, for the user to check and then trust. And the
// plain TCP check that tells a lost manager from a refusal.
#include <OracleVMSDKWrapper/HttpTransport.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "Command.h"
#include "Output.h"

namespace json = boost::json;

namespace ovmctl {
namespace {

// Passed to ConnectTcp, where it limits the wait for each address in turn and then each single
// read or write, not the whole command. A name with three addresses that never answer can
// therefore take 45 seconds.
constexpr int kCertTimeoutMs = 15000;

// Owns one descriptor, with -1 for none, and closes it on every way out of a scope. Hand a socket
// on by swapping fd: a copy would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A TCP connection within timeoutMs; reads and writes time out alike.
bool ConnectTcp(const std::string& name, const std::string& port, int timeoutMs, Fd& socketFd,
                std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "cannot resolve " + name;
    return false;
  }
  // Frees the list on every return below. The loop pointers point into it, so it has to outlive
  // the loop.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd attempt;
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll sets the limit
    // instead of the system's own, often much longer, connect time-out.
    attempt.fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (attempt.fd < 0) continue;
    if (connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) continue;
    pollfd wait = {attempt.fd, POLLOUT, 0};
    int failure = 0;
    socklen_t length = sizeof failure;
    // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
    // succeeded. On any failure the loop goes on to the next address, and attempt closes its
    // socket as the pass ends.
    if (poll(&wait, 1, timeoutMs) != 1 ||
        getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
      continue;
    }
    // Blocking again, because the caller runs SSL_connect once and has no loop for a handshake
    // that wants to be continued.
    fcntl(attempt.fd, F_SETFL, fcntl(attempt.fd, F_GETFL) & ~O_NONBLOCK);
    // Whole seconds, and the rest in microseconds: 15000 gives 15 and 0, while 1500 would give 1
    // and 500000.
    timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(attempt.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(attempt.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The caller now owns the socket. attempt leaves with what socketFd held, which is -1 for a
    // fresh Fd, so its destructor closes nothing.
    std::swap(socketFd.fd, attempt.fd);
    return true;
  }
  error = "cannot connect to " + name + " port " + port;
  return false;
}

// Prints the name on one line into a memory BIO. Clearing ASN1_STRFLGS_ESC_MSB leaves bytes above
// 127 as they are, so that UTF-8 names stay readable. The data pointer belongs to the BIO, hence
// the copy into a string before the BIO is freed.
std::string NameText(X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string TimeText(const ASN1_TIME* time) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  ASN1_TIME_print(bio.get(), time);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// SHA-256 over the certificate's DER form, as upper-case hex pairs with colons between them: 32
// bytes give 64 digits and 31 colons, 95 characters. A byte 0x0A becomes "0A", because both halves
// are always written.
std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

int ManagerCert(Context& ctx, const Args&) {
  const std::string host = ctx.options().host;
  if (ctx.options().sim || host.empty()) {
    return ctx.Usage("name the manager with --host HOST (or OVM_HOST)");
  }
  std::string name, port, error;
  HostParts(host, name, port);
  Fd socketFd;
  if (!ConnectTcp(name, port, kCertTimeoutMs, socketFd, error)) {
    std::cerr << "ovmctl: cannot fetch the certificate of " << host << ": " << error
              << "; check the host and port\n";
    return kNoConnection;
  }
  // The order of declaration matters: destructors run in reverse, so the SSL object goes first,
  // then its context, and the socket they use is closed last by socketFd.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls ? SSL_new(tls.get()) : nullptr, &SSL_free);
  // Not verified on purpose: the point is to show it to the user.
  const bool isAddress = name.find_first_not_of("0123456789.") == std::string::npos ||
                         name.find(':') != std::string::npos;
  if (ssl && !isAddress) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  // The tests run left to right, so a null ssl, from a failed SSL_CTX_new or SSL_new, never
  // reaches the calls after it. SSL_set_fd does not take over the descriptor; socketFd still
  // closes it.
  if (!ssl || SSL_set_fd(ssl.get(), socketFd.fd) != 1 || SSL_connect(ssl.get()) != 1) {
    std::cerr << "ovmctl: cannot fetch the certificate of " << host
              << ": the TLS handshake failed; check that the port is the manager's HTTPS port\n";
    return kNoConnection;
  }
  // get1 returns a reference of its own, which X509_free must release.
  std::unique_ptr<X509, decltype(&X509_free)> certificate(SSL_get1_peer_certificate(ssl.get()),
                                                          &X509_free);
  // Only tells the peer that the session ends. The result does not matter, as nothing more is read
  // from it.
  SSL_shutdown(ssl.get());
  if (!certificate) {
    std::cerr << "ovmctl: " << host << " presented no certificate\n";
    return kNoConnection;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), certificate.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  const std::string pem(data, static_cast<size_t>(size));
  // Taken from the same PEM text that is printed and put in the JSON, so the pin and the PEM
  // describe one certificate.
  const std::string pin = CertificatePin(pem);
  const std::string subject = NameText(X509_get_subject_name(certificate.get()));
  const std::string issuer = NameText(X509_get_issuer_name(certificate.get()));
  const std::string notBefore = TimeText(X509_get0_notBefore(certificate.get()));
  const std::string notAfter = TimeText(X509_get0_notAfter(certificate.get()));
  const std::string fingerprint = Fingerprint(certificate.get());
  const json::object document = {{"host", host},         {"subject", subject},
                                 {"issuer", issuer},     {"notBefore", notBefore},
                                 {"notAfter", notAfter}, {"sha256Fingerprint", fingerprint},
                                 {"pin", pin},           {"pem", pem}};
  // The lambda captures the strings by reference; that holds because Report calls it, if at all,
  // before returning.
  return ctx.Report(document, pin, [&] {
    std::cout << "The certificate " << host << " presents (not verified: compare it with the "
              << "manager's own before you trust it):\n\n";
    PrintFields({{"Subject", subject},
                 {"Issuer", issuer},
                 {"Valid from", notBefore},
                 {"Valid until", notAfter},
                 {"SHA-256", fingerprint},
                 {"Pin", pin}});
    std::cout << "\nTrust it with --pin " << pin
              << ", or save the PEM below to a file and use --ca-file FILE.\n\n"
              << pem;
  });
}

}  // namespace

void AddCertCommand(std::vector<Command>& commands) {
  Command c;
  c.noun = "manager";
  c.verb = "cert";
  c.summary =
      "fetch the certificate the manager presents and print its pin and PEM, unverified, for "
      "you to check and trust (-q: the pin only)";
  // No options are declared here, so the manager's host can only come from the global options.
  c.run = ManagerCert;
  commands.push_back(c);
}

}  // namespace ovmctl
