// The icon table: every symbol is a bundled SVG that renders (no icon theme
// is needed), the template tint fills only the artwork's shape, and a
// button's symbol takes its palette's text colour, per mode, and follows it.
#include <QFile>
#include <QImage>
#include <QToolButton>
#include <set>
#include <string>

#include "QtTestApp.h"
#include "ui/Icons.h"

namespace kv::ui {
namespace {

TEST(Icons, EverySymbolIsBundledAndDrawsWithoutATheme) {
  // With no search paths, a theme lookup has no directory to read, so an icon that depended on an
  // installed theme would come back empty here.
  QIcon::setThemeSearchPaths({});
  QIcon::setThemeName(QStringLiteral("hicolor"));
  std::set<std::string_view> names;
  for (const SymbolEntry& entry : symbolTable()) {
    SCOPED_TRACE(std::string(entry.designName));
    EXPECT_TRUE(names.insert(entry.designName).second) << "design name listed twice";
    // The path is passed with its length, so the lookup does not rely on a terminating null.
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(
        entry.resourcePath.data(), static_cast<qsizetype>(entry.resourcePath.size()))));
    QIcon bundled = bundledIcon(entry.symbol);
    ASSERT_FALSE(bundled.isNull());
    // The explicit ratio of 1.0 makes 32 logical units exactly 32 pixels, whatever the screen's
    // scale.
    QImage image = bundled.pixmap(QSize(32, 32), 1.0).toImage();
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
  // Non-premultiplied ARGB keeps the colour channels apart from alpha, so they can be compared
  // with the tint directly.
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.size(), QSize(44, 44));
  int opaque = 0, transparent = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb pixel = image.pixel(x, y);
      // Antialiased edge pixels, with alpha between 0 and 255, count in neither total and their
      // colour is not checked.
      if (qAlpha(pixel) == 255) {
        ++opaque;
        EXPECT_EQ(QColor(pixel).rgb(), color.rgb());
      } else if (qAlpha(pixel) == 0) {
        ++transparent;
      }
    }
  }
  // The image has 44 × 44 = 1936 pixels; more than 300 of each kind rules out both a blank result
  // and a fully filled square.
  EXPECT_GT(opaque, 300);
  EXPECT_GT(transparent, 300);
}

// The one colour a pixmap's opaque pixels have (invalid when none or several).
QColor opaqueColour(const QPixmap& pixmap) {
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  QColor found;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) != 255) continue;
      // A second opaque colour ends the scan with an invalid QColor, which equals no valid
      // expected colour, so the caller's comparison fails.
      if (found.isValid() && found.rgb() != QColor(pixel).rgb()) return QColor();
      found = QColor(pixel);
    }
  }
  return found;
}

TEST(Icons, AButtonsSymbolTakesItsTextColourAndFollowsItsPalette) {
  QToolButton button;
  button.setIconSize(QSize(18, 18));
  // The symbol is set only once, before either palette, so the second case passes only if the icon
  // follows the change.
  setSymbol(&button, Symbol::gearshape);
  struct Case {
    QColor text;
    QColor disabled;
  };
  for (const Case& c : {Case{QColor(20, 20, 20), QColor(150, 150, 150)},
                        Case{QColor(238, 238, 238), QColor(128, 128, 128)}}) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, c.text);
    // This must come after the call without a group, which sets ButtonText in all groups and would
    // overwrite the disabled colour.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, c.disabled);
    button.setPalette(palette);
    SCOPED_TRACE(c.text.name().toStdString());
    EXPECT_EQ(opaqueColour(button.icon().pixmap(QSize(18, 18), 1.0)), c.text);
    EXPECT_EQ(opaqueColour(button.icon().pixmap(QSize(18, 18), 1.0, QIcon::Active)), c.text);
    EXPECT_EQ(opaqueColour(button.icon().pixmap(QSize(18, 18), 1.0, QIcon::Disabled)), c.disabled);
  }
}

}  // namespace
}  // namespace kv::ui
