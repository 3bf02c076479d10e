#include "ui/PageHeading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Appearance.h"

namespace kv::ui {

PageHeading::PageHeading(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(textLabel(title, TextStyle::heading28, Tone::primary, this)),
      subtitle_(textLabel(subtitle, TextStyle::callout, Tone::secondary, this)) {
  for (QLabel* label : {title_, subtitle_}) label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  // Height follows the wrapped text; width follows the column.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PageHeading::setTitle(const QString& title) {
  title_->setText(title);
}
void PageHeading::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
}

}  // namespace kv::ui
