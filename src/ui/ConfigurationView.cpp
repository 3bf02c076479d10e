#include "ui/ConfigurationView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/Icons.h"
#include "ui/UiText.h"

namespace kv::ui {

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Borderless icon button; its tooltip is its accessible name.
QToolButton* iconButton(Symbol symbol, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon(symbol));
  button->setIconSize(QSize(18, 18));
  button->setAutoRaise(true);
  button->setToolTip(name);
  button->setAccessibleName(name);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

ConfigurationView::ConfigurationView(ApplicationModel& model, SceneActions scenes, QWidget* parent)
    : QWidget(parent), model_(model), scenes_(std::move(scenes)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 14, 16, 14);
  header->addStretch(1);
  column->addLayout(header);
  column->addWidget(divider(this));
  column->addStretch(1);
  column->addWidget(divider(this));

  bottomBar_ = new QHBoxLayout();
  bottomBar_->setContentsMargins(16, 10, 16, 10);
  bottomBar_->addStretch(1);
  history_ = iconButton(Symbol::clock, qtext(text::configuration::history), this);
  settings_ = iconButton(Symbol::gearshape, qtext(text::configuration::settings), this);
  bottomBar_->addWidget(history_);
  bottomBar_->addWidget(settings_);
  column->addLayout(bottomBar_);

  connect(history_, &QToolButton::clicked, this, [this] { scenes_.openHistory(); });
  connect(settings_, &QToolButton::clicked, this, [this] { scenes_.openSettings(); });
  setMinimumSize(460, 190);
}

void ConfigurationView::setTrayMenu(QMenu* menu) {
  if (menuButton_) return;
  menuButton_ = iconButton(Symbol::openMenu, qtext(text::menu::menuButton), this);
  menuButton_->setMenu(menu);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  // No arrow beside an icon-only button.
  menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  bottomBar_->addWidget(menuButton_);
}

}  // namespace kv::ui
