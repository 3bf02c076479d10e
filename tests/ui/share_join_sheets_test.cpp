// The share, join and invitation sheets on the offscreen platform: enabling
// rules, busy (buttons, indicator, Escape and close refused), the model's
// error in the sheet, the clipboard (QR pictures read with ZXing, the copied
// code as the one plain-text entry) and the QR image's presence.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "SheetWindow.h"
#include "app/ModelTestAccess.h"
#include "ui/Appearance.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/QrCode.h"
#include "ui/SharePrinterView.h"
#include "ui/SheetActionRow.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;
using test::office;

// Drives the share, join and invitation sheets with clicks, keys and the clipboard, then checks
// their widgets and the model's error. Sheets ties together the model, the parent window and
// direct access to the model's state. A closed sheet is deleted later through the event loop, so
// tests that close one hold it in a QPointer and call settle() before they check that it is gone.
// checkBusyAndErrors serves the share and the join sheet and ends by closing the sheet it is
// given, so it comes last in a test. The clipboard is shared by the whole process, so tests put
// known content there first.
struct Sheets : test::SheetWindow {
  // harness belongs to the base class and is therefore complete when access binds to its model.
  Sheets() : access(*harness.model) {}
  void busy(bool on) {
    access.busy(on);
    // Emitted by hand so that the sheet's listeners have run when busy() returns; callers check
    // the widgets right after it, without running the event loop.
    model().changed.emit(ApplicationModel::Field::busy);
  }
  static void settle() {
    // processEvents alone leaves deferred deletions pending when no event loop is running, so they
    // are sent explicitly. Without this line a closed sheet would still exist and its QPointer
    // would not be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  ApplicationModelTestAccess access;
};

// Both sheets alike: the error line, busy and how they close.
template <class S>
void checkBusyAndErrors(Sheets& sheets, S* raw) {
  // Becomes null when the sheet is deleted; raw would dangle after the cancel click below.
  QPointer<S> sheet(raw);
  SheetActionRow* actions = sheet->actions();
  EXPECT_FALSE(actions->errorLabel()->isVisible()) << "cleared when shown";
  EXPECT_FALSE(actions->busyIndicator()->isVisible());

  sheets.model().setError("Verbindung zum Server nicht möglich. (-1004)");
  EXPECT_TRUE(actions->errorLabel()->isVisible());
  EXPECT_EQ(actions->errorLabel()->text(),
            QStringLiteral("Verbindung zum Server nicht möglich. (-1004)"));
  EXPECT_EQ(actions->errorLabel()->palette().color(QPalette::WindowText), warningColor());

  sheets.busy(true);
  EXPECT_FALSE(actions->cancelButton()->isEnabled());
  EXPECT_FALSE(actions->actionButton()->isEnabled());
  EXPECT_TRUE(actions->busyIndicator()->isVisible());
  // Three views of the same rule: the sheet says it refuses, Escape has no effect, and close()
  // returns false because the close event was not accepted.
  EXPECT_TRUE(sheet->closingRefused());
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet->close());
  Sheets::settle();
  // settle() has just carried out pending deletions, so a sheet that had closed after all would be
  // null here. ASSERT, because the next line uses it.
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  // The error set above must survive the refused Escape, since cancelling would have cleared it.
  EXPECT_TRUE(sheets.model().error()) << "nothing cleared it";

  sheets.busy(false);
  EXPECT_TRUE(actions->cancelButton()->isEnabled());
  EXPECT_FALSE(actions->busyIndicator()->isVisible());
  // "Abbrechen" clears the error and closes.
  QTest::mouseClick(actions->cancelButton(), Qt::LeftButton);
  Sheets::settle();
  EXPECT_FALSE(sheet);
  // The click has to do both: remove the sheet and reset the model's error.
  EXPECT_EQ(sheets.model().error(), std::nullopt);
}

TEST(ShareSheet, NameEnablingBusyAndErrors) {
  Sheets sheets;
  sheets.model().setLocalPrinterNames({{"Office", "Büro Nord"}});
  // Set before opening, so that the check below proves the opening sheet removes an old error.
  sheets.model().setError("alt");
  auto* sheet = sheets.opened(new SharePrinterView(sheets.model(), office(), &sheets.window));
  EXPECT_EQ(sheets.model().error(), std::nullopt) << "cleared when shown";
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->width(), 410);
  // The printer's own name, and the name given here in the field.
  EXPECT_EQ(sheet->printerLabel()->text(), QStringLiteral("HP OfficeJet"));
  EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Büro Nord"));
  EXPECT_EQ(sheet->createButton()->text(), QStringLiteral("Verbindungscode erstellen"));

  struct Case {
    const char* name;
    bool enabled;
  };
  // White space alone counts as no name: " \n\t " keeps the button off, while a single "x" turns
  // it on. Blanks around or inside a real name do no harm.
  for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{" \n\t ", false},
                        Case{"  Büro  Süd \n", true}, Case{"x", true}}) {
    SCOPED_TRACE(c.name);
    sheet->nameField()->setText(QString::fromUtf8(c.name));
    EXPECT_EQ(sheet->createButton()->isEnabled(), c.enabled);
  }
  // A valid name keeps the button enabled beforehand. With an empty one it would be off anyway,
  // and the busy check in checkBusyAndErrors would prove nothing.
  sheet->nameField()->setText(QStringLiteral("Büro"));
  checkBusyAndErrors(sheets, sheet);
}

TEST(ShareSheet, EscapeActsAsCancel) {
  Sheets sheets;
  QPointer<SharePrinterView> sheet =
      sheets.opened(new SharePrinterView(sheets.model(), office(), &sheets.window));
  // Set after opening, because opening clears the error; only Escape can then be what removes it.
  sheets.model().setError("Fehler");
  QTest::keyClick(sheet, Qt::Key_Escape);
  Sheets::settle();
  EXPECT_FALSE(sheet);
  EXPECT_EQ(sheets.model().error(), std::nullopt);
}

TEST(JoinSheet, CodeEnablingBusyAndErrors) {
  Sheets sheets;
  sheets.model().setError("alt");
  auto* sheet = sheets.opened(new JoinPrinterView(sheets.model(), &sheets.window));
  EXPECT_EQ(sheets.model().error(), std::nullopt) << "cleared when shown";
  EXPECT_TRUE(sheet->codeEditor()->toPlainText().isEmpty());
  EXPECT_EQ(sheet->codeEditor()->accessibleName(), QStringLiteral("Verbindungscode"));
  EXPECT_EQ(sheet->codeEditor()->height(), 130);
  // An empty editor is what keeps the button off here.
  EXPECT_FALSE(sheet->connectButton()->isEnabled());
  // The untrimmed text counts: blanks enable "Verbinden".
  sheet->codeEditor()->setPlainText(QStringLiteral("  \n "));
  EXPECT_TRUE(sheet->connectButton()->isEnabled());
  // This text stays in the editor until checkBusyAndErrors, so there, too, only busy can disable
  // the button.
  sheet->codeEditor()->setPlainText(QStringLiteral("KV1.abc"));
  EXPECT_TRUE(sheet->connectButton()->isEnabled());
  // The editor and the QR button stay usable while busy.
  sheets.busy(true);
  EXPECT_TRUE(sheet->codeEditor()->isEnabled());
  EXPECT_TRUE(sheet->readQrButton()->isEnabled());
  // checkBusyAndErrors expects to start with the busy indicator hidden.
  sheets.busy(false);
  checkBusyAndErrors(sheets, sheet);
}

// Stacks the codes in one column with 40 white pixels around and between them, the quiet zone a
// reader needs to find them. Two codes of 100 by 100 give a picture 180 wide and 40 + 140 + 140 =
// 320 high, with the codes at y 40 and 180. codes must not be empty: a picture of width 0 is null
// and can't be painted on.
QImage withQuietWhite(const std::vector<QImage>& codes) {
  int width = 0, height = 40;
  for (const QImage& code : codes) {
    width = std::max(width, code.width() + 80);
    height += code.height() + 40;
  }
  QImage picture(width, height, QImage::Format_RGB32);
  // A new QImage holds uninitialized pixels, so the white has to be filled in before drawing.
  picture.fill(Qt::white);
  QPainter painter(&picture);
  int y = 40;
  for (const QImage& code : codes) {
    painter.drawImage(40, y, code);
    y += code.height() + 40;
  }
  return picture;
}

TEST(JoinSheet, ReadsTheFirstQrCodeFromTheClipboard) {
  Sheets sheets;
  auto* sheet = sheets.opened(new JoinPrinterView(sheets.model(), &sheets.window));
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString noQr = QStringLiteral("Kein lesbarer QR-Code in der Zwischenablage.");
  sheet->codeEditor()->setPlainText(QStringLiteral("vorher"));

  // Text only, an empty picture, a picture without a code: one message, the
  // editor as it was.
  clipboard->setText(QStringLiteral("KV1.text"));
  QTest::mouseClick(sheet->readQrButton(), Qt::LeftButton);
  EXPECT_EQ(sheets.model().error(), noQr.toStdString());
  EXPECT_EQ(sheet->codeEditor()->toPlainText(), QStringLiteral("vorher"));
  // Reset, so that the message after the next click must come from the blank picture and not from
  // the text before it.
  sheets.model().setError(std::nullopt);
  QImage blank(300, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  clipboard->setImage(blank);
  QTest::mouseClick(sheet->readQrButton(), Qt::LeftButton);
  EXPECT_EQ(sheets.model().error(), noQr.toStdString());
  EXPECT_EQ(sheet->codeEditor()->toPlainText(), QStringLiteral("vorher"));

  // A code holding other text goes in as it is; the earlier error stays.
  const std::string other = "  kein Verbindungscode \n";
  clipboard->setImage(withQuietWhite({*qrImage(other)}));
  QTest::mouseClick(sheet->readQrButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->codeEditor()->toPlainText().toStdString(), other);
  EXPECT_EQ(sheets.model().error(), noQr.toStdString());

  // Two codes: the first the reader reports.
  QImage two = withQuietWhite({*qrImage("KV1.erster"), *qrImage("KV1.zweiter")});
  // Which of two codes the reader reports first is not fixed. The test therefore asks readQrCode
  // itself and then expects the sheet to put in that same text.
  auto first = readQrCode(two);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == "KV1.erster" || *first == "KV1.zweiter");
  clipboard->setImage(two);
  QTest::mouseClick(sheet->readQrButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->codeEditor()->toPlainText().toStdString(), *first);
}

TEST(InvitationSheet, ShowsCopiesAndClosesOnlyByItsButtons) {
  Sheets sheets;
  // 604 characters still get a picture; the last test uses 2404, which get none.
  const std::string code = "KV1." + std::string(600, 'A');
  QPointer<InvitationView> sheet = sheets.opened(new InvitationView(code, &sheets.window));
  ASSERT_TRUE(sheet->qrView());
  EXPECT_EQ(sheet->qrView()->accessibleName(), QStringLiteral("QR-Code für diese Verbindung"));
  EXPECT_EQ(sheet->qrView()->size(), QSize(210, 210));
  EXPECT_EQ(sheet->codeText()->toPlainText().toStdString(), code);
  EXPECT_TRUE(sheet->codeText()->isReadOnly());
  EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Code kopieren"));
  EXPECT_EQ(sheet->closeButton()->text(), QStringLiteral("Schließen"));

  // Known content, so that the code found below can only come from the click.
  QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
  QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Kopiert"));
  // The clipboard owns this object and may replace it on its next change, so data is not used
  // after the clear() further down.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  // The whole list is compared, so an extra format such as HTML beside the plain text would fail.
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
  EXPECT_EQ(data->text().toStdString(), code);
  // Pressed again it copies again; the label stays.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), code);
  EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Kopiert"));
  EXPECT_TRUE(sheet->copyButton()->isEnabled());

  // No keyboard shortcut closes it; "Schließen" does.
  QTest::keyClick(sheet, Qt::Key_Escape);
  Sheets::settle();
  // Escape closes the share and join sheets when they are not busy, but not this one; settle() has
  // given a deletion the chance to show.
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
  Sheets::settle();
  EXPECT_FALSE(sheet);
}

// The code box is read-only: it takes a selection (by mouse and keyboard)
// but shows no text caret, with focus or without, at any moment of a blink.
TEST(InvitationSheet, TheCodeBoxShowsNoCaret) {
  Sheets sheets;
  QPointer<InvitationView> sheet =
      sheets.opened(new InvitationView("KV1." + std::string(80, 'A'), &sheets.window));
  QPlainTextEdit* box = sheet->codeText();
  EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  sheet->activateWindow();
  // A widget has focus only in an active window, so without this wait the hasFocus check below
  // could fail.
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  // The reference picture has to be taken without focus, when no caret can be drawn; the 50 ms let
  // the box repaint first.
  box->clearFocus();
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  QImage unfocused = box->viewport()->grab().toImage();
  box->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(box->hasFocus());
  // Over more than a whole blink of the caret.
  int differing = 0;
  // A picture about every 60 ms for 1.5 seconds: at Qt's usual flash time of one second the caret
  // would show for half a second at a time, too long to fall between two pictures.
  auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    InterfaceHarness::runUntil([] { return false; }, 60ms);
    // The comparison adds 0 or 1, so differing counts the pictures that deviate from the reference
    // in even one pixel.
    differing += box->viewport()->grab().toImage() != unfocused;
  }
  EXPECT_EQ(differing, 0) << "a caret was drawn";
  sheet->dismiss();
}

TEST(InvitationSheet, NoImageForAnEmptyOrOverlongCode) {
  Sheets sheets;
  // Both ends of the range: 0 characters and 4 + 2400 = 2404.
  for (const std::string& code : {std::string(), "KV1." + std::string(2400, 'B')}) {
    SCOPED_TRACE(code.size());
    QPointer<InvitationView> sheet = sheets.opened(new InvitationView(code, &sheets.window));
    EXPECT_EQ(sheet->qrView(), nullptr);
    // Searches the whole sheet, so a view that exists but is not returned by qrView() would be
    // found too.
    EXPECT_TRUE(sheet->findChildren<QrCodeView*>().isEmpty()) << "no placeholder either";
    // The text box still shows the code in full, so an overlong one can be copied even without a
    // picture.
    EXPECT_EQ(sheet->codeText()->toPlainText().toStdString(), code);
    sheet->dismiss();
    // Deletes this sheet before the next round opens another on the same window.
    Sheets::settle();
  }
}

}  // namespace
}  // namespace kv::ui
