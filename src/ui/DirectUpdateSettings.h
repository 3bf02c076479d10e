// The section "Softwareupdates" of the settings: the switch "Automatisch nach
// Updates suchen" bound to the updater's flag, the button "Nach Updates
// suchen …" and its note. Both controls are enabled only while the updater can
// check: the Debian package's back-end never can (the package manager updates
// the program), so here they stay disabled, and one line under them says so.
//
//   form->addWidget(new DirectUpdateSettings(&DirectUpdater::shared()));
#pragma once

#include "app/Signal.h"
#include "ui/FormSection.h"

class QCheckBox;
class QLabel;

namespace kv {
class DirectUpdater;
}

namespace kv::ui {

class DirectUpdateButton;

class DirectUpdateSettings : public FormSection {
  Q_OBJECT
 public:
  explicit DirectUpdateSettings(DirectUpdater* updater, QWidget* parent = nullptr);

  QCheckBox* automaticSwitch() const { return automatic_; }
  DirectUpdateButton* checkButton() const { return check_; }
  QLabel* note() const { return note_; }
  // Shown while the controls are greyed.
  QLabel* reason() const { return reason_; }

 private:
  void refresh();

  DirectUpdater* updater_;
  QCheckBox* automatic_;
  DirectUpdateButton* check_;
  QLabel* reason_;
  QLabel* note_;
  Subscription canCheck_;
  Subscription automaticChanged_;
};

}  // namespace kv::ui
