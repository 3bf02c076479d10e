// Pairing: the host's share of a local printer (room, key, first capability,
// invitation code) and the peer's join with such a code (claim, loopback port).
#include <algorithm>
#include <exception>

#include "base/Crypto.h"
#include "engine/EngineText.h"
#include "engine/PrintEngine.h"
#include "printing/LoopbackPortHold.h"
#include "records/DeviceCredentials.h"
#include "records/PrinterDisplayName.h"
#include "records/TransferCrypto.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayRouting.h"
#include "transport/RelaySession.h"

namespace kv {

namespace {

constexpr std::string_view ownQueuePrefix = "Kestrovane_";

}  // namespace

std::optional<LoopbackPortHold> PrintEngine::holdFreeLoopbackPort() const {
  std::set<std::uint16_t> taken;
  // Revoked connections stay in the list, so their ports are never given again.
  for (const auto& connection : connections_) taken.insert(connection.localPort);
  for (std::uint32_t port = firstLoopbackPort; port <= lastLoopbackPort; ++port) {
    auto candidate = static_cast<std::uint16_t>(port);
    if (taken.contains(candidate)) continue;
    // Checked by taking it: a port another program listens on (a station, a
    // second join whose printer has not started yet) is skipped, and the one
    // taken stays this join's until its printer listens.
    if (auto hold = LoopbackPortHold::tryTake(candidate)) return hold;
  }
  return std::nullopt;
}

asio::awaitable<std::string> PrintEngine::createShare(std::vector<RelayEnrollment> relays,
                                                      LocalPrinter printer, std::string name,
                                                      bool readOnly) {
  return executor_.run([self = shared_from_this(), relays = std::move(relays),
                        printer = std::move(printer), name = std::move(name),
                        readOnly]() -> asio::awaitable<std::string> {
    if (name.empty() || printer.id.starts_with(ownQueuePrefix))
      throw TransferError(EngineText::chooseRealPrinter);
    // The name reaches the other computer's queue description and IPP answers.
    std::string shownName = PrinterDisplayName::validate(name);
    if (relays.empty()) throw TransferError(EngineText::sharingNotSetUp);

    Bytes privateKey = co_await DeviceCredentials::shared().key();
    Bytes publicKey = Ed25519PrivateKey::fromRaw(privateKey).publicKey();
    secureWipe(privateKey);

    RelayRouting::CreatedRoom created = co_await RelayRouting::createRoom(relays);

    PrinterConnection connection;
    connection.id = created.room.room;
    connection.relay = created.relay;
    connection.role = StationRole::host;
    connection.token = created.room.hostToken;
    connection.key = TransferCrypto::newKey();
    connection.name = shownName;
    connection.localQueue = printer.id;
    connection.localPort = 0;
    connection.revoked = false;
    connection.readOnly = readOnly;
    connection.receiverSigningPublicKey = publicKey;

    std::exception_ptr failure;
    try {
      // Also before the publication: a relay that hands out a room id this
      // engine knows must not get that connection's snapshot overwritten.
      if (self->findConnection(connection.id))
        throw TransferError(EngineText::connectionAlreadySetUp);
      co_await self->publishCapability(connection);
      if (self->findConnection(connection.id))
        throw TransferError(EngineText::connectionAlreadySetUp);
      auto list = self->connections_;
      list.push_back(connection);
      self->writeConnections(std::move(list));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Nobody will ever claim the room: give it back, whatever the relay
      // says, also when an interruption of the run was the failure.
      try {
        RelaySession::CleanUp withdrawing;
        co_await RelayCalls::withdrawRoom(RelayClient{connection.relay, connection.token},
                                          connection.id);
      } catch (const std::exception&) {
      }
      std::rethrow_exception(failure);
    }

    PairingInvitation invitation;
    invitation.version = 1;
    invitation.relay = connection.relay;
    invitation.room = connection.id;
    invitation.invitation = created.room.invitation;
    invitation.key = connection.key;
    invitation.name = connection.name;
    invitation.expires = created.room.expires;
    invitation.receiverSigningPublicKey = publicKey;
    co_return invitation.code();
  });
}

asio::awaitable<void> PrintEngine::join(std::string code) {
  return executor_.run([self = shared_from_this(),
                        code = std::move(code)]() -> asio::awaitable<void> {
    PairingInvitation invitation = PairingInvitation::parse(code, self->options_.clock.now());
    // Checked before the claim: the name becomes the queue's description.
    std::string name = invitation.displayName();
    if (self->findConnection(invitation.room)) throw TransferError(EngineText::connectionExists);
    // Before the claim: a join that cannot get a port must not use up the
    // code. Held through the claim, so no other join takes it meanwhile; a
    // failure from here on lets it go with the hold.
    auto hold = self->holdFreeLoopbackPort();
    if (!hold) throw TransferError(EngineText::tooManyPrinters);
    const std::uint16_t port = hold->port();

    RoomClaimed claimed = co_await RelayCalls::claimRoom(
        RelayClient{invitation.relay, ""}, invitation.room, ClaimRequest{invitation.invitation});

    PrinterConnection connection;
    connection.id = invitation.room;
    connection.relay = invitation.relay;
    connection.role = StationRole::peer;
    connection.token = claimed.peerToken;
    connection.key = invitation.key;
    connection.name = name;
    connection.localPort = port;
    connection.revoked = false;
    connection.receiverSigningPublicKey = invitation.receiverSigningPublicKey;

    if (self->findConnection(connection.id))
      throw TransferError(EngineText::connectionAlreadySetUp);
    auto list = self->connections_;
    list.push_back(std::move(connection));
    self->writeConnections(std::move(list));
    self->portHolds_.insert_or_assign(port, std::move(*hold));
  });
}

asio::awaitable<std::optional<LoopbackPortHold>> PrintEngine::takePortHold(std::uint16_t port) {
  return executor_.run(
      [self = shared_from_this(), port]() -> asio::awaitable<std::optional<LoopbackPortHold>> {
        auto held = self->portHolds_.find(port);
        if (held == self->portHolds_.end()) co_return std::nullopt;
        std::optional<LoopbackPortHold> hold(std::move(held->second));
        self->portHolds_.erase(held);
        co_return hold;
      });
}

}  // namespace kv
