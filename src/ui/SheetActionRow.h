// The button row of the share and join sheets: "Abbrechen", space, a small
// busy indicator (shown only while the model is busy) and the sheet's
// prominent action. Both buttons are disabled while the model is busy; the
// action also while the sheet says its input is not ready. The model's error
// line (orange callout) sits above it and follows the model too.
#pragma once

#include <QWidget>
#include <functional>

#include "app/Signal.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class SheetActionRow : public QWidget {
  Q_OBJECT
 public:
  // ready: whether the sheet's input allows the action (asked on every refresh).
  SheetActionRow(ApplicationModel& model, const QString& action, std::function<bool()> ready,
                 QWidget* parent);

  // The error line, to be placed by the sheet.
  QLabel* errorLabel() const { return error_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* actionButton() const { return action_; }
  QProgressBar* busyIndicator() const { return busy_; }
  // Re-reads busy, error and readiness.
  void refresh();
  // The sheet's flow has asked the model and waits: counts as busy (the
  // model marks itself busy only once the action runs).
  void setPending(bool pending);

 private:
  ApplicationModel& model_;
  std::function<bool()> ready_;
  bool pending_ = false;
  QLabel* error_;
  QPushButton* cancel_;
  QProgressBar* busy_;
  QPushButton* action_;
  Subscription notices_;
};

}  // namespace kv::ui
