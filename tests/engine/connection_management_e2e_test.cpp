// Connection management between two stations: renaming, removal on either
// side, the retried deletion of a removed share's room, the host's immediate
// withdrawal and pausing a share, each through the node's commands and
// checked in the overviews, the vaults, the storage roots and the relay's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/EngineText.h"
#include "engine/StationChecks.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/TwoStations.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The node's whole refusal text, compared literally, so a change of wording or of the limit of 120
// has to be made here as well.
constexpr const char* nameRule =
    "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.";

// One file per room under the station's root. The removal test first asserts that it exists, so
// that its later absence proves a deletion.
std::filesystem::path snapshotOf(EngineStation& station, const std::string& room) {
  return station.root() / "capabilities" / (room + ".json");
}

// A job's blocks lie in a folder named by the job's id. A job planted with blocks= in its fields
// has this folder until its blocks are released.
std::filesystem::path blocksOf(EngineStation& station, const std::string& job) {
  return station.root() / "payloads" / job;
}

// Waits until the room's deletion that a tick started has ended.
bool retryEnded(EngineStation& host, const std::string& room) {
  // Both conditions are needed: retrying can be false simply because no attempt has begun, and
  // then attempted is still null. From the second attempt on attempted is already set and only
  // retrying tells, so call this after the tick that starts the attempt. It gives up after 20
  // seconds and returns false, which is why callers assert the result.
  return waitUntil(
      [&] {
        auto state = host.require("revocation " + room);
        return !state["attempted"].is_null() && state["retrying"] == false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
}

// The fields are key=value pairs separated by spaces and passed on as they are; without them the
// job has just its room and phase. The result is the new job's id, which jobIn and blocksOf take.
std::string plant(EngineStation& station, const std::string& room, const std::string& phase,
                  const std::string& fields = {}) {
  return station.require("plant-job-with " + room + " " + phase + " " + fields)["job"];
}

// Each refusal is followed by a look at the list, because an error text alone would not show that
// the old name survived. The 120-character name set on the way is the value that all later
// refusals must leave in place.
TEST(ConnectionManagement, RenameTrimsAndRefusesBadNamesRemovedConnectionsAndFailedWrites) {
  TwoStations stations({.printer = false, .persist = true});
  auto& peer = stations.peer();
  const auto& room = stations.room();

  // In the command \s stands for a blank, here two before the name and one after it. The blanks at
  // the edges are trimmed, while those between the words stay.
  peer.require("rename " + room + " \\s\\sDrucker im Flur\\s");
  EXPECT_EQ(connectionIn(peer, room)["name"], "Drucker im Flur");
  EXPECT_EQ(storedConnection(peer, room)["name"], "Drucker im Flur") << "written to the vault";

  peer.require("rename " + room + " " + std::string(120, 'x'));
  EXPECT_EQ(connectionIn(peer, room)["name"], std::string(120, 'x'));
  // The two sides of the rule: 121 characters are one too many, and two blanks are trimmed to an
  // empty name, which is below the minimum of 1. These go through send, since an error is the
  // expected answer.
  for (const auto& bad : {std::string(121, 'y'), std::string("\\s\\s")}) {
    auto answer = peer.send("rename " + room + " " + bad);
    EXPECT_EQ(answer["error"], nameRule) << bad;
  }
  EXPECT_EQ(connectionIn(peer, room)["name"], std::string(120, 'x'));

  // The vault refuses the write: neither list changes.
  peer.require("vault-fault -36");
  // The node's own list is checked while the fault is still armed, the stored one only after it is
  // switched off.
  auto refused = peer.send("rename " + room + " Anderer Name");
  EXPECT_EQ(refused["error"], "Schlüsselbund konnte nicht aktualisiert werden (-36).");
  EXPECT_EQ(connectionIn(peer, room)["name"], std::string(120, 'x'));
  peer.require("vault-fault off");
  EXPECT_EQ(storedConnection(peer, room)["name"], std::string(120, 'x'));

  // Removal keeps the entry in the list and marks it revoked, so its name can still be read below.
  // For renaming, it then counts the same as an id that never existed, and both get the same text.
  peer.require("remove " + room);
  for (const auto& id : {room, std::string("c0ffee00-0000-4000-8000-000000000000")}) {
    auto answer = peer.send("rename " + id + " Neuer Name");
    EXPECT_EQ(answer["error"], EngineText::printerNoLongerConnected) << id;
  }
  EXPECT_EQ(connectionIn(peer, room)["name"], std::string(120, 'x'));
}

// The peer's side is removed and checked first, then the host's. The same command leaves different
// traces: the host's entry waits for the deletion of its room, the peer's does not, and the jobs
// end by how far each one had got.
TEST(ConnectionManagement, RemovalEndsEachSidesUnfinishedJobsAndForgetsTheRoom) {
  TwoStations stations({.persist = true});
  auto& peer = stations.peer();
  auto& host = stations.host();
  const auto& room = stations.room();
  const std::string otherRoom = "0ddba11a-0000-4000-8000-000000000000";

  // The host publishes its printer, the peer takes it (capability, last-seen
  // time, snapshot file); a later pass of the peer fails and leaves its text.
  host.require("tick");
  peer.require("tick");
  // These asserts make sure that each entry the removal has to clear is really there. Without them
  // the checks for absence further down would pass on a station that never had any.
  auto before = peer.overview();
  ASSERT_TRUE(before["capabilities"].contains(room)) << before;
  ASSERT_TRUE(before["lastSeen"].contains(room));
  ASSERT_TRUE(std::filesystem::exists(snapshotOf(peer, room)));
  stations.relay().injectFault("GET", "/v2/rooms/" + room + "/capability", 503);
  peer.require("tick");
  ASSERT_TRUE(peer.overview()["errors"].contains(room)) << "its pass left a text";
  ASSERT_TRUE(peer.require("direct-session " + room)["session"]) << "the peer offers a channel";

  // Planted after the passes, which would work on them.
  auto neverTried = plant(peer, room, "queued", "blocks=2 manifest=true direction=outgoing");
  // The attempted upload decides this job's end: the relay may already have it, so removal can
  // only call it uncertain. The job above was never sent and can be cancelled for certain.
  auto tried = plant(peer, room, "atRelay", "uploadAttempted=true blocks=1 manifest=true");
  auto done = plant(peer, room, "completed");
  auto elsewhere = plant(peer, otherRoom, "queued", "blocks=1");
  auto received = plant(host, room, "received", "blocks=1 manifest=true direction=incoming");
  // A native job id means that the job was already handed to the printing system, so the host
  // cannot promise that nothing gets printed. The received job above has none and ends as
  // cancelled.
  auto created = plant(host, room, "created", "nativeJobID=7 blocks=1");
  auto submitted = plant(host, room, "submitted", "nativeJobID=8");

  peer.require("remove " + room);
  auto connection = connectionIn(peer, room);
  EXPECT_EQ(connection["revoked"], true);
  EXPECT_EQ(connection["pendingRevocation"], false) << "a peer has no room to delete";
  // The two entries are compared whole, so any field that differs between memory and vault fails
  // here, not just the revoked mark.
  EXPECT_EQ(storedConnection(peer, room), connection);

  auto cancelled = jobIn(peer, neverTried);
  EXPECT_EQ(cancelled["report"]["phase"], "cancelled");
  EXPECT_EQ(cancelled["report"]["message"], EngineText::removedJobCancelled);
  // Planted jobs start at revision 1, as the untouched finished job shows below, so 2 means that
  // removal changed the report exactly once.
  EXPECT_EQ(cancelled["report"]["revision"], 2);
  EXPECT_FALSE(cancelled.contains("ciphertext"));
  auto uncertain = jobIn(peer, tried);
  EXPECT_EQ(uncertain["report"]["phase"], "uncertain");
  EXPECT_EQ(uncertain["report"]["message"], EngineText::removedJobUncertain);
  EXPECT_EQ(uncertain["report"]["revision"], 2);
  for (const auto& id : {neverTried, tried})
    EXPECT_FALSE(std::filesystem::exists(blocksOf(peer, id))) << "blocks released";
  // Removal must pass over two kinds of job: those already finished, even in this room, and
  // unfinished ones that belong to another room.
  EXPECT_EQ(jobIn(peer, done)["report"]["revision"], 1) << "a finished job stays as it was";
  EXPECT_EQ(jobIn(peer, elsewhere)["report"]["phase"], "queued") << "another room's job";
  EXPECT_TRUE(std::filesystem::exists(blocksOf(peer, elsewhere)));

  // This overview also serves as the reference for the repeated removal, so it must be taken
  // before that.
  auto overview = peer.overview();
  EXPECT_FALSE(overview["capabilities"].contains(room));
  EXPECT_FALSE(overview["lastSeen"].contains(room));
  EXPECT_FALSE(overview["errors"].contains(room));
  EXPECT_FALSE(std::filesystem::exists(snapshotOf(peer, room)));
  EXPECT_FALSE(peer.require("direct-session " + room)["session"]) << "direct session dropped";

  // Again: nothing changes; a tick gives the removed connection no pass.
  peer.require("remove " + room);
  // A pass for the removed room could bring back its capability, its last-seen time or an error
  // text, and the comparison of the whole overviews would show it.
  peer.require("tick");
  EXPECT_EQ(peer.overview(), overview);

  // The host has taken no part in the peer's removal: its jobs are still unfinished and its share
  // is active until this command.
  host.require("remove " + room);
  EXPECT_EQ(storedConnection(host, room)["pendingRevocation"], true) << "its room is deleted later";
  EXPECT_EQ(jobIn(host, received)["report"]["phase"], "cancelled");
  EXPECT_EQ(jobIn(host, received)["report"]["message"], EngineText::removedJobCancelled);
  EXPECT_FALSE(std::filesystem::exists(blocksOf(host, received)));
  for (const auto& id : {created, submitted}) {
    auto job = jobIn(host, id);
    EXPECT_EQ(job["report"]["phase"], "uncertain") << "it may be printing";
    EXPECT_EQ(job["report"]["message"], EngineText::removedJobUncertain);
    EXPECT_EQ(job["report"]["revision"], 2);
  }
  // Of the two uncertain jobs only this one was planted with blocks, so it alone can show that
  // they are released although the job may still print.
  EXPECT_FALSE(std::filesystem::exists(blocksOf(host, created)));
}

// Each tick starts the room's deletion only when the last attempt began more
// than the spacing ago; the engine's clock is moved instead of waiting.
TEST(ConnectionManagement, ARemovedShareDeletesItsRoomAtTheNextTickAndRetriesAfterTheSpacing) {
  // With a spacing of 10 seconds the attempts fall at clock offsets 0, 11 and 22, each 11 after
  // the one before. The ticks at 0 and 5 in between are too early.
  TwoStations stations(
      {.printer = false, .hostArguments = {"--revocation-spacing", "10"}, .persist = true});
  auto& host = stations.host();
  const auto& room = stations.room();
  const std::string deletion = "DELETE /v2/rooms/" + room + " ";
  // Counts how often the node has started a deletion for this room, whatever came of it. The
  // relay's log could not show an attempt that has not arrived yet.
  auto attempts = [&] { return host.require("arrivals revocation-retry " + room)["arrivals"]; };
  // The status is appended to the request line, so an empty one matches every deletion of the
  // room, whatever its answer.
  auto deletions = [&](const std::string& status) {
    return count(stations.relayLog(), deletion + status);
  };

  host.require("remove " + room);
  EXPECT_EQ(deletions(""), 0u) << "nothing is sent by the removal itself";
  // The fault answers the first deletion only: the room itself survives, and the second attempt
  // reaches the relay's own handling and gets 200.
  stations.relay().injectFault("DELETE", "/v2/rooms/" + room, 500);
  host.require("tick");
  EXPECT_EQ(attempts(), 1);
  ASSERT_TRUE(retryEnded(host, room));
  EXPECT_GE(logged(stations.relay(), deletion + "500"), 1u) << stations.relayLog();
  EXPECT_EQ(storedConnection(host, room)["pendingRevocation"], true);

  host.require("tick");
  host.require("clock-offset 5");
  host.require("tick");
  EXPECT_EQ(attempts(), 1) << "not again within the spacing";

  // The relay deletes the room, but the vault refuses the write: still pending.
  host.require("vault-fault -36");
  // Offsets count from the real time and do not add up: 11 replaces the 5 set before. The last
  // attempt began at 0, so 11 is just past the spacing.
  host.require("clock-offset 11");
  host.require("tick");
  EXPECT_EQ(attempts(), 2);
  ASSERT_TRUE(retryEnded(host, room));
  EXPECT_GE(logged(stations.relay(), deletion + "200"), 1u) << stations.relayLog();
  host.require("vault-fault off");
  // The mark is cleared in memory only once the vault has taken it. Cleared earlier, it would stop
  // the retries while the stored list still calls for one.
  EXPECT_EQ(connectionIn(host, room)["pendingRevocation"], true) << "memory follows the vault";
  EXPECT_EQ(storedConnection(host, room)["pendingRevocation"], true);

  // The room is gone by now: 404 counts as done.
  host.require("clock-offset 22");
  host.require("tick");
  ASSERT_TRUE(retryEnded(host, room));
  EXPECT_GE(logged(stations.relay(), deletion + "404"), 1u) << stations.relayLog();
  EXPECT_EQ(storedConnection(host, room)["pendingRevocation"], false);
  EXPECT_EQ(connectionIn(host, room)["pendingRevocation"], false);

  // An offset of 100 is far past the spacing, so the count staying at 3 can only come from the
  // cleared mark and not from a tick that came too early.
  host.require("clock-offset 100");
  host.require("tick");
  EXPECT_EQ(attempts(), 3) << "nothing left to delete";
}

// What counts as done: any reply that reads as a result (also "ok" false), and
// 404 or 410; other failures keep the deletion pending.
TEST(ConnectionManagement, ARoomDeletionIsDoneOnAnyResultAnd404Or410) {
  // A status of 0 injects nothing and lets the relay delete the room itself. A status without a
  // body injects a plain fault, and one with a body replaces the reply, which allows a 200 whose
  // content is not a result.
  struct Case {
    std::string name;
    int status;
    std::string body;  // empty: the relay's own answer or its injected error
    bool done;
  } cases[] = {
      {"deleted", 0, "", true},
      {"410", 410, "", true},
      {"ok false", 200, R"({"ok":false})", true},
      {"not a result", 200, R"({"deleted":true})", false},
      {"503", 503, "", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // Each case needs a fresh pair of stations, since a finished deletion leaves no room and no
    // mark for the next one.
    TwoStations stations({.printer = false, .persist = true});
    auto& host = stations.host();
    const auto& room = stations.room();
    if (!each.body.empty())
      stations.relay().injectReply("DELETE", "/v2/rooms/" + room, each.status, each.body);
    else if (each.status != 0)
      stations.relay().injectFault("DELETE", "/v2/rooms/" + room, each.status);
    host.require("remove " + room);
    host.require("tick");
    ASSERT_TRUE(retryEnded(host, room));
    std::string answered = each.status == 0 ? "200" : std::to_string(each.status);
    // Makes sure that the intended answer was really given. Otherwise a case that expects the mark
    // to stay could pass because the deletion never reached the relay.
    EXPECT_GE(logged(stations.relay(), "DELETE /v2/rooms/" + room + " " + answered), 1u)
        << stations.relayLog();
    EXPECT_EQ(connectionIn(host, room)["pendingRevocation"], !each.done);
    EXPECT_EQ(storedConnection(host, room)["pendingRevocation"], !each.done);
  }
}

// Unlike removal, revoking deletes the room within the command and marks the share only when that
// succeeds. A failure therefore reaches the caller and leaves nothing to retry.
TEST(ConnectionManagement, RevokeIsTheHostsAndFailsWithTheRelaysTextOrMarksTheShareRevoked) {
  TwoStations stations({.printer = false, .persist = true});
  auto& host = stations.host();
  auto& peer = stations.peer();
  const auto& room = stations.room();

  EXPECT_EQ(peer.send("revoke " + room)["error"], EngineText::revokeOnSharingComputer);
  EXPECT_EQ(count(stations.relayLog(), "DELETE "), 0u) << "nothing sent";
  EXPECT_EQ(connectionIn(peer, room)["revoked"], false);

  // Here a 404 is a failure, although the retried deletion of a removed share takes it as done.
  // The injected reply is used up by this call, so the next revoke reaches the real room.
  stations.relay().injectReply("DELETE", "/v2/rooms/" + room, 404,
                               R"({"error":"Raum nicht gefunden."})");
  EXPECT_EQ(host.send("revoke " + room)["error"], "Kestrovane: Raum nicht gefunden. (404)");
  EXPECT_EQ(connectionIn(host, room)["revoked"], false) << "still active";

  host.require("revoke c0ffee00-0000-4000-8000-000000000000");  // no such share: nothing
  host.require("revoke " + room);
  auto revoked = connectionIn(host, room);
  EXPECT_EQ(revoked["revoked"], true);
  // The field is missing rather than false: it belongs to removal, which leaves the room to be
  // deleted later, while here the room is already gone.
  EXPECT_FALSE(revoked.contains("pendingRevocation"));
  EXPECT_EQ(storedConnection(host, room), revoked);
  EXPECT_GE(logged(stations.relay(), "DELETE /v2/rooms/" + room + " 200"), 1u);

  // The room is gone: the peer's next pass says so, and the host passes it no more.
  peer.require("tick");
  // The tick itself succeeds although the pass for this room failed; the failure shows only as the
  // room's text in the overview.
  EXPECT_EQ(peer.overview()["errors"][room], "Kestrovane: Raum nicht gefunden. (404)");
  EXPECT_EQ(connectionIn(peer, room)["revoked"], false) << "the peer keeps its connection";
  auto passes = host.require("arrivals pass " + room)["arrivals"];
  host.require("tick");
  EXPECT_EQ(host.require("arrivals pass " + room)["arrivals"], passes);
}

// Both directions run through the same steps, pausing first because the share starts active. In
// this way each round really changes the state, and the second also shows that a pause can be
// undone.
TEST(ConnectionManagement, PausingPublishesAtOnceAndThePeerLearnsItWithItsNextPass) {
  TwoStations stations({.persist = true});
  auto& host = stations.host();
  auto& peer = stations.peer();
  const auto& room = stations.room();
  const std::string publication = "PUT /v2/rooms/" + room + "/capability 200";
  const auto document = peer.folder() / "Seite.pdf";
  writeDocument(document, 2000);
  host.require("tick");
  peer.require("tick");
  ASSERT_EQ(peer.overview()["capabilities"][room]["readOnly"], false);

  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "resumed" : "paused");
    // Earlier ticks have already published, so the count is taken before the command and one more
    // is expected. For example, 1 before means that at least 2 are needed.
    auto published = count(stations.relayLog(), publication);
    host.require("set-printing " + room + (enabled ? " true" : " false"));
    EXPECT_GE(logged(stations.relay(), publication, published + 1), published + 1)
        << "without a tick";
    auto hostView = host.overview();
    EXPECT_EQ(hostView["capabilities"][room]["readOnly"], !enabled);
    EXPECT_FALSE(hostView["capabilities"][room].contains("allowedTestJobID"));
    EXPECT_EQ(connectionIn(host, room)["readOnly"], !enabled) << "stored present either way";
    EXPECT_EQ(storedConnection(host, room)["readOnly"], !enabled);

    // Until this pass the peer still holds the old capability, so printing before it would test
    // the previous state.
    peer.require("tick");
    EXPECT_EQ(peer.overview()["capabilities"][room]["readOnly"], !enabled);
    // The peer's printer follows the capability it holds.
    auto printed = peer.send("print " + document.string());
    if (enabled)
      EXPECT_EQ(printed["ok"], true) << printed;
    else
      EXPECT_EQ(printed["error"], EngineText::printerNotReady);
  }
  // The peer knows the room but does not own the share, so it gets the text for a missing share of
  // its own.
  EXPECT_EQ(peer.send("set-printing " + room + " false")["error"], EngineText::noOwnShare);
}

}  // namespace
}  // namespace kv::test
