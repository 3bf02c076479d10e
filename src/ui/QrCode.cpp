/*
 * Turns text into a QR picture and reads text back out of one. makeQrSymbol builds a grid of
 * module bytes, and qrImage enlarges it to a grey picture with fixed-size modules. QrCodeView
 * keeps that picture and passes it to renderQrSquare on each paint, which recovers the modules
 * from it and redraws them for the screen's scale. Drawing and recovering must therefore share the
 * same qrPixelsPerModule.
 */
#include "ui/QrCode.h"

#include <qrencode.h>

#include <ZXing/ReadBarcode.h>
#include <QPainter>
#include <cmath>
#include <memory>

namespace kv::ui {

std::optional<QrSymbol> makeQrSymbol(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  // QRcode_encodeData takes an int length; anything near that is far past the
  // largest symbol anyway.
  if (bytes.size() > 8192) return std::nullopt;
  // The symbol is allocated by libqrencode, so QRcode_free releases it on every return path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return std::nullopt;
  QrSymbol symbol;
  symbol.width = code->width;
  std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.dark.resize(count);
  // Only the lowest bit says dark. The other bits describe the module's role, and keeping them
  // would make isDark true for light modules.
  for (std::size_t i = 0; i < count; ++i) symbol.dark[i] = code->data[i] & 1u;
  return symbol;
}

QImage qrImage(const QrSymbol& symbol) {
  // A symbol 21 modules wide gives 21 + 2 · 4 = 29 modules, so a side of 145 px.
  int modules = symbol.width + 2 * qrQuietZoneModules;
  int side = modules * qrPixelsPerModule;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < symbol.width; ++y) {
    for (int x = 0; x < symbol.width; ++x) {
      if (!symbol.isDark(x, y)) continue;
      int left = (x + qrQuietZoneModules) * qrPixelsPerModule;
      int top = (y + qrQuietZoneModules) * qrPixelsPerModule;
      for (int row = top; row < top + qrPixelsPerModule; ++row) {
        std::uint8_t* line = image.scanLine(row);
        for (int col = left; col < left + qrPixelsPerModule; ++col) line[col] = 0;
      }
    }
  }
  return image;
}

std::optional<QImage> qrImage(std::string_view code) {
  std::optional<QrSymbol> symbol = makeQrSymbol(code);
  if (!symbol) return std::nullopt;
  return qrImage(*symbol);
}

QImage renderQrSquare(const QImage& picture, int side, qreal scale) {
  int devicePixels = static_cast<int>(std::lround(side * scale));
  QImage square(devicePixels, devicePixels, QImage::Format_RGB32);
  square.fill(Qt::white);
  if (!picture.isNull() && picture.width() >= qrPixelsPerModule) {
    int modules = picture.width() / qrPixelsPerModule;
    // Integer division keeps modules whole. With 210 device pixels and 37 modules, k is 5, drawn
    // 185 and offset 12. When k is 0 the modules do not fit and the square stays white.
    int k = devicePixels / modules;
    if (k >= 1) {
      int drawn = k * modules;
      int offset = (devicePixels - drawn) / 2;
      QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
      QPainter painter(&square);
      for (int my = 0; my < modules; ++my) {
        const std::uint8_t* line =
            grey.constScanLine(my * qrPixelsPerModule + qrPixelsPerModule / 2);
        for (int mx = 0; mx < modules; ++mx) {
          // Samples the module's centre pixel, index 2 of 5.
          if (line[mx * qrPixelsPerModule + qrPixelsPerModule / 2] >= 128) continue;
          painter.fillRect(offset + mx * k, offset + my * k, k, k, Qt::black);
        }
      }
    }
  }
  // Set only after painting: a painter on an image that already has a ratio works in logical
  // coordinates and would scale the rectangles.
  square.setDevicePixelRatio(scale);
  return square;
}

std::optional<std::string> readQrCode(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  // The view borrows grey's pixels, so grey must outlive the read. Rows may be padded, hence the
  // explicit stride.
  ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                        static_cast<int>(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  ZXing::Results results = ZXing::ReadBarcodes(view, hints);
  for (const ZXing::Result& result : results) {
    if (result.isValid()) return result.text();
  }
  return std::nullopt;
}

QrCodeView::QrCodeView(int side, QWidget* parent) : QWidget(parent), side_(side) {
  setFixedSize(side, side);
}

void QrCodeView::setImage(const QImage& picture) {
  picture_ = picture;
  update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QImage square = renderQrSquare(picture_, side_, devicePixelRatioF());
  painter.drawImage(QPoint(0, 0), square);
}

}  // namespace kv::ui
