// The road of a job between two engine processes: the peer's delivery through
// the relay or the direct channel, the host's receiving and reports, printing
// with CUPS, crash recovery on restart, and a peer's cancellation reaching the
// CUPS job. The host shares a virtual printer that keeps what it prints; the
// whole road through the peer's CUPS queue is road_printing_e2e_test.
#include "engine/RoadStations.h"

namespace kv::test {
namespace {

// The host's report goes back over the relay, so a relay job takes three passes: the peer uploads,
// the host fetches and reports, and the peer reads the report. Each block below checks the state
// after one of them.
TEST_F(Road, ThroughTheRelayAJobIsReceivedReportedAndTakenBack) {
  start();
  exchangeCapability();
  auto id = print(2, 3 * mebibyte + 5);
  // With true the pass stays off the direct transport, which is why the transport is proxy further
  // down; the direct tests pass false.
  peer().require("probe-tick true");
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "atRelay");
  EXPECT_EQ(sent["report"]["transport"], "proxy");
  EXPECT_EQ(sent["uploaded"], true);

  host().require("probe-tick true");
  auto received = job(host(), id);
  EXPECT_EQ(received["report"]["phase"], "received");
  EXPECT_EQ(received["report"]["revision"], 2);
  EXPECT_EQ(received["report"]["transport"], "proxy");
  EXPECT_EQ(received["direction"], "incoming");
  auto log = stations_->relayLog();
  auto jobPath = "/v2/rooms/" + room() + "/jobs/" + id;
  // The document is 3 MiB and 5 bytes long, so the 5 bytes past the third MiB show up as a fourth
  // fetch. A count of 8 would mean that the host loaded the document twice.
  EXPECT_EQ(count(log, "GET " + jobPath + "/chunks/"), 4u);
  EXPECT_EQ(count(log, "PUT " + jobPath + "/status 200"), 1u);

  // Until this pass the peer knows only its own atRelay phase. The pass replaces it with the
  // host's report and keeps that report's revision, 2, as the last one seen.
  peer().require("probe-tick true");
  auto taken = job(peer(), id);
  EXPECT_EQ(taken["report"]["phase"], "received");
  EXPECT_EQ(taken["report"]["revision"], 2);
  EXPECT_EQ(taken["lastRemoteRevision"], 2);
}

TEST_F(Road, DirectlyAJobNeedsNoBlockAtTheRelay) {
  start();
  // Both sides tick with their direct transports: the channel is set up
  // through the relay's mailboxes while the capability goes across.
  host().require("probe-tick false");
  peer().require("probe-tick false");
  auto id = print(2, 2 * mebibyte + 1);
  // Only the peer ticks in this loop. The host was ticked once above and takes the job over the
  // open channel without a further pass of its own.
  ASSERT_TRUE(waitUntil(
      [&] {
        peer().require("probe-tick false");
        return phase(peer(), id) != "queued";
      },
      60s, 100ms));
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "received");
  EXPECT_EQ(sent["report"]["transport"], "direct");
  auto received = job(host(), id);
  EXPECT_EQ(received["report"]["phase"], "received");
  EXPECT_EQ(received["report"]["transport"], "direct");
  EXPECT_EQ(received["report"]["revision"], 2);
  auto log = stations_->relayLog();
  // The searched text names no method, so an upload by the peer and a fetch by the host would both
  // be counted.
  EXPECT_EQ(count(log, "/jobs/" + id + "/chunks/"), 0u) << log;
  // The space after the id keeps longer paths, such as the chunks and the status, out of this
  // count.
  EXPECT_EQ(count(log, "PUT /v2/rooms/" + room() + "/jobs/" + id + " 200"), 1u)
      << "the manifest goes to the relay first";
}

TEST_F(Road, AChannelThatNeverOpensLeavesTheJobToTheRelay) {
  start({.peerArguments = {"--open-wait", "300"}});
  exchangeCapability();  // the host never ticks its direct transport: nobody answers
  auto id = print(1, 3000);
  // A single pass is enough: it tries the channel, gives up and uploads to the relay, so the job
  // does not wait for another tick.
  peer().require("probe-tick false");
  auto sent = job(peer(), id);
  EXPECT_EQ(sent["report"]["phase"], "atRelay");
  EXPECT_EQ(sent["report"]["transport"], "proxy");
}

// After a crash in the creating phase the host cannot know whether CUPS already made a job. It
// looks for one, finds none here, and ends in uncertain instead of submitting again, since a
// second submission could print the document twice.
TEST_F(Road, ACrashDuringTheCreationIsNeverPrintedAgain) {
  start({.hostArguments = {"--crash-after", "creating"}});
  auto id = deliverThroughRelay();
  // The node dies inside the tick, so no reply comes and send throws. That exception is the
  // expected result here.
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  // The crash ends the node a moment after its reply stopped.
  EXPECT_TRUE(waitUntil([&] { return !host().running(); }, std::chrono::seconds(10)));
  EXPECT_EQ(cupsJobs(), "") << "the node died before CUPS was asked";

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Absturz während Auftragserstellung; kein automatischer Neudruck.");
  EXPECT_FALSE(after["report"].contains("nativeJobID"));
  // Further passes show that uncertain is an end for the host: none of them takes the job up
  // again.
  for (int i = 0; i < 3; ++i) host().require("tick");
  EXPECT_EQ(cupsJobs(), "");
}

// The same crash as above, but with a CUPS job left behind. The restarted host has no saved job
// number and must find the job by its title, which carries the job's id.
TEST_F(Road, ACrashDuringTheCreationFindsTheCupsJobByItsTitle) {
  start({.hostArguments = {"--crash-after", "creating"}});
  auto id = deliverThroughRelay();
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  // What CUPS made before the crash: one held job under the job's title.
  auto file = peer().folder() / "held.pdf";
  writePdf(file.string(), "Gehalten", 1, 2000);
  // The hold keeps the job from printing and finishing, so it is still among the unfinished jobs
  // when the host looks for it.
  auto made = cups().runTool({"/usr/bin/lp", "-d", TwoStations::queueName, "-t", "Kestrovane-" + id,
                              "-H", "hold", file.string()});
  std::smatch match;
  // The output of lp names the job as queue and number. From "request id is queue-12 (1 file(s))"
  // the pattern takes 12.
  ASSERT_TRUE(std::regex_search(made.output, match, std::regex("-(\\d+) ")));
  auto native = std::stoi(match[1]);

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Wiederhergestellter Auftrag: Dokumentübergabe bitte prüfen.");
  EXPECT_EQ(after["report"]["nativeJobID"], native);
  // Hyphen and space fence the number in: "-2 " matches neither job 12 nor job 20.
  EXPECT_NE(cupsJobs("not-completed").find("-" + std::to_string(native) + " "), std::string::npos)
      << "left held, not cancelled";
}

// Here the CUPS job exists and its number was saved before the crash, while no document has been
// sent. Going on is therefore safe from duplicates: the document goes into that same job, and no
// second one is made.
TEST_F(Road, ACrashAfterTheCreationPutsTheDocumentIntoTheSavedCupsJob) {
  start({.hostArguments = {"--crash-after", "created"}});
  // Printed files are compared with this starting count, so files already there do not matter.
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto id = deliverThroughRelay(2, 4000);
  EXPECT_THROW(host().send("tick"), std::runtime_error);
  ASSERT_EQ(count(cupsJobs(), "\n"), 1u) << cupsJobs();

  restartHost();
  // Read before the first tick after the restart, so the number can only come from what the dead
  // node had saved, not from a new search in CUPS.
  auto native = job(host(), id)["report"]["nativeJobID"];
  ASSERT_TRUE(native.is_number()) << "saved with the created phase";
  host().require("tick");
  auto handed = job(host(), id);
  EXPECT_EQ(handed["report"]["nativeJobID"], native);
  EXPECT_NE(handed["report"]["phase"], "uncertain");
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 30s));
  // A repeated hand-over would need further passes to show, so they run before the final count.
  for (int i = 0; i < 3; ++i) host().require("tick");
  expectPrintedOnce(before, 2);
}

// A crash while the document is being sent leaves open how much of it CUPS got. The host neither
// sends it again nor cancels the CUPS job, and leaves the decision to the user.
TEST_F(Road, ACrashDuringTheHandOverIsNeverRepeated) {
  start({.hostArguments = {"--crash-after", "sending"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  auto id = deliverThroughRelay();
  EXPECT_THROW(host().send("tick"), std::runtime_error);

  restartHost();
  host().require("tick");
  auto after = job(host(), id);
  EXPECT_EQ(after["report"]["phase"], "uncertain");
  EXPECT_EQ(after["report"]["message"],
            "Unterbrechung während Dokumentübergabe. Kein automatischer Neudruck.");
  for (int i = 0; i < 3; ++i) host().require("tick");
  EXPECT_EQ(cups().printedFiles(TwoStations::queueName).size(), before) << "nothing written";
  EXPECT_EQ(count(cupsJobs("not-completed"), "\n"), 1u) << "and nothing cancelled";
}

// The relay already has the job, but the peer died before noting that. The attempt saved
// beforehand tells the restarted peer that the host may know the job, so a cancel must travel to
// the host and must not end the job locally.
TEST_F(Road, APeerKilledRightAfterAnnouncingAJobSendsItsLaterCancellationToTheHost) {
  start({.peerArguments = {"--crash-at", "announced"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  exchangeCapability();
  auto id = print(1, 3000);
  EXPECT_THROW(peer().send("probe-tick true"), std::runtime_error);
  ASSERT_EQ(count(stations_->relayLog(), "PUT /v2/rooms/" + room() + "/jobs/" + id + " 200"), 1u)
      << "the relay holds the job";

  restart(peer());
  auto restarted = job(peer(), id);
  EXPECT_EQ(restarted["report"]["phase"], "queued");
  EXPECT_EQ(restarted["uploadAttempted"], true) << "saved before the announcement";
  // The cancel command takes the peer's local number, not the job's id.
  peer().require("cancel " + std::to_string(restarted["localNumber"].get<int>()));
  auto cancelling = job(peer(), id);
  EXPECT_EQ(cancelling["report"]["phase"], "queued") << "not ended here: the host holds the job";
  EXPECT_EQ(cancelling["cancelCiphertext"], true);

  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "cancelled"; }, 30s));
  EXPECT_EQ(job(peer(), id)["report"]["message"], "Vor Übergabe abgebrochen.");
  EXPECT_EQ(phase(host(), id), "cancelled");
  expectNothingPrinted(before);
}

// The relay has committed the job while the peer still has it as queued, so after its restart the
// peer goes on with a job that is already delivered. This must not lead to a second print.
TEST_F(Road, APeerKilledAfterDeliveringAJobPrintsItOnceAfterItsRestart) {
  start({.peerArguments = {"--crash-at", "delivered"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  exchangeCapability();
  auto id = print(2, 4000);
  EXPECT_THROW(peer().send("probe-tick true"), std::runtime_error);
  ASSERT_EQ(
      count(stations_->relayLog(), "POST /v2/rooms/" + room() + "/jobs/" + id + "/commit 200"), 1u);

  restart(peer());
  EXPECT_EQ(phase(peer(), id), "queued") << "killed before it was marked delivered";
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "completed"; }));
  ASSERT_TRUE(cups().waitForPrintedFiles(TwoStations::queueName, before + 1, 30s));
  // Both sides run on after completed, so that a second delivery or a second print would come to
  // light before the count.
  for (int i = 0; i < 3; ++i) {
    peer().require("probe-tick true");
    host().require("tick");
  }
  expectPrintedOnce(before, 2);
}

TEST_F(Road, ACancelWhileTheDirectChannelCarriesTheJobReachesTheHostAndNothingPrints) {
  // The host holds the finished document before it says it has it: the
  // peer's send waits for that answer meanwhile.
  start({.hostArguments = {"--hold", "document-check"}});
  auto before = cups().printedFiles(TwoStations::queueName).size();
  // Setting up the channel takes passes on both sides, so they tick in turn until the peer reports
  // it open. Only then is the job made, so that it goes directly.
  ASSERT_TRUE(waitUntil(
      [&] {
        host().require("probe-tick false");
        peer().require("probe-tick false");
        return peer().require("direct-open " + room())["open"] == true;
      },
      60s, 100ms));
  auto id = print(1, 2 * mebibyte + 1);
  auto number = job(peer(), id)["localNumber"].get<int>();
  // The pass blocks until the host answers, so it runs as a task while the peer still accepts
  // commands. The order matters: wait until the host holds the document, cancel, release, and only
  // then await the task, which could not end before the release.
  auto delivering = peer().startTask("probe-tick false");
  host().require("wait-held document-check");

  peer().require("cancel " + std::to_string(number));
  host().require("release document-check");
  auto delivered = peer().awaitTask(delivering);
  ASSERT_EQ(delivered["ok"], true) << delivered.dump();
  // Its phase may already be the host's "received", taken from the relay.
  auto after = job(peer(), id);
  EXPECT_EQ(after["uploaded"], false) << "a job cancelled during its delivery is not delivered";
  EXPECT_EQ(after["cancelUploaded"], true) << "its cancellation went out in the same pass";
  EXPECT_EQ(count(stations_->relayLog(), "/jobs/" + id + "/chunks/"), 0u) << "sent directly";

  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "cancelled"; }, 30s));
  auto ended = job(host(), id);
  EXPECT_EQ(ended["report"]["phase"], "cancelled");
  EXPECT_EQ(ended["report"]["message"], "Vor Übergabe abgebrochen.");
  expectNothingPrinted(before);
}

// The job is already in CUPS when the peer cancels. The host has to cancel it there, and the peer
// shows the end only once the host has reported it.
TEST_F(Road, ThePeersCancellationReachesAWaitingCupsJob) {
  start();
  // A disabled queue accepts jobs but does not print them, so the CUPS job stays pending long
  // enough to be cancelled.
  ASSERT_EQ(cups().runTool({"/usr/sbin/cupsdisable", TwoStations::queueName}).exitCode, 0);
  auto id = deliverThroughRelay();
  host().require("tick");
  auto waiting = job(host(), id);
  ASSERT_EQ(waiting["report"]["phase"], "pending");
  // The peer must know of pending before it cancels, otherwise this would test the cancellation of
  // a job not yet handed over.
  peer().require("probe-tick true");
  ASSERT_EQ(phase(peer(), id), "pending");

  peer().require("cancel " + std::to_string(job(peer(), id)["localNumber"].get<int>()));
  EXPECT_EQ(phase(peer(), id), "pending") << "the host's report decides the end";
  ASSERT_TRUE(ticksUntil([&] { return phase(peer(), id) == "cancelled"; }, 30s));
  EXPECT_EQ(cupsJobs("not-completed"), "");
  auto ended = job(host(), id);
  EXPECT_EQ(ended["report"]["phase"], "cancelled");
  EXPECT_EQ(ended["cancelHandled"], true);
}

}  // namespace
}  // namespace kv::test
