// The add sheet ("Drucker hinzufügen"): one row per local printer that is not
// listed yet, following the model while it is open; a click lists that printer
// and closes the sheet at once.
//
//   (new AddLocalPrinterView(model, window))->open();
#pragma once

#include <QAbstractButton>
#include <cstddef>
#include <string>
#include <vector>

#include "app/Signal.h"
#include "ui/Sheet.h"

class QScrollArea;
class QVBoxLayout;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class AddLocalPrinterView : public Sheet {
  Q_OBJECT
 public:
  AddLocalPrinterView(ApplicationModel& model, QWidget* window);
  ~AddLocalPrinterView() override;

  // The list's height for n entries: min(max(n · 48, 70), 240).
  static int listHeight(std::size_t entries);

  // The rows, in the model's order (each carries its printer's name as text).
  std::vector<QAbstractButton*> rows() const { return rows_; }
  QScrollArea* list() const { return list_; }

 private:
  class Row;
  void refresh();
  void choose(const std::string& printerID);

  ApplicationModel& model_;
  QScrollArea* list_;
  QVBoxLayout* rowsLayout_;
  std::vector<QAbstractButton*> rows_;
  std::vector<std::pair<std::string, std::string>> shown_;  // id, name
  bool chosen_ = false;
  Subscription notices_;
  std::size_t printerObserver_ = 0;
};

}  // namespace kv::ui
