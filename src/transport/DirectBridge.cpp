/*
 * Wraps one peer connection and its data channel in a C handle that is polled. Callbacks from the
 * connection capture the raw handle and record gathering, failure and the adopted channel in it,
 * while received messages go into a linked queue that KVPeerReceive empties. The handle's mutex
 * guards these fields, but calls into the connection or channel are made after it is released,
 * since their callbacks take the same mutex. Callbacks must therefore be removed before the handle
 * is freed, which fixes the order of the steps in KVPeerDestroy.
 */
#include "transport/DirectBridge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "rtc/PeerConnection.h"

namespace {

constexpr std::int32_t maxQueuedBytes = 4194304;   // 4 MiB not yet polled
constexpr std::size_t maxBufferedBytes = 1048576;  // 1 MiB waiting to be sent
constexpr std::size_t maxMessageBytes = 65536;
constexpr std::size_t maxDescriptionBytes = 65536;
constexpr const char* channelLabel = "kestrovane-v2";

struct Node {
  unsigned char* buffer;
  std::int32_t length;
  Node* next;
};

}  // namespace

struct KVPeer {
  std::mutex mutex;
  // Set once before any callback is registered; read without the mutex.
  std::shared_ptr<kv::rtc::PeerConnection> connection;
  std::shared_ptr<kv::rtc::DataChannel> channel;
  std::int32_t gatheringComplete = 0;
  std::int32_t failed = 0;
  // The sum of the lengths of the queued nodes; onMessage adds to it and KVPeerReceive subtracts,
  // both under the mutex.
  std::int32_t queuedBytes = 0;
  // A first-in, first-out list: messages join at the tail and leave at the head, and both pointers
  // are null when it is empty.
  Node* head = nullptr;
  Node* tail = nullptr;
  void (*notice)(void*) = nullptr;
  void* noticeContext = nullptr;
};

namespace {

void onMessage(KVPeer* peer, const kv::rtc::DataChannel::Message& message) {
  // Text, empty and oversized messages are not ours: ignored, handle untouched.
  if (!peer || !message.binary || message.data.empty() || message.data.size() > maxMessageBytes)
    return;
  auto size = static_cast<std::int32_t>(message.data.size());
  std::unique_lock lock(peer->mutex);
  // Exactly 64 messages of 65536 bytes fit; one more byte marks the peer failed. The size was
  // capped above, so this 32-bit sum cannot overflow.
  if (peer->queuedBytes + size > maxQueuedBytes) {
    // The owner stopped draining: a lost message makes the whole peer unusable.
    peer->failed = 1;
    return;
  }
  auto* node = static_cast<Node*>(std::malloc(sizeof(Node)));
  auto* buffer = static_cast<unsigned char*>(std::malloc(message.data.size()));
  // Either allocation may have failed alone; free accepts null, so both can be released without
  // telling the cases apart.
  if (!node || !buffer) {
    std::free(node);
    std::free(buffer);
    peer->failed = 1;
    return;
  }
  std::memcpy(buffer, message.data.data(), message.data.size());
  *node = Node{buffer, size, nullptr};
  if (peer->tail)
    peer->tail->next = node;
  else
    peer->head = node;
  peer->tail = node;
  peer->queuedBytes += size;
  // The pair is copied under the mutex and called after unlocking, so a notice that calls back
  // into the handle, for example KVPeerReceive, does not deadlock.
  auto notice = peer->notice;
  auto* context = peer->noticeContext;
  lock.unlock();
  if (notice) notice(context);
}

void attachChannel(KVPeer* peer, kv::rtc::DataChannel& channel) {
  channel.onMessage.set(
      [peer](const kv::rtc::DataChannel::Message& message) { onMessage(peer, message); });
}

void onChannel(KVPeer* peer, const std::shared_ptr<kv::rtc::DataChannel>& arrived) {
  {
    std::unique_lock lock(peer->mutex);
    if (peer->channel) {
      // The first channel wins; later ones are refused.
      lock.unlock();
      arrived->close();
      return;
    }
    // The handler is attached only after this block has released the mutex, because onMessage
    // takes it too.
    peer->channel = arrived;
  }
  attachChannel(peer, *arrived);
}

void onGathering(KVPeer* peer, kv::rtc::PeerConnection::GatheringState state) {
  std::lock_guard lock(peer->mutex);
  // Follows the state both ways: if gathering starts again, the flag returns to 0 and
  // KVPeerDescription gives NULL until it completes.
  peer->gatheringComplete = state == kv::rtc::PeerConnection::GatheringState::complete ? 1 : 0;
}

void onState(KVPeer* peer, kv::rtc::PeerConnection::State state) {
  using State = kv::rtc::PeerConnection::State;
  // A mere disconnection already counts as failure, and nothing here resets the flag, so the owner
  // needs a new peer even if the connection recovers.
  if (state != State::disconnected && state != State::failed && state != State::closed) return;
  std::lock_guard lock(peer->mutex);
  peer->failed = 1;
}

// Hands out a shared reference, so the caller can use the channel without the mutex while it stays
// alive.
std::shared_ptr<kv::rtc::DataChannel> channelOf(KVPeer* peer) {
  std::lock_guard lock(peer->mutex);
  return peer->channel;
}

}  // namespace

extern "C" KVPeer* KVPeerCreate(const char* iceServer, int createChannel) {
  auto* peer = new (std::nothrow) KVPeer();
  if (!peer) return nullptr;
  kv::rtc::Configuration configuration;
  if (iceServer && *iceServer) configuration.iceServer = iceServer;
  configuration.maxMessageSize = maxMessageBytes;
  try {
    peer->connection = kv::rtc::PeerConnection::create(std::move(configuration));
  } catch (const std::exception&) {
    // No callback holds the handle yet, so a plain delete is enough. Once they are registered, as
    // in the failure of createDataChannel below, KVPeerDestroy has to remove them first.
    delete peer;
    return nullptr;
  }
  auto& connection = *peer->connection;
  connection.onDataChannel.set(
      [peer](std::shared_ptr<kv::rtc::DataChannel> channel) { onChannel(peer, channel); });
  connection.onGatheringStateChange.set(
      [peer](kv::rtc::PeerConnection::GatheringState state) { onGathering(peer, state); });
  connection.onStateChange.set(
      [peer](kv::rtc::PeerConnection::State state) { onState(peer, state); });
  if (!createChannel) return peer;
  std::shared_ptr<kv::rtc::DataChannel> channel;
  try {
    channel = connection.createDataChannel(channelLabel);
  } catch (const std::exception&) {
    KVPeerDestroy(peer);
    return nullptr;
  }
  {
    std::lock_guard lock(peer->mutex);
    peer->channel = channel;
  }
  attachChannel(peer, *channel);
  return peer;
}

extern "C" void KVPeerDestroy(KVPeer* peer) {
  if (!peer) return;
  if (peer->connection) {
    // Removing a callback waits for a running call of it; none starts later.
    peer->connection->onDataChannel.reset();
    peer->connection->onGatheringStateChange.reset();
    peer->connection->onStateChange.reset();
  }
  // Read after the connection's callbacks are gone, so an adopted channel is found.
  if (auto channel = peer->channel) {
    // The message handler goes before the channel is closed, so nothing more is queued by the time
    // the nodes are freed below.
    channel->onMessage.reset();
    channel->close();
  }
  peer->channel.reset();
  if (peer->connection) peer->connection->close();
  peer->connection.reset();
  // Walked without the mutex: the callbacks are gone and the owner must not be making another
  // call. The next pointer is read before its node is freed.
  for (Node* node = peer->head; node;) {
    Node* next = node->next;
    std::free(node->buffer);
    std::free(node);
    node = next;
  }
  delete peer;
}

extern "C" char* KVPeerDescription(KVPeer* peer) {
  if (!peer) return nullptr;
  {
    std::lock_guard lock(peer->mutex);
    if (peer->gatheringComplete != 1) return nullptr;
  }
  auto description = peer->connection->localDescription();
  // The longest description passed on has 65535 bytes, which makes 65536 with the terminating zero
  // copied below.
  if (!description || description->empty() || description->size() >= maxDescriptionBytes)
    return nullptr;
  auto* copy = static_cast<char*>(std::malloc(description->size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, description->c_str(), description->size() + 1);
  return copy;
}

extern "C" int KVPeerSetRemote(KVPeer* peer, const char* sdp, const char* type) {
  if (!peer || !sdp || !type) return KV_PEER_ERROR_INVALID;
  try {
    peer->connection->setRemoteDescription(sdp, type);
    return 0;
  } catch (const kv::rtc::DescriptionError&) {
    return KV_PEER_ERROR_INVALID;
  } catch (const std::exception&) {
    return KV_PEER_ERROR_FAILURE;
  }
}

extern "C" int KVPeerIsOpen(KVPeer* peer) {
  if (!peer) return 0;
  auto channel = channelOf(peer);
  return channel && channel->isOpen() ? 1 : 0;
}

extern "C" int KVPeerIsFailed(KVPeer* peer) {
  if (!peer) return 0;
  std::lock_guard lock(peer->mutex);
  return peer->failed;
}

extern "C" int KVPeerSend(KVPeer* peer, const void* data, int length) {
  if (!peer) return -1;
  auto channel = channelOf(peer);
  if (!channel || !channel->isOpen()) return -1;
  // Checked before the new message is counted: with exactly 1048576 bytes waiting another one is
  // still taken, so the amount can end above the limit by that message.
  if (channel->bufferedAmount() > maxBufferedBytes) return 1;
  if (length < 0 || (!data && length > 0)) return KV_PEER_ERROR_INVALID;
  kv::ByteView bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
  return channel->send(bytes) ? 0 : KV_PEER_ERROR_FAILURE;
}

extern "C" unsigned char* KVPeerReceive(KVPeer* peer, int* length) {
  Node* node = nullptr;
  if (peer) {
    std::lock_guard lock(peer->mutex);
    node = peer->head;
    if (node) {
      peer->head = node->next;
      // Taking the last node must clear the tail as well, or onMessage would append to a freed
      // node.
      if (!peer->head) peer->tail = nullptr;
      peer->queuedBytes -= node->length;
    }
  }
  if (!node) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = node->length;
  unsigned char* buffer = node->buffer;
  // Only the node is freed here; the buffer passes to the caller.
  std::free(node);
  return buffer;
}

extern "C" void KVPeerSetMessageNotice(KVPeer* peer, void (*notice)(void*), void* context) {
  if (!peer) return;
  std::lock_guard lock(peer->mutex);
  // Both fields change under one lock, so onMessage never pairs a notice with another's context. A
  // call that copied the old pair beforehand may still run after this returns, so the old context
  // has to stay valid for it.
  peer->notice = notice;
  peer->noticeContext = notice ? context : nullptr;
}
