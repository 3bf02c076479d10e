// The heading block of the share, join and job-detail sheets: a title (28,
// semibold) over a subtitle (callout, secondary colour) that wraps onto as many
// lines as it needs, 10 apart, leading-aligned. Both are plain text.
//
//   layout->addWidget(new ui::PageHeading(title, subtitle));
#pragma once

#include <QWidget>

class QLabel;

namespace kv::ui {

class PageHeading : public QWidget {
  Q_OBJECT
 public:
  PageHeading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* title_;
  QLabel* subtitle_;
};

}  // namespace kv::ui
