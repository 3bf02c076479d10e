// Two direct transports in one process, each with its own data channel end,
// signalling through a real kestrovane-relay; everything runs inside a private
// network namespace that this program makes for itself. The time windows are
// shortened by configuration where a case waits for them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Base64.h"
#include "base/Clock.h"
#include "base/Uuid.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "transport/DirectRoomTest.h"
#include "transport/DirectSignalling.h"
#include "transport/DirectTestStation.h"
#include "transport/DirectTestSupport.h"
#include "transport/DirectTransportTestAccess.h"
#include "transport/TransportText.h"

using namespace std::chrono_literals;

namespace kv {
namespace {

using Access = DirectTransportTestAccess;
namespace fs = std::filesystem;

KV_TEST_PRIVATE_HOME();

// The short reply wait lets a case that expects no answer end in about three seconds.
DirectTransport::Options quick() {
  DirectTransport::Options options;
  options.stunServer = "";
  options.replyWait = 3s;
  return options;
}

// The emptiness test comes first, so an empty frame is passed over instead of being indexed.
// Frames with another first byte, such as the manifest request, are not counted.
std::size_t dataFrames(const std::vector<Bytes>& frames) {
  return std::count_if(frames.begin(), frames.end(),
                       [](const Bytes& f) { return !f.empty() && f[0] == 0x01; });
}

// One room at a real relay with a host and a peer transport, each driven by
// its own tick loop, and the frames each side hands to its channel.
class Pair : public test::DirectRoomTest {
 protected:
  // A skip in the base SetUp returns from that function alone, so it has to be checked again here
  // before the room is used. The engine outlives a host restart because stopHost leaves it alone.
  void SetUp() override {
    test::DirectRoomTest::SetUp();
    if (IsSkipped()) return;
    engine_ = std::make_shared<test::DirectTestEngine>(folder_ / "host", room_.host);
  }

  // The observer runs while the test thread may be reading, so both sides take the mutex. Incoming
  // frames are dropped, which keeps each list to what that end sent itself.
  DirectTransport::Options observed(bool host, DirectTransport::Options options = quick()) {
    options.frameObserver = [this, host](const std::string&, bool outgoing, ByteView frame) {
      if (!outgoing) return;
      std::lock_guard lock(mutex_);
      (host ? hostFrames_ : peerFrames_).emplace_back(frame.begin(), frame.end());
    };
    return options;
  }
  // Returns a copy made under the lock, so a test can keep a count from before a step and compare
  // it afterwards.
  std::vector<Bytes> frames(bool host) {
    std::lock_guard lock(mutex_);
    return host ? hostFrames_ : peerFrames_;
  }

  void startHost(DirectTransport::Options options) {
    host_ = DirectTransport::create(std::move(options));
    hostTicker_ = std::make_unique<test::DirectTicker>(host_, room_.host, engine_);
  }
  void startPeer(DirectTransport::Options options) {
    peer_ = DirectTransport::create(std::move(options));
    peerTicker_ = std::make_unique<test::DirectTicker>(peer_, room_.peer, WeakPrintEngine());
  }
  // The ticker goes first, so that nothing drives the transport when the fixture gives up its
  // reference.
  void stopHost() {
    hostTicker_.reset();
    host_.reset();
  }

  // Either transport is asked with the host's connection id, which names the room for both ends;
  // waitOpen relies on this to compare the answers.
  std::optional<std::string> openSession(DirectTransport& transport) {
    return runBlocking(transport.openSession(room_.host.id));
  }
  // Waits until both ends report the same open session; its id.
  std::optional<std::string> waitOpen(std::chrono::milliseconds timeout,
                                      std::optional<std::string> other = std::nullopt) {
    // Stays empty on a time-out. An id is accepted when both ends report the same one and it
    // differs from the given earlier session, so a session left over from before a restart does
    // not count as a new opening.
    std::optional<std::string> id;
    test::waitUntil(
        [&] {
          auto a = openSession(*peer_), b = openSession(*host_);
          if (a && b && *a == *b && a != other) id = a;
          return id.has_value();
        },
        timeout, 50ms);
    return id;
  }

  // The default id is random, so jobs within a case stay distinct; pass an id to fix it. The job
  // is prepared in the peer's store, from which send then reads.
  test::DirectTestJob job(std::size_t size, const std::string& id = Uuid::random().lower()) {
    test::writeDocument(folder_ / "spool", size);
    return test::DirectTestJob::prepare(peerStore_, folder_ / "spool", id, room_.peer);
  }
  bool send(const test::DirectTestJob& job) {
    return runBlocking(peer_->send(job.manifest, job.ciphertext, room_.peer, peerStore_));
  }

  std::shared_ptr<test::DirectTestEngine> engine_;
  // The two stores lie in separate folders, so a block found in the engine's store must have been
  // carried there.
  FilePayloadStore peerStore_{folder_ / "peer"};
  std::shared_ptr<DirectTransport> host_, peer_;
  std::unique_ptr<test::DirectTicker> hostTicker_, peerTicker_;
  std::mutex mutex_;
  std::vector<Bytes> hostFrames_, peerFrames_;
};

// The filter has to match the fixture's name: renaming Pair without changing it would leave the
// cases below out of the namespace run.
TEST(DirectTransportPair, RunsInsideNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("Pair.*");
}

// Covers the whole path of a document: opening, manifest, blocks in order and finish, then a
// repeat of the same job that must cost a single request.
TEST_F(Pair, OpensOnceAndDeliversADocumentThenKnowsItHasIt) {
  auto started = std::chrono::steady_clock::now();
  startHost(observed(true));
  startPeer(observed(false));
  ASSERT_TRUE(waitOpen(15s)) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // 2.5 MiB: three blocks, the last of 0.5 MiB.
  auto document = job(2621440);
  // 2621440 bytes are 2 × 1048576 + 524288, hence three blocks.
  ASSERT_EQ(document.manifest.chunks, 3);
  EXPECT_TRUE(send(document));
  for (int index = 0; index < 3; ++index) {
    auto sent = kv::test::readFile(peerStore_.chunk(document.manifest.id, index));
    auto stored = kv::test::readFile(engine_->store().chunk(document.manifest.id, index));
    // Sealing adds 28 bytes to a block: 1048576 + 28 = 1048604 and 524288 + 28 = 524316.
    EXPECT_EQ(stored.size(), index < 2 ? 1048604u : 524316u);
    EXPECT_TRUE(stored == sent) << "block " << index;
  }
  auto events = engine_->events();
  std::string id = document.manifest.id;
  // The exact order matters: the manifest precedes the blocks, these arrive by rising index, and
  // the finish comes last and names the direct path.
  EXPECT_EQ(events,
            (std::vector<std::string>{"manifest " + id, "chunk " + id + " 0", "chunk " + id + " 1",
                                      "chunk " + id + " 2", "finish " + id + " direct"}));
  // A full block takes 22 data frames and the half block 11, so 55 in total; the repeat below must
  // leave that number unchanged.
  EXPECT_EQ(dataFrames(frames(false)), 22u + 22u + 11u);

  // Again: answered at the manifest, not one data frame.
  auto before = frames(false).size();
  EXPECT_TRUE(send(document));
  auto after = frames(false);
  EXPECT_EQ(after.size(), before + 1) << "only the manifest request";
  EXPECT_EQ(dataFrames(after), 55u);
  EXPECT_EQ(engine_->events().size(), events.size() + 1);
}

TEST_F(Pair, SignalsOnceEachWayThenOnlyTheHostListensEveryTwoSeconds) {
  startHost(quick());
  startPeer(quick());
  ASSERT_TRUE(waitOpen(15s)) << log();
  std::string room = room_.host.id;
  std::this_thread::sleep_for(500ms);  // a read that was under way ends
  std::string atOpen = log();
  // A mailbox is named after the role that writes to it: the peer puts its offer in "peer", which
  // the host reads, and the host puts its answer in "host". The status and line end in the pattern
  // count successful writes alone.
  EXPECT_EQ(test::countLines(atOpen, "PUT " + test::mailbox(room, "peer") + " 200\n"), 1u);
  EXPECT_EQ(test::countLines(atOpen, "PUT " + test::mailbox(room, "host") + " 200\n"), 1u);

  std::this_thread::sleep_for(7s);
  std::string later = log();
  auto reads = [&](const std::string& text, const char* box) {
    return test::countLines(text, "GET " + test::mailbox(room, box) + " ");
  };
  // The peer would read the "host" box, so an equal count means it made no further read in those
  // seven seconds.
  EXPECT_EQ(reads(later, "host"), reads(atOpen, "host")) << "an open peer does not signal";
  auto hostReads = reads(later, "peer") - reads(atOpen, "peer");
  // Seven seconds at one read every two seconds give three or four reads; the lower bound leaves
  // room for one that comes late.
  EXPECT_GE(hostReads, 2u);
  EXPECT_LE(hostReads, 4u) << "at most one read every 2 s";
  EXPECT_EQ(test::countLines(later, "PUT "), test::countLines(atOpen, "PUT "));
}

TEST_F(Pair, CancelDuringTheFirstBlockStopsAfterIt) {
  startHost(quick());
  startPeer(quick());
  ASSERT_TRUE(waitOpen(15s)) << log();
  auto document = job(2621440);
  // The hook is stored in the engine, so it holds the peer weakly and does not prolong the
  // transport's life.
  std::weak_ptr<DirectTransport> peer = peer_;
  std::string id = document.manifest.id;
  // The hook awaits the cancellation while the host is handling block 0, so the peer has been
  // cancelled before the hook lets that block go on.
  engine_->setChunkHook([peer, id](std::int64_t index) -> asio::awaitable<void> {
    if (auto transport = peer.lock(); transport && index == 0)
      co_await transport->cancelTransfer(id);
  });
  EXPECT_FALSE(send(document));
  auto events = engine_->events();
  // Block 0 still counts as received, but there is neither a second block nor a finish.
  EXPECT_EQ(events, (std::vector<std::string>{"manifest " + id, "chunk " + id + " 0"}));
}

TEST_F(Pair, ForcedProxyAnswersFalseAtOnceOnAnOpenChannel) {
  startHost(quick());
  startPeer(quick());
  ASSERT_TRUE(waitOpen(15s)) << log();
  // The channel stays open throughout; the switch alone makes send answer false, and turning it
  // back lets the same job through without a new session.
  runBlocking(peer_->forceProxyForProbe(true));
  auto document = job(1000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(send(document));
  // Far below the three-second reply wait, so the refusal cannot have come from waiting for the
  // host.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_TRUE(engine_->events().empty());
  runBlocking(peer_->forceProxyForProbe(false));
  EXPECT_TRUE(send(document));
}

TEST_F(Pair, WrongOffsetEmptiesTheHostsTablesAndGetsNoReply) {
  startHost(observed(true));
  startPeer(quick());
  ASSERT_TRUE(waitOpen(15s)) << log();
  auto document = job(2621440);
  std::string id = document.manifest.id;
  // The case builds its requests and frames by hand through the access class, because send would
  // put the fragments in their proper order.
  auto session = Access::session(*peer_, room_.peer.id);
  auto announce =
      Access::request(*peer_, {"manifest", "", id, document.ciphertext, {}, {}}, session);
  // An empty reply text means the manifest was accepted; without that the host would have no entry
  // to lose later.
  ASSERT_EQ(Access::awaitReply(*peer_, announce, session), "");
  auto chunk = Access::request(*peer_, {"chunk", "", id, {}, 0, {}}, session);
  auto block = peerStore_.readBlock(id, 0);
  auto frames = blockFrames(id, 0, block);
  Access::sendFrame(*peer_, frames[0], session);
  // Taken while the block is still incomplete, so the manifest's reply is already counted and none
  // is due for the fragment just sent.
  auto repliesBefore = this->frames(true).size();
  Access::sendFrame(*peer_, frames[2], session);  // skips the second fragment

  auto hostSession = Access::session(*host_, room_.host.id);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The tables are read on the host's own executor, so the check does not run alongside the
        // transport's work on them.
        return Access::onExecutor(*host_, [hostSession](DirectTransport&) {
          return hostSession->manifests.empty() && hostSession->partial.empty();
        });
      },
      5s));
  // The waiting chunk request ends with the missing-acknowledgement text instead of a reply from
  // the host.
  EXPECT_EQ(Access::awaitReply(*peer_, chunk, session), TransportText::directAckMissing);
  EXPECT_EQ(this->frames(true).size(), repliesBefore) << "no reply to the broken block";
  EXPECT_EQ(engine_->events(), std::vector<std::string>{"manifest " + id});
}

TEST_F(Pair, HostRestartedIsReachedAgainThroughANewPeerSession) {
  auto options = quick();
  // Set on the peer alone, since it is the end that must give up the failed session and make a new
  // offer.
  options.replaceFailedAfter = 3;
  startHost(quick());
  startPeer(options);
  auto first = waitOpen(15s);
  ASSERT_TRUE(first) << log();
  stopHost();
  startHost(quick());
  // The peer first sees its channel fail, then replaces the session.
  auto second = waitOpen(60s, first);
  ASSERT_TRUE(second) << log();
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(send(job(5000)));
}

TEST_F(Pair, StaleDescriptionsInTheMailboxesDoNotKeepTheChannelShut) {
  // Descriptions of an exchange long past, as a relay may keep them.
  auto plant = [&](const PrinterConnection& writer, const char* type) {
    std::string session = Uuid::random().lower();
    DirectDescription old{session, "v=0\r\n", type, Clock::systemNow() - 600};
    // Sealed with the writer's own connection and the context of its role, so the planted packet
    // is a genuine sealed description and not mere noise.
    SignalPacket packet{
        session,
        TransferCrypto::seal(old, writer, DirectSession::signalContext(session, writer.role))};
    runBlocking(RelayCalls::postSignal(RelayClient{writer.relay, writer.token}, writer.id,
                                       writer.role, packet));
  };
  // Planted before either transport starts, so both mailboxes already hold something at the first
  // read.
  plant(room_.host, "answer");
  plant(room_.peer, "offer");
  startHost(quick());
  startPeer(quick());
  EXPECT_TRUE(waitOpen(15s)) << log();
}

TEST_F(Pair, UnansweredPeerSessionIsReplacedAfterTheWindow) {
  auto options = quick();
  options.descriptionWindow = 3;
  startPeer(options);  // no host: the offer is never answered
  ASSERT_TRUE(
      test::waitUntil([&] { return Access::session(*peer_, room_.peer.id) != nullptr; }, 5s));
  // The wait above has shown that a session exists, which these direct dereferences need.
  auto first = Access::session(*peer_, room_.peer.id)->id;
  std::string offers = "PUT " + test::mailbox(room_.host.id, "peer") + " 200\n";
  ASSERT_TRUE(test::waitUntil([&] { return test::countLines(log(), offers) >= 1; }, 5s));
  ASSERT_TRUE(
      test::waitUntil([&] { return Access::session(*peer_, room_.peer.id)->id != first; }, 8s));
  // A changed session id shows a replacement inside the peer; the second successful write shows
  // that its offer also reached the relay.
  EXPECT_TRUE(test::waitUntil([&] { return test::countLines(log(), offers) >= 2; }, 5s));

  // A host that comes now answers the fresh offer.
  startHost(quick());
  EXPECT_TRUE(waitOpen(15s)) << log();
}

TEST_F(Pair, HostTakesOnlyALaterOfferInPlaceOfItsSession) {
  startHost(quick());
  startPeer(quick());
  auto first = waitOpen(15s);
  ASSERT_TRUE(first) << log();
  double created = Access::session(*host_, room_.host.id)->created;

  // Another peer's offer, put where the peer's own went.
  auto offerer = std::make_shared<NativeDirectPeer>(KVPeerCreate(nullptr, 1));
  std::string sdp;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The description may not be there yet, so the call is polled. The text is copied into sdp
        // before it is freed.
        char* text = KVPeerDescription(offerer->handle());
        if (text) sdp = text;
        KVFreeBytes(text);
        return !sdp.empty();
      },
      10s));
  // Posts a sealed offer in the peer's name under a new session id. The creation time is the one
  // thing the two uses vary on purpose, and the returned id tells whether the host took it.
  auto offer = [&](double createdAt) {
    std::string session = Uuid::random().lower();
    DirectDescription description{session, sdp, "offer", createdAt};
    SignalPacket packet{
        session, TransferCrypto::seal(description, room_.peer,
                                      DirectSession::signalContext(session, StationRole::peer))};
    runBlocking(RelayCalls::postSignal(RelayClient{room_.peer.relay, room_.peer.token},
                                       room_.peer.id, StationRole::peer, packet));
    return session;
  };
  // An equal time is the boundary case: the host must keep its session, as it asks for a strictly
  // later offer.
  offer(created);                       // not later than the session it would replace
  // 4.5 seconds span two of the host's reads, so the offer has been seen by the time the session
  // is checked.
  std::this_thread::sleep_for(4500ms);  // the open host reads every 2 s
  EXPECT_EQ(Access::session(*host_, room_.host.id)->id, *first);
  EXPECT_EQ(openSession(*peer_), first);

  auto later = offer(created + 1);
  EXPECT_TRUE(
      test::waitUntil([&] { return Access::session(*host_, room_.host.id)->id == later; }, 5s));
}

TEST_F(Pair, ReconcileAndRevocationDropSessionsAndAComebackStartsFresh) {
  startHost(quick());
  startPeer(quick());
  auto first = waitOpen(15s);
  ASSERT_TRUE(first) << log();

  // The connection is no longer in use on the peer: its task and session go.
  peerTicker_.reset();
  runBlocking(peer_->reconcile({}));
  EXPECT_EQ(Access::session(*peer_, room_.peer.id), nullptr);
  // Revoked on the host: the same.
  hostTicker_.reset();
  // The flag is set on a copy, so room_.host stays usable for the comeback below.
  auto revoked = room_.host;
  revoked.revoked = true;
  runBlocking(host_->tick(revoked, engine_));
  EXPECT_EQ(Access::session(*host_, room_.host.id), nullptr);
  std::this_thread::sleep_for(300ms);  // a pass that was under way ends
  // The pattern matches requests to either mailbox, so one unchanged count covers both ends.
  std::string quiet = log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test::countLines(log(), "/signal/"), test::countLines(quiet, "/signal/"))
      << "no task reads a mailbox any more";

  // Both in use again: a new task on each side, a new session from the peer.
  hostTicker_ = std::make_unique<test::DirectTicker>(host_, room_.host, engine_);
  peerTicker_ = std::make_unique<test::DirectTicker>(peer_, room_.peer, WeakPrintEngine());
  auto second = waitOpen(15s, first);
  ASSERT_TRUE(second) << log();
  EXPECT_TRUE(send(job(3000)));
}

}  // namespace
}  // namespace kv
