#include "rtc/DtlsTransport.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <stdexcept>

namespace kv::rtc {

namespace {

// Path MTU for records: SCTP packets of 1200 bytes plus record overhead fit.
constexpr long linkMtu = 1280;
constexpr const char* ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384";

}  // namespace

DtlsTransport::DtlsTransport(std::shared_ptr<IceTransport> lower,
                             std::shared_ptr<Certificate> certificate,
                             std::string remoteFingerprint, bool client, Callbacks callbacks)
    : lower_(std::move(lower)),
      certificate_(std::move(certificate)),
      remoteFingerprint_(std::move(remoteFingerprint)),
      client_(client),
      callbacks_(std::move(callbacks)) {
  context_ = SSL_CTX_new(DTLS_method());
  if (!context_) throw std::runtime_error("cannot create DTLS context");
  bool ok = SSL_CTX_set_min_proto_version(context_, DTLS1_2_VERSION) &&
            SSL_CTX_set_max_proto_version(context_, DTLS1_2_VERSION) &&
            SSL_CTX_set_cipher_list(context_, ciphers) &&
            SSL_CTX_use_certificate(context_, certificate_->x509()) &&
            SSL_CTX_use_PrivateKey(context_, certificate_->privateKey()) &&
            SSL_CTX_check_private_key(context_);
  if (!ok) {
    SSL_CTX_free(context_);
    throw std::runtime_error("cannot configure DTLS");
  }
  SSL_CTX_set_options(context_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
  SSL_CTX_set_read_ahead(context_, 1);
  // Both sides present a certificate; its fingerprint is the only trust anchor.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(context_, verifyCertificate, this);
  ssl_ = SSL_new(context_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (!ssl_ || !in_ || !out_) {
    SSL_free(ssl_);
    BIO_free(in_);
    BIO_free(out_);
    SSL_CTX_free(context_);
    throw std::runtime_error("cannot create DTLS session");
  }
  BIO_set_mem_eof_return(in_, -1);
  BIO_set_mem_eof_return(out_, -1);
  SSL_set_bio(ssl_, in_, out_);
  DTLS_set_link_mtu(ssl_, linkMtu);
  if (client_)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
}

DtlsTransport::~DtlsTransport() {
  stopTimer();
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

DtlsTransport::State DtlsTransport::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int DtlsTransport::verifyCertificate(X509_STORE_CTX* store, void* self) {
  auto* dtls = static_cast<DtlsTransport*>(self);
  X509* peer = X509_STORE_CTX_get0_cert(store);
  std::string fingerprint = Certificate::fingerprintOf(peer);
  return !fingerprint.empty() && fingerprint.size() == dtls->remoteFingerprint_.size() &&
         strcasecmp(fingerprint.c_str(), dtls->remoteFingerprint_.c_str()) == 0;
}

std::vector<Bytes> DtlsTransport::drainOutgoing() {
  std::vector<Bytes> out;
  char* data = nullptr;
  long length = BIO_get_mem_data(out_, &data);
  if (length > 0) {
    out.emplace_back(reinterpret_cast<std::uint8_t*>(data),
                     reinterpret_cast<std::uint8_t*>(data) + length);
    (void)BIO_reset(out_);
  }
  return out;
}

void DtlsTransport::setState(State state, std::vector<State>& changes) {
  if (state_ == state) return;
  state_ = state;
  changes.push_back(state);
}

void DtlsTransport::deliver(const std::vector<Bytes>& outgoing, const std::vector<State>& changes,
                            const std::vector<Bytes>& received) {
  for (const auto& datagram : outgoing) lower_->send(datagram);
  // The state comes first: the layer above must exist before its data does.
  for (State state : changes)
    if (callbacks_.stateChanged) callbacks_.stateChanged(state);
  for (const auto& data : received)
    if (callbacks_.receive) callbacks_.receive(data);
}

void DtlsTransport::start() {
  std::vector<Bytes> outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::idle) return;
    setState(State::connecting, changes);
    if (client_) {
      ERR_clear_error();
      SSL_do_handshake(ssl_);
      outgoing = drainOutgoing();
    }
    // Retransmissions of lost flights until the handshake ends.
    timer_ = g_timeout_source_new(50);
    g_source_set_callback(timer_, onTimer, this, nullptr);
    g_source_attach(timer_, lower_->context());
  }
  deliver(outgoing, changes, {});
}

int DtlsTransport::onTimer(void* self) {
  auto* dtls = static_cast<DtlsTransport*>(self);
  std::vector<Bytes> outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(dtls->mutex_);
    if (dtls->state_ != State::connecting) return G_SOURCE_REMOVE;
    ERR_clear_error();
    if (DTLSv1_handle_timeout(dtls->ssl_) < 0) dtls->setState(State::failed, changes);
    outgoing = dtls->drainOutgoing();
  }
  dtls->deliver(outgoing, changes, {});
  return G_SOURCE_CONTINUE;
}

void DtlsTransport::stopTimer() {
  GSource* timer = nullptr;
  {
    std::lock_guard lock(mutex_);
    std::swap(timer, timer_);
  }
  if (timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

void DtlsTransport::incoming(ByteView datagram) {
  std::vector<Bytes> outgoing, received;
  std::vector<State> changes;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::failed || state_ == State::closed) return;
    // A ClientHello may come before our own ICE state says connected.
    if (state_ == State::idle) {
      if (client_) return;
      setState(State::connecting, changes);
    }
    BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
    ERR_clear_error();
    if (state_ == State::connecting) {
      int result = SSL_do_handshake(ssl_);
      if (result == 1) {
        setState(State::connected, changes);
      } else {
        int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          // Includes a fingerprint that does not match: the handshake ends here.
          setState(State::failed, changes);
        }
      }
    }
    if (state_ == State::connected) {
      std::uint8_t buffer[16384 + 256];
      for (;;) {
        int read = SSL_read(ssl_, buffer, sizeof buffer);
        if (read > 0) {
          received.emplace_back(buffer, buffer + read);
          continue;
        }
        int error = SSL_get_error(ssl_, read);
        if (error == SSL_ERROR_ZERO_RETURN) setState(State::closed, changes);
        else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
          setState(State::failed, changes);
        break;
      }
    }
    (void)BIO_reset(in_);
    outgoing = drainOutgoing();
  }
  deliver(outgoing, changes, received);
}

bool DtlsTransport::send(ByteView data) {
  std::vector<Bytes> outgoing;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected || data.empty()) return false;
    ERR_clear_error();
    if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0) return false;
    outgoing = drainOutgoing();
  }
  bool ok = true;
  for (const auto& datagram : outgoing) ok = lower_->send(datagram) && ok;
  return ok;
}

void DtlsTransport::close() {
  std::vector<Bytes> outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::connected) {
      ERR_clear_error();
      SSL_shutdown(ssl_);
      outgoing = drainOutgoing();
    }
    if (state_ != State::failed) setState(State::closed, changes);
  }
  for (const auto& datagram : outgoing) lower_->send(datagram);
}

}  // namespace kv::rtc
