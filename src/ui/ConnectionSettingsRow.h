// One row of the settings' section "Verbindungen": the connection's name and
// - for a share of this computer (host): the switch "Druckaufträge annehmen"
//   and the button "Freigabe widerrufen";
// - for a printer used from here (peer): "Verbindung ohne Drucken prüfen" with
//   the last test's result, and an installation failure with "Druckereinrichtung
//   wiederholen";
// - for both, the connection's last error, in orange.
// The row keeps nothing of its own: refresh() reads the record and the model's
// tables. The switch always shows the record: a click starts the change and
// the switch moves only when the reloaded record carries it.
//
//   auto* row = new ConnectionSettingsRow(model, connection.id);
//   row->refresh(connection);
#pragma once

#include <QWidget>
#include <string>

#include "records/TransferModels.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class ConnectionSettingsRow : public QWidget {
  Q_OBJECT
 public:
  ConnectionSettingsRow(ApplicationModel& model, std::string connectionID,
                        QWidget* parent = nullptr);

  const std::string& connectionID() const { return id_; }
  // Shows this record and the model's present state for it.
  void refresh(const PrinterConnection& connection);

  QLabel* nameLabel() const { return name_; }
  QCheckBox* acceptSwitch() const { return accept_; }
  QPushButton* revokeButton() const { return revoke_; }
  QPushButton* testButton() const { return test_; }
  QLabel* testResult() const { return testResult_; }
  QLabel* installationError() const { return installationError_; }
  QPushButton* retryButton() const { return retry_; }
  QLabel* connectionError() const { return connectionError_; }

 private:
  // The row's record as the model has it now (the click's moment).
  std::optional<PrinterConnection> current() const;
  void showRecord();

  ApplicationModel& model_;
  std::string id_;
  bool readOnly_ = false;
  QLabel* name_;
  QCheckBox* accept_;
  QPushButton* revoke_;
  QPushButton* test_;
  QLabel* testResult_;
  QLabel* installationError_;
  QPushButton* retry_;
  QLabel* connectionError_;
};

}  // namespace kv::ui
