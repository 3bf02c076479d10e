// The sheet base: window-modal over its window, opened without a nested event
// loop, refusing Escape and the close button while its cancel button is
// disabled, and gone (QPointer empty) once closed.
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "QtTestApp.h"
#include "ui/Sheet.h"

namespace kv::ui {
namespace {

// Each test builds its own OpenSheet: a shown parent window, a Sheet opened over it and a cancel
// button whose click calls dismiss. The tests then try Escape, close, reject, dismiss or a button
// click. After settle has run the deferred deletion, the QPointer tells a deleted sheet (empty)
// from one that stayed. Whether the cancel button is enabled decides which outcome Escape and
// close must have.
struct OpenSheet {
  QWidget window;
  QPointer<Sheet> sheet;
  QPointer<QPushButton> cancel;

  OpenSheet() {
    window.resize(400, 300);
    window.show();
    // The window is the sheet's Qt parent, so a sheet still open at the end of a test is deleted
    // with it.
    sheet = new Sheet(&window);
    cancel = new QPushButton(QStringLiteral("Abbrechen"), sheet);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(cancel);
    sheet->setCancelButton(cancel);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &Sheet::dismiss);
    sheet->open();
    // A gtest ASSERT cannot be used in a constructor, so a failed wait is only recorded and the
    // test body still runs.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
  }

  // Lets the deferred deletion of a closed sheet happen.
  void settle() {
    // processEvents alone leaves DeferredDelete events queued when no event loop is running, so
    // they are sent explicitly first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
};

TEST(Sheet, IsWindowModalOverItsWindowAndReturnsFromOpenAtOnce) {
  OpenSheet open;
  ASSERT_TRUE(open.sheet);
  EXPECT_EQ(open.sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(open.sheet->parentWidget(), &open.window);
  EXPECT_TRUE(open.sheet->isVisible());
}

TEST(Sheet, EscapeAndCloseWorkWhileCancelIsEnabled) {
  {
    OpenSheet open;
    QTest::keyClick(open.sheet, Qt::Key_Escape);
    open.settle();
    EXPECT_FALSE(open.sheet) << "Escape closes and deletes the sheet";
  }
  {
    OpenSheet open;
    EXPECT_TRUE(open.sheet->close());
    open.settle();
    EXPECT_FALSE(open.sheet);
  }
}

TEST(Sheet, DisabledCancelRefusesEscapeAndCloseButNotDismiss) {
  OpenSheet open;
  open.cancel->setEnabled(false);
  EXPECT_TRUE(open.sheet->closingRefused());
  QTest::keyClick(open.sheet, Qt::Key_Escape);
  open.settle();
  ASSERT_TRUE(open.sheet);
  EXPECT_TRUE(open.sheet->isVisible());
  EXPECT_FALSE(open.sheet->close());
  // Calling reject directly skips the key and close events, so the refusal has to hold there too.
  open.sheet->reject();
  open.settle();
  ASSERT_TRUE(open.sheet);
  EXPECT_TRUE(open.sheet->isVisible());

  int finished = 0;
  QObject::connect(open.sheet, &QDialog::finished, [&] { ++finished; });
  // The cancel button is still disabled here: dismiss is the one way out that ignores it, and
  // finished must fire exactly once.
  open.sheet->dismiss();
  open.settle();
  EXPECT_FALSE(open.sheet);
  EXPECT_EQ(finished, 1);
}

TEST(Sheet, EnabledAgainClosesAgain) {
  OpenSheet open;
  open.cancel->setEnabled(false);
  QTest::keyClick(open.sheet, Qt::Key_Escape);
  ASSERT_TRUE(open.sheet);
  open.cancel->setEnabled(true);
  QTest::keyClick(open.sheet, Qt::Key_Escape);
  open.settle();
  EXPECT_FALSE(open.sheet);
}

TEST(Sheet, CancelButtonClosesThroughItsOwnHandler) {
  OpenSheet open;
  QTest::mouseClick(open.cancel, Qt::LeftButton);
  open.settle();
  EXPECT_FALSE(open.sheet);
}

}  // namespace
}  // namespace kv::ui
