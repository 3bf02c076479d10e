// The settings window between two computers, each with its own cupsd (an
// ippeveprinter behind the shared queue) and a real relay: the side under test
// is a model in this process with its settings window, the other computer a
// kestrovane station of its own. Inside a private network namespace (a peer's
// loopback printer takes port 18640).
// - Host here: "Druckaufträge annehmen" moves only with the record while the
//   pause and the resume are published to the relay and taken by the peer;
//   "Freigabe widerrufen" removes the row and the room (the relay answers 404
//   to the peer from then on).
// - Peer here: "Verbindung ohne Drucken prüfen" gives the confirmed text, the
//   missing-printer text once the host's queue is deleted, and the deadline
//   text once the host station is stopped.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <regex>

#include "QtTestApp.h"
#include "SettingsTwoComputers.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/SettingsWindow.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const QString confirmed = QString::fromUtf8(
    "Verbindung bestätigt. Die andere App antwortet und kennt den Drucker. Es wurde kein "
    "Druckauftrag erstellt.");
const QString queueMissing = QString::fromUtf8(
    "Die andere App antwortet, aber ihr lokaler Drucker fehlt. Es wurde kein Druckauftrag "
    "erstellt.");

TEST_F(TwoComputers, HostSwitchFollowsTheRecordAndRevokeTakesTheRoomAway) {
  auto harness = startedModel();
  ApplicationModel& model = *harness->model;
  LocalPrinter office;
  for (const auto& printer : model.localPrinters())
    if (printer.id == "Office") office = printer;
  ASSERT_EQ(office.id, "Office");
  harness->await(model.share(office, "Büro", false));
  ASSERT_TRUE(model.invitation()) << model.error().value_or("");
  ASSERT_EQ(model.connections().size(), 1u);
  const std::string room = model.connections()[0].id;
  const std::string roomPath = "/v2/rooms/" + room;

  auto peer = otherComputer();
  auto joined = peer->run({stationToolPath(), "join"}, *model.invitation());
  ASSERT_EQ(joined.exitStatus, 0) << joined.output << joined.errors;
  FixtureProcess station = peer->startStation("peer");
  // The peer station reads the capability the host's loop publishes.
  ASSERT_TRUE(relayLogs("GET " + roomPath + "/capability 200")) << relay->logText();

  ui::SettingsWindow window(model, {});
  window.show();
  ui::AppSettingsView& view = *window.view();
  ASSERT_EQ(view.rows().size(), 1u);
  ui::ConnectionSettingsRow* row = view.rows()[0];
  QCheckBox* accept = row->acceptSwitch();
  ASSERT_TRUE(accept->isChecked());

  // At every notice of the model the switch shows the record, never the click.
  std::vector<std::string> mismatches;
  auto watch = model.changed.connect([&](ApplicationModel::Field) {
    for (const auto& connection : model.connections()) {
      if (connection.id != room || connection.revoked || !view.row(room)) continue;
      bool shown = view.row(room)->acceptSwitch()->isChecked();
      if (shown != !connection.readOnly.value_or(false))
        mismatches.push_back(shown ? "on over a paused share" : "off over an accepting share");
    }
  });
  auto recordReadOnly = [&] {
    for (const auto& connection : model.connections())
      if (connection.id == room) return connection.readOnly.value_or(false);
    return false;
  };

  for (bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "pause" : "resume");
    std::size_t published = count(relay->logText(), "PUT " + roomPath + "/capability 200");
    std::size_t fetched = count(relay->logText(), "GET " + roomPath + "/capability 200");
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_EQ(accept->isChecked(), pause) << "the click alone does not move it";
    ASSERT_TRUE(InterfaceHarness::runUntil([&] { return recordReadOnly() == pause; }));
    EXPECT_EQ(accept->isChecked(), !pause);
    // Published at once, and taken by the peer's next pass.
    EXPECT_GT(count(relay->logText(), "PUT " + roomPath + "/capability 200"), published);
    EXPECT_TRUE(relayLogs("GET " + roomPath + "/capability 200", fetched + 1));
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();

  // "Freigabe widerrufen": no confirmation; disabled while it runs; the row goes.
  std::vector<bool> enabledWhileBusy;
  auto watchBusy = model.changed.connect([&](ApplicationModel::Field field) {
    if (field == ApplicationModel::Field::busy && model.busy() && view.row(room))
      enabledWhileBusy.push_back(view.row(room)->revokeButton()->isEnabled());
  });
  QTest::mouseClick(row->revokeButton(), Qt::LeftButton);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view.rows().empty(); }));
  EXPECT_EQ(enabledWhileBusy, std::vector<bool>{false});
  EXPECT_TRUE(model.connections()[0].revoked);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(count(relay->logText(), "DELETE " + roomPath + " 200"), 1u);
  // The room is gone: the peer's next pass gets 404 and says so.
  EXPECT_TRUE(relayLogs("GET " + roomPath + "/capability 404")) << relay->logText();
  EXPECT_TRUE(InterfaceHarness::runUntil([&] {
    return readFile(peer->log("peer")).find("(404)") != std::string::npos;
  })) << readFile(peer->log("peer"));
}

TEST_F(TwoComputers, PeerConnectionTestGivesEachOutcome) {
  auto host = otherComputer();
  auto codeFile = host->path() / "code.txt";
  auto shared = host->run({stationToolPath(), "share", "--queue", "Office", "--name", "Büro",
                           "--code-file", codeFile.string()});
  ASSERT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
  std::optional<FixtureProcess> station;
  station.emplace(host->startStation("host"));

  auto harness = startedModel();
  ApplicationModel& model = *harness->model;
  bool joined = false;
  model.launch(model.join(readFile(codeFile)),
               std::function<void(bool)>([&](bool ok) { joined = ok; }));
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return joined; }, 60s))
      << model.error().value_or("");
  ASSERT_EQ(model.connections().size(), 1u);
  const std::string room = model.connections()[0].id;

  ui::SettingsWindow window(model, {});
  window.show();
  ui::ConnectionSettingsRow* row = window.view()->row(room);
  ASSERT_TRUE(row);
  QPushButton* test = row->testButton();
  ASSERT_TRUE(test->isVisible());
  EXPECT_FALSE(row->testResult()->isVisible()) << "no line before the first test";

  // hadResult: a line from an earlier test is shown when this one starts.
  auto runTest = [&](bool hadResult) -> QString {
    // The button at the test's start, and the result line while it runs.
    std::vector<bool> enabledWhileTesting, lineWhileTesting;
    auto watch = model.changed.connect([&](ApplicationModel::Field field) {
      if (!model.testing().count(room)) return;
      if (field == ApplicationModel::Field::testing)
        enabledWhileTesting.push_back(test->isEnabled());
      if (field == ApplicationModel::Field::testResults)
        lineWhileTesting.push_back(row->testResult()->isVisible());
    });
    EXPECT_TRUE(test->isEnabled());
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_TRUE(InterfaceHarness::runUntil(
        [&] { return !enabledWhileTesting.empty() && !model.testing().count(room); }, 30s));
    EXPECT_EQ(enabledWhileTesting, std::vector<bool>{false});
    // The old line goes when the test starts; the new one comes with its end.
    std::vector<bool> expectedLines{true};
    if (hadResult) expectedLines.insert(expectedLines.begin(), false);
    EXPECT_EQ(lineWhileTesting, expectedLines);
    EXPECT_TRUE(test->isEnabled());
    EXPECT_TRUE(row->testResult()->isVisible());
    return row->testResult()->text();
  };

  EXPECT_EQ(runTest(false), confirmed);
  there->lpadmin({"-x", "Office"});
  EXPECT_EQ(runTest(true), queueMissing);
  station.reset();  // the host station stops
  QString failure = runTest(true);
  EXPECT_TRUE(failure.startsWith(QString::fromUtf8("Die andere App hat noch nicht geantwortet.")))
      << failure.toStdString();
}

TEST(TwoComputersOutside, RunInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("TwoComputers.*");
}

}  // namespace
}  // namespace kv::test
