// The share sheet ("Drucker freigeben"): the printer's own name, the field for
// the name the other computer will see (seeded with the name given here), the
// model's error in orange, "Abbrechen" and "Verbindungscode erstellen". The
// share it asks for always accepts jobs. It closes itself once the model holds
// an invitation code; the window then shows the invitation sheet. While the
// share runs, neither button, Escape nor the close button ends it.
//
//   (new SharePrinterView(model, printer, window))->open();
#pragma once

#include "printing/LocalPrinter.h"
#include "ui/Sheet.h"

class QLabel;
class QLineEdit;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class PageHeading;
class SheetActionRow;

class SharePrinterView : public Sheet {
  Q_OBJECT
 public:
  SharePrinterView(ApplicationModel& model, LocalPrinter printer, QWidget* window);

  const LocalPrinter& printer() const { return printer_; }
  QLabel* printerLabel() const { return printerName_; }
  QLineEdit* nameField() const { return name_; }
  SheetActionRow* actions() const { return actions_; }
  QLabel* errorLabel() const;
  QPushButton* createButton() const;

  // Escape and the close button act as "Abbrechen" (unless refused).
  void reject() override;

 private:
  void create();
  void cancel();

  ApplicationModel& model_;
  LocalPrinter printer_;
  QLabel* printerName_;
  QLineEdit* name_;
  SheetActionRow* actions_;
  bool creating_ = false;
};

}  // namespace kv::ui
