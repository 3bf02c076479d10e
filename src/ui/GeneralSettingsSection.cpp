/*
 * Edits two stored settings, a sender name and a retention period in days. User input goes
 * straight to the store, and refresh reads the store again to bring the widgets in line. The store
 * may call its observer on another thread, so the observer only posts a refresh to the main
 * executor, and the posted task first checks through a weak pointer that the section still exists.
 */
#include "ui/GeneralSettingsSection.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "base/SettingsStore.h"
#include "base/UnicodeText.h"
#include "records/PrintSender.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

struct RetentionChoice {
  const char* text;
  int days;
};
// The days become item data, so refresh finds an entry by its value, not by its position.
constexpr RetentionChoice retentionChoices[] = {
    {text::settings::days7, 7},
    {text::settings::days30, 30},
    {text::settings::days90, 90},
};

}  // namespace

GeneralSettingsSection::GeneralSettingsSection(SettingsStore& settings, asio::any_io_executor main,
                                               QWidget* parent)
    : FormSection(qtext(text::settings::generalHeader), parent),
      settings_(settings),
      sender_(new QLineEdit(this)),
      retention_(new QComboBox(this)),
      alive_(std::make_shared<Alive>(Alive{this})) {
  sender_->setAccessibleName(qtext(text::settings::senderName));
  for (const auto& choice : retentionChoices) retention_->addItem(qtext(choice.text), choice.days);
  retention_->setAccessibleName(qtext(text::settings::retention));
  retention_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

  addRow(labelledRow(qtext(text::settings::senderName), sender_, this));
  addRow(noteLabel(qtext(text::settings::senderNote), false, this));
  addRow(labelledRow(qtext(text::settings::retention), retention_, this));
  addRow(noteLabel(qtext(text::settings::retentionNote), false, this));

  // Typing stores the text as it is; only Return tidies it.
  connect(sender_, &QLineEdit::textEdited, this,
          [this](const QString& text) { settings_.setString(senderNameKey, text.toStdString()); });
  // Refreshes directly, so the field shows the tidied text without waiting for the posted notice.
  connect(sender_, &QLineEdit::returnPressed, this, [this] {
    std::string stored = storedSenderName().toStdString();
    settings_.setString(senderNameKey, submittedSenderName(stored));
    refresh();
  });
  // activated and textEdited report user input only, so what refresh sets in the widgets is not
  // written back to the store.
  connect(retention_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) settings_.setInteger(retentionKey, retention_->itemData(index).toInt());
  });

  observer_ =
      settings_.observe([weak = std::weak_ptr<Alive>(alive_), main](const std::string& key) {
        if (key != senderNameKey && key != retentionKey) return;
        asio::post(main, [weak] {
          if (auto alive = weak.lock()) alive->owner->refresh();
        });
      });
  // Comes after observing, so a change made in between is not missed.
  refresh();
}

GeneralSettingsSection::~GeneralSettingsSection() {
  // A refresh already posted may still run later; it then finds alive_ gone and does nothing.
  settings_.unobserve(observer_);
}

std::string GeneralSettingsSection::submittedSenderName(const std::string& typed) {
  // Trimming comes first, so white space at the ends does not use up the limit.
  return unicode::cutGraphemes(unicode::trimWhitespace(typed), senderNameLimit);
}

QString GeneralSettingsSection::storedSenderName() const {
  if (auto name = settings_.string(senderNameKey)) return QString::fromStdString(*name);
  // Not stored yet: the user's full name as the system has it.
  auto sources = PrintSenderSources::system();
  auto fullName = sources.fullName ? sources.fullName() : std::nullopt;
  return QString::fromStdString(fullName.value_or(std::string()));
}

void GeneralSettingsSection::refresh() {
  QString name = storedSenderName();
  if (sender_->text() != name) {
    // Someone else changed it while the user edits here: keep the cursor's place.
    int cursor = sender_->cursorPosition();
    // setText moves the cursor to the end; a cursor at 8 is put back at 5 when the new name has 5
    // characters.
    sender_->setText(name);
    if (sender_->hasFocus()) sender_->setCursorPosition(std::min<int>(cursor, name.size()));
  }
  auto days = settings_.integer(retentionKey);
  // Absent or 0 becomes 30; a stored 14 has no entry, so findData gives -1 and the picker shows no
  // choice.
  int shown = !days || *days == 0 ? 30 : static_cast<int>(*days);
  int index = retention_->findData(shown);
  if (retention_->currentIndex() != index) retention_->setCurrentIndex(index);
}

}  // namespace kv::ui
