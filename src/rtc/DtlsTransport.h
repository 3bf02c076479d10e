// DTLS 1.2 over the ICE transport, through OpenSSL with BIOs of our own that
// read a datagram in place and write records into reused buffers. The peer's
// certificate is accepted during the handshake only when its SHA-256
// fingerprint equals the one in the remote description.
//
// Datagrams come and go in batches: a batch is decrypted under one lock and
// handed up in one call; a batch of packets from above is encrypted under one
// lock and handed to ICE in one call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "rtc/Certificate.h"
#include "rtc/IceTransport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct _GSource GSource;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace kv::rtc {

class DtlsTransport {
 public:
  enum class State { idle, connecting, connected, closed, failed };
  struct Callbacks {
    // Decrypted records in order; the views are valid during the call only.
    std::function<void(std::span<const ByteView>)> receive;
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
  // Datagrams from the ICE transport (on its loop thread).
  void incoming(std::span<const ByteView> datagrams);
  // One record of application data per packet, sent in order; false unless
  // connected or when any was not sent.
  bool send(std::span<const ByteView> packets);
  // Sends close_notify once.
  void close();
  State state() const;

 private:
  static int verifyCertificate(X509_STORE_CTX* store, void* self);
  static int onTimer(void* self);
  static const BIO_METHOD* bioMethod();
  static int bioWrite(BIO* bio, const char* data, int length);
  static int bioRead(BIO* bio, char* out, int size);
  static long bioControl(BIO* bio, int command, long number, void* pointer);
  // With mutex_ held: what OpenSSL wrote outside a data batch, as one datagram.
  Bytes takeOutgoing();
  void setState(State state, std::vector<State>& changes);
  void deliver(const Bytes& outgoing, std::span<const State> changes,
               std::span<const ByteView> received, std::span<const State> later);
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

  // Guarded by mutex_: the datagram OpenSSL reads next, and where it writes.
  ByteView pending_;
  Bytes control_;  // handshake, alerts and close_notify
  Bytes* sink_ = &control_;

  // The batch being sent: one at a time, its records reused from batch to batch.
  std::mutex sendMutex_;
  std::vector<Bytes> records_;
  std::vector<ByteView> recordViews_;

  // Plaintext of the batch being received (loop thread only).
  Bytes plain_;
  std::vector<std::pair<std::size_t, std::size_t>> plainSpans_;
  std::vector<ByteView> plainViews_;
};

}  // namespace kv::rtc
