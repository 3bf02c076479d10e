// The heading block of the share, join and job-detail sheets: a title (28,
// semibold) over a subtitle (callout, secondary colour), 10 apart,
// leading-aligned. Both are plain text and wrap onto as many lines as they
// need (a word longer than the line, such as a file name, anywhere in it); the
// heading is as high as its lines at the width it is given.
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
