// The single test page between two computers: engine nodes share and join a
// paused printer through a real relay, the real kestrovane program authorises
// the test job in the host's home and queues the page in the peer's, and the
// nodes' engine passes carry it to the host's virtual printer while the share
// stays paused for every other job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/StationHome.h"
#include "base/Json.h"
#include "base/Runtime.h"
#include "base/ScopeGuard.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "diagnostics/SinglePagePrintTest.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/TwoStations.h"
#include "records/ConnectionVault.h"
#include "records/FileSecretStore.h"
#include "records/TransferError.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Files of a folder whose name ends in suffix (none when it does not exist).
std::vector<std::string> filesEndingIn(const std::filesystem::path& folder,
                                       const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    auto name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  return names;
}

class SingleTestPage : public ::testing::Test {
 protected:
  void SetUp() override {
    TwoStationsOptions options;
    options.pair = false;
    stations = std::make_unique<TwoStations>(options);
    auto shared = stations->host().require("share " + std::string(TwoStations::queueName) +
                                           " true Testdrucker");
    room = shared["room"];
    stations->peer().require("join " + shared["codeFile"].get<std::string>());
  }

  // The real program in a station's home, as an operator runs it there.
  ProgramRun kestrovane(EngineStation& station, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kestrovanePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, environment(station), "", 60s);
  }
  std::vector<std::string> environment(EngineStation& station) {
    return currentEnvironment({
        "HOME=" + station.home().string(),
        "XDG_DATA_HOME=" + station.dataHome().string(),
        "XDG_CONFIG_HOME=" + station.configHome().string(),
        "XDG_RUNTIME_DIR=" + (station.folder() / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS",
        "DISPLAY",
        "KESTROVANE_STUN_SERVER=",
        "CUPS_SERVER=" + stations->cups().socketPath(),
    });
  }
  ProgramRun authorise(const std::string& job) {
    return kestrovane(stations->host(), {"--authorize-test-job", job, "--room", room});
  }
  ProgramRun queue(const std::string& job) {
    return kestrovane(stations->peer(), {"--queue-test-page", job, "--room", room});
  }
  // The relay's line count once earlier requests are logged (it writes each
  // line after its reply).
  std::size_t settledRelayLog() {
    auto lines = lineCount(stations->relayLog());
    while (!relayQuietSince(lines)) lines = lineCount(stations->relayLog());
    return lines;
  }
  // The relay's log gains no line for a while.
  bool relayQuietSince(std::size_t lines) {
    return !waitUntil([&] { return lineCount(stations->relayLog()) > lines; }, 300ms, 20ms);
  }
  // The host's stored share, as the host station's vault holds it.
  PrinterConnection hostShare() {
    FileSecretStore vault(stations->host().root() / "vault/secrets.json");
    auto item = vault.copy(ConnectionVault::service, ConnectionVault::stationsAccount);
    auto json = parseJson(std::string(item.data->begin(), item.data->end()));
    for (const auto& entry : json) {
      auto connection = PrinterConnection::fromJson(entry);
      if (connection.id == room) return connection;
    }
    throw std::runtime_error("no stored share");
  }
  std::vector<std::string> peerJobFiles() {
    return filesEndingIn(stations->peer().root() / "jobs", ".json");
  }

  std::unique_ptr<TwoStations> stations;
  std::string room;
};

TEST_F(SingleTestPage, AnInterruptedQueuingEndsSoonWhileTheRelayDoesNotAnswer) {
  const std::string job = Uuid::random().lower();
  auto& peer = stations->peer();
  peer.stop();
  // The relay stops answering (its socket still takes connections): the
  // queuing waits in its engine pass for the host's capability.
  auto& relay = stations->relay();
  ASSERT_EQ(::kill(relay.pid(), SIGSTOP), 0);
  ScopeGuard resume([&relay] { ::kill(relay.pid(), SIGCONT); });
  LiveProgram side({kestrovanePath(), "--queue-test-page", job, "--room", room}, environment(peer));
  EXPECT_FALSE(side.wait(3s)) << side.errors();
  std::chrono::steady_clock::duration took{};
  auto end = side.signalAndWait(SIGTERM, 60s, took);
  ASSERT_TRUE(end) << side.errors();
  EXPECT_EQ(end->exitStatus, 1);
  EXPECT_EQ(side.output(), "");
  EXPECT_EQ(side.errors(), "Einzeltest fehlgeschlagen: Diagnose abgebrochen (SIGTERM).\n");
  EXPECT_LT(took, 15s) << "every mode ends within 15 s of the signal";
  EXPECT_TRUE(peerJobFiles().empty());
}

TEST_F(SingleTestPage, AdmittedPageIsQueuedOnceAndPrintedWhileTheShareStaysPaused) {
  // Capitals, as a person copies an id from another program: the host admits
  // the test job by exact text, so the id must come back from the relay as
  // it was written.
  const std::string job = Uuid::random().upper();
  auto& host = stations->host();
  auto& peer = stations->peer();
  peer.stop();

  // Before the host admits it: refused, nothing stored.
  auto early = queue(job);
  EXPECT_EQ(early.exitStatus, 1);
  EXPECT_EQ(early.output, "");
  EXPECT_EQ(
      early.errors,
      "Einzeltest fehlgeschlagen: Ziel hat genau diesen Testauftrag noch nicht freigegeben.\n");
  EXPECT_TRUE(peerJobFiles().empty());

  // The host's authorisation changes the stored share and calls no relay.
  host.stop();
  auto before = hostShare();
  auto lines = settledRelayLog();
  auto authorised = authorise(job);
  EXPECT_EQ(authorised.exitStatus, 0) << authorised.errors;
  EXPECT_EQ(authorised.output,
            "TEST_JOB_AUTHORIZED " + job + " · Allgemeine Drucksperre bleibt aktiv\n");
  EXPECT_EQ(authorised.errors, "");
  auto after = hostShare();
  before.allowedTestJobID = job;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(relayQuietSince(lines));

  // The host's engine publishes the admission with its next pass.
  host.start();
  host.require("tick");

  auto queued = queue(job);
  EXPECT_EQ(queued.exitStatus, 0) << queued.errors;
  EXPECT_EQ(queued.output,
            "TEST_PAGE_QUEUED " + job +
                " · 1 Seite, 1 Exemplar, einseitig · Übertragung durch normale App\n");
  EXPECT_EQ(queued.errors, "");
  ASSERT_EQ(peerJobFiles(), std::vector<std::string>{job + ".json"});
  auto stored =
      StoredPrintJob::fromJson(parseJson(readText(peer.root() / "jobs" / (job + ".json"))));
  EXPECT_EQ(stored.id, job);
  EXPECT_EQ(stored.room, room);
  EXPECT_EQ(stored.title, "Kestrovane – eine Testseite");
  EXPECT_EQ(stored.report.phase, JobPhase::queued);
  PrintOptions options;
  options.copies = 1;
  options.sides = "one-sided";
  options.media = "iso_a4_210x297mm";
  options.color = "monochrome";
  EXPECT_EQ(stored.options, options);
  EXPECT_TRUE(stored.ciphertext.has_value());
  EXPECT_FALSE(filesEndingIn(peer.root() / "payloads" / job, "").empty());
  EXPECT_TRUE(filesEndingIn(peer.root() / "incoming", ".tmp").empty());

  // Again: the first job stands; no second one, no relay request (the host
  // node, whose direct transport keeps signalling, is stopped meanwhile).
  host.stop();
  lines = settledRelayLog();
  auto again = queue(job);
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
  EXPECT_EQ(again.output, "TEST_PAGE_ALREADY_EXISTS " + job + " · Kein zweiter Auftrag erstellt\n");
  EXPECT_TRUE(relayQuietSince(lines));
  EXPECT_EQ(peerJobFiles().size(), 1u);

  // The application's passes carry it to the host's printer.
  host.start();
  peer.start();
  bool printed = waitUntil(
      [&] {
        peer.require("tick");
        host.require("tick");
        return !stations->cups().printedFiles(TwoStations::queueName).empty();
      },
      60s, 200ms);
  ASSERT_TRUE(printed) << "host: " << host.overview().dump() << "\npeer: " << peer.overview().dump()
                       << "\n"
                       << host.logText();
  auto output = stations->cups().printedFiles(TwoStations::queueName).front();
  if (readText(output).rfind("%PDF", 0) == 0) {
    auto text = runProgram({"/usr/bin/pdftotext", output, "-"}, currentEnvironment());
    EXPECT_NE(text.output.find("Auftrag: " + job), std::string::npos) << text.output;
  }

  // Every other job stays refused by the paused share.
  auto other = peer.send("print " + (peer.folder() / "other.pdf").string());
  EXPECT_FALSE(other["ok"].get<bool>());
  EXPECT_EQ(other["error"],
            "Der Drucker ist noch nicht bereit oder die Druckausgabe ist gesperrt.");
  EXPECT_EQ(stations->cups().printedFiles(TwoStations::queueName).size(), 1u);
}

TEST_F(SingleTestPage, RefusalsLeaveNoJob) {
  const std::string job = Uuid::random().lower();
  auto& host = stations->host();
  auto& peer = stations->peer();
  host.stop();
  ASSERT_EQ(authorise(job).exitStatus, 0);
  host.start();
  host.require("tick");

  // Another unfinished job of the room comes first.
  auto planted = peer.require("plant-job " + room + " queued")["job"].get<std::string>();
  peer.stop();
  auto unfinished = queue(job);
  EXPECT_EQ(unfinished.exitStatus, 1);
  EXPECT_EQ(unfinished.errors, "Einzeltest fehlgeschlagen: Erst vorhandene Aufträge klären.\n");
  EXPECT_EQ(peerJobFiles(), std::vector<std::string>{planted + ".json"});

  // A job id the host did not admit.
  peer.start();
  peer.require("set-phase " + planted + " cancelled");
  peer.stop();
  auto other = queue(Uuid::random().lower());
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_EQ(
      other.errors,
      "Einzeltest fehlgeschlagen: Ziel hat genau diesen Testauftrag noch nicht freigegeben.\n");
  EXPECT_EQ(peerJobFiles().size(), 1u);

  // Ids that are no UUIDs, and a missing room.
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"--queue-test-page", "kein-auftrag", "--room", room},
                                             {"--queue-test-page", job},
                                             {"--queue-test-page", job, "--room"}}) {
    auto run = kestrovane(peer, arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "Einzeltest fehlgeschlagen: Ungültige Testkennung.\n");
  }

  // While a station holds the instance lock.
  {
    SingleInstance station(peer.root(), peer.folder() / "runtime/Kestrovane");
    ASSERT_TRUE(station.holds());
    auto locked = queue(job);
    EXPECT_EQ(locked.exitStatus, 1);
    EXPECT_EQ(locked.errors, "Einzeltest fehlgeschlagen: Kestrovane läuft bereits.\n");
    EXPECT_EQ(peerJobFiles().size(), 1u);
  }
}

// A document that cannot be attached ends its job as failed, with no blocks
// and no spool file left. Run in this process so the spooled file can be
// spoiled; it is the only test here that uses a station's device key
// in-process (the key is kept for the life of the process).
TEST_F(SingleTestPage, FailedAttachmentMarksTheJobFailed) {
  const std::string job = Uuid::random().lower();
  auto& host = stations->host();
  auto& peer = stations->peer();
  host.stop();
  ASSERT_EQ(authorise(job).exitStatus, 0);
  host.start();
  host.require("tick");
  peer.stop();

  ConnectionVault::useStore(std::make_shared<FileSecretStore>(peer.root() / "vault/secrets.json"));
  SettingsStore settings(peer.configHome() / "Kestrovane/settings.json");
  SinglePagePrintTest::Options options;
  options.root = peer.root();
  options.engine.direct.stunServer = "";
  options.engine.settings = &settings;
  std::filesystem::path spooled;
  options.spooled = [&spooled](const std::filesystem::path& file) {
    spooled = file;
    std::filesystem::resize_file(file, 0);  // an empty document cannot be attached
  };
  std::string failure;
  try {
    runBlocking(SinglePagePrintTest::queue(job, room, options));
  } catch (const TransferError& error) {
    failure = error.message();
  }
  ConnectionVault::useStore(nullptr);
  EXPECT_EQ(failure, "Dokument ist leer oder größer als 1 GB.");
  EXPECT_TRUE(std::regex_match(spooled.filename().string(),
                               std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.tmp")))
      << spooled;
  EXPECT_EQ(spooled.parent_path(), peer.root() / "incoming");
  EXPECT_FALSE(std::filesystem::exists(spooled));
  auto stored =
      StoredPrintJob::fromJson(parseJson(readText(peer.root() / "jobs" / (job + ".json"))));
  EXPECT_EQ(stored.report.phase, JobPhase::failed);
  EXPECT_EQ(stored.report.message, "Dokument ist leer oder größer als 1 GB.");
  EXPECT_EQ(stored.report.revision, 2);
  EXPECT_FALSE(std::filesystem::exists(peer.root() / "payloads" / job));
}

}  // namespace
}  // namespace kv::test
