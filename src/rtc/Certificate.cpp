/*
 * Makes a P-256 key and a certificate signed with that same key, and owns both for the life of the
 * object. generate() builds the pair and hands it to the private constructor, which takes
 * ownership and computes the fingerprint once. fingerprintOf() accepts other certificates too, so
 * a peer's digest comes out in the same comparable text form.
 */
#include "rtc/Certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace kv::rtc {

Certificate::Certificate(X509* x509, EVP_PKEY* key)
    : x509_(x509), key_(key), fingerprint_(fingerprintOf(x509)) {}

Certificate::~Certificate() {
  X509_free(x509_);
  EVP_PKEY_free(key_);
}

std::shared_ptr<Certificate> Certificate::generate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot generate certificate key");
  X509* x509 = X509_new();
  X509_NAME* name = X509_NAME_new();
  BIGNUM* serial = BN_new();
  // Each step runs only if those before it succeeded, so a failed allocation is never used.
  // Version 2 encodes X.509 v3. Signing comes last because the signature covers the fields set
  // before it.
  bool ok = x509 && name && serial && X509_set_version(x509, 2) &&
            BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x509)) &&
            // Valid from a day ago, against clock skew, for 30 days.
            X509_gmtime_adj(X509_getm_notBefore(x509), -86400) &&
            X509_gmtime_adj(X509_getm_notAfter(x509), 30L * 86400) &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("kestrovane"), -1,
                                       -1, 0) &&
            X509_set_subject_name(x509, name) && X509_set_issuer_name(x509, name) &&
            X509_set_pubkey(x509, key) && X509_sign(x509, key, EVP_sha256()) > 0;
  // The certificate holds its own copies of the name and serial, so both are freed on success and
  // failure alike; null is accepted.
  BN_free(serial);
  X509_NAME_free(name);
  if (!ok) {
    X509_free(x509);
    EVP_PKEY_free(key);
    throw std::runtime_error("cannot generate certificate");
  }
  return std::shared_ptr<Certificate>(new Certificate(x509, key));
}

std::string Certificate::fingerprintOf(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length) || length != 32)
    return {};
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out += ':';
    // High nibble first: 0x3F gives '3', then 'F'.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace kv::rtc
