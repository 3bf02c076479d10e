// The window "history" (title "Verlauf", 520 × 320 at first, content at
// least 480 × 220). Deleted when closed, made anew when opened.
#pragma once

#include <QWidget>

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class HistoryWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryWindow(ApplicationModel& model);

 private:
  ApplicationModel& model_;
};

}  // namespace kv::ui
