// The simulator's TLS identity: a certificate and its private key, made
// self-signed for the listen address or loaded from PEM files.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace ovmsim {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

struct Identity {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::string certPem;
};

// A P-256 key and a self-signed certificate for `address` (subjectAltName
// IP:address when it is an IP address, DNS:address otherwise, and
// DNS:localhost), valid from yesterday for a year. False with a reason.
bool MakeSelfSignedIdentity(const std::string& address, Identity* out, std::string* error);

// `bytes` random bytes from OpenSSL's generator as lower-case hex; ends the
// process when the generator fails.
std::string RandomHex(size_t bytes);

// Certificate and key from PEM files; the key must match the certificate.
bool LoadIdentity(const std::string& certFile, const std::string& keyFile, Identity* out,
                  std::string* error);

}  // namespace ovmsim
