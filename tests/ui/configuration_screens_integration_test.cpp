// The configuration window drawn by a real X server, photographed into
// build/test-artifacts/ui: both tabs empty and filled, the rename sheet with
// its error, the add sheet, the remove alert and the error alert.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ConfigurationHarness.h"
#include "ConnectionRecords.h"
#include "IppAttributes.h"
#include "XWidgetsApp.h"
#include "app/ModelTestAccess.h"
#include "ui/AddLocalPrinterView.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterActivityIndicator.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRow.h"
#include "ui/QrCode.h"
#include "ui/RemovePrinterAlert.h"
#include "ui/SharePrinterView.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The order gives four different pictures from one window: both tabs are photographed while the
// model is still empty, then queues and connections are put in and the same tabs are taken again.
// selectTab(true) shows the server tab, selectTab(false) the client tab.
TEST(ConfigurationScreens, TabsEmptyAndFilled) {
  ConfigurationHarness harness;
  auto& window = harness.open();
  // With the frame at 40, 40, the 8-pixel margin that drawnArea adds starts at 32, 32 and stays on
  // the screen.
  window.move(40, 40);
  photograph("configuration-client-empty.png", drawnArea(window));
  harness.view().selectTab(true);
  photograph("configuration-server-empty.png", drawnArea(window));

  harness.startCups({"Buero", "Labor"});
  harness.listAll();
  // Buero gets a name of its own and Labor gets none, so the picture shows a row of either kind.
  harness.app().setLocalPrinterNames({{"Buero", "Büro links"}});
  photograph("configuration-server-filled.png", drawnArea(window));

  ApplicationModelTestAccess access(harness.app());
  // Taken from the model's own clock, so that the age of 3 set below is measured against the same
  // time.
  double now = harness.app().clock().now();
  access.connections({peerRecord("11111111-1111-4111-8111-111111111111", "Drucker im Atelier"),
                      peerRecord("22222222-2222-4222-8222-222222222222", "Kanzlei Meyer")});
  access.lastSeen({{"11111111-1111-4111-8111-111111111111", now - 3}});
  access.installedQueues({{"11111111-1111-4111-8111-111111111111", "Kestrovane_1111"}});
  harness.view().selectTab(false);
  // The records went in through the test access, so the change is announced by hand, after all
  // three values are set and before the picture is taken.
  harness.app().changed.emit(ApplicationModel::Field::connections);
  photograph("configuration-client-filled.png", drawnArea(window));
}

TEST(ConfigurationScreens, SheetsAndAlerts) {
  ConfigurationHarness harness({.fileQueues = {"Buero", "Labor"}, .tab = "server"});
  harness.refreshPrinters();
  harness.app().setHiddenPrinterIDs({"Labor"});
  auto& window = harness.open();
  window.move(40, 40);
  ui::PrinterRow* row = harness.list().rows().at(0);

  harness.view().presentRename(row->target());
  ui::PrinterRenameView* rename = harness.view().renameSheet();
  ASSERT_TRUE(rename);
  // A name of 121 characters is one the model is expected to refuse; the error it sets is what the
  // next two pictures need.
  rename->field()->setText(QString(121, QLatin1Char('x')));
  QTest::keyClick(rename->field(), Qt::Key_Return);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.app().error().has_value(); }));
  photograph("rename-sheet-error.png", drawnArea(window, rename));
  // Dismissing the sheet does not clear the model's error. Once the sheet is gone, the window
  // presents the held error itself, as the alert checked after settle().
  rename->dismiss();
  harness.settle();
  ASSERT_TRUE(harness.view().errorAlert());
  photograph("error-alert.png", drawnArea(window, harness.view().errorAlert()));
  // A one-sentence message reads as a sentence, not a word or two per line.
  auto* message =
      harness.view().errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  // QMessageBox creates this label when informative text is set. The lookup relies on Qt's
  // internal object name, so null can also mean that Qt changed it.
  ASSERT_TRUE(message);
  // Bounds the wrapping without fixing a font: with a line spacing of 15 pixels the label must be
  // lower than 60, which a fourth full line would exceed.
  EXPECT_LT(message->height(), 4 * message->fontMetrics().lineSpacing());
  harness.view().errorAlert()->close();
  harness.settle();

  harness.view().presentAdd();
  ASSERT_TRUE(harness.view().addSheet());
  photograph("add-sheet.png", drawnArea(window, harness.view().addSheet()));
  harness.view().addSheet()->dismiss();
  harness.settle();

  // Uses the row fetched at the start, which has to outlive the sheets in between. The alert is
  // closed, not confirmed, so nothing is removed.
  harness.view().presentRemove(row->target());
  ASSERT_TRUE(harness.view().removeAlert());
  photograph("remove-alert.png", drawnArea(window, harness.view().removeAlert()));
  harness.view().removeAlert()->close();
  harness.settle();
}

// A Get-Printer-Attributes answer with five supplies, one of them waste.
Bytes attributesWithSupplies() {
  // The marker lists are parallel and matched by position: the third supply is Gelb, #FFFF00, an
  // ink cartridge at 38, the fifth is MC, without a colour, waste ink at 85. A new supply needs an
  // entry in each of the four.
  return IppAttributes()
      .keywords("sides-supported", {"one-sided", "two-sided-long-edge"})
      .keywords("print-color-mode-supported", {"auto", "color", "monochrome"})
      .keywords("media-supported", {"iso_a4_210x297mm", "iso_a5_148x210mm", "na_letter_8.5x11in"})
      .strings(ipptag::nameWithoutLanguage, "marker-names",
               {"Cyan", "Magenta", "Gelb", "Schwarz", "MC"})
      .strings(ipptag::nameWithoutLanguage, "marker-colors",
               {"#00FFFF", "#FF00FF", "#FFFF00", "#000000", "none"})
      .keywords("marker-types",
                {"ink-cartridge", "ink-cartridge", "ink-cartridge", "ink-cartridge", "waste-ink"})
      .integers("marker-levels", {64, 9, 38, 100, 85})
      .encoded();
}

TEST(ConfigurationScreens, StatusesPopoverAndActivityBadge) {
  ConfigurationHarness harness;
  auto& window = harness.open();
  window.move(40, 300);
  ApplicationModelTestAccess access(harness.app());
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  const std::string c = "33333333-3333-4333-8333-333333333333";
  const std::string d = "44444444-4444-4444-8444-444444444444";
  double now = harness.app().clock().now();
  PrinterCapability printing;
  // In IPP, printer-state 4 means processing and 3 means idle.
  printing.printerState = 4;
  printing.reasons = "none";
  printing.ipp = attributesWithSupplies();
  // The capabilities are copied in a chain, so the supplies must be set before the first copy, and
  // what one step changes carries on to the next: empty has to take back readOnly but keeps state
  // 3.
  PrinterCapability paused = printing;
  paused.printerState = 3;
  paused.readOnly = true;
  PrinterCapability empty = paused;
  empty.readOnly = false;
  empty.reasons = "media-empty-error";
  access.connections({peerRecord(a, "Atelier"), peerRecord(b, "Kanzlei Meyer"),
                      peerRecord(c, "Labor"), peerRecord(d, "Empfang")});
  // The fourth connection, d, is left out here and in the two calls below, which gives a row with
  // no capability, last contact or queue.
  access.capabilities({{a, printing}, {b, paused}, {c, empty}});
  access.lastSeen({{a, now}, {b, now - 2}, {c, now - 2}});
  access.installedQueues({{a, "Kestrovane_a"}, {b, "Kestrovane_b"}, {c, "Kestrovane_c"}});
  harness.app().changed.emit(ApplicationModel::Field::connections);
  photograph("configuration-client-statuses.png", drawnArea(window));

  ui::PrinterRow* atelier = harness.list().rows().at(0);
  ASSERT_TRUE(atelier->activity()->isVisible());
  // geometry() is relative to the parent, while the screenshot needs screen coordinates. The
  // global origin minus pos() is the parent's offset: a badge at 10, 6 that appears at 250, 346 is
  // moved by 240, 340, and the margin then starts it at 246, 342. There is no wait here; the
  // picture before has already waited for drawing.
  photograph("activity-badge.png", atelier->activity()
                                       ->geometry()
                                       .translated(atelier->activity()->mapToGlobal(QPoint(0, 0)) -
                                                   atelier->activity()->pos())
                                       .adjusted(-4, -4, 4, 4));
  QTest::mouseClick(atelier->infoButton(), Qt::LeftButton);
  ASSERT_TRUE(harness.view().infoPopover());
  photograph("printer-popover.png", drawnArea(window, harness.view().infoPopover()));
  harness.view().infoPopover()->close();
}

TEST(ConfigurationScreens, ShareJoinAndInvitationSheets) {
  ConfigurationHarness harness({.fileQueues = {"Buero"}, .tab = "server"});
  harness.listAll();
  auto& window = harness.open();
  window.move(40, 40);
  ApplicationModelTestAccess access(harness.app());
  // Sets the flag without running an operation and announces it, so that the open sheet can be
  // photographed in its busy state.
  auto busy = [&](bool on) {
    access.busy(on);
    harness.app().changed.emit(ApplicationModel::Field::busy);
  };

  // printer() returns a pointer, so [0] is the row's one printer, not a choice from a list; the
  // row must be that of a local printer.
  harness.view().presentShare(harness.list().rows().at(0)->target().printer()[0]);
  ASSERT_TRUE(harness.view().shareSheet());
  harness.app().setError("Verbindung zum Server nicht möglich. (-1004)");
  photograph("share-sheet-error.png", drawnArea(window, harness.view().shareSheet()));
  busy(true);
  photograph("share-sheet-busy.png", drawnArea(window, harness.view().shareSheet()));
  busy(false);
  harness.view().shareSheet()->dismiss();
  harness.settle();

  harness.view().presentJoin();
  ASSERT_TRUE(harness.view().joinSheet());
  // The text is there for the picture: the connect button is not pressed, and the error below is
  // set by hand.
  harness.view().joinSheet()->codeEditor()->setPlainText(QStringLiteral("KV1.eyJ2ZXJzaW9uIjox"));
  harness.app().setError("Ungültiger Verbindungscode.");
  photograph("join-sheet-error.png", drawnArea(window, harness.view().joinSheet()));
  busy(true);
  photograph("join-sheet-busy.png", drawnArea(window, harness.view().joinSheet()));
  busy(false);
  harness.view().joinSheet()->dismiss();
  harness.settle();
  // Closing a sheet leaves the error in the model, so it is cleared before the invitation part.
  harness.app().setError(std::nullopt);

  PairingInvitation invitation;
  invitation.relay = "https://print1.example.invalid";
  invitation.room = "0b8f2a11-52c6-4c55-9a53-4b1f3d0e8f1e";
  invitation.invitation = "c7f0e2d4a9b84d6f8e1c3a5b7d9f0e2c";
  invitation.key = Bytes(32, 0x5a);
  invitation.name = "Büro";
  invitation.expires = harness.app().clock().now() + 600;
  harness.app().setInvitation(invitation.code());
  // The invitation sheet is reached by the window's own hand-over: a share sheet that closes while
  // the model holds a code is followed by the invitation.
  harness.view().presentShare(harness.list().rows().at(0)->target().printer()[0]);
  harness.view().shareSheet()->dismiss();
  harness.settle();
  ASSERT_TRUE(harness.view().invitationSheet());
  photograph("invitation-sheet.png", drawnArea(window, harness.view().invitationSheet()));
  // What the screen shows reads back as the code.
  QRect sheetArea = harness.view().invitationSheet()->frameGeometry();
  // Grabs the screen, not the widget, so the check covers the QR code at the size and contrast
  // really drawn. The preceding drawnArea call has given the server time to draw it.
  QImage picture =
      QGuiApplication::primaryScreen()
          ->grabWindow(0, sheetArea.x(), sheetArea.y(), sheetArea.width(), sheetArea.height())
          .toImage();
  EXPECT_EQ(ui::readQrCode(picture), invitation.code());
  QTest::mouseClick(harness.view().invitationSheet()->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), invitation.code());
  photograph("invitation-sheet-copied.png", drawnArea(window, harness.view().invitationSheet()));
}

}  // namespace
}  // namespace kv::test
