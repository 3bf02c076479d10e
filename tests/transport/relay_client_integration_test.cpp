// The relay client against two real relays started as "print1" and "print2":
// binding, enrolment repair, fall-over, the typed calls end to end, and
// connection reuse. The relays' request logs show what went over the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/ChildProcess.h"
#include "base/Runtime.h"
#include "base/Uuid.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "fixtures/TestCertificates.h"
#include "records/ConnectionVault.h"
#include "records/TransferError.h"
#include "records/VaultTestSupport.h"
#include "transport/NetworkError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"
#include "transport/RelayRouting.h"
#include "transport/RelaySession.h"
#include "transport/RelayStub.h"
#include "transport/ShortTimeout.h"

namespace kv {
namespace {

using test::RelayProcess;

// Blocks the test thread until the operation ends. A failure inside it is thrown here, which is
// what the try blocks and EXPECT_THROW checks in the cases build on.
template <class T>
T run(asio::awaitable<T> operation) {
  return runBlocking(std::move(operation));
}

// Splits the whole log anew on each call. Line ends are removed, so an entry compares directly
// with text such as "POST /v2/rooms 200".
std::vector<std::string> readLog(const RelayProcess& relay) {
  std::vector<std::string> lines;
  std::istringstream in(relay.logText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The relay writes a request's line before its reply leaves, so once a call
// has returned its line is there.
std::vector<std::string> logLines(const RelayProcess& relay) { return readLog(relay); }

// The log lines written since mark lines were there.
std::vector<std::string> linesSince(const RelayProcess& relay, std::size_t mark) {
  // With a mark of 3 and five lines now, the last two are returned. A log shorter than the mark
  // gives an empty list, since the iterator would otherwise lie beyond the end.
  auto lines = logLines(relay);
  if (lines.size() < mark) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}

// Tells the relay to answer requests that fit the rule with the given status, for as many times as
// count says. It must return void because of ASSERT_EQ, and a failed assertion leaves this helper
// but not the calling test.
void injectFault(const RelayProcess& relay, const nlohmann::json& rule) {
  test::HttpTestClient client("127.0.0.1", relay.port());
  auto reply = client.send("POST", "/test-control/faults", {{"Content-Type", "application/json"}},
                           rule.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
}

// A loopback port nothing listens on.
std::uint16_t closedPort() {
  // The port is left at zero, so the system picks a free one at bind. getsockname reads it back
  // before the socket is closed, and ntohs turns it into host order for use in an address.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A two-block job (1 MiB and 10 bytes of document, sealed blocks 28 bytes
// longer) announced, uploaded and committed by the peer, then listed and
// downloaded by the host.
void sendTwoBlockJob(const RelayClient& peer, const RelayClient& host, const std::string& room,
                     const std::string& job) {
  // The sizes are those of sealed blocks, 1048604 and 38 bytes. Different fill bytes make a swap
  // of the two blocks visible when they are downloaded.
  Bytes block0(1048576 + 28, 0x5a), block1(10 + 28, 0xa5);
  // The announced size is that of the document, 1048576 + 10 = 1048586, without the 28 bytes that
  // sealing adds to each block.
  run(RelayCalls::announceJob(peer, room, job, StreamManifestUpload{"manifest", 1048586, 2}));
  // Despite its name the call also tells which blocks have arrived: the list is empty before the
  // uploads and holds 0 and 1 after them.
  auto receipt = run(RelayCalls::missingBlocks(peer, room, job));
  EXPECT_TRUE(receipt.received.empty());
  EXPECT_FALSE(receipt.consumed);
  run(RelayCalls::uploadBlock(peer, room, job, 0, block0));
  run(RelayCalls::uploadBlock(peer, room, job, 1, block1));
  EXPECT_EQ(run(RelayCalls::missingBlocks(peer, room, job)).received,
            (std::vector<std::int64_t>{0, 1}));
  // The commit follows both uploads, and the host's list is read after it, where the job must be
  // fetchable.
  run(RelayCalls::commitJob(peer, room, job));

  auto jobs = run(RelayCalls::jobs(host, room));
  // The room must hold no other job when this helper is called. The assertion also protects the
  // access to the first entry.
  ASSERT_EQ(jobs.jobs.size(), 1u);
  EXPECT_TRUE(jobs.jobs[0].fetchable());
  EXPECT_EQ(jobs.jobs[0].ciphertext, "manifest");
  EXPECT_EQ(run(RelayCalls::downloadBlock(host, room, job, 0)), block0);
  EXPECT_EQ(run(RelayCalls::downloadBlock(host, room, job, 1)), block1);
}

// Each case gets its own two relay processes with empty logs and no known devices, so cases can
// compare entire logs and expect the first room creation to be refused until the device is
// enrolled.
class RelayClientWithRelays : public ::testing::Test {
 protected:
  // The store is set once for the whole suite and lives in memory, so the cases do not use the
  // computer's own secret store.
  static void SetUpTestSuite() {
    ConnectionVault::useStore(std::make_shared<test::MemorySecretStore>());
  }

  RelayClientWithRelays() : print2({"--node", "print2"}) {}

  // The token here is the one for enrolling a device, not the token of a room; room calls use the
  // host or peer token instead.
  RelayClient enrolment(const RelayProcess& relay) const { return {relay.baseUrl(), token}; }
  // Keeps print1 before print2, the order in which room creation tries them. An empty token stands
  // for a relay at which this computer may not enrol.
  std::vector<RelayEnrollment> enrollments(std::string url1, std::string url2, std::string token1,
                                           std::string token2) const {
    return {{"print1", std::move(url1), std::move(token1)},
            {"print2", std::move(url2), std::move(token2)}};
  }

  // A room on print1 with its host and peer tokens.
  struct Share {
    RoomCreated created;
    std::string peerToken;
  };
  // Claims with an empty token, since the invitation is what admits the peer. On a fresh relay
  // this leaves four log lines (refused creation, enrolment, creation, claim), so later log checks
  // need a mark. Neither room token has been bound yet.
  Share share() {
    Share result;
    result.created = run(RelayCalls::createRoom(enrolment(print1)));
    result.peerToken =
        run(RelayCalls::claimRoom(RelayClient{print1.baseUrl(), ""}, result.created.room,
                                  ClaimRequest{result.created.invitation}))
            .peerToken;
    return result;
  }

  RelayProcess print1;
  RelayProcess print2;
  std::string token = RelayProcess::testEnrollmentToken();
};

TEST_F(RelayClientWithRelays, RoomCreationEnrolsOnceThenRetriesAndV1GoesOutAsSignedV2) {
  RoomCreated created = run(RelayCalls::createRoom(enrolment(print1)));
  EXPECT_TRUE(isCanonicalUuid(created.room));
  // The repair happens inside a single createRoom call: the relay's 403 leads to one enrolment and
  // one repetition of the creation.
  EXPECT_EQ(logLines(print1),
            (std::vector<std::string>{"POST /v2/rooms 403", "POST /v2/devices/enroll 200",
                                      "POST /v2/rooms 200"}));
  // Enrolled now: a path written with "v1/" reaches the relay as "v2/", and the
  // relay accepts its signature.
  Bytes reply = run(enrolment(print1).request("POST", "v1/rooms", toBytes("{}")));
  // The host token in the body shows that a room was really made, beyond a reply that merely has
  // some content.
  EXPECT_NE(toString(reply).find("hostToken"), std::string::npos);
  EXPECT_EQ(logLines(print1).back(), "POST /v2/rooms 200");
}

TEST_F(RelayClientWithRelays, BindsOncePerRelayRoomAndToken) {
  RoomCreated created = run(RelayCalls::createRoom(enrolment(print1)));
  const std::string room = created.room;
  const std::string prefix = "/v2/rooms/" + room;
  RelayClient host{print1.baseUrl(), created.hostToken};

  // The mark is set after the creation, so the enrolment lines stay out of the comparison.
  std::size_t mark = logLines(print1).size();
  run(RelayCalls::publishCapability(host, room, CipherUpload{"sealed-1", 1, std::nullopt}));
  run(RelayCalls::publishCapability(host, room, CipherUpload{"sealed-2", 2, std::nullopt}));
  // Two calls, but one bind in front of the first: the client remembers the binding for this
  // relay, room and token.
  EXPECT_EQ(
      linesSince(print1, mark),
      (std::vector<std::string>{"POST " + prefix + "/bind 200", "PUT " + prefix + "/capability 200",
                                "PUT " + prefix + "/capability 200"}));

  // The claim (empty token) is never bound.
  mark = logLines(print1).size();
  RoomClaimed claimed = run(RelayCalls::claimRoom(RelayClient{print1.baseUrl(), ""}, room,
                                                  ClaimRequest{created.invitation}));
  EXPECT_EQ(linesSince(print1, mark), (std::vector<std::string>{"POST " + prefix + "/claim 200"}));

  // Another token for the same room binds again, once.
  RelayClient peer{print1.baseUrl(), claimed.peerToken};
  mark = logLines(print1).size();
  auto first = run(RelayCalls::fetchCapability(peer, room));
  auto second = run(RelayCalls::fetchCapability(peer, room));
  // The peer reads what the host published last, revision 2, over its own binding.
  EXPECT_EQ(first.ciphertext, "sealed-2");
  EXPECT_EQ(second.revision, 2);
  EXPECT_EQ(
      linesSince(print1, mark),
      (std::vector<std::string>{"POST " + prefix + "/bind 200", "GET " + prefix + "/capability 200",
                                "GET " + prefix + "/capability 200"}));
}

TEST_F(RelayClientWithRelays, BindFailureIsThrownAndNotRemembered) {
  RoomCreated created = run(RelayCalls::createRoom(enrolment(print1)));
  RelayClient host{print1.baseUrl(), created.hostToken};
  const std::string prefix = "/v2/rooms/" + created.room;
  // The fault hits one bind, so the second attempt below reaches the relay's normal handling.
  injectFault(print1, {{"path", "/bind"}, {"status", 500}, {"count", 1}});

  std::size_t mark = logLines(print1).size();
  try {
    run(RelayCalls::publishCapability(host, created.room, CipherUpload{"c", 1, std::nullopt}));
    FAIL() << "bind failure swallowed";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 500);
    // The detail is the text the relay sends with an injected fault, which shows that the body of
    // the reply reaches the caller as well as its status.
    EXPECT_EQ(failure.detail, "Testfehler.");
  }
  run(RelayCalls::publishCapability(host, created.room, CipherUpload{"c", 1, std::nullopt}));
  // No capability request lies between the two binds: the call that could not bind stopped there.
  // The bind is tried again because a failure leaves nothing remembered.
  EXPECT_EQ(
      linesSince(print1, mark),
      (std::vector<std::string>{"POST " + prefix + "/bind 500", "POST " + prefix + "/bind 200",
                                "PUT " + prefix + "/capability 200"}));
}

TEST_F(RelayClientWithRelays, EnrolmentRepairHasItsLimits) {
  // A second 403 after enrolling is thrown; there is no third creation.
  injectFault(print1, {{"method", "POST"}, {"path", "/v2/rooms"}, {"status", 403}, {"count", 2}});
  try {
    // Both faults are spent within this one call, the first on the creation and the second on its
    // repetition after enrolling.
    run(RelayCalls::createRoom(enrolment(print1)));
    FAIL() << "second 403 not thrown";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 403);
  }
  EXPECT_EQ(logLines(print1),
            (std::vector<std::string>{"POST /v2/rooms 403", "POST /v2/devices/enroll 200",
                                      "POST /v2/rooms 403"}));

  // With an empty token the 403 is thrown at once.
  std::size_t mark = logLines(print1).size();
  try {
    // The injected faults are used up by now, so this refusal is the relay's own.
    run(RelayCalls::createRoom(RelayClient{print1.baseUrl(), ""}));
    FAIL() << "403 not thrown";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 403);
  }
  // One line means that neither an enrolment nor a second creation was tried.
  EXPECT_EQ(linesSince(print1, mark), (std::vector<std::string>{"POST /v2/rooms 403"}));

  // A 403 to any other path is thrown at once, too.
  RoomCreated created = run(RelayCalls::createRoom(enrolment(print1)));
  RelayClient host{print1.baseUrl(), created.hostToken};
  // Binding beforehand leaves the commit as the single request after the mark.
  run(RelayCalls::jobs(host, created.room));  // binds
  // The count is larger than needed, so a wrongly repeated commit would be refused too and show up
  // as a further line.
  injectFault(print1, {{"path", "/commit"}, {"status", 403}, {"count", 5}});
  mark = logLines(print1).size();
  std::string job = Uuid::random().lower();
  EXPECT_THROW(run(RelayCalls::commitJob(host, created.room, job)), RelayFailure);
  EXPECT_EQ(linesSince(print1, mark), (std::vector<std::string>{"POST /v2/rooms/" + created.room +
                                                                "/jobs/" + job + "/commit 403"}));
}

TEST_F(RelayClientWithRelays, RoomCreationFallsOverOnlyWhenTheRelayIsUnavailable) {
  // 503 on print1: the room is made on print2.
  injectFault(print1, {{"method", "POST"}, {"path", "/v2/rooms"}, {"status", 503}, {"count", 1}});
  auto created =
      run(RelayRouting::createRoom(enrollments(print1.baseUrl(), print2.baseUrl(), token, token)));
  EXPECT_EQ(created.relay, print2.baseUrl());
  // A 503 calls for no enrolment and no second try at print1; the client goes straight on to the
  // next relay.
  EXPECT_EQ(logLines(print1), (std::vector<std::string>{"POST /v2/rooms 503"}));
  // Only the last line is compared, because print2 first has to enrol the device and so has
  // earlier lines.
  EXPECT_EQ(logLines(print2).back(), "POST /v2/rooms 200");

  // Nothing listening on print1's port: print2.
  std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  created = run(RelayRouting::createRoom(enrollments(closed, print2.baseUrl(), token, token)));
  EXPECT_EQ(created.relay, print2.baseUrl());

  // print1 accepts but never answers within the (shortened) time-out: print2.
  test::RelayStub silent([](const test::StubRequest&) { return std::string(); });
  // Stays in force to the end of the case, so the second creation with the silent relay is
  // shortened as well.
  test::ShortTimeout shortened(std::chrono::milliseconds(1500));  // print2 answers well within
  created =
      run(RelayRouting::createRoom(enrollments(silent.baseUrl(), print2.baseUrl(), token, token)));
  EXPECT_EQ(created.relay, print2.baseUrl());

  // Time-out on print1 and 502 on print2: the last failure is thrown.
  injectFault(print2, {{"path", "/v2/rooms"}, {"status", 502}, {"count", 1}});
  try {
    run(RelayRouting::createRoom(enrollments(silent.baseUrl(), print2.baseUrl(), token, token)));
    FAIL() << "no failure";
  } catch (const RelayFailure& failure) {
    // The status comes from print2, the relay tried last; the time-out at print1 is not what the
    // caller sees.
    EXPECT_EQ(failure.status, 502);
  }
}

TEST_F(RelayClientWithRelays, RefusalsAndBadAddressesDoNotFallOver) {
  // print1 refuses a device without an enrolment token: print2 is not tried.
  try {
    // print2 has a valid token and would have made the room. A 403 is an answer from a working
    // relay, though, and so ends the creation.
    run(RelayRouting::createRoom(enrollments(print1.baseUrl(), print2.baseUrl(), "", token)));
    FAIL() << "no failure";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 403);
  }
  EXPECT_EQ(logLines(print1), (std::vector<std::string>{"POST /v2/rooms 403"}));
  // An empty log, not just the absence of a room: print2 received no request of any kind.
  EXPECT_TRUE(logLines(print2).empty());

  // An endpoint without a usable address ends the creation with its error.
  EXPECT_THROW(run(RelayRouting::createRoom(enrollments("", print2.baseUrl(), token, token))),
               TransferError);
  // A plain http address is refused for this host name, although the cases use http on the
  // loopback address. The failure is thrown before a request goes to the next relay.
  EXPECT_THROW(run(RelayRouting::createRoom(
                   enrollments("http://relay.example", print2.baseUrl(), token, token))),
               TransferError);
  EXPECT_TRUE(logLines(print2).empty());
}

TEST_F(RelayClientWithRelays, AConnectionStaysOnItsRelayWhenItIsDown) {
  Share shared = share();
  RelayClient host{print1.baseUrl(), shared.created.hostToken};
  // This call succeeds, so the connection is known to work and to be bound before the relay goes
  // away.
  run(RelayCalls::jobs(host, shared.created.room));
  print1.stop();
  try {
    run(RelayCalls::jobs(host, shared.created.room));
    FAIL() << "no failure";
  } catch (const NetworkError& error) {
    // This code would allow room creation to move on, as the next check shows. An existing room
    // lives on the relay that made it, so its calls report the error instead of turning to print2.
    EXPECT_EQ(error.code, -1004);
    EXPECT_TRUE(RelayRouting::canTryNext(std::nullopt, error.code));
  }
  EXPECT_TRUE(logLines(print2).empty());
}

TEST_F(RelayClientWithRelays, JoiningEnrolsOnlyAtAKnownRelayWithAToken) {
  auto list = enrollments(print1.baseUrl(), print2.baseUrl(), token, token);
  // The address of the relay to join picks the entry from the list; the entry's place does not
  // matter, and print1 comes first here without being contacted.
  run(RelayRouting::enrollForJoin(list, print2.baseUrl()));
  EXPECT_EQ(logLines(print2), (std::vector<std::string>{"POST /v2/devices/enroll 200"}));
  EXPECT_TRUE(logLines(print1).empty());

  // Another port is another relay; no token, no enrolment.
  run(RelayRouting::enrollForJoin(list, "http://127.0.0.1:" + std::to_string(closedPort())));
  // print2 is in the list this time, but its entry has an empty token, so the join goes on without
  // enrolling and without an error.
  run(RelayRouting::enrollForJoin(enrollments(print1.baseUrl(), print2.baseUrl(), token, ""),
                                  print2.baseUrl()));
  // Still the one line from the first join, so neither of the last two calls reached print2.
  EXPECT_EQ(logLines(print2).size(), 1u);
  EXPECT_TRUE(logLines(print1).empty());

  // A refused enrolment ends the join with its failure.
  EXPECT_THROW(
      run(RelayRouting::enrollForJoin(
          enrollments(print1.baseUrl(), print2.baseUrl(), "wrong-token", ""), print1.baseUrl())),
      RelayFailure);
}

// Takes each pair of calls from the side that writes to the side that reads, so a wrong path, role
// or field name on one side shows up on the other.
TEST_F(RelayClientWithRelays, EveryCallEndToEnd) {
  // Health needs no token and no room, and it names the node, which tells the two relays apart.
  auto health = run(RelayCalls::health(RelayClient{print2.baseUrl(), ""}));
  EXPECT_TRUE(health.ok);
  EXPECT_EQ(health.protocolVersion, 2);
  EXPECT_EQ(health.node, "print2");
  // Enrols on its own, outside the repair that createRoom does after a 403.
  EXPECT_TRUE(run(RelayCalls::enrollDevice(enrolment(print1))).ok);

  Share shared = share();
  const std::string room = shared.created.room;
  RelayClient host{print1.baseUrl(), shared.created.hostToken};
  RelayClient peer{print1.baseUrl(), shared.peerToken};

  const std::string job = Uuid::random().lower();
  sendTwoBlockJob(peer, host, room, job);

  run(RelayCalls::reportStatus(host, room, job,
                               StreamStatusUpload::forPhase("status-1", 1, JobPhase::printing)));
  auto statuses = run(RelayCalls::statuses(peer, room));
  // The host reports and the peer reads; the assertion guards the access to the first entry.
  ASSERT_EQ(statuses.jobs.size(), 1u);
  EXPECT_EQ(statuses.jobs[0].ciphertext, "status-1");
  EXPECT_EQ(statuses.jobs[0].revision, 1);
  run(RelayCalls::cancelJob(peer, room, job, CipherUpload{"cancel", 9, true}));
  // The peer's cancellation reaches the host as a command on the listed job, so the host finds it
  // through the call it already uses to look for work.
  EXPECT_EQ(run(RelayCalls::jobs(host, room)).jobs[0].command, "cancel");
  try {
    // A fresh random id is well formed but names no job, so the request does leave and the 404
    // comes from the relay.
    run(RelayCalls::cancelJob(peer, room, Uuid::random().lower(),
                              CipherUpload{"c", std::nullopt, std::nullopt}));
    FAIL() << "cancel of an unknown job";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 404);
  }

  run(RelayCalls::publishCapability(host, room, CipherUpload{"cap", 4, std::nullopt}));
  EXPECT_EQ(run(RelayCalls::fetchCapability(peer, room)).revision, 4);

  const std::string test = Uuid::random().lower();
  run(RelayCalls::requestConnectionTest(peer, room, ConnectionTestUpload{test, "ask"}));
  EXPECT_EQ(run(RelayCalls::readConnectionTest(host, room)).ciphertext, "ask");
  // The answer carries the id of the question and takes its place: the same read gave the host
  // "ask" and now gives the peer "answer".
  run(RelayCalls::answerConnectionTest(host, room, ConnectionTestUpload{test, "answer"}));
  auto answer = run(RelayCalls::readConnectionTest(peer, room));
  EXPECT_EQ(answer.requestID, test);
  EXPECT_EQ(answer.ciphertext, "answer");

  const std::string session = Uuid::random().lower();
  run(RelayCalls::postSignal(peer, room, StationRole::peer, SignalPacket{session, "offer"}));
  // The role names the writer of the mailbox, not the reader, so the host passes the peer's role
  // to fetch the offer.
  auto signal = run(RelayCalls::readSignal(host, room, StationRole::peer));
  EXPECT_EQ(signal.session, session);
  EXPECT_EQ(signal.ciphertext, "offer");

  // Blocks that may not be sent never leave the computer.
  std::size_t mark = logLines(print1).size();
  // 1048605 is one byte more than the largest sealed block, 1048576 + 28.
  EXPECT_THROW(run(RelayCalls::uploadBlock(peer, room, job, 0, Bytes(1048605, 1))), TransferError);
  // 38 bytes are a valid size, as the second block of the job shows, so it is the index that is
  // refused here.
  EXPECT_THROW(run(RelayCalls::uploadBlock(peer, room, job, 1024, Bytes(38, 1))), TransferError);
  // The job id becomes part of the request path, so text that is not an id must be stopped before
  // an address is built from it.
  EXPECT_THROW(run(RelayCalls::uploadBlock(peer, room, "../x", 0, Bytes(38, 1))), TransferError);
  EXPECT_EQ(logLines(print1).size(), mark);

  run(RelayCalls::deleteRoom(host, room));
  // The second deletion proves the first: the relay no longer knows the room and answers 404.
  try {
    run(RelayCalls::deleteRoom(host, room));
    FAIL() << "room still there";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 404);
  }
}

TEST_F(RelayClientWithRelays, ConnectionsAreReused) {
  Share shared = share();
  RelayClient host{print1.baseUrl(), shared.created.hostToken};
  // Binds the token and leaves a connection open before the counter is read, so the twenty calls
  // that follow have nothing new to set up.
  run(RelayCalls::jobs(host, shared.created.room));
  std::uint64_t before = RelaySession::shared().connectionsOpened();
  for (int i = 0; i < 20; ++i) run(RelayCalls::jobs(host, shared.created.room));
  // The counter belongs to the session shared by the whole process, so it is compared with its
  // earlier value and not with a fixed number.
  EXPECT_EQ(RelaySession::shared().connectionsOpened(), before);
}

// A relay whose certificate this computer does not trust is refused, and that
// refusal is not a reason to try the next relay.
void expectUntrusted(const RelayProcess& relay) {
  // rfind with position 0 tests for the prefix. Over plain http the health call would succeed and
  // say nothing about certificates.
  ASSERT_EQ(relay.baseUrl().rfind("https://", 0), 0u);
  try {
    run(RelayCalls::health(RelayClient{relay.baseUrl(), ""}));
    FAIL() << "untrusted certificate accepted";
  } catch (const NetworkError& error) {
    EXPECT_EQ(error.code, -1200);
    // Unlike a relay that cannot be reached, where the same function allows the next one, a
    // certificate failure must end the attempt.
    EXPECT_FALSE(RelayRouting::canTryNext(std::nullopt, error.code));
  }
}

TEST(RelayClientTls, AnUntrustedCertificateIsASecureConnectionFailure) {
  test::TempFolder folder("kv-tls");
  test::TestCertificates certificates(folder.path());
  // The two certificates fail for different reasons: one has no authority behind it, the other has
  // one that is unknown here. Each gets a relay of its own.
  for (const auto& pair : {certificates.selfSignedServer(), certificates.signedServer()}) {
    RelayProcess relay({"--tls-cert", pair.certificate, "--tls-key", pair.key});
    expectUntrusted(relay);  // the test authority is trusted nowhere out here
  }
}

// Inside a mount namespace whose system CA bundle trusts the test authority:
// one job's round trip, every call over TLS to a relay with a certificate of
// that authority, and a self-signed relay still refused.
TEST(RelayClientTrustedTls, OneJobsRoundTripOverTls) {
  // In an ordinary run the test authority is not trusted, so the case skips itself; the test that
  // enters the namespace selects it by suite name.
  if (!test::TestCertificates::insideTrustedNamespace()) GTEST_SKIP() << "runs inside only";
  // This suite does not use the fixture, so it has to set the memory store itself.
  ConnectionVault::useStore(std::make_shared<test::MemorySecretStore>());
  test::TestCertificates certificates(test::TestCertificates::sharedFolder());
  auto pair = certificates.signedServer();
  RelayProcess relay({"--tls-cert", pair.certificate, "--tls-key", pair.key});
  // Checked first, because the later calls would succeed over plain http just as well.
  ASSERT_EQ(relay.baseUrl().rfind("https://127.0.0.1:", 0), 0u);

  EXPECT_TRUE(run(RelayCalls::health(RelayClient{relay.baseUrl(), ""})).ok);
  RelayClient enrolment{relay.baseUrl(), RelayProcess::testEnrollmentToken()};
  auto created = run(RelayCalls::createRoom(enrolment));  // enrols, then retries
  const std::string room = created.room;
  auto peerToken = run(RelayCalls::claimRoom(RelayClient{relay.baseUrl(), ""}, room,
                                             ClaimRequest{created.invitation}))
                       .peerToken;
  RelayClient host{relay.baseUrl(), created.hostToken};
  RelayClient peer{relay.baseUrl(), peerToken};

  run(RelayCalls::publishCapability(host, room, CipherUpload{"cap", 1, std::nullopt}));
  EXPECT_EQ(run(RelayCalls::fetchCapability(peer, room)).revision, 1);
  const std::string job = Uuid::random().lower();
  sendTwoBlockJob(peer, host, room, job);
  run(RelayCalls::reportStatus(host, room, job,
                               StreamStatusUpload::forPhase("done", 2, JobPhase::completed)));
  auto statuses = run(RelayCalls::statuses(peer, room));
  ASSERT_EQ(statuses.jobs.size(), 1u);
  EXPECT_EQ(statuses.jobs[0].ciphertext, "done");
  run(RelayCalls::deleteRoom(host, room));

  // Every call went over TLS to this relay and succeeded, but for the room
  // creation before enrolment, which the client repairs.
  std::vector<std::string> refused;
  auto lines = logLines(relay);
  for (const auto& line : lines) {
    // The status is the last word of a line, and the leading space keeps digits at the end of a
    // path from being taken for it.
    if (!line.ends_with(" 200") && !line.ends_with(" 201") && !line.ends_with(" 204"))
      refused.push_back(line);
  }
  // The case makes 17 calls itself: health, creation, claim, two for the capability, nine for the
  // job, two for its status and the deletion. Enrolment, the repeated creation and the binds come
  // on top.
  EXPECT_GE(lines.size(), 17u);
  // Exactly one refusal is expected, the creation before enrolment; a second entry would mean that
  // some call had been refused and repeated unnoticed.
  EXPECT_EQ(refused, std::vector<std::string>{"POST /v2/rooms 403"});

  auto self = certificates.selfSignedServer();
  // Trusting the test authority must not loosen the check as a whole, so a certificate it did not
  // sign is still refused in the same process.
  RelayProcess untrusted({"--tls-cert", self.certificate, "--tls-key", self.key});
  expectUntrusted(untrusted);
}

TEST(RelayClientTls, OneJobsRoundTripWithATrustedCertificate) {
  test::TempFolder folder("kv-tls");
  test::TestCertificates certificates(folder.path());
  // Runs the suite that skips itself elsewhere. The filter must follow that suite's name, or the
  // round trip over TLS would no longer be tested.
  KV_RUN_TESTS_TRUSTING_TEST_CA(certificates, "RelayClientTrustedTls.*");
}

// Neither room token is bound when the tasks start, so the first calls of several tasks meet at
// the binding as well as at the connections.
TEST_F(RelayClientWithRelays, ConcurrentCallsShareTheSessionSafely) {
  Share shared = share();
  RelayClient host{print1.baseUrl(), shared.created.hostToken};
  RelayClient peer{print1.baseUrl(), shared.peerToken};
  const std::string room = shared.created.room;
  std::uint64_t before = RelaySession::shared().connectionsOpened();
  constexpr int tasks = 12, calls = 6;
  std::atomic<int> succeeded{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t) {
    // Tokens, room and task number are captured by value because the coroutine runs on after its
    // loop pass has ended. The counter is shared by reference, so it is atomic and has to outlive
    // the tasks.
    auto body = [=, &succeeded]() -> asio::awaitable<void> {
      for (int i = 0; i < calls; ++i) {
        // Even tasks act as the host and odd ones as the peer, so two tokens are in use at the
        // same time.
        if (t % 2 == 0)
          co_await RelayCalls::jobs(host, room);
        else
          co_await RelayCalls::statuses(peer, room);
        ++succeeded;
      }
    };
    done.push_back(asio::co_spawn(Runtime::shared().executor(), std::move(body), asio::use_future));
  }
  // Waits for the tasks and throws here what a call inside them threw, so a failure is not lost on
  // another thread.
  for (auto& each : done) each.get();
  // 12 tasks with 6 calls each make 72 successes.
  EXPECT_EQ(succeeded.load(), tasks * calls);
  // At most one connection per call running at the same time.
  EXPECT_LE(RelaySession::shared().connectionsOpened() - before, std::uint64_t{tasks});
}

}  // namespace
}  // namespace kv
