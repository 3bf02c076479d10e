// The button "Nach Updates suchen …": asks the updater for a check the user
// wants; enabled only while the updater can check (never with the Debian
// package's back-end, which leaves updates to the package manager).
//
//   layout->addWidget(new DirectUpdateButton(&DirectUpdater::shared()));
#pragma once

#include <QPushButton>

#include "app/Signal.h"

namespace kv {
class DirectUpdater;
}

namespace kv::ui {

class DirectUpdateButton : public QPushButton {
  Q_OBJECT
 public:
  // Without an updater the button stays disabled.
  explicit DirectUpdateButton(DirectUpdater* updater, QWidget* parent = nullptr);

 private:
  Subscription canCheck_;
};

}  // namespace kv::ui
