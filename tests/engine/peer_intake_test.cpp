// The peer's job intake: creating a job, attaching its document, cancelling
// it locally or remotely, and ending a job whose document failed.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/ScopeGuard.h"
#include "base/UnicodeText.h"
#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "fixtures/ErrorText.h"
#include "records/FilePayload.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Just enough for the engine to recognise a PDF. The comment line with bytes above 127 is the
// usual sign that the file is binary, which is why document() writes in binary mode.
const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// Two rooms with a peer connection each let the tests show what counts per room and what counts
// over the whole engine. Both get a capability, because createPending() refuses a room whose
// printer has none.
class PeerIntake : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    settings_->setString("senderDisplayName", "Ada Lovelace");
    peer_ = makeConnection(StationRole::peer);
    other_ = makeConnection(StationRole::peer);
    start({peer_, other_});
    capability_.name = "Büro";
    capability_.revision = 1;
    Access::plantCapability(*engine_, peer_.id, capability_);
    Access::plantCapability(*engine_, other_.id, capability_);
  }

  // A call with the same name overwrites the earlier file, so the tests use one document at a
  // time.
  std::filesystem::path document(const std::string& content = pdf,
                                 const std::string& name = "doc") {
    auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  StoredPrintJob create(const std::string& room, std::string title = "Brief",
                        std::optional<std::string> id = std::nullopt) {
    return runBlocking(engine_->createPending(room, std::move(title), PrintOptions{}, id));
  }
  StoredPrintJob attach(const std::string& room, std::int64_t number,
                        std::string format = "application/pdf") {
    // The content is a PDF whatever format is declared, so a test can let the two disagree.
    return runBlocking(engine_->attachFile(room, number, document(), std::move(format)));
  }
  // Use it just for jobs the table holds: the lookup's result is dereferenced without a check.
  StoredPrintJob stored(const std::string& id) { return *Access::job(*engine_, id); }
  bool hasBlocks(const std::string& id) {
    return std::filesystem::exists(root() / "payloads" / id);
  }

  PrinterConnection peer_, other_;
  PrinterCapability capability_;
};

TEST_F(PeerIntake, ANewJobWaitsForItsDocumentWithTheNextNumberOverAllRooms) {
  auto first = create(peer_.id);
  auto second = create(other_.id, "Rechnung");
  EXPECT_EQ(first.localNumber, 1);
  EXPECT_EQ(second.localNumber, 2) << "numbers count over every room";

  EXPECT_EQ(first.room, peer_.id);
  EXPECT_TRUE(isCanonicalUuid(first.id));
  EXPECT_EQ(first.title, "Brief");
  EXPECT_EQ(first.report.revision, 1);
  EXPECT_EQ(first.report.phase, JobPhase::awaitingDocument);
  EXPECT_EQ(first.report.updatedAt, clock_.now());
  EXPECT_EQ(first.createdAt, clock_.now());
  EXPECT_EQ(first.payloadVersion, 2);
  EXPECT_EQ(first.direction, JobDirection::outgoing);
  ASSERT_TRUE(first.sender);
  EXPECT_EQ(first.sender->name, "Ada Lovelace") << "from the engine's own settings";
  EXPECT_FALSE(first.ciphertext);
  // This flag later decides how a cancellation works: locally while it is unset, through the relay
  // once an upload was tried.
  EXPECT_FALSE(first.uploadAttempted);
  EXPECT_EQ(stored(first.id), first);
  // The new job is on disk before createPending() returns, so a restart right afterwards knows it.
  EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(first)))), first);

  auto upper = Uuid::random().upper();
  EXPECT_EQ(create(peer_.id, "Brief", upper).id, upper) << "a given id is kept as given";
}

TEST_F(PeerIntake, TitlesAreCutTo200UserPerceivedCharacters) {
  std::string accented;  // "é" as e + combining acute: two code points, one character
  // Each round adds three bytes, one for the letter and two for the accent. The 200 characters
  // kept are therefore 600 bytes. A cut after 200 code points would leave 100 characters, and a
  // cut at a byte count could split an accent from its letter.
  for (int i = 0; i < 250; ++i) accented += "e\xcc\x81";
  auto job = create(peer_.id, accented);
  EXPECT_EQ(unicode::countGraphemes(job.title), 200u);
  EXPECT_EQ(job.title, accented.substr(0, 600));
  EXPECT_EQ(create(peer_.id, "Kurz").title, "Kurz");
}

// Several cases have two faults at once, and the error shows which check comes first: the
// connection, then the printer's readiness, then the options, then the id. Swapping two checks
// would change the text a client sees.
TEST_F(PeerIntake, CreationRefusesInTheOrderOfItsChecksAndStoresNothing) {
  auto host = makeConnection(StationRole::host);
  auto revoked = makeConnection(StationRole::peer);
  revoked.revoked = true;
  auto bare = makeConnection(StationRole::peer);  // no capability yet
  auto paused = makeConnection(StationRole::peer);
  auto allowed = Uuid::random().lower();
  Access::plantConnections(*engine_, {peer_, other_, host, revoked, bare, paused});
  // The host and the revoked connection get a capability too, so that they can fail just because
  // of the connection.
  for (const auto& connection : {host, revoked})
    Access::plantCapability(*engine_, connection.id, capability_);
  auto readOnly = capability_;
  readOnly.readOnly = true;
  // A read-only share admits this one job id. With another id, or none, it answers as if the
  // printer were not ready.
  readOnly.allowedTestJobID = allowed;
  Access::plantCapability(*engine_, paused.id, readOnly);
  auto taken = create(peer_.id);

  PrintOptions noCopies;
  noCopies.copies = 0;
  struct Case {
    std::string room;
    PrintOptions options;
    std::optional<std::string> id;
    std::string error;
  };
  // The bare room is asked with zero copies, and the missing capability is still what gets
  // reported. With the admitted id the paused room passes that check, so its zero copies come to
  // light.
  const Case cases[] = {
      {Uuid::random().lower(), {}, std::nullopt, EngineText::noActivePeerConnection},
      {host.id, {}, std::nullopt, EngineText::noActivePeerConnection},
      {revoked.id, {}, std::nullopt, EngineText::noActivePeerConnection},
      {bare.id, noCopies, std::nullopt, EngineText::printerNotReady},
      {paused.id, {}, std::nullopt, EngineText::printerNotReady},
      {paused.id, {}, Uuid::random().lower(), EngineText::printerNotReady},
      {paused.id, noCopies, allowed, TransferText::invalidPrintOptions},
      {peer_.id, noCopies, "not-a-uuid", TransferText::invalidPrintOptions},
      {peer_.id, {}, "not-a-uuid", EngineText::jobIDInvalidOrUsed},
      {peer_.id, {}, taken.id, EngineText::jobIDInvalidOrUsed},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(errorText([&] {
                runBlocking(engine_->createPending(each.room, "Brief", each.options, each.id));
              }),
              each.error)
        << each.room;
  }
  // The one job is the one created beforehand, whose id the last case tries to use again.
  EXPECT_EQ(Access::jobs(*engine_).size(), 1u);

  auto test = create(paused.id, "Testseite", allowed);
  EXPECT_EQ(test.id, allowed) << "a paused share takes its admitted test job";
}

TEST_F(PeerIntake, A129thUnfinishedJobOfARoomIsRefusedAndOtherRoomsGoOn) {
  // i % 11 runs through the phase values 0 to 10, all of which must count as unfinished for the
  // sum to work: 127 jobs here and one created below make 128. The completed job adds nothing to
  // the sum, but its number 500 sets the next one to 501.
  for (int i = 0; i < 127; ++i)
    Access::plantJob(*engine_, makeJob(peer_.id, JobPhase(JobPhase::Value(i % 11)), 0, i + 1));
  Access::plantJob(*engine_, makeJob(peer_.id, JobPhase::completed, 0, 500));
  auto last = create(peer_.id);  // the 128th unfinished job
  EXPECT_EQ(last.localNumber, 501);
  EXPECT_EQ(errorText([&] { create(peer_.id); }), EngineText::localQueueFull);
  EXPECT_EQ(create(other_.id).room, other_.id);

  // Ending one job brings the room back to 127 and frees a place. The number is 503 because the
  // other room took 502; the refused attempt used none.
  Access::setPhase(*engine_, last.id, JobPhase::cancelled);
  EXPECT_EQ(create(peer_.id).localNumber, 503);
}

TEST_F(PeerIntake, JobsWhoseDocumentNeverComesEndAfterTheWaitAndFreeTheQueue) {
  // A whole queue of Create-Jobs whose Send-Document never came, one of them
  // with its document being prepared right now.
  std::vector<StoredPrintJob> waiting;
  // 127 waiting jobs and the one being prepared fill the queue of 128.
  for (int i = 0; i < 127; ++i) waiting.push_back(create(peer_.id));
  auto preparing = create(peer_.id);
  writeBlock(waiting[0].id);
  // A waiting job of the other direction, equally old, has to outlive the clean-up.
  auto incoming = makeJob(peer_.id, JobPhase::awaitingDocument, clock_.now(), 900);
  incoming.direction = JobDirection::incoming;
  Access::save(*engine_, incoming);
  // The hold is armed before the other thread starts, so the attachment cannot run past it.
  hooks_->arm(EngineHold::attachPrepared, peer_.id);
  auto attaching =
      std::async(std::launch::async, [&] { return attach(peer_.id, preparing.localNumber); });
  // The guard is declared after the future and so is destroyed before it. If an assertion leaves
  // the test early, the hold is released first; otherwise the future's destructor would wait for a
  // thread that cannot finish.
  ScopeGuard released([this] { hooks_->release(EngineHold::attachPrepared); });
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::attachPrepared, 20s));
  EXPECT_EQ(errorText([&] { create(peer_.id); }), EngineText::localQueueFull);

  // At exactly the length of the wait a job is still kept. One more unit of time makes it too old,
  // and the next tick ends it.
  clock_.advance(options().documentWait);
  runBlocking(engine_->tick());
  EXPECT_EQ(stored(waiting[0].id), waiting[0]) << "not longer than the wait yet";

  clock_.advance(1);
  runBlocking(engine_->tick());
  auto ended = std::count_if(waiting.begin(), waiting.end(), [this](const StoredPrintJob& job) {
    auto after = stored(job.id);
    return after.report.phase == JobPhase::failed &&
           after.report.message == EngineText::documentNeverArrived && after.report.revision == 2;
  });
  // The job under preparation is just as old but not among these 127: a document on its way
  // protects its job from the clean-up.
  EXPECT_EQ(ended, 127);
  EXPECT_FALSE(hasBlocks(waiting[0].id));
  EXPECT_EQ(stored(incoming.id), incoming) << "the host's side is not the peer's to end";
  EXPECT_EQ(stored(preparing.id).report.phase, JobPhase::awaitingDocument);
  // errorText() gives "no error" when nothing was thrown.
  EXPECT_EQ(errorText([&] { create(peer_.id); }), "no error") << "the queue has room";

  hooks_->release(EngineHold::attachPrepared);
  // The attachment resumes after the clean-up and still queues its job.
  EXPECT_EQ(attaching.get().report.phase, JobPhase::queued);
}

TEST_F(PeerIntake, AttachingSealsTheDocumentAndQueuesTheJobWithoutANewRevision) {
  auto job = create(peer_.id, "Brief");
  clock_.advance(5);
  // A client may declare the general binary type; the manifest then carries the format found in
  // the content.
  auto queued = attach(peer_.id, job.localNumber, "application/octet-stream");
  EXPECT_EQ(queued.report.phase, JobPhase::queued);
  // The phase and the time change while the revision stays at 1, unlike a change made with the
  // phase step.
  EXPECT_EQ(queued.report.revision, 1);
  EXPECT_EQ(queued.report.updatedAt, clock_.now());
  EXPECT_EQ(queued.report.message, "");
  EXPECT_EQ(stored(job.id), queued);
  ASSERT_TRUE(queued.ciphertext);
  // The manifest opens with the connection's key and a label that contains the job's id, so it is
  // tied to this one job.
  auto manifest = TransferCrypto::open<FileManifest>(*queued.ciphertext, peer_, "job/" + job.id);
  EXPECT_EQ(manifest.id, job.id);
  EXPECT_EQ(manifest.title, "Brief");
  EXPECT_EQ(manifest.format, "application/pdf") << "the detected format";
  EXPECT_EQ(manifest.size, static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(manifest.sender, job.sender);
  // The small document fits into one block, and blocks are numbered from 0.
  EXPECT_EQ(namesIn(root() / "payloads" / job.id), std::set<std::string>{"0.bin"});

  // A second document for a queued job and an unknown number give the same text. The room is
  // checked before the number, so an unknown room has its own.
  EXPECT_EQ(errorText([&] { attach(peer_.id, job.localNumber); }),
            EngineText::jobExpectsNoDocument);
  EXPECT_EQ(errorText([&] { attach(peer_.id, 99); }), EngineText::jobExpectsNoDocument);
  EXPECT_EQ(errorText([&] { attach(Uuid::random().lower(), job.localNumber); }),
            EngineText::noActivePeerConnection);
}

// The first file has unsupported content, the second a declared type that contradicts its content.
// Neither attempt changes the job's record, not even its date. Whoever gave the document decides
// whether to try again or to end the job with abandonDocument().
TEST_F(PeerIntake, AFailedPreparationLeavesTheJobWaiting) {
  auto job = create(peer_.id);
  EXPECT_EQ(errorText([&] {
              runBlocking(engine_->attachFile(peer_.id, job.localNumber, document("plain text\n"),
                                              "application/pdf"));
            }),
            TransferText::unsupportedFormat);
  EXPECT_EQ(errorText([&] {
              runBlocking(engine_->attachFile(peer_.id, job.localNumber, document(), "image/jpeg"));
            }),
            TransferText::formatMismatch);
  EXPECT_EQ(stored(job.id), job);
}

// The preparation has written its blocks and is held before the job is queued. The cancellation
// gets through in that gap, so the attachment has to look at the job again when it resumes.
// Otherwise it would queue a cancelled job or leave its blocks behind.
TEST_F(PeerIntake, ACancelWhileTheDocumentIsPreparedEndsTheJobAndLeavesNoBlocks) {
  auto job = create(peer_.id);
  hooks_->arm(EngineHold::attachPrepared, peer_.id);
  auto attaching =
      std::async(std::launch::async, [&] { return attach(peer_.id, job.localNumber); });
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::attachPrepared, 20s));
  EXPECT_TRUE(hasBlocks(job.id)) << "prepared, not yet attached";

  runBlocking(engine_->cancel(peer_.id, job.localNumber));
  hooks_->release(EngineHold::attachPrepared);
  // get() throws the other thread's error here.
  EXPECT_EQ(errorText([&] { attaching.get(); }), EngineText::jobWasCancelled);

  auto cancelled = stored(job.id);
  EXPECT_EQ(cancelled.report.phase, JobPhase::cancelled);
  EXPECT_EQ(cancelled.report.message, EngineText::cancelledLocally);
  // Just the cancellation counts as a change; the attachment that came too late adds no revision.
  EXPECT_EQ(cancelled.report.revision, 2);
  EXPECT_FALSE(cancelled.ciphertext);
  EXPECT_FALSE(hasBlocks(job.id));
}

TEST_F(PeerIntake, NothingOfferedYetCancelsLocally) {
  auto waiting = create(peer_.id);
  auto queued = attach(peer_.id, create(peer_.id).localNumber);
  for (const auto& job : {waiting, queued}) {
    // The clock moves so that the date of the cancellation differs from that of the creation.
    clock_.advance(1);
    runBlocking(engine_->cancel(peer_.id, job.localNumber));
    auto cancelled = stored(job.id);
    EXPECT_EQ(cancelled.report.phase, JobPhase::cancelled);
    EXPECT_EQ(cancelled.report.message, EngineText::cancelledLocally);
    EXPECT_EQ(cancelled.report.revision, 2);
    EXPECT_EQ(cancelled.report.updatedAt, clock_.now());
    EXPECT_FALSE(cancelled.ciphertext);
    // The relay has not been offered the job, so there is nobody to send a cancellation to.
    EXPECT_FALSE(cancelled.cancelCiphertext);
    EXPECT_FALSE(hasBlocks(job.id));
    EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(job)))), cancelled);
  }
}

// Once an upload was tried the relay may hold the job, even if the phase still says queued. The
// peer then cannot end the job alone: it seals a request and keeps phase, manifest and blocks.
TEST_F(PeerIntake, AfterAnUploadAttemptACancellationIsSealedOnceAndThePhaseKept) {
  auto offered = attach(peer_.id, create(peer_.id).localNumber);
  offered.uploadAttempted = true;
  Access::save(*engine_, offered);
  // This job reaches the same path through its phase; the other one does so through its flag.
  auto atRelay = makeJob(peer_.id, JobPhase::atRelay, clock_.now(), 7);
  Access::save(*engine_, atRelay);

  for (const auto& job : {offered, atRelay}) {
    runBlocking(engine_->cancel(peer_.id, job.localNumber));
    auto first = stored(job.id);
    EXPECT_EQ(first.report, job.report) << "the host's reports decide the end";
    ASSERT_TRUE(first.cancelCiphertext);
    EXPECT_EQ(
        TransferCrypto::open<Cancellation>(*first.cancelCiphertext, peer_, "cancel/" + job.id),
        (Cancellation{job.id, "cancel"}));
    EXPECT_EQ(first.ciphertext, job.ciphertext);

    runBlocking(engine_->cancel(peer_.id, job.localNumber));
    // The comparison covers the sealed text, so the second call did not replace it.
    EXPECT_EQ(stored(job.id), first) << "a repeated cancel seals nothing new";
  }
  EXPECT_TRUE(hasBlocks(offered.id));
}

// Number 3 is finished, 42 does not exist, and the last belongs to the other room. All three give
// the same text, so the caller cannot tell these cases apart.
TEST_F(PeerIntake, FinishedOrUnknownJobsCannotBeCancelled) {
  auto done = makeJob(peer_.id, JobPhase::completed, clock_.now(), 3);
  Access::save(*engine_, done);
  auto elsewhere = create(other_.id);
  for (std::int64_t number : {std::int64_t{3}, std::int64_t{42}, elsewhere.localNumber})
    EXPECT_EQ(errorText([&] { runBlocking(engine_->cancel(peer_.id, number)); }),
              EngineText::jobCannotBeCancelled)
        << number;
  EXPECT_EQ(stored(done.id), done);
}

TEST_F(PeerIntake, AnAbandonedDocumentFailsOnlyAJobStillWaitingForIt) {
  // A waiting job fails with the text handed in, and blocks left by a preparation go with it.
  auto waiting = create(peer_.id);
  writeBlock(waiting.id);
  runBlocking(engine_->abandonDocument(waiting.id, "Nicht unterstütztes Druckformat."));
  auto failed = stored(waiting.id);
  EXPECT_EQ(failed.report.phase, JobPhase::failed);
  EXPECT_EQ(failed.report.message, "Nicht unterstütztes Druckformat.");
  EXPECT_EQ(failed.report.revision, 2);
  EXPECT_FALSE(hasBlocks(waiting.id));

  // A queued job already has its document. A late call, such as for a second document, must leave
  // both the job and its blocks alone.
  auto queued = attach(peer_.id, create(peer_.id).localNumber);
  runBlocking(engine_->abandonDocument(queued.id, "zweites Dokument"));
  EXPECT_EQ(stored(queued.id), queued);
  EXPECT_TRUE(hasBlocks(queued.id)) << "the blocks are the queued job's document";

  auto cancelled = create(peer_.id);
  runBlocking(engine_->cancel(peer_.id, cancelled.localNumber));
  auto before = stored(cancelled.id);
  // Blocks that turn up after the cancellation are removed, although the job's record does not
  // change.
  writeBlock(cancelled.id);
  runBlocking(engine_->abandonDocument(cancelled.id, "Auftrag wurde abgebrochen."));
  EXPECT_EQ(stored(cancelled.id), before) << "a cancelled job stays cancelled";
  EXPECT_FALSE(hasBlocks(cancelled.id));

  // The table has no job with this id. The call still clears the blocks and does not throw.
  auto gone = Uuid::random().lower();
  writeBlock(gone);
  runBlocking(engine_->abandonDocument(gone, "weg"));
  EXPECT_FALSE(hasBlocks(gone));
}

// The jobs get the numbers 1, 2 and 3 over both rooms, so this room holds 1 and 3. Number 2 exists
// but is not found through it.
TEST_F(PeerIntake, LookupsSeeOnlyTheRoomsJobsByNumber) {
  auto a = create(peer_.id);
  auto b = create(other_.id);
  auto c = create(peer_.id);
  EXPECT_EQ(runBlocking(engine_->job(peer_.id, c.localNumber)), c);
  EXPECT_EQ(runBlocking(engine_->job(peer_.id, b.localNumber)), std::nullopt);
  auto jobs = runBlocking(engine_->roomJobs(peer_.id));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], a);
  EXPECT_EQ(jobs[1], c);
  EXPECT_TRUE(runBlocking(engine_->roomJobs(Uuid::random().lower())).empty());
}

}  // namespace
}  // namespace kv::test
