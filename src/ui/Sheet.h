// The base of every sheet: a window-modal dialog over its window, opened with
// open() (never exec()), deleted when it closes, so a flow that awaits a model
// action holds it through QPointer and does nothing once it is gone.
//
// While the sheet's cancel button is disabled (a running action the user may
// not abandon), Escape and the window's close button are refused too: only the
// sheet's own buttons close it then, through dismiss().
//
//   auto* sheet = new ShareSheet(model, printer, window);   // derives from Sheet
//   connect(sheet, &QDialog::finished, window, [=] { ... });
//   sheet->open();
#pragma once

#include <QDialog>
#include <QPointer>

#include <QPushButton>

namespace kv::ui {

class Sheet : public QDialog {
  Q_OBJECT
 public:
  explicit Sheet(QWidget* window);

  // The button whose disabled state refuses Escape and closing. Its click
  // handler is the sheet's own (it may clear state first), ending in dismiss().
  void setCancelButton(QPushButton* button);
  QPushButton* cancelButton() const { return cancel_; }
  // True while Escape and the close button are refused.
  bool closingRefused() const;

  // Closes the sheet whatever the cancel button's state (the sheet's own
  // buttons and successful flows call this).
  void dismiss();

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QPushButton> cancel_;
  bool dismissing_ = false;
};

}  // namespace kv::ui
