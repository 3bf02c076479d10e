/*
 * Brings a data channel connection up in stages: ICE connects, which starts DTLS; DTLS connects,
 * which starts SCTP; SCTP connects, which opens the channels waiting in pending_. Incoming
 * datagrams climb the same layers through callbacks until handleMessage picks a channel by stream
 * id, while SCTP hands outgoing packets straight to DTLS. Those callbacks arrive on other threads,
 * so the mutable state sits behind mutex_, which is not recursive: handlers copy shared pointers
 * under it and release it before they call a channel or a listener. Endings from any layer meet in
 * changeState, which decides whether the new state still counts.
 */
#include "rtc/PeerConnection.h"

#include <stdexcept>

namespace kv::rtc {

std::shared_ptr<PeerConnection> PeerConnection::create(Configuration configuration) {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(configuration)));
}

PeerConnection::PeerConnection(Configuration configuration)
    : configuration_(std::move(configuration)), certificate_(Certificate::generate()) {
  IceTransport::Config config{configuration_.iceServer, configuration_.bindAddress};
  IceTransport::Callbacks callbacks;
  // dtls_ is null until a remote description is applied, and datagrams that come earlier are
  // dropped. The copy keeps the transport alive during the call, and letting go of mutex_ first
  // leaves the handlers that DTLS triggers free to take it.
  callbacks.receive = [this](std::span<const ByteView> datagrams) {
    std::shared_ptr<DtlsTransport> dtls;
    {
      std::lock_guard lock(mutex_);
      dtls = dtls_;
    }
    if (dtls) dtls->incoming(datagrams);
  };
  callbacks.stateChanged = [this](IceTransport::State state) { handleIceState(state); };
  callbacks.gatheringChanged = [this](IceTransport::GatheringState state) {
    handleGathering(state);
  };
  ice_ = std::make_shared<IceTransport>(std::move(config), std::move(callbacks));
}

PeerConnection::~PeerConnection() {
  // The transports' callbacks hold a bare this, so the layers are shut down while the members they
  // use still exist.
  close();
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(std::string label) {
  auto channel = std::make_shared<DataChannel>(std::move(label));
  bool becameOfferer = false, sctpUp = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw std::logic_error("peer connection closed");
    pending_.push_back(channel);
    if (!local_) {
      local_.emplace();
      local_->type = Description::Type::offer;
      local_->role = Description::Role::actpass;
      becameOfferer = true;
    }
    // Read under the same lock as the push, so no channel is missed. If SCTP is not up yet,
    // handleSctpState finds the channel in pending_ later; if it is, this thread opens it. Should
    // both happen, openPendingChannels empties pending_ under the lock and the channel is opened
    // once.
    sctpUp = sctp_ && sctp_->state() == SctpTransport::State::connected;
  }
  if (becameOfferer) start(true);
  if (sctpUp) openPendingChannels();
  return channel;
}

// The offerer takes the controlling ICE role, the answerer the controlled one. Callers fill local_
// first, because handleGathering ignores a completed gathering without it, and call this without
// mutex_, which handleGathering takes.
void PeerConnection::start(bool offerer) {
  ice_->setControlling(offerer);
  ice_->gather();
}

void PeerConnection::setRemoteDescription(std::string_view sdp, std::string_view typeName) {
  // Both parses come before any member is touched, so malformed input throws and leaves the
  // negotiation as it was.
  auto type = Description::parseType(typeName);
  auto remote = Description::parse(sdp, type);
  bool answerer = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw std::logic_error("peer connection closed");
    if (remote_) throw std::logic_error("remote description already set");
    if (type == Description::Type::offer) {
      if (local_) throw std::logic_error("offer received by the offerer");
      local_.emplace();
      local_->type = Description::Type::answer;
      // The answerer takes the client role unless the offerer insists on it.
      dtlsClient_ = remote.role != Description::Role::active;
      local_->role = dtlsClient_ ? Description::Role::active : Description::Role::passive;
      local_->mid = remote.mid;
      answerer = true;
    } else {
      if (!local_ || local_->type != Description::Type::offer)
        throw std::logic_error("answer without an offer");
      // Mirrors the answerer's choice. An offer with actpass makes the answerer the client, and it
      // answers active; here active is not passive, so the offerer becomes the server. The two
      // sides must disagree on this flag, as it also splits the stream ids between them.
      dtlsClient_ = remote.role == Description::Role::passive;
    }
    remote_ = remote;

    std::weak_ptr<IceTransport> ice = ice_;
    DtlsTransport::Callbacks dtlsCallbacks;
    dtlsCallbacks.stateChanged = [this](DtlsTransport::State state) { handleDtlsState(state); };
    dtlsCallbacks.receive = [this](std::span<const ByteView> packets) {
      std::shared_ptr<SctpTransport> sctp;
      {
        std::lock_guard lock(mutex_);
        sctp = sctp_;
      }
      if (sctp) sctp->incoming(packets);
    };
    dtls_ = std::make_shared<DtlsTransport>(ice_, certificate_, remote.fingerprint, dtlsClient_,
                                            std::move(dtlsCallbacks));

    SctpTransport::Callbacks sctpCallbacks;
    // Holds its own reference to DTLS, so sending needs no mutex_ and the transport lives as long
    // as this callback.
    sctpCallbacks.send = [dtls = dtls_](std::span<const ByteView> packets) {
      return dtls->send(packets);
    };
    sctpCallbacks.stateChanged = [this](SctpTransport::State state) { handleSctpState(state); };
    sctpCallbacks.receive = [this](SctpTransport::Message message) {
      handleMessage(std::move(message));
    };
    sctpCallbacks.streamReset = [this](std::uint16_t stream) { handleStreamReset(stream); };
    // The smaller limit wins, and a remote value of 0 counts as the default. With 100000
    // configured and 65536 from the peer, SCTP gets 65536 and refuses to send anything longer.
    std::size_t maxMessage = std::min(
        configuration_.maxMessageSize,
        remote.maxMessageSize ? remote.maxMessageSize : Description::defaultMaxMessageSize);
    sctp_ = std::make_shared<SctpTransport>(local_->sctpPort, remote.sctpPort, maxMessage,
                                            std::move(sctpCallbacks));
  }
  if (answerer) start(false);
  // Comes after dtls_ and sctp_ are stored: handleIceState starts DTLS only if it finds dtls_, so
  // a connection made earlier would never get its handshake.
  if (!ice_->setRemote(remote.iceUfrag, remote.icePwd, remote.candidates))
    throw DescriptionError("ICE credentials refused");
  changeState(State::connecting);
}

std::optional<std::string> PeerConnection::localDescription() const {
  std::lock_guard lock(mutex_);
  return localSdp_;
}

std::optional<Description::Type> PeerConnection::localDescriptionType() const {
  std::lock_guard lock(mutex_);
  // The type is known as soon as local_ exists, while localSdp_ stays empty until gathering
  // completes.
  if (!local_) return std::nullopt;
  return local_->type;
}

PeerConnection::State PeerConnection::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

PeerConnection::GatheringState PeerConnection::gatheringState() const {
  std::lock_guard lock(mutex_);
  return gathering_;
}

void PeerConnection::changeState(State state) {
  std::vector<std::shared_ptr<DataChannel>> ended;
  {
    std::lock_guard lock(mutex_);
    // Repeats are swallowed and closed is final. After disconnected, failed is still let through;
    // after failed, a late disconnected is dropped by the check below.
    if (state_ == state || state_ == State::closed) return;
    // An ended connection does not come back; only closing follows.
    if ((state_ == State::failed || state_ == State::disconnected) && state != State::closed &&
        state != State::failed)
      return;
    state_ = state;
    if (state == State::failed || state == State::disconnected || state == State::closed)
      for (auto& [stream, channel] : channels_) ended.push_back(channel);
  }
  // Whatever ended the connection (ICE, DTLS or SCTP), its channels are closed
  // before anyone hears of the end: a failed connection has no open channel.
  for (auto& channel : ended) channel->transportClosed();
  onStateChange(state);
}

void PeerConnection::handleGathering(IceTransport::GatheringState state) {
  GatheringState changed;
  if (state == IceTransport::GatheringState::complete) {
    auto ufrag = ice_->localUfrag();
    auto pwd = ice_->localPwd();
    auto candidates = ice_->localCandidates();
    std::lock_guard lock(mutex_);
    if (!local_ || closed_) return;
    local_->iceUfrag = ufrag;
    local_->icePwd = pwd;
    local_->candidates = candidates;
    local_->fingerprint = certificate_->fingerprint();
    // Announces what this side accepts, not the smaller value agreed for sctp_.
    local_->maxMessageSize = configuration_.maxMessageSize;
    localSdp_ = local_->generate();
    // The text is stored before the listener is told, so a listener can read localDescription() at
    // once.
    gathering_ = changed = GatheringState::complete;
  } else if (state == IceTransport::GatheringState::inProgress) {
    std::lock_guard lock(mutex_);
    gathering_ = changed = GatheringState::inProgress;
  } else {
    return;
  }
  onGatheringStateChange(changed);
}

void PeerConnection::handleIceState(IceTransport::State state) {
  switch (state) {
    case IceTransport::State::connecting:
      changeState(State::connecting);
      break;
    case IceTransport::State::connected: {
      std::shared_ptr<DtlsTransport> dtls;
      {
        std::lock_guard lock(mutex_);
        dtls = dtls_;
      }
      // ICE alone does not make the connection connected; that is reported only when SCTP is up.
      if (dtls) dtls->start();
      break;
    }
    case IceTransport::State::disconnected:
      changeState(State::disconnected);
      break;
    case IceTransport::State::failed:
      changeState(State::failed);
      break;
  }
}

void PeerConnection::handleDtlsState(DtlsTransport::State state) {
  switch (state) {
    case DtlsTransport::State::connected: {
      std::shared_ptr<SctpTransport> sctp;
      {
        std::lock_guard lock(mutex_);
        sctp = sctp_;
      }
      if (sctp) sctp->connect();
      break;
    }
    case DtlsTransport::State::failed:
      changeState(State::failed);
      break;
    case DtlsTransport::State::closed:
      // The peer sent close_notify.
      changeState(State::disconnected);
      break;
    default:
      break;
  }
}

void PeerConnection::handleSctpState(SctpTransport::State state) {
  switch (state) {
    case SctpTransport::State::connected:
      // Listeners hear of the connection before the waiting channels open.
      changeState(State::connected);
      openPendingChannels();
      break;
    case SctpTransport::State::disconnected:
    case SctpTransport::State::failed: {
      std::vector<std::shared_ptr<DataChannel>> channels;
      {
        std::lock_guard lock(mutex_);
        for (auto& [stream, channel] : channels_) channels.push_back(channel);
      }
      // changeState goes through the same channels again, so transportClosed must bear repeated
      // calls.
      for (auto& channel : channels) channel->transportClosed();
      changeState(state == SctpTransport::State::failed ? State::failed : State::disconnected);
      break;
    }
    default:
      break;
  }
}

void PeerConnection::openPendingChannels() {
  std::vector<std::pair<std::uint16_t, std::shared_ptr<DataChannel>>> opening;
  std::shared_ptr<SctpTransport> sctp;
  {
    std::lock_guard lock(mutex_);
    sctp = sctp_;
    // RFC 8832: the DTLS client takes even stream ids, the server odd ones.
    std::uint16_t next = dtlsClient_ ? 0 : 1;
    // The id advances only by skipping taken ones, including that of the channel just added. For a
    // client with 0 in use, two waiting channels get 2 and then 4.
    for (auto& channel : pending_) {
      while (channels_.count(next)) next = static_cast<std::uint16_t>(next + 2);
      if (next >= 1024) break;
      channels_[next] = channel;
      opening.emplace_back(next, channel);
    }
    pending_.clear();
  }
  // The channels are already in channels_, so a reply from the peer finds its channel however soon
  // it comes.
  for (auto& [stream, channel] : opening) channel->openOutgoing(stream, sctp);
}

void PeerConnection::handleMessage(SctpTransport::Message message) {
  std::shared_ptr<DataChannel> channel, arrived;
  std::shared_ptr<SctpTransport> sctp;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(message.stream);
    if (found != channels_.end()) {
      channel = found->second;
    } else if (message.ppid == SctpTransport::control) {
      // On an unknown stream only a valid open message creates a channel; anything else is
      // dropped.
      if (auto label = DataChannel::parseOpen(message.data)) {
        arrived = std::make_shared<DataChannel>(*label);
        channels_[message.stream] = arrived;
        sctp = sctp_;
      }
    }
  }
  if (arrived) {
    // The channel is bound to its stream before the listener sees it. SCTP delivers messages one
    // after another on its worker, so the next one waits until onDataChannel returns, which gives
    // the listener time to attach its callbacks.
    arrived->acceptIncoming(message.stream, sctp);
    onDataChannel(arrived);
  } else if (channel) {
    channel->incoming(std::move(message));
  }
}

void PeerConnection::handleStreamReset(std::uint16_t stream) {
  std::shared_ptr<DataChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(stream);
    if (found == channels_.end()) return;
    channel = found->second;
    // Frees the id for a later channel, and a second reset of the same stream finds nothing.
    channels_.erase(found);
  }
  channel->remoteClosed();
}

void PeerConnection::close() {
  std::shared_ptr<SctpTransport> sctp;
  std::shared_ptr<DtlsTransport> dtls;
  std::vector<std::shared_ptr<DataChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Once closed_ is set, setRemoteDescription throws, so these pointers can no longer be
    // replaced. They are closed outside the lock because SctpTransport::close joins its worker,
    // whose callbacks take mutex_; holding it would deadlock.
    sctp = sctp_;
    dtls = dtls_;
    for (auto& [stream, channel] : channels_) channels.push_back(channel);
    channels.insert(channels.end(), pending_.begin(), pending_.end());
  }
  // Abort and close_notify still go out through ICE, which stops last.
  if (sctp) sctp->close();
  if (dtls) dtls->close();
  ice_->stop();
  // Channels still pending learn of the end only here, as changeState looks at channels_ alone.
  for (auto& channel : channels) channel->transportClosed();
  changeState(State::closed);
}

}  // namespace kv::rtc
