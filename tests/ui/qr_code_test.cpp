// QR codes of connection codes: made at level M in 8-bit mode, drawn with whole
// device pixels per module (every code of the usual sizes reads back at scale 1
// and 2, where a plain stretch to 210 points does not), read with ZXing.
#include <QPainter>
#include <random>
#include <string>

#include "QtTestApp.h"
#include "base/Base64.h"
#include "ui/QrCode.h"

namespace kv::ui {
namespace {

// An invitation-like code of exactly length characters.
std::string codeOfLength(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  std::string code = "KV1." + base64Encode(bytes);
  code.resize(length);
  return code;
}

TEST(QrCode, MakesLevelMSymbolsAndRefusesEmptyAndOverlongTexts) {
  EXPECT_FALSE(makeQrSymbol(""));
  EXPECT_FALSE(qrImage(std::string_view()));
  // Version 40 at level M holds 2331 bytes in 8-bit mode.
  std::string longest(2331, 'A');
  auto symbol = makeQrSymbol(longest);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->width, 177);
  EXPECT_FALSE(makeQrSymbol(longest + "A"));
  EXPECT_FALSE(qrImage(std::string(5000, 'x')));

  // A short code: version 1 is 21 modules; picture = (21 + 8) × 5 px.
  auto small = makeQrSymbol("KV1.x");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 21);
  QImage picture = qrImage(*small);
  EXPECT_EQ(picture.size(), QSize(145, 145));
  // The quiet zone is white, the finder pattern's corner dark.
  EXPECT_EQ(qGray(picture.pixel(2, 2)), 255);
  EXPECT_EQ(qGray(picture.pixel(19, 19)), 255);
  EXPECT_EQ(qGray(picture.pixel(22, 22)), 0);
}

TEST(QrCode, ReadsBackTextUnchanged) {
  for (std::string text : {std::string("KV1.eyJ2IjoxfQ=="), std::string("  mit Leerzeichen \n"),
                           std::string("Grüße ✓ €"), codeOfLength(1200, 7)}) {
    SCOPED_TRACE(text.substr(0, 40));
    auto picture = qrImage(text);
    ASSERT_TRUE(picture);
    EXPECT_EQ(readQrCode(*picture), text);
  }
}

TEST(QrCode, WholePixelModulesReadAtBothScales) {
  for (qreal scale : {1.0, 2.0}) {
    for (std::size_t length = 450; length <= 1800; length += 190) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " length " << length);
      std::string code = codeOfLength(length, static_cast<unsigned>(length));
      auto picture = qrImage(code);
      ASSERT_TRUE(picture);
      QImage square = renderQrSquare(*picture, 210, scale);
      EXPECT_EQ(square.size(), QSize(210, 210) * scale);
      EXPECT_EQ(square.devicePixelRatio(), scale);
      EXPECT_EQ(readQrCode(square), code);

      // Every module is k × k device pixels: module edges fall on whole pixels.
      int modules = picture->width() / qrPixelsPerModule;
      int k = static_cast<int>(210 * scale) / modules;
      ASSERT_GE(k, 1);
      int offset = (square.width() - k * modules) / 2;
      for (int m = 0; m < modules; ++m) {
        // Top-left and bottom-right pixel of each module on the diagonal agree.
        QRgb first = square.pixel(offset + m * k, offset + m * k);
        QRgb last = square.pixel(offset + m * k + k - 1, offset + m * k + k - 1);
        EXPECT_EQ(qGray(first), qGray(last)) << "module " << m;
      }
      // Margins outside the symbol stay white.
      EXPECT_EQ(qGray(square.pixel(0, 0)), 255);
      EXPECT_EQ(qGray(square.pixel(square.width() - 1, square.height() - 1)), 255);
    }
  }
}

TEST(QrCode, ReaderFindsNothingInAPictureWithoutCodeAndTakesTheFirstOfTwo) {
  QImage blank(300, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  QPainter(&blank).fillRect(40, 40, 80, 60, Qt::black);
  EXPECT_FALSE(readQrCode(blank));
  EXPECT_FALSE(readQrCode(QImage()));

  auto first = qrImage("KV1.first");
  auto second = qrImage("KV1.second");
  ASSERT_TRUE(first && second);
  QImage both(first->width() + second->width() + 40, first->height(), QImage::Format_RGB32);
  both.fill(Qt::white);
  QPainter painter(&both);
  painter.drawImage(0, 0, *first);
  painter.drawImage(first->width() + 40, 0, *second);
  painter.end();
  auto text = readQrCode(both);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "KV1.first");
}

TEST(QrCode, ViewPaintsTheSquareAtItsSide) {
  QrCodeView view;
  EXPECT_EQ(view.size(), QSize(210, 210));
  auto picture = qrImage("KV1.view");
  ASSERT_TRUE(picture);
  view.setImage(*picture);
  QImage grabbed = view.grab().toImage();
  EXPECT_EQ(readQrCode(grabbed), "KV1.view");
}

}  // namespace
}  // namespace kv::ui
