// Prominent buttons: the tint fills the button; a branded label is
// "OnAccentColor" while the button is enabled, active window or not, and a
// disabled button is drawn dimmed, so the two are told apart at a glance.
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <map>

#include "DarkPalette.h"
#include "QtTestApp.h"
#include "ui/Appearance.h"
#include "ui/ProminentButton.h"

namespace kv::ui {
namespace {

QColor label(const QPushButton& button) {
  return button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                QPalette::ButtonText);
}

// The contrast ratio of two colours as the accessibility guidelines count it.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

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
  std::map<QRgb, int> counts;
  // Inside the face, clear of its rounded corners.
  for (int y = 5; y < image.height() - 5; ++y)
    for (int x = 9; x < image.width() - 9; ++x) ++counts[image.pixel(x, y)];
  Drawn result;
  int most = 0;
  for (const auto& [rgb, count] : counts)
    if (count > most) most = count, result.fill = QColor(rgb);
  result.fillTop = image.pixelColor(image.width() - 10, 5);
  result.fillBottom = image.pixelColor(image.width() - 10, image.height() - 6);
  double farthest = 0;
  for (const auto& [rgb, count] : counts) {
    double ratio = contrast(QColor(rgb), result.fill);
    if (ratio > farthest) farthest = ratio, result.label = QColor(rgb);
  }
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
