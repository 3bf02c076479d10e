// The remove alert ("Drucker entfernen?"): the printer's name, an empty line
// and what removing does for its kind. "Entfernen" starts the removal without
// waiting for it; it is disabled while another action runs, since the model
// would refuse the removal then without a word.
//
//   (new RemovePrinterAlert(model, target, window))->open();
#pragma once

#include <QMessageBox>

#include "app/PrinterListTarget.h"
#include "app/Signal.h"

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class RemovePrinterAlert : public QMessageBox {
  Q_OBJECT
 public:
  RemovePrinterAlert(ApplicationModel& model, PrinterListTarget target, QWidget* window);

  const PrinterListTarget& target() const { return target_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  ApplicationModel& model_;
  PrinterListTarget target_;
  QPushButton* remove_;
  QPushButton* cancel_;
  Subscription busy_;
};

}  // namespace kv::ui
