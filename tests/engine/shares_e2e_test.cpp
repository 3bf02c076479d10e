// Sharing and joining between two engine processes, and the capability that
// flows from the host's printer to the peer, through real relays and a private
// cupsd with a virtual printer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/Json.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"
#include "fixtures/TwoStations.h"
#include "records/PrinterCapability.h"
#include "records/TransferCrypto.h"
#include "records/TransferModels.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using NodeJson = nlohmann::json;

// These tests drive host and peer stations with text commands and judge the outcome from the JSON
// replies, the relay's log and the files on disk. A test calls share() on the host to get the
// room, the code file and the parsed invitation, then lets the peer join through that file. The
// invitation's key is what lets snapshotCapability() open a station's stored snapshot. Relay
// faults are injected right before the command that should meet them, and logged() is used where a
// line may still be on its way.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The relay writes its log line after its reply.
std::size_t logged(RelayProcess& relay, const std::string& part, std::size_t n = 1) {
  // The result of the wait is dropped on purpose of the recount below: after a timeout the
  // caller's expectation fails with the real number. n is a minimum, so more than n matches are
  // returned as they are.
  waitUntil([&] { return count(relay.logText(), part) >= n; }, 5s, 10ms);
  return count(relay.logText(), part);
}

struct Shared {
  std::string room;
  std::string codeFile;
  PairingInvitation invitation;
};

Shared share(EngineStation& host, const std::string& queue = TwoStations::queueName,
             const std::string& name = "Büro") {
  auto answer = host.require("share " + queue + " false " + name);
  Shared shared{answer["room"], answer["codeFile"], {}};
  // Parsing the file instead of the reply gives the tests the same relay and key that a joining
  // peer reads.
  shared.invitation = PairingInvitation::parse(readText(shared.codeFile));
  return shared;
}

// The capability the station holds for the room, opened with the code's key
// from the station's own snapshot file.
PrinterCapability snapshotCapability(EngineStation& station, const Shared& shared) {
  auto snapshot = EncryptedSnapshot::fromJson(
      parseJson(readText(station.root() / "capabilities" / (shared.room + ".json"))));
  // Only the id and the key are filled in; the other fields keep their defaults.
  PrinterConnection keyed;
  keyed.id = shared.room;
  keyed.key = shared.invitation.key;
  // The context string takes the revision stored beside the ciphertext, so a snapshot at revision
  // 3 is opened with "capability/3".
  return TransferCrypto::open<PrinterCapability>(*snapshot.ciphertext, keyed,
                                                 "capability/" + std::to_string(snapshot.revision));
}

TEST(Shares, AShareAndAJoinPairTwoStationsAndTheCapabilityFollowsEveryPublication) {
  // The join's port is the first of the range only where no other test holds one.
  KV_REQUIRE_NETWORK_NAMESPACE();
  // The stations start unpaired because this test makes the room and the pairing itself.
  TwoStations stations({.pair = false});
  auto& host = stations.host();
  auto& peer = stations.peer();
  auto shared = share(host);
  struct stat info {};
  ASSERT_EQ(::stat(shared.codeFile.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. The code carries the room's key,
  // so only the owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  auto hostView = host.overview();
  ASSERT_EQ(hostView["connections"].size(), 1u);
  EXPECT_EQ(hostView["connections"][0]["id"], shared.room);
  // A missing field would read as null, which differs from false, so this also proves that the
  // field is there.
  EXPECT_EQ(hostView["connections"][0]["readOnly"], false) << "stored present";
  EXPECT_EQ(hostView["capabilities"][shared.room]["revision"], 1);
  EXPECT_EQ(hostView.dump().find(readText(shared.codeFile)), std::string::npos);

  peer.require("join " + shared.codeFile);
  auto peerView = peer.overview();
  ASSERT_EQ(peerView["connections"].size(), 1u);
  EXPECT_EQ(peerView["connections"][0]["localPort"], 18640);
  EXPECT_EQ(peerView["connections"][0]["role"], "peer");
  // Joining twice with one code is refused. send() hands back the failed reply so that its error
  // text can be compared.
  EXPECT_EQ(peer.send("join " + shared.codeFile)["error"], "Diese Verbindung existiert bereits.");

  // Two host passes publish revisions 2 and 3; the peer takes the newest.
  host.require("probe-tick false");
  host.require("probe-tick false");
  auto published = snapshotCapability(host, shared);
  // The share itself published revision 1, and the two passes added one each.
  EXPECT_EQ(published.revision, 3);
  EXPECT_EQ(published.settingsVersion, 2);
  EXPECT_GT(published.ipp.size(), 1000u) << "the virtual printer's attributes";
  auto file = host.root() / "capabilities" / (shared.room + ".json");
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  peer.require("probe-tick false");
  peerView = peer.overview();
  EXPECT_EQ(peerView["errors"].size(), 0u) << peerView["errors"].dump();
  EXPECT_EQ(peerView["capabilities"][shared.room]["revision"], 3);
  // Both files are decrypted with the same key and compared as whole capabilities, not just by
  // revision.
  EXPECT_EQ(snapshotCapability(peer, shared), published);
  EXPECT_TRUE(peerView["lastSeen"].contains(shared.room));

  // A restarted host counts on from its snapshot; the list came from its vault.
  host.kill();
  host.start();
  host.require("probe-tick false");
  EXPECT_EQ(snapshotCapability(host, shared).revision, 4);
  peer.require("probe-tick false");
  EXPECT_EQ(peer.overview()["capabilities"][shared.room]["revision"], 4);

  // A refused publication keeps the host's last-seen time; the next one counts on.
  auto seen = host.overview()["lastSeen"][shared.room];
  // The fault hits one publication only. That attempt still uses up revision 5, which is why the
  // pass after it shows 6.
  stations.relay().injectFault("PUT", "/capability", 503);
  host.require("probe-tick false");
  hostView = host.overview();
  EXPECT_EQ(hostView["lastSeen"][shared.room], seen);
  EXPECT_NE(hostView["errors"][shared.room].get<std::string>().find("(503)"), std::string::npos);
  host.require("probe-tick false");
  hostView = host.overview();
  EXPECT_EQ(hostView["capabilities"][shared.room]["revision"], 6);
  EXPECT_GT(hostView["lastSeen"][shared.room].get<double>(), seen.get<double>());
  EXPECT_FALSE(hostView["errors"].contains(shared.room));
}

TEST(Shares, AnUnavailableFirstRelayHandsTheShareToTheSecond) {
  TwoStations stations({.pair = false, .secondRelay = true});
  auto& host = stations.host();

  // A 503 makes the host try its next relay, whereas the 404 injected further down stops the share
  // without trying another.
  stations.relay().injectFault("POST", "/v2/rooms", 503);
  auto shared = share(host);
  EXPECT_EQ(shared.invitation.relay, stations.relay2().baseUrl());
  EXPECT_EQ(host.overview()["connections"][0]["relay"], stations.relay2().baseUrl());

  // Another refusal ends the share at the first relay.
  auto before = logged(stations.relay2(), "POST /v2/rooms 200");
  // The count taken above is the baseline: a further room at the second relay would raise it.
  stations.relay().injectFault("POST", "/v2/rooms", 404);
  auto refused = host.send("share " + std::string(TwoStations::queueName) + " false Büro");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("(404)"), std::string::npos) << refused;
  EXPECT_EQ(logged(stations.relay(), "POST /v2/rooms 404"), 1u);
  EXPECT_EQ(count(stations.relay2().logText(), "POST /v2/rooms 200"), before);

  // The peer joins at the relay the code names.
  stations.peer().require("join " + shared.codeFile);
  EXPECT_EQ(logged(stations.relay2(), "POST /v2/rooms/" + shared.room + "/claim 200"), 1u);
}

TEST(Shares, AFailedFirstPublicationLeavesNoShareAndNoRoom) {
  TwoStations stations({.pair = false});
  auto& host = stations.host();
  auto refused = host.send("share Fehlt false Büro");
  EXPECT_EQ(refused["error"], "Eigenschaften des Zieldruckers nicht verfügbar.");
  stations.relay().injectFault("PUT", "/capability", 503);
  refused = host.send("share " + std::string(TwoStations::queueName) + " false Büro");
  EXPECT_NE(refused["error"].get<std::string>().find("(503)"), std::string::npos) << refused;
  // Both shares had already created a room when they failed, one over the missing printer
  // attributes and one over the refused upload, so two deletions are due.
  EXPECT_EQ(logged(stations.relay(), "DELETE /v2/rooms/", 2), 2u) << stations.relayLog();
  EXPECT_TRUE(host.overview()["connections"].empty());

  EXPECT_EQ(host.send("share Kestrovane_abc false Büro")["error"],
            "Bitte einen echten lokalen Drucker wählen.");
  // The count stays at the two rooms from before, so the last share was refused before it asked
  // the relay for one.
  EXPECT_EQ(count(stations.relayLog(), "POST /v2/rooms 200"), 2u);
}

TEST(Shares, AnExpiredCodeNeverReachesTheRelay) {
  TwoStations stations({.pair = false});
  auto shared = share(stations.host());
  auto& peer = stations.peer();
  // Two days are 172800 seconds, and only the peer's clock moves.
  peer.require("clock-offset " + std::to_string(2 * 86400));
  EXPECT_EQ(peer.send("join " + shared.codeFile)["error"],
            "Verbindungscode ist ungültig oder abgelaufen.");
  EXPECT_EQ(stations.relayLog().find("/claim"), std::string::npos);
  // With the clock back in place the same file works, so the refused attempt did not use up the
  // code.
  peer.require("clock-offset 0");
  peer.require("join " + shared.codeFile);
  EXPECT_EQ(logged(stations.relay(), "/claim 200"), 1u);
}

TEST(SharesOutside, ThePairingRunsInsideANetworkNamespace) {
  ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  // The test is named by a string, so renaming it means changing this text too.
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE(
      "Shares.AShareAndAJoinPairTwoStationsAndTheCapabilityFollowsEveryPublication");
}

}  // namespace
}  // namespace kv::test
