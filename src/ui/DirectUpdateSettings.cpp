/*
 * Fills the update section and keeps it in step with the updater. Both updater signals lead to
 * refresh(), which rereads the state, while the user's toggle goes the other way, into the
 * updater. Without an updater nothing is connected, and the one refresh() from the constructor
 * leaves the controls disabled.
 */
#include "ui/DirectUpdateSettings.h"

#include <QCheckBox>
#include <QLabel>

#include "app/DirectUpdater.h"
#include "ui/DirectUpdateButton.h"
#include "ui/UiText.h"

namespace kv::ui {

DirectUpdateSettings::DirectUpdateSettings(DirectUpdater* updater, QWidget* parent)
    : FormSection(qtext(text::settings::updatesHeader), parent),
      updater_(updater),
      automatic_(new QCheckBox(qtext(text::settings::automaticUpdates), this)),
      check_(new DirectUpdateButton(updater, this)),
      reason_(noteLabel(qtext(text::settings::updatesByPackageManager), false, this)),
      note_(noteLabel(qtext(text::settings::updatesNote), false, this)) {
  addRow(automatic_);
  addRow(check_);
  addRow(reason_);
  addRow(note_);
  check_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  if (updater_) {
    canCheck_ = updater_->canCheckForUpdatesChanged.connect([this] { refresh(); });
    automaticChanged_ =
        updater_->automaticallyChecksForUpdatesChanged.connect([this] { refresh(); });
    connect(automatic_, &QCheckBox::toggled, this,
            [this](bool on) { updater_->setAutomaticallyChecksForUpdates(on); });
  }
  refresh();
}

void DirectUpdateSettings::refresh() {
  // setChecked() emits toggled on a change; unblocked, showing the updater's flag would write it
  // straight back to the updater.
  QSignalBlocker quiet(automatic_);
  automatic_->setChecked(updater_ && updater_->automaticallyChecksForUpdates());
  bool canCheck = updater_ && updater_->canCheckForUpdates();
  automatic_->setEnabled(canCheck);
  // Greyed controls say why.
  reason_->setVisible(!canCheck);
  updateGroup();
}

}  // namespace kv::ui
