/*
 * Keeps a column of settings sections in step with the model. Each change notice, whatever field
 * it names, runs refresh(), which shows or hides the hidden-printers section, reconciles the
 * connection rows, and updates the relay button and the status line. Connection rows live both in
 * rows_, for lookup by id, and in the connections_ section, which holds their order on screen;
 * refreshConnections() changes the two together. Between notices a timer updates the status line
 * alone, and only while the view is shown.
 */
#include "ui/AppSettingsView.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/DirectUpdateSettings.h"
#include "ui/FormSection.h"
#include "ui/GeneralSettingsSection.h"
#include "ui/UiText.h"

namespace kv::ui {

// Members are initialised in declaration order, so options_ is filled before updates_ reads the
// updater from it. The parameter has been moved from by then.
AppSettingsView::AppSettingsView(ApplicationModel& model, Options options, QWidget* parent)
    : QWidget(parent),
      model_(model),
      options_(std::move(options)),
      updates_(new DirectUpdateSettings(options_.updater, this)),
      general_(new GeneralSettingsSection(model.settings(), model.executor(), this)),
      hidden_(new FormSection(QString(), this)),
      showHidden_(formButton(qtext(text::settings::showHidden), this)),
      connections_(new FormSection(qtext(text::settings::connectionsHeader), this)),
      about_(new FormSection(qtext(text::settings::aboutHeader), this)),
      licenses_(formButton(qtext(text::settings::licenses), this)),
      diagnosis_(new FormSection(qtext(text::settings::diagnosisHeader), this)),
      checkRelays_(formButton(qtext(text::settings::checkRelays), this)),
      status_(noteLabel(QString(), false, this)),
      statusTimer_(new QTimer(this)) {
  setObjectName(QStringLiteral("appSettings"));
  // The form's tint: selections, focus and checked controls in the accent
  // colour; links, which are text, in its tone for the palette.
  QPalette tinted = palette();
  tinted.setColor(QPalette::Highlight, accentColor());
  tinted.setColor(QPalette::Link, accentTone(tinted));
  setPalette(tinted);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  hidden_->addRow(showHidden_);
  about_->addRow(licenses_);
  diagnosis_->addRow(checkRelays_);
  diagnosis_->addRow(status_);
  // The order of this list is the order on screen. Its type is spelled out because the sections
  // are of different classes and none could be deduced.
  for (QWidget* section : std::initializer_list<QWidget*>{updates_, general_, hidden_, connections_,
                                                          about_, diagnosis_}) {
    column->addWidget(section);
  }
  column->addStretch(1);

  connect(showHidden_, &QPushButton::clicked, this, [this] { model_.setHiddenPrinterIDs({}); });
  connect(licenses_, &QPushButton::clicked, this, &AppSettingsView::showNotices);
  connect(checkRelays_, &QPushButton::clicked, this,
          [this] { model_.launch(model_.checkRelays()); });

  // Only the interval is set here; showEvent() starts the timer.
  statusTimer_->setInterval(options_.statusInterval);
  connect(statusTimer_, &QTimer::timeout, this, &AppSettingsView::refreshStatus);
  modelChanges_ = model_.changed.connect([this](ApplicationModel::Field) { refresh(); });
  refresh();
}

AppSettingsView::~AppSettingsView() = default;

// Uses find() because operator[] would add an empty entry for an unknown id, which later code
// would take for a row.
ConnectionSettingsRow* AppSettingsView::row(const std::string& connectionID) const {
  auto found = rows_.find(connectionID);
  return found == rows_.end() ? nullptr : found->second;
}

// Read from the section because the map is sorted by id, not in the model's order. The cast relies
// on connections_ holding nothing but connection rows.
std::vector<ConnectionSettingsRow*> AppSettingsView::rows() const {
  std::vector<ConnectionSettingsRow*> listed;
  for (int i = 0; i < connections_->rowCount(); ++i)
    listed.push_back(static_cast<ConnectionSettingsRow*>(connections_->rowAt(i)));
  return listed;
}

void AppSettingsView::refresh() {
  hidden_->setVisible(!model_.hiddenPrinterIDs().empty());
  refreshConnections();
  // One relay still being checked is enough to disable the button; with no relays it stays
  // enabled.
  bool checking = std::any_of(model_.relays().begin(), model_.relays().end(),
                              [](const RelayHealth& relay) { return relay.checking; });
  checkRelays_->setEnabled(!checking);
  refreshStatus();
}

void AppSettingsView::refreshConnections() {
  // These are pointers into the model's list, not copies, so that list must not change until the
  // last row has been refreshed.
  std::vector<const PrinterConnection*> listed;
  for (const auto& connection : model_.connections())
    if (!connection.revoked) listed.push_back(&connection);

  // Rows of connections no longer listed go.
  std::set<std::string> ids;
  for (const auto* connection : listed) ids.insert(connection->id);
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (ids.contains(it->first)) {
      ++it;
      continue;
    }
    // The row leaves the section before it is deleted, and erase() supplies the next iterator
    // because the current one becomes invalid.
    connections_->takeRow(it->second);
    delete it->second;
    it = rows_.erase(it);
  }
  // The others in the model's order, each updated in place.
  for (int index = 0; index < static_cast<int>(listed.size()); ++index) {
    const PrinterConnection& connection = *listed[index];
    // A new id gets a null entry here. Since row is a reference to that entry, the assignment
    // below also stores the new row in the map.
    ConnectionSettingsRow*& row = rows_[connection.id];
    if (!row) row = new ConnectionSettingsRow(model_, connection.id, connections_);
    // After each pass, positions 0 to index are final. If the section holds B, A, C and the model
    // lists A, B, C, the first pass moves A to the front, and B and C are then already in place.
    if (connections_->rowAt(index) != row) {
      connections_->takeRow(row);
      connections_->addRow(row, index);
    }
    row->refresh(connection);
  }
  connections_->updateGroup();
}

void AppSettingsView::refreshStatus() {
  QString text =
      qtext(model_.connectionReady() ? text::settings::connected : text::settings::waiting);
  // A tick that finds the same state leaves the label alone.
  if (status_->text() != text) status_->setText(text);
}

void AppSettingsView::showNotices() {
  // sheet_ is a QPointer and turns null by itself when the sheet is deleted, so a second call
  // either raises the existing sheet or makes a new one.
  if (sheet_) {
    sheet_->raise();
    return;
  }
  // Made fresh on every presentation, so the files are read again.
  sheet_ = new ThirdPartyLicenseView(window(), options_.notices);
  sheet_->open();
}

void AppSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first timeout comes a full interval after the start, so without this call the line could
  // show an old state until then.
  refreshStatus();
  statusTimer_->start();
}

void AppSettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // While hidden, the line still changes with the model's notices, just not with time.
  statusTimer_->stop();
}

}  // namespace kv::ui
