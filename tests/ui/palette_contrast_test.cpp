// Symbols and accent-coloured texts measured on drawn pixels, under a light
// and a dark desktop palette: every monochrome symbol reads at 3:1 against
// the background drawn behind it, every text in the accent at 4.5:1, and the
// light palette reads at least as well as before. Symbols also follow a
// palette switched while the window is shown. Screenshots of the dark
// configuration window, popover, history list, job detail, share and
// invitation sheets go to build/test-artifacts/ui.
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <map>
#include <string>

#include "DarkPalette.h"
#include "DrawnContrast.h"
#include "HistoryHarness.h"
#include "InterfaceHarness.h"
#include "IppAttributes.h"
#include "QtTestApp.h"
#include "app/ModelTestAccess.h"
#include "fixtures/XSession.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/HistoryView.h"
#include "ui/HistoryWindow.h"
#include "ui/InvitationView.h"
#include "ui/JobDetailView.h"
#include "ui/JobListModel.h"
#include "ui/JobRowDelegate.h"
#include "ui/PrinterActivityIndicator.h"
#include "ui/PrinterGlyph.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterInfoView.h"
#include "ui/PrinterList.h"
#include "ui/PrinterRow.h"
#include "ui/RowActionButton.h"
#include "ui/SharePrinterView.h"
#include "ui/ShieldNote.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

enum class Palette { light, dark };

const char* nameOf(Palette palette) {
  return palette == Palette::dark ? "dark" : "light";
}

// The desktop's palette while it lives, then the style's own again.
struct Desktop {
  explicit Desktop(Palette palette) { set(palette); }
  ~Desktop() { set(Palette::light); }
  static void set(Palette palette) {
    QApplication::setPalette(palette == Palette::dark ? darkPalette()
                                                      : QApplication::style()->standardPalette());
  }
};

const std::string roomA = "11111111-1111-4111-8111-111111111111";
const std::string roomB = "22222222-2222-4222-8222-222222222222";

PrinterConnection peer(const std::string& id, const std::string& name) {
  PrinterConnection made;
  made.id = id;
  made.name = name;
  made.role = StationRole::peer;
  return made;
}

// What was measured, by what and where.
using Measured = std::map<std::string, Drawn>;

// What a widget draws once the events its showing queued have run (a scroll
// area shows or hides its bars then).
QPixmap grabbed(QWidget* widget) {
  InterfaceHarness::runUntil([] { return false; }, 100ms);
  return widget->grab();
}

void save(const QPixmap& shot, const std::string& name) {
  EXPECT_TRUE(shot.save(QString::fromStdString((XSession::artifacts() / name).string()))) << name;
}

// The configuration window with two client rows ("Atelier" printing, "Büro"
// with its actions shown), the tray menu's button, and "Büro"'s popover with
// a black and a white ink.
struct ConfigurationScene {
  ManualClock clock{1'800'000'000.0};
  InterfaceHarness harness{{{"print1", ""}}, clock.clock()};
  ApplicationModelTestAccess access{*harness.model};
  QMenu trayMenu;
  std::unique_ptr<ui::ConfigurationWindow> window;

  ConfigurationScene() {
    // Drawn still: the activity badge's symbol does not pulse.
    QApplication::setEffectEnabled(Qt::UI_General, false);
    PrinterCapability printing;
    printing.printerState = 4;
    printing.reasons = "none";
    PrinterCapability idle;
    idle.printerState = 3;
    idle.reasons = "none";
    idle.ipp = IppAttributes()
                   .strings(ipptag::nameWithoutLanguage, "marker-names", {"Schwarz", "Weiß"})
                   .strings(ipptag::nameWithoutLanguage, "marker-colors", {"#000000", "#FFFFFF"})
                   .keywords("marker-types", {"ink-cartridge", "ink-cartridge"})
                   .integers("marker-levels", {60, 40})
                   .encoded();
    access.connections({peer(roomA, "Atelier"), peer(roomB, "Büro")});
    access.capabilities({{roomA, printing}, {roomB, idle}});
    access.lastSeen({{roomA, clock.now()}, {roomB, clock.now()}});
    access.installedQueues({{roomB, "Kestrovane_b"}});
    window = std::make_unique<ui::ConfigurationWindow>(*harness.model, ui::SceneActions{});
    view().setTrayMenu(&trayMenu);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    harness.model->changed.emit(ApplicationModel::Field::connections);
    row(roomB)->renameButton()->setRevealed(true);
    row(roomB)->removeButton()->setRevealed(true);
  }
  ~ConfigurationScene() {
    if (auto* popover = view().infoPopover()) popover->close();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ui::ConfigurationView& view() { return *window->view(); }
  ui::PrinterRow* row(const std::string& id) {
    return view().printerList()->row(QStringLiteral("remote:") + QString::fromStdString(id));
  }

  // The symbols of the window itself.
  void measureWindow(Measured& out) {
    QImage shot = grabbed(window.get()).toImage();
    auto at = [&](const QWidget* widget) { return drawnAt(shot, areaIn(widget, window.get())); };
    out["clock (bottom bar)"] = at(view().historyButton());
    out["gearshape (bottom bar)"] = at(view().settingsButton());
    out["open-menu (bottom bar)"] = at(view().menuButton());
    out["printer glyph (row)"] = at(row(roomB)->findChild<ui::PrinterGlyph*>());
    out["pencil (row action)"] = at(row(roomB)->renameButton());
    out["minus.circle (row action)"] = at(row(roomB)->removeButton());
    ui::PrinterActivityIndicator* badge = row(roomA)->activity();
    EXPECT_TRUE(badge->isVisible());
    QLabel* text = badge->textLabel();
    QRect badgeArea = areaIn(badge, window.get());
    out["printer.fill (activity badge)"] =
        drawnAt(shot, QRect(badgeArea.topLeft(), QSize(text->x() - 2, badgeArea.height())));
    out["\"Druckt gerade …\" (activity badge)"] = at(text);
  }

  // The popover of "Büro": its header glyph and its swatches.
  QPixmap measurePopover(Measured& out) {
    QTest::mouseClick(row(roomB)->infoButton(), Qt::LeftButton);
    ui::PrinterInfoPopover* popover = view().infoPopover();
    EXPECT_TRUE(popover);
    if (!popover) return {};
    EXPECT_FALSE(popover->view()->showsLoading());
    QPixmap shot = grabbed(popover);
    QImage image = shot.toImage();
    auto at = [&](const QWidget* widget) { return drawnAt(image, areaIn(widget, popover)); };
    out["printer glyph (popover)"] = at(popover->findChild<ui::PrinterGlyph*>());
    for (QWidget* swatch : popover->findChildren<QWidget*>(QStringLiteral("swatch"))) {
      QColor ink = swatch->property("fill").value<QColor>();
      if (ink == Qt::black) out["black swatch (popover)"] = at(swatch);
      if (ink == Qt::white) out["white swatch (popover)"] = at(swatch);
    }
    return shot;
  }
};

// The history with an incoming job being printed and an outgoing one done.
struct HistoryScene {
  HistoryHarness station;
  StoredPrintJob incoming;
  StoredPrintJob outgoing;
  std::unique_ptr<ui::HistoryWindow> window;

  HistoryScene() {
    auto host = historyConnection(StationRole::host, "Büro-Laser", false);
    auto remote = historyConnection(StationRole::peer, "Drucker Anna", false);
    station.connections = {host, remote};
    double now = station.clock.now();
    incoming = historyJob(host.id, "Quartalsbericht.pdf", JobPhase::printing, now - 600);
    incoming.sender = PrintSender{"Anna Berg", "Annas Laptop"};
    outgoing = historyJob(remote.id, "Fotos", JobPhase::completed, now - 1200);
    station.writeJob(incoming);
    station.writeJob(outgoing);
    station.start();
    window = std::make_unique<ui::HistoryWindow>(*station.model);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~HistoryScene() {
    if (auto* sheet = window->view()->detail()) delete sheet;
    window.reset();
  }

  // The row's parts, in the window's image.
  ui::JobRowDelegate::Layout parts(const StoredPrintJob& job) {
    QListView* list = window->view()->list();
    ui::JobListModel* rows = window->view()->rows();
    QModelIndex index = rows->index(rows->rowOf(job.id));
    QStyleOptionViewItem option;
    option.rect = list->visualRect(index);
    option.font = list->font();
    option.widget = list;
    auto* delegate = qobject_cast<ui::JobRowDelegate*>(list->itemDelegate());
    ui::JobRowDelegate::Layout laid = delegate->layout(option, index);
    QPoint offset = list->viewport()->mapTo(window.get(), QPoint(0, 0));
    for (QRect* part : {&laid.symbol, &laid.directionArrow, &laid.directionText})
      part->translate(offset);
    return laid;
  }

  QPixmap measureList(Measured& out) {
    QPixmap shot = grabbed(window.get());
    QImage image = shot.toImage();
    ui::JobRowDelegate::Layout in = parts(incoming), out_ = parts(outgoing);
    out["\"Eingehend\" (history row)"] = drawnAt(image, in.directionText);
    out["\"Ausgehend\" (history row)"] = drawnAt(image, out_.directionText);
    out["arrow.down.left (history row)"] = drawnAt(image, in.directionArrow);
    out["arrow.up.right (history row)"] = drawnAt(image, out_.directionArrow);
    out["clock (history row phase)"] = drawnAt(image, in.symbol);
    out["checkmark.circle (history row phase)"] = drawnAt(image, out_.symbol);
    return shot;
  }

  // The job's sheet and its status symbol.
  QPixmap measureDetail(const StoredPrintJob& job, const std::string& what, Measured& out) {
    ui::JobListModel* rows = window->view()->rows();
    window->view()->choose(rows->index(rows->rowOf(job.id)));
    ui::JobDetailView* sheet = window->view()->detail();
    EXPECT_TRUE(sheet);
    if (!sheet) return {};
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QPixmap shot = grabbed(sheet);
    out[what] = drawnAt(shot.toImage(), areaIn(sheet->statusIcon(), sheet));
    delete sheet;
    return shot;
  }
};

// Every measurement under one palette; with screenshots when dark.
Measured measureAll(Palette palette) {
  Desktop desktop(palette);
  bool dark = palette == Palette::dark;
  Measured out;
  {
    ConfigurationScene scene;
    scene.measureWindow(out);
    if (dark) save(grabbed(scene.window.get()), "configuration-rows-dark.png");
    QPixmap popover = scene.measurePopover(out);
    if (dark) save(popover, "popover-swatches-dark.png");

    LocalPrinter printer;
    printer.id = "Buero";
    printer.name = "Büro";
    auto* share = new ui::SharePrinterView(*scene.harness.model, printer, scene.window.get());
    share->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(share));
    auto* note = share->findChild<ui::ShieldNote*>();
    EXPECT_TRUE(note);
    if (note) {
      QImage image = grabbed(share).toImage();
      for (QLabel* label : note->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
          out["lock.shield (share sheet)"] = drawnAt(image, areaIn(label, share));
    }
    if (dark) save(grabbed(share), "share-sheet-dark.png");
    share->dismiss();

    auto* invitation = new ui::InvitationView("KV1.Einladung", scene.window.get());
    invitation->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(invitation));
    QPixmap shot = grabbed(invitation);
    for (QLabel* label : invitation->findChildren<QLabel*>())
      if (!label->pixmap().isNull())
        out["link.circle.fill (invitation sheet)"] =
            drawnAt(shot.toImage(), areaIn(label, invitation));
    if (dark) save(shot, "invitation-sheet-dark.png");
    invitation->dismiss();
  }
  {
    HistoryScene scene;
    QPixmap list = scene.measureList(out);
    if (dark) save(list, "history-list-dark.png");
    QPixmap done = scene.measureDetail(scene.outgoing, "info.circle (job detail)", out);
    if (dark) save(done, "history-detail-dark.png");
    scene.measureDetail(scene.incoming, "clock (job detail)", out);
  }
  return out;
}

const std::map<Palette, Measured>& measured() {
  static const std::map<Palette, Measured> all = {{Palette::light, measureAll(Palette::light)},
                                                  {Palette::dark, measureAll(Palette::dark)}};
  return all;
}

std::string describe(const Drawn& drawn) {
  return drawn.ink.name().toStdString() + " on " + drawn.background.name().toStdString() + ": " +
         std::to_string(drawn.ratio());
}

// Symbols 3:1 and accent texts 4.5:1 in either palette; in the light palette
// also no less than they measured before symbols and accent took the
// palette's colours (a tenth less: antialiased edges vary a little with the
// font's rendering).
TEST(PaletteContrast, SymbolsAndAccentTextsReadInLightAndDarkPalettes) {
  constexpr double symbol = 3.0, text = 4.5, noise = 0.1;
  struct Case {
    const char* what;
    double minimum;  // symbol or text
    double before;   // light palette, as drawn before
  };
  const Case cases[] = {
      {"clock (bottom bar)", symbol, 7.01},
      {"gearshape (bottom bar)", symbol, 7.01},
      {"open-menu (bottom bar)", symbol, 7.01},
      {"pencil (row action)", symbol, 4.56},
      {"minus.circle (row action)", symbol, 4.43},
      {"printer glyph (row)", symbol, 5.35},
      {"printer glyph (popover)", symbol, 5.35},
      {"printer.fill (activity badge)", symbol, 5.35},
      {"\"Druckt gerade …\" (activity badge)", text, 5.35},
      {"black swatch (popover)", symbol, 18.26},
      {"white swatch (popover)", symbol, 1.25},
      {"lock.shield (share sheet)", symbol, 4.56},
      {"link.circle.fill (invitation sheet)", symbol, 5.35},
      {"\"Eingehend\" (history row)", text, 5.41},
      {"\"Ausgehend\" (history row)", text, 6.0},
      {"arrow.down.left (history row)", symbol, 4.29},
      {"arrow.up.right (history row)", symbol, 4.76},
      {"clock (history row phase)", symbol, 4.57},
      {"checkmark.circle (history row phase)", symbol, 4.74},
      {"info.circle (job detail)", symbol, 6.68},
      {"clock (job detail)", symbol, 7.01},
  };
  for (const Case& c : cases) {
    for (Palette palette : {Palette::light, Palette::dark}) {
      SCOPED_TRACE(std::string(c.what) + ", " + nameOf(palette));
      const Measured& all = measured().at(palette);
      auto found = all.find(c.what);
      ASSERT_NE(found, all.end()) << "not measured";
      double minimum = c.minimum;
      if (palette == Palette::light) minimum = std::max(minimum, c.before - noise);
      EXPECT_GE(found->second.ratio(), minimum) << describe(found->second);
    }
  }
}

// A window shown in the light palette when the desktop turns dark: its
// symbols are drawn again in the dark palette's colours.
TEST(PaletteContrast, SymbolsFollowAPaletteSwitchedWhileShown) {
  Desktop desktop(Palette::light);
  ConfigurationScene scene;
  Desktop::set(Palette::dark);
  QCoreApplication::processEvents();
  Measured out;
  scene.measureWindow(out);
  for (const char* what :
       {"clock (bottom bar)", "gearshape (bottom bar)", "open-menu (bottom bar)",
        "pencil (row action)", "minus.circle (row action)", "printer glyph (row)"}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(out.at(what).background, darkPalette().color(QPalette::Window));
    EXPECT_GE(out.at(what).ratio(), 3.0) << describe(out.at(what));
  }
}

}  // namespace
}  // namespace kv::test
