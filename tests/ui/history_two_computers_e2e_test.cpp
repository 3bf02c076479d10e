// The history on two computers: this process is the host (a whole station on
// a real relay, with a private cupsd and a virtual printer, its history window
// open), the peer is the kestrovane program in a home of its own with its own
// cupsd, joined with kv-station. A PDF printed with lp to the peer's queue
// shows on the host as "Eingehend" from the sender name of the peer's
// settings, and the host's sheet, opened with the first report, follows the
// job to its end without closing. The peer's history, opened on its station
// afterwards (this program again, in the peer's home), shows the job as
// "Ausgehend". Inside a private network namespace: the peer's loopback
// printer takes port 18640.
#include <stdlib.h>

#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <fstream>
#include <iostream>
#include <regex>

#include "HistoryHarness.h"
#include "QtTestApp.h"
#include "app/StationHome.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/RelayProcess.h"
#include "ui/HistoryView.h"
#include "ui/HistoryWindow.h"
#include "ui/JobDates.h"
#include "ui/JobDetailView.h"
#include "ui/JobDisplay.h"
#include "ui/JobListModel.h"
#include "ui/PageHeading.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::HistoryHarness;
using test::InterfaceHarness;

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

constexpr const char* senderName = "Anna Berg";
const std::string testPage = "/usr/share/cups/data/default-testpage.pdf";

// The peer's CUPS queue for a connection.
std::string queueFor(const std::string& connectionID) {
  std::string queue = "Kestrovane_" + connectionID;
  for (char& c : queue)
    if (c == '-') c = '_';
  return queue;
}

// What the host's sheet showed at one copy of the jobs.
struct Seen {
  JobPhase phase;      // the model's phase of the job
  QString status;      // the sheet's status line
  QString lastReport;  // the sheet's "Letzte Rückmeldung"
  QString expectedTime;
};

class NetnsHistoryTwoComputers : public ::testing::Test {
 protected:
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }
};

TEST_F(NetnsHistoryTwoComputers, APrintedPdfInBothHistories) {
  test::RelayProcess relay({"--node", "print1"});
  test::CupsFixture hostCups;
  hostCups.start();
  std::string printerQueue = hostCups.addEverywhereQueue("Buero");
  hostCups.exportToProcess();
  test::CupsFixture peerCups;
  peerCups.start();

  // The host: this process, sharing its printer.
  HistoryHarness host({.cupsServer = hostCups.socketPath(),
                       .livePasses = true,
                       .relays = {{"print1", relay.baseUrl()}},
                       .loopPause = 300ms});
  ConnectionVault::write(
      ConnectionVault::EnrollmentTokens{{"print1", test::RelayProcess::testEnrollmentToken()}},
      ConnectionVault::relayEnrollmentAccount);
  auto& model = host.start();
  std::optional<LocalPrinter> printer;
  for (const auto& candidate : model.localPrinters())
    if (candidate.id == printerQueue) printer = candidate;
  ASSERT_TRUE(printer);
  host.await(model.share(*printer, "Büro", false));
  ASSERT_TRUE(model.invitation()) << model.error().value_or("");

  // The peer: a station of its own, its user's name in its settings.
  test::StationHome peer(peerCups.socketPath(), relay.baseUrl());
  std::filesystem::create_directories(peer.settingsFile().parent_path());
  std::ofstream(peer.settingsFile()) << R"({"senderDisplayName": ")" << senderName << R"("})";
  auto joined = peer.run({test::stationToolPath(), "join"}, *model.invitation());
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(joined.output, match, std::regex("STATION_JOINED (\\S+) ")))
      << joined.output;
  std::string room = match[1];
  auto station = peer.startStation();
  // What went wrong where, for failure messages.
  auto peerLog = [&] {
    std::string text = "--- peer station\n" + test::readFile(peer.log("station")) +
                       "--- peer queues\n" + peerCups.runTool({"/usr/bin/lpstat", "-v"}).output +
                       "--- host errors\n";
    for (const auto& [room, error] : model.connectionErrors()) text += room + ": " + error + "\n";
    if (model.error()) text += *model.error() + "\n";
    return text;
  };

  // Deleted when closed (or by the guard, when the test ends early).
  QPointer<HistoryWindow> history = new HistoryWindow(model);
  struct Close {
    QPointer<HistoryWindow>& window;
    ~Close() { delete window.data(); }
  } closeAtEnd{history};
  history->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  HistoryView* view = history->view();
  EXPECT_FALSE(view->showsList());

  // The peer installs its queue once the host's capability has reached it.
  std::string peerQueue = queueFor(room);
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] {
        return peerCups.runTool({"/usr/bin/lpstat", "-p", peerQueue}).exitCode == 0;
      },
      90s))
      << peerLog();
  auto printed = peerCups.runTool({"/usr/bin/lp", "-d", peerQueue, "-t", "Testseite", testPage});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;

  // The host's row comes with the first report; its sheet opens at once.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view->rows()->rowCount() == 1; }, 90s))
      << peerLog();
  ASSERT_TRUE(view->showsList());
  const std::string id = view->rows()->job(0).id;
  QModelIndex row = view->rows()->index(0);
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
                    view->list()->visualRect(row).center());
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view->detail() != nullptr; }));
  QPointer<JobDetailView> sheet = view->detail();

  std::vector<Seen> seen;
  auto look = [&] {
    for (const auto& job : model.jobs()) {
      if (job.id != id) continue;
      if (!sheet) return;
      seen.push_back({job.report.phase, sheet->statusText()->text(),
                      sheet->lastReportValue()->text(),
                      JobDates::reportTime(job.report.updatedAt)});
    }
  };
  look();
  // Connected after the sheet's own watch: called after it has refreshed.
  auto watch = model.jobsChanged.connect(look);
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] { return !seen.empty() && seen.back().phase == JobPhase::completed; }, 120s))
      << "last phase: " << (seen.empty() ? "none" : toString(seen.back().phase)) << "\n"
      << peerLog();
  watch.reset();

  // One sheet all along, showing every phase the model copied, each with its
  // report's time, up to the completed one.
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(view->detail(), sheet.data());
  std::vector<JobPhase> phases;
  for (const auto& s : seen) {
    SCOPED_TRACE(toString(s.phase));
    EXPECT_EQ(s.status, JobDisplay::phaseText(s.phase));
    EXPECT_EQ(s.lastReport, s.expectedTime);
    if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
  }
  EXPECT_GE(phases.size(), 2u) << "the sheet saw the job move on";
  std::cout << "The host's sheet showed:";
  for (JobPhase phase : phases) std::cout << " " << toString(phase);
  std::cout << "\n";
  EXPECT_EQ(sheet->statusText()->text(), q("Vom Drucksystem abgeschlossen gemeldet"));
  EXPECT_EQ(sheet->statusSymbol(), Symbol::infoCircle);
  EXPECT_EQ(sheet->directionValue()->text(), q("Eingehend"));
  EXPECT_TRUE(sheet->senderRow()->isVisible());
  EXPECT_EQ(sheet->senderValue()->text(), q(senderName));
  EXPECT_EQ(sheet->heading()->titleLabel()->text(), q("Testseite"));
  EXPECT_EQ(sheet->heading()->subtitleLabel()->text(), q("Büro"));

  // The host's row: incoming, from the peer's user, with the peer's computer.
  const StoredPrintJob& job = view->rows()->job(0);
  ASSERT_TRUE(job.sender);
  EXPECT_EQ(job.sender->name, senderName);
  auto data = [&](int role) { return view->rows()->data(row, role).toString(); };
  EXPECT_EQ(data(JobListModel::directionTextRole), q("Eingehend"));
  EXPECT_EQ(data(JobListModel::senderLineRole), q("Von: Anna Berg"));
  EXPECT_EQ(data(JobListModel::senderToolTipRole),
            job.sender->computer ? QString::fromStdString(*job.sender->computer)
                                 : q("Für diesen Auftrag ist kein Absender-Computer hinterlegt."));
  EXPECT_EQ(data(JobListModel::printerNameRole), q("Büro"));
  EXPECT_TRUE(hostCups.waitForPrintedFiles(printerQueue, 1, 30s));
  history->close();
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !history; })) << "deleted when closed";

  // The peer's report arrives; then its station stops and its history is
  // opened on its folders.
  // The job's own file (not a durable write's temporary beside it).
  auto peerJobFile = peer.storageRoot() / "jobs" / (id + ".json");
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] {
        std::string text = test::readFile(peerJobFile);
        return !text.empty() &&
               StoredPrintJob::fromJson(parseJson(text)).report.phase == JobPhase::completed;
      },
      60s))
      << peerLog();
  station.stop();
  std::vector<std::string> overrides{
      "KV_PEER_HISTORY_JOB=" + id,
      "KV_PEER_HOME=" + peer.path().string(),
      "KV_PEER_DATA=" + (peer.path() / "data").string(),
      "KV_PEER_CONFIG=" + (peer.path() / "config").string(),
  };
  for (auto& entry : peer.environment()) {
    // The peer's own environment, without its scheduler (the history needs none).
    if (entry.starts_with("CUPS_SERVER=")) continue;
    overrides.push_back(entry);
  }
  auto shown = test::runProgram({std::filesystem::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=PeerHistoryInItsHome.*"},
                                overrides, "", 60s);
  EXPECT_EQ(shown.exitStatus, 0) << shown.output << shown.errors;
  EXPECT_NE(shown.output.find("[  PASSED  ] 1 test"), std::string::npos) << shown.output;
}

// Runs in the program started above: the peer's station (folders, vault file
// and job files) opened with its history window.
TEST(PeerHistoryInItsHome, ShowsTheJobAsOutgoing) {
  const char* id = getenv("KV_PEER_HISTORY_JOB");
  if (!id) GTEST_SKIP() << "runs in the peer's home only";
  test::ScopedEnvironment home;
  home.set("HOME", getenv("KV_PEER_HOME"));
  home.set("XDG_DATA_HOME", getenv("KV_PEER_DATA"));
  home.set("XDG_CONFIG_HOME", getenv("KV_PEER_CONFIG"));
  home.set("CUPS_SERVER", std::string(getenv("KV_PEER_HOME")) + "/no-scheduler.sock");
  HistoryHarness station({.privateHome = false});
  auto& model = station.start();
  HistoryWindow history(model);
  history.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
  JobListModel* rows = history.view()->rows();
  int row = rows->rowOf(id);
  ASSERT_GE(row, 0);
  auto data = [&](int role) { return rows->data(rows->index(row), role).toString(); };
  EXPECT_EQ(data(JobListModel::directionTextRole), q("Ausgehend"));
  EXPECT_FALSE(rows->data(rows->index(row), JobListModel::senderLineRole).isValid());
  EXPECT_EQ(data(JobListModel::printerNameRole), q("Büro"));
  EXPECT_EQ(data(JobListModel::phaseTextRole), q("Vom Drucksystem abgeschlossen gemeldet"));
  EXPECT_EQ(data(Qt::DisplayRole), q("Testseite"));
}

TEST(HistoryTwoComputers, RunsInsideANetworkNamespace) {
  if (getenv("KV_PEER_HISTORY_JOB")) GTEST_SKIP() << "in the peer's home";
  test::ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // the virtual printer listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsHistoryTwoComputers.*");
}

}  // namespace
}  // namespace kv::ui
