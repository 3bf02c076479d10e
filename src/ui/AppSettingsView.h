// The settings form, sections in this order: "Softwareupdates", "Allgemein",
// the hidden printers (only while some are hidden), "Verbindungen" (one row per
// connection that is not revoked, in the model's order, updated in place by
// id), "Über Kestrovane" (opens the open-source notices) and "Diagnose" (a
// relay check and whether the program is connected). It reads the model on
// every change notice, and the connected line also every statusInterval while
// shown, since that line depends on the time too.
//
//   auto* view = new AppSettingsView(model, {.updater = &DirectUpdater::shared()});
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <map>
#include <string>

#include "app/Signal.h"
#include "ui/ThirdPartyLicenseView.h"

class QLabel;
class QPushButton;
class QTimer;

namespace kv {
class ApplicationModel;
class DirectUpdater;
}  // namespace kv

namespace kv::ui {

class ConnectionSettingsRow;
class DirectUpdateSettings;
class FormSection;
class GeneralSettingsSection;

class AppSettingsView : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // The update section follows it; none: its controls stay disabled.
    DirectUpdater* updater = nullptr;
    // What the notices sheet reads and how it reveals the archive.
    ThirdPartyLicenseView::Options notices;
    std::chrono::milliseconds statusInterval{2000};
  };

  AppSettingsView(ApplicationModel& model, Options options, QWidget* parent = nullptr);
  ~AppSettingsView() override;

  DirectUpdateSettings* updateSection() const { return updates_; }
  GeneralSettingsSection* generalSection() const { return general_; }
  FormSection* hiddenSection() const { return hidden_; }
  QPushButton* showHiddenButton() const { return showHidden_; }
  FormSection* connectionsSection() const { return connections_; }
  // The row of a connection, while listed.
  ConnectionSettingsRow* row(const std::string& connectionID) const;
  std::vector<ConnectionSettingsRow*> rows() const;
  FormSection* aboutSection() const { return about_; }
  QPushButton* licensesButton() const { return licenses_; }
  FormSection* diagnosisSection() const { return diagnosis_; }
  QPushButton* checkRelaysButton() const { return checkRelays_; }
  QLabel* statusLine() const { return status_; }
  // The notices sheet while it is shown.
  ThirdPartyLicenseView* noticesSheet() const { return sheet_; }

  // Re-reads the model into every section.
  void refresh();
  // Presents the notices sheet (once at a time).
  void showNotices();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshConnections();
  void refreshStatus();

  ApplicationModel& model_;
  Options options_;
  DirectUpdateSettings* updates_;
  GeneralSettingsSection* general_;
  FormSection* hidden_;
  QPushButton* showHidden_;
  FormSection* connections_;
  std::map<std::string, ConnectionSettingsRow*> rows_;
  FormSection* about_;
  QPushButton* licenses_;
  FormSection* diagnosis_;
  QPushButton* checkRelays_;
  QLabel* status_;
  QTimer* statusTimer_;
  QPointer<ThirdPartyLicenseView> sheet_;
  Subscription modelChanges_;
};

}  // namespace kv::ui
