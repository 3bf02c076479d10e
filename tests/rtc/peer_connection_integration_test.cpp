// Two peer connections of our own in one process, on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "rtc/PeerConnection.h"

using namespace std::chrono_literals;
using kv::Bytes;
using kv::rtc::Configuration;
using kv::rtc::DataChannel;
using kv::rtc::PeerConnection;

namespace {

// Both ends of a Pair use this, which keeps their candidates on the loopback interface.
Configuration loopback() {
  Configuration configuration;
  configuration.bindAddress = "127.0.0.1";
  return configuration;
}

// Asks every 5 ms on the calling thread. The condition is tried once more after the deadline, so a
// change during the last sleep still counts.
template <class F>
bool waitFor(F condition, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Collects what a channel receives.
struct Inbox {
  // Guards `messages`, so a handler on another thread can append while the test asks for size().
  std::mutex mutex;
  std::deque<DataChannel::Message> messages;
  void attach(DataChannel& channel) {
    channel.onMessage.set([this](const DataChannel::Message& message) {
      std::lock_guard lock(mutex);
      messages.push_back(message);
    });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

// Two connections and the two ends of one channel. `answered` stays null until the answerer
// reports the channel, so tests check remote() before they use it.
struct Pair {
  std::shared_ptr<PeerConnection> offerer = PeerConnection::create(loopback());
  std::shared_ptr<PeerConnection> answerer = PeerConnection::create(loopback());
  std::shared_ptr<DataChannel> offered, answered;
  std::mutex mutex;

  // Negotiates; `remoteFingerprint` replaces the answer's fingerprint when set.
  void negotiate(const std::string& replaceFingerprint = {}) {
    // Set before any description is exchanged, so the channel can't arrive before there is a
    // handler for it.
    answerer->onDataChannel.set([this](std::shared_ptr<DataChannel> channel) {
      std::lock_guard lock(mutex);
      answered = channel;
    });
    // Creating the channel is the only step before the wait for the offer; no separate call asks
    // for one.
    offered = offerer->createDataChannel("test");
    ASSERT_TRUE(waitFor([&] { return offerer->localDescription().has_value(); }));
    answerer->setRemoteDescription(*offerer->localDescription(), "offer");
    ASSERT_TRUE(waitFor([&] { return answerer->localDescription().has_value(); }));
    auto answer = *answerer->localDescription();
    if (!replaceFingerprint.empty()) {
      // 8 is the length of "sha-256 ", so `at` is the first hex digit. The replacement has the
      // same form and length and overwrites the old value in place.
      auto at = answer.find("sha-256 ") + 8;
      answer.replace(at, replaceFingerprint.size(), replaceFingerprint);
    }
    // Only the offerer sees the altered text; the answerer keeps its real certificate and has read
    // the genuine offer.
    offerer->setRemoteDescription(answer, "answer");
  }
  std::shared_ptr<DataChannel> remote() {
    std::lock_guard lock(mutex);
    return answered;
  }
};

}  // namespace

TEST(PeerConnection, OpensChannelAndCarriesMessagesBothWays) {
  Pair pair;
  pair.negotiate();
  ASSERT_TRUE(
      waitFor([&] { return pair.offered->isOpen() && pair.remote() && pair.remote()->isOpen(); }));
  EXPECT_EQ(pair.remote()->label(), "test");
  EXPECT_EQ(pair.offerer->state(), PeerConnection::State::connected);
  Inbox atOfferer, atAnswerer;
  atOfferer.attach(*pair.offered);
  atAnswerer.attach(*pair.remote());
  std::mt19937 random(7);
  std::vector<Bytes> sent;
  // 65536 is the largest size accepted, as the refused 65537 below shows, and 0 checks that an
  // empty message still arrives as a message.
  for (std::size_t size : {1, 16384, 65536, 1200, 1201, 0}) {
    Bytes message(size);
    for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
    // Both directions are filled before either is waited for, so the traffic crosses.
    ASSERT_TRUE(pair.offered->send(message));
    ASSERT_TRUE(pair.remote()->send(message));
    sent.push_back(message);
  }
  EXPECT_FALSE(pair.offered->send(Bytes(65537)));
  ASSERT_TRUE(
      waitFor([&] { return atOfferer.size() == sent.size() && atAnswerer.size() == sent.size(); }));
  // Read without the lock, as all six messages are in and no more are sent. Comparing by index
  // also checks that a small message never overtakes a large one.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(atAnswerer.messages[i].data, sent[i]) << i;
    EXPECT_EQ(atOfferer.messages[i].data, sent[i]) << i;
    EXPECT_TRUE(atAnswerer.messages[i].binary);
  }
}

TEST(PeerConnection, WrongFingerprintFailsAndNeverOpens) {
  Pair pair;
  // A well-formed fingerprint of some other certificate.
  pair.negotiate(kv::rtc::Certificate::generate()->fingerprint());
  ASSERT_TRUE(waitFor([&] { return pair.offerer->state() == PeerConnection::State::failed; }));
  // The answerer has no mismatch of its own to find, so it must fail as a result of the offerer's
  // refusal.
  EXPECT_TRUE(waitFor([&] { return pair.answerer->state() == PeerConnection::State::failed; }));
  EXPECT_FALSE(pair.offered->isOpen());
  // The channel must not even be announced to the answerer.
  EXPECT_FALSE(pair.remote());
}

TEST(PeerConnection, GathersOnLoopbackOnlyAndClosingIsSeenByThePeer) {
  Pair pair;
  pair.negotiate();
  auto offer = *pair.offerer->localDescription();
  EXPECT_NE(offer.find(" 127.0.0.1 "), std::string::npos);
  std::size_t candidates = 0;
  for (std::size_t at = offer.find("a=candidate:"); at != std::string::npos;
       at = offer.find("a=candidate:", at + 1)) {
    ++candidates;
    // The candidate's own line, up to its CRLF, so an address elsewhere in the offer can't satisfy
    // the check.
    auto line = offer.substr(at, offer.find("\r\n", at) - at);
    EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
  }
  // Without this the loop above would pass on an offer with no candidates.
  EXPECT_GE(candidates, 1u);
  // The conditions that follow dereference remote(), so the channel must have arrived first.
  ASSERT_TRUE(waitFor([&] { return pair.remote() && pair.remote()->isOpen(); }));
  // A closed channel is closed on both sides; the connection stays.
  pair.offered->close();
  EXPECT_TRUE(waitFor([&] { return pair.remote()->isClosed(); }));
  EXPECT_FALSE(pair.offered->send(Bytes(1)));
  EXPECT_EQ(pair.answerer->state(), PeerConnection::State::connected);
  // Closing the connection ends the other one.
  pair.offerer->close();
  EXPECT_EQ(pair.offerer->state(), PeerConnection::State::closed);
  // Either state counts as noticing; which one comes first is left open.
  EXPECT_TRUE(waitFor([&] {
    auto state = pair.answerer->state();
    return state == PeerConnection::State::disconnected || state == PeerConnection::State::failed;
  }));
}

TEST(PeerConnection, BatchedPathKeepsConsentAlivePastItsTimeout) {
  // The agent gives up a pair whose consent checks go unanswered for 10 s. The
  // batched path takes the data off the agent's socket; the STUN answers must
  // still reach the agent, so the connection outlives that timeout and keeps
  // carrying data both ways.
  Pair pair;
  pair.negotiate();
  ASSERT_TRUE(
      waitFor([&] { return pair.offered->isOpen() && pair.remote() && pair.remote()->isOpen(); }));
  // The switch to the batched path may come after the channel opens, so it is waited for.
  EXPECT_TRUE(waitFor([&] { return pair.offerer->batched() && pair.answerer->batched(); }));
  Inbox atOfferer, atAnswerer;
  atOfferer.attach(*pair.offered);
  atAnswerer.attach(*pair.remote());
  // 13 s is 3 s past the consent timeout. At one round every 250 ms that gives about 52 rounds,
  // and `sent` counts the messages of each direction.
  auto end = std::chrono::steady_clock::now() + 13s;
  std::size_t sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(pair.offered->send(Bytes(3000, 1)));
    ASSERT_TRUE(pair.remote()->send(Bytes(3000, 2)));
    ++sent;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(waitFor([&] { return atOfferer.size() == sent && atAnswerer.size() == sent; }));
  EXPECT_EQ(pair.offerer->state(), PeerConnection::State::connected);
  EXPECT_EQ(pair.answerer->state(), PeerConnection::State::connected);
  // Asked again at the end: a fall back to the agent's socket during the run would also keep the
  // data flowing, and the test would then prove nothing about the batched path.
  EXPECT_TRUE(pair.offerer->batched() && pair.answerer->batched());
}
