// The settings' section "Allgemein": the sender name and how long the history
// is kept, both read from and written straight to the settings store (every
// other reader sees a change at once; the view keeps no copy).
// - "Absendername" ("senderDisplayName", default the user's full name): every
//   keystroke is stored as typed; Return stores the text without white space
//   and line breaks at both ends, cut to 120 characters (grapheme clusters).
// - "Verlauf aufbewahren" ("historyRetentionDays"): 7, 30 or 90 days; absent
//   or 0 shows 30, any other stored value shows no choice.
//
//   form->addWidget(new GeneralSettingsSection(model.settings(), model.executor()));
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "ui/FormSection.h"

class QComboBox;
class QLineEdit;

namespace kv {
class SettingsStore;
}

namespace kv::ui {

class GeneralSettingsSection : public FormSection {
  Q_OBJECT
 public:
  static constexpr char senderNameKey[] = "senderDisplayName";
  static constexpr char retentionKey[] = "historyRetentionDays";
  static constexpr std::size_t senderNameLimit = 120;

  // Changes of the two settings by anyone are shown; their notices reach the
  // view through main (the store calls observers on the writing thread).
  GeneralSettingsSection(SettingsStore& settings, asio::any_io_executor main,
                         QWidget* parent = nullptr);
  ~GeneralSettingsSection() override;

  QLineEdit* senderField() const { return sender_; }
  QComboBox* retentionPicker() const { return retention_; }

  // The text Return stores for a sender name.
  static std::string submittedSenderName(const std::string& typed);

 private:
  void refresh();
  QString storedSenderName() const;

  struct Alive {
    GeneralSettingsSection* owner;
  };
  SettingsStore& settings_;
  QLineEdit* sender_;
  QComboBox* retention_;
  std::shared_ptr<Alive> alive_;
  std::size_t observer_ = 0;
};

}  // namespace kv::ui
