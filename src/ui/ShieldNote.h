// The note under the share and join forms: the "lock.shield" symbol beside a
// wrapped line in the caption style and the secondary colour.
#pragma once

#include <QWidget>

class QLabel;

namespace kv::ui {

class ShieldNote : public QWidget {
  Q_OBJECT
 public:
  explicit ShieldNote(const QString& text, QWidget* parent = nullptr);
  QLabel* textLabel() const { return text_; }

 private:
  QLabel* text_;
};

}  // namespace kv::ui
