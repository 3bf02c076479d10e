// A WebRTC peer connection for data channels only: it wires ICE, DTLS, SCTP and
// the data channels, owns the certificate and the local description, and
// negotiates by itself. Creating the first channel makes this side the offerer
// and starts gathering; applying a remote offer makes it the answerer. The local
// description is complete, with every candidate, once gathering is complete;
// candidates never travel on their own.
//
// Callbacks run on library threads (the ICE loop or the SCTP worker); they must
// not destroy the peer connection.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/Callback.h"
#include "rtc/Certificate.h"
#include "rtc/DataChannel.h"
#include "rtc/Description.h"
#include "rtc/DtlsTransport.h"
#include "rtc/IceTransport.h"
#include "rtc/SctpTransport.h"

namespace kv::rtc {

struct Configuration {
  // At most one ICE server, "stun:host[:port]"; empty for none.
  std::string iceServer;
  // Gather on this local address only; empty for every interface.
  std::string bindAddress;
  std::size_t maxMessageSize = Description::defaultMaxMessageSize;
};

class PeerConnection {
 public:
  enum class State { newState, connecting, connected, disconnected, failed, closed };
  enum class GatheringState { newState, inProgress, complete };

  // Throws std::runtime_error when a part cannot be made (certificate, agent,
  // an invalid ICE server).
  static std::shared_ptr<PeerConnection> create(Configuration configuration);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Reliable, ordered. The first one on a new connection makes it the offerer.
  std::shared_ptr<DataChannel> createDataChannel(std::string label);
  // Throws DescriptionError for a malformed description or type, and
  // std::logic_error when it does not fit the negotiation (a second remote
  // description, an answer without an offer, an offer to the offerer).
  void setRemoteDescription(std::string_view sdp, std::string_view type);
  // The complete local description once gathering is complete.
  std::optional<std::string> localDescription() const;
  std::optional<Description::Type> localDescriptionType() const;

  State state() const;
  GatheringState gatheringState() const;
  const Certificate& certificate() const { return *certificate_; }
  // True while datagrams travel in batches on the selected pair's socket
  // (diagnostics, tests).
  bool batched() const { return ice_->batched(); }
  // Ends everything: the peer sees the association aborted. Idempotent.
  void close();

  Callback<State> onStateChange;
  Callback<GatheringState> onGatheringStateChange;
  Callback<std::shared_ptr<DataChannel>> onDataChannel;

 private:
  explicit PeerConnection(Configuration configuration);
  void start(bool offerer);
  void changeState(State state);
  void handleIceState(IceTransport::State state);
  void handleGathering(IceTransport::GatheringState state);
  void handleDtlsState(DtlsTransport::State state);
  void handleSctpState(SctpTransport::State state);
  void handleMessage(SctpTransport::Message message);
  void handleStreamReset(std::uint16_t stream);
  void openPendingChannels();

  const Configuration configuration_;
  std::shared_ptr<Certificate> certificate_;
  std::shared_ptr<IceTransport> ice_;

  mutable std::mutex mutex_;
  State state_ = State::newState;
  GatheringState gathering_ = GatheringState::newState;
  std::optional<Description> local_;
  std::optional<std::string> localSdp_;
  std::optional<Description> remote_;
  bool dtlsClient_ = false;
  std::shared_ptr<DtlsTransport> dtls_;
  std::shared_ptr<SctpTransport> sctp_;
  std::vector<std::shared_ptr<DataChannel>> pending_;
  std::map<std::uint16_t, std::shared_ptr<DataChannel>> channels_;
  bool closed_ = false;
};

}  // namespace kv::rtc
