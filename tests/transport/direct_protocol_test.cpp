// The direct transfer protocol without a network: the frame layout, the
// control and description records, and what a received frame does to a
// session's tables (the session's channel is not connected, so every reply the
// host tries to send is lost, as it would be on a closed channel).
#include <gtest/gtest.h>

#include "base/Base64.h"
#include "base/Uuid.h"
#include "fixtures/TempFolder.h"
#include "records/TransferCrypto.h"
#include "transport/DirectFrame.h"
#include "transport/DirectSignalling.h"
#include "transport/DirectTestSupport.h"
#include "transport/DirectTransportTestAccess.h"
#include "transport/TransportText.h"

namespace kv {
namespace {

using Access = DirectTransportTestAccess;

const std::string kJob = "0b7f1f0e-3a7c-4d86-bf5b-2f4f7e1f9c01";

std::uint32_t field(const Bytes& frame, std::size_t at) {
  return (std::uint32_t(frame[at]) << 24) | (std::uint32_t(frame[at + 1]) << 16) |
         (std::uint32_t(frame[at + 2]) << 8) | frame[at + 3];
}

TEST(DirectFrame, FullBlockIsTwentyTwoFragmentsWithOffsetsAndTotal) {
  Bytes block(1048604);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  auto frames = blockFrames(kJob, 5, block);
  ASSERT_EQ(frames.size(), 22u);
  Bytes joined;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Bytes& frame = frames[i];
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(std::string(frame.begin() + 1, frame.begin() + 37), kJob);
    EXPECT_EQ(field(frame, 37), 5u);
    EXPECT_EQ(field(frame, 41), i * 49152);
    EXPECT_EQ(field(frame, 45), 1048604u);
    EXPECT_EQ(frame.size(), 49 + (i < 21 ? 49152u : 16412u));
    EXPECT_LE(frame.size(), 65536u);
    auto fragment = readDataFrame(frame);
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->job, kJob);
    EXPECT_EQ(fragment->offset, i * 49152);
    joined.insert(joined.end(), fragment->bytes.begin(), fragment->bytes.end());
  }
  EXPECT_EQ(joined, block);
  EXPECT_TRUE(blockFrames(kJob, 0, Bytes{}).empty());
}

TEST(DirectFrame, HeaderOnlyFrameIsReadShorterIsNot) {
  Bytes frame = dataFrame(kJob, 1, 2, 3, Bytes{});
  ASSERT_EQ(frame.size(), 49u);
  auto fragment = readDataFrame(frame);
  ASSERT_TRUE(fragment);
  EXPECT_TRUE(fragment->bytes.empty());
  frame.pop_back();
  EXPECT_FALSE(readDataFrame(frame));
  // A job id that is not UTF-8 is read with its bad bytes replaced.
  Bytes odd = dataFrame(kJob, 0, 0, 1, Bytes{9});
  odd[1] = 0xff;
  EXPECT_EQ(readDataFrame(odd)->job.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(DirectRecords, ControlAndDescriptionJson) {
  DirectControl chunk{"chunk", "R", kJob, std::nullopt, 3, std::nullopt};
  EXPECT_EQ(dumpJson(chunk.toJson()),
            R"({"index":3,"job":")" + kJob + R"(","request":"R","type":"chunk"})");
  auto read = DirectControl::fromJson(
      parseJson(R"({"type":"ack","request":"R","job":"J","message":null,"extra":1})"));
  EXPECT_EQ(read.type, "ack");
  EXPECT_FALSE(read.message);
  EXPECT_THROW(DirectControl::fromJson(parseJson(R"({"type":"ack","job":"J"})")), JsonError);

  DirectDescription description{kJob, "v=0\r\n", "offer", 1700000000.5};
  auto back = DirectDescription::fromJson(description.toJson());
  EXPECT_EQ(back.session, kJob);
  EXPECT_EQ(back.sdp, "v=0\r\n");
  EXPECT_EQ(back.createdAt, 1700000000.5);
  EXPECT_THROW(
      DirectDescription::fromJson(parseJson(R"({"session":"s","sdp":"x","type":"offer"})")),
      JsonError);
}

// A host (or peer) transport with one planted session whose channel never opens.
class Receiving : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
    connection_.relay = "http://127.0.0.1:9";
    connection_.key = TransferCrypto::newKey();
    connection_.role = StationRole::host;
    engine_ = std::make_shared<test::DirectTestEngine>(folder_ / "host", connection_);
    session_ = plant(*host_, connection_);
    Access::setEngine(*host_, connection_.id, engine_);
  }

  static Access::SessionPointer plant(DirectTransport& transport,
                                      const PrinterConnection& connection) {
    auto session = std::make_shared<DirectSession>();
    session->id = Uuid::random().lower();
    session->connection = connection;
    session->peer = std::make_shared<NativeDirectPeer>(KVPeerCreate(nullptr, 0));
    Access::plant(transport, session);
    return session;
  }

  // A control frame as the other side seals it on this session.
  Bytes control(const DirectControl& message, StationRole sender = StationRole::peer) {
    auto sealed = TransferCrypto::seal(message, connection_, session_->controlContext(sender));
    return controlFrame(*base64Decode(sealed));
  }

  // Announces a document of `size` bytes: its manifest is in the host's table.
  void announce(std::size_t size) {
    test::writeDocument(folder_ / "spool", size);
    FilePayloadStore peerStore(folder_ / "peer");
    job_ = test::DirectTestJob::prepare(peerStore, folder_ / "spool", kJob, connection_);
    EXPECT_EQ(Access::receive(*host_, control({"manifest", "A", kJob, job_.ciphertext, {}, {}}),
                              session_),
              "");
    EXPECT_EQ(session_->manifests.count(kJob), 1u);
  }

  test::TempFolder folder_{"kv-direct"};
  PrinterConnection connection_;
  std::shared_ptr<DirectTransport> host_ = DirectTransport::create({.stunServer = ""});
  std::shared_ptr<test::DirectTestEngine> engine_;
  Access::SessionPointer session_;
  test::DirectTestJob job_;
};

TEST_F(Receiving, BlockIsExpectedWithItsSealedSize) {
  announce(1048577);
  EXPECT_EQ(Access::receive(*host_, control({"chunk", "B", kJob, {}, 1, {}}), session_), "");
  ASSERT_EQ(session_->partial.size(), 1u);
  EXPECT_EQ(session_->partial.begin()->first, kJob + "/1");
  EXPECT_EQ(session_->partial.begin()->second.total, 29);  // 1 byte + 28
  EXPECT_EQ(session_->partial.begin()->second.request, "B");

  // A second block before the first is complete, one out of range, one of an
  // unknown job: refused, the first stays expected.
  for (auto refused :
       {DirectControl{"chunk", "C", kJob, {}, 0, {}}, DirectControl{"chunk", "D", kJob, {}, 2, {}},
        DirectControl{"chunk", "E", Uuid::random().lower(), {}, 0, {}}}) {
    EXPECT_EQ(Access::receive(*host_, control(refused), session_), "");
    EXPECT_EQ(session_->partial.size(), 1u);
  }
}

TEST_F(Receiving, FragmentOutOfOrderEmptiesTheTables) {
  announce(2 * 1048576);
  struct Case {
    const char* name;
    std::uint32_t offset, total, length;
  } cases[] = {
      {"offset skips ahead", 1, 1048604, 10},
      {"other total", 0, 1048603, 10},
      {"runs past total", 0, 1048604, 49152},  // after a first fragment, see below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->clearReceiving();
    session_->manifests[kJob] = job_.manifest;
    ASSERT_EQ(Access::receive(*host_, control({"chunk", "B", kJob, {}, 0, {}}), session_), "");
    if (std::string(c.name) == "runs past total") {
      // 21 fragments fill 1032192 bytes; a full one more would pass 1048604.
      for (std::uint32_t i = 0; i < 21; ++i)
        ASSERT_EQ(
            Access::receive(*host_, dataFrame(kJob, 0, i * 49152, 1048604, Bytes(49152)), session_),
            "");
      EXPECT_EQ(
          Access::receive(*host_, dataFrame(kJob, 0, 21 * 49152, 1048604, Bytes(49152)), session_),
          TransportText::invalidFragments);
    } else {
      EXPECT_EQ(
          Access::receive(*host_, dataFrame(kJob, 0, c.offset, c.total, Bytes(c.length)), session_),
          TransportText::invalidFragments);
    }
    EXPECT_TRUE(session_->partial.empty());
    EXPECT_TRUE(session_->manifests.empty());
  }
  // A fragment with no block announced fails the same way.
  EXPECT_EQ(Access::receive(*host_, dataFrame(kJob, 0, 0, 1048604, Bytes(1)), session_),
            TransportText::invalidFragments);
  auto events = engine_->events();
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("chunk", 0) == 0; }));
}

TEST_F(Receiving, WhatIsNotForThisSideIsIgnored) {
  // A frame sealed by the host itself does not open as the peer's: that fails
  // the handling. A reply nobody waits for is ignored.
  EXPECT_EQ(
      Access::receive(*host_, control({"ack", "X", kJob, {}, {}, {}}, StationRole::host), session_),
      "sealed data failed authentication");
  EXPECT_EQ(Access::receive(*host_, control({"ack", "X", kJob, {}, {}, {}}), session_), "");
  EXPECT_TRUE(session_->replies.empty());
  // A job id that is not a UUID, an empty frame, an unknown kind.
  EXPECT_EQ(Access::receive(*host_, control({"manifest", "A", "job-1", "x", {}, {}}), session_),
            "");
  EXPECT_EQ(Access::receive(*host_, Bytes{}, session_), "");
  EXPECT_EQ(Access::receive(*host_, Bytes{0x02, 1, 2}, session_), "");
  EXPECT_TRUE(engine_->events().empty());
  // A manifest without its sealed text is refused before the engine is asked.
  EXPECT_EQ(Access::receive(*host_, control({"manifest", "A", kJob, {}, {}, {}}), session_), "");
  EXPECT_TRUE(engine_->events().empty());

  // On the peer, requests and data frames are ignored; a pending reply is kept.
  auto peerConnection = connection_;
  peerConnection.role = StationRole::peer;
  auto peer = DirectTransport::create({.stunServer = ""});
  auto session = plant(*peer, peerConnection);
  session->id = session_->id;
  Access::setEngine(*peer, peerConnection.id, engine_);
  EXPECT_NE(Access::receive(*peer, control({"manifest", "A", kJob, "x", {}, {}}), session), "")
      << "sealed by the peer: does not open as the host's";
  auto hostSealed = [&](const DirectControl& message) {
    return control(message, StationRole::host);
  };
  EXPECT_EQ(Access::receive(*peer, hostSealed({"manifest", "A", kJob, "x", {}, {}}), session), "");
  EXPECT_EQ(Access::receive(*peer, dataFrame(kJob, 0, 0, 1, Bytes(1)), session), "");
  EXPECT_TRUE(engine_->events().empty());
  session->pending.insert("P");
  EXPECT_EQ(Access::receive(*peer, hostSealed({"error", "P", kJob, {}, {}, {}}), session), "");
  EXPECT_EQ(Access::receive(*peer, hostSealed({"ack", "Q", kJob, {}, {}, {}}), session), "");
  ASSERT_EQ(session->replies.size(), 1u);
  EXPECT_EQ(Access::awaitReply(*peer, "P", session), TransportText::directRefused);
  EXPECT_TRUE(session->pending.empty());
}

TEST(DirectSend, ForcedProxyAndNoOpenChannelAnswerFalse) {
  PrinterConnection connection;
  connection.id = "5d0f3c3e-8f35-4a8e-9a56-6a3f2f6f7f10";
  connection.role = StationRole::peer;
  connection.key = TransferCrypto::newKey();
  test::TempFolder folder("kv-direct");
  FileManifest manifest;
  manifest.id = kJob;
  manifest.chunks = 1;
  auto transport =
      DirectTransport::create({.stunServer = "", .openWait = std::chrono::milliseconds(300)});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      runBlocking(transport->send(manifest, "x", connection, FilePayloadStore(folder.path()))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  runBlocking(transport->forceProxyForProbe(true));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      runBlocking(transport->send(manifest, "x", connection, FilePayloadStore(folder.path()))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace kv
