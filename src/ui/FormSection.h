// One section of a grouped settings form: an optional header over a rounded
// group of rows, thin lines between the rows. A section whose rows are all
// hidden (or that has none) shows only its header.
//
//   auto* section = new FormSection(qtext(text::settings::generalHeader));
//   section->addRow(nameRow);
#pragma once

#include <QFrame>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kv::ui {

// The rounded group: draws its background and the lines between its visible rows.
class FormGroup : public QFrame {
  Q_OBJECT
 public:
  explicit FormGroup(QWidget* parent = nullptr);
  QVBoxLayout* rows() const { return rows_; }
  // True when some row is shown.
  bool hasVisibleRows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QVBoxLayout* rows_;
};

class FormSection : public QWidget {
  Q_OBJECT
 public:
  // No header when header is empty.
  explicit FormSection(const QString& header = QString(), QWidget* parent = nullptr);

  // Adds a row at the end (index < 0) or at index.
  void addRow(QWidget* row, int index = -1);
  // Takes a row out without deleting it.
  void takeRow(QWidget* row);
  int rowCount() const;
  QWidget* rowAt(int index) const;

  QLabel* header() const { return header_; }
  FormGroup* group() const { return group_; }

  // Hides the group while no row is shown (call after showing or hiding rows).
  void updateGroup();

 private:
  QLabel* header_ = nullptr;
  FormGroup* group_;
};

// A row of a form: a label on the left, a control on the right.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent = nullptr);
// A note under a control: caption, in the given tone, wrapped, plain text.
QLabel* noteLabel(const QString& text, bool warning = false, QWidget* parent = nullptr);
// A button of a form row: as wide as its text, not the row.
QPushButton* formButton(const QString& text, QWidget* parent = nullptr);

}  // namespace kv::ui
