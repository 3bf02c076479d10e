// The peer pass against a real relay, the host played by the test with the
// host's token: the capability, uploads (at most two a pass, oldest first,
// only the missing blocks), cancellations and the host's status reports.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/EngineText.h"
#include "engine/RoadTestSupport.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv::test {
namespace {

// A fixture that ticks a peer engine by hand, so nothing moves between two passes unless a test
// does it. Each test queues jobs, runs a pass and then checks two records of it: the job as the
// engine stored it and the lines in the relay's log. Races are staged with holds: arm a point,
// start the pass on another thread, wait until it is held, change the state, release, then collect
// the result. A hold must be armed before the pass starts, and released before its result is
// awaited.
class PeerPass : public RoadTest {
 protected:
  // The fixture owns the engine; the returned reference is good until engine_ is assigned again.
  // The pairing's peer side is its one connection.
  PrintEngine& startPeer() {
    engine_ = PrintEngine::create(root(), {pairing_.peer}, false, peerOptions());
    return *engine_;
  }

  void pass() { Access::peerTick(*engine_, pairing_.peer); }
  // Empty text means the pass went through. The error is described inside the handler because
  // std::current_exception() has nothing to give once the handler is left.
  std::string failedPass() {
    try {
      pass();
    } catch (...) {
      return PrintEngine::describe(std::current_exception());
    }
    return "";
  }
  // Runs a pass on a thread of its own (for hold points).
  std::future<std::string> passInBackground() {
    return std::async(std::launch::async, [this] { return failedPass(); });
  }

  // The host's report for a job, put to the relay as the host would.
  void report(const std::string& id, JobPhase phase, std::int64_t revision,
              std::int64_t sealedRevision = 0, std::string message = {}) {
    JobReport value;
    value.revision = sealedRevision ? sealedRevision : revision;
    value.phase = phase;
    value.message = std::move(message);
    value.updatedAt = clock_.now();
    value.transport = "proxy";
    // The label carries the open revision even when the sealed one differs, so a mismatch lies in
    // the content and not in the label.
    auto sealed =
        TransferCrypto::seal(value, pairing_.host, "status/" + id + "/" + std::to_string(revision));
    runBlocking(RelayCalls::reportStatus(hostRelay(), pairing_.host.id, id,
                                         StreamStatusUpload::forPhase(sealed, revision, phase)));
  }
  // Sealed with the peer's side of the pairing, unlike a report, and labelled with the job's id. A
  // test stores the result in cancelCiphertext to make a cancellation wait for the next pass.
  std::string sealedCancellation(const std::string& id) {
    return TransferCrypto::seal(Cancellation{id, "cancel"}, pairing_.peer, "cancel/" + id);
  }

  // The lines of the relay's log that name the path, in order.
  std::vector<std::string> linesWith(const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream log(relay_.logText());
    for (std::string line; std::getline(log, line);)
      if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
  }
};

TEST_F(PeerPass, TwoJobsAPassOldestFirstEachAnnouncedUploadedAndCommitted) {
  auto& engine = startPeer();
  // Queued out of age order on purpose: ages 1, 30 and 20 must give the order 30, 20, with 1 left
  // over. A pass that followed the order of queueing would take the wrong two.
  auto newest = queue(engine, pairing_.peer, mebibyte + 10, 1);
  auto oldest = queue(engine, pairing_.peer, 2 * mebibyte, 30);
  auto middle = queue(engine, pairing_.peer, 100, 20);

  pass();
  for (const auto& job : {oldest, middle}) {
    auto after = stored(engine, job.id);
    EXPECT_EQ(after.report.phase, JobPhase::atRelay);
    EXPECT_EQ(after.report.transport, "proxy");
    EXPECT_EQ(after.report.revision, 1) << "delivery is not a phase step";
    EXPECT_TRUE(after.uploaded);
    EXPECT_EQ(after.uploadAttempted, true);
    EXPECT_TRUE(after.ciphertext) << "blocks stay until the host has taken the job";
  }
  // The third job is untouched by the first pass, not merely unfinished: not even an attempt is
  // noted.
  EXPECT_EQ(stored(engine, newest.id).report.phase, JobPhase::queued);
  EXPECT_FALSE(stored(engine, newest.id).uploadAttempted);

  ASSERT_EQ(logged(relay_, "GET /v2/rooms/" + pairing_.peer.id + "/statuses"), 1u);
  auto room = "/v2/rooms/" + pairing_.peer.id;
  // The full sequence, compared as a whole, so an extra call or a swapped one fails too. 2 MiB
  // makes exactly two blocks, 0 and 1, with no empty third; 100 bytes make one. The statuses are
  // read once for the room, after both deliveries.
  std::vector<std::string> expected{
      "POST " + room + "/bind 200",  // the peer's first call in this room
      "GET " + room + "/capability 200",
      "PUT " + jobPath(oldest.id) + " 200",
      "GET " + jobPath(oldest.id) + "/missing 200",
      "PUT " + jobPath(oldest.id) + "/chunks/0 200",
      "PUT " + jobPath(oldest.id) + "/chunks/1 200",
      "POST " + jobPath(oldest.id) + "/commit 200",
      "PUT " + jobPath(middle.id) + " 200",
      "GET " + jobPath(middle.id) + "/missing 200",
      "PUT " + jobPath(middle.id) + "/chunks/0 200",
      "POST " + jobPath(middle.id) + "/commit 200",
      "GET " + room + "/statuses 200",
  };
  auto lines = linesWith(room + "/");
  // Claim calls are no part of the delivery being checked, and left in they would break the exact
  // comparison.
  std::erase_if(lines, [](const std::string& line) { return line.find("/claim ") != line.npos; });
  EXPECT_EQ(lines, expected) << relay_.logText();

  // The job left over is now first in line. Its size of 1 MiB + 10 bytes needs a second block for
  // the last ten bytes, hence chunk 1.
  pass();
  EXPECT_EQ(stored(engine, newest.id).report.phase, JobPhase::atRelay);
  EXPECT_EQ(logged(relay_, "PUT " + jobPath(newest.id) + "/chunks/1 200"), 1u);
}

TEST_F(PeerPass, OnlyTheBlocksTheRelayLacksAreSent) {
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 3 * mebibyte + 5);  // four blocks
  // Blocks 0 and 2 are already there, as an interrupted earlier upload left them.
  auto manifest =
      TransferCrypto::open<FileManifest>(*job.ciphertext, pairing_.peer, "job/" + job.id);
  runBlocking(RelayCalls::announceJob(
      peerRelay(), pairing_.peer.id, job.id,
      StreamManifestUpload{*job.ciphertext, manifest.size, manifest.chunks}));
  // A second store on the engine's folder reads the very blocks the engine would send, so the
  // relay ends up with a consistent set.
  FilePayloadStore store(root(), clock_.clock());
  for (int index : {0, 2})
    runBlocking(RelayCalls::uploadBlock(peerRelay(), pairing_.peer.id, job.id, index,
                                        store.readBlock(job.id, index)));

  pass();
  EXPECT_EQ(logged(relay_, "POST " + jobPath(job.id) + "/commit 200"), 1u);
  // One log line per block: 0 and 2 come from the test's own uploads, 1 and 3 from the pass. A
  // second line for 0 or 2 would mean the pass had sent them again. The space closing the search
  // text keeps the index from matching a longer one.
  for (int index = 0; index < 4; ++index)
    EXPECT_EQ(count(relay_.logText(), jobPath(job.id) + "/chunks/" + std::to_string(index) + " "),
              1u)
        << index;
  EXPECT_EQ(stored(engine, job.id).report.phase, JobPhase::atRelay);
}

TEST_F(PeerPass, AnInterruptedUploadResumesWithWhatIsMissing) {
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 4 * mebibyte + 1);  // five blocks
  // The fault strikes once: the same block is refused in the first pass and accepted in the
  // second.
  relay_.injectFault("PUT", "/chunks/3", 503);
  EXPECT_TRUE(failedPass().ends_with("(503)"));
  auto after = stored(engine, job.id);
  // A failed upload leaves the job queued, which is what lets the next pass pick it up;
  // uploadAttempted records that the relay may already hold part of it.
  EXPECT_EQ(after.report.phase, JobPhase::queued);
  EXPECT_EQ(after.uploadAttempted, true);
  EXPECT_FALSE(after.uploaded);

  pass();
  EXPECT_EQ(logged(relay_, "POST " + jobPath(job.id) + "/commit 200"), 1u);
  // Counted over both passes, so a block that got through before the failure must not be repeated
  // after it. Block 3 is left out, having one refused and one accepted line.
  for (int index : {0, 1, 2, 4})
    EXPECT_EQ(count(relay_.logText(), jobPath(job.id) + "/chunks/" + std::to_string(index) + " "),
              1u)
        << index;
  EXPECT_EQ(count(relay_.logText(), jobPath(job.id) + "/chunks/3 503"), 1u);
  EXPECT_EQ(count(relay_.logText(), jobPath(job.id) + "/chunks/3 200"), 1u);
  EXPECT_EQ(count(relay_.logText(), "PUT " + jobPath(job.id) + " 200"), 2u)
      << "the manifest is put again";
  EXPECT_EQ(stored(engine, job.id).report.phase, JobPhase::atRelay);
}

TEST_F(PeerPass, AJobTheHostHasTakenGoesToTheRelayWithoutBlocks) {
  std::vector<JobPhase> written;
  // The final state cannot show that the job was ever atRelay, since the same pass goes on to
  // store the host's report over it. The hook keeps the phase of each write for that check.
  hooks_->jobWritten = [&written](const StoredPrintJob& job) {
    written.push_back(job.report.phase);
  };
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 2 * mebibyte);
  // The first pass announces the job but gets no block across, so a later delivery without blocks
  // can only rest on the host having taken it.
  relay_.injectFault("PUT", "/chunks/0", 503);
  EXPECT_FALSE(failedPass().empty());
  report(job.id, JobPhase::received, 2);  // the host took it (consumed)

  pass();
  EXPECT_EQ(count(relay_.logText(), "/chunks/0 200"), 0u);
  EXPECT_EQ(count(relay_.logText(), "/commit"), 0u);
  EXPECT_NE(std::find(written.begin(), written.end(), JobPhase::atRelay), written.end());
  auto after = stored(engine, job.id);
  EXPECT_TRUE(after.uploaded);
  EXPECT_EQ(after.report.phase, JobPhase::received) << "then the host's report, taken at stage 4";
  EXPECT_EQ(after.lastRemoteRevision, 2);
}

TEST_F(PeerPass, ACancellationWhileABlockWaitsStopsTheUploadAndGoesOutInTheSamePass) {
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 3 * mebibyte);
  // At this hold the job is announced but none of its blocks is sent. That is why the relay knows
  // the job and answers the cancellation with 200, while no chunk line may appear.
  hooks_->arm(EngineHold::blockUpload, job.id);
  auto running = passInBackground();
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::blockUpload, 10s));
  // The loopback printer's remote cancel: the phase stays, a sealed cancellation is stored.
  auto cancelled = stored(engine, job.id);
  cancelled.cancelCiphertext = sealedCancellation(job.id);
  // The pass is holding an older copy of this job. It has to look at the stored one again before
  // sending, or it would upload a cancelled job.
  Access::save(engine, cancelled);
  hooks_->release(EngineHold::blockUpload);
  EXPECT_EQ(running.get(), "");

  EXPECT_EQ(logged(relay_, "PUT " + jobPath(job.id) + "/cancel 200"), 1u);
  EXPECT_EQ(count(relay_.logText(), "/chunks/"), 0u);
  EXPECT_EQ(count(relay_.logText(), "/commit"), 0u);
  auto after = stored(engine, job.id);
  // Sending the cancellation does not end the job here: phase and revision stay as they were, and
  // just cancelUploaded changes.
  EXPECT_EQ(after.report.phase, JobPhase::queued);
  EXPECT_FALSE(after.uploaded);
  EXPECT_TRUE(after.cancelUploaded);
  EXPECT_EQ(after.report.revision, 1);
}

TEST_F(PeerPass, ACancellationTheRelayKnowsNothingOfEndsOnceAndIsNotPutAgain) {
  auto& engine = startPeer();
  auto open = queue(engine, pairing_.peer, 100);
  // The job claims an attempt, yet the relay never got an announcement, so the cancellation is
  // answered with 404.
  open.uploadAttempted = true;
  open.cancelCiphertext = sealedCancellation(open.id);
  Access::save(engine, open);
  // The same 404 for a job that is already completed: the cancellation is used up, but the
  // finished phase and revision 5 must survive.
  auto done = makeJob(pairing_.peer.id, JobPhase::completed, clock_.now());
  done.cancelCiphertext = sealedCancellation(done.id);
  done.report.revision = 5;
  Access::save(engine, done);

  pass();
  // The second pass is the point of the counts below: a cancellation still waiting after its 404
  // would leave a second line.
  pass();
  EXPECT_EQ(logged(relay_, "PUT " + jobPath(open.id) + "/cancel 404"), 1u);
  EXPECT_EQ(count(relay_.logText(), "PUT " + jobPath(done.id) + "/cancel 404"), 1u);
  auto ended = stored(engine, open.id);
  EXPECT_EQ(ended.report.phase, JobPhase::cancelled);
  EXPECT_EQ(ended.report.message, EngineText::cancelStoredNothingAtRelay);
  // Ending the job is a phase step, so the revision goes from 1 to 2, and its ciphertext and
  // blocks are released.
  EXPECT_EQ(ended.report.revision, 2);
  EXPECT_FALSE(ended.ciphertext);
  EXPECT_FALSE(std::filesystem::exists(blockFile(open.id)));
  // The space after the id limits the match to the announcement; the path of the cancellation goes
  // on with a slash.
  EXPECT_EQ(count(relay_.logText(), "PUT " + jobPath(open.id) + " "), 0u)
      << "a job whose cancellation waits is not delivered";
  auto kept = stored(engine, done.id);
  EXPECT_EQ(kept.report.phase, JobPhase::completed);
  EXPECT_EQ(kept.report.revision, 5);
}

TEST_F(PeerPass, ASecondJobCancelledLocallyDuringTheFirstsUploadNeverLeaves) {
  auto& engine = startPeer();
  auto first = queue(engine, pairing_.peer, 100, 10);
  auto second = queue(engine, pairing_.peer, 100, 5);
  // Both jobs fall within one pass, the first being older (10 against 5). Holding the first leaves
  // time to end the second before its turn, so the pass must check its phase again when it gets
  // there.
  hooks_->arm(EngineHold::blockUpload, first.id);
  auto running = passInBackground();
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::blockUpload, 10s));
  Access::setPhase(engine, second.id, JobPhase::cancelled,
                   {.message = std::string(EngineText::cancelledLocally)});
  hooks_->release(EngineHold::blockUpload);
  EXPECT_EQ(running.get(), "");
  EXPECT_EQ(logged(relay_, "POST " + jobPath(first.id) + "/commit 200"), 1u);
  // The bare id is searched for, which covers announcement, blocks, commit and cancellation alike.
  EXPECT_EQ(count(relay_.logText(), second.id), 0u) << relay_.logText();
  auto after = stored(engine, second.id);
  EXPECT_EQ(after.report.phase, JobPhase::cancelled);
  EXPECT_FALSE(after.uploadAttempted);
  EXPECT_FALSE(after.uploaded);
}

TEST_F(PeerPass, HostReportsAreTakenWhenNewerAndReleaseBlocksOnceHandedOff) {
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 100);
  pass();

  report(job.id, JobPhase::sending, 4);
  pass();
  auto after = stored(engine, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::sending);
  // The host's revision replaces the local one outright, here 1 to 4; gaps are fine as long as it
  // is newer.
  EXPECT_EQ(after.report.revision, 4);
  EXPECT_EQ(after.lastRemoteRevision, 4);
  // While the host is still sending, the blocks are kept. They go with the report of pending
  // below.
  EXPECT_TRUE(after.ciphertext);
  EXPECT_TRUE(std::filesystem::exists(blockFile(job.id)));

  report(job.id, JobPhase::pending, 5);
  pass();
  after = stored(engine, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::pending);
  EXPECT_FALSE(after.ciphertext);
  EXPECT_FALSE(std::filesystem::exists(blockFile(job.id)));

  // The same revision again is not opened (this text would not open).
  runBlocking(RelayCalls::reportStatus(
      hostRelay(), pairing_.host.id, job.id,
      StreamStatusUpload::forPhase("bm90IHNlYWxlZA==", 5, JobPhase::printing)));
  pass();
  EXPECT_EQ(stored(engine, job.id).report.phase, JobPhase::pending);

  // A report that says another revision than it was sealed for.
  report(job.id, JobPhase::printing, 6, 7);
  EXPECT_EQ(failedPass(), EngineText::invalidStatusRevision);
  EXPECT_EQ(stored(engine, job.id).lastRemoteRevision, 5);
}

TEST_F(PeerPass, AnExpiredTransferFailsAnUnfinishedJobButNotAFinishedOne) {
  auto& engine = startPeer();
  auto waiting = queue(engine, pairing_.peer, 100, 10);
  auto done = queue(engine, pairing_.peer, 100, 5);
  pass();
  report(done.id, JobPhase::completed, 3);
  pass();
  ASSERT_EQ(stored(engine, done.id).report.phase, JobPhase::completed);

  ASSERT_TRUE(relay_.expireJob(pairing_.host.id, waiting.id));
  ASSERT_TRUE(relay_.expireJob(pairing_.host.id, done.id));
  // The 0 just fills the place before the message; the sealed revision is 4 as well. The report is
  // put after the expiry, to show that a finished job still takes news.
  report(done.id, JobPhase::completed, 4, 0, "Fertig");
  pass();
  auto failed = stored(engine, waiting.id);
  EXPECT_EQ(failed.report.phase, JobPhase::failed);
  EXPECT_EQ(failed.report.message, EngineText::transferExpired);
  // Failing is one phase step, 1 to 2. The pass below finds the transfer still expired and must
  // not step again to 3.
  EXPECT_EQ(failed.report.revision, 2);
  EXPECT_FALSE(failed.ciphertext);
  EXPECT_FALSE(std::filesystem::exists(blockFile(waiting.id)));
  auto finished = stored(engine, done.id);
  EXPECT_EQ(finished.report.message, "Fertig") << "its newer report is still taken";
  EXPECT_EQ(finished.lastRemoteRevision, 4);

  pass();
  EXPECT_EQ(stored(engine, waiting.id).report.revision, 2) << "ended once";
}

TEST_F(PeerPass, ATransferTheRelayLetExpireEndsItsJobAndThePassGoesOn) {
  auto& engine = startPeer();
  // Where the relay's 410 meets the delivery: the announcement, the receipt
  // of missing blocks, a block.
  struct Case {
    const char* name;
    std::optional<EngineHold> expireAt;  // none: before the pass
  };
  // The rounds share one engine and one relay, so the log keeps growing and general counts are
  // taken relative to the start of a round.
  for (const auto& each :
       {Case{"announcement", std::nullopt}, Case{"missing blocks", EngineHold::announced},
        Case{"block", EngineHold::blockUpload}}) {
    SCOPED_TRACE(each.name);
    auto expiring = queue(engine, pairing_.peer, mebibyte + 1, 10);
    auto next = queue(engine, pairing_.peer, 100, 5);
    auto statusReads = count(relay_.logText(), "/statuses 200");
    if (!each.expireAt) {
      // An earlier pass announced it and then failed on a block.
      relay_.injectFault("PUT", "/jobs/" + expiring.id + "/chunks/0", 503);
      EXPECT_TRUE(failedPass().ends_with("(503)"));
      ASSERT_TRUE(relay_.expireJob(pairing_.host.id, expiring.id));
      // An expired transfer is an outcome for its job and not an error of the pass, unlike the 503
      // before it, which ended the pass.
      EXPECT_EQ(failedPass(), "");
    } else {
      hooks_->arm(*each.expireAt, expiring.id);
      auto running = passInBackground();
      ASSERT_TRUE(hooks_->waitHeld(*each.expireAt, 10s));
      EXPECT_TRUE(relay_.expireJob(pairing_.host.id, expiring.id));
      hooks_->release(*each.expireAt);
      EXPECT_EQ(running.get(), "");
    }
    auto failed = stored(engine, expiring.id);
    EXPECT_EQ(failed.report.phase, JobPhase::failed);
    EXPECT_EQ(failed.report.message, EngineText::transferExpired);
    EXPECT_EQ(failed.report.revision, 2);
    EXPECT_FALSE(failed.uploaded);
    EXPECT_FALSE(failed.ciphertext);
    EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / expiring.id));
    EXPECT_EQ(stored(engine, next.id).report.phase, JobPhase::atRelay) << "the next job goes on";
    // One more reading in each round. In the first round two passes have run, but the one stopped
    // by the 503 never got as far as the statuses.
    EXPECT_EQ(logged(relay_, "/statuses 200", statusReads + 1), statusReads + 1)
        << "and so do the reports";

    // The number so far differs by round: two in the first, where a failed pass had announced the
    // job already, and one in the others. So it is compared with itself across another pass.
    auto announced = count(relay_.logText(), "PUT " + jobPath(expiring.id) + " ");
    EXPECT_EQ(failedPass(), "");
    EXPECT_EQ(count(relay_.logText(), "PUT " + jobPath(expiring.id) + " "), announced)
        << "an ended job is never announced again";
  }
}

TEST_F(PeerPass, AJobWhoseUploadOutlivedTheRelaysJobLifetimeIsNeverSentAgain) {
  // A relay that lets a transfer expire two seconds after its announcement,
  // and forgets it two seconds later.
  RelayProcess relay({"--job-ttl", "2"});
  auto pairing = pairAtRelay(relay.baseUrl(), "Buero", 18640);
  engine_ = PrintEngine::create(root(), {pairing.peer}, false, peerOptions());
  auto job = queue(*engine_, pairing.peer, 2 * mebibyte);
  // The fixture's pass() uses pairing_, which belongs to the other relay; this one ticks the
  // pairing made here.
  auto peerPass = [&] { return failureText([&] { Access::peerTick(*engine_, pairing.peer); }); };
  auto path = "/v2/rooms/" + pairing.peer.id + "/jobs/" + job.id;
  relay.injectFault("PUT", path + "/chunks/1", 503);
  EXPECT_TRUE(peerPass().ends_with("(503)"));

  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(peerPass(), "");
  auto failed = stored(*engine_, job.id);
  EXPECT_EQ(failed.report.phase, JobPhase::failed);
  EXPECT_EQ(failed.report.message, EngineText::transferExpired);

  // By now the relay has forgotten the transfer and can no longer refuse it as expired. What holds
  // the job back is its own stored end.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(peerPass(), "");
  // One announcement from the pass that failed on block 1 and one that met the expiry; the third
  // pass adds none.
  EXPECT_EQ(count(relay.logText(), "PUT " + path + " "), 2u) << relay.logText();
  EXPECT_EQ(count(relay.logText(), "/commit"), 0u);
  // The whole report is compared, so a changed revision or time would show as well.
  EXPECT_EQ(stored(*engine_, job.id).report, failed.report);
}

TEST_F(PeerPass, ARemovalDuringADeliveryKeepsTheEndItMade) {
  // The waits of a delivery a removal can fall into.
  for (auto point : {EngineHold::announced, EngineHold::blockUpload, EngineHold::delivered}) {
    SCOPED_TRACE(std::string(EngineHooks::name(point)));
    // A removal uses up its connection, so each round gets a pairing, a folder and an engine of
    // its own.
    auto pairing = pairAtRelay(relay_.baseUrl(), "Buero", 18640);
    auto rootFolder = folder_ / ("root-" + std::string(EngineHooks::name(point)));
    engine_ = PrintEngine::create(rootFolder, {pairing.peer}, false, peerOptions());
    auto& engine = *engine_;
    auto job = queue(engine, pairing.peer, mebibyte + 1);

    hooks_->arm(point, job.id);
    auto running = std::async(std::launch::async, [&] {
      return failureText([&] { Access::peerTick(engine, pairing.peer); });
    });
    ASSERT_TRUE(hooks_->waitHeld(point, 10s));
    // This returns while the pass is still held, so a removal must not wait for a running
    // delivery; if it did, the test would hang here.
    runBlocking(engine.removeConnection(pairing.peer.id));
    hooks_->release(point);
    EXPECT_EQ(running.get(), "");

    auto after = stored(engine, job.id);
    EXPECT_EQ(after.report.phase, JobPhase::uncertain);
    EXPECT_EQ(after.report.message, EngineText::removedJobUncertain);
    // This holds even for the last point, delivered: the resumed pass must not write its success,
    // uploaded and the transport, over the end the removal stored.
    EXPECT_FALSE(after.uploaded);
    EXPECT_FALSE(after.report.transport);
  }
}

TEST_F(PeerPass, AnOldQueuedJobStopsEveryPassBeforeCancellationsAndReports) {
  auto& engine = startPeer();
  auto old = queue(engine, pairing_.peer, 100, 10);
  // A queued job without a payload version is what the engine refuses to resend.
  old.payloadVersion.reset();
  Access::save(engine, old);
  // This job would have a cancellation to send in any pass that got that far, so the missing
  // "/cancel" line shows where the pass stopped.
  auto cancelling = makeJob(pairing_.peer.id, JobPhase::atRelay, clock_.now());
  cancelling.uploaded = true;
  cancelling.cancelCiphertext = sealedCancellation(cancelling.id);
  Access::save(engine, cancelling);

  // Twice, because the refusal leaves the old job queued and so the next pass meets it again.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(failedPass(), EngineText::oldJobNotResent);
  EXPECT_FALSE(stored(engine, old.id).uploadAttempted);
  EXPECT_EQ(count(relay_.logText(), "/cancel"), 0u);
  EXPECT_EQ(count(relay_.logText(), "/statuses"), 0u);
}

TEST_F(PeerPass, ARemovalDuringTheStatusReadingKeepsTheEndsItMade) {
  auto& engine = startPeer();
  auto job = queue(engine, pairing_.peer, 100);
  pass();
  // There is a newer report to take, revision 3 against 0; without it the check at the end would
  // prove nothing.
  report(job.id, JobPhase::printing, 3);

  // This hold goes by the connection's id, not a job's, as the statuses are read for the whole
  // room.
  hooks_->arm(EngineHold::statusList, pairing_.peer.id);
  auto running = passInBackground();
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::statusList, 10s));
  // What a removal does: the connection revoked, its unfinished jobs ended.
  auto revoked = pairing_.peer;
  revoked.revoked = true;
  Access::plantConnections(engine, {revoked});
  Access::setPhase(engine, job.id, JobPhase::uncertain,
                   {.message = std::string(EngineText::removedJobUncertain)});
  hooks_->release(EngineHold::statusList);
  EXPECT_EQ(running.get(), "");

  auto after = stored(engine, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::uncertain);
  EXPECT_EQ(after.report.message, EngineText::removedJobUncertain);
  // Still 0, so the report was dropped as a whole: neither its phase nor its revision was noted.
  EXPECT_EQ(after.lastRemoteRevision, 0);
}

TEST_F(PeerPass, TheCapabilityComesWithTheHostsLastSignOfLife) {
  auto& engine = startPeer();
  PrinterCapability capability;
  capability.name = "Büro";
  capability.ipp = Bytes(32, 1);
  // Revision 2 appears three times: in the value, in the label it is sealed under and in the
  // upload. They have to be changed together.
  capability.revision = 2;
  capability.publishedAt = clock_.now();
  runBlocking(RelayCalls::publishCapability(
      hostRelay(), pairing_.host.id,
      CipherUpload{TransferCrypto::seal(capability, pairing_.host, "capability/2"), 2, {}}));
  pass();
  // Compared as a whole value, so each field, the umlaut in the name included, must come through
  // sealing and the relay unchanged.
  EXPECT_EQ(Access::capabilities(engine).at(pairing_.peer.id), capability);
  EXPECT_EQ(Access::lastSeen(engine).count(pairing_.peer.id), 1u);
}

}  // namespace
}  // namespace kv::test
