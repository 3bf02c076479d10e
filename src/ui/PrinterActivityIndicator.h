// The badge of a printer that is printing now: the printer symbol and
// "Druckt gerade …" in the accent colour. The symbol pulses without end while
// the badge is shown, unless the desktop turns animations off (reduce motion).
#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace kv::ui {

class PrinterActivityIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit PrinterActivityIndicator(QWidget* parent = nullptr);

  bool isPulsing() const;
  // Follows the desktop's animation setting (called again on every status tick).
  void syncMotion();
  // True while the desktop asks for reduced motion.
  static bool reduceMotion();
  QLabel* textLabel() const { return text_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class SymbolView;
  SymbolView* symbol_;
  QLabel* text_;
  QVariantAnimation* pulse_;
};

}  // namespace kv::ui
