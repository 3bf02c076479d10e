// The page heading: plain texts (never rich text), the title at 28 semibold,
// and a height that grows as the column narrows.
#include <QLabel>
#include <QVBoxLayout>

#include "QtTestApp.h"
#include "ui/PageHeading.h"

namespace kv::ui {
namespace {

TEST(PageHeading, ShowsTextsVerbatimAndWrapsTheSubtitle) {
  QString subtitle = QStringLiteral(
      "<b>Füge</b> den Verbindungscode vom freigebenden Computer ein. Der Code ist zehn Minuten "
      "gültig und kann einmal verwendet werden.");
  PageHeading heading(QStringLiteral("Einen <i>Drucker</i> verbinden"), subtitle);
  EXPECT_EQ(heading.titleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(heading.subtitleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(heading.subtitleLabel()->text(), subtitle);
  EXPECT_EQ(heading.titleLabel()->font().pixelSize(), 28);
  EXPECT_EQ(heading.titleLabel()->font().weight(), QFont::DemiBold);
  EXPECT_TRUE(heading.subtitleLabel()->wordWrap());
  EXPECT_EQ(heading.layout()->spacing(), 10);

  int wide = heading.heightForWidth(1200);
  int narrow = heading.heightForWidth(240);
  EXPECT_GT(narrow, wide) << "the subtitle takes more lines in a narrow column";
}

}  // namespace
}  // namespace kv::ui
