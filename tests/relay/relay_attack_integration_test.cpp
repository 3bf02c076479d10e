// Attacks on the real kestrovane-relay, each against what a well-behaved
// client must still get meanwhile: health and its room's capability answered,
// the median under 100 ms, nothing refused. The attacks come from other
// loopback addresses and are bounded in count and time (tests/fixtures/
// RelayAttack); bench_relay_attack runs the same against another build.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/RelayAttack.h"

namespace kv::test {
namespace {

using namespace attack;

void expectServed(const Figures& figures) {
  EXPECT_LT(figures.health.median(), 100) << figures.text();
  EXPECT_LT(figures.capability.median(), 100) << figures.text();
  EXPECT_EQ(figures.health.refused, 0) << figures.text();
  EXPECT_EQ(figures.capability.refused, 0) << figures.text();
  EXPECT_GE(figures.health.ms.size(), 10u) << figures.text();
  EXPECT_GE(figures.capability.ms.size(), 10u) << figures.text();
}

long count(const Figures& figures, const std::string& what) {
  auto found = figures.counts.find(what);
  return found == figures.counts.end() ? 0 : found->second;
}

TEST(RelayUnderAttack, IdleConnectionsFromOneOrManyAddressesLockNobodyOut) {
  // 1,100 idle connections from one address, 40 more addresses with 32 each
  // (past the global 1,024), every closed one opened again.
  RelayProcess relay;
  auto figures = connectionFlood(relay, {});
  expectServed(figures);
  EXPECT_GT(count(figures, "closed by the relay"), 1000) << figures.text();
}

TEST(RelayUnderAttack, DeclaredBodiesCostNoMemoryBeforeTheirBytes) {
  // 800 heads declaring 4 MiB with no body, 150 sending 1 MiB of it and
  // stalling: far more than the 64 MiB budget if bodies were filled up front.
  RelayProcess relay({"--max-body-memory", std::to_string(64 << 20), "--request-timeout", "10"});
  auto figures = bodyFlood(relay, {});
  expectServed(figures);
  EXPECT_LT(figures.peakRssMiB, 64 + 64) << figures.text();
}

TEST(RelayUnderAttack, ThrowAwayKeysCostNoNonceMemory) {
  // 30,000 signed requests from keys nobody enrolled, against a table of 20,000.
  RelayProcess relay({"--max-nonces", "20000"});
  auto figures = nonceFlood(relay, {});
  expectServed(figures);
  EXPECT_EQ(count(figures, "status 503"), 0) << figures.text();
  EXPECT_GT(count(figures, "status 403"), 10000) << figures.text();
  // Wrong enrolment tokens: an address is stopped after a few.
  EXPECT_GT(count(figures, "status 429"), 5000) << figures.text();
}

TEST(RelayUnderAttack, OneKeyFillsOnlyItsOwnNonceMemory) {
  RelayProcess relay({"--max-nonces-per-key", "2000"});
  auto figures = ownKeyFlood(relay, 3000, 20);
  expectServed(figures);
  // Setting up its own room took four of the key's 2,000 (enrolment, room,
  // binding, capability).
  EXPECT_EQ(count(figures, "status 200"), 2000 - 4) << figures.text();
  EXPECT_EQ(count(figures, "status 503"), 1000 + 4) << figures.text();
}

TEST(RelayUnderAttack, DescriptorLimitIsRaisedAndKeptBelow) {
  {
    RelayProcess relay({}, {.executable = "", .descriptorLimit = "512:1024"});
    EXPECT_EQ(descriptorLimits(relay.pid()), std::make_pair(1024L, 1024L));
  }
  // At 1,024 descriptors, 1,120 idle connections from 40 addresses, held (not
  // opened again): the relay neither runs out of descriptors nor spins on
  // accept while they wait.
  RelayProcess relay({}, {.executable = "", .descriptorLimit = "1024:1024"});
  auto figures =
      connectionFlood(relay, {.fromOne = 0, .addresses = 40, .perAddress = 28, .reconnects = 0});
  expectServed(figures);
  EXPECT_LT(figures.relayCpuSeconds, 0.25 * figures.seconds) << figures.text();
}

TEST(RelayUnderAttack, OneDeviceCannotTakeEveryRoom) {
  RelayProcess relay;
  auto figures = roomFlood(relay, {});
  expectServed(figures);
  EXPECT_EQ(count(figures, "status 200"), 1 + 50) << figures.text();  // enrolment, then the quota
  EXPECT_EQ(count(figures, "status 429"), 1100 - 50) << figures.text();
  EXPECT_EQ(count(figures, "client's room creation answered 200"), 1) << figures.text();
}

TEST(RelayUnderAttack, RoomsExpireUnclaimedOrIdle) {
  RelayProcess relay({"--claim-ttl", "1", "--room-idle-ttl", "2", "--max-rooms-per-device", "2"});
  const std::string& enrolment = RelayProcess::testEnrollmentToken();
  Share kept, idle;
  makeShare(kept, relay.port());
  makeShare(idle, relay.port());  // another device's share nobody uses
  Device creator;
  auto call = [&](const Device& device, const std::string& method, const std::string& path,
                  const std::string& token, const std::string& body = "") {
    return exchange(relay.port(), "127.0.0.1", device.request(method, path, token, body));
  };
  ASSERT_EQ(call(creator, "POST", "/v2/devices/enroll", enrolment, "{}").status, 200);
  ASSERT_EQ(call(creator, "POST", "/v2/rooms", enrolment, "{}").status, 200);
  auto unclaimed = nlohmann::json::parse(call(creator, "POST", "/v2/rooms", enrolment, "{}").body);
  auto over = call(creator, "POST", "/v2/rooms", enrolment, "{}");
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(nlohmann::json::parse(over.body)["error"], "Zu viele Räume für dieses Gerät.");

  // Unclaimed rooms go with their claim period and give the quota back; the
  // room in use stays while the idle one goes.
  ASSERT_EQ(call(idle.host, "GET", idle.path("/jobs"), idle.hostToken).status, 200);
  auto lastIdleCall = std::chrono::steady_clock::now();
  int created = 0;
  while (std::chrono::steady_clock::now() < lastIdleCall + std::chrono::milliseconds(2500) ||
         (created == 0 &&
          std::chrono::steady_clock::now() < lastIdleCall + std::chrono::seconds(10))) {
    EXPECT_EQ(call(kept.peer, "GET", kept.path("/capability"), kept.peerToken).status, 200);
    if (created == 0 && call(creator, "POST", "/v2/rooms", enrolment, "{}").status == 200)
      ++created;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto gone = call(idle.host, "GET", idle.path("/jobs"), idle.hostToken);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(nlohmann::json::parse(gone.body)["error"], "Raum nicht gefunden.");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(call(Device{}, "POST", "/v2/rooms/" + unclaimed["room"].get<std::string>() + "/claim",
                 "", nlohmann::json{{"invitation", unclaimed["invitation"]}}.dump())
                .status,
            404);
  EXPECT_EQ(call(kept.host, "GET", kept.path("/jobs"), kept.hostToken).status, 200);
}

TEST(RelayUnderAttack, LargeBodiesInOneRoomDoNotHoldUpAnother) {
  RelayProcess relay;
  auto figures = jsonFlood(relay, {});
  expectServed(figures);
  EXPECT_GT(count(figures, "status 400") + count(figures, "status 200"), 16) << figures.text();
}

TEST(RelayUnderAttack, OversizedHeadsGetTheirAnswer) {
  // Heads of 8 MiB: the relay answers 431 and reads on until the client has
  // sent them, so that the client gets to read the answer.
  RelayProcess relay;
  auto figures = oversizedHeads(relay, {});
  expectServed(figures);
  EXPECT_EQ(count(figures, "431 read by the client"), 40) << figures.text();
}

}  // namespace
}  // namespace kv::test
