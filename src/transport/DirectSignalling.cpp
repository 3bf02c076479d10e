/*
 * Exchanges session descriptions through the relay so that both sides end up with a matching
 * WebRTC peer. A pass first reads the other side's mailbox and applies what is usable, then posts
 * this side's own description once it is ready. The peer's session already exists when its pass
 * runs, whereas the host's is created here from an offer. Both tick and the polling task call
 * this, so the passes share one throttle per connection.
 */
#include "transport/DirectSignalling.h"

#include <cmath>

#include "base/Uuid.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/DirectTransport.h"
#include "transport/RelayCalls.h"
#include "transport/TransportText.h"

namespace kv {

Json DirectDescription::toJson() const {
  JsonWriter w;
  w.set("session", session).set("sdp", sdp).set("type", type).set("createdAt", createdAt);
  return std::move(w).json();
}

// Every field is required; there is no default for a missing one.
DirectDescription DirectDescription::read(const JsonReader& r) {
  return DirectDescription{r.requiredString("session"), r.requiredString("sdp"),
                           r.requiredString("type"), r.requiredDouble("createdAt")};
}

asio::awaitable<void> DirectTransport::signal(PrinterConnection connection) {
  const std::string id = connection.id;
  const StationRole own = connection.role;
  const StationRole other = DirectSession::otherRole(own);
  double now = options_.clock.now();

  auto session = current(id);
  bool open = session && session->open();
  // An open peer has nothing more to say; an open host keeps listening for
  // the new offer of a peer that replaced its session.
  if (open && own == StationRole::peer) co_return;
  auto last = signalTimes_.find(id);
  // Without an earlier read, elapsed is the clock reading itself, so the first pass is not held
  // back. With a last read at 100.0 and the 0.5 s setup interval, a pass at 100.3 returns and one
  // at 100.6 reads.
  double elapsed = last == signalTimes_.end() ? now : now - last->second;
  if (elapsed <= (open ? options_.openReadInterval : options_.setupReadInterval)) co_return;
  // Stamped before the read, so a failing relay is throttled too and a second pass does not start
  // a read while this one is suspended.
  signalTimes_[id] = now;

  RelayClient relay{connection.relay, connection.token};
  SignalPacket packet = co_await RelayCalls::readSignal(relay, id, other);

  if (packet.session && isUuid(*packet.session) && packet.ciphertext) {
    auto description = TransferCrypto::open<DirectDescription>(
        *packet.ciphertext, connection, Session::signalContext(*packet.session, other));
    // A description of another session or outside the window is what a
    // mailbox keeps from an earlier exchange: it counts as an empty mailbox,
    // so this side still puts its own description.
    bool usable = description.session == *packet.session &&
                  std::fabs(description.createdAt - now) < options_.descriptionWindow;
    if (usable && own == StationRole::peer) {
      // Fetched again because the session may have changed during the read. The answer must name
      // this very session and is applied once, although the mailbox may return it repeatedly.
      session = current(id);
      if (description.type == "answer" && session && session->id == *packet.session &&
          !session->remoteApplied) {
        session->peer->setRemote(description.sdp, "answer");
        session->remoteApplied = true;
      }
    } else if (usable && description.type == "offer") {
      session = current(id);
      // With a session created at 500, another session's offer from 490 is ignored and one from
      // 510 replaces it.
      if (session && session->id != *packet.session && description.createdAt <= session->created)
        co_return;  // an offer older than the session it would replace
      // An offer with the current id has been applied already, so reading it again changes
      // nothing.
      if (!session || session->id != *packet.session) {
        auto peer = newPeer(false, id);
        if (!peer) throw TransferError(TransportText::directUnavailable);
        auto fresh = std::make_shared<Session>();
        fresh->id = *packet.session;
        fresh->connection = connection;
        fresh->peer = std::move(peer);
        fresh->created = description.createdAt;
        // Applied before the session enters the table: if this throws, the previous session stays
        // current.
        fresh->peer->setRemote(description.sdp, "offer");
        fresh->remoteApplied = true;
        sessions_[id] = std::move(fresh);
      }
    }
  }

  // A host that has just accepted an offer continues here with the new session and can answer in
  // the same pass.
  session = current(id);
  if (!session || session->descriptionSent) co_return;
  char* text = KVPeerDescription(session->peer->handle());
  if (!text) co_return;  // still gathering
  std::string sdp(text);
  KVFreeBytes(text);
  // The host repeats the offer's creation time, so offer and answer age by the same moment.
  DirectDescription description{session->id, std::move(sdp),
                                own == StationRole::peer ? "offer" : "answer", session->created};
  SignalPacket upload{session->id, TransferCrypto::seal(description, connection,
                                                        Session::signalContext(session->id, own))};
  co_await RelayCalls::postSignal(relay, id, own, std::move(upload));
  // Set after the post has succeeded; a failed one leaves it false and a later pass posts again.
  session->descriptionSent = true;
}

}  // namespace kv
