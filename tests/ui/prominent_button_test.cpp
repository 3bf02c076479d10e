// Prominent buttons: the tint fills the button; a branded label is
// "OnAccentColor" while the button is enabled, active window or not, and a
// disabled button is drawn dimmed, so the two are told apart at a glance.
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include "DarkPalette.h"
#include "DrawnContrast.h"
#include "QtTestApp.h"
#include "ui/Appearance.h"
#include "ui/ProminentButton.h"

namespace kv::ui {
namespace {

QColor label(const QPushButton& button) {
  return button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                QPalette::ButtonText);
}

using test::contrast;

// What a button puts on the screen: its fill (the commonest colour inside
// it, measured at the top and at the bottom of its face) and its label (the
// drawn colour farthest in contrast from the fill).
struct Drawn {
  QColor fill;
  QColor fillTop;
  QColor fillBottom;
  QColor label;
};

Drawn drawn(QPushButton& button) {
  QImage image = button.grab().toImage();
  // Inside the face, clear of its rounded corners.
  QRect face = image.rect().adjusted(9, 5, -9, -5);
  Drawn result;
  result.fill = test::commonest(image, face);
  result.fillTop = image.pixelColor(image.width() - 10, 5);
  result.fillBottom = image.pixelColor(image.width() - 10, image.height() - 6);
  result.label = test::farthestFrom(image, face, result.fill);
  return result;
}

TEST(ProminentButton, RuleTable) {
  QColor dimmed(Qt::gray);
  EXPECT_EQ(BrandProminentLabel::labelColor(true, dimmed), onAccentColor());
  EXPECT_EQ(BrandProminentLabel::labelColor(false, dimmed), dimmed);
}

TEST(ProminentButton, LabelFollowsEnablingNotWindowActivation) {
  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Verbinden"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(button);
  makeProminent(button);
  BrandProminentLabel::attach(button);
  EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), accentColor());
  QColor dimmed = dimmedLabel(accentColor(), window.palette());

  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(label(*button), onAccentColor());

  button->setEnabled(false);
  EXPECT_EQ(label(*button), dimmed);
  button->setEnabled(true);
  EXPECT_EQ(label(*button), onAccentColor());

  // The fill stays the accent in an inactive window: so does the label.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_EQ(label(*button), onAccentColor()) << "inactive window";
  EXPECT_EQ(drawn(*button).label, onAccentColor()) << "inactive window";
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(label(*button), onAccentColor());
}

// Drawn as the screen shows it: the enabled label reads on its fill, and a
// disabled button differs in both label and fill, in a light and a dark window.
TEST(ProminentButton, DrawnEnabledAndDisabledDifferAndTheLabelReads) {
  struct Case {
    const char* what;
    QPalette palette;
  };
  for (const Case& c : {Case{"light", QPalette()}, Case{"dark", test::darkPalette()}}) {
    SCOPED_TRACE(c.what);
    QWidget window;
    window.setPalette(c.palette);
    auto* button = new QPushButton(QStringLiteral("Verbindungscode erstellen"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button);
    makeProminent(button);
    BrandProminentLabel::attach(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    Drawn enabled = drawn(*button);
    EXPECT_EQ(enabled.label, onAccentColor());
    EXPECT_EQ(enabled.fill, accentColor());
    for (const QColor& fill : {enabled.fill, enabled.fillTop, enabled.fillBottom})
      EXPECT_GE(contrast(enabled.label, fill), 4.5) << fill.name().toStdString();

    button->setEnabled(false);
    Drawn disabled = drawn(*button);
    EXPECT_GT(contrast(disabled.label, enabled.label), 1.5)
        << "label " << disabled.label.name().toStdString() << " vs "
        << enabled.label.name().toStdString();
    EXPECT_GT(contrast(disabled.fill, enabled.fill), 1.5)
        << "fill " << disabled.fill.name().toStdString() << " vs "
        << enabled.fill.name().toStdString();
    EXPECT_LT(contrast(disabled.label, disabled.fill), contrast(enabled.label, enabled.fill));
  }
}

TEST(ProminentButton, OwnTintAndLabel) {
  QPushButton button(QStringLiteral("Hinzufügen"));
  QColor tint(203, 255, 140), text(14, 19, 32);
  makeProminent(&button, tint, text);
  EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::Button), tint);
  EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::ButtonText), text);
  Drawn shown = drawn(button);
  EXPECT_EQ(shown.fill, tint);
  EXPECT_EQ(shown.label, text);
}

}  // namespace
}  // namespace kv::ui
