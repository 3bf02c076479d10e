// The information popover's content: the printer's glyph and name, then plain
// facts read from its IPP attribute set (two-sided printing, colour, number of
// paper sizes) and the supply levels it reports, with their colours; while no
// attribute set is at hand (or it does not parse), only the loading line.
// Nothing is cached: each new selection is parsed anew. It is 320 wide
// whatever its texts (long names wrap or end in "…"); its supply rows sit in
// a scroll area, so that a popover bounded by the screen still shows them all.
//
//   auto* view = new PrinterInfoView(selection);
//   view->setSelection(newer);   // rebuilt when it differs
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "records/PrinterAttributes.h"
#include "ui/PrinterInfoSelection.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kv::ui {

class PrinterInfoView : public QWidget {
  Q_OBJECT
 public:
  explicit PrinterInfoView(PrinterInfoSelection selection, QWidget* parent = nullptr);

  void setSelection(PrinterInfoSelection selection);
  const PrinterInfoSelection& selection() const { return selection_; }

  // The facts, each by the first rule that holds.
  static QString duplexText(const IPPMessage& message);
  static QString colorText(const IPPMessage& message);
  // "12 Formate im Druckdialog", none without "media-supported".
  static std::optional<QString> mediaText(const IPPMessage& message);
  // "#" and six hex digits give that colour; anything else none (the
  // secondary colour).
  static std::optional<QColor> supplyColor(const std::optional<std::string>& color);
  // "7 %" or "Unbekannt".
  static QString levelText(const PrinterSupply& supply);
  // Low (below 11 %) or, for a waste container, nearly full (above 79 %).
  static bool levelWarns(const PrinterSupply& supply);

  // What the view shows now (for tests and accessibility): the loading line
  // or the fact rows as label and value.
  bool showsLoading() const { return loading_ != nullptr; }
  QLabel* nameLabel() const { return name_; }
  QWidget* content() const { return content_; }
  // The supply rows' scroll area; none without supplies.
  QScrollArea* supplies() const { return supplies_; }
  // The height that shows everything without scrolling.
  int fullHeight();
  // Bounds the supply rows so that the view is no higher than bound (as far
  // as a few rows allow); returns the view's height then.
  int fitHeight(int bound);

 Q_SIGNALS:
  // A new selection was shown: the size may have changed.
  void contentChanged();

 private:
  void rebuild();
  int heightNow() const;
  QWidget* facts(const IPPMessage& message);

  PrinterInfoSelection selection_;
  QVBoxLayout* column_;
  QLabel* name_;
  QWidget* content_ = nullptr;
  QLabel* loading_ = nullptr;
  QScrollArea* supplies_ = nullptr;
};

}  // namespace kv::ui
