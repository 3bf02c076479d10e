// A prominent button's label keeps at least the margin an ordinary button
// gives its label from the ends of its fill, however long the label: measured
// on the drawn pixels of the sheets' own button rows ("Abbrechen" beside the
// prominent action) and of a lone button with an icon, light and dark.
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <map>

#include "DarkPalette.h"
#include "QtTestApp.h"
#include "SheetWindow.h"
#include "ui/Icons.h"
#include "ui/InvitationView.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterRenameView.h"
#include "ui/ProminentButton.h"
#include "ui/SharePrinterView.h"
#include "ui/SheetActionRow.h"

namespace kv::ui {
namespace {

using test::office;

int difference(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// Where a button's face and its label's ink stand across its middle, in
// pixels of the window it sits in.
struct Drawn {
  int faceLeft = -1, faceRight = -1;
  int inkLeft = -1, inkRight = -1;
  int leftMargin() const { return inkLeft - faceLeft; }
  int rightMargin() const { return faceRight - inkRight; }
};

Drawn drawn(QPushButton* button) {
  QWidget* window = button->window();
  QRect area(button->mapTo(window, QPoint(0, 0)), button->size());
  QImage image = window->grab(area.adjusted(-4, -4, 4, 4)).toImage();
  Drawn result;
  int middle = image.height() / 2;
  // The face's ends: where the middle row leaves the window's colour.
  QColor outside = image.pixelColor(0, middle);
  for (int x = 0; x < image.width() && result.faceLeft < 0; ++x)
    if (difference(image.pixelColor(x, middle), outside) >= 16) result.faceLeft = x;
  for (int x = image.width() - 1; x >= 0 && result.faceRight < 0; --x)
    if (difference(image.pixelColor(x, middle), outside) >= 16) result.faceRight = x;
  if (result.faceLeft < 0) return result;
  // The ink: in the rows of the label's capitals (clear of the rounded
  // corners), what stands out from the row's face colour (its commonest),
  // inside the face's edge line.
  int half = button->fontMetrics().capHeight() / 2;
  for (int y = std::max(0, middle - half); y <= std::min(image.height() - 1, middle + half); ++y) {
    std::map<QRgb, int> counts;
    for (int x = result.faceLeft; x <= result.faceRight; ++x) ++counts[image.pixel(x, y)];
    QColor face = QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                           return a.second < b.second;
                         })->first);
    for (int x = result.faceLeft + 2; x <= result.faceRight - 2; ++x) {
      if (difference(image.pixelColor(x, y), face) < 64) continue;
      if (result.inkLeft < 0 || x < result.inkLeft) result.inkLeft = x;
      result.inkRight = std::max(result.inkRight, x);
    }
  }
  return result;
}

// The prominent button's label stands at least as far from its fill's ends
// as the ordinary button's label from its face's ends.
void expectMarginOfOrdinary(QPushButton* prominent, QPushButton* ordinary) {
  SCOPED_TRACE(prominent->text().toStdString());
  ASSERT_TRUE(prominent && ordinary);
  Drawn own = drawn(prominent), beside = drawn(ordinary);
  ASSERT_GE(own.inkLeft, 0) << "no label drawn";
  ASSERT_GE(beside.inkLeft, 0) << "no label drawn";
  int ordinaryMargin = std::min(beside.leftMargin(), beside.rightMargin());
  EXPECT_GE(ordinaryMargin, 4) << "the measure finds the ordinary label's margin";
  EXPECT_GE(own.leftMargin(), ordinaryMargin) << "fill " << own.faceLeft << ", ink " << own.inkLeft;
  EXPECT_GE(own.rightMargin(), ordinaryMargin)
      << "ink " << own.inkRight << ", fill " << own.faceRight;
  // The label stays centred.
  EXPECT_LE(std::abs(own.leftMargin() - own.rightMargin()), 2);
}

QPushButton* buttonNamed(QWidget* sheet, const QString& text) {
  for (auto* button : sheet->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

TEST(ProminentButtonMargin, TheSheetsButtonRows) {
  test::SheetWindow sheets;
  ApplicationModel& model = sheets.model();
  QWidget* window = &sheets.window;

  auto* share = sheets.opened(new SharePrinterView(model, office(), window));
  expectMarginOfOrdinary(share->actions()->actionButton(), share->actions()->cancelButton());
  share->dismiss();

  auto* join = sheets.opened(new JoinPrinterView(model, window));
  join->codeEditor()->setPlainText(QStringLiteral("code"));
  expectMarginOfOrdinary(join->actions()->actionButton(), join->actions()->cancelButton());
  join->dismiss();

  auto* rename =
      sheets.opened(new PrinterRenameView(model, PrinterListTarget::local(office()), window));
  expectMarginOfOrdinary(rename->saveButton(), buttonNamed(rename, QStringLiteral("Abbrechen")));
  rename->dismiss();

  auto* invitation = sheets.opened(new InvitationView(std::string(40, 'k'), window));
  expectMarginOfOrdinary(invitation->copyButton(), invitation->closeButton());
  invitation->dismiss();
}

// A label longer than any of ours, with an icon, in a light and a dark window.
TEST(ProminentButtonMargin, LongLabelWithIconLightAndDark) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QWidget window;
    if (dark) window.setPalette(test::darkPalette());
    auto* row = new QHBoxLayout(&window);
    auto* ordinary = new QPushButton(QStringLiteral("Abbrechen"), &window);
    auto* prominent = new ProminentButton(
        bundledIcon(Symbol::plus), QStringLiteral("Druckerverbindung mit Verbindungscode herstellen"),
        &window);
    makeProminent(prominent);
    BrandProminentLabel::attach(prominent);
    row->addWidget(ordinary);
    row->addStretch(1);
    row->addWidget(prominent);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectMarginOfOrdinary(prominent, ordinary);
    EXPECT_EQ(prominent->minimumSizeHint().width(), prominent->sizeHint().width())
        << "a narrow window does not squeeze the margin away";
  }
}

}  // namespace
}  // namespace kv::ui
