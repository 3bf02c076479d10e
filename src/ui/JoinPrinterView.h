// The join sheet ("Einen Drucker verbinden"): an editor for the connection
// code, which "QR-Code aus Zwischenablage" can fill from a picture on the
// clipboard, the model's error in orange, "Abbrechen" and "Verbinden". The
// code goes to the model exactly as typed or read. It closes itself once the
// model joined; while the join runs, neither button, Escape nor the close
// button ends it. The editor and the QR button are never disabled.
//
//   (new JoinPrinterView(model, window))->open();
#pragma once

#include <QImage>

#include "ui/Sheet.h"

class QLabel;
class QPlainTextEdit;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class SheetActionRow;

class JoinPrinterView : public Sheet {
  Q_OBJECT
 public:
  JoinPrinterView(ApplicationModel& model, QWidget* window);

  QPlainTextEdit* codeEditor() const { return code_; }
  QPushButton* readQrButton() const { return readQr_; }
  SheetActionRow* actions() const { return actions_; }
  QLabel* errorLabel() const;
  QPushButton* connectButton() const;

  // Reads the clipboard's picture: the first QR code's text replaces the
  // editor's; none sets the model's error "Kein lesbarer QR-Code in der
  // Zwischenablage." and leaves the editor as it is.
  void readClipboard();
  void reject() override;

 private:
  void join();
  void cancel();

  ApplicationModel& model_;
  QPlainTextEdit* code_;
  QPushButton* readQr_;
  SheetActionRow* actions_;
  bool joining_ = false;
};

}  // namespace kv::ui
