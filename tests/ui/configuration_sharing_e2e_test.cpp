// Sharing and joining through the sheets against a real relay, the other
// computer being a station prepared by kv-station in a home of its own (the
// same private cupsd): the share sheet's hand-over to the invitation sheet and
// the server row turning "Freigegeben", one room for a double click; the join
// sheet refusing blanks and a used code, the remote row that follows, its
// rename relabelling the installed queue and its removal deleting it. Inside a
// private network namespace (a joined peer's loopback printer takes 18640).
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "ConfigurationHarness.h"
#include "QtTestApp.h"
#include "app/StationHome.h"
#include "fixtures/NetworkNamespace.h"
#include "ui/Appearance.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRow.h"
#include "ui/RemovePrinterAlert.h"
#include "ui/SharePrinterView.h"
#include "ui/SheetActionRow.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string tokensJson() {
  const auto& token = RelayProcess::testEnrollmentToken();
  return R"({"print1":")" + token + R"(","print2":")" + token + R"("})";
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_NETWORK_NAMESPACE();
    relay = std::make_unique<RelayProcess>(std::vector<std::string>{"--node", "print1"});
  }
  std::unique_ptr<RelayProcess> relay;
};

TEST_F(Sharing, ShareSheetHandsOverToTheInvitationAndTheRowTurnsShared) {
  ConfigurationHarness harness(
      {.fileQueues = {"Office"}, .tab = "server", .relay = relay->baseUrl()});
  harness.start();
  harness.open();
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().size() == 1; }));
  ui::PrinterRow* row = harness.list().rows()[0];
  EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Auf diesem Computer"));
  EXPECT_EQ(row->extraButton()->text(), QStringLiteral("Code / QR …"));

  QTest::mouseClick(row->extraButton(), Qt::LeftButton);
  QPointer<ui::SharePrinterView> share = harness.view().shareSheet();
  ASSERT_TRUE(share);
  share->nameField()->setText(QStringLiteral("  Büro  Nord \n"));
  ConfigurationHarness::settle();
  // A double click asks for one share.
  ConfigurationHarness::doubleClick(share->createButton());
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.view().invitationSheet(); }, 60s))
      << harness.app().error().value_or("");
  EXPECT_FALSE(share);
  QPointer<ui::InvitationView> invitation = harness.view().invitationSheet();
  ASSERT_TRUE(harness.app().invitation());
  EXPECT_EQ(invitation->code(), *harness.app().invitation());
  EXPECT_TRUE(invitation->code().starts_with("KV1."));
  EXPECT_TRUE(invitation->qrView());

  ASSERT_EQ(harness.app().connections().size(), 1u);
  EXPECT_EQ(harness.app().connections()[0].name, "Büro  Nord");
  EXPECT_EQ(harness.app().connections()[0].readOnly, false);
  // The row, still the same, now says it is shared.
  EXPECT_EQ(harness.list().rows()[0], row);
  EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Freigegeben"));
  EXPECT_TRUE(waitUntil([&] { return count(relay->logText(), "POST /v2/rooms 200") >= 1; }, 5s));
  ConfigurationHarness::runUntil([] { return false; }, 300ms);
  EXPECT_EQ(count(relay->logText(), "POST /v2/rooms 200"), 1u) << relay->logText();

  // Closing the invitation clears the code; the next share sheet closed
  // without a share opens none.
  QTest::mouseClick(invitation->closeButton(), Qt::LeftButton);
  ConfigurationHarness::settle();
  EXPECT_FALSE(invitation);
  EXPECT_EQ(harness.app().invitation(), std::nullopt);
  harness.view().presentShare(*row->target().printer());
  ASSERT_TRUE(harness.view().shareSheet());
  QTest::mouseClick(harness.view().shareSheet()->actions()->cancelButton(), Qt::LeftButton);
  ConfigurationHarness::settle();
  EXPECT_FALSE(harness.view().invitationSheet());
}

TEST_F(Sharing, JoinSheetRemoteRowRenameAndRemoval) {
  // The other computer shares its printer.
  StationHome other(ConfigurationHarness::sharedCups().socketPath(), relay->baseUrl());
  ConfigurationHarness harness({.fileQueues = {"Office"}, .relay = relay->baseUrl()});
  auto configured = other.run({kestrovanePath(), "--configure-relays"}, tokensJson());
  ASSERT_EQ(configured.exitStatus, 0) << configured.errors;
  auto codeFile = other.path() / "share.code";
  auto shared = other.run({stationToolPath(), "share", "--queue", "Office", "--name", "Atelier",
                           "--code-file", codeFile});
  ASSERT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
  std::string code = readFile(codeFile);

  harness.start();
  harness.open();
  QTest::mouseClick(harness.view().joinButton(), Qt::LeftButton);
  QPointer<ui::JoinPrinterView> join = harness.view().joinSheet();
  ASSERT_TRUE(join);

  // Blanks enable "Verbinden"; the model refuses them and the sheet stays.
  join->codeEditor()->setPlainText(QStringLiteral("  \n  "));
  QTest::mouseClick(join->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.app().error().has_value(); }));
  EXPECT_EQ(*harness.app().error(), "Ungültiger Verbindungscode.");
  EXPECT_TRUE(join);
  EXPECT_EQ(join->errorLabel()->text(), QStringLiteral("Ungültiger Verbindungscode."));
  EXPECT_EQ(join->codeEditor()->toPlainText(), QStringLiteral("  \n  ")) << "input unchanged";

  // The code with line breaks and blanks around it joins; the sheet closes.
  join->codeEditor()->setPlainText(QStringLiteral("\n  ") + QString::fromStdString(code) +
                                   QStringLiteral("  \n"));
  QTest::mouseClick(join->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return !join; }, 60s))
      << harness.app().error().value_or("");
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().size() == 1; }));
  ui::PrinterRow* row = harness.list().rows()[0];
  EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Atelier"));
  // The earlier refusal is still held and shown by the window now.
  ASSERT_TRUE(harness.view().errorAlert());
  harness.view().errorAlert()->close();
  ConfigurationHarness::settle();

  // The same code again: refused, in orange, the sheet stays.
  harness.view().presentJoin();
  join = harness.view().joinSheet();
  ASSERT_TRUE(join);
  join->codeEditor()->setPlainText(QString::fromStdString(code));
  QTest::mouseClick(join->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(
      ConfigurationHarness::runUntil([&] { return harness.app().error().has_value(); }, 60s));
  EXPECT_TRUE(join);
  EXPECT_TRUE(join->errorLabel()->isVisible());
  EXPECT_EQ(join->errorLabel()->palette().color(QPalette::WindowText), ui::warningColor());
  join->dismiss();
  ConfigurationHarness::settle();
  if (harness.view().errorAlert()) harness.view().errorAlert()->close();
  ConfigurationHarness::settle();

  // Its queue is installed once the host's capability is there.
  const std::string id = harness.app().connections().at(0).id;
  ASSERT_TRUE(ConfigurationHarness::runUntil(
      [&] { return harness.app().installedQueues().count(id) > 0; }, 60s))
      << harness.app().installationErrors().count(id);
  const std::string queue = harness.app().installedQueues().at(id);
  auto describe = [&] {
    return harness.cups->runTool({"/usr/bin/lpstat", "-l", "-p", queue}).output;
  };
  EXPECT_NE(describe().find("Atelier"), std::string::npos) << describe();

  // Renamed through the sheet: the queue is relabelled.
  harness.view().presentRename(row->target());
  QPointer<ui::PrinterRenameView> rename = harness.view().renameSheet();
  ASSERT_TRUE(rename);
  rename->field()->setText(QStringLiteral("Atelier Süd"));
  QTest::mouseClick(rename->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return !rename; }, 60s))
      << harness.app().error().value_or("");
  EXPECT_NE(describe().find("Atelier Süd"), std::string::npos) << describe();
  EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Atelier Süd"));

  // Removed through the alert: the queue goes.
  harness.view().presentRemove(row->target());
  ASSERT_TRUE(harness.view().removeAlert());
  EXPECT_NE(harness.view().removeAlert()->informativeText().indexOf(
                QStringLiteral("Der Originaldrucker bleibt bestehen.")),
            -1);
  QTest::mouseClick(harness.view().removeAlert()->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().empty(); }, 60s))
      << harness.app().error().value_or("");
  auto listed = harness.cups->runTool({"/usr/bin/lpstat", "-p"}).output;
  EXPECT_EQ(listed.find(queue), std::string::npos) << listed;
  EXPECT_EQ(harness.app().error(), std::nullopt);
}

// The rename's flow outlives its sheet and window: "Abbrechen" while the
// queue is being relabelled (an lpadmin that takes its time), then the window
// closes; the flow finds both gone and does nothing (run under ASan too).
TEST_F(Sharing, RenameAbandonedWhileItRunsThenTheWindowCloses) {
  StationHome other(ConfigurationHarness::sharedCups().socketPath(), relay->baseUrl());
  auto configured = other.run({kestrovanePath(), "--configure-relays"}, tokensJson());
  ASSERT_EQ(configured.exitStatus, 0) << configured.errors;
  auto codeFile = other.path() / "share.code";
  auto shared = other.run({stationToolPath(), "share", "--queue", "Office", "--name", "Atelier",
                           "--code-file", codeFile});
  ASSERT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;

  TempFolder tools("kv-slow-lpadmin");
  auto slow = tools / "lpadmin";
  {
    std::ofstream script(slow);
    script << "#!/bin/sh\n/bin/sleep 1\nexec /usr/sbin/lpadmin \"$@\"\n";
  }
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  ConfigurationHarness harness(
      {.fileQueues = {"Office"}, .relay = relay->baseUrl(), .lpadmin = slow.string()});
  harness.start();
  std::optional<bool> joined;
  harness.app().launch<bool>(harness.app().join(readFile(codeFile)),
                             [&](bool result) { joined = result; });
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return joined.has_value(); }, 60s));
  ASSERT_TRUE(*joined) << harness.app().error().value_or("");
  const std::string id = harness.app().connections().at(0).id;
  ASSERT_TRUE(ConfigurationHarness::runUntil(
      [&] { return harness.app().installedQueues().count(id) > 0; }, 60s));
  const std::string queue = harness.app().installedQueues().at(id);

  harness.open();
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().size() == 1; }));
  harness.view().presentRename(harness.list().rows()[0]->target());
  QPointer<ui::PrinterRenameView> rename = harness.view().renameSheet();
  ASSERT_TRUE(rename);
  rename->field()->setText(QStringLiteral("Später"));
  QTest::mouseClick(rename->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.app().busy(); }));
  QPushButton* cancel = rename->findChildren<QPushButton*>().at(0);
  ASSERT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
  EXPECT_TRUE(cancel->isEnabled()) << "a rename may be abandoned";
  QTest::mouseClick(cancel, Qt::LeftButton);
  ConfigurationHarness::settle();
  EXPECT_FALSE(rename);
  harness.window.reset();
  ConfigurationHarness::settle();
  // The rename runs to its end meanwhile, without its sheet and window.
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return !harness.app().busy(); }, 60s));
  EXPECT_EQ(harness.app().error(), std::nullopt);
  EXPECT_EQ(harness.app().connections().at(0).name, "Später");
  auto described = harness.cups->runTool({"/usr/bin/lpstat", "-l", "-p", queue}).output;
  EXPECT_NE(described.find("Später"), std::string::npos) << described;
}

TEST(SharingOutside, RunsInsideANetworkNamespace) {
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("Sharing.*");
}

}  // namespace
}  // namespace kv::test
