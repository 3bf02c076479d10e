/*
 * Runs a DTLS 1.2 session between an ICE transport below and a packet consumer above. Received
 * datagrams are lent to OpenSSL one at a time through pending_, and what OpenSSL writes lands in
 * the buffer sink_ points at. The session is driven under mutex_, while output and state changes
 * gather in locals; network sends and callbacks follow after that lock is released, so a callback
 * may call state() or send(). A client stays silent and drops datagrams until start(), while a
 * server also begins on the first datagram it gets.
 */
#include "rtc/DtlsTransport.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstring>
#include <stdexcept>

namespace kv::rtc {

namespace {

// Path MTU for records: SCTP packets of 1200 bytes plus record overhead fit.
constexpr long linkMtu = 1280;
// All suites authenticate the accepting side with ECDSA, so an RSA certificate there would leave
// nothing to negotiate.
constexpr const char* ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384";
// Largest plaintext of one record.
constexpr std::size_t maxRecord = 16384 + 256;

}  // namespace

// Built on the first call and shared by all sessions from then on. A failure is kept as well: null
// comes back each time and the constructor throws.
const BIO_METHOD* DtlsTransport::bioMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kv-dtls");
    if (!made) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(made, bioWrite);
    BIO_meth_set_read(made, bioRead);
    BIO_meth_set_ctrl(made, bioControl);
    BIO_meth_set_create(made, [](BIO* bio) {
      // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
      BIO_set_init(bio, 1);
      return 1;
    });
    return made;
  }();
  return method;
}

// Each write is appended to the current sink: one record per packet in a data
// batch, and everything of a handshake step in one datagram, as a memory BIO
// would gather it.
int DtlsTransport::bioWrite(BIO* bio, const char* data, int length) {
  auto* dtls = static_cast<DtlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  // The whole length is always accepted, so OpenSSL never sees a blocked or partial write; the
  // bytes reach the network later, outside the lock.
  dtls->sink_->insert(dtls->sink_->end(), data, data + length);
  return length;
}

// The pending datagram, whole, once.
int DtlsTransport::bioRead(BIO* bio, char* out, int size) {
  auto* dtls = static_cast<DtlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (dtls->pending_.empty()) {
    // The retry flag turns the -1 into SSL_ERROR_WANT_READ, which incoming() takes as the normal
    // end of a datagram. Without it an empty input would count as a failure.
    BIO_set_retry_read(bio);
    return -1;
  }
  // Datagram semantics: what exceeds the given buffer is lost, because pending_ is cleared whole
  // below.
  std::size_t length = std::min(dtls->pending_.size(), static_cast<std::size_t>(size));
  std::memcpy(out, dtls->pending_.data(), length);
  dtls->pending_ = {};
  return static_cast<int>(length);
}

long DtlsTransport::bioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      // A flush that did not report success would stop the handshake after its first flight.
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(static_cast<DtlsTransport*>(BIO_get_data(bio))->pending_.size());
    default:
      return 0;
  }
}

DtlsTransport::DtlsTransport(std::shared_ptr<IceTransport> lower,
                             std::shared_ptr<Certificate> certificate,
                             std::string remoteFingerprint, bool client, Callbacks callbacks)
    : lower_(std::move(lower)),
      certificate_(std::move(certificate)),
      remoteFingerprint_(std::move(remoteFingerprint)),
      client_(client),
      callbacks_(std::move(callbacks)) {
  // The destructor does not run when a constructor throws, so each failure below frees what has
  // been made so far.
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
  // OpenSSL must take a datagram in one read: bioRead drops what was not taken, so fetching a
  // header alone would lose the body.
  SSL_CTX_set_read_ahead(context_, 1);
  // Both sides present a certificate; its fingerprint is the only trust anchor.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Replaces OpenSSL's chain check altogether, which is why a self-signed certificate can pass.
  SSL_CTX_set_cert_verify_callback(context_, verifyCertificate, this);
  ssl_ = SSL_new(context_);
  const BIO_METHOD* method = bioMethod();
  in_ = method ? BIO_new(method) : nullptr;
  out_ = method ? BIO_new(method) : nullptr;
  // The BIOs do not belong to ssl_ yet and are freed one by one; the free functions accept null,
  // so any mix of successes works.
  if (!ssl_ || !in_ || !out_) {
    SSL_free(ssl_);
    BIO_free(in_);
    BIO_free(out_);
    SSL_CTX_free(context_);
    throw std::runtime_error("cannot create DTLS session");
  }
  BIO_set_data(in_, this);
  BIO_set_data(out_, this);
  // Hands both BIOs to ssl_: from here SSL_free releases them, and in_ and out_ must not be freed
  // separately.
  SSL_set_bio(ssl_, in_, out_);
  DTLS_set_link_mtu(ssl_, linkMtu);
  if (client_)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
}

DtlsTransport::~DtlsTransport() {
  // The timer goes first, since its callback holds a bare pointer to this object and uses ssl_.
  stopTimer();
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

DtlsTransport::State DtlsTransport::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Called by OpenSSL from within the handshake, with mutex_ already held, so it must not lock it.
// Letter case is ignored: "ab:0C" matches "AB:0c". An empty computed fingerprint is refused, or it
// would equal an empty expected one.
int DtlsTransport::verifyCertificate(X509_STORE_CTX* store, void* self) {
  auto* dtls = static_cast<DtlsTransport*>(self);
  X509* peer = X509_STORE_CTX_get0_cert(store);
  std::string fingerprint = Certificate::fingerprintOf(peer);
  return !fingerprint.empty() && fingerprint.size() == dtls->remoteFingerprint_.size() &&
         strcasecmp(fingerprint.c_str(), dtls->remoteFingerprint_.c_str()) == 0;
}

Bytes DtlsTransport::takeOutgoing() {
  Bytes out;
  // The swap leaves control_ empty, so the same bytes are not sent twice.
  if (!control_.empty()) out.swap(control_);
  return out;
}

// Only records the change; the caller reports it through deliver() after unlocking. A repeated
// state adds no entry.
void DtlsTransport::setState(State state, std::vector<State>& changes) {
  if (state_ == state) return;
  state_ = state;
  changes.push_back(state);
}

void DtlsTransport::deliver(const Bytes& outgoing, std::span<const State> changes,
                            std::span<const ByteView> received, std::span<const State> later) {
  // Sent before the callbacks, so the last handshake flight leaves ahead of data the layer above
  // sends on hearing "connected".
  if (!outgoing.empty()) lower_->send(ByteView(outgoing));
  // The state comes first: the layer above must exist before its data does;
  // an end that came after data (close_notify, a failure) comes after it.
  for (State state : changes)
    if (callbacks_.stateChanged) callbacks_.stateChanged(state);
  if (!received.empty() && callbacks_.receive) callbacks_.receive(received);
  for (State state : later)
    if (callbacks_.stateChanged) callbacks_.stateChanged(state);
}

void DtlsTransport::start() {
  Bytes outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::idle) return;
    setState(State::connecting, changes);
    // Only the client speaks first. The call returns wanting input, with the ClientHello left in
    // control_.
    if (client_) {
      ERR_clear_error();
      SSL_do_handshake(ssl_);
      outgoing = takeOutgoing();
    }
    // Retransmissions of lost flights until the handshake ends.
    timer_ = g_timeout_source_new(50);
    g_source_set_callback(timer_, onTimer, this, nullptr);
    // On the ICE loop's context, so the timer does not run in parallel with incoming(). The
    // context takes its own reference; the one in timer_ is dropped by stopTimer().
    g_source_attach(timer_, lower_->context());
  }
  deliver(outgoing, changes, {}, {});
}

int DtlsTransport::onTimer(void* self) {
  auto* dtls = static_cast<DtlsTransport*>(self);
  Bytes outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(dtls->mutex_);
    if (dtls->state_ != State::connecting) return G_SOURCE_REMOVE;
    ERR_clear_error();
    // OpenSSL keeps the real retransmission deadline: 0 means nothing was due yet, 1 that the
    // flight was written again, and a negative result that it gave up.
    if (DTLSv1_handle_timeout(dtls->ssl_) < 0) dtls->setState(State::failed, changes);
    outgoing = dtls->takeOutgoing();
  }
  dtls->deliver(outgoing, changes, {}, {});
  // After a failure the next tick finds the state changed and removes the source.
  return G_SOURCE_CONTINUE;
}

void DtlsTransport::stopTimer() {
  GSource* timer = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Taking the pointer under the lock lets one caller release it; a second call, or a timer
    // never started, finds null.
    std::swap(timer, timer_);
  }
  if (timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

void DtlsTransport::incoming(std::span<const ByteView> datagrams) {
  Bytes outgoing;
  std::vector<State> changes;
  std::size_t beforeData = 0;  // changes that came before the first record of data
  plainSpans_.clear();
  {
    std::lock_guard lock(mutex_);
    std::size_t used = 0;
    for (ByteView datagram : datagrams) {
      // Once the session has ended, the rest of the batch is dropped.
      if (state_ == State::failed || state_ == State::closed) break;
      // A ClientHello may come before our own ICE state says connected.
      if (state_ == State::idle) {
        if (client_) continue;
        setState(State::connecting, changes);
      }
      pending_ = datagram;
      // A discarded record may leave an entry that would read as a failure.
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
      // Not an else branch: the datagram that completes the handshake may also carry application
      // data.
      if (state_ == State::connected) {
        for (;;) {
          // Read in place into the batch's plaintext; grown once, then reused.
          if (plain_.size() < used + maxRecord) plain_.resize(used + maxRecord);
          int read = SSL_read(ssl_, plain_.data() + used, static_cast<int>(maxRecord));
          if (read > 0) {
            // Marks where data falls among the changes. If one batch finishes the handshake,
            // brings data and then close_notify, changes is {connected, closed} and beforeData is
            // 1, so the order above is connected, data, closed.
            if (plainSpans_.empty()) beforeData = changes.size();
            // Offsets, because a later resize may move plain_. Records of 100 and 60 bytes give
            // {0, 100} and {100, 60}; the views are made after the loop.
            plainSpans_.emplace_back(used, static_cast<std::size_t>(read));
            used += static_cast<std::size_t>(read);
            continue;
          }
          int error = SSL_get_error(ssl_, read);
          if (error == SSL_ERROR_ZERO_RETURN)
            setState(State::closed, changes);
          else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            setState(State::failed, changes);
          break;
        }
      }
      // What OpenSSL did not take of the datagram is dropped.
      pending_ = {};
    }
    outgoing = takeOutgoing();
  }
  plainViews_.clear();
  for (auto [offset, length] : plainSpans_)
    plainViews_.emplace_back(plain_.data() + offset, length);
  if (plainSpans_.empty()) beforeData = changes.size();
  std::span<const State> all(changes);
  deliver(outgoing, all.first(beforeData), plainViews_, all.subspan(beforeData));
}

bool DtlsTransport::send(std::span<const ByteView> packets) {
  // Held through the network send: records_ must stay untouched until then, and batches leave in
  // the order they were encrypted. It is taken before mutex_, which is released early so that
  // receiving can go on.
  std::lock_guard sending(sendMutex_);
  std::size_t count = 0;
  bool all = true;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected) return false;
    if (records_.size() < packets.size()) records_.resize(packets.size());
    // A write that fails ends nothing here; the queue is cleared once a batch.
    ERR_clear_error();
    for (ByteView packet : packets) {
      // Skipped without making the result false.
      if (packet.empty()) continue;
      Bytes& record = records_[count];
      record.clear();
      sink_ = &record;
      int written = SSL_write(ssl_, packet.data(), static_cast<int>(packet.size()));
      // A failed packet does not advance count, so the next one reuses its slot. If the second of
      // three fails, slots 0 and 1 hold the first and third, both are sent, and the result is
      // false.
      if (written > 0 && !record.empty())
        ++count;
      else
        all = false;
    }
    // Without this, later alerts or close_notify would land in a record buffer, where
    // takeOutgoing() does not look.
    sink_ = &control_;
  }
  recordViews_.clear();
  for (std::size_t i = 0; i < count; ++i) recordViews_.emplace_back(records_[i]);
  return lower_->send(std::span<const ByteView>(recordViews_)) && all;
}

void DtlsTransport::close() {
  Bytes outgoing;
  std::vector<State> changes;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::connected) {
      ERR_clear_error();
      // Writes our close_notify and does not wait for the peer's.
      SSL_shutdown(ssl_);
      outgoing = takeOutgoing();
    }
    // A failed session stays failed. The change is not delivered: a local close makes no
    // stateChanged call.
    if (state_ != State::failed) setState(State::closed, changes);
  }
  if (!outgoing.empty()) lower_->send(ByteView(outgoing));
}

}  // namespace kv::rtc
