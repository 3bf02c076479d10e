// The job detail sheet of the history: a window-modal sheet 510 wide, as high
// as its content but no higher than the screen allows, over the history
// window; above "Schließen" the content scrolls when it is higher (a long
// title, name or report message from the other computer). It shows the job whose id it was
// opened with as the model has it now, following every copy of the jobs (new
// phases and "Letzte Rückmeldung" change in place); when the job leaves the
// model (purged) it keeps showing the last copy until "Schließen".
//
//   auto* sheet = new ui::JobDetailView(model, job, window);
//   sheet->open();
#pragma once

#include <QLabel>
#include <QPushButton>

class QScrollArea;

#include "app/Signal.h"
#include "records/TransferModels.h"
#include "ui/Icons.h"
#include "ui/Sheet.h"

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class PageHeading;

class JobDetailView : public Sheet {
  Q_OBJECT
 public:
  static constexpr int sheetWidth = 510;

  // job: the row's job as it was chosen.
  JobDetailView(ApplicationModel& model, StoredPrintJob job, QWidget* window);

  // The job shown: the model's copy, or the last one seen once it is gone.
  const StoredPrintJob& job() const { return job_; }

  // The parts, for tests and accessibility checks.
  PageHeading* heading() const { return heading_; }
  QLabel* directionValue() const { return direction_; }
  // Hidden unless the job is incoming (and, for the computer, one is known).
  QWidget* senderRow() const { return senderRow_; }
  QLabel* senderValue() const { return sender_; }
  QWidget* senderComputerRow() const { return senderComputerRow_; }
  QLabel* senderComputerValue() const { return senderComputer_; }
  QLabel* statusText() const { return statusText_; }
  QLabel* statusIcon() const { return statusIcon_; }
  Symbol statusSymbol() const { return statusSymbol_; }
  // Hidden when the report has no message, or the reasons no hint.
  QLabel* message() const { return message_; }
  QLabel* hint() const { return hint_; }
  QLabel* lastReportValue() const { return lastReport_; }
  QPushButton* closeButton() const { return close_; }
  // Holds everything above "Schließen".
  QScrollArea* body() const { return body_; }

 private:
  // Takes the model's copy of the job (if any) and shows it.
  void refresh();
  void fitHeight();
  // The most the sheet may take of its window's screen.
  int heightBound() const;

  ApplicationModel& model_;
  StoredPrintJob job_;
  QScrollArea* body_;
  PageHeading* heading_;
  QLabel* direction_;
  QWidget* senderRow_;
  QLabel* sender_;
  QWidget* senderComputerRow_;
  QLabel* senderComputer_;
  QLabel* statusIcon_;
  QLabel* statusText_;
  Symbol statusSymbol_ = Symbol::clock;
  QLabel* message_;
  QLabel* hint_;
  QLabel* lastReport_;
  QPushButton* close_;
  Subscription jobsWatch_;
  Subscription connectionsWatch_;
};

}  // namespace kv::ui
