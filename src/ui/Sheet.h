// The base of every sheet: a window-modal dialog over its window, opened with
// open() (never exec()), deleted when it closes, so a flow that awaits a model
// action holds it through QPointer and does nothing once it is gone.
//
// While the sheet's cancel button is disabled (a running action the user may
// not abandon), Escape and the window's close button are refused too: only the
// sheet's own buttons close it then, through dismiss().
//
// A sheet of fixed width is as high as its content at that width, also after
// the content changes (an error line appears, a text wraps anew).
//
//   auto* sheet = new ShareSheet(model, printer, window);   // derives from Sheet
//   connect(sheet, &QDialog::finished, window, [=] { ... });
//   sheet->open();
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>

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
  QSize sizeHint() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The height of the content at the fixed width; none when the sheet's
  // width is not fixed or its height is its own business.
  std::optional<int> heightForFixedWidth() const;
  void fitHeight();

  QPointer<QPushButton> cancel_;
  bool dismissing_ = false;
};

}  // namespace kv::ui
