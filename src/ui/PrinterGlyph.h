// The printer glyph of the rows, the add sheet and the popover header:
// "MenuBarIcon" as a template image in "AccentColor" (its tone for the palette,
// drawn anew on each paint), fitted into 24 × 22 and
// centred in a frame 26 wide. It carries no text for accessibility.
#pragma once

#include <QWidget>

namespace kv::ui {

class PrinterGlyph : public QWidget {
  Q_OBJECT
 public:
  explicit PrinterGlyph(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(26, 22); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kv::ui
