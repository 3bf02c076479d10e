// The engine's state and job store: creation from a storage root, saving, the
// phase step, the job orders, the overview and the connection-list writer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "engine/EngineTestSupport.h"
#include "engine/EngineText.h"
#include "records/TransferError.h"

namespace kv::test {
namespace {

using Creation = EngineTest;

// Mode 0700 is octal: the owner may list, enter and change the folder, while group and others get
// nothing.
TEST_F(Creation, AnEmptyRootGetsAPrivateJobsFolderAndNothingElse) {
  auto& engine = start();
  EXPECT_EQ(fileMode(root() / "jobs"), 0700u);
  EXPECT_TRUE(namesIn(root() / "jobs").empty());
  // A start does not make the capabilities folder, so code that reads the snapshots has to cope
  // with its absence.
  EXPECT_FALSE(std::filesystem::exists(root() / "capabilities"));
  auto overview = runBlocking(engine.overview());
  EXPECT_TRUE(overview.jobs.empty());
  EXPECT_TRUE(overview.capabilities.empty());
}

// Each of the three decoys holds text no JSON decoder accepts. Reading one would make start()
// throw, as the next test shows for a broken .json file, and not merely add a job to the table.
// They cover another ending, the ending in upper case and no ending at all.
TEST_F(Creation, OnlyFilesEndingInLowerCaseJsonAreRead) {
  auto room = Uuid::random().lower();
  auto job = makeJob(room, JobPhase::queued, clock_.now());
  writeJobFile(job);
  std::ofstream(root() / "jobs/a.tmp") << "not json";
  std::ofstream(root() / "jobs/b.JSON") << "not json";
  std::ofstream(root() / "jobs/c") << "not json";
  auto& engine = start();
  auto jobs = Access::jobs(engine);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs.at(job.id), job);
}

// The failure names the file and keeps the decoder's reason.
TEST_F(Creation, AnUnreadableJobFileFailsTheCreation) {
  // No engine has run on this root yet, so the test makes the jobs folder itself.
  std::filesystem::create_directories(root() / "jobs");
  auto file = root() / "jobs/broken.json";
  // The first text breaks off after a colon and fails in the parser. The second is well-formed but
  // has no room. Its id "x" is no UUID either, yet the reason names the missing member, so
  // decoding the members comes before the check of the ids.
  for (auto [text, reason] : {std::pair{"{\"id\":", "JSON: malformed JSON"},
                              std::pair{"{\"id\":\"x\"}", "JSON member room: missing"}}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // start() reads the folder.
    std::ofstream(file, std::ios::trunc) << text;
    try {
      start();
      // ADD_FAILURE records the failure without leaving the test, unlike FAIL, so the second text
      // is still tried.
      ADD_FAILURE() << "started";
    } catch (const TransferError& error) {
      EXPECT_EQ(error.message(),
                "Die Auftragsdatei „" + file.string() + "“ ist ungültig (" + reason + ").");
    }
  }
}

// Each case pairs one valid UUID with one invalid value, so neither the check of the id nor that
// of the room can stand in for the other. Both files decode without error; the refusal comes
// afterwards and has a general text that names no file.
TEST_F(Creation, AJobWhoseIdOrRoomIsNoUuidFailsWithTheStoreText) {
  struct Case {
    std::string id, room;
  };
  for (const auto& [id, room] :
       {Case{Uuid::random().lower(), "room-1"}, Case{"job-1", Uuid::random().lower()}}) {
    // Each round begins with no root at all, so nothing the previous start left behind can
    // influence the next one.
    std::filesystem::remove_all(root());
    auto job = makeJob(room, JobPhase::queued, clock_.now());
    job.id = id;
    std::filesystem::create_directories(root() / "jobs");
    std::ofstream(root() / "jobs/stored.json") << dumpJson(job.toJson());
    try {
      start();
      ADD_FAILURE() << "created with id " << id << " and room " << room;
    } catch (const TransferError& error) {
      EXPECT_STREQ(error.what(), EngineText::invalidJobStore);
    }
  }
}

// Which jobs end depends on the phase and on whose side the job is. Where the file gives no
// direction, the role of the room's connection decides: the same unknown, waiting job ends in the
// peer's room and goes on in the host's.
TEST_F(Creation, APeerJobStillWaitingForItsDocumentEndsAtTheStart) {
  auto peer = makeConnection(StationRole::peer);
  auto host = makeConnection(StationRole::host);
  struct Case {
    std::string room;
    JobDirection direction;
    JobPhase phase;
    bool ends;
  };
  std::vector<Case> cases{
      {peer.id, JobDirection::outgoing, JobPhase::awaitingDocument, true},
      {peer.id, JobDirection::unknown, JobPhase::awaitingDocument, true},  // an older file
      {peer.id, JobDirection::outgoing, JobPhase::queued, false},
      // The host's incoming job goes on receiving after a restart.
      {host.id, JobDirection::incoming, JobPhase::awaitingDocument, false},
      {host.id, JobDirection::unknown, JobPhase::awaitingDocument, false},
  };
  std::vector<StoredPrintJob> jobs;
  for (const auto& each : cases) {
    // The jobs are dated 5 before the clock, which then moves on by 1. An ended job that carries
    // the current time was therefore stamped by the start and did not keep its old date. The
    // numbers run from 1 to 5.
    auto job = makeJob(each.room, each.phase, clock_.now() - 5, jobs.size() + 1);
    job.direction = each.direction;
    writeJobFile(job);
    // Every job gets a block, also those that stay. The test can then show both that ending a job
    // deletes its blocks and that the start leaves the other jobs' blocks alone.
    writeBlock(job.id);  // what a preparation cut short may leave
    jobs.push_back(job);
  }
  clock_.advance(1);
  auto& engine = start({peer, host});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto after = *Access::job(engine, jobs[i].id);
    if (!cases[i].ends) {
      // The whole record is compared, so a job that goes on keeps its revision and its date as
      // well.
      EXPECT_EQ(after, jobs[i]);
      EXPECT_TRUE(std::filesystem::exists(blockFile(jobs[i].id)));
      continue;
    }
    EXPECT_EQ(after.report.phase, JobPhase::failed);
    EXPECT_EQ(after.report.message, EngineText::documentLostAtRestart);
    // Revision 1 becomes 2: ending the job at the start counts as one change of its report.
    EXPECT_EQ(after.report.revision, 2);
    EXPECT_EQ(after.report.updatedAt, clock_.now());
    EXPECT_FALSE(std::filesystem::exists(blockFile(jobs[i].id)));
    // The end is also written to the job's file, so a further start would read the failed job and
    // not the waiting one.
    EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(after)))), after);
  }
}

// Printing lies in the handed-off range from submitted to unconfirmed, queued lies before it. Both
// jobs get the same manifest and a block, so the phase is what makes the start treat them
// differently.
TEST_F(Creation, AHandedOffJobComesBackWithoutManifestOrBlocksAndItsFileRewritten) {
  auto room = Uuid::random().lower();
  auto printing = makeJob(room, JobPhase::printing, clock_.now(), 1);
  printing.ciphertext = "sealed manifest";
  auto queued = makeJob(room, JobPhase::queued, clock_.now(), 2);
  queued.ciphertext = "sealed manifest";
  for (const auto& job : {printing, queued}) {
    writeJobFile(job);
    writeBlock(job.id);
  }
  // A save renames a new file over the old one, which gives the path a new inode even where the
  // bytes are equal. The inode thus tells a rewritten file from an untouched one when the content
  // cannot.
  auto printingInode = inodeOf(jobFile(printing));
  auto queuedBefore = readFile(jobFile(queued));
  auto queuedInode = inodeOf(jobFile(queued));

  auto& engine = start();
  auto jobs = Access::jobs(engine);
  EXPECT_FALSE(jobs.at(printing.id).ciphertext);
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / printing.id));
  EXPECT_NE(inodeOf(jobFile(printing)), printingInode);
  auto rewritten = StoredPrintJob::fromJson(parseJson(readFile(jobFile(printing))));
  EXPECT_FALSE(rewritten.ciphertext);
  // Dropping the manifest is not a change of the report: revision, phase and time stay as they
  // were.
  EXPECT_EQ(rewritten.report, printing.report);
  EXPECT_EQ(fileMode(jobFile(printing)), 0600u);

  EXPECT_EQ(jobs.at(queued.id), queued);
  EXPECT_TRUE(std::filesystem::exists(blockFile(queued.id)));
  // The queued job still needs its manifest and blocks for the upload, so its file is neither
  // changed nor replaced by an equal copy.
  EXPECT_EQ(readFile(jobFile(queued)), queuedBefore);
  EXPECT_EQ(inodeOf(jobFile(queued)), queuedInode);
}

// The second start meets a file that the first has already rewritten and replaces it all the same.
// A write hook that fails during a start will therefore be met by any finished job in the folder.
TEST_F(Creation, EveryFinishedJobIsRewrittenOnEveryStart) {
  auto job = makeJob(Uuid::random().lower(), JobPhase::cancelled, clock_.now());
  writeJobFile(job);
  start();
  auto first = inodeOf(jobFile(job));
  // The first engine is gone before the second one opens the same root.
  engine_.reset();
  start();
  EXPECT_NE(inodeOf(jobFile(job)), first);
}

// One connection stands for each case: a snapshot that opens, one without sealed content, one
// sealed with another key, no file, and a file that is not JSON. The last four simply yield no
// capability. A broken job file, by contrast, makes the start fail.
TEST_F(Creation, CapabilitiesComeFromSnapshotsThatOpenWithTheConnectionsKey) {
  auto good = makeConnection(StationRole::peer);
  auto empty = makeConnection(StationRole::peer);
  auto foreign = makeConnection(StationRole::peer);
  auto missing = makeConnection(StationRole::host);
  auto corrupt = makeConnection(StationRole::host);
  PrinterCapability capability;
  capability.name = "Büro";
  capability.ipp = {1, 1, 0, 0, 0, 0, 0, 1, 3};
  capability.revision = 4;
  capability.publishedAt = clock_.now();
  auto writeSnapshot = [&](const PrinterConnection& connection, EncryptedSnapshot snapshot) {
    std::filesystem::create_directories(root() / "capabilities");
    std::ofstream(root() / "capabilities" / (connection.id + ".json"))
        << dumpJson(snapshot.toJson());
  };
  // The label given to seal() ends in the same revision, 4, that the snapshot carries beside the
  // sealed text.
  writeSnapshot(good, {TransferCrypto::seal(capability, good, "capability/4"), 4, 12.5});
  writeSnapshot(empty, {std::nullopt, 4, std::nullopt});
  // The copy keeps the connection's id and changes the key alone, so the snapshot lies under the
  // right file name and fails just because of the key.
  auto other = foreign;
  other.key = TransferCrypto::newKey();
  writeSnapshot(foreign, {TransferCrypto::seal(capability, other, "capability/4"), 4, {}});
  std::ofstream(root() / "capabilities" / (corrupt.id + ".json")) << "[";

  auto& engine = start({good, empty, foreign, missing, corrupt});
  auto capabilities = Access::capabilities(engine);
  ASSERT_EQ(capabilities.size(), 1u);
  EXPECT_EQ(capabilities.at(good.id), capability);
  // The good snapshot has 12.5 as its third member, and still no connection counts as seen after
  // the start.
  EXPECT_TRUE(Access::lastSeen(engine).empty());
}

using SaveAndPhase = EngineTest;

// The order shows when the write fails: save() throws, and the table still holds the old job. Were
// the table changed first, the engine would go on with a title that a restart forgets.
TEST_F(SaveAndPhase, SavingWritesTheFileBeforeTheTable) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::awaitingDocument, clock_.now());
  Access::save(engine, job);
  EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(job)))), job);
  EXPECT_EQ(fileMode(jobFile(job)), 0600u);
  EXPECT_EQ(Access::job(engine, job.id), job);

  // The hook throws just before the new file is renamed into place, so the old file must survive.
  // The job's phase matters here: a finished job would be rewritten by the following start and
  // would run into this hook before the save under test.
  fileWrites_.beforeRename = [](const std::filesystem::path&) {
    throw std::system_error(ENOSPC, std::generic_category());
  };
  engine_.reset();
  auto& failing = start();
  auto changed = job;
  changed.title = "Neu";
  EXPECT_THROW(Access::save(failing, changed), std::system_error);
  EXPECT_EQ(Access::job(failing, job.id), job);
  EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(job)))), job);
}

// The id becomes part of a path, and "../escape" would lead out of the jobs folder. The check
// comes before the write and before the table changes, so both stay empty.
TEST_F(SaveAndPhase, AJobIdThatIsNoUuidWritesNothing) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::queued, clock_.now());
  job.id = "../escape";
  try {
    Access::save(engine, job);
    FAIL() << "saved";
  } catch (const TransferError& error) {
    EXPECT_STREQ(error.what(), TransferText::invalidJobID);
  }
  EXPECT_TRUE(namesIn(root() / "jobs").empty());
  EXPECT_TRUE(Access::jobs(engine).empty());
}

// The check accepts either case. createPending() keeps an id as it was given, so a client's
// upper-case id has to pass here too.
TEST_F(SaveAndPhase, AnUpperCaseUuidIsAValidJobId) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::queued, clock_.now());
  job.id = Uuid::random().upper();
  Access::save(engine, job);
  EXPECT_TRUE(std::filesystem::exists(jobFile(job)));
}

// The phase step compares the report it would produce with the stored one and stops if they agree.
// The clock has moved by 5, so passing time alone is no change, and the sealed report stays
// because the job is left as it was.
TEST_F(SaveAndPhase, AnUnchangedReportIsNotWritten) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::printing, clock_.now());
  job.report.message = "Druckt";
  job.statusCiphertext = "sealed report";
  Access::save(engine, job);
  auto inode = inodeOf(jobFile(job));
  clock_.advance(5);
  Access::setPhase(engine, job.id, JobPhase::printing, {.message = "Druckt"});
  // A member left out keeps its stored value and does not clear it, so this call is also without
  // effect.
  Access::setPhase(engine, job.id, JobPhase::printing);
  EXPECT_EQ(inodeOf(jobFile(job)), inode);
  EXPECT_EQ(Access::job(engine, job.id), job);
}

TEST_F(SaveAndPhase, AChangedReportRaisesTheRevisionOnceAndDropsTheSealedReport) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::printing, clock_.now());
  // Starting at 6 shows that the step adds one to the stored revision: 6 becomes 7 here and 8 with
  // the second change.
  job.report.revision = 6;
  job.report.nativeJobID = 12;
  job.statusCiphertext = "sealed report";
  Access::save(engine, job);
  clock_.advance(5);
  Access::setPhase(engine, job.id, JobPhase::printing, {.message = "Papier nachlegen"});
  auto stored = *Access::job(engine, job.id);
  EXPECT_EQ(stored.report.revision, 7);
  EXPECT_EQ(stored.report.message, "Papier nachlegen");
  EXPECT_EQ(stored.report.updatedAt, clock_.now());
  EXPECT_EQ(stored.report.nativeJobID, 12);
  // The sealed report belongs to the state before the change and would no longer match, so it is
  // dropped in the same step.
  EXPECT_FALSE(stored.statusCiphertext);
  EXPECT_EQ(StoredPrintJob::fromJson(parseJson(readFile(jobFile(job)))), stored);

  // The phase and four members change in one call, and the revision still rises by just one. The
  // message is not given and stays.
  Access::setPhase(engine, job.id, JobPhase::paused,
                   {.nativeJobID = 13,
                    .reasons = "media-empty",
                    .printerReasons = "offline",
                    .transport = "proxy"});
  stored = *Access::job(engine, job.id);
  EXPECT_EQ(stored.report.revision, 8);
  EXPECT_EQ(stored.report.phase, JobPhase::paused);
  EXPECT_EQ(stored.report.message, "Papier nachlegen");
  EXPECT_EQ(stored.report.nativeJobID, 13);
  EXPECT_EQ(stored.report.reasons, "media-empty");
  EXPECT_EQ(stored.report.printerReasons, "offline");
  EXPECT_EQ(stored.report.transport, "proxy");
}

// The first save records the new phase with the manifest still present, the second drops the
// manifest at the same revision. If the engine stops between the two, the next start finds a
// handed-off job with a manifest and completes the clean-up, as the creation test shows.
TEST_F(SaveAndPhase, HandingOffReleasesTheBlocksAndDropsTheManifestWithASecondSave) {
  std::vector<StoredPrintJob> written;
  hooks_->jobWritten = [&written](const StoredPrintJob& job) { written.push_back(job); };
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::sending, clock_.now());
  job.ciphertext = "sealed manifest";
  Access::save(engine, job);
  writeBlock(job.id);
  // The list is emptied so that the plain save above does not count among the two writes expected
  // below.
  written.clear();

  Access::setPhase(engine, job.id, JobPhase::submitted);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].report.revision, 2);
  EXPECT_TRUE(written[0].ciphertext);
  EXPECT_FALSE(written[1].ciphertext);
  EXPECT_EQ(written[1].report.revision, 2);
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / job.id));
  EXPECT_FALSE(Access::job(engine, job.id)->ciphertext);
}

// Sending is not yet handed off: the blocks and the manifest are still in use, so there is no
// clean-up and no second save.
TEST_F(SaveAndPhase, MovingToSendingSavesOnceAndKeepsBlocksAndManifest) {
  std::vector<StoredPrintJob> written;
  hooks_->jobWritten = [&written](const StoredPrintJob& job) { written.push_back(job); };
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::created, clock_.now());
  job.ciphertext = "sealed manifest";
  Access::save(engine, job);
  writeBlock(job.id);
  written.clear();

  Access::setPhase(engine, job.id, JobPhase::sending);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(blockFile(job.id)));
  EXPECT_TRUE(Access::job(engine, job.id)->ciphertext);
}

// The target phase is a handed-off one, which would release the blocks. They survive because the
// release waits for the first save to succeed; in the opposite order a failed write would leave a
// job without its document.
TEST_F(SaveAndPhase, AFailedWriteLeavesTheTableAsItWas) {
  // The hook is in place from the start but stays quiet until the flag is set, so that the save
  // that prepares the job can pass.
  bool failWrites = false;
  fileWrites_.beforeRename = [&failWrites](const std::filesystem::path&) {
    if (failWrites) throw std::system_error(EIO, std::generic_category());
  };
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::created, clock_.now());
  job.ciphertext = "sealed manifest";
  Access::save(engine, job);
  writeBlock(job.id);
  failWrites = true;
  EXPECT_THROW(Access::setPhase(engine, job.id, JobPhase::submitted), std::system_error);
  EXPECT_EQ(Access::job(engine, job.id), job);
  EXPECT_TRUE(std::filesystem::exists(blockFile(job.id)));
}

TEST_F(SaveAndPhase, AnUnknownJobFailsWithTheMissingText) {
  auto& engine = start();
  try {
    Access::setPhase(engine, Uuid::random().lower(), JobPhase::cancelled);
    FAIL() << "no failure";
  } catch (const TransferError& error) {
    EXPECT_STREQ(error.what(), EngineText::jobMissingLocally);
  }
  EXPECT_THROW(runBlocking(engine.changePhase("x", JobPhase::failed)), TransferError);
}

TEST_F(SaveAndPhase, ThePublicPhaseStepIsTheSameStep) {
  auto& engine = start();
  auto job = makeJob(Uuid::random().lower(), JobPhase::awaitingDocument, clock_.now());
  Access::save(engine, job);
  runBlocking(engine.changePhase(job.id, JobPhase::failed, {.message = "Kaputt"}));
  auto stored = runBlocking(engine.storedJob(job.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->report.phase, JobPhase::failed);
  EXPECT_EQ(stored->report.revision, 2);
  EXPECT_EQ(stored->report.message, "Kaputt");
  EXPECT_FALSE(runBlocking(engine.storedJob(Uuid::random().lower())));
}

TEST(HandedOff, IsTheSixPhasesFromSubmittedToUnconfirmed) {
  // The bounds are inclusive and compare positions, not names. A phase placed between submitted
  // and unconfirmed would thus be expected to count as handed off too.
  for (auto phase : JobPhase::all()) {
    bool expected = phase.position() >= JobPhase(JobPhase::submitted).position() &&
                    phase.position() <= JobPhase(JobPhase::unconfirmed).position();
    EXPECT_EQ(PrintEngine::handedOff(phase), expected) << toString(phase);
  }
}

using Orders = EngineTest;

// Times 100, 300, 200 and numbers 3, 1, 7 are chosen so that the three orders all differ: by
// falling time second, third, first; by rising time the reverse; by number second, first, third.
TEST_F(Orders, EachListingSortsOnItsOneKey) {
  auto a = Uuid::random().lower(), b = Uuid::random().lower();
  auto first = makeJob(a, JobPhase::completed, 100, 3);
  auto second = makeJob(b, JobPhase::queued, 300, 1);
  auto third = makeJob(a, JobPhase::received, 200, 7);
  for (const auto& job : {first, second, third}) writeJobFile(job);
  auto& engine = start();

  std::vector<std::string> newest{second.id, third.id, first.id};
  EXPECT_EQ(Access::jobOrder(engine, Access::JobOrder::newestFirst), newest);
  std::vector<std::string> oldest{first.id, third.id, second.id};
  EXPECT_EQ(Access::jobOrder(engine, Access::JobOrder::oldestFirst), oldest);
  std::vector<std::string> numbers{second.id, first.id, third.id};
  EXPECT_EQ(Access::jobOrder(engine, Access::JobOrder::byLocalNumber), numbers);
  // The next number is the highest one plus one, 7 + 1 = 8, and not the count of jobs plus one,
  // which would be 4.
  EXPECT_EQ(Access::nextLocalNumber(engine), 8);

  auto overview = runBlocking(engine.overview());
  ASSERT_EQ(overview.jobs.size(), 3u);
  EXPECT_EQ(overview.jobs[0].id, second.id);
  EXPECT_EQ(overview.jobs[2].id, first.id);

  auto room = runBlocking(engine.roomJobs(a));
  ASSERT_EQ(room.size(), 2u);
  EXPECT_EQ(room[0].id, first.id);
  EXPECT_EQ(room[1].id, third.id);
  EXPECT_TRUE(runBlocking(engine.roomJobs(Uuid::random().lower())).empty());
  EXPECT_EQ(runBlocking(engine.job(a, 7))->id, third.id);
  // Number 7 exists, but in the other room, so the lookup has to match both room and number.
  EXPECT_FALSE(runBlocking(engine.job(b, 7)));
}

TEST_F(Orders, AnEmptyEngineNumbersFromOne) {
  auto& engine = start();
  EXPECT_EQ(Access::nextLocalNumber(engine), 1);
}

using ConnectionList = EngineTest;

// The vault comes first so that a refused vault write leaves the engine's list as it was. The
// second half shows it: the write throws, and the list still has the earlier name.
TEST_F(ConnectionList, APersistingEngineWritesTheVaultBeforeItsList) {
  auto host = makeConnection(StationRole::host);
  auto& engine = start({host}, true);
  auto renamed = host;
  renamed.name = "Flur";
  Access::writeConnections(engine, {renamed});
  auto stored = ConnectionVault::read<ConnectionVault::Connections>("stations");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<PrinterConnection>{renamed});
  EXPECT_EQ(Access::connections(engine), std::vector<PrinterConnection>{renamed});

  // From here on the vault's update reports a failure.
  vault_->updateStatus = -25308;
  auto again = renamed;
  again.name = "Keller";
  EXPECT_THROW(Access::writeConnections(engine, {again}), TransferError);
  EXPECT_EQ(Access::connections(engine), std::vector<PrinterConnection>{renamed});
}

TEST_F(ConnectionList, AnEngineThatDoesNotPersistNeverTouchesTheVault) {
  auto peer = makeConnection(StationRole::peer);
  auto& engine = start({peer}, false);
  auto renamed = peer;
  renamed.name = "Flur";
  // Both entries carry the same id, and both are in the list afterwards: the writer takes the list
  // as it is given and does not merge equal ids.
  Access::writeConnections(engine, {peer, renamed});
  // Neither the start nor the write may call the vault, not even to read it.
  EXPECT_EQ(vault_->copies + vault_->updates, 0);
  EXPECT_TRUE(vault_->added.empty());
  EXPECT_EQ(Access::connections(engine).size(), 2u);
}

// All three connections share one id, so the id alone cannot decide. The first attempt finds a
// revoked peer and a host, and neither counts.
TEST_F(ConnectionList, TheActivePeerConnectionIsTheFirstOfItsRoomThatIsNotRevoked) {
  auto revoked = makeConnection(StationRole::peer);
  revoked.revoked = true;
  auto host = makeConnection(StationRole::host);
  host.id = revoked.id;
  auto& engine = start({revoked, host});
  try {
    runBlocking(engine.peer(revoked.id));
    FAIL() << "found a peer";
  } catch (const TransferError& error) {
    EXPECT_STREQ(error.what(), EngineText::noActivePeerConnection);
  }
  auto active = makeConnection(StationRole::peer);
  active.id = revoked.id;
  active.name = "Aktiv";
  // The usable connection comes last, so the search must pass over the two others and not stop at
  // the first entry with a matching id.
  Access::plantConnections(engine, {revoked, host, active});
  EXPECT_EQ(runBlocking(engine.peer(revoked.id)).name, "Aktiv");
}

}  // namespace
}  // namespace kv::test
