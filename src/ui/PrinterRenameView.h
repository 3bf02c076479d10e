// The rename sheet ("Drucker umbenennen"): a field seeded with the row's
// name, the model's error in red, "Abbrechen" and "Speichern". Return in the
// field saves whatever "Speichern" says; "Speichern" follows the name rule and
// the model's busy flag. It closes only when the model took the name.
//
//   auto* sheet = new PrinterRenameView(model, target, window);
//   sheet->open();
#pragma once

#include "app/PrinterListTarget.h"
#include "app/Signal.h"
#include "ui/Sheet.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class PrinterRenameView : public Sheet {
  Q_OBJECT
 public:
  PrinterRenameView(ApplicationModel& model, PrinterListTarget target, QWidget* window);

  const PrinterListTarget& target() const { return target_; }
  QLineEdit* field() const { return field_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* saveButton() const { return save_; }

  // Whether the name rule takes the text (only for enabling "Speichern").
  static bool acceptable(const QString& name);

 private:
  void save();
  void refresh();

  ApplicationModel& model_;
  PrinterListTarget target_;
  QLineEdit* field_;
  QLabel* error_;
  QPushButton* save_;
  Subscription notices_;
};

}  // namespace kv::ui
