// The icon table: every symbol the interface shows, by the symbol name the
// design uses ("clock", "minus.circle" …), drawn from a bundled SVG. The
// symbols are monochrome and shown as template images: their shape in a
// colour of the palette in force, for the role they stand in (a button's
// text, secondary text, the accent's tone), so they read in light and dark
// palettes alike. An icon theme's pictures are not used: they come in the
// theme's own colours, which need not suit the palette (dark grey symbols on a
// dark window). "MenuBarIcon" is our own artwork: the tray icon, the
// application icon and, tinted, the printer glyph.
//
//   ui::setSymbol(button, ui::Symbol::gearshape);
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSize>
#include <string_view>
#include <vector>

#include "ui/Appearance.h"

class QAbstractButton;
class QLabel;

namespace kv::ui {

enum class Symbol {
  plus,
  plusCircle,
  minusCircle,
  pencil,
  clock,
  gearshape,
  lockShield,
  linkCircleFill,
  printerFill,
  exclamationmarkCircle,
  checkmarkCircle,
  xmarkCircle,
  infoCircle,
  questionmarkCircle,
  arrowDownLeft,
  arrowUpRight,
  openMenu,
  menuBarIcon,
};

struct SymbolEntry {
  Symbol symbol;
  std::string_view designName;    // the design's name ("minus.circle")
  std::string_view resourcePath;  // the bundled SVG
};

// The whole table, one entry per Symbol.
const std::vector<SymbolEntry>& symbolTable();
const SymbolEntry& symbolEntry(Symbol symbol);

// The bundled SVG as it is drawn (its own grey).
QIcon bundledIcon(Symbol symbol);

// The icon's shape filled with one colour, at size logical pixels and the
// given device pixel ratio (template images: the glyph in "AccentColor").
QPixmap tintedPixmap(Symbol symbol, QSize size, const QColor& color, qreal devicePixelRatio);

// The symbol as a button's icon: its shape in the role's colour of palette,
// per mode (the Disabled group's colour for the disabled mode).
QIcon templateIcon(Symbol symbol, const QPalette& palette, QPalette::ColorRole role, QSize size,
                   qreal devicePixelRatio);

// Shows the symbol in the button's text colour (its icon size as set), and
// again whenever the button's palette changes.
void setSymbol(QAbstractButton* button, Symbol symbol);
// Shows the symbol at size in a tone of the label's palette, and again
// whenever the label's palette changes.
void setSymbol(QLabel* label, Symbol symbol, QSize size, Tone tone);

// The application and tray icon ("MenuBarIcon").
QIcon applicationIcon();

}  // namespace kv::ui
