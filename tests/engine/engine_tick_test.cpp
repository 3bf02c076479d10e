// The engine tick and probe tick: the re-entry guard, the order of the work,
// error texts per room, revoked connections, revocation retries and the
// history purge. Passes are stand-ins of the test; the direct transport is the
// real one with relays that do not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "fixtures/FixtureProcess.h"
#include "records/TransferError.h"
#include "transport/DirectTransportTestAccess.h"
#include "transport/NetworkError.h"
#include "transport/RelayFailure.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class Tick : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    hooks_->passStandIn = [this](PrinterConnection connection,
                                 bool printJobs) -> asio::awaitable<void> {
      {
        // The pass is noted before its failure is thrown, so passes() counts failed passes too.
        // The inner block gives the mutex back before the coroutine ends.
        std::lock_guard lock(mutex_);
        passes_.push_back({connection.id, printJobs});
        auto failure = failures_.find(connection.id);
        // A null pointer counts as no failure: failWith(room, nullptr) lifts an earlier one, and
        // std::rethrow_exception must not be called with null.
        if (failure != failures_.end() && failure->second) std::rethrow_exception(failure->second);
      }
      co_return;
    };
  }
  void failWith(const std::string& room, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failures_[room] = failure;
  }
  std::vector<std::pair<std::string, bool>> passes() {
    // Hands out a copy made under the lock, so a test can compare it while a pass in the
    // background may still add to the list.
    std::lock_guard lock(mutex_);
    return passes_;
  }
  // Starts an engine call without waiting for it.
  template <class T>
  std::future<T> background(asio::awaitable<T> call) {
    // The awaitable can only be moved, hence the mutable lambda that gives it away once. The
    // future's destructor waits for the call to end, so a test has to release its hold before the
    // future goes out of scope.
    return std::async(std::launch::async,
                      [call = std::move(call)]() mutable { return runBlocking(std::move(call)); });
  }

  // Waits until count() reaches n; then lets everything the engine queued run.
  bool waitUntilArrived(const std::function<std::size_t()>& count, std::size_t n) {
    // At least n is enough to stop waiting, so callers that need an exact number compare the count
    // afterwards. A start that comes too many has had its turn by then, because the overview call
    // goes through the engine behind it.
    bool reached = waitUntil([&] { return count() >= n; }, 10s);
    runBlocking(engine_->overview());
    return reached;
  }

  // Guards the two members below: the engine's passes touch them while the test's thread reads or
  // fills them.
  std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> passes_;
  std::map<std::string, std::exception_ptr> failures_;
};

TEST_F(Tick, EveryActiveConnectionGetsItsDirectTickAndPassInListOrder) {
  auto host = makeConnection(StationRole::host);
  auto revoked = makeConnection(StationRole::peer);
  // The revoked connection stands between the two active ones, so the expected list shows both
  // that it is skipped and that the order survives the gap.
  revoked.revoked = true;
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({host, revoked, peer});
  runBlocking(engine.tick());
  // The flag is true because a tick's passes may print; those of a probe tick carry false.
  std::vector<std::pair<std::string, bool>> expected{{host.id, true}, {peer.id, true}};
  EXPECT_EQ(passes(), expected);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, host.id), 1u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, peer.id), 1u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, revoked.id), 0u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::pass, revoked.id), 0u);
  EXPECT_FALSE(Access::ticking(engine));
}

TEST_F(Tick, ASecondTickWhileOneWaitsReturnsAtOnce) {
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({peer});
  hooks_->arm(EngineHold::pass);
  auto first = background(engine.tick());
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::pass, 10s));
  EXPECT_TRUE(Access::ticking(engine));
  // Without the guard this call would reach the armed hold as well and the test would hang here.
  // The counts of 1 below add that it did not get as far as a direct tick either.
  runBlocking(engine.tick());
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick), 1u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::pass), 1u);
  hooks_->release(EngineHold::pass);
  first.get();
  EXPECT_EQ(passes().size(), 1u);
  EXPECT_FALSE(Access::ticking(engine));

  // The guard has to be given back when the first tick ends; otherwise this one would return
  // without a pass and the count would stay at 1.
  runBlocking(engine.tick());
  EXPECT_EQ(passes().size(), 2u);
}

TEST_F(Tick, AProbeTickIsNotStoppedByARunningTick) {
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({peer});
  hooks_->arm(EngineHold::pass);
  auto tick = background(engine.tick());
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::pass, 10s));
  auto probe = background(engine.probeTick(false));
  // Waits for two passes held at the same time: the tick's own and the probe's, which got there
  // although the tick is still running.
  EXPECT_TRUE(hooks_->waitHeld(EngineHold::pass, 10s, 2));
  hooks_->release(EngineHold::pass);
  tick.get();
  probe.get();
  std::vector<std::pair<std::string, bool>> expected{{peer.id, true}, {peer.id, false}};
  // Both passes are released together, so either may be noted first. Sorting both lists takes the
  // order out of the comparison.
  auto seen = passes();
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

TEST_F(Tick, AFailedPassBecomesTheRoomsTextAndACleanPassClearsIt) {
  auto transfer = makeConnection(StationRole::peer);
  auto relay = makeConnection(StationRole::host);
  auto network = makeConnection(StationRole::peer);
  auto system = makeConnection(StationRole::host);
  auto clean = makeConnection(StationRole::peer);
  auto& engine = start({transfer, relay, network, system, clean});
  failWith(transfer.id, std::make_exception_ptr(TransferError("Kein lokaler Zieldrucker.")));
  failWith(relay.id, std::make_exception_ptr(RelayFailure(503, "Wartung")));
  failWith(network.id, std::make_exception_ptr(NetworkError(-1004, 7)));
  failWith(system.id, std::make_exception_ptr(std::runtime_error("Datei fehlt")));
  // The clean room starts with an old text, so its absence later proves that a pass without
  // failure deletes it.
  Access::plantError(engine, clean.id, "alter Fehler");

  runBlocking(engine.tick());
  auto errors = Access::errors(engine);
  // Five rooms less the clean one. The size is compared before the lookups because operator[]
  // would add an entry for a room that has none.
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[transfer.id], "Kein lokaler Zieldrucker.");
  EXPECT_EQ(errors[relay.id], "Kestrovane: Wartung (503)");
  EXPECT_EQ(errors[network.id], NetworkError(-1004, 7).what());
  EXPECT_EQ(errors[system.id], "Datei fehlt");
  EXPECT_FALSE(errors.contains(clean.id));
  EXPECT_EQ(passes().size(), 5u) << "a failure does not end the tick";
  EXPECT_EQ(runBlocking(engine.overview()).errors, errors);

  // The room's next pass succeeds. The probe tick clears its text just as a tick would, while the
  // three other rooms fail again and keep theirs.
  failWith(transfer.id, nullptr);
  runBlocking(engine.probeTick(false));
  EXPECT_FALSE(Access::errors(engine).contains(transfer.id));
  EXPECT_EQ(Access::errors(engine).size(), 3u);
}

TEST_F(Tick, APassCutShortByItsConnectionsRemovalLeavesNoText) {
  auto removed = makeConnection(StationRole::peer);
  auto revoked = makeConnection(StationRole::host);
  auto active = makeConnection(StationRole::peer);
  auto& engine = start({removed, revoked, active});
  for (const auto& connection : {removed, revoked, active})
    failWith(connection.id, std::make_exception_ptr(RelayFailure(404, "Raum nicht gefunden")));
  Access::plantError(engine, removed.id, "alter Fehler");
  // While each of the first two passes waits, the user removes the printer or
  // the host withdraws the share; the pass then fails on the room's end.
  auto failing = hooks_->passStandIn;
  hooks_->passStandIn = [this, failing, removedID = removed.id, revokedID = revoked.id](
                            PrinterConnection connection, bool printJobs) -> asio::awaitable<void> {
    // The removal happens inside the tick's own pass. It takes the planted text with it, and the
    // failure that follows must not write a new one.
    if (connection.id == removedID) co_await engine_->removeConnection(removedID);
    if (connection.id == revokedID) {
      Access::changeConnectionsHere(*engine_, [&](std::vector<PrinterConnection>& list) {
        for (auto& each : list)
          if (each.id == revokedID) each.revoked = true;
      });
    }
    co_await failing(connection, printJobs);
  };
  runBlocking(engine.tick());
  // The three passes fail in the same way, so the missing texts come from the state of the
  // connection and not from the kind of failure: the active room does get its text.
  EXPECT_EQ(passes().size(), 3u);
  auto errors = Access::errors(engine);
  EXPECT_FALSE(errors.contains(removed.id)) << "the removal forgot the room's text for good";
  EXPECT_FALSE(errors.contains(revoked.id));
  EXPECT_EQ(errors[active.id], "Kestrovane: Raum nicht gefunden (404)");
}

TEST_F(Tick, FailureTextsByKind) {
  EXPECT_EQ(PrintEngine::describe(std::make_exception_ptr(TransferError("Text."))), "Text.");
  EXPECT_EQ(PrintEngine::describe(std::make_exception_ptr(RelayFailure(404, "Raum fehlt"))),
            "Kestrovane: Raum fehlt (404)");
  // An int is no std::exception and has no what(), so the general text has to serve.
  EXPECT_EQ(PrintEngine::describe(std::make_exception_ptr(42)), EngineText::unknownFailure);
}

TEST_F(Tick, TheRealPassesFailWithTheirOwnText) {
  hooks_->passStandIn = nullptr;
  auto peer = makeConnection(StationRole::peer);
  auto host = makeConnection(StationRole::host);
  auto& engine = start({peer, host});
  runBlocking(engine.tick());
  auto errors = Access::errors(engine);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_FALSE(Access::ticking(engine));
}

TEST_F(Tick, RevokedConnectionsLeaveTheDirectTransport) {
  auto peer = makeConnection(StationRole::peer);
  auto other = makeConnection(StationRole::peer);
  auto& engine = start({peer, other});
  auto direct = Access::directTransport(engine);
  runBlocking(engine.tick());
  EXPECT_TRUE(DirectTransportTestAccess::session(*direct, peer.id));
  EXPECT_TRUE(DirectTransportTestAccess::session(*direct, other.id));

  // Only the list is exchanged, not the transport, so it is the next tick that has to notice the
  // revocation and drop the session.
  auto revoked = peer;
  revoked.revoked = true;
  Access::plantConnections(engine, {revoked, other});
  runBlocking(engine.tick());
  EXPECT_FALSE(DirectTransportTestAccess::session(*direct, peer.id))
      << "reconcile drops the revoked connection's session";
  EXPECT_TRUE(DirectTransportTestAccess::session(*direct, other.id));
  // Both counts are still those of the first tick: the second gave the revoked connection neither
  // a direct tick nor a pass.
  EXPECT_EQ(hooks_->arrivals(EngineHold::pass, peer.id), 1u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, peer.id), 1u);
}

TEST_F(Tick, AConnectionRevokedWhileAnEarlierPassWaitsGetsNone) {
  auto first = makeConnection(StationRole::host);
  auto second = makeConnection(StationRole::peer);
  auto third = makeConnection(StationRole::host);
  auto& engine = start({first, second, third});
  // The hold is for the first room alone. The later passes run through once it is released, and
  // the list is changed while they are still ahead.
  hooks_->arm(EngineHold::pass, first.id);
  auto tick = background(engine.tick());
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::pass, 10s));
  auto removed = second;
  removed.revoked = true;
  auto added = makeConnection(StationRole::peer);
  Access::plantConnections(engine, {first, removed, third, added});
  hooks_->release(EngineHold::pass);
  tick.get();
  // The tick walks the list it found at its start, so the added connection waits for the next one,
  // yet it looks up each connection again before its turn, so the revoked one drops out.
  std::vector<std::pair<std::string, bool>> expected{{first.id, true}, {third.id, true}};
  EXPECT_EQ(passes(), expected) << "no pass for the revoked one, none yet for the new one";
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, second.id), 0u);
}

TEST_F(Tick, AConnectionRevokedDuringItsDirectTickGetsNoPass) {
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({peer});
  // Stops between the two steps of one connection: the check made before the direct tick has
  // passed, so a second one is needed before the pass.
  hooks_->arm(EngineHold::directTick);
  auto tick = background(engine.tick());
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::directTick, 10s));
  auto revoked = peer;
  revoked.revoked = true;
  Access::plantConnections(engine, {revoked});
  hooks_->release(EngineHold::directTick);
  tick.get();
  EXPECT_TRUE(passes().empty());
}

TEST_F(Tick, AForcedProbeTickSkipsTheDirectTickOfHostsOnly) {
  auto host = makeConnection(StationRole::host);
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({host, peer});
  runBlocking(engine.probeTick(true));
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, host.id), 0u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, peer.id), 1u);
  std::vector<std::pair<std::string, bool>> expected{{host.id, false}, {peer.id, false}};
  EXPECT_EQ(passes(), expected) << "the probe's host pass never prints";

  runBlocking(engine.probeTick(false));
  // The host's first direct tick and the peer's second: without force the probe treats both roles
  // alike.
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, host.id), 1u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::directTick, peer.id), 2u);
}

TEST_F(Tick, RemovedSharesAreRetriedOnlyMoreThanTheSpacingAfterTheLastAttempt) {
  auto removed = makeConnection(StationRole::host);
  removed.revoked = true;
  removed.pendingRevocation = true;
  auto done = makeConnection(StationRole::host);
  done.revoked = true;
  done.pendingRevocation = false;
  auto& engine = start({removed, done});
  // The retry runs beside the tick, which does not wait for it, so its arrivals are polled.
  auto retries = [&] { return hooks_->arrivals(EngineHold::revocationRetry, removed.id); };

  runBlocking(engine.tick());
  EXPECT_TRUE(waitUntilArrived(retries, 1)) << "no attempt yet: at once";
  // Sets the last attempt to the present time t. The tick at t + 30 must do nothing, the one at t
  // + 30.001 must try again.
  Access::plantRevocationAttempt(engine, removed.id, clock_.now());
  clock_.advance(30);
  runBlocking(engine.tick());
  // One arrival is already there, so this returns at once. It is called for its round trip through
  // the engine, which would let a wrongly started retry show up in the next line.
  EXPECT_TRUE(waitUntilArrived(retries, 1));
  EXPECT_EQ(retries(), 1u) << "the tick at exactly 30 s starts nothing";
  clock_.advance(0.001);
  runBlocking(engine.tick());
  EXPECT_TRUE(waitUntilArrived(retries, 2));
  EXPECT_EQ(retries(), 2u);
  EXPECT_EQ(hooks_->arrivals(EngineHold::revocationRetry, done.id), 0u);
  EXPECT_TRUE(passes().empty());
}

// The purge by the setting's value: which jobs a tick leaves.
struct PurgeCase {
  std::optional<std::int64_t> days;
  // The retention the engine is expected to apply, which differs from the setting when that is
  // missing, zero or negative.
  double retention;  // in days
};

class Purge : public Tick, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(Purge, FinishedJobsCreatedBeforeTheCutoffGoWithFileAndBlocks) {
  auto [days, retention] = GetParam();
  if (days) settings_->setInteger("historyRetentionDays", *days);
  double now = clock_.now();
  auto room = Uuid::random().lower();
  // With a retention of 7 days this job was created 604801 s ago, one second past the cutoff, and
  // the next one 604799 s ago, one second within it.
  auto old = makeJob(room, JobPhase::cancelled, now - retention * 86400 - 1);
  auto young = makeJob(room, JobPhase::completed, now - retention * 86400 + 1);
  // A hundred days is beyond the longest retention tested, 90, so only the unfinished phase can
  // keep this job and the next.
  auto ancientUnfinished = makeJob(room, JobPhase::printing, now - 100 * 86400);
  auto ancientQueued = makeJob(room, JobPhase::queued, now - 100 * 86400);
  auto finishedLately = makeJob(room, JobPhase::failed, now - (retention + 10) * 86400);
  finishedLately.report.updatedAt = now - 86400;
  for (const auto& job : {old, young, ancientUnfinished, ancientQueued, finishedLately})
    writeJobFile(job);
  // This block belongs to a job that must survive both the start and the tick. The block of the
  // old job is written after the start, so its disappearance is the tick's doing.
  writeBlock(ancientQueued.id);
  auto& engine = start();
  writeBlock(old.id);
  runBlocking(engine.tick());

  auto jobs = Access::jobs(engine);
  EXPECT_FALSE(jobs.contains(old.id));
  EXPECT_FALSE(std::filesystem::exists(jobFile(old)));
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / old.id));
  EXPECT_TRUE(jobs.contains(young.id));
  EXPECT_TRUE(std::filesystem::exists(jobFile(young)));
  EXPECT_TRUE(jobs.contains(ancientUnfinished.id));
  EXPECT_TRUE(jobs.contains(ancientQueued.id));
  EXPECT_TRUE(std::filesystem::exists(blockFile(ancientQueued.id)));
  EXPECT_FALSE(jobs.contains(finishedLately.id)) << "the age counts from the creation";
}

// No value and 0 both mean 30 days, a negative value is raised to 1, and the others count as they
// are.
INSTANTIATE_TEST_SUITE_P(Retention, Purge,
                         ::testing::Values(PurgeCase{std::nullopt, 30}, PurgeCase{0, 30},
                                           PurgeCase{1, 1}, PurgeCase{-3, 1}, PurgeCase{7, 7},
                                           PurgeCase{90, 90}));

TEST_F(Tick, AJobFileThatCannotBeDeletedLeavesTheTableAnyway) {
  auto job = makeJob(Uuid::random().lower(), JobPhase::completed, clock_.now() - 31 * 86400);
  writeJobFile(job);
  auto& engine = start();
  // The engine has loaded the job by now. A directory with something in it takes the place of its
  // file, and a plain remove fails on that, whatever rights the test runs with.
  std::filesystem::remove(jobFile(job));
  std::filesystem::create_directory(jobFile(job));
  std::ofstream(jobFile(job) / "keep") << "x";
  runBlocking(engine.tick());
  EXPECT_FALSE(Access::jobs(engine).contains(job.id));
}

}  // namespace
}  // namespace kv::test
