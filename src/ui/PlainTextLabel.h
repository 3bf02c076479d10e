// A label for texts that may come from the other computer (printer, supply
// and sender names, job titles, report messages): always plain text, wrapped
// at word boundaries and, where a word is longer than the line, anywhere in
// it, so that no text widens its column. Its height follows its width. With a
// line limit the last line ends in "…" when more would follow, and the whole
// text is then its tooltip (as plain text). Not selectable.
//
//   auto* name = new ui::PlainTextLabel(printerName, parent);
//   name->setMaximumLines(1);
#pragma once

#include <QLabel>
#include <QStringList>

namespace kv::ui {

// The lines a text takes at width in font, wrapped as PlainTextLabel wraps;
// with maximumLines > 0 no more than that many, the last one elided with "…"
// when the text goes on (elided is then true).
struct WrappedText {
  QStringList lines;
  bool elided = false;
};
WrappedText wrapText(const QString& text, const QFont& font, int width, int maximumLines = 0);

class PlainTextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PlainTextLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // 0 (the default): as many lines as the text needs.
  void setMaximumLines(int lines);
  int maximumLines() const { return maximumLines_; }

  // What it draws at its present width.
  WrappedText shown() const;
  bool isElided() const { return shown().elided; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int textHeight(int lines) const;
  int horizontalMargins() const;
  int verticalMargins() const;

  int maximumLines_ = 0;
};

}  // namespace kv::ui
