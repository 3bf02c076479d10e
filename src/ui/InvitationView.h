// The invitation sheet ("Bereit für den anderen Computer."): the new
// connection code as a QR code (left out when none can be made) and as
// selectable text (at most three lines shown), "Schließen" and "Code
// kopieren", which puts exactly the code on the clipboard as plain text and
// then reads "Kopiert" until the sheet closes. It knows nothing but its code.
//
//   (new InvitationView(code, window))->open();
#pragma once

#include <string>

#include "ui/Sheet.h"

class QPlainTextEdit;

namespace kv::ui {

class QrCodeView;

class InvitationView : public Sheet {
  Q_OBJECT
 public:
  InvitationView(std::string code, QWidget* window);

  const std::string& code() const { return code_; }
  // Null when the code makes no QR symbol.
  QrCodeView* qrView() const { return qr_; }
  QPlainTextEdit* codeText() const { return text_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* copyButton() const { return copy_; }
  bool copied() const { return copied_; }

  void copy();

 protected:
  // Neither button has a keyboard shortcut: Escape does not close it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string code_;
  QrCodeView* qr_ = nullptr;
  QPlainTextEdit* text_;
  QPushButton* close_;
  QPushButton* copy_;
  bool copied_ = false;
};

}  // namespace kv::ui
