/*
 * Hosts one ConfigurationView edge to edge in its own window and notes in the model's settings
 * that the window has been shown.
 */
#include "ui/ConfigurationWindow.h"

#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/ConfigurationView.h"
#include "ui/UiText.h"

namespace kv::ui {

ConfigurationWindow::ConfigurationWindow(ApplicationModel& model, SceneActions scenes)
    : model_(model), view_(new ConfigurationView(model, std::move(scenes), this)) {
  // close() therefore also destroys the view, a child of this window; a plain pointer to either
  // dangles afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("configuration"));
  setWindowTitle(qtext(text::configuration::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(460, 210);
}

void ConfigurationWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.settings().setBool(hasOpenedConfigurationKey, true);
}

}  // namespace kv::ui
