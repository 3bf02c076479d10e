// The status light of a printer row: a filled circle of 8 × 8, green when the
// printer is ready, orange otherwise; its label is its tooltip and its
// accessible name, verbatim.
#pragma once

#include <QWidget>

namespace kv::ui {

class PrinterConnectionLight : public QWidget {
  Q_OBJECT
 public:
  explicit PrinterConnectionLight(QWidget* parent = nullptr);

  void set(bool ready, const QString& label);
  bool ready() const { return ready_; }
  QColor color() const;
  QSize sizeHint() const override { return QSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool ready_ = false;
};

}  // namespace kv::ui
