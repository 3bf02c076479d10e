// Contrast measured on drawn pixels, as the accessibility guidelines count
// it: the background is the colour drawn most around (or in) an area, the ink
// the drawn colour farthest in contrast from it.
//
//   QImage shot = window.grab().toImage();
//   test::Drawn drawn = test::drawnAt(shot, test::areaIn(symbol, &window));
//   EXPECT_GE(drawn.ratio(), 3.0);
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <map>

#include "ui/Appearance.h"

namespace kv::test {

// The contrast ratio of two colours (1 to 21), counted as the interface
// counts it when it picks a tone.
inline double contrast(const QColor& a, const QColor& b) {
  return ui::contrastRatio(a, b);
}

// The colour drawn most often in a region of the image.
inline QColor commonest(const QImage& image, const QRegion& region) {
  std::map<QRgb, int> counts;
  for (const QRect& rect : region.intersected(image.rect()))
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  QColor most;
  int times = 0;
  for (const auto& [rgb, count] : counts)
    if (count > times) times = count, most = QColor(rgb);
  return most;
}

// The colour drawn in area that is farthest in contrast from colour.
inline QColor farthestFrom(const QImage& image, const QRect& area, const QColor& colour) {
  QColor farthest = colour;
  double best = 1;
  QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      QColor pixel(image.pixel(x, y) | 0xff000000u);
      double ratio = contrast(pixel, colour);
      if (ratio > best) best = ratio, farthest = pixel;
    }
  }
  return farthest;
}

// What is drawn in an area: its ink and the background around it.
struct Drawn {
  QColor ink;
  QColor background;
  double ratio() const { return contrast(ink, background); }
};

// The background is the commonest colour of a band of margin pixels around
// area (a symbol may fill most of its own box); the ink is the colour inside
// area farthest in contrast from it.
inline Drawn drawnAt(const QImage& image, const QRect& area, int margin = 2) {
  QRegion band = QRegion(area.adjusted(-margin, -margin, margin, margin)) - QRegion(area);
  Drawn result;
  result.background = commonest(image, band);
  result.ink = farthestFrom(image, area, result.background);
  return result;
}

// Where widget lies in the image of ancestor (grabbed at device pixel ratio 1).
inline QRect areaIn(const QWidget* widget, const QWidget* ancestor) {
  return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

}  // namespace kv::test
