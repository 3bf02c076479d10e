// One printer row of the configuration window: the information button (glyph,
// name and status line), the row's extra button ("Im System hinzufügen" on the
// client tab while the queue must be added by hand, "Code / QR …" on the
// server tab), the rename and remove buttons and the status light.
//
// A row is made once for its key ("remote:<id>" or "local:<queue>") and then
// updated in place on every model notice, so hover, keyboard focus and an
// open popover survive; only its status line is re-read every second.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/PrinterListTarget.h"

class QLabel;
class QPushButton;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class PrinterActivityIndicator;
class PrinterConnectionLight;
class RowActionButton;

// What a row asks of the window.
struct PrinterRowActions {
  std::function<void(const PrinterListTarget&)> rename;
  std::function<void(const PrinterListTarget&)> remove;
  std::function<void(const LocalPrinter&)> share;
  // The information button of the row with this key was pressed.
  std::function<void(const QString& key)> info;
  // The pointer entered (true) or left (false) the row with this key.
  std::function<void(const QString& key, bool entered)> hover;
};

class PrinterRow : public QWidget {
  Q_OBJECT
 public:
  PrinterRow(ApplicationModel& model, PrinterListTarget target, PrinterRowActions actions,
             QWidget* parent = nullptr);

  const QString& key() const { return key_; }
  const PrinterListTarget& target() const { return target_; }

  // A model notice: the row's target as the model holds it now.
  void update(PrinterListTarget target);
  // The status line (and the activity badge), read from the model and clock.
  void refreshStatus();
  // Shows or hides the rename and remove buttons.
  void setActionsRevealed(bool revealed);

  QAbstractButton* infoButton() const { return info_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* statusLabel() const { return status_; }
  PrinterActivityIndicator* activity() const { return activity_; }
  // "Im System hinzufügen" (client rows) or "Code / QR …" (server rows).
  QPushButton* extraButton() const { return extra_; }
  RowActionButton* renameButton() const { return rename_; }
  RowActionButton* removeButton() const { return remove_; }
  PrinterConnectionLight* light() const { return light_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  class InfoButton;

  void refresh();
  void refreshLight();

  ApplicationModel& model_;
  PrinterListTarget target_;
  PrinterRowActions actions_;
  QString key_;
  bool shared_ = false;
  QAbstractButton* info_;
  QLabel* name_;
  QLabel* status_;
  PrinterActivityIndicator* activity_;
  QPushButton* extra_;
  RowActionButton* rename_;
  RowActionButton* remove_;
  PrinterConnectionLight* light_;
};

}  // namespace kv::ui
