/*
 * Makes or loads the certificate and key of a TLS identity and supplies random hex text. Both ways
 * of getting an identity fill the caller's Identity step by step and finish by writing the
 * certificate as PEM, so its contents count only when the result is true. OpenSSL failures go
 * through Fail, which turns the library's error queue into a message.
 */
#include "Certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ovmsim {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool Fail(const std::string& what, std::string* error) {
  // ERR_get_error takes the oldest queued error, usually the root cause. The rest is cleared so
  // that a later failure does not report it. The result is false so that callers can return Fail
  // directly.
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  if (error != nullptr) {
    *error = what + ": " + reason;
  }
  return false;
}

bool IsIpAddress(const std::string& address) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of IPv4; only the success of
  // the parse matters.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself; the key
  // identifier extensions are derived from it.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) {
    return false;
  }
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return added;
}

bool ToPem(X509* cert, std::string* pem) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return false;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO, so the text must be copied before bio goes out of scope.
  pem->assign(data, static_cast<size_t>(length));
  return true;
}

bool RandomSerial(X509* cert) {
  // At 63 bits the number stays positive and fits in eight bytes without a leading zero byte in
  // DER.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  return serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> random(bytes);
  // A guessable session token or serial would defeat its purpose: without
  // randomness there is nothing sound left to serve.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    std::fprintf(stderr, "ovmsim: the random number generator failed\n");
    std::abort();
  }
  std::string text;
  for (unsigned char b : random) {
    // The high half of each byte comes first: 0xa7 becomes "a7", so the text is twice as long as
    // `bytes`.
    text += kHex[b >> 4];
    text += kHex[b & 0xf];
  }
  return text;
}

bool MakeSelfSignedIdentity(const std::string& address, Identity* out, std::string* error) {
  out->key.reset(EVP_EC_gen("P-256"));
  if (!out->key) {
    return Fail("cannot make a P-256 key", error);
  }
  out->cert.reset(X509_new());
  X509* cert = out->cert.get();
  // Version numbers count from zero: 2 means X.509 v3, which the extensions below require.
  if (cert == nullptr || X509_set_version(cert, 2) != 1 || !RandomSerial(cert)) {
    return Fail("cannot make a certificate", error);
  }
  const long day = 24 * 60 * 60;
  // Times are relative to now. Starting a day back lets clients whose clocks run somewhat behind
  // accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -day);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365 * day);

  // A unit of its own in every name: certificates of simulators on the same
  // address (other ports) then never share a subject in one CA file, where
  // a verifier would pick the issuer by name.
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string unit = RandomHex(8);
  const auto* organisation = reinterpret_cast<const unsigned char*>("ovmsim");
  const auto* unitText = reinterpret_cast<const unsigned char*>(unit.c_str());
  const auto* common = reinterpret_cast<const unsigned char*>(address.c_str());
  // The issuer is copied from the subject, so it is set only after all three entries are in. The
  // public key must be in place before the extensions, since the subject key identifier is a hash
  // of it.
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, organisation, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, unitText, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert, name) != 1 || X509_set_pubkey(cert, out->key.get()) != 1) {
    return Fail("cannot name the certificate", error);
  }

  const std::string altName = (IsIpAddress(address) ? "IP:" : "DNS:") + address + ",DNS:localhost";
  // Trusted directly as its own CA by clients that load it as a CA file.
  if (!AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert, NID_subject_key_identifier, "hash") ||
      !AddExtension(cert, NID_authority_key_identifier, "keyid:always") ||
      !AddExtension(cert, NID_subject_alt_name, altName)) {
    return Fail("cannot add the certificate's extensions", error);
  }
  // Signing comes after every other change, since the signature covers them all. X509_sign returns
  // the signature's length, so 0 means failure.
  if (X509_sign(cert, out->key.get(), EVP_sha256()) == 0) {
    return Fail("cannot sign the certificate", error);
  }
  if (!ToPem(cert, &out->certPem)) {
    return Fail("cannot write the certificate as PEM", error);
  }
  return true;
}

bool LoadIdentity(const std::string& certFile, const std::string& keyFile, Identity* out,
                  std::string* error) {
  BioPtr certBio(BIO_new_file(certFile.c_str(), "r"));
  if (!certBio) {
    return Fail("cannot open " + certFile, error);
  }
  // Only the first certificate in the file is read; a chain that follows it is ignored.
  out->cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!out->cert) {
    return Fail("no PEM certificate in " + certFile, error);
  }
  BioPtr keyBio(BIO_new_file(keyFile.c_str(), "r"));
  if (!keyBio) {
    return Fail("cannot open " + keyFile, error);
  }
  // The PEM reader skips blocks of other kinds, so certFile and keyFile may name one combined
  // file.
  out->key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!out->key) {
    return Fail("no PEM private key in " + keyFile, error);
  }
  if (X509_check_private_key(out->cert.get(), out->key.get()) != 1) {
    return Fail("the key in " + keyFile + " does not match the certificate", error);
  }
  // Written from the parsed certificate, so certPem holds that one alone, without other text from
  // the file.
  if (!ToPem(out->cert.get(), &out->certPem)) {
    return Fail("cannot write the certificate as PEM", error);
  }
  return true;
}

}  // namespace ovmsim
