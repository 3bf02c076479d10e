// Connection management in one process: what a failure in the middle leaves
// (a job write during removal, the vault after the relay deleted the room, the
// capability publication after a pause), and that engines without
// persistence never touch the vault.
#include <fstream>

#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "fixtures/RelayPairing.h"
#include "fixtures/RelayProcess.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv::test {
namespace {

using ConnectionManagement = EngineTest;

// Removal first marks the connection, then ends its jobs and only then clears the room's tables
// and snapshot. A failure in the middle step must leave the first done and the last untouched.
TEST_F(ConnectionManagement, AJobWriteFailingDuringRemovalStopsItThere) {
  auto peer = makeConnection(StationRole::peer);
  auto first = makeJob(peer.id, JobPhase::queued, clock_.now(), 1);
  // The ids fix the order of the table: this one sorts first and fails, so the job starting with
  // ffffffff is never reached. With random ids the second job might be ended before the failure.
  first.id = "00000000-0000-4000-8000-000000000001";
  auto second = makeJob(peer.id, JobPhase::queued, clock_.now(), 2);
  second.id = "ffffffff-0000-4000-8000-000000000002";
  // Once armed, the table's first job cannot be written.
  bool failing = false;
  // The hook recognises the job by its id in the temporary file's name. It holds the flag by
  // reference, so both jobs can still be saved below before the flag is set.
  fileWrites_.beforeRename = [&failing, id = first.id](const std::filesystem::path& temporary) {
    if (failing && temporary.filename().string().find(id) != std::string::npos)
      throw std::runtime_error("disk full");
  };
  auto& engine = start({peer}, true);
  Access::save(engine, first);
  Access::save(engine, second);
  PrinterCapability capability(clock_.clock());
  capability.revision = 3;
  Access::plantCapability(engine, peer.id, capability);
  Access::plantError(engine, peer.id, "Kestrovane: Raum nicht gefunden. (404)");
  std::filesystem::create_directories(root() / "capabilities");
  std::ofstream(root() / "capabilities" / (peer.id + ".json")) << "{}";

  failing = true;
  EXPECT_EQ(failureText([&] { runBlocking(engine.removeConnection(peer.id)); }), "disk full");

  // The mark was set before the first job was written and is not taken back, so the connection
  // counts as removed although its jobs are still queued.
  EXPECT_TRUE(Access::connections(engine)[0].revoked) << "the removal itself stands";
  for (const auto& id : {first.id, second.id})
    EXPECT_EQ(Access::job(engine, id)->report.phase, JobPhase::queued) << id;
  EXPECT_TRUE(Access::capabilities(engine).contains(peer.id)) << "the room's tables stay";
  EXPECT_TRUE(Access::errors(engine).contains(peer.id));
  EXPECT_TRUE(std::filesystem::exists(root() / "capabilities" / (peer.id + ".json")));
}

// The second argument of start switches persistence off. The host is paused before it is removed,
// because a revoked share would be refused before its readOnly could change.
TEST_F(ConnectionManagement, WithoutPersistenceEveryChangeStaysInMemory) {
  auto host = makeConnection(StationRole::host);
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({host, peer}, false);
  runBlocking(engine.renameConnection(peer.id, "Flur"));
  // The failed publication does not undo the pause: readOnly is still true at the end.
  EXPECT_ANY_THROW(runBlocking(engine.setPrintingEnabled(host.id, false)))
      << "no printer to publish";
  runBlocking(engine.removeConnection(peer.id));
  runBlocking(engine.removeConnection(host.id));

  auto list = Access::connections(engine);
  EXPECT_EQ(list[1].name, "Flur");
  EXPECT_EQ(list[0].readOnly, true);
  EXPECT_TRUE(list[0].revoked && list[1].revoked);
  EXPECT_EQ(list[0].pendingRevocation, true);
  // The counters catch a write even if it left nothing behind, while the empty items show that
  // nothing was stored.
  EXPECT_EQ(vault_->updates, 0);
  EXPECT_TRUE(vault_->added.empty());
  EXPECT_TRUE(vault_->items.empty());
}

TEST_F(ConnectionManagement, PausingNeedsAnActiveOwnShareAndKeepsTheChangeWhenPublishingFails) {
  auto host = makeConnection(StationRole::host);
  host.allowedTestJobID = "3f2a1c44-0000-4000-8000-000000000000";
  auto removed = makeConnection(StationRole::host);
  removed.revoked = true;
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({host, removed, peer}, true);

  // Three ways of having no active share: a host connection already revoked, a connection in the
  // peer role and an unknown id. All are refused before anything is written.
  for (const auto& id : {removed.id, peer.id, std::string("c0ffee00-0000-4000-8000-000000000000")})
    EXPECT_EQ(failureText([&] { runBlocking(engine.setPrintingEnabled(id, false)); }),
              EngineText::noOwnShare)
        << id;
  EXPECT_EQ(vault_->added.size(), 0u) << "nothing written";

  // No printer answers here, so the publication fails after the change.
  EXPECT_NE(failureText([&] { runBlocking(engine.setPrintingEnabled(host.id, false)); }), "");
  auto stored = ConnectionVault::read<ConnectionVault::Connections>("stations").value();
  // Memory and vault must agree even though the command failed: the change is stored before the
  // publication is tried.
  for (const auto& list : {Access::connections(engine), stored}) {
    EXPECT_EQ(list[0].readOnly, true);
    EXPECT_FALSE(list[0].allowedTestJobID) << "the admission is withdrawn";
  }
  // Resuming fails to publish in the same way and also keeps its change.
  EXPECT_NE(failureText([&] { runBlocking(engine.setPrintingEnabled(host.id, true)); }), "");
  EXPECT_EQ(Access::connections(engine)[0].readOnly, false) << "present, not absent";
}

// The relay's deletion comes before the vault write and cannot be undone, so a failing vault
// leaves a share that looks active but has no room.
TEST_F(ConnectionManagement, RevokingWhenTheVaultFailsLeavesTheListButTheRoomIsGone) {
  RelayProcess relay;
  auto pairing = pairAtRelay(relay.baseUrl(), "Buero", 18640);
  auto& engine = start({pairing.host}, true);
  vault_->updateStatus = -36;
  EXPECT_EQ(failureText([&] { runBlocking(engine.revoke(pairing.host.id)); }),
            "Schlüsselbund konnte nicht aktualisiert werden (-36).");
  EXPECT_FALSE(Access::connections(engine)[0].revoked);
  // The peer's access is used to ask the relay itself, since the host's list still shows the share
  // as active. Only a RelayFailure is caught, so any other exception fails the test.
  try {
    runBlocking(RelayCalls::fetchCapability(RelayClient{pairing.peer.relay, pairing.peer.token},
                                            pairing.peer.id));
    ADD_FAILURE() << "the room still exists";
  } catch (const RelayFailure& failure) {
    EXPECT_EQ(failure.status, 404);
  }
}

}  // namespace
}  // namespace kv::test
