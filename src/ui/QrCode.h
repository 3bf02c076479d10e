// QR codes of connection codes. Made with libqrencode: 8-bit mode, the text's
// UTF-8 bytes, error correction M. The picture is the symbol with a 4-module
// white quiet zone at 5 px per module; shown on screen it is drawn with a
// whole number of device pixels per module (stretching it to a size that is no
// multiple of the module count gives modules of uneven width, which readers
// misread), centred in a white square. Read back with ZXing: QR only, trying
// harder, on the picture in 8-bit grey; the first result's text, unchanged.
//
//   if (auto image = ui::qrImage(code)) view->setImage(*image);
//   std::optional<std::string> text = ui::readQrCode(clipboardImage);
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ui {

inline constexpr int qrQuietZoneModules = 4;
inline constexpr int qrPixelsPerModule = 5;

struct QrSymbol {
  int width = 0;                   // modules per side, quiet zone excluded
  std::vector<std::uint8_t> dark;  // width × width, row by row; 1 = dark

  bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)] != 0; }
};

// None for an empty text or one too long for any symbol (about 2300 bytes).
std::optional<QrSymbol> makeQrSymbol(std::string_view bytes);

// The symbol with its quiet zone, qrPixelsPerModule px per module, grey 8-bit.
QImage qrImage(const QrSymbol& symbol);
std::optional<QImage> qrImage(std::string_view code);

// A white square of side × side logical pixels at scale device pixels per
// logical pixel, holding the picture (a qrImage) with k device pixels per
// module: the largest k with k · modules ≤ side · scale, centred. The result
// carries devicePixelRatio = scale.
QImage renderQrSquare(const QImage& picture, int side, qreal scale);

// The first QR code ZXing finds in the image, its text unchanged.
std::optional<std::string> readQrCode(const QImage& image);

// Shows a qrImage in a white side × side square, with whole device pixels per
// module at the screen's scale.
class QrCodeView : public QWidget {
  Q_OBJECT
 public:
  explicit QrCodeView(int side = 210, QWidget* parent = nullptr);
  void setImage(const QImage& picture);
  const QImage& image() const { return picture_; }
  QSize sizeHint() const override { return QSize(side_, side_); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int side_;
  QImage picture_;
};

}  // namespace kv::ui
