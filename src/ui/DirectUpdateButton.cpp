/*
 * A push button that follows the updater's canCheckForUpdates() and passes a click on as
 * checkForUpdates(); both handlers keep the bare pointer, so the updater must outlive the button.
 */
#include "ui/DirectUpdateButton.h"

#include "app/DirectUpdater.h"
#include "ui/UiText.h"

namespace kv::ui {

DirectUpdateButton::DirectUpdateButton(DirectUpdater* updater, QWidget* parent)
    : QPushButton(qtext(text::settings::checkForUpdates), parent) {
  setEnabled(updater && updater->canCheckForUpdates());
  if (!updater) return;
  canCheck_ = updater->canCheckForUpdatesChanged.connect(
      [this, updater] { setEnabled(updater->canCheckForUpdates()); });
  connect(this, &QPushButton::clicked, this, [updater] { updater->checkForUpdates(); });
}

}  // namespace kv::ui
