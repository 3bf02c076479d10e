// The host's receiving of jobs and its status reports, in one process against
// a real relay: a peer engine (or the test, with the peer's token) puts jobs to
// the room; the host engine fetches, checks and reports them. Printing is off.
#include <gtest/gtest.h>

#include <future>

#include "base/Crypto.h"
#include "base/UnicodeText.h"
#include "base/Utf8.h"
#include "engine/EngineText.h"
#include "engine/RoadTestSupport.h"
#include "fixtures/CupsFixture.h"
#include "records/TransferError.h"
#include "transport/RelayCalls.h"

namespace kv::test {
namespace {

// Fixture in which the host engine runs against a relay while the peer's side is played either by
// a second engine or by send(), which talks to the relay with the peer's pairing. Both ways end in
// the host's job records, read with stored(). Jobs can also skip the relay: a test hands the
// sealed manifest and blocks straight to the engine, as the direct channel would.
class HostReceiving : public RoadTest {
 protected:
  // The host publishes its capability on every pass: a queue to read.
  static void SetUpTestSuite() { startCups().addFileQueue("Buero"); }
  // The print server belongs to the whole suite, so tests share its one queue and must not change
  // it.
  static void TearDownTestSuite() { stopCups(); }

  // The paired connection goes first, so tests may rely on index 0 being the pairing under test.
  // With persist the list is written to the vault before the engine is created, and the engine is
  // told to persist as well; a test that later reads the vault needs this.
  PrintEngine& startHost(std::vector<PrinterConnection> more = {}, bool persist = false) {
    std::vector<PrinterConnection> list{pairing_.host};
    list.insert(list.end(), more.begin(), more.end());
    if (persist) ConnectionVault::write(list, ConnectionVault::stationsAccount);
    engine_ = PrintEngine::create(root(), list, persist, options());
    return *engine_;
  }
  // The peer gets a root folder of its own, so its record of a job and the host's record of the
  // same id stay apart. Calling this a second time replaces the engine and leaves earlier
  // references dangling.
  PrintEngine& startPeer() {
    peerEngine_ = PrintEngine::create(folder_ / "peer-root", {pairing_.peer}, false, peerOptions());
    return *peerEngine_;
  }
  // One host pass without printing; "" or the failure's text.
  std::string hostPass(const PrinterConnection& connection) {
    // The failure becomes text, so a test can compare it with an EngineText constant or look for
    // the "(503)" at its end. Without the catch a failing pass would end the test before its
    // effects on the job could be checked.
    try {
      Access::hostTick(*engine_, connection, false);
    } catch (...) {
      return PrintEngine::describe(std::current_exception());
    }
    return "";
  }
  std::string hostPass() { return hostPass(pairing_.host); }

  // A job put to the room as the peer's pass would, by the test: the manifest,
  // the blocks (each possibly changed first) and, unless told not to, the commit.
  struct Sent {
    // The ciphertext is the sealed manifest exactly as announced. Tests pass it to
    // receiveManifest, where the same job with a different sealing counts as another one.
    std::string id;
    std::string ciphertext;
    FileManifest manifest;
  };
  // Prepares a document in the "sender" folder, seals its manifest and announces it. Without the
  // commit no block is uploaded either: the relay knows the job, but its blocks exist only in the
  // sender's store. Tests that deliver directly open a second store on that folder and read them
  // there. The change callback sees each block already sealed, so what it alters is what the relay
  // will hold.
  Sent send(std::size_t size, std::function<void(std::int64_t, Bytes&)> change = {},
            bool commit = true) {
    FilePayloadStore store(folder_ / "sender", clock_.clock());
    auto id = Uuid::random().lower();
    auto spool = folder_ / (id + ".spool");
    writeDocument(spool, size, 7);
    auto manifest = store.prepare(spool, id, "Brief", "application/pdf", PrintOptions{},
                                  pairing_.peer, PrintSender{"Anna", "Laptop"});
    // The context string carries the job's id, and the tests that seal a manifest themselves have
    // to use the same "job/" form.
    auto sealed = TransferCrypto::seal(manifest, pairing_.peer, "job/" + id);
    runBlocking(
        RelayCalls::announceJob(peerRelay(), pairing_.peer.id, id,
                                StreamManifestUpload{sealed, manifest.size, manifest.chunks}));
    if (commit) {
      for (std::int64_t index = 0; index < manifest.chunks; ++index) {
        // Each upload reads the block afresh from the store, so a change made by the callback
        // reaches the relay but not the sender's copy.
        auto block = store.readBlock(id, index);
        if (change) change(index, block);
        runBlocking(RelayCalls::uploadBlock(peerRelay(), pairing_.peer.id, id,
                                            static_cast<int>(index), block));
      }
      runBlocking(RelayCalls::commitJob(peerRelay(), pairing_.peer.id, id));
    }
    return Sent{id, sealed, manifest};
  }
  // The id stands twice, inside the sealed cancellation and in its context. The host checks that
  // the inner one matches the job it was posted to; the test with a foreign id depends on that.
  void cancelAtRelay(const std::string& id) {
    auto sealed = TransferCrypto::seal(Cancellation{id, "cancel"}, pairing_.peer, "cancel/" + id);
    runBlocking(
        RelayCalls::cancelJob(peerRelay(), pairing_.peer.id, id, CipherUpload{sealed, {}, {}}));
  }
  // Asks with the peer's token, so it shows what the peer could see. A job without a report
  // throws, which fails the test instead of comparing against a default revision.
  RelayStatusItem relayStatus(const std::string& id) {
    for (const auto& item : runBlocking(RelayCalls::statuses(peerRelay(), pairing_.peer.id)).jobs)
      if (item.id == id) return item;
    throw std::runtime_error("no status for " + id);
  }
  // Returns "" on success, like hostPass(), so a single EXPECT_EQ covers both accepted and refused
  // calls.
  std::string failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (...) {
      return PrintEngine::describe(std::current_exception());
    }
    return "";
  }
};

TEST_F(HostReceiving, APeersJobIsReceivedReportedAndTakenBack) {
  auto& host = startHost();
  auto& peer = startPeer();
  // Three bytes over two mebibytes, so the document needs a third, very short block.
  auto job = queue(peer, pairing_.peer, 2 * mebibyte + 3);
  Access::peerTick(peer, pairing_.peer);
  ASSERT_EQ(stored(peer, job.id).report.phase, JobPhase::atRelay);

  EXPECT_EQ(hostPass(), "");
  auto received = stored(host, job.id);
  EXPECT_EQ(received.report.phase, JobPhase::received);
  // Taking the manifest makes revision 1 and receiving the whole document makes 2. That
  // lastRemoteRevision is also 2 shows the relay accepted the report within the same pass.
  EXPECT_EQ(received.report.revision, 2);
  EXPECT_EQ(received.report.transport, "proxy");
  EXPECT_EQ(received.lastRemoteRevision, 2);
  EXPECT_EQ(received.direction, JobDirection::incoming);
  EXPECT_EQ(received.title, "Dokument");
  EXPECT_EQ(received.sender, (PrintSender{"Anna", "Laptop"}));
  EXPECT_EQ(received.payloadVersion, 2);
  EXPECT_TRUE(received.ciphertext) << "kept until the document is handed over";
  EXPECT_TRUE(runBlocking(host.hasReceived(job.id, pairing_.host.id)));

  // The host has told the relay that it holds the document.
  auto receipt = runBlocking(RelayCalls::missingBlocks(peerRelay(), pairing_.peer.id, job.id));
  EXPECT_TRUE(receipt.consumed);
  auto status = relayStatus(job.id);
  EXPECT_EQ(status.revision, 2);

  // The peer takes over the host's phase, revision and transport from the report. Its own sealed
  // data has to outlive this, because received does not yet mean handed to the printing system.
  Access::peerTick(peer, pairing_.peer);
  auto taken = stored(peer, job.id);
  EXPECT_EQ(taken.report.phase, JobPhase::received);
  EXPECT_EQ(taken.report.revision, 2);
  EXPECT_EQ(taken.report.transport, "proxy");
  EXPECT_TRUE(taken.ciphertext) << "received is not handed off";

  // A second pass finds nothing to do for it.
  EXPECT_EQ(hostPass(), "");
  // The pattern leaves out the response code, so an unsuccessful attempt to report again would be
  // counted too.
  EXPECT_EQ(count(relay_.logText(), "PUT " + jobPath(job.id) + "/status"), 1u);
}

TEST_F(HostReceiving, AFetchCutShortResumesWithTheMissingBlocks) {
  auto& host = startHost();
  auto sent = send(2 * mebibyte + 1);  // three blocks
  // The fault hits one request: block 0 is already on disk when block 1 fails, and the next pass
  // gets block 1 without trouble.
  relay_.injectFault("GET", "/chunks/1", 503);
  EXPECT_TRUE(hostPass().ends_with("(503)"));
  EXPECT_EQ(stored(host, sent.id).report.phase, JobPhase::awaitingDocument);
  EXPECT_TRUE(std::filesystem::exists(blockFile(sent.id, 0)));

  EXPECT_EQ(hostPass(), "");
  EXPECT_EQ(stored(host, sent.id).report.phase, JobPhase::received);
  // The space after the index ends the pattern, so any response counts as a fetch. Block 0 must
  // appear once across both passes, which proves it was not fetched again. Block 1 is counted by
  // its 200, which leaves out the failed first request.
  EXPECT_EQ(count(relay_.logText(), "GET " + jobPath(sent.id) + "/chunks/0 "), 1u);
  EXPECT_EQ(count(relay_.logText(), "GET " + jobPath(sent.id) + "/chunks/1 200"), 1u);
  EXPECT_EQ(count(relay_.logText(), "GET " + jobPath(sent.id) + "/chunks/2 "), 1u);
}

TEST_F(HostReceiving, ABlockChangedAtTheRelayIsRefused) {
  auto& host = startHost();
  auto sent = send(2 * mebibyte, [](std::int64_t index, Bytes& block) {
    // Flipping one bit keeps the block's length, so a size check cannot notice it; the refusal has
    // to come from the authenticated encryption.
    if (index == 1) block[100] ^= 0x01;
  });
  EXPECT_NE(hostPass(), "");
  EXPECT_EQ(stored(host, sent.id).report.phase, JobPhase::awaitingDocument);
  // A block is checked before it is kept. Were the altered one on disk, a later pass would take it
  // for one already received and not ask for it again.
  EXPECT_FALSE(std::filesystem::exists(blockFile(sent.id, 1)));
  EXPECT_NE(hostPass(), "") << "and on every later pass";
  EXPECT_FALSE(runBlocking(host.hasReceived(sent.id, pairing_.host.id)));
}

TEST_F(HostReceiving, APeersCancellationEndsAJobBeforeItsHandOver) {
  auto& host = startHost();
  // Never seen by the host: made from the manifest and ended in the same pass.
  auto unseen = send(100, {}, false);
  cancelAtRelay(unseen.id);
  // Finished already: only marked handled.
  auto finished = send(100);
  // This pass deals with both jobs: it creates and cancels the unseen one, and receives the other
  // so that it can be completed below.
  EXPECT_EQ(hostPass(), "");
  Access::setPhase(host, finished.id, JobPhase::completed);
  // Noted before the cancellation arrives: marking it handled must not raise the revision, since
  // nothing in the report changed.
  auto revision = stored(host, finished.id).report.revision;
  cancelAtRelay(finished.id);

  EXPECT_EQ(hostPass(), "");
  auto cancelled = stored(host, unseen.id);
  EXPECT_EQ(cancelled.report.phase, JobPhase::cancelled);
  EXPECT_EQ(cancelled.report.message, EngineText::cancelledBeforeHandOver);
  // Revision 1 comes from taking the manifest and 2 from the cancellation, though both happen in
  // one pass.
  EXPECT_EQ(cancelled.report.revision, 2);
  EXPECT_TRUE(cancelled.cancelHandled);
  EXPECT_FALSE(cancelled.ciphertext);
  EXPECT_EQ(cancelled.lastRemoteRevision, 2) << "published in the same pass";
  EXPECT_EQ(relayStatus(unseen.id).revision, 2);

  auto kept = stored(host, finished.id);
  EXPECT_EQ(kept.report.phase, JobPhase::completed);
  EXPECT_EQ(kept.report.revision, revision);
  EXPECT_TRUE(kept.cancelHandled);
}

TEST_F(HostReceiving, AJobWhoseTransferTheRelayLetExpireEndsAndGivesUpItsBlocks) {
  auto& host = startHost();
  // Opened on the folder send() fills, to read blocks that were never uploaded.
  FilePayloadStore sender(folder_ / "sender", clock_.clock());
  auto expiring = send(2 * mebibyte + 1);  // three blocks, committed
  relay_.injectFault("GET", "/chunks/1", 503);
  EXPECT_TRUE(hostPass().ends_with("(503)"));
  ASSERT_TRUE(std::filesystem::exists(blockFile(expiring.id, 0)));
  // Another job arriving over the direct channel, still announced at the relay.
  auto arriving = send(mebibyte + 1, {}, false);
  runBlocking(host.receiveManifest(arriving.ciphertext, arriving.id, pairing_.host));
  runBlocking(
      host.receiveChunk(sender.readBlock(arriving.id, 0), 0, arriving.id, pairing_.host.id));

  ASSERT_TRUE(relay_.expireJob(pairing_.host.id, expiring.id));
  EXPECT_EQ(hostPass(), "");
  // Expiry is final: the record ends as failed, and both the sealed manifest and the blocks
  // already fetched are removed, since the rest can no longer arrive.
  auto ended = stored(host, expiring.id);
  EXPECT_EQ(ended.report.phase, JobPhase::failed);
  EXPECT_EQ(ended.report.message, EngineText::transferExpired);
  EXPECT_FALSE(ended.ciphertext);
  EXPECT_FALSE(std::filesystem::exists(root() / "payloads" / expiring.id));
  EXPECT_EQ(ended.lastRemoteRevision, ended.report.revision) << "the peer is told";
  EXPECT_EQ(relayStatus(expiring.id).revision, ended.report.revision);

  // The relay has none of this job's blocks either, yet it still lists the job. The host must not
  // mistake that for an expired transfer and discard what came directly.
  auto waiting = stored(host, arriving.id);
  EXPECT_EQ(waiting.report.phase, JobPhase::awaitingDocument);
  EXPECT_TRUE(std::filesystem::exists(blockFile(arriving.id, 0)));
}

TEST_F(HostReceiving, TitlesFromThePeerBecomeOneLineKeepTheirSpellingAndAreCut) {
  auto& host = startHost();
  std::string accents, thumbs, flood = "a";
  for (int i = 0; i < 250; ++i) accents += "\u00e9";
  for (int i = 0; i < 250; ++i) thumbs += "\U0001F44D\U0001F3FD";  // two code points each
  for (int i = 0; i < 100000; ++i) flood += "\u0301";      // one cluster of 100001 code points
  const std::string coder = "\U0001F469\u200D\U0001F4BB";  // woman ZWJ laptop: one picture
  const std::string persian = "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";  // with ZWNJ
  struct Case {
    std::string sent;
    // Characters are grapheme clusters, what a reader sees as one sign; code points are counted
    // apart because the two limits act separately.
    std::size_t characters, codePoints;
    std::string kept;  // empty: not compared
  };
  // Two limits show here: 200 characters and 2000 code points. 250 thumbs of two code points each
  // are cut to 200 characters, thus 400 code points, never splitting a pair. The flood is a single
  // character, so the code point limit alone stops it, at 2000. In the "Brief" case the bell and
  // line break characters leave one space, while the direction override and the zero-width space
  // vanish: "Brief andich", 12 characters.
  std::vector<Case> cases{
      {"Rechnung\nM\u00e4rz", 13, 13, "Rechnung M\u00e4rz"},
      {"Tabelle\tQ1", 10, 10, "Tabelle Q1"},
      {coder + " Bericht", 9, 11, coder + " Bericht"},
      {persian, 7, 8, persian},
      {"Brief\x07\r\n\tan\u202edich\u200b", 12, 12, "Brief andich"},
      {accents, 200, 200, ""},
      {thumbs, 200, 400, ""},
      {flood, 1, 2000, ""},
  };
  for (const auto& each : cases) {
    // Every case needs a fresh job, because a second manifest with different sealing would be
    // refused for an id already in use.
    auto sent = send(100, {}, false);
    auto manifest = sent.manifest;
    manifest.title = each.sent;
    auto sealed = TransferCrypto::seal(manifest, pairing_.peer, "job/" + sent.id);
    runBlocking(host.receiveManifest(sealed, sent.id, pairing_.host));
    auto title = stored(host, sent.id).title;
    // The message shows the first 40 bytes, as the flood alone is about 200,000 bytes long.
    EXPECT_EQ(unicode::countGraphemes(title), each.characters) << each.sent.substr(0, 40);
    EXPECT_EQ(utf8::countCodePoints(title), each.codePoints) << each.sent.substr(0, 40);
    if (!each.kept.empty()) EXPECT_EQ(title, each.kept);
  }

  // Sender names follow the same rule: joiners are part of the name, not refused.
  auto sent = send(100, {}, false);
  auto manifest = sent.manifest;
  manifest.sender = PrintSender{coder + " Anna", persian};
  auto sealed = TransferCrypto::seal(manifest, pairing_.peer, "job/" + sent.id);
  runBlocking(host.receiveManifest(sealed, sent.id, pairing_.host));
  EXPECT_EQ(stored(host, sent.id).sender, manifest.sender);
}

TEST_F(HostReceiving, ACancellationForAnotherJobFailsEveryPass) {
  startHost();
  auto sent = send(100, {}, false);
  // The context names the right job, so the text opens; the random id inside is what does not
  // match.
  auto other = TransferCrypto::seal(Cancellation{Uuid::random().lower(), "cancel"}, pairing_.peer,
                                    "cancel/" + sent.id);
  runBlocking(
      RelayCalls::cancelJob(peerRelay(), pairing_.peer.id, sent.id, CipherUpload{other, {}, {}}));
  EXPECT_EQ(hostPass(), EngineText::invalidCancellation);
  // The second pass must fail as well: an invalid cancellation is not marked handled and then
  // forgotten.
  EXPECT_EQ(hostPass(), EngineText::invalidCancellation);
}

TEST_F(HostReceiving, APausedShareReadsNothingUnlessATestJobIsAdmitted) {
  // Persisted, because the end of the test checks that the withdrawn admission also reached the
  // vault.
  auto& host = startHost({}, true);
  auto earlier = send(100);
  EXPECT_EQ(hostPass(), "");
  Access::setPhase(host, earlier.id, JobPhase::cancelled);  // a report not yet published
  // Baseline for the paused pass below. By now the earlier job is at revision 3 while the relay
  // has 2, so a report is due and its absence can be noticed.
  auto lists = logged(relay_, "GET /v2/rooms/" + pairing_.host.id + "/jobs 200");

  auto paused = pairing_.host;
  paused.readOnly = true;
  // The pause goes into the engine's own list as well as into the connection handed to hostPass(),
  // so both agree.
  Access::writeConnections(host, {paused});
  auto waiting = send(100);
  EXPECT_EQ(hostPass(paused), "");
  EXPECT_EQ(count(relay_.logText(), "GET /v2/rooms/" + pairing_.host.id + "/jobs 200"), lists)
      << "no job list read";
  EXPECT_FALSE(Access::job(host, waiting.id));
  EXPECT_EQ(stored(host, earlier.id).lastRemoteRevision, 2) << "no report published";

  // Admitted: only that job is taken, and every unpublished report goes out.
  auto test = send(100);
  auto admitted = paused;
  // The share remains read-only; the admission is an exception for this one id.
  admitted.allowedTestJobID = test.id;
  Access::writeConnections(host, {admitted});
  EXPECT_EQ(hostPass(admitted), "");
  EXPECT_EQ(stored(host, test.id).report.phase, JobPhase::received);
  EXPECT_FALSE(Access::job(host, waiting.id));
  EXPECT_EQ(count(relay_.logText(), "GET " + jobPath(waiting.id) + "/chunks"), 0u);
  EXPECT_EQ(stored(host, earlier.id).lastRemoteRevision, 3);

  // Cancelled by the peer and its last report accepted: the admission is withdrawn.
  cancelAtRelay(test.id);
  EXPECT_EQ(hostPass(admitted), "");
  auto ended = stored(host, test.id);
  EXPECT_EQ(ended.report.phase, JobPhase::cancelled);
  EXPECT_EQ(ended.lastRemoteRevision, ended.report.revision);
  // Checked in two places: the engine's list in memory here, the vault's copy below.
  auto list = Access::connections(host);
  EXPECT_FALSE(list.at(0).allowedTestJobID);
  EXPECT_EQ(list.at(0).readOnly, true) << "the share stays paused";
  // From here on this local hides the helper stored(), so job records must be read above it.
  auto stored = ConnectionVault::read<ConnectionVault::Connections>("stations");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->at(0).allowedTestJobID);
}

TEST_F(HostReceiving, TwoFinishingsAtOnceReceiveTheJobOnce) {
  auto& host = startHost();
  auto sent = send(3 * mebibyte);
  FilePayloadStore sender(folder_ / "sender", clock_.clock());
  // Manifest and blocks are handed over directly and no host pass runs, so the two calls below are
  // the only ones that can finish the job.
  runBlocking(host.receiveManifest(sent.ciphertext, sent.id, pairing_.host));
  for (std::int64_t index = 0; index < sent.manifest.chunks; ++index)
    runBlocking(
        host.receiveChunk(sender.readBlock(sent.id, index), index, sent.id, pairing_.host.id));
  auto finish = [&](const char* transport) {
    // launch::async gives each call its own thread; the default policy might defer both until
    // get() and run them one after the other. The transport is captured by value because the
    // lambda outlives the call to finish().
    return std::async(std::launch::async, [&host, &sent, this, transport] {
      runBlocking(host.finishReceiving(sent.id, pairing_.host.id, transport));
    });
  };
  auto direct = finish("direct");
  auto proxy = finish("proxy");
  // get() rethrows, so the call that comes second must return normally and not report an error.
  direct.get();
  proxy.get();
  auto job = stored(host, sent.id);
  EXPECT_EQ(job.report.phase, JobPhase::received);
  // Either call may win, but a second one taking effect would show as revision 3 or as another
  // status upload. The upload also shows that finishing reports by itself, without a host pass.
  EXPECT_EQ(job.report.revision, 2);
  EXPECT_TRUE(job.report.transport == "direct" || job.report.transport == "proxy");
  EXPECT_EQ(logged(relay_, "PUT " + jobPath(sent.id) + "/status 200"), 1u);

  // Finishing once more changes and sends nothing.
  runBlocking(host.finishReceiving(sent.id, pairing_.host.id, "proxy"));
  EXPECT_EQ(stored(host, sent.id), job);
}

TEST_F(HostReceiving, AJobThatMovedOnDuringTheCheckIsNotSetBack) {
  auto& host = startHost();
  auto sent = send(100);
  FilePayloadStore sender(folder_ / "sender", clock_.clock());
  runBlocking(host.receiveManifest(sent.ciphertext, sent.id, pairing_.host));
  runBlocking(host.receiveChunk(sender.readBlock(sent.id, 0), 0, sent.id, pairing_.host.id));
  // Armed before the thread starts, otherwise the check could be over before there is anything to
  // hold it.
  hooks_->arm(EngineHold::documentCheck, sent.id);
  auto finishing = std::async(std::launch::async, [&] {
    runBlocking(host.finishReceiving(sent.id, pairing_.host.id, "direct"));
  });
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::documentCheck, 10s));
  // The cancellation lands between the check of the document and the recording of its result, so
  // finishing has to look at the phase again before it writes.
  Access::setPhase(host, sent.id, JobPhase::cancelled,
                   {.message = std::string(EngineText::cancelledBeforeHandOver)});
  hooks_->release(EngineHold::documentCheck);
  finishing.get();
  auto job = stored(host, sent.id);
  EXPECT_EQ(job.report.phase, JobPhase::cancelled);
  // Revision 1 for the manifest, 2 for the cancellation. A late "received" would have made it 3
  // and set the transport to "direct".
  EXPECT_EQ(job.report.revision, 2);
  EXPECT_FALSE(job.report.transport);
}

TEST_F(HostReceiving, ManifestsAreTakenOncePerJobAndRoom) {
  auto other = makeConnection(StationRole::host);
  auto& host = startHost({other});
  auto sent = send(100, {}, false);
  auto manifest = runBlocking(host.receiveManifest(sent.ciphertext, sent.id, pairing_.host));
  EXPECT_EQ(manifest, sent.manifest);
  auto first = stored(host, sent.id);
  EXPECT_EQ(first.report.phase, JobPhase::awaitingDocument);
  EXPECT_EQ(first.report.revision, 1);

  // Same manifest and key, but a new sealing gives different text. The stray one is the reverse:
  // sealed for this job while naming another id inside.
  auto resealed = TransferCrypto::seal(sent.manifest, pairing_.host, "job/" + sent.id);
  auto forOther = TransferCrypto::seal(sent.manifest, other, "job/" + sent.id);
  auto stray = sent.manifest;
  stray.id = Uuid::random().lower();
  auto strayText = TransferCrypto::seal(stray, pairing_.host, "job/" + sent.id);
  struct Case {
    std::string ciphertext;
    PrinterConnection connection;
    std::string error;
  };
  // While a job waits, repeating the identical text is harmless, so a sender may try again. A
  // different sealing or another room counts as reuse of the id, and a manifest whose inner id
  // differs is refused as locked.
  std::vector<Case> cases{
      {sent.ciphertext, pairing_.host, ""},  // the same text again
      {resealed, pairing_.host, EngineText::jobIDAlreadyUsed},
      {forOther, other, EngineText::jobIDAlreadyUsed},
      {strayText, pairing_.host, EngineText::printingLocked},
  };
  for (const auto& each : cases)
    EXPECT_EQ(failureOf([&] {
                runBlocking(host.receiveManifest(each.ciphertext, sent.id, each.connection));
              }),
              each.error);
  // Compares the whole record, so neither the accepted repeat nor a refusal may touch a single
  // field.
  EXPECT_EQ(stored(host, sent.id), first);

  // Once the sealed manifest is gone (finished), any valid one changes nothing.
  Access::setPhase(host, sent.id, JobPhase::cancelled);
  auto ended = stored(host, sent.id);
  ASSERT_FALSE(ended.ciphertext);
  EXPECT_EQ(failureOf([&] { runBlocking(host.receiveManifest(resealed, sent.id, pairing_.host)); }),
            "");
  EXPECT_EQ(stored(host, sent.id), ended);

  // A paused share takes only its test job; a revoked one nothing.
  auto paused = pairing_.host;
  paused.readOnly = true;
  auto revoked = other;
  revoked.revoked = true;
  Access::writeConnections(host, {paused, revoked});
  auto fresh = send(100, {}, false);
  // The connections passed here and below are the old copies, neither paused nor revoked. The
  // refusals therefore come from the engine's own list, not from what the caller hands in.
  EXPECT_EQ(failureOf([&] {
              runBlocking(host.receiveManifest(fresh.ciphertext, fresh.id, pairing_.host));
            }),
            EngineText::printingLocked);
  EXPECT_EQ(failureOf([&] { runBlocking(host.receiveManifest(forOther, sent.id, other)); }),
            EngineText::shareNotActive);
}

TEST_F(HostReceiving, BlocksAreTakenOnlyWhileTheJobWaitsAndOnlyIfTheyFit) {
  auto& host = startHost();
  auto sent = send(mebibyte + 100, {}, false);  // two blocks
  FilePayloadStore sender(folder_ / "sender", clock_.clock());
  runBlocking(host.receiveManifest(sent.ciphertext, sent.id, pairing_.host));
  auto block0 = sender.readBlock(sent.id, 0);
  auto block1 = sender.readBlock(sent.id, 1);
  auto chunk = [&](Bytes data, std::int64_t index) {
    return failureOf(
        [&] { runBlocking(host.receiveChunk(data, index, sent.id, pairing_.host.id)); });
  };
  EXPECT_EQ(chunk(block0, 0), "");
  // Replacing a file by a new one would give it another inode, so an unchanged number shows the
  // stored block was left in place.
  auto inode = inodeOf(blockFile(sent.id, 0));
  EXPECT_EQ(chunk(block0, 0), "") << "the same bytes again";
  EXPECT_EQ(inodeOf(blockFile(sent.id, 0)), inode) << "not written again";

  // Another sealing of the same plaintext: authentic, but not what is stored.
  auto resealed = aesgcm::seal(
      pairing_.host.key, FilePayloadStore::open(block0, 0, sent.manifest, pairing_.host),
      asBytes("Kestrovane/v2/" + pairing_.host.id + "/" + sent.id + "/chunk/0"));
  EXPECT_EQ(chunk(resealed, 0), TransferText::contradictoryBlock);
  // The blocks are 0 and 1, so index 2 lies past the end; it is refused with the same error as a
  // block one byte too long.
  EXPECT_EQ(chunk(block1, 2), TransferText::invalidBlockSize);
  auto longer = block1;
  longer.push_back(0);
  EXPECT_EQ(chunk(longer, 1), TransferText::invalidBlockSize);
  // The refused attempts leave nothing behind that would block the correct one.
  EXPECT_EQ(chunk(block1, 1), "");

  runBlocking(host.finishReceiving(sent.id, pairing_.host.id, "direct"));
  // Once received, even the identical bytes are refused, unlike during the wait. An id the host
  // has never seen gets the same answer.
  EXPECT_EQ(chunk(block1, 1), EngineText::jobReceivesNoData);
  EXPECT_EQ(failureOf([&] {
              runBlocking(host.receiveChunk(block0, 0, Uuid::random().lower(), pairing_.host.id));
            }),
            EngineText::jobReceivesNoData);
}

TEST_F(HostReceiving, AReportIsSealedOncePerRevisionAndRecordedOnlyWhileCurrent) {
  auto& host = startHost();
  auto sent = send(100);
  // The document arrives and just its report fails, so the job is received here while the relay
  // knows of no revision.
  relay_.injectFault("PUT", "/status", 503);
  EXPECT_TRUE(hostPass().ends_with("(503)"));
  auto job = stored(host, sent.id);
  ASSERT_EQ(job.report.phase, JobPhase::received);
  ASSERT_TRUE(job.statusCiphertext);
  EXPECT_EQ(job.lastRemoteRevision, 0);

  EXPECT_EQ(hostPass(), "");
  // Sealing again would give different bytes for the same revision; equal text proves that the
  // stored one was sent.
  EXPECT_EQ(relayStatus(sent.id).ciphertext, job.statusCiphertext) << "the same sealed text";
  EXPECT_EQ(stored(host, sent.id).lastRemoteRevision, 2);

  // The report moves on while its upload is under way.
  Access::setPhase(host, sent.id, JobPhase::creating);
  hooks_->arm(EngineHold::reportUpload, sent.id);
  auto publishing =
      std::async(std::launch::async, [&] { Access::publishReport(host, sent.id, pairing_.host); });
  ASSERT_TRUE(hooks_->waitHeld(EngineHold::reportUpload, 10s));
  // Makes revision 4 while 3 is still on its way, so the upload completes for a report that is no
  // longer current.
  Access::setPhase(host, sent.id, JobPhase::created, {.nativeJobID = 12});
  hooks_->release(EngineHold::reportUpload);
  publishing.get();
  auto after = stored(host, sent.id);
  EXPECT_EQ(after.report.revision, 4);
  // An outdated upload is not recorded, even though it succeeded. The count stays behind the
  // report, which is why the next pass still finds 4 to publish.
  EXPECT_EQ(after.lastRemoteRevision, 2) << "revision 3 went out, 4 has not yet";
  EXPECT_EQ(hostPass(), "");
  EXPECT_EQ(stored(host, sent.id).lastRemoteRevision, 4);
  EXPECT_EQ(relayStatus(sent.id).revision, 4);
}

}  // namespace
}  // namespace kv::test
