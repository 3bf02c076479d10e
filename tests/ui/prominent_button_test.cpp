// Prominent buttons: the tint fills the button; a branded label is
// "OnAccentColor" only while the button is enabled and its window active.
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "QtTestApp.h"
#include "ui/Appearance.h"
#include "ui/ProminentButton.h"

namespace kv::ui {
namespace {

QColor label(const QPushButton& button) {
  return button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                QPalette::ButtonText);
}

TEST(ProminentButton, RuleTable) {
  QColor primary(Qt::black);
  EXPECT_EQ(BrandProminentLabel::labelColor(true, true, primary), onAccentColor());
  EXPECT_EQ(BrandProminentLabel::labelColor(false, true, primary), primary);
  EXPECT_EQ(BrandProminentLabel::labelColor(true, false, primary), primary);
  EXPECT_EQ(BrandProminentLabel::labelColor(false, false, primary), primary);
}

TEST(ProminentButton, LabelFollowsEnablingAndWindowActivation) {
  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Verbinden"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(button);
  makeProminent(button);
  BrandProminentLabel::attach(button);
  EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), accentColor());
  QColor primary = window.palette().color(QPalette::WindowText);

  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(label(*button), onAccentColor());

  button->setEnabled(false);
  EXPECT_EQ(label(*button), primary);
  button->setEnabled(true);
  EXPECT_EQ(label(*button), onAccentColor());

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_EQ(label(*button), primary) << "inactive window";
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(label(*button), onAccentColor());
}

TEST(ProminentButton, OwnTintAndLabel) {
  QPushButton button(QStringLiteral("Hinzufügen"));
  QColor tint(203, 255, 140), text(14, 19, 32);
  makeProminent(&button, tint, text);
  EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::Button), tint);
  EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::ButtonText), text);
}

}  // namespace
}  // namespace kv::ui
