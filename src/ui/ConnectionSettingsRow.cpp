#include "ui/ConnectionSettingsRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Appearance.h"
#include "ui/FormSection.h"
#include "ui/PlainTextLabel.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

template <class Map>
const std::string* entry(const Map& map, const std::string& id) {
  auto found = map.find(id);
  return found == map.end() ? nullptr : &found->second;
}

// A line of text from the model (names and failure texts may come from the
// other computer): wrapped wherever it must, never wider than the row.
QLabel* dataLine(TextStyle style, Tone tone, int maximumLines, QWidget* parent) {
  auto* label = new PlainTextLabel(QString(), parent);
  label->setMaximumLines(maximumLines);
  setTextStyle(label, style, tone);
  return label;
}

// Shows a line with text, or hides it when there is none.
void showLine(QLabel* label, const std::string* text) {
  label->setVisible(text != nullptr);
  if (text && label->text() != QString::fromStdString(*text))
    label->setText(QString::fromStdString(*text));
}

}  // namespace

ConnectionSettingsRow::ConnectionSettingsRow(ApplicationModel& model, std::string connectionID,
                                             QWidget* parent)
    : QWidget(parent),
      model_(model),
      id_(std::move(connectionID)),
      name_(dataLine(TextStyle::headline, Tone::primary, 1, this)),
      accept_(new QCheckBox(qtext(text::settings::acceptJobs), this)),
      revoke_(formButton(qtext(text::settings::revoke), this)),
      test_(formButton(qtext(text::settings::testConnection), this)),
      testResult_(dataLine(TextStyle::caption, Tone::secondary, 0, this)),
      installationError_(dataLine(TextStyle::caption, Tone::warning, 0, this)),
      retry_(formButton(qtext(text::settings::retryInstallation), this)),
      connectionError_(dataLine(TextStyle::caption, Tone::warning, 0, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 5, 0, 5);
  column->setSpacing(9);
  // Texts take the row's width (so they wrap), controls their own.
  column->addWidget(name_);
  for (QWidget* control : std::initializer_list<QWidget*>{accept_, revoke_, test_})
    column->addWidget(control, 0, Qt::AlignLeading);
  column->addWidget(testResult_);
  column->addWidget(installationError_);
  column->addWidget(retry_, 0, Qt::AlignLeading);
  column->addWidget(connectionError_);
  // The destructive style: the label in red.
  setTone(revoke_, Tone::error);

  // Every click starts its own task; the view waits for none of them.
  connect(accept_, &QCheckBox::clicked, this, [this](bool enabled) {
    // A check box moves itself: put it back to the record at once.
    showRecord();
    if (auto connection = current()) model_.launch(model_.setPrintingEnabled(*connection, enabled));
  });
  connect(revoke_, &QPushButton::clicked, this, [this] {
    if (auto connection = current()) model_.launch(model_.revoke(*connection));
  });
  connect(test_, &QPushButton::clicked, this, [this] {
    if (auto connection = current()) model_.launch(model_.testConnection(*connection));
  });
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (auto connection = current()) model_.launch(model_.retryInstallation(*connection));
  });
}

std::optional<PrinterConnection> ConnectionSettingsRow::current() const {
  for (const auto& connection : model_.connections())
    if (connection.id == id_) return connection;
  return std::nullopt;
}

void ConnectionSettingsRow::showRecord() {
  QSignalBlocker quiet(accept_);
  accept_->setChecked(!readOnly_);
}

void ConnectionSettingsRow::refresh(const PrinterConnection& connection) {
  QString name = QString::fromStdString(connection.name);
  if (name_->text() != name) name_->setText(name);
  bool host = connection.role == StationRole::host;
  readOnly_ = connection.readOnly.value_or(false);
  showRecord();
  accept_->setVisible(host);
  revoke_->setVisible(host);
  revoke_->setEnabled(!model_.busy());

  test_->setVisible(!host);
  test_->setEnabled(!model_.testing().contains(id_));
  showLine(testResult_, host ? nullptr : entry(model_.testResults(), id_));
  const std::string* installation = host ? nullptr : entry(model_.installationErrors(), id_);
  showLine(installationError_, installation);
  retry_->setVisible(installation != nullptr);
  showLine(connectionError_, entry(model_.connectionErrors(), id_));
}

}  // namespace kv::ui
