// Sharing between two computers on one X display, each a process of its own
// with its own home, vault, private cupsd and model, over one real relay:
// - the host (this process) shares its ippeveprinter queue through the share
//   sheet; the invitation sheet as the screen shows it reads back as the
//   model's code, and after "Code kopieren" the peer reads exactly that code
//   as text from the X clipboard;
// - that screenshot is then put on the X clipboard; the peer (this program
//   again, started in the peer's home) fills its join sheet with
//   "QR-Code aus Zwischenablage", "Verbinden" closes the sheet, the row comes
//   on its client tab, and a job sent with lp to the queue it installed is
//   printed by the host's ippeveprinter;
// - the host switches "Druckaufträge annehmen" off in its settings window:
//   the peer's row reads "Druckausgabe pausiert"; on again: the row is back to
//   "Im Druckdialog verfügbar".
// The two processes meet through files in a folder the host makes. Inside a
// private network namespace (the peer's loopback printer takes port 18640).
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "SettingsTwoComputers.h"
#include "XWidgetsApp.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/XSession.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterList.h"
#include "ui/PrinterRow.h"
#include "ui/QrCode.h"
#include "ui/SettingsWindow.h"
#include "ui/SharePrinterView.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Set in the peer's process: the folder both sides meet in.
constexpr const char* meetingVariable = "KV_PEER_MEETING";
const std::string testPage = "/usr/share/cups/data/default-testpage.pdf";

// The host starts the X session inside the namespace; the peer joins its
// display (its environment carries DISPLAY). Outside nothing is drawn.
const bool chooseDisplay = [] {
  xWidgetsDisplay = [] {
    if (getenv(meetingVariable)) return XWidgetsDisplay::inherited;
    return NetworkNamespace::inside() ? XWidgetsDisplay::ownSession : XWidgetsDisplay::none;
  };
  return true;
}();

// Files the two sides leave for each other; written whole (renamed into place).
struct Meeting {
  std::filesystem::path folder;

  void put(const std::string& name, const std::string& text) const {
    auto partial = folder / (name + ".partial");
    std::ofstream(partial, std::ios::binary) << text;
    std::filesystem::rename(partial, folder / name);
  }
  std::optional<std::string> take(const std::string& name) const {
    if (!std::filesystem::exists(folder / name)) return std::nullopt;
    return readFile(folder / name);
  }
  // Runs this side's event loop until the other side left name.
  std::optional<std::string> await(const std::string& name,
                                   std::chrono::milliseconds timeout = 90s) const {
    std::optional<std::string> text;
    InterfaceHarness::runUntil([&] { return (text = take(name)).has_value(); }, timeout);
    return text;
  }
};

class SharingTwoComputers : public TwoComputers {};

TEST_F(SharingTwoComputers, ShareThroughTheSheetJoinFromTheClipboardPrintAndPause) {
  auto harness = startedModel();
  ApplicationModel& model = *harness->model;
  harness->settings->setString(ui::selectedStationTabKey, "server");
  ui::ConfigurationWindow window(model, {[] {}, [] {}, [] {}, [] {}});
  window.move(40, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ui::ConfigurationView& view = *window.view();
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view.printerList()->rows().size() == 1; }))
      << "the server tab lists Office";

  // Shared through the sheet, under another name.
  QTest::mouseClick(view.printerList()->rows()[0]->extraButton(), Qt::LeftButton);
  QPointer<ui::SharePrinterView> share = view.shareSheet();
  ASSERT_TRUE(share);
  share->nameField()->setText(QStringLiteral("Büro"));
  QTest::mouseClick(share->createButton(), Qt::LeftButton);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view.invitationSheet(); }, 60s))
      << model.error().value_or("");
  ASSERT_TRUE(model.invitation());
  const std::string code = *model.invitation();
  ASSERT_EQ(model.connections().size(), 1u);
  const std::string room = model.connections()[0].id;

  // The sheet as the screen shows it carries the model's code.
  QPointer<ui::InvitationView> invitation = view.invitationSheet();
  InterfaceHarness::runUntil([] { return false; }, 300ms);
  QRect area = invitation->frameGeometry();
  QImage screenshot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage();
  screenshot.save(
      QString::fromStdString((XSession::artifacts() / "two-computers-invitation.png").string()));
  EXPECT_EQ(ui::readQrCode(screenshot), code);
  QTest::mouseClick(invitation->copyButton(), Qt::LeftButton);

  // The peer: this program again, in a home of its own on the other cupsd.
  TempFolder peerHome("kv-two-peer");
  Meeting meeting{peerHome / "meeting"};
  std::filesystem::create_directories(meeting.folder);
  for (const char* folder : {"data", "config"})
    std::filesystem::create_directories(peerHome.path() / folder);
  meeting.put("expected-code", code);
  FixtureProcess peer = FixtureProcess::start(
      {NetworkNamespace::self(), "--gtest_filter=PeerInItsHome.*"},
      currentEnvironment({std::string(meetingVariable) + "=" + meeting.folder.string(),
                          "KV_PEER_RELAY=" + relay->baseUrl(), "HOME=" + peerHome.path().string(),
                          "XDG_DATA_HOME=" + (peerHome.path() / "data").string(),
                          "XDG_CONFIG_HOME=" + (peerHome.path() / "config").string(),
                          "CUPS_SERVER=" + there->socketPath()}),
      (peerHome.path() / "peer.log").string());
  auto peerLog = [&] { return "--- peer\n" + readFile(peerHome.path() / "peer.log"); };

  // What the peer reads from the X clipboard as text is the code, as copied.
  auto copied = meeting.await("clipboard-text");
  ASSERT_TRUE(copied) << peerLog();
  EXPECT_EQ(*copied, code);
  // Then the screenshot goes on the clipboard for the peer's QR button.
  QGuiApplication::clipboard()->setImage(screenshot);
  meeting.put("clipboard-image", "");
  invitation->closeButton()->click();

  // The peer joined and printed: the host's printer receives the document.
  ASSERT_TRUE(meeting.await("printed")) << peerLog();
  EXPECT_TRUE(
      InterfaceHarness::runUntil([&] { return here->printedFiles("Office").size() == 1; }, 60s))
      << peerLog();

  // Paused from the host's settings window, and resumed: the peer's row follows.
  ui::SettingsWindow settings(model, {});
  settings.show();
  ui::ConnectionSettingsRow* row = settings.view()->row(room);
  ASSERT_TRUE(row);
  auto peerRowReads = [&](const char* status) {
    return InterfaceHarness::runUntil(
        [&] { return meeting.take("row-status") == std::string(status); }, 30s);
  };
  EXPECT_TRUE(peerRowReads("Im Druckdialog verfügbar")) << meeting.take("row-status").value_or("");
  for (const char* status : {"Druckausgabe pausiert", "Im Druckdialog verfügbar"}) {
    SCOPED_TRACE(status);
    QTest::mouseClick(row->acceptSwitch(), Qt::LeftButton);
    EXPECT_TRUE(peerRowReads(status)) << meeting.take("row-status").value_or("") << peerLog();
  }

  meeting.put("stop", "");
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !peer.running(); }, 30s)) << peerLog();
  EXPECT_TRUE(WIFEXITED(peer.waitStatus()) && WEXITSTATUS(peer.waitStatus()) == 0) << peerLog();
  EXPECT_NE(peerLog().find("[  PASSED  ] 1 test"), std::string::npos) << peerLog();
}

// Runs in the program the host started: the peer's side, in its own home.
TEST(PeerInItsHome, JoinsFromTheClipboardPrintsAndReportsItsRow) {
  const char* folder = getenv(meetingVariable);
  if (!folder) GTEST_SKIP() << "runs as the peer only";
  Meeting meeting{folder};
  const std::string code = meeting.take("expected-code").value_or("");
  ASSERT_FALSE(code.empty());

  auto store = std::make_shared<MemorySecretStore>();
  ConnectionVault::useStore(store);
  ConnectionVault::write(
      std::map<std::string, std::string>{{"print1", RelayProcess::testEnrollmentToken()}},
      ConnectionVault::relayEnrollmentAccount);
  auto harness = std::make_unique<InterfaceHarness>(
      std::vector<RelayEndpoint>{{"print1", getenv("KV_PEER_RELAY")}}, Clock(),
      [](ApplicationModel::Options& options) {
        options.loopPause = 200ms;
        options.engine.direct.stunServer.clear();
      });
  harness->await(harness->model->start());
  ApplicationModel& model = *harness->model;
  ASSERT_TRUE(model.hasEngine()) << model.error().value_or("");

  auto window = std::make_unique<ui::ConfigurationWindow>(
      model, ui::SceneActions{[] {}, [] {}, [] {}, [] {}});
  window->move(560, 40);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ui::ConfigurationView& view = *window->view();
  QTest::mouseClick(view.joinButton(), Qt::LeftButton);
  QPointer<ui::JoinPrinterView> join = view.joinSheet();
  ASSERT_TRUE(join);

  // The host's copy, read as text across the display.
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] { return clipboard->text().startsWith(QStringLiteral("KV1.")); }));
  meeting.put("clipboard-text", clipboard->text().toStdString());
  ASSERT_TRUE(meeting.await("clipboard-image"));
  ASSERT_TRUE(InterfaceHarness::runUntil([&] {
    const QMimeData* data = clipboard->mimeData();
    return data && data->hasImage();
  }));
  QTest::mouseClick(join->readQrButton(), Qt::LeftButton);
  EXPECT_EQ(join->codeEditor()->toPlainText().toStdString(), code);
  EXPECT_EQ(model.error(), std::nullopt);

  QTest::mouseClick(join->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !join; }, 60s)) << model.error().value_or("");
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return view.printerList()->rows().size() == 1; }));
  ui::PrinterRow* row = view.printerList()->rows()[0];
  EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Büro"));
  const std::string id = model.connections().at(0).id;
  ASSERT_TRUE(
      InterfaceHarness::runUntil([&] { return model.installedQueues().count(id) > 0; }, 60s))
      << model.installationErrors().count(id);
  auto photo = window->grab();
  photo.save(
      QString::fromStdString((XSession::artifacts() / "two-computers-peer-joined.png").string()));

  auto printed =
      runProgram({"/usr/bin/lp", "-d", model.installedQueues().at(id), "-t", "Testseite", testPage},
                 currentEnvironment(), "", 20s);
  ASSERT_EQ(printed.exitStatus, 0) << printed.output << printed.errors;
  meeting.put("printed", printed.output);

  // The row's status for the host, until it says stop.
  std::string reported;
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] {
        std::string status = row->statusLabel()->text().toStdString();
        if (status == reported) return meeting.take("stop").has_value();
        if (status == "Druckausgabe pausiert") {
          window->grab().save(QString::fromStdString(
              (XSession::artifacts() / "two-computers-peer-paused.png").string()));
        }
        meeting.put("row-status", reported = status);
        return meeting.take("stop").has_value();
      },
      100s));
  window.reset();
}

TEST(SharingTwoComputersOutside, RunInsideANetworkNamespace) {
  if (getenv(meetingVariable)) GTEST_SKIP() << "the peer's process";
  KV_RUN_TWO_COMPUTERS("SharingTwoComputers.*");
}

}  // namespace
}  // namespace kv::test
