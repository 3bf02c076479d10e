// The peer bridge with real connections. The connection tests run inside a
// private network namespace (the program re-runs itself there), where ICE sees
// only the test addresses.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/NetworkNamespace.h"
#include "records/TransferError.h"
#include "rtc/PeerConnection.h"
#include "transport/DirectBridge.h"
#include "transport/DirectTransport.h"
#include "transport/NativeDirectPeer.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

template <class F>
bool waitFor(F condition, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

struct PeerDeleter {
  void operator()(KVPeer* peer) const { KVPeerDestroy(peer); }
};
using Peer = std::unique_ptr<KVPeer, PeerDeleter>;

std::string description(KVPeer* peer) {
  std::string out;
  waitFor([&] {
    char* text = KVPeerDescription(peer);
    if (!text) return false;
    out = text;
    KVFreeBytes(text);
    return true;
  });
  return out;
}

std::optional<Bytes> receive(KVPeer* peer) {
  int length = -1;
  unsigned char* data = KVPeerReceive(peer, &length);
  if (!data) {
    EXPECT_EQ(length, 0);
    return std::nullopt;
  }
  Bytes out(data, data + length);
  KVFreeBytes(data);
  return out;
}

std::optional<Bytes> receiveWithin(KVPeer* peer, std::chrono::milliseconds timeout = 10s) {
  std::optional<Bytes> out;
  waitFor([&] { return (out = receive(peer)).has_value(); }, timeout);
  return out;
}

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes out(size);
  std::mt19937 random(seed);
  for (auto& byte : out) byte = static_cast<unsigned char>(random());
  return out;
}

int sendBytes(KVPeer* peer, const Bytes& message) {
  return KVPeerSend(peer, message.data(), static_cast<int>(message.size()));
}

// Replaces the fingerprint value in a description.
std::string withFingerprint(std::string sdp, const std::string& fingerprint) {
  auto at = sdp.find("a=fingerprint:sha-256 ");
  sdp.replace(at + 22, fingerprint.size(), fingerprint);
  return sdp;
}

// Our connection layer answers the bridge's offer; true once the channel is open.
bool answerOffer(KVPeer* offerer, kv::rtc::PeerConnection& answerer) {
  answerer.setRemoteDescription(description(offerer), "offer");
  if (!waitFor([&] { return answerer.localDescription().has_value(); })) return false;
  if (KVPeerSetRemote(offerer, answerer.localDescription()->c_str(), "answer") != 0) return false;
  return waitFor([&] { return KVPeerIsOpen(offerer) == 1; });
}

struct Connected {
  Peer offerer{KVPeerCreate(nullptr, 1)};
  Peer answerer{KVPeerCreate("", 0)};
  bool connect() {
    if (!offerer || !answerer) return false;
    if (KVPeerSetRemote(answerer.get(), description(offerer.get()).c_str(), "offer") != 0)
      return false;
    if (KVPeerSetRemote(offerer.get(), description(answerer.get()).c_str(), "answer") != 0)
      return false;
    return waitFor([&] { return KVPeerIsOpen(offerer.get()) && KVPeerIsOpen(answerer.get()); });
  }
};

}  // namespace

TEST(DirectBridge, RunsConnectionTestsInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsBridge.*");
}

TEST(DirectBridge, ArgumentsWithoutConnection) {
  KVPeerDestroy(nullptr);
  EXPECT_EQ(KVPeerCreate("turn:example.org", 1), nullptr);  // only stun: URIs
  Peer answerer(KVPeerCreate(nullptr, 0));
  ASSERT_TRUE(answerer);
  // No channel yet, nothing gathered, nothing received.
  EXPECT_EQ(KVPeerDescription(answerer.get()), nullptr);
  EXPECT_EQ(KVPeerIsOpen(answerer.get()), 0);
  EXPECT_EQ(KVPeerIsFailed(answerer.get()), 0);
  EXPECT_EQ(KVPeerSend(answerer.get(), "x", 1), -1);
  EXPECT_FALSE(receive(answerer.get()));
  for (auto [sdp, type] : std::vector<std::pair<const char*, const char*>>{
           {"v=0\r\n", "offer"}, {"garbage", "offer"}, {"v=0\r\n", "pranswer"}}) {
    EXPECT_LT(KVPeerSetRemote(answerer.get(), sdp, type), 0) << sdp << " " << type;
  }
  EXPECT_LT(KVPeerSetRemote(answerer.get(), nullptr, "offer"), 0);
}

TEST(NetnsBridge, OpensAndCarriesMessagesBothWaysInOrder) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Connected pair;
  ASSERT_TRUE(pair.offerer && pair.answerer);
  EXPECT_EQ(KVPeerSend(pair.offerer.get(), "x", 1), -1);  // offered, not yet open
  ASSERT_TRUE(pair.connect());
  auto offer = description(pair.offerer.get());
  EXPECT_NE(offer.find("a=candidate:"), std::string::npos);
  EXPECT_NE(offer.find("10.77.0."), std::string::npos);
  EXPECT_EQ(offer.find("127.0.0.1 "), std::string::npos);
  std::vector<Bytes> messages;
  for (std::size_t size : {1, 16384, 65536, 1, 3000}) messages.push_back(pattern(size, size));
  for (auto& message : messages) {
    ASSERT_EQ(sendBytes(pair.offerer.get(), message), 0);
    ASSERT_EQ(sendBytes(pair.answerer.get(), message), 0);
  }
  for (auto& message : messages) {
    EXPECT_EQ(receiveWithin(pair.answerer.get()), message);
    EXPECT_EQ(receiveWithin(pair.offerer.get()), message);
  }
  EXPECT_FALSE(receive(pair.offerer.get()));
  Bytes tooLong(65537);
  EXPECT_LT(sendBytes(pair.offerer.get(), tooLong), 0);
  // A second remote description is refused.
  EXPECT_LT(KVPeerSetRemote(pair.offerer.get(), description(pair.answerer.get()).c_str(), "answer"),
            0);
  EXPECT_EQ(KVPeerIsFailed(pair.offerer.get()), 0);
}

TEST(NetnsBridge, WrongFingerprintFailsForGood) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Peer offerer(KVPeerCreate(nullptr, 1)), answerer(KVPeerCreate(nullptr, 0));
  ASSERT_EQ(KVPeerSetRemote(answerer.get(), description(offerer.get()).c_str(), "offer"), 0);
  auto forged =
      withFingerprint(description(answerer.get()), kv::rtc::Certificate::generate()->fingerprint());
  ASSERT_EQ(KVPeerSetRemote(offerer.get(), forged.c_str(), "answer"), 0);
  ASSERT_TRUE(waitFor([&] { return KVPeerIsFailed(offerer.get()) == 1; }));
  EXPECT_TRUE(waitFor([&] { return KVPeerIsFailed(answerer.get()) == 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(KVPeerIsFailed(offerer.get()), 1);
  EXPECT_EQ(KVPeerIsOpen(offerer.get()), 0);
  EXPECT_EQ(KVPeerIsOpen(answerer.get()), 0);
  EXPECT_EQ(KVPeerSend(offerer.get(), "x", 1), -1);
}

TEST(NetnsBridge, RemoteGoneIsFailureAndStaysSo) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Connected pair;
  ASSERT_TRUE(pair.connect());
  pair.answerer.reset();
  ASSERT_TRUE(waitFor([&] { return KVPeerIsFailed(pair.offerer.get()) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(KVPeerIsFailed(pair.offerer.get()), 1);
  EXPECT_EQ(KVPeerSend(pair.offerer.get(), "x", 1), -1);
}

// The receiver (our connection layer) stops reading until released, so the
// sender's buffers fill up whatever the speed of the host.
TEST(NetnsBridge, BackPressureHoldsTheSenderAndLosesNothing) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Peer offerer(KVPeerCreate(nullptr, 1));
  auto answerer = kv::rtc::PeerConnection::create({});
  std::mutex mutex;
  std::condition_variable released;
  bool hold = true;
  std::vector<Bytes> arrived;
  std::shared_ptr<kv::rtc::DataChannel> channel;
  answerer->onDataChannel.set([&](std::shared_ptr<kv::rtc::DataChannel> arrivedChannel) {
    arrivedChannel->onMessage.set([&](const kv::rtc::DataChannel::Message& message) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return !hold; });
      arrived.push_back(message.data);
    });
    std::lock_guard lock(mutex);
    channel = arrivedChannel;
  });
  ASSERT_TRUE(answerOffer(offerer.get(), *answerer));

  // Send until the bridge says busy; it must within the buffers' reach (< 64 MiB).
  std::vector<Bytes> sent;
  int result = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (sent.size() < 1024 && std::chrono::steady_clock::now() < deadline) {
    Bytes message = pattern(65536, static_cast<unsigned>(sent.size()));
    result = sendBytes(offerer.get(), message);
    if (result == 1) break;
    ASSERT_EQ(result, 0);
    sent.push_back(std::move(message));
  }
  ASSERT_EQ(result, 1) << "never busy after " << sent.size() << " messages";
  // Busy means nothing was taken: retrying later sends the same message once.
  {
    std::lock_guard lock(mutex);
    hold = false;
  }
  released.notify_all();
  Bytes last = pattern(65536, static_cast<unsigned>(sent.size()));
  ASSERT_TRUE(waitFor([&] { return sendBytes(offerer.get(), last) == 0; }, 30s));
  sent.push_back(last);
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard lock(mutex);
        return arrived.size() >= sent.size();
      },
      30s));
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrived.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(arrived[i], sent[i]) << i;
  EXPECT_EQ(KVPeerIsFailed(offerer.get()), 0);
}

// The remote side here is our own connection layer, which can send what the
// bridge must refuse.
TEST(NetnsBridge, IgnoresForeignMessagesKeepsFirstChannelAndCapsQueue) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  kv::rtc::Configuration configuration;
  configuration.maxMessageSize = 70000;
  auto offerer = kv::rtc::PeerConnection::create(configuration);
  auto first = offerer->createDataChannel("kestrovane-v2");
  auto second = offerer->createDataChannel("second");
  Peer answerer(KVPeerCreate(nullptr, 0));
  ASSERT_TRUE(waitFor([&] { return offerer->localDescription().has_value(); }));
  ASSERT_EQ(KVPeerSetRemote(answerer.get(), offerer->localDescription()->c_str(), "offer"), 0);
  // Let the sender believe larger messages are welcome.
  auto answer = description(answerer.get());
  auto limit = answer.find("a=max-message-size:65536");
  ASSERT_NE(limit, std::string::npos);
  answer.replace(limit, 24, "a=max-message-size:70000");
  offerer->setRemoteDescription(answer, "answer");
  ASSERT_TRUE(waitFor([&] { return first->isOpen() && KVPeerIsOpen(answerer.get()); }));
  // The second channel is refused: closed, and nothing of it reaches the bridge.
  EXPECT_TRUE(waitFor([&] { return second->isClosed(); }));

  ASSERT_TRUE(first->sendText("text"));
  ASSERT_TRUE(first->send({}));
  ASSERT_TRUE(first->send(Bytes(65537, 1)));
  Bytes largest = pattern(65536, 9);
  ASSERT_TRUE(first->send(largest));
  EXPECT_EQ(receiveWithin(answerer.get()), largest);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(receive(answerer.get()));
  EXPECT_EQ(KVPeerIsFailed(answerer.get()), 0);

  // Exactly 4 MiB queued is accepted; one byte more fails the peer.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(first->send(pattern(65536, i)));
  ASSERT_TRUE(waitFor([&] { return first->bufferedAmount() == 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(KVPeerIsFailed(answerer.get()), 0);
  ASSERT_TRUE(first->send(Bytes(1, 1)));
  ASSERT_TRUE(waitFor([&] { return KVPeerIsFailed(answerer.get()) == 1; }));
  // What was queued before is still there, in order; the extra byte is lost.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(receive(answerer.get()), pattern(65536, i)) << i;
  EXPECT_FALSE(receive(answerer.get()));
  EXPECT_EQ(KVPeerIsFailed(answerer.get()), 1);
}

TEST(NetnsBridge, OffererRefusesChannelOfTheRemote) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Peer offerer(KVPeerCreate(nullptr, 1));
  auto answerer = kv::rtc::PeerConnection::create({});
  std::shared_ptr<kv::rtc::DataChannel> adopted;
  std::mutex mutex;
  answerer->onDataChannel.set([&](std::shared_ptr<kv::rtc::DataChannel> channel) {
    std::lock_guard lock(mutex);
    adopted = channel;
  });
  ASSERT_TRUE(answerOffer(offerer.get(), *answerer));
  auto extra = answerer->createDataChannel("extra");
  EXPECT_TRUE(waitFor([&] { return extra->isClosed(); }));
  // The offerer's own channel still works.
  Bytes message = pattern(100, 1);
  ASSERT_EQ(sendBytes(offerer.get(), message), 0);
  std::shared_ptr<kv::rtc::DataChannel> own;
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    own = adopted;
    return own && own->isOpen();
  }));
  EXPECT_EQ(own->label(), "kestrovane-v2");
  EXPECT_EQ(KVPeerIsFailed(offerer.get()), 0);
}

TEST(NetnsBridge, DestroyingWithQueuedMessagesIsClean) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  Connected pair;
  ASSERT_TRUE(pair.connect());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sendBytes(pair.offerer.get(), pattern(40000, i)), 0);
  ASSERT_TRUE(receiveWithin(pair.answerer.get()));
  // Messages still queued (and perhaps arriving) while the handle goes.
  pair.answerer.reset();
  pair.offerer.reset();
}

TEST(NetnsBridge, UnreachableStunServerStillCompletesGathering) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  // Nothing listens there: gathering ends without a server-reflexive candidate.
  Peer peer(KVPeerCreate("stun:10.77.0.1:3478", 1));
  ASSERT_TRUE(peer);
  std::string offer;
  ASSERT_TRUE(waitFor(
      [&] {
        char* text = KVPeerDescription(peer.get());
        if (!text) return false;
        offer = text;
        KVFreeBytes(text);
        return true;
      },
      30s));
  EXPECT_NE(offer.find("typ host"), std::string::npos);
  EXPECT_EQ(offer.find("typ srflx"), std::string::npos);
}

TEST(DirectBridge, RunsUnresolvableStunTestsInsideNamespaceWithoutResolver) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE_WITHOUT_RESOLVER("NoResolverBridge.*");
}

TEST(NoResolverBridge, UnresolvableStunNameCostsOnlyTheServerReflexiveCandidate) {
  KV_REQUIRE_NETWORK_NAMESPACE_WITHOUT_RESOLVER();
  using Clock = std::chrono::steady_clock;
  // The configured default, "stun:<name>:<port>".
  const std::string stun = kv::DirectTransportOptions().stunServer;
  const std::string name = stun.substr(5, stun.rfind(':') - 5);
  {
    // The setting: a lookup of the name waits for seconds, then fails.
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    auto before = Clock::now();
    int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error == 0) freeaddrinfo(found);
    ASSERT_NE(error, 0);
    ASSERT_GE(Clock::now() - before, 2s);
  }
  // Made without waiting for the resolver: no longer than a peer without a
  // STUN server, give or take a second for the machine's load.
  Clock::duration plainTook{}, offererTook{}, answererTook{};
  auto timed = [](const char* server, int offering, Clock::duration& took) {
    auto before = Clock::now();
    Peer peer(KVPeerCreate(server, offering));
    took = Clock::now() - before;
    return peer;
  };
  Peer plain = timed(nullptr, 1, plainTook);
  Peer offerer = timed(stun.c_str(), 1, offererTook);
  Peer answerer = timed(stun.c_str(), 0, answererTook);
  ASSERT_TRUE(plain && offerer && answerer);
  EXPECT_LT(offererTook, plainTook + 1s);
  EXPECT_LT(answererTook, plainTook + 1s);

  // Host candidates only, and over them the channel opens.
  std::string offer = description(offerer.get());
  EXPECT_NE(offer.find("typ host"), std::string::npos) << offer;
  EXPECT_EQ(offer.find("typ srflx"), std::string::npos) << offer;
  ASSERT_EQ(KVPeerSetRemote(answerer.get(), offer.c_str(), "offer"), 0);
  ASSERT_EQ(KVPeerSetRemote(offerer.get(), description(answerer.get()).c_str(), "answer"), 0);
  ASSERT_TRUE(waitFor([&] { return KVPeerIsOpen(offerer.get()) && KVPeerIsOpen(answerer.get()); }));
  Bytes message = pattern(1000, 7);
  ASSERT_EQ(sendBytes(offerer.get(), message), 0);
  EXPECT_EQ(receiveWithin(answerer.get()), message);
}

TEST(NetnsBridge, NativeDirectPeerChecksBeforeTheBridge) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  auto offerer = std::make_shared<kv::NativeDirectPeer>(KVPeerCreate(nullptr, 1));
  std::string offer = description(offerer->handle());
  auto expectRefused = [](kv::NativeDirectPeer& peer, const std::string& sdp,
                          const std::string& type) {
    try {
      peer.setRemote(sdp, type);
      ADD_FAILURE() << "accepted type " << type << ", " << sdp.size() << " bytes";
    } catch (const kv::TransferError& error) {
      EXPECT_STREQ(error.what(), "Ungültiger Verbindungsaufbau.");
    }
  };
  // Padded with attributes nobody reads, to an exact length.
  auto padded = [&](std::size_t length) {
    std::string line = "a=x-padding:";
    std::string text = offer + line;
    text += std::string(length - text.size() - 2, 'p') + "\r\n";
    return text;
  };
  {
    kv::NativeDirectPeer answerer(KVPeerCreate(nullptr, 0));
    for (const char* type : {"pranswer", "Offer", "", "rollback"})
      expectRefused(answerer, offer, type);
    expectRefused(answerer, padded(65536), "offer");
    expectRefused(answerer, "v=0\r\n", "offer");  // refused by the bridge
    // Nothing was applied so far: the first good description still is.
    EXPECT_NO_THROW(answerer.setRemote(padded(65535), "offer"));
    expectRefused(answerer, offer, "offer");  // a second one
  }
  // The offerer's channel works through the owner's send.
  kv::NativeDirectPeer answerer(KVPeerCreate(nullptr, 0));
  answerer.setRemote(offer, "offer");
  offerer->setRemote(description(answerer.handle()), "answer");
  ASSERT_TRUE(waitFor([&] { return KVPeerIsOpen(offerer->handle()) == 1; }));
  Bytes message = pattern(65536, 3);
  EXPECT_EQ(offerer->send(kv::ByteView(message.data(), message.size())), 0);
  EXPECT_EQ(receiveWithin(answerer.handle()), message);
  offerer.reset();  // the last reference destroys the handle: the other side sees it
  EXPECT_TRUE(waitFor([&] { return KVPeerIsFailed(answerer.handle()) == 1; }));
  // The connection's failure may be seen a moment before its channel closes;
  // only a closed channel refuses the message.
  EXPECT_TRUE(waitFor([&] { return KVPeerIsOpen(answerer.handle()) == 0; }));
  EXPECT_EQ(answerer.send(kv::ByteView(message.data(), 1)), -1);
}
