// The icon table: every symbol exists without an icon theme, bundled SVGs
// render, and the template tint fills only the artwork's shape.
#include <QFile>
#include <QImage>
#include <set>
#include <string>

#include "QtTestApp.h"
#include "ui/Icons.h"

namespace kv::ui {
namespace {

TEST(Icons, EverySymbolHasAnIconWithoutATheme) {
  QIcon::setThemeSearchPaths({});
  QIcon::setThemeName(QStringLiteral("hicolor"));
  std::set<std::string_view> names;
  for (const SymbolEntry& entry : symbolTable()) {
    SCOPED_TRACE(std::string(entry.designName));
    EXPECT_TRUE(names.insert(entry.designName).second) << "design name listed twice";
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(
        entry.resourcePath.data(), static_cast<qsizetype>(entry.resourcePath.size()))));
    QIcon themed = icon(entry.symbol);
    ASSERT_FALSE(themed.isNull());
    QImage image = themed.pixmap(QSize(32, 32), 1.0).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Something is drawn: at least one pixel is not transparent.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
  }
  EXPECT_EQ(names.size(), symbolTable().size());
  EXPECT_FALSE(applicationIcon().isNull());
}

TEST(Icons, TemplateTintFillsTheShapeWithOneColour) {
  QColor color(10, 200, 30);
  QPixmap pixmap = tintedPixmap(Symbol::menuBarIcon, QSize(22, 22), color, 2.0);
  EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.size(), QSize(44, 44));
  int opaque = 0, transparent = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) == 255) {
        ++opaque;
        EXPECT_EQ(QColor(pixel).rgb(), color.rgb());
      } else if (qAlpha(pixel) == 0) {
        ++transparent;
      }
    }
  }
  EXPECT_GT(opaque, 300);
  EXPECT_GT(transparent, 300);
}

}  // namespace
}  // namespace kv::ui
