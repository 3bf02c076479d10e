// DTLS 1.2 over the ICE transport, through OpenSSL with memory BIOs. The peer's
// certificate is accepted during the handshake only when its SHA-256
// fingerprint equals the one in the remote description.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "rtc/Certificate.h"
#include "rtc/IceTransport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct _GSource GSource;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace kv::rtc {

class DtlsTransport {
 public:
  enum class State { idle, connecting, connected, closed, failed };
  struct Callbacks {
    std::function<void(ByteView)> receive;
    std::function<void(State)> stateChanged;
  };

  // client: this side sends the ClientHello (a=setup:active).
  DtlsTransport(std::shared_ptr<IceTransport> lower, std::shared_ptr<Certificate> certificate,
                std::string remoteFingerprint, bool client, Callbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Called once the ICE transport has a pair: starts the handshake.
  void start();
  // One datagram from the ICE transport.
  void incoming(ByteView datagram);
  // One record of application data; false unless connected.
  bool send(ByteView data);
  // Sends close_notify once.
  void close();
  State state() const;

 private:
  static int verifyCertificate(X509_STORE_CTX* store, void* self);
  static int onTimer(void* self);
  // Both with mutex_ held.
  std::vector<Bytes> drainOutgoing();
  void setState(State state, std::vector<State>& changes);
  void deliver(const std::vector<Bytes>& outgoing, const std::vector<State>& changes,
               const std::vector<Bytes>& received);
  void stopTimer();

  std::shared_ptr<IceTransport> lower_;
  std::shared_ptr<Certificate> certificate_;
  std::string remoteFingerprint_;
  bool client_;
  Callbacks callbacks_;
  mutable std::mutex mutex_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  GSource* timer_ = nullptr;
  State state_ = State::idle;
};

}  // namespace kv::rtc
