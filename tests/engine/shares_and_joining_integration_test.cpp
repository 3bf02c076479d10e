// Shares, joining and the capability between them, in one process: two engines
// (host and peer) on private storage roots, real relays on loopback ports and a
// private cupsd whose queue the host shares. The tests of the joins' port
// numbers run in a private network namespace: outside, other programs may
// listen on those ports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Json.h"
#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "engine/PrintIPPService.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "printing/LoopbackPortHold.h"
#include "records/DeviceCredentials.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The text for a relay address with plain HTTP on another machine. The test relays use plain HTTP
// as well, but on loopback, where it is allowed.
constexpr const char* httpsRequired =
    "Der Vermittler benötigt HTTPS. HTTP ist nur für lokale Tests erlaubt.";

// The queue's name serves as id and as name; a share made from it stores that name as its
// localQueue.
LocalPrinter printer(const std::string& queue) {
  LocalPrinter printer;
  printer.id = queue;
  printer.name = queue;
  return printer;
}

// The relays all take the same test token, so enrollments differ only in id and address.
RelayEnrollment enrollment(const std::string& id, const std::string& url) {
  return RelayEnrollment{id, url, RelayProcess::testEnrollmentToken()};
}

// The message of what the call throws, "" when it succeeds.
template <class F>
std::string failureOf(F call) {
  try {
    call();
  } catch (...) {
    // Everything thrown is turned into the engine's own text, so the tests compare messages and
    // not exception types.
    return PrintEngine::describe(std::current_exception());
  }
  return "";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on one character after each find, so overlapping finds count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string readText(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty string, not an exception.
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The relay writes its log line after its reply: wait until the log holds the
// part at least n times, then say how often it holds it.
std::size_t logged(const RelayProcess& relay, const std::string& part, std::size_t n = 1) {
  // The result of the wait is dropped on purpose: after 5 s the real count is returned and the
  // caller's comparison shows it. As n is only a minimum, surplus lines are counted too. For a
  // line that must be absent the tests use count directly, since waiting for it would cost the
  // full 5 s.
  waitUntil([&] { return count(relay.logText(), part) >= n; }, 5s, 10ms);
  return count(relay.logText(), part);
}

// A loopback port nothing listens on.
std::string closedRelay() {
  return "http://127.0.0.1:9";
}

// Host and peer are two engines in one process, each with its own storage root, and meet only
// through the relay. The base class keeps the host in engine_; the peer is added here.
class Shares : public EngineTest {
 protected:
  // One cupsd serves the whole suite. It has to run before a queue can be added, and its settings
  // are exported to this process because both engines live in it.
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    queue = cups->addFileQueue("Buero");
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }

  void TearDown() override {
    // The peer engine goes first: its storage lies under the base's folder_ and it was built from
    // the base's options.
    peerEngine_.reset();
    EngineTest::TearDown();
  }

  PrintEngine& startPeer(std::vector<PrinterConnection> connections = {}) {
    // The peer's root is separate from the host's, so neither finds the other's snapshots. The
    // returned reference is valid only while peerEngine_ holds this engine; another call replaces
    // it.
    peerEngine_ =
        PrintEngine::create(folder_ / "peer-root", std::move(connections), false, options());
    return *peerEngine_;
  }

  // Shares the suite's queue through print1_ and returns the code for a join. Tests that need
  // other relays or other queues call createShare themselves.
  std::string share(PrintEngine& engine, const std::string& name = "Büro", bool readOnly = false) {
    return runBlocking(engine.createShare({enrollment("print1", print1_.baseUrl())}, printer(queue),
                                          name, readOnly));
  }

  // A paired host and peer engine (the peer joined the host's code).
  std::pair<PrinterConnection, PrinterConnection> pair() {
    auto& host = start();
    auto code = share(host);
    auto& peer = startPeer();
    runBlocking(peer.join(code));
    // Both connections are copies. A later change in an engine's list, such as a pause, does not
    // show in them.
    return {Access::connections(host).at(0), Access::connections(peer).at(0)};
  }

  // The relay's capability of the room as the peer fetches it.
  EncryptedSnapshot relayCapability(const PrinterConnection& peer) {
    return runBlocking(RelayCalls::fetchCapability(RelayClient{peer.relay, peer.token}, peer.id));
  }
  // Puts a capability to the relay as the host would.
  void putCapability(const PrinterConnection& host, std::string ciphertext, std::int64_t revision) {
    // This goes past the host engine, so a test can choose ciphertext and revision freely,
    // including combinations the engine would not publish.
    runBlocking(RelayCalls::publishCapability(RelayClient{host.relay, host.token}, host.id,
                                              CipherUpload{ciphertext, revision, std::nullopt}));
  }
  // Returns the capability in plain form; the caller seals it. The revision inside is set apart
  // from the one given to the relay, so a test can make the two disagree. The filler bytes are no
  // real printer attributes: only their number matters here.
  PrinterCapability sealedCapability(std::int64_t revision, std::size_t ippSize = 16) {
    PrinterCapability capability;
    capability.name = "Büro";
    capability.ipp = Bytes(ippSize, 0x42);
    capability.revision = revision;
    capability.publishedAt = clock_.now();
    return capability;
  }

  // Static because the suite's setup fills them before a test object exists.
  static inline CupsFixture* cups = nullptr;
  static inline std::string queue;
  // Test objects are made anew for each test, so the relays and their logs are too. The exact
  // counts of log lines rest on this.
  RelayProcess print1_, print2_;
  std::shared_ptr<PrintEngine> peerEngine_;
};

// --- Creating a share ---

TEST_F(Shares, AShareStoresTheHostConnectionPublishesAndReturnsItsCode) {
  auto& engine = start({}, true);
  // The blanks around the name must be gone from the connection, the code and the capability
  // alike.
  auto code = share(engine, "  Büro  ");
  auto invitation = PairingInvitation::parse(code, clock_.now());

  auto list = Access::connections(engine);
  ASSERT_EQ(list.size(), 1u);
  const auto& connection = list[0];
  EXPECT_EQ(connection.id, invitation.room);
  EXPECT_EQ(connection.relay, print1_.baseUrl());
  EXPECT_EQ(invitation.relay, print1_.baseUrl());
  EXPECT_EQ(connection.role, StationRole::host);
  EXPECT_EQ(connection.name, "Büro") << "the checked, trimmed name";
  EXPECT_EQ(invitation.name, "Büro");
  EXPECT_EQ(connection.key, invitation.key);
  EXPECT_EQ(connection.key.size(), 32u);
  EXPECT_EQ(connection.localQueue, queue);
  EXPECT_EQ(connection.localPort, 0);
  EXPECT_FALSE(connection.revoked);
  ASSERT_TRUE(connection.readOnly.has_value()) << "false is stored present";
  EXPECT_FALSE(*connection.readOnly);
  EXPECT_FALSE(connection.allowedTestJobID);
  EXPECT_FALSE(connection.pendingRevocation);
  // The public key in the connection must belong to this device's private key, and the code
  // carries the same public key to the peer.
  auto deviceKey = runBlocking(DeviceCredentials::shared().key());
  EXPECT_EQ(connection.receiverSigningPublicKey, Ed25519PrivateKey::fromRaw(deviceKey).publicKey());
  EXPECT_EQ(invitation.receiverSigningPublicKey, connection.receiverSigningPublicKey);
  EXPECT_GT(invitation.expires, Clock::systemNow());

  // The vault holds exactly the list in memory, so a restart would find the same share.
  auto stored = ConnectionVault::read<ConnectionVault::Connections>("stations");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, list);

  auto capability = Access::capabilities(engine).at(connection.id);
  // The first publication of a share has revision 1; every later one counts on from there.
  EXPECT_EQ(capability.revision, 1);
  EXPECT_EQ(capability.name, "Büro");
  EXPECT_EQ(Access::lastSeen(engine).count(connection.id), 1u);
  EXPECT_EQ(logged(print1_, "PUT /v2/rooms/" + connection.id + "/capability 200"), 1u)
      << print1_.logText();

  // The code is the compact JSON in standard Base64 behind "KV1.".
  ASSERT_TRUE(code.starts_with("KV1."));
  // The first four characters are the "KV1." prefix and are skipped before decoding.
  auto json = parseJson(toString(*base64Decode(code.substr(4))));
  EXPECT_EQ(json["version"], 1);
  // The invitation is a string inside the JSON, not a nested object; reading it as a string would
  // throw otherwise.
  EXPECT_EQ(json["invitation"].get<std::string>().empty(), false);
}

// Queue, name and relays are checked before the first request, so a refused share leaves no room
// behind.
TEST_F(Shares, RefusedSharesMakeNoRelayCall) {
  auto& engine = start();
  struct Case {
    std::vector<RelayEnrollment> relays;
    std::string queue, name, error;
  };
  std::vector<RelayEnrollment> relays{enrollment("print1", print1_.baseUrl())};
  // Each case has a single thing wrong and is valid otherwise, so the expected text can come only
  // from that one check.
  std::vector<Case> cases{
      {relays, "Kestrovane_0f0e", "Büro", EngineText::chooseRealPrinter},
      {relays, queue, "", EngineText::chooseRealPrinter},
      {relays, queue, "Büro\nDrucker",
       "Bitte einen Namen mit 1 bis 120 Zeichen ohne "
       "Zeilenumbrüche eingeben."},
      {relays, queue, "   ",
       "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche "
       "eingeben."},
      {{}, queue, "Büro", EngineText::sharingNotSetUp},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(failureOf([&] {
                runBlocking(engine.createShare(each.relays, printer(each.queue), each.name, false));
              }),
              each.error)
        << each.queue << " / " << each.name;
  }
  // The search names no method, so any request about rooms would be found.
  EXPECT_EQ(print1_.logText().find("/v2/rooms"), std::string::npos) << print1_.logText();
  EXPECT_TRUE(Access::connections(engine).empty());
}

// The next relay is asked only when the first is unavailable: an answer of 502 or 503, or no
// connection at all. Another refusal, such as 404, would be hidden by moving on, so it goes to the
// user.
TEST_F(Shares, RoomCreationFallsOverOnlyForAnUnavailableRelay) {
  auto& engine = start();
  // The second address is a parameter because one case needs an address that must be refused.
  auto both = [&](const std::string& second) {
    return std::vector<RelayEnrollment>{enrollment("print1", print1_.baseUrl()),
                                        enrollment("print2", second)};
  };

  // 503: the second relay holds the room, and both the connection and the code name it.
  print1_.injectFault("POST", "/v2/rooms", 503);
  // The injected fault answers one request and is then used up, so each case below sets its own.
  auto code =
      runBlocking(engine.createShare(both(print2_.baseUrl()), printer(queue), "Büro", false));
  EXPECT_EQ(PairingInvitation::parse(code, clock_.now()).relay, print2_.baseUrl());
  EXPECT_EQ(Access::connections(engine).at(0).relay, print2_.baseUrl());
  EXPECT_EQ(logged(print1_, "POST /v2/rooms 503"), 1u);

  // 404: that failure, and the second relay is not asked.
  auto before = logged(print2_, "POST /v2/rooms 200");
  print1_.injectFault("POST", "/v2/rooms", 404);
  auto error = failureOf([&] {
    runBlocking(engine.createShare(both(print2_.baseUrl()), printer(queue), "Büro", false));
  });
  EXPECT_TRUE(error.starts_with("Kestrovane: ") && error.ends_with("(404)")) << error;
  EXPECT_EQ(logged(print1_, "POST /v2/rooms 404"), 1u);
  EXPECT_EQ(count(print2_.logText(), "POST /v2/rooms 200"), before);

  // A remote second relay over plain HTTP after a fall-over error: the address text.
  print1_.injectFault("POST", "/v2/rooms", 502);
  // The 502 falls over like the 503, but the second address is refused. The user sees the reason
  // for that, not the first relay's 502.
  EXPECT_EQ(failureOf([&] {
              runBlocking(
                  engine.createShare(both("http://relay.example"), printer(queue), "Büro", false));
            }),
            httpsRequired);

  // A relay that cannot be reached counts as unavailable too.
  auto reached = runBlocking(engine.createShare(
      {enrollment("print1", closedRelay()), enrollment("print2", print2_.baseUrl())},
      printer(queue), "Büro", false));
  EXPECT_EQ(PairingInvitation::parse(reached, clock_.now()).relay, print2_.baseUrl());
  // Two of the four attempts made a share: the one after the 503 and the one after the unreachable
  // relay. The other two left nothing in the list.
  EXPECT_EQ(Access::connections(engine).size(), 2u);
}

// Both failures happen after the relay has made the room, so the engine must delete it again.
// Otherwise the relay would keep a room that no connection knows.
TEST_F(Shares, AFailedFirstPublicationGivesTheRoomBack) {
  auto& engine = start({}, true);
  auto relays = std::vector<RelayEnrollment>{enrollment("print1", print1_.baseUrl())};

  // The queue is gone from CUPS.
  EXPECT_EQ(
      failureOf([&] { runBlocking(engine.createShare(relays, printer("Fehlt"), "Büro", false)); }),
      EngineText::printerPropertiesUnavailable);
  // The relay refuses the capability.
  print1_.injectFault("PUT", "/capability", 503);
  // The fault is set on the end of the path, as the new room's id is not known beforehand.
  auto error =
      failureOf([&] { runBlocking(engine.createShare(relays, printer(queue), "Büro", false)); });
  EXPECT_TRUE(error.ends_with("(503)")) << error;

  // Two lines are awaited, one for each failed share; together with the two created rooms this
  // shows that none is left over.
  EXPECT_EQ(logged(print1_, "DELETE /v2/rooms/", 2), 2u) << print1_.logText();
  EXPECT_EQ(count(print1_.logText(), "POST /v2/rooms 200"), 2u);
  EXPECT_TRUE(Access::connections(engine).empty());
  // The vault has no entry at all, not even an empty list: a failed first share does not write.
  EXPECT_FALSE(ConnectionVault::read<ConnectionVault::Connections>("stations"));
}

TEST_F(Shares, AFailedVaultWriteGivesTheRoomBackAndKeepsTheList) {
  auto& engine = start({}, true);
  runBlocking(DeviceCredentials::shared().key());  // the key is held before the vault fails
  // Both the update and the addition fail, so the list cannot be stored either way.
  vault_->updateStatus = -25299;
  vault_->addStatus = -25299;
  auto error = failureOf([&] { share(engine); });
  // The vault's status number is passed on in the message.
  EXPECT_NE(error.find("-25299"), std::string::npos) << error;
  // The room was already made when the vault failed, so it is deleted again, and the connection
  // does not stay in memory without a stored copy.
  EXPECT_EQ(logged(print1_, "DELETE /v2/rooms/"), 1u) << print1_.logText();
  EXPECT_TRUE(Access::connections(engine).empty());
}

// --- Joining ---

TEST_F(Shares, AJoinTakesTheLowestFreePortAndTheCodesValues) {
  // The test needs real ports of the fixed range, so it is started through SharesOutside at the
  // end of the file.
  KV_REQUIRE_NETWORK_NAMESPACE();
  auto& host = start();
  auto code = share(host);
  auto invitation = PairingInvitation::parse(code, clock_.now());

  // With 18640 and 18642 in the list, the lowest free port is 18641, a gap between the two. A
  // choice of the highest port plus one would give 18643.
  auto other = makeConnection(StationRole::peer);
  other.localPort = 18640;
  auto revoked = makeConnection(StationRole::peer);
  revoked.localPort = 18642;
  revoked.revoked = true;
  auto& peer = startPeer({other, revoked});
  // Blanks and a line break around the code, as they come with pasting, are accepted.
  runBlocking(peer.join("  " + code + "\n"));

  auto list = Access::connections(peer);
  ASSERT_EQ(list.size(), 3u);
  const auto& joined = list[2];
  EXPECT_EQ(joined.id, invitation.room);
  EXPECT_EQ(joined.relay, invitation.relay);
  EXPECT_EQ(joined.role, StationRole::peer);
  EXPECT_FALSE(joined.token.empty());
  // Both sides share the room's key, but each has its own token for the relay.
  EXPECT_NE(joined.token, Access::connections(host).at(0).token);
  EXPECT_EQ(joined.key, invitation.key);
  EXPECT_EQ(joined.name, "Büro");
  EXPECT_EQ(joined.localPort, 18641);
  // The local queue and the pause state belong to the host's side and stay unset on the peer.
  EXPECT_FALSE(joined.localQueue);
  EXPECT_FALSE(joined.readOnly);
  EXPECT_EQ(joined.receiverSigningPublicKey, invitation.receiverSigningPublicKey);
  EXPECT_EQ(logged(print1_, "POST /v2/rooms/" + invitation.room + "/claim 200"), 1u);

  // The same code again.
  EXPECT_EQ(failureOf([&] { runBlocking(peer.join(code)); }), EngineText::connectionExists);
  EXPECT_EQ(count(print1_.logText(), "/claim"), 1u);
}

TEST_F(Shares, ThePortsRunFrom18640AndAHostNeverHoldsOne) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  auto host = makeConnection(StationRole::host);
  auto& peer = startPeer({host});
  // The list holds only a host connection, and the first port of the range is still free: host
  // connections do not count.
  EXPECT_EQ(Access::freeLoopbackPort(peer), 18640);

  auto& host2 = start();
  auto first = share(host2);
  auto second = share(host2);
  runBlocking(peer.join(first));
  runBlocking(peer.join(second));
  auto list = Access::connections(peer);
  // Index 0 is the host connection given at the start; the two joined ones follow in order with
  // 18640 and 18641.
  EXPECT_EQ(list.at(1).localPort, 18640);
  EXPECT_EQ(list.at(2).localPort, 18641);
}

// The port is chosen before the claim. In the other order a join without a free port would use up
// the code and get nothing for it.
TEST_F(Shares, WithEveryPortHeldTheJoinFailsBeforeTheClaim) {
  auto& host = start();
  auto code = share(host);
  std::vector<PrinterConnection> full;
  // The range includes both ends, so these are 101 connections. Those with even ports are revoked,
  // and the join still fails: a revoked connection keeps its port while it is in the list.
  for (int port = 18640; port <= 18740; ++port) {
    auto connection = makeConnection(StationRole::peer);
    connection.localPort = static_cast<std::uint16_t>(port);
    connection.revoked = port % 2 == 0;
    full.push_back(connection);
  }
  auto& peer = startPeer(full);
  EXPECT_EQ(failureOf([&] { runBlocking(peer.join(code)); }), EngineText::tooManyPrinters);
  EXPECT_EQ(count(print1_.logText(), "/claim"), 0u) << "the code stays usable";
  EXPECT_EQ(Access::connections(peer).size(), 101u);
}

TEST_F(Shares, APortAnotherProgramListensOnIsSkippedAndNoneFreeKeepsTheCode) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  auto& host = start();
  auto code = share(host);
  auto& peer = startPeer();
  asio::io_context context;
  auto listen = [&context](int port) {
    // The acceptor binds and listens in its constructor and lets the port go when it is destroyed,
    // so erasing one from the vector below frees its port.
    return std::make_unique<asio::ip::tcp::acceptor>(
        context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(),
                                         static_cast<std::uint16_t>(port)));
  };

  // Every port of the range listened on by another program: refused before
  // the claim, so the code still joins once a port is free again.
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> others;
  for (int port = 18640; port <= 18740; ++port) others.push_back(listen(port));
  // The peer's list is empty here, so the refusal comes only from trying the ports themselves.
  EXPECT_EQ(failureOf([&] { runBlocking(peer.join(code)); }), EngineText::tooManyPrinters);
  EXPECT_EQ(count(print1_.logText(), "/claim"), 0u) << print1_.logText();

  // 18640 and 18642 still taken (a station beside the join): the lowest port
  // neither the list nor another program holds.
  others.erase(others.begin() + 3, others.end());
  // Indexes 0 to 2 are 18640, 18641 and 18642 after the first erase. This one removes index 1, so
  // only 18641 is free between two taken ports.
  others.erase(others.begin() + 1);
  // The same code as in the failed attempt: it still works because no claim was made.
  runBlocking(peer.join(code));
  ASSERT_EQ(Access::connections(peer).size(), 1u);
  EXPECT_EQ(Access::connections(peer)[0].localPort, 18641);
  EXPECT_EQ(logged(print1_, "/claim 200"), 1u);
}

// A joined port is held until the connection's loopback printer takes it: a
// join beside it (another program, or a pairing self-test beside a station)
// gets the next port although nothing serves 18640 yet, and the printer then
// serves on the held port. A join that fails after taking its port, and a
// connection removed before its printer started, let the port go.
TEST_F(Shares, AJoinHoldsItsPortUntilItsPrinterTakesIt) {
  KV_REQUIRE_NETWORK_NAMESPACE();
  auto& host = start();
  // Three joins are to reach the relay, and a code serves for one claim, so each has its own.
  auto first = share(host), second = share(host), third = share(host);
  auto& station = startPeer();
  runBlocking(station.join(first));
  auto joined = Access::connections(station).at(0);
  ASSERT_EQ(joined.localPort, 18640);

  // A second peer engine with its own root and an empty list. It knows nothing of 18640, so only
  // the held port itself can make it choose 18641.
  auto beside = PrintEngine::create(folder_ / "beside-root", {}, false, options());
  runBlocking(beside->join(second));
  auto besideJoined = Access::connections(*beside).at(0);
  EXPECT_EQ(besideJoined.localPort, 18641);
  EXPECT_FALSE(LoopbackPortHold::tryTake(18640)) << "held, not only chosen";

  // The service takes over the held port instead of competing with the hold, although the port
  // could not be taken a moment ago.
  auto service = PrintIPPService::create(joined, peerEngine_);
  runBlocking(service->start());
  EXPECT_EQ(runBlocking(service->listeningPort()), 18640);
  asio::io_context context;
  asio::ip::tcp::socket client(context);
  std::error_code refused;
  // This form of connect reports through the error code instead of throwing; an empty code means
  // that something listens there.
  client.connect({asio::ip::address_v4::loopback(), 18640}, refused);
  EXPECT_FALSE(refused) << refused.message();
  client.close();

  print1_.injectFault("POST", "/claim", 410);
  EXPECT_TRUE(failureOf([&] { runBlocking(beside->join(third)); }).ends_with("(410)"));
  // At this point 18640 is served and 18641 belongs to the engine's own connection, so the failed
  // join must have had 18642. Were it still held, the answer would be 18643.
  EXPECT_EQ(Access::freeLoopbackPort(*beside), 18642) << "the failed join's port is free again";

  // No printer was started for this connection, so the removal itself has to release the port.
  runBlocking(beside->removeConnection(besideJoined.id));
  EXPECT_TRUE(LoopbackPortHold::tryTake(18641)) << "a removed connection's port goes back";
  runBlocking(service->stop());
}

// A code is checked in full before the claim: its form, its expiry, the printer's name and the
// relay's address. A bad one costs no request.
TEST_F(Shares, BadCodesNeverReachTheRelay) {
  auto& host = start();
  auto good = PairingInvitation::parse(share(host), clock_.now());
  auto& peer = startPeer();
  // Copies the good invitation, changes one value and encodes it again, so each code is well
  // formed and differs only there.
  auto with = [&](auto change) {
    auto invitation = good;
    change(invitation);
    return invitation.code();
  };
  struct Case {
    std::string code, error;
  };
  std::vector<Case> cases{
      {with([&](PairingInvitation& i) { i.expires = clock_.now() - 1; }),
       TransferText::invitationInvalidOrExpired},
      {with([](PairingInvitation& i) { i.name = "Büro\nDrucker"; }),
       "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben."},
      {with([](PairingInvitation& i) { i.name = "Büro\x07"; }),
       "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben."},
      {good.code().insert(10, "A"), TransferText::invalidInvitation},
      {with([](PairingInvitation& i) { i.relay = "http://relay.example"; }), httpsRequired},
  };
  // The case with the inserted character is different: it breaks the encoded text itself, so it
  // fails before a value can be read.
  for (const auto& each : cases)
    EXPECT_EQ(failureOf([&] { runBlocking(peer.join(each.code)); }), each.error) << each.error;
  EXPECT_EQ(print1_.logText().find("/claim"), std::string::npos) << print1_.logText();
  EXPECT_TRUE(Access::connections(peer).empty());
}

TEST_F(Shares, AFailedClaimAddsNothing) {
  auto& host = start();
  auto code = share(host);
  auto& peer = startPeer();
  print1_.injectFault("POST", "/claim", 410);
  // The relay's refusal reaches the user with its status, and the connection is not added to the
  // list before the claim has succeeded.
  auto error = failureOf([&] { runBlocking(peer.join(code)); });
  EXPECT_TRUE(error.ends_with("(410)")) << error;
  EXPECT_TRUE(Access::connections(peer).empty());
}

// --- The capability between them ---

TEST_F(Shares, EveryPublicationRaisesTheRevisionAndThePeerTakesTheNewest) {
  auto paired = pair();
  auto host = paired.first, peer = paired.second;
  auto& hostEngine = *engine_;
  auto& peerEngine = *peerEngine_;

  Access::hostTick(hostEngine, host, false);
  Access::hostTick(hostEngine, host, false);
  auto snapshot = relayCapability(peer);
  EXPECT_EQ(snapshot.revision, 3) << "the share's publication and two passes";
  // The context contains the revision, so the ciphertext has to be opened with the number the
  // relay gives for it.
  auto opened = TransferCrypto::open<PrinterCapability>(*snapshot.ciphertext, peer, "capability/3");
  EXPECT_EQ(opened.revision, 3);
  EXPECT_EQ(opened.settingsVersion, 2);
  EXPECT_EQ(opened.readOnly, false);
  EXPECT_FALSE(opened.nativeDestination);
  EXPECT_FALSE(opened.ipp.empty());
  EXPECT_EQ(opened.printerState, 3);

  auto file = root() / "capabilities" / (host.id + ".json");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask strips the file type; what remains allows reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  auto stored = EncryptedSnapshot::fromJson(parseJson(readText(file)));
  EXPECT_EQ(stored.revision, 3);
  // The host writes its snapshot without a lastSeen, whereas the peer stores the relay's snapshot
  // unchanged, including that time.
  EXPECT_FALSE(stored.lastSeen);

  Access::peerTick(peerEngine, peer);
  EXPECT_EQ(Access::capabilities(peerEngine).at(peer.id), opened);
  EXPECT_EQ(Access::lastSeen(peerEngine).at(peer.id), *snapshot.lastSeen);
  auto peerFile = folder_ / "peer-root" / "capabilities" / (peer.id + ".json");
  EXPECT_EQ(EncryptedSnapshot::fromJson(parseJson(readText(peerFile))), snapshot);

  // A restarted host counts on from its snapshot.
  engine_.reset();
  auto& restarted = start({host});
  // Read before the first pass, so the 3 comes from the stored snapshot. Without it the host would
  // begin again at 1 and the peer would ignore its publications.
  EXPECT_EQ(Access::capabilities(restarted).at(host.id).revision, 3);
  Access::hostTick(restarted, host, false);
  EXPECT_EQ(relayCapability(peer).revision, 4);
  Access::peerTick(peerEngine, peer);
  EXPECT_EQ(Access::capabilities(peerEngine).at(peer.id).revision, 4);
}

TEST_F(Shares, AFailedCapabilityPutKeepsLastSeenAndTheNextRevisionStillRises) {
  auto paired = pair();
  auto host = paired.first, peer = paired.second;
  auto& engine = *engine_;
  auto seen = Access::lastSeen(engine).at(host.id);
  // Moves the clock on so that a lastSeen wrongly renewed by the failed pass would differ from the
  // saved one.
  clock_.advance(5);

  print1_.injectFault("PUT", "/capability", 503);
  auto error = failureOf([&] { Access::hostTick(engine, host, false); });
  EXPECT_TRUE(error.ends_with("(503)")) << error;
  EXPECT_EQ(Access::lastSeen(engine).at(host.id), seen);
  // The number is used up even though the relay refused it: the share had 1, the failed pass
  // stored 2, and the next pass sends 3. The relay never gets a 2, and no number stands for two
  // different contents.
  EXPECT_EQ(Access::capabilities(engine).at(host.id).revision, 2) << "stored before the PUT";

  Access::hostTick(engine, host, false);
  EXPECT_EQ(relayCapability(peer).revision, 3);
  // Only a publication the relay accepted counts as a sign of life.
  EXPECT_EQ(Access::lastSeen(engine).at(host.id), clock_.now());
}

// The peer compares the relay's revision with its own first and opens only a higher one. After
// opening, it checks the content, and what it refuses replaces nothing in memory or on disk.
TEST_F(Shares, ThePeerOpensOnlyANewerValidCapability) {
  auto paired = pair();
  auto host = paired.first, peer = paired.second;
  auto& engine = *peerEngine_;

  // Revision 0 is no capability, even with a text that would not open.
  putCapability(host, "bm90IHNlYWxlZA==", 0);
  Access::peerTick(engine, peer);
  EXPECT_EQ(Access::capabilities(engine).count(peer.id), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "peer-root" / "capabilities"));
  EXPECT_EQ(Access::lastSeen(engine).count(peer.id), 1u) << "the time is taken anyway";

  // Sealing with the peer's connection works as well as with the host's, since both hold the same
  // key.
  putCapability(host, TransferCrypto::seal(sealedCapability(5), peer, "capability/5"), 5);
  Access::peerTick(engine, peer);
  EXPECT_EQ(Access::capabilities(engine).at(peer.id).revision, 5);

  // The same revision is not opened again.
  putCapability(host, "bm90IHNlYWxlZA==", 5);
  // The text put under revision 5 cannot be opened, so a pass that tried would throw. Passing
  // quietly shows that the number alone decided.
  Access::peerTick(engine, peer);
  EXPECT_EQ(Access::capabilities(engine).at(peer.id).revision, 5);

  struct Case {
    std::string ciphertext;
    std::int64_t revision;
  };
  // The first case disagrees with itself, 6 outside and 7 inside; the second is one byte over the
  // limit of 1048576. Both open correctly, so it is the check of the content that refuses them.
  std::vector<Case> refused{
      {TransferCrypto::seal(sealedCapability(7), peer, "capability/6"), 6},  // says 7 inside
      {TransferCrypto::seal(sealedCapability(6, 1048577), peer, "capability/6"), 6},
  };
  for (const auto& each : refused) {
    putCapability(host, each.ciphertext, each.revision);
    EXPECT_EQ(failureOf([&] { Access::peerTick(engine, peer); }),
              EngineText::invalidPrinterInformation);
    EXPECT_EQ(Access::capabilities(engine).at(peer.id).revision, 5);
  }
  auto file = folder_ / "peer-root" / "capabilities" / (peer.id + ".json");
  EXPECT_EQ(EncryptedSnapshot::fromJson(parseJson(readText(file))).revision, 5);

  // Exactly 1 MiB of attributes is taken.
  putCapability(host, TransferCrypto::seal(sealedCapability(6, 1048576), peer, "capability/6"), 6);
  // This is revision 6 again, after two refused ones with the same number. It is taken because the
  // refusals left the peer at 5.
  Access::peerTick(engine, peer);
  EXPECT_EQ(Access::capabilities(engine).at(peer.id).revision, 6);
}

TEST_F(Shares, TheHostPassPublishesEveryTimeAndAPausedShareStopsThere) {
  auto& engine = start();
  share(engine);
  auto connection = Access::connections(engine).at(0);

  auto noQueue = connection;
  noQueue.localQueue.reset();
  // The missing queue is noticed before the revision is raised, so the failed pass leaves the
  // capability at 1.
  EXPECT_EQ(failureOf([&] { Access::hostTick(engine, noQueue, true); }), EngineText::noLocalQueue);
  EXPECT_EQ(Access::capabilities(engine).at(connection.id).revision, 1) << "nothing published";

  auto paused = connection;
  paused.readOnly = true;
  // The pause goes into the engine's list as well as into the argument, because a publication goes
  // by the state in the list, not only by the copy the pass was given.
  Access::writeConnections(engine, {paused});
  Access::hostTick(engine, paused, true);
  auto capability = Access::capabilities(engine).at(connection.id);
  EXPECT_EQ(capability.revision, 2);
  EXPECT_EQ(capability.readOnly, true);
  EXPECT_FALSE(capability.allowedTestJobID);
  // A paused share still publishes, so the peer learns of the pause, but the pass ends there and
  // does not ask the relay for jobs.
  EXPECT_EQ(print1_.logText().find("GET /v2/rooms/" + connection.id + "/jobs"), std::string::npos);
}

// A publication that was waiting must look again whether its share still exists before it stores
// or sends anything. Otherwise it would write the snapshot anew and put a capability to a room the
// user has given up.
TEST_F(Shares, APublicationThatWaitedWhileItsShareWasRemovedBringsNothingBack) {
  auto& engine = start();
  // The two publications that can wait for CUPS while the user removes the
  // share: the tick's and a pause's.
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> publications{
      {"tick", [&engine](const std::string&) { runBlocking(engine.tick()); }},
      {"pause",
       [&engine](const std::string& id) { runBlocking(engine.setPrintingEnabled(id, false)); }},
  };
  for (const auto& publication : publications) {
    SCOPED_TRACE(publication.first);
    const auto& publish = publication.second;
    share(engine);
    const std::string id = Access::connections(engine).back().id;
    auto snapshot = root() / "capabilities" / (id + ".json");
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    // The count of the share's own publication, taken after waiting for its line, is what must not
    // grow.
    auto puts = logged(print1_, "PUT /v2/rooms/" + id + "/capability 200");

    // The hold is armed for this id before the publication starts, so the publication is sure to
    // stop at it.
    hooks_->arm(EngineHold::publication, id);
    auto publishing =
        std::async(std::launch::async, [&, id] { return failureOf([&] { publish(id); }); });
    // The result is checked only after the release. Leaving the test here would block: the future
    // from std::async waits in its destructor for a publication that nobody lets go.
    bool held = hooks_->waitHeld(EngineHold::publication, 10s);
    runBlocking(engine.removeConnection(id));
    hooks_->release(EngineHold::publication);
    // A publication that finds its share gone ends quietly; for the tick and for the pause this is
    // no failure.
    EXPECT_EQ(publishing.get(), "");
    ASSERT_TRUE(held);

    EXPECT_FALSE(std::filesystem::exists(snapshot));
    EXPECT_EQ(Access::capabilities(engine).count(id), 0u);
    EXPECT_EQ(Access::lastSeen(engine).count(id), 0u);
    // Without a status in the searched text, a refused attempt would be counted too.
    EXPECT_EQ(count(print1_.logText(), "PUT /v2/rooms/" + id + "/capability"), puts)
        << "nothing published for a removed share";
  }
}

// A pause clicked just before "Freigabe widerrufen": the revocation's deletion
// of the room reaches the relay before the pause's publication, which the relay
// then refuses. The user revoked the share; no failure of it is shown.
TEST_F(Shares, APublicationThatTheRevocationsDeletionBeatsIsNoFailure) {
  auto& engine = start();
  share(engine);
  const std::string id = Access::connections(engine).back().id;

  // The revocation is held after the relay has deleted the room, and the pause runs meanwhile.
  // This fixes an order that would otherwise depend on timing.
  hooks_->arm(EngineHold::revocation, id);
  auto revoking = std::async(std::launch::async,
                             [&] { return failureOf([&] { runBlocking(engine.revoke(id)); }); });
  bool held = hooks_->waitHeld(EngineHold::revocation, 10s);
  auto paused = failureOf([&] { runBlocking(engine.setPrintingEnabled(id, false)); });
  hooks_->release(EngineHold::revocation);
  EXPECT_EQ(revoking.get(), "");
  ASSERT_TRUE(held);
  EXPECT_EQ(paused, "");
  // Without this line the test could pass because the pause never sent anything. The 404 shows
  // that it was sent and refused, and that the refusal was kept from the user.
  EXPECT_EQ(logged(print1_, "PUT /v2/rooms/" + id + "/capability 404"), 1u)
      << "the publication did reach the deleted room";
  // A revoked share stays in the list with its mark, unlike a removed one.
  EXPECT_TRUE(Access::connections(engine).back().revoked);
}

// The pass must publish the share as it stands when it publishes, not as it stood when the pass
// began. With the older copy it would send the state before the click under a higher revision, and
// the peer would take it.
TEST_F(Shares, APauseOrResumeDuringAPassIsNotTakenBackByThePassesPublication) {
  auto paired = pair();
  auto host = paired.first, peer = paired.second;
  auto& engine = *engine_;
  // The second round starts from the paused state the first one leaves, so both directions are
  // tested on the same share.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "resumed" : "paused");
    // The tick's pass holds the list as it stood before the user's change.
    hooks_->arm(EngineHold::pass, host.id);
    auto ticking = std::async(std::launch::async, [&engine] { runBlocking(engine.tick()); });
    bool held = hooks_->waitHeld(EngineHold::pass, 10s);
    auto failure = failureOf([&] { runBlocking(engine.setPrintingEnabled(host.id, enabled)); });
    // The revision of the user's own publication. The pass is still held, so its publication has
    // to come exactly one later.
    auto changed = Access::capabilities(engine).at(host.id).revision;
    hooks_->release(EngineHold::pass);
    ticking.get();
    ASSERT_TRUE(held);
    ASSERT_EQ(failure, "");

    auto snapshot = relayCapability(peer);
    ASSERT_EQ(snapshot.revision, changed + 1) << "the pass published after the change";
    auto opened = TransferCrypto::open<PrinterCapability>(
        *snapshot.ciphertext, peer, "capability/" + std::to_string(snapshot.revision));
    // Printing enabled means not read-only, hence the negation.
    EXPECT_EQ(opened.readOnly, !enabled);
    Access::peerTick(*peerEngine_, peer);
    EXPECT_EQ(Access::capabilities(*peerEngine_).at(peer.id).readOnly, !enabled)
        << "the peer's printer follows the share as the user left it";
  }
}

TEST(SharesOutside, PortNumbersRunInsideANetworkNamespace) {
  // The filter names the tests that require a namespace, joined by colons. A new test with that
  // requirement has to be added here, or it will not be started inside one.
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE(
      "Shares.AJoinTakesTheLowestFreePortAndTheCodesValues:"
      "Shares.ThePortsRunFrom18640AndAHostNeverHoldsOne:"
      "Shares.APortAnotherProgramListensOnIsSkippedAndNoneFreeKeepsTheCode:"
      "Shares.AJoinHoldsItsPortUntilItsPrinterTakesIt");
}

}  // namespace
}  // namespace kv::test
