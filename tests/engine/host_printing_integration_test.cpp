// Host printing against a private cupsd whose virtual printer keeps what it
// prints: creation, the check and hand-over of the document, recovery of
// interrupted steps, the CUPS job's status, and the ends made meanwhile.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "base/ScopeGuard.h"
#include "engine/EngineText.h"
#include "engine/RoadTestSupport.h"
#include "engine/TestPdf.h"
#include "fixtures/CupsFixture.h"
#include "printing/PrinterBridge.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv::test {
namespace {

// Takes a job through the host's side of printing and compares the engine's record with what a
// real CUPS scheduler has and has printed. A test starts the host engine, feeds it a document with
// receive(), which needs that engine, and may rewrite the record with plant() to the state an
// interruption would leave. A host tick or process() then does the next step. The scheduler and
// its queues serve the whole suite, so tests count printed files from a starting value and undo
// what they change on a queue.
class HostPrinting : public RoadTest {
 protected:
  static void SetUpTestSuite() {
    startCups().addEverywhereQueue("Buero");
    cups->addFileQueue("Weg");
  }
  static void TearDownTestSuite() { stopCups(); }
  void TearDown() override {
    RoadTest::TearDown();
    // The queue outlives the test, and a CUPS job without a document would stay in it. The result
    // is ignored, as some of these jobs have already ended.
    for (auto native : madeByHand_) KVCancelPrintJob("Buero", native);
  }

  PrintEngine& startHost() {
    engine_ = PrintEngine::create(root(), {pairing_.host}, false, options());
    return *engine_;
  }

  // A job received by the host (manifest, blocks, whole-document check), as
  // either transport delivers it.
  StoredPrintJob receive(const std::string& pdf) {
    // The sender has a payload folder of its own, as on another computer, so the host gets nothing
    // but the sealed manifest and the blocks passed below.
    FilePayloadStore sender(folder_ / "sender", clock_.clock());
    auto id = Uuid::random().lower();
    auto spool = folder_ / (id + ".pdf");
    std::ofstream(spool, std::ios::binary) << pdf;
    auto manifest = sender.prepare(spool, id, "Brief", "application/pdf", PrintOptions{},
                                   pairing_.peer, PrintSender{"Anna", "Laptop"});
    // The text after the key is bound into the seal: the manifest opens only with the same "job/"
    // and id.
    auto sealed = TransferCrypto::seal(manifest, pairing_.peer, "job/" + id);
    runBlocking(engine_->receiveManifest(sealed, id, pairing_.host));
    for (std::int64_t index = 0; index < manifest.chunks; ++index)
      runBlocking(engine_->receiveChunk(sender.readBlock(id, index), index, id, pairing_.host.id));
    // Comes after the last block, because the check of the whole document needs each of them in
    // place.
    runBlocking(engine_->finishReceiving(id, pairing_.host.id, "proxy"));
    return stored(*engine_, id);
  }
  // The same job as a crash would have left it: in `phase`, with a CUPS job
  // made by hand under its title when `native`.
  StoredPrintJob plant(StoredPrintJob job, JobPhase phase, bool native) {
    // Only the record changes. Blocks and manifest stay as received, so the engine finds a job it
    // could go on with.
    job.report.phase = phase;
    if (native) job.report.nativeJobID = makeCupsJob(job.id);
    Access::save(*engine_, job);
    return job;
  }
  std::int32_t makeCupsJob(const std::string& id) {
    // The title carries the job's id. It is the link by which a CUPS job can be found again when
    // its number was not saved.
    auto title = "Kestrovane-" + id;
    auto native = KVCreatePrintJobWithSettings("Buero", title.c_str(), 1, "", "", "", nullptr, 0);
    EXPECT_GT(native, 0);
    // Noted for TearDown, as the job gets no document here and would not end by itself.
    madeByHand_.push_back(native);
    return native;
  }
  void process(const std::string& id) {
    Access::processHostJob(*engine_, id, pairing_.host, "Buero");
  }
  // Gives the job state as IPP numbers it: 3 pending, 4 held, 5 processing, 6 stopped, 7
  // cancelled, 8 aborted, 9 completed. It is 0 when the scheduler no longer knows the job.
  static int cupsState(std::int64_t native) {
    auto status = KVCopyJobStatus("Buero", static_cast<std::int32_t>(native));
    // Read before the status is freed, since the struct must not be used after that.
    int state = status.jobState;
    KVFreeJobStatus(&status);
    return state;
  }
  static int pages(const std::string& file) {
    auto result = cups->runTool({"/usr/bin/pdfinfo", file});
    // The number follows "Pages:" after some spaces, which std::stoi skips. Without such a line
    // the result is -1, which matches no expected count.
    auto at = result.output.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(result.output.substr(at + 6));
  }

  std::vector<std::int32_t> madeByHand_;
};

TEST_F(HostPrinting, AReceivedJobIsPrintedOnceWithAStepForEachPhase) {
  std::vector<std::pair<JobPhase, std::int64_t>> written;
  std::mutex mutex;
  // Called for each saved record, so steps that follow each other within a single tick become
  // visible. The lock is there because the engine may save on a thread of its own.
  hooks_->jobWritten = [&](const StoredPrintJob& job) {
    std::lock_guard lock(mutex);
    written.emplace_back(job.report.phase, job.report.revision);
  };
  auto& host = startHost();
  // The printer keeps the files of earlier tests, so the new one is recognised by the count going
  // up by one.
  auto before = cups->printedFiles("Buero").size();
  // One byte over 2 MiB makes the document span several blocks, so the hand-over has to join them.
  auto job = receive(makePdf("Road", 3, 2 * mebibyte + 1));
  ASSERT_EQ(job.report.revision, 2);

  Access::hostTick(host, pairing_.host, true);
  auto after = stored(host, job.id);
  // CUPS may already be printing when the tick reads the status, so a later phase than submitted
  // is right too.
  EXPECT_GE(after.report.phase.position(), JobPhase(JobPhase::submitted).position());
  ASSERT_TRUE(after.report.nativeJobID);
  // After the hand-over the host needs neither manifest nor blocks, and both are gone.
  EXPECT_FALSE(after.ciphertext);
  EXPECT_FALSE(std::filesystem::exists(blockFile(job.id)));
  {
    // One new revision for each step (a step may write its revision twice).
    std::lock_guard lock(mutex);
    // Revisions are gathered in a set for each phase, so writing one twice counts once. A phase
    // that was skipped yields an empty set and fails the comparison.
    std::map<int, std::set<std::int64_t>> revisions;
    for (auto [phase, revision] : written) revisions[phase.position()].insert(revision);
    for (auto [phase, revision] :
         std::vector<std::pair<JobPhase, std::int64_t>>{{JobPhase::creating, 3},
                                                        {JobPhase::created, 4},
                                                        {JobPhase::sending, 5},
                                                        {JobPhase::submitted, 6}})
      EXPECT_EQ(revisions[phase.position()], std::set<std::int64_t>{revision}) << toString(phase);
  }
  // One report a pass: its last revision, not every step.
  EXPECT_EQ(logged(relay_, "PUT " + jobPath(job.id) + "/status 200", 2), 2u);
  EXPECT_EQ(after.lastRemoteRevision, after.report.revision);

  ASSERT_TRUE(waitUntil(
      [&] {
        // The phase follows CUPS only when a tick asks for the status, so each try has to run one.
        Access::hostTick(host, pairing_.host, true);
        return stored(host, job.id).report.phase == JobPhase::completed;
      },
      60s, 200ms));
  EXPECT_EQ(cupsState(*after.report.nativeJobID), 9);
  ASSERT_TRUE(cups->waitForPrintedFiles("Buero", before + 1, 20s));
  EXPECT_EQ(pages(cups->printedFiles("Buero").back()), 3);
  // Finished: never touched again.
  auto done = stored(host, job.id);
  Access::hostTick(host, pairing_.host, true);
  EXPECT_EQ(stored(host, job.id), done);
}

TEST_F(HostPrinting, ACreationFoundInterruptedEndsUncertainWithoutSending) {
  startHost();
  auto base = receive(makePdf("Wieder", 1, 2000));
  struct Case {
    int cupsJobs;
    std::string message;
  };
  // Only a single match tells which CUPS job is meant, so its number is saved. With none or two
  // the record stays without one. The phase is uncertain in all three cases.
  for (const auto& each : std::vector<Case>{{1, EngineText::recoveredJob},
                                            {0, EngineText::crashDuringCreation},
                                            {2, EngineText::crashDuringCreation}}) {
    auto job = base;
    // A new id gives a new CUPS title, so the jobs made for an earlier case are not found in this
    // one.
    job.id = Uuid::random().lower();
    job = plant(job, JobPhase::creating, false);
    std::int32_t native = 0;
    for (int i = 0; i < each.cupsJobs; ++i) native = makeCupsJob(job.id);
    process(job.id);
    auto after = stored(*engine_, job.id);
    EXPECT_EQ(after.report.phase, JobPhase::uncertain) << each.cupsJobs;
    EXPECT_EQ(after.report.message, each.message);
    if (each.cupsJobs == 1) {
      EXPECT_EQ(after.report.nativeJobID, native);
      // States 3 and 4 are those of a job still waiting, so anything above 4 would mean that the
      // host had touched it.
      EXPECT_LE(cupsState(native), 4) << "neither fed nor cancelled";
    } else {
      EXPECT_FALSE(after.report.nativeJobID);
    }
  }
}

TEST_F(HostPrinting, ACreatedJobGetsItsDocumentInTheSavedCupsJob) {
  startHost();
  auto before = cups->printedFiles("Buero").size();
  // The number of the CUPS job was saved before the interruption and no document has been sent, so
  // going on is possible without the risk of a second print.
  auto job = plant(receive(makePdf("Fortsetzung", 2, 3000)), JobPhase::created, true);
  process(job.id);
  auto after = stored(*engine_, job.id);
  EXPECT_GE(after.report.phase.position(), JobPhase(JobPhase::submitted).position());
  EXPECT_EQ(after.report.nativeJobID, job.report.nativeJobID);
  EXPECT_EQ(KVFindPrintJob("Buero", ("Kestrovane-" + job.id).c_str()), *job.report.nativeJobID)
      << "no second CUPS job";
  ASSERT_TRUE(cups->waitForPrintedFiles("Buero", before + 1, 30s));
  EXPECT_EQ(pages(cups->printedFiles("Buero").back()), 2);
}

TEST_F(HostPrinting, AnInterruptedHandOverIsNeverRepeated) {
  startHost();
  // In this phase part or all of the document may already be with CUPS. Sending it again could
  // print it twice, so the job ends uncertain.
  auto job = plant(receive(makePdf("Halb", 1, 2000)), JobPhase::sending, true);
  process(job.id);
  auto after = stored(*engine_, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::uncertain);
  EXPECT_EQ(after.report.message, EngineText::interruptedHandOver);
  EXPECT_EQ(after.report.nativeJobID, job.report.nativeJobID);
  EXPECT_LE(cupsState(*job.report.nativeJobID), 4) << "neither written to nor cancelled";
  // The whole record is compared, revision included: a second run must not even write it again.
  process(job.id);
  EXPECT_EQ(stored(*engine_, job.id), after);
}

TEST_F(HostPrinting, ADocumentThatFailsItsCheckIsNeverStreamed) {
  startHost();
  auto pdf = makePdf("Prüfung", 2, 2 * mebibyte + 100);
  struct Case {
    std::string what;
    std::function<void(StoredPrintJob&)> spoil;
  };
  std::vector<Case> cases{
      {"flipped byte",
       [&](StoredPrintJob& job) {
         // Flips one bit of byte 500 in the second block and leaves its length alone. The position
         // is set again before writing because the read has moved it, and because a file stream
         // needs a seek between reading and writing.
         auto file = blockFile(job.id, 1);
         std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(500);
         char c = 0;
         io.read(&c, 1);
         io.seekp(500);
         c ^= 0x10;
         io.write(&c, 1);
       }},
      {"missing block",
       [&](StoredPrintJob& job) { std::filesystem::remove(blockFile(job.id, 2)); }},
      {"other size",
       [&](StoredPrintJob& job) {
         // The manifest is sealed again with the right key after the change, so it opens without
         // error and the wrong size is left for the check to find.
         auto manifest =
             TransferCrypto::open<FileManifest>(*job.ciphertext, pairing_.host, "job/" + job.id);
         manifest.size -= 1;
         job.ciphertext = TransferCrypto::seal(manifest, pairing_.host, "job/" + job.id);
       }},
      {"seven days old", [&](StoredPrintJob&) { clock_.advance(604800); }},
  };
  for (const auto& each : cases) {
    // The last case moves the clock on by 604800 s, which is 7 times 86400. Each job has to be
    // received at the present time.
    clock_.set(Clock::systemNow());
    auto job = receive(pdf);
    // Spoiling comes before plant(), which saves the record: a changed manifest would otherwise
    // not reach the engine.
    each.spoil(job);
    job = plant(job, JobPhase::created, true);
    process(job.id);
    auto after = stored(*engine_, job.id);
    EXPECT_EQ(after.report.phase, JobPhase::failed) << each.what;
    EXPECT_EQ(after.report.message, EngineText::jobDataUnverified) << each.what;
    // No document will follow, so the empty CUPS job is cancelled rather than left waiting in the
    // queue.
    EXPECT_EQ(cupsState(*job.report.nativeJobID), 7) << each.what << ": CUPS job cancelled";
  }
  clock_.set(Clock::systemNow());

  // Without payload version 2: the CUPS job is left as it is.
  auto old = receive(pdf);
  // The document itself is intact here; the missing version alone keeps it from being printed.
  // This job ends uncertain, not failed.
  old.payloadVersion.reset();
  old = plant(old, JobPhase::created, true);
  process(old.id);
  auto after = stored(*engine_, old.id);
  EXPECT_EQ(after.report.phase, JobPhase::uncertain);
  EXPECT_EQ(after.report.message, EngineText::oldJobNotReprinted);
  EXPECT_LE(cupsState(*old.report.nativeJobID), 4) << "left as it is";
}

TEST_F(HostPrinting, ARefusingQueueLeavesTheCreationUnconfirmed) {
  startHost();
  auto job = receive(makePdf("Abgelehnt", 1, 2000));
  // A queue that rejects jobs makes the creation return no number, while the printer itself goes
  // on working.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsreject", "Buero"}).exitCode, 0);
  // Runs on a failed assertion too; otherwise the later tests would find the shared queue closed.
  ScopeGuard accept([] { cups->runTool({"/usr/sbin/cupsaccept", "Buero"}); });
  process(job.id);
  auto after = stored(*engine_, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::uncertain);
  EXPECT_EQ(after.report.message, EngineText::creationUnconfirmed);
  EXPECT_FALSE(after.report.nativeJobID);
  // The queue still refuses, but the unchanged revision shows that the host did not make another
  // attempt.
  process(job.id);
  EXPECT_EQ(stored(*engine_, job.id), after) << "not tried again";
}

TEST_F(HostPrinting, AStoppedPrintersJobIsPendingAndThePeersCancellationEndsIt) {
  auto& host = startHost();
  // The peer has a folder of its own, so the two engines share no records and what one learns of
  // the other comes through the relay.
  peerEngine_ = PrintEngine::create(folder_ / "peer-root", {pairing_.peer}, false, peerOptions());
  auto& peer = *peerEngine_;
  // A disabled printer still accepts jobs but does not start them, which keeps this one in CUPS
  // for the rest of the test.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsdisable", "Buero"}).exitCode, 0);
  ScopeGuard enable([] { cups->runTool({"/usr/sbin/cupsenable", "Buero"}); });

  // The peer's job travels through the relay and waits in the stopped queue.
  std::filesystem::create_directories(folder_ / "spool");
  auto job = queue(peer, pairing_.peer, 100);
  // The order of ticks is the way of the job: the peer has to put it at the relay before the host
  // can fetch and print it.
  Access::peerTick(peer, pairing_.peer);
  Access::hostTick(host, pairing_.host, true);
  auto printing = stored(host, job.id);
  ASSERT_EQ(printing.report.phase, JobPhase::pending) << printing.report.message;
  auto native = *printing.report.nativeJobID;
  auto revision = printing.report.revision;
  Access::hostTick(host, pairing_.host, true);
  EXPECT_EQ(stored(host, job.id).report.revision, revision) << "the same status adds nothing";

  // A held CUPS job is pending too.
  ASSERT_EQ(cups->runTool({"/usr/bin/lp", "-i", std::to_string(native), "-H", "hold"}).exitCode, 0);
  Access::hostTick(host, pairing_.host, true);
  EXPECT_EQ(stored(host, job.id).report.phase, JobPhase::pending);

  // The peer cancels (its intake seals the cancellation); the host cancels the CUPS job.
  auto withCancel = stored(peer, job.id);
  withCancel.cancelCiphertext =
      TransferCrypto::seal(Cancellation{job.id, "cancel"}, pairing_.peer, "cancel/" + job.id);
  Access::save(peer, withCancel);
  // Again the peer first, to send the cancellation, and then the host, to find it. The peer's last
  // tick below brings the host's report back.
  Access::peerTick(peer, pairing_.peer);
  Access::hostTick(host, pairing_.host, true);
  EXPECT_EQ(cupsState(native), 7);
  auto ended = stored(host, job.id);
  EXPECT_EQ(ended.report.phase, JobPhase::cancelled);
  EXPECT_TRUE(ended.cancelHandled);
  Access::peerTick(peer, pairing_.peer);
  EXPECT_EQ(stored(peer, job.id).report.phase, JobPhase::cancelled);
}

TEST_F(HostPrinting, APeersCancellationOfACreatedJobEndsItCancelledWithoutAHandOver) {
  auto& host = startHost();
  auto before = cups->printedFiles("Buero").size();
  // A crash right after `created` was saved: the CUPS job waits for its document.
  auto job = plant(receive(makePdf("Abbruch", 1, 2000)), JobPhase::created, true);
  // Opened for its size and number of blocks, which the relay is told beside the sealed text.
  auto manifest =
      TransferCrypto::open<FileManifest>(*job.ciphertext, pairing_.host, "job/" + job.id);
  // receive() handed the job straight to the engine, so the relay does not know it yet. It has to
  // be announced there before it can be cancelled.
  runBlocking(RelayCalls::announceJob(
      peerRelay(), pairing_.peer.id, job.id,
      StreamManifestUpload{*job.ciphertext, manifest.size, manifest.chunks}));
  auto cancellation =
      TransferCrypto::seal(Cancellation{job.id, "cancel"}, pairing_.peer, "cancel/" + job.id);
  runBlocking(RelayCalls::cancelJob(peerRelay(), pairing_.peer.id, job.id,
                                    CipherUpload{cancellation, {}, {}}));

  // This tick could hand over the document, as the job is created and complete. The cancellation
  // has to be dealt with first.
  Access::hostTick(host, pairing_.host, true);
  auto ended = stored(host, job.id);
  EXPECT_EQ(ended.report.phase, JobPhase::cancelled);
  EXPECT_EQ(ended.report.message, EngineText::cancelledBeforeHandOver);
  EXPECT_EQ(ended.report.nativeJobID, job.report.nativeJobID);
  EXPECT_TRUE(ended.cancelHandled);
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / job.id));
  EXPECT_EQ(cupsState(*job.report.nativeJobID), 7);
  EXPECT_EQ(ended.lastRemoteRevision, ended.report.revision) << "its report says so";

  Access::hostTick(host, pairing_.host, true);
  EXPECT_EQ(stored(host, job.id), ended);
  EXPECT_EQ(cups->printedFiles("Buero").size(), before) << "nothing handed over";
}

TEST_F(HostPrinting, ARemovalWhileCupsCreatesTheJobCancelsWhatCupsMade) {
  auto& host = startHost();
  auto job = receive(makePdf("Entfernt", 1, 2000));
  hooks_->arm(EngineHold::nativeCreation, job.id);
  // Runs on another thread because the call does not return until the hold is released below.
  auto running = std::async(std::launch::async, [&] { process(job.id); });
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::nativeCreation, 10s));
  // What the removal of the share does to a job CUPS has no id for yet.
  auto revoked = pairing_.host;
  revoked.revoked = true;
  Access::plantConnections(host, {revoked});
  // The record has no CUPS number yet, so ending it cannot cancel anything at CUPS. That is left
  // to the creation that is still under way.
  Access::setPhase(host, job.id, JobPhase::cancelled,
                   {.message = std::string(EngineText::removedJobCancelled)});
  // CUPS now creates a job for a record that has already ended. The host has to look at the record
  // again and cancel the new job instead of saving it as created.
  hooks_->release(EngineHold::nativeCreation);
  running.get();

  auto after = stored(host, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::cancelled);
  EXPECT_EQ(after.report.message, EngineText::removedJobCancelled);
  // Looked up by title, independent of the record. A number above 0 shows that CUPS did make the
  // job, so the state 7 below is a real cancellation.
  auto native = KVFindPrintJob("Buero", ("Kestrovane-" + job.id).c_str());
  ASSERT_GT(native, 0);
  EXPECT_EQ(cupsState(native), 7);
}

TEST_F(HostPrinting, ACupsJobPurgedFromTheSchedulerEndsUnconfirmed) {
  // A queue of its own: purging takes the whole queue's job history.
  startHost();
  // The stopped queue keeps the job unprinted, so its disappearance below cannot be taken for a
  // normal end.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsdisable", "Weg"}).exitCode, 0);
  auto job = receive(makePdf("Weg", 1, 2000));
  Access::processHostJob(*engine_, job.id, pairing_.host, "Weg");
  auto pending = stored(*engine_, job.id);
  ASSERT_EQ(pending.report.phase, JobPhase::pending);
  auto native = *pending.report.nativeJobID;
  ASSERT_EQ(cups->runTool({"/usr/bin/cancel", "-a", "-x", "Weg"}).exitCode, 0);
  // State 0 means that the scheduler has forgotten the job. The host must not ask before that.
  ASSERT_TRUE(waitUntil([&] { return cupsState(native) == 0; }, 10s, 20ms)) << cupsState(native);
  Access::processHostJob(*engine_, job.id, pairing_.host, "Weg");
  auto after = stored(*engine_, job.id);
  EXPECT_EQ(after.report.phase, JobPhase::unconfirmed);
  // The loss is one step with one new revision. Whether anything was printed cannot be known, so
  // the phase is neither failed nor completed.
  EXPECT_EQ(after.report.revision, pending.report.revision + 1);
  EXPECT_EQ(after.report.message, pending.report.message) << "the message is kept";
}

TEST(NativePhases, JobStatesBecomePhases) {
  struct Case {
    int state;
    std::string reasons;
    std::optional<JobPhase> phase;
  };
  // States 3 to 9 have a phase; others give none, so an unknown job is not mistaken for an ended
  // one. The reasons decide for state 9: with queued-in-device in the list the paper may still be
  // to come, so the job is unconfirmed, not completed.
  std::vector<Case> cases{
      {3, "none", JobPhase::pending},
      {4, "job-hold-until-specified", JobPhase::pending},
      {5, "job-printing", JobPhase::printing},
      {6, "printer-stopped", JobPhase::paused},
      {7, "job-canceled-by-user", JobPhase::cancelled},
      {8, "aborted-by-system", JobPhase::failed},
      {9, "job-completed-successfully", JobPhase::completed},
      {9, "job-completed-successfully,queued-in-device", JobPhase::unconfirmed},
      {0, "", std::nullopt},
      {2, "", std::nullopt},
      {10, "", std::nullopt},
  };
  for (const auto& each : cases)
    EXPECT_EQ(PrintEngineTestAccess::nativePhase(each.state, each.reasons), each.phase)
        << each.state << " " << each.reasons;
}

}  // namespace
}  // namespace kv::test
