// The window "history" (title "Verlauf", 520 × 320 at first, content at
// least 480 × 220): its content is HistoryView. Deleted when closed, made
// anew when opened.
#pragma once

#include <QWidget>

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class HistoryView;

class HistoryWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryWindow(ApplicationModel& model);

  HistoryView* view() const { return view_; }

 private:
  HistoryView* view_;
};

}  // namespace kv::ui
