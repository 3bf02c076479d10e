// A self-signed ECDSA P-256 certificate for DTLS, made fresh for each peer
// connection; the peer knows it only by its SHA-256 fingerprint.
#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace kv::rtc {

class Certificate {
 public:
  // Throws std::runtime_error when OpenSSL cannot make the key or certificate.
  static std::shared_ptr<Certificate> generate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  X509* x509() const { return x509_; }
  EVP_PKEY* privateKey() const { return key_; }
  // "AB:CD:…", 32 upper-case byte pairs.
  const std::string& fingerprint() const { return fingerprint_; }

  // The SHA-256 fingerprint of any certificate in the same form; empty on failure.
  static std::string fingerprintOf(X509* certificate);

 private:
  Certificate(X509* x509, EVP_PKEY* key);
  X509* x509_;
  EVP_PKEY* key_;
  std::string fingerprint_;
};

}  // namespace kv::rtc
