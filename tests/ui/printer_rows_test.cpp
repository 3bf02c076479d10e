// The printer rows and their badges on the offscreen platform, over a model
// whose engine-side tables the test sets: the client row's status rule at its
// edges, rows kept in place across notices, the status line aging with the
// clock alone, the light, the activity badge, hover and keyboard focus, and the
// information popover with its facts (IPP messages made with our encoder).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include "InterfaceHarness.h"
#include "IppAttributes.h"
#include "QtTestApp.h"
#include "app/ModelTestAccess.h"
#include "records/IPPMessage.h"
#include "ui/Appearance.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/PrinterActivityIndicator.h"
#include "ui/PrinterConnectionLight.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterInfoView.h"
#include "ui/PrinterList.h"
#include "ui/PrinterRow.h"
#include "ui/PrinterRowStatus.h"
#include "ui/RowActionButton.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

// The ids are the keys that join a connection to its entries in the tables for last seen, errors,
// capabilities and installed queues.
const std::string roomA = "11111111-1111-4111-8111-111111111111";
const std::string roomB = "22222222-2222-4222-8222-222222222222";
const std::string roomC = "33333333-3333-4333-8333-333333333333";

PrinterConnection connection(const std::string& id, const std::string& name,
                             StationRole role = StationRole::peer) {
  // Fields not set here keep their defaults. The default role, peer, is the one that gets a client
  // row; a test passes host to see it left out.
  PrinterConnection made;
  made.id = id;
  made.name = name;
  made.role = role;
  return made;
}

using Attributes = test::IppAttributes;

// The tooltip shown where the pointer rests over widget at point, as drawn
// (what reads as markup is taken as markup); empty when none shows.
QString toolTipAt(QWidget* widget, QPoint point) {
  // A tip left from an earlier call would be read as the answer to this one. Qt hides tips with a
  // delay, so the event loop has to run until it is gone.
  QToolTip::hideText();
  InterfaceHarness::runUntil([] { return !QToolTip::isVisible(); }, 5s);
  QWidget* window = widget->window();
  QPoint inWindow = widget->mapTo(window, point);
  // The event goes to the widget that is really hit at the point, as with a real pointer, which
  // can be a child of the one passed in. Where the window has no child there, the window itself
  // takes it.
  QWidget* under = window->childAt(inWindow);
  if (!under) under = window;
  QPoint local = under->mapFrom(window, inWindow);
  QHelpEvent help(QEvent::ToolTip, local, under->mapToGlobal(local));
  // The event is delivered before sendEvent returns, and Qt hands a tooltip event that a widget
  // ignores on to its parent. The tip found may therefore belong to an enclosing widget.
  QApplication::sendEvent(under, &help);
  if (!QToolTip::isVisible()) return QString();
  QString tip = QToolTip::text();
  // A tip of "<b>A</b>" comes back as "A", so a name wrongly shown as markup no longer equals the
  // plain name a test expects.
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// A shown window over a model whose tables the test fills through access. Filling a table alone
// changes nothing on screen at once: the rows follow on notice(), on refreshStatus() or on the
// list's own timer.
struct Rows {
  explicit Rows(ManualClock& clock, std::string tab = "client")
      : harness({{"print1", ""}}, clock.clock()), access(*harness.model) {
    // The tab is stored before the window is built, so that the window finds it when it is
    // created.
    harness.settings->setString(selectedStationTabKey, tab);
    window = std::make_unique<ConfigurationWindow>(*harness.model, SceneActions{});
    window->show();
    // An ASSERT would need to return from the function, which a constructor does not allow, so a
    // failure here is recorded and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~Rows() {
    // The window goes first and its deferred deletions are carried out at once, while the model it
    // observes still exists.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ApplicationModel& model() { return *harness.model; }
  PrinterList& list() { return *window->view()->printerList(); }
  // The engine's copies changed: the model tells its observers.
  void notice(ApplicationModel::Field field = ApplicationModel::Field::connections) {
    // The tests read rows directly after this call without running the event loop, so they rely on
    // the observers being done when it returns.
    model().changed.emit(field);
  }
  PrinterRow* row(const std::string& id) {
    // Row keys are the connection id behind "remote:", the same form that hovered(),
    // focusedAction() and rowKey() report.
    return list().row(QStringLiteral("remote:") + QString::fromStdString(id));
  }
  // Shows the tables set so far and presses the row's information button:
  // its popover, and where the row lies on the screen.
  std::pair<QPointer<PrinterInfoPopover>, QRect> openInfo(const std::string& id) {
    // The notice creates or updates the row, so the tables must be filled before this method is
    // called.
    notice();
    // The condition never holds, so this simply runs the event loop for 50 ms. The layout settles
    // in that time, and the area measured next is the final one.
    InterfaceHarness::runUntil([] { return false; }, 50ms);
    PrinterRow* pressed = row(id);
    // Measured in screen coordinates, the same as the popover's frameGeometry(), so the two
    // rectangles can be compared directly.
    QRect area(pressed->mapToGlobal(QPoint(0, 0)), pressed->size());
    QTest::mouseClick(pressed->infoButton(), Qt::LeftButton);
    // The guarded pointer turns null if the popover is deleted, which callers check again after
    // later notices.
    return {window->view()->infoPopover(), area};
  }

  // Members are built in this order: access needs the model inside harness, and the window needs
  // both the model and the stored tab.
  InterfaceHarness harness;
  ApplicationModelTestAccess access;
  std::unique_ptr<ConfigurationWindow> window;
};

// Calls the status rule directly, without a window. One model serves all cases, and the manual
// clock keeps the ages exact.
TEST(PrinterRows, RemoteStatusFollowsItsTableInOrder) {
  ManualClock clock(1'800'000'000.0);
  InterfaceHarness harness({{"print1", ""}}, clock.clock());
  ApplicationModelTestAccess access(*harness.model);
  const double now = clock.now();
  // Paused and hint carry the same reason and differ only in readOnly, so a different status can
  // come only from that flag.
  PrinterCapability paused;
  paused.readOnly = true;
  paused.reasons = "media-empty-error";
  PrinterCapability hint;
  hint.reasons = "media-empty-error";
  hint.readOnly = false;
  PrinterCapability plain;
  plain.reasons = "none";

  // An empty age or capability means that the table has no entry for the room, which is not the
  // same as an entry with default values.
  struct Case {
    const char* what;
    bool setup;
    bool error;
    std::optional<double> age;  // now minus last seen
    std::optional<PrinterCapability> capability;
    bool installed;
    const char* status;
  };
  // A case may meet several conditions at once, and the expected text shows which one wins: the
  // first has both a setup and an error, and setup is expected. The pair 45.0 and 44.9 fixes the
  // edge, so an age of exactly 45 s already counts as waiting. An age of -30 puts the last
  // sighting 30 s ahead of the clock and still counts as fresh.
  const Case cases[] = {
      {"setup wins over an error", true, true, 1, plain, true, "Einmalig im System hinzufügen …"},
      {"engine error", false, true, 1, plain, true, "Verbindung wird wiederhergestellt …"},
      {"never seen", false, false, std::nullopt, plain, true, "Wartet auf Verbindung …"},
      {"seen 45.0 s ago", false, false, 45.0, plain, true, "Wartet auf Verbindung …"},
      {"seen 44.9 s ago", false, false, 44.9, plain, true, "Im Druckdialog verfügbar"},
      {"seen in the future", false, false, -30, plain, true, "Im Druckdialog verfügbar"},
      {"paused beats the hint", false, false, 1, paused, true, "Druckausgabe pausiert"},
      {"the printer's hint", false, false, 1, hint, true, "Papier nachfüllen · der Auftrag wartet"},
      {"no capability, installed", false, false, 1, std::nullopt, true, "Im Druckdialog verfügbar"},
      {"fresh, nothing installed", false, false, 1, plain, false, "Wird eingerichtet …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case replaces all five tables, with empty ones where it has no entry, so nothing is
    // carried over from the case before.
    access.systemPrinterSetup(c.setup ? std::set<std::string>{roomA} : std::set<std::string>{});
    access.connectionErrors(c.error ? std::map<std::string, std::string>{{roomA, "x"}}
                                    : std::map<std::string, std::string>{});
    // The table holds points in time, not ages: 45.0 is stored as now - 45, and -30 as now + 30.
    access.lastSeen(c.age ? std::map<std::string, double>{{roomA, now - *c.age}}
                          : std::map<std::string, double>{});
    access.capabilities(c.capability
                            ? std::map<std::string, PrinterCapability>{{roomA, *c.capability}}
                            : std::map<std::string, PrinterCapability>{});
    access.installedQueues(c.installed ? std::map<std::string, std::string>{{roomA, "Kestrovane_a"}}
                                       : std::map<std::string, std::string>{});
    EXPECT_EQ(remoteStatus(*harness.model, connection(roomA, "A")), QString::fromUtf8(c.status));
  }
}

// Follows rows by pointer through three states of the connection table: first shown, then renamed
// and reordered, then one revoked.
TEST(PrinterRows, RowsStayInPlaceAndFollowTheModelOrder) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  EXPECT_TRUE(rows.list().rows().empty());
  rows.access.connections({connection(roomA, "Atelier"), connection(roomB, "Kanzlei"),
                           connection(roomC, "Eigener", StationRole::host)});
  rows.notice();
  ASSERT_EQ(rows.list().rows().size(), 2u) << "host connections are not client rows";
  // Guarded pointers, so that the test can see later whether a row object was deleted or kept.
  QPointer<PrinterRow> atelier = rows.row(roomA);
  QPointer<PrinterRow> kanzlei = rows.row(roomB);
  ASSERT_TRUE(atelier && kanzlei);

  // Renamed and reordered: the same rows, moved, with the new name.
  auto revoked = connection(roomA, "Atelier");
  rows.access.connections({connection(roomB, "Kanzlei Meyer"), connection(roomA, "Atelier")});
  rows.notice();
  // The comparison is by pointer, so rows rebuilt with the same texts would fail. The expected
  // order is that of the table just set.
  EXPECT_EQ(rows.list().rows(), (std::vector<PrinterRow*>{kanzlei, atelier}));
  EXPECT_EQ(kanzlei->nameLabel()->text(), QStringLiteral("Kanzlei Meyer"));
  // The button's spoken name contains the printer's name and has to follow the renaming as well.
  EXPECT_EQ(kanzlei->renameButton()->accessibleName(), QStringLiteral("Kanzlei Meyer umbenennen"));

  // A revoked connection goes; the other stays the same row.
  revoked.revoked = true;
  // The revoked connection is still in the table and only carries the flag, so the list has to
  // filter it out by itself.
  rows.access.connections({connection(roomB, "Kanzlei Meyer"), revoked});
  rows.notice();
  // A widget released with deleteLater lives on until this event is handled; without this line the
  // guarded pointer could still be set.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(atelier);
  EXPECT_EQ(rows.list().rows(), (std::vector<PrinterRow*>{kanzlei}));
}

// Starts just inside the 45 s limit and moves the manual clock over it, while real time passes
// only for the list's timer.
TEST(PrinterRows, StatusAgesWithTheClockAloneWithinASecond) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  rows.access.connections({connection(roomA, "Atelier")});
  // 44.0 s old now and 45.5 s after the advance by 1.5, so the status crosses the limit without
  // any table changing.
  rows.access.lastSeen({{roomA, clock.now() - 44.0}});
  PrinterCapability ready;
  ready.printerState = 3;
  ready.reasons = "none";
  rows.access.capabilities({{roomA, ready}});
  rows.access.installedQueues({{roomA, "Kestrovane_a"}});
  rows.notice();
  // The plain pointer is used until the end of the test, so the row must be updated in place and
  // not replaced.
  PrinterRow* row = rows.row(roomA);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Im Druckdialog verfügbar"));
  EXPECT_TRUE(row->light()->ready());
  EXPECT_EQ(row->light()->toolTip(), QStringLiteral("Verbunden und freigegeben"));
  EXPECT_EQ(row->light()->color(), readyColor());

  // No model notice from here on: only the one-second timer.
  clock.advance(1.5);
  auto started = std::chrono::steady_clock::now();
  // The wait is longer than the time allowed below, so a late update can be told from one that
  // never comes.
  ASSERT_TRUE(InterfaceHarness::runUntil(
      [&] { return row->statusLabel()->text() == QStringLiteral("Wartet auf Verbindung …"); }, 3s));
  // One timer period of a second, plus half a second of slack for a busy machine.
  EXPECT_LE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_FALSE(row->light()->ready());
  // The light's state is also given as text, so it does not depend on colour alone.
  EXPECT_EQ(row->light()->accessibleName(), QStringLiteral("Wartet auf Verbindung …"));
  EXPECT_EQ(row->light()->color(), warningColor());
}

// The effect setting belongs to the whole application, not to the window, so the test sets it
// itself and turns it on again after switching it off.
TEST(PrinterRows, ActivityBadgeWhilePrintingPulsesUnlessMotionIsReduced) {
  // A desktop that animates (the offscreen platform reports no desktop setting).
  QApplication::setEffectEnabled(Qt::UI_General, true);
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  PrinterCapability printing;
  printing.printerState = 4;
  printing.reasons = "none";
  rows.access.connections({connection(roomA, "Atelier")});
  rows.access.capabilities({{roomA, printing}});
  // Seen right now, so the reported printing state is fresh. The advance at the end makes this
  // same entry too old.
  rows.access.lastSeen({{roomA, clock.now()}});
  rows.notice();
  PrinterRow* row = rows.row(roomA);
  ASSERT_TRUE(row);
  PrinterActivityIndicator* badge = row->activity();
  EXPECT_TRUE(badge->isVisible());
  // The badge takes the place of the status line, so only one of the two is visible at a time.
  EXPECT_FALSE(row->statusLabel()->isVisible());
  EXPECT_EQ(badge->textLabel()->text(), QStringLiteral("Druckt gerade …"));
  EXPECT_EQ(badge->toolTip(), QStringLiteral("Aktuelle Statusmeldung des Drucksystems"));
  EXPECT_EQ(badge->accessibleName(), QStringLiteral("Drucker meldet: druckt gerade"));
  EXPECT_EQ(badge->textLabel()->palette().color(QPalette::WindowText), accentColor());
  EXPECT_TRUE(badge->isPulsing());

  QApplication::setEffectEnabled(Qt::UI_General, false);
  // The test refreshes by hand after changing the setting, so it need not wait for the timer.
  rows.list().refreshStatus();
  EXPECT_FALSE(badge->isPulsing());
  // Reduced motion stops only the pulse; the message itself stays.
  EXPECT_EQ(badge->textLabel()->text(), QStringLiteral("Druckt gerade …"));
  QApplication::setEffectEnabled(Qt::UI_General, true);
  rows.list().refreshStatus();
  EXPECT_TRUE(badge->isPulsing());

  // 16 s after the observation it no longer counts as printing.
  clock.advance(16);
  // 16 s is well within the 45 s after which a connection counts as waiting, so the badge has a
  // shorter limit of its own.
  rows.list().refreshStatus();
  EXPECT_FALSE(badge->isVisible());
  EXPECT_FALSE(badge->isPulsing());
  EXPECT_TRUE(row->statusLabel()->isVisible());
}

// Goes through the three things that bear on the buttons: pointer, keyboard focus and the busy
// state. Each step starts from the state the one before left, so their order matters.
TEST(PrinterRows, ActionsShowOnHoverAndKeyboardFocusOnly) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  rows.access.connections({connection(roomA, "Atelier"), connection(roomB, "Kanzlei")});
  rows.notice();
  // The rows need their final places before the pointer is moved to them.
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  PrinterRow* a = rows.row(roomA);
  PrinterRow* b = rows.row(roomB);
  // Besides giving the state, this checks on each call, also while polling, that the rename and
  // remove buttons appear together.
  auto revealed = [](PrinterRow* row) {
    EXPECT_EQ(row->renameButton()->isRevealed(), row->removeButton()->isRevealed());
    return row->renameButton()->isRevealed();
  };
  EXPECT_FALSE(revealed(a));
  EXPECT_FALSE(revealed(b));
  // Hidden buttons keep their place and let the pointer through.
  EXPECT_TRUE(a->renameButton()->isVisible());
  // The hidden button stays visible to Qt so that the layout does not shift on hover. It must not
  // catch the mouse, or a click on an apparently empty spot would start its action.
  EXPECT_TRUE(a->renameButton()->testAttribute(Qt::WA_TransparentForMouseEvents));

  QTest::mouseMove(a);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return revealed(a); }, 2s));
  EXPECT_EQ(rows.list().hovered(), QStringLiteral("remote:") + QString::fromStdString(roomA));
  EXPECT_FALSE(a->renameButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::mouseMove(b);
  // Both conditions must hold together: the hover passes from one row to the other and does not
  // stay on two.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return revealed(b) && !revealed(a); }, 2s));
  // Leaving clears it, whichever row it names.
  QTest::mouseMove(rows.window->view()->historyButton());
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !revealed(b); }, 2s));
  // The hovered key is cleared, not left at the last row.
  EXPECT_EQ(rows.list().hovered(), std::nullopt);

  // Keyboard focus on a hidden button shows both buttons of its row.
  b->removeButton()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(revealed(b));
  EXPECT_FALSE(revealed(a));
  // The key names the row and the button in it, here ending in ":remove".
  EXPECT_EQ(rows.list().focusedAction(),
            QStringLiteral("remote:") + QString::fromStdString(roomB) + QStringLiteral(":remove"));
  // The key goes to whichever widget has the focus. Going back from the remove button leads to the
  // rename button, which comes first in the tab order, so the focus stays in the row and the
  // buttons must stay shown.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_TRUE(revealed(b)) << "the rename button of the same row";
  EXPECT_EQ(QApplication::focusWidget(), b->renameButton());
  rows.window->view()->historyButton()->setFocus(Qt::TabFocusReason);
  // Focus has left and the pointer is elsewhere, so nothing keeps the buttons shown.
  EXPECT_FALSE(revealed(b));

  // Busy: disabled, yet shown on hover.
  rows.access.busy(true);
  rows.notice(ApplicationModel::Field::busy);
  // Busy disables the buttons, while showing them depends on hover and focus; the two are checked
  // separately.
  EXPECT_FALSE(a->renameButton()->isEnabled());
  EXPECT_FALSE(a->removeButton()->isEnabled());
  QTest::mouseMove(a);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return revealed(a); }, 2s));
  rows.access.busy(false);
  rows.notice(ApplicationModel::Field::busy);
  EXPECT_TRUE(a->removeButton()->isEnabled());
}

// Opens the popover before any facts exist, lets them arrive, and then asks for another row's
// popover while the first is still open.
TEST(PrinterRows, PopoverShowsTheFactsOnceTheyComeAndFollowsTheOtherRow) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  rows.access.connections({connection(roomA, "Atelier"), connection(roomB, "Kanzlei")});
  rows.notice();
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  PrinterRow* a = rows.row(roomA);
  EXPECT_EQ(a->infoButton()->toolTip(), QStringLiteral("Druckereigenschaften und Füllstände"));

  // Opened before the first capability: the loading line.
  QTest::mouseClick(a->infoButton(), Qt::LeftButton);
  // Guarded, because opening the other row's popover may delete this one.
  QPointer<PrinterInfoPopover> popover = rows.window->view()->infoPopover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
  EXPECT_TRUE(popover->view()->showsLoading());
  EXPECT_EQ(popover->view()->nameLabel()->text(), QStringLiteral("Atelier"));

  // The capability arrives while it is open: the facts replace the line.
  PrinterCapability capability;
  // One attribute is enough to make a readable message and end the loading state.
  capability.ipp = Attributes().keywords("sides-supported", {"one-sided"}).encoded();
  rows.access.capabilities({{roomA, capability}});
  rows.notice(ApplicationModel::Field::capabilities);
  // The facts must arrive in the popover that is already open; closing and reopening it would be
  // seen here.
  ASSERT_TRUE(popover);
  EXPECT_FALSE(popover->view()->showsLoading());
  // The view holds the very bytes of the capability, not the earlier empty selection.
  EXPECT_EQ(popover->view()->selection().data, capability.ipp);

  // Another row's information button opens that row's popover.
  PrinterRow* b = rows.row(roomB);
  QTest::mouseClick(b->infoButton(), Qt::LeftButton);
  // If the first popover was released with a deferred deletion, this carries it out before the
  // checks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(rows.window->view()->infoPopover());
  EXPECT_EQ(rows.window->view()->infoPopover()->rowKey(),
            QStringLiteral("remote:") + QString::fromStdString(roomB));
  EXPECT_EQ(rows.window->view()->infoPopover()->view()->nameLabel()->text(),
            QStringLiteral("Kanzlei"));
  // The old popover may be deleted or merely hidden; both are accepted.
  EXPECT_FALSE(popover && popover->isVisible());
}

// A long name from the other computer, with spaces or without: one line
// ending in "…" that stays in the row, the whole name as the name's tooltip
// and in the row's accessible name.
TEST(PrinterRows, ALongNameEndsInAnEllipsisAndShowsWholeOnHover) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  std::string spaced;
  while (spaced.size() < 110) spaced += "Farblaserdrucker Etage ";
  spaced.resize(120);
  // 17 characters and 103 more make 120 without a single blank, so there is no place to break
  // between words.
  const std::string solid = "Farblaserdrucker_" + std::string(103, 'X');
  rows.access.connections({connection(roomA, spaced), connection(roomB, solid)});
  rows.notice();
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  for (const std::string& id : {roomA, roomB}) {
    PrinterRow* row = rows.row(id);
    ASSERT_TRUE(row);
    QString name = QString::fromStdString(id == roomA ? spaced : solid);
    SCOPED_TRACE(name.toStdString());
    QLabel* label = row->nameLabel();
    // The label keeps the whole name as its text; the shortening concerns only what is painted.
    EXPECT_EQ(label->text(), name);
    EXPECT_EQ(row->infoButton()->accessibleName(), name);
    // A label that asked for the full width of its text would push the row, and with it the
    // window, wider.
    EXPECT_LE(row->width(), rows.window->width()) << "the window is not widened";
    // The label's rectangle is carried over into the row's coordinates before the two are
    // compared.
    QRect inRow(label->mapTo(row, QPoint(0, 0)), label->size());
    EXPECT_TRUE(row->rect().contains(inRow));
    EXPECT_EQ(toolTipAt(label, label->rect().center()), name);
    // Elsewhere on the button its help text stays.
    EXPECT_EQ(toolTipAt(row->infoButton(), QPoint(4, row->infoButton()->height() / 2)),
              QStringLiteral("Druckereigenschaften und Füllstände"));
  }
  // A short name shows whole and has no tooltip of its own.
  rows.access.connections({connection(roomA, "Atelier")});
  rows.notice();
  PrinterRow* row = rows.row(roomA);
  // The label has no tip for a name that fits, so the one of the button around it appears. This
  // also shows that the earlier long-name tip was removed.
  EXPECT_EQ(toolTipAt(row->nameLabel(), row->nameLabel()->rect().center()),
            QStringLiteral("Druckereigenschaften und Füllstände"));
}

// Opened low on the screen while loading, the popover sits above its row; the
// facts that come make it higher, and it is placed again: still off its row
// and on the screen.
TEST(PrinterRows, PopoverStaysOffItsRowWhenTheFactsCome) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  QRect screen = rows.window->screen()->availableGeometry();
  // Leaves little space below the window. With a screen ending at 599 and a frame 300 high, the
  // window's top is at 279 and its last line at 578.
  rows.window->move(screen.left() + 60,
                    screen.bottom() - rows.window->frameGeometry().height() - 20);
  rows.access.connections({connection(roomA, "Atelier")});
  // The capability is deliberately not set yet, so the popover opens small, with its loading line.
  auto [popover, rowArea] = rows.openInfo(roomA);
  ASSERT_TRUE(popover);
  ASSERT_TRUE(popover->view()->showsLoading());
  EXPECT_TRUE(popover->above());
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea));
  // Noted before the facts arrive, for the comparison of heights below.
  int loadingHeight = popover->height();

  PrinterCapability capability;
  // Two paper formats and four supplies, to make the popover clearly higher than the loading line.
  capability.ipp = Attributes()
                       .keywords("sides-supported", {"one-sided", "two-sided-long-edge"})
                       .keywords("media-supported", {"iso_a4_210x297mm", "iso_a5_148x210mm"})
                       .strings(ipptag::nameWithoutLanguage, "marker-names",
                                {"Cyan", "Magenta", "Gelb", "Schwarz"})
                       .integers("marker-levels", {50, 40, 30, 20})
                       .encoded();
  rows.access.capabilities({{roomA, capability}});
  rows.notice(ApplicationModel::Field::capabilities);
  ASSERT_TRUE(popover);
  ASSERT_FALSE(popover->view()->showsLoading());
  // If the height did not grow, the check of the position after it would prove nothing.
  EXPECT_GT(popover->height(), loadingHeight);
  // A popover above its row that kept its top edge would grow down over the row. One 60 high at
  // 200 ends at 259; at 240 high it would end at 439, past a row starting at 265.
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea))
      << "popover " << popover->frameGeometry().top() << ".." << popover->frameGeometry().bottom()
      << ", row " << rowArea.top() << ".." << rowArea.bottom();
  EXPECT_TRUE(screen.contains(popover->frameGeometry()));
  popover->close();
}

// The popover's facts, each table with messages from our encoder.
TEST(PrinterInfo, FactsFollowTheirRules) {
  // An empty media value means that no text is given at all, whereas duplex and colour always have
  // a text to show.
  struct Case {
    const char* what;
    Attributes attributes;
    const char* duplex;
    const char* color;
    std::optional<const char*> media;
  };
  std::vector<Case> cases;
  // What the printer does not report is shown as not reported, never as unsupported.
  cases.push_back({"nothing reported", Attributes(), "Nicht gemeldet", "Nicht gemeldet", {}});
  cases.push_back({"one-sided only",
                   Attributes().keywords("sides-supported", {"one-sided"}),
                   "Nur einseitig",
                   "Nicht gemeldet",
                   {}});
  // One two-sided value is enough, whichever edge it names and whatever else is listed.
  cases.push_back({"short edge",
                   Attributes().keywords("sides-supported", {"one-sided", "two-sided-short-edge"}),
                   "Unterstützt",
                   "Nicht gemeldet",
                   {}});
  // A list of modes without "color" counts as black and white, since the printer did answer the
  // question.
  cases.push_back({"monochrome mode",
                   Attributes().keywords("print-color-mode-supported", {"monochrome"}),
                   "Nicht gemeldet",
                   "Schwarzweiß",
                   {}});
  cases.push_back({"colour mode",
                   Attributes().keywords("print-color-mode-supported", {"auto", "color"}),
                   "Nicht gemeldet",
                   "Unterstützt",
                   {}});
  // This boolean decides when no list of colour modes is reported; both of its values are tested
  // alone.
  cases.push_back({"color-supported false",
                   Attributes().boolean("color-supported", false),
                   "Nicht gemeldet",
                   "Schwarzweiß",
                   {}});
  cases.push_back({"color-supported true",
                   Attributes().boolean("color-supported", true),
                   "Nicht gemeldet",
                   "Unterstützt",
                   {}});
  // The count is of the values as sent: the repeated A4 is counted again, which gives 3 and not 2.
  cases.push_back(
      {"media with a duplicate",
       Attributes().keywords("media-supported",
                             {"iso_a4_210x297mm", "na_letter_8.5x11in", "iso_a4_210x297mm"}),
       "Nicht gemeldet", "Nicht gemeldet", "3 Formate im Druckdialog"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text functions are static and take the parsed message, so no widget is needed for this
    // table.
    IPPMessage message = c.attributes.parsed();
    EXPECT_EQ(PrinterInfoView::duplexText(message), QString::fromUtf8(c.duplex));
    EXPECT_EQ(PrinterInfoView::colorText(message), QString::fromUtf8(c.color));
    auto media = PrinterInfoView::mediaText(message);
    // Presence is compared first, and the texts only if both exist, so that neither empty optional
    // is read.
    EXPECT_EQ(media.has_value(), c.media.has_value());
    if (media && c.media) EXPECT_EQ(*media, QString::fromUtf8(*c.media));
  }
}

TEST(PrinterInfo, SupplyColoursTakeOnlyAHashAndSixHexDigits) {
  struct Case {
    std::optional<std::string> text;
    std::optional<QColor> color;
  };
  // Several wrong texts have six characters after the hash, such as "+12345", "-12345", " 12345"
  // and "0x1234". Many number parsers take a sign, a blank or a 0x prefix, so a check of the
  // length alone would let them through; each character has to be a hex digit. Two colours in one
  // text give none.
  for (const Case& c : {Case{"#00ffff", QColor(0, 255, 255)}, Case{"#00FFFF", QColor(0, 255, 255)},
                        Case{"#1a2B3c", QColor(0x1a, 0x2b, 0x3c)}, Case{"00FFFF#", std::nullopt},
                        Case{"#00FFF", std::nullopt}, Case{"#+12345", std::nullopt},
                        Case{"#-12345", std::nullopt}, Case{"# 12345", std::nullopt},
                        Case{"#0x1234", std::nullopt}, Case{"#FF0000#00FF00", std::nullopt},
                        Case{"none", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(PrinterInfoView::supplyColor(c.text), c.color);
  }
}

TEST(PrinterInfo, LevelsAndTheirWarnings) {
  // The four lists belong together by position. At index 3 they give "MC", "#00FFF", waste-ink and
  // 79, which is the fourth row expected below.
  Attributes attributes;
  attributes
      .strings(ipptag::nameWithoutLanguage, "marker-names",
               {"Cyan", "Magenta", "Gelb", "MC", "Abfall", "Schwarz"})
      .strings(ipptag::nameWithoutLanguage, "marker-colors",
               {"#00ffff", "#00FFFF", "00FFFF#", "#00FFF", "#+12345", "none"})
      .keywords("marker-types", {"ink-cartridge", "ink-cartridge", "ink-cartridge", "waste-ink",
                                 "waste-toner", "toner"})
      .integers("marker-levels", {10, 11, -1, 79, 80, 7});
  PrinterInfoView view({"q", "Studio", attributes.encoded()});
  ASSERT_FALSE(view.showsLoading());
  struct Expect {
    const char* name;
    const char* level;
    bool warns;
    std::optional<QColor> swatch;
  };
  // Ink and toner warn when low: 10 does, 11 does not. Waste containers warn when nearly full: 79
  // does not, 80 does. The level -1 is shown as unknown and never warns. "MC" is replaced by a
  // readable name for its waste type, while "Abfall" keeps its own.
  const Expect expected[] = {
      {"Cyan", "10 %", true, QColor(0, 255, 255)},
      {"Magenta", "11 %", false, QColor(0, 255, 255)},
      {"Gelb", "Unbekannt", false, std::nullopt},
      {"Resttintenbehälter", "79 %", false, std::nullopt},
      {"Abfall", "80 %", true, std::nullopt},
      {"Schwarz", "7 %", true, std::nullopt},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The rows are found by object names that count from 0 in the order of the message.
    auto* row = view.content()->findChild<QWidget*>(QStringLiteral("supply-%1").arg(i));
    ASSERT_TRUE(row);
    auto* name = row->findChild<QLabel*>(QStringLiteral("name"));
    auto* level = row->findChild<QLabel*>(QStringLiteral("level"));
    auto* swatch = row->findChild<QWidget*>(QStringLiteral("swatch"));
    EXPECT_EQ(name->text(), QString::fromUtf8(expected[i].name));
    EXPECT_EQ(level->text(), QString::fromUtf8(expected[i].level));
    // The warning is visible only in the text colour, so the test reads it from the palette.
    QColor levelColor = level->palette().color(QPalette::WindowText);
    EXPECT_EQ(levelColor == warningColor(), expected[i].warns);
    // The swatch widget is there even without a usable colour; the property is then unset, which
    // gives an invalid QVariant.
    QVariant fill = swatch->property("fill");
    EXPECT_EQ(fill.isValid(), expected[i].swatch.has_value());
    if (expected[i].swatch) EXPECT_EQ(fill.value<QColor>(), *expected[i].swatch);
  }
  auto labels = view.content()->findChildren<QLabel*>();
  // Uses the labels gathered once above and compares whole texts.
  auto shows = [&](const char* text) {
    for (QLabel* label : labels)
      if (label->text() == QString::fromUtf8(text)) return true;
    return false;
  };
  EXPECT_TRUE(shows("Gemeldete Füllstände"));
  EXPECT_TRUE(shows("Vom System gemeldet."));
  // The line for a printer without supplies must not appear next to real ones.
  EXPECT_FALSE(shows("Dieser Drucker meldet derzeit keine Füllstände."));
}

// A printer may report 32 supplies, with names of any length: the popover
// keeps its width, fits the screen beside its row, and its supply rows scroll;
// a name longer than two lines ends in "…" and shows whole as its tooltip.
TEST(PrinterInfo, ThirtyTwoSuppliesScrollInAPopoverThatFitsTheScreen) {
  ManualClock clock(1'800'000'000.0);
  Rows rows(clock);
  QRect screen = rows.window->screen()->availableGeometry();
  // The window starts a third of the way down: at 200 on a screen that is 600 high and begins at
  // 0.
  rows.window->move(screen.left() + 60, screen.top() + screen.height() / 3);
  std::vector<std::string> names;
  std::vector<std::int32_t> levels;
  for (int i = 0; i < 32; ++i) {
    names.push_back("Tintenpatrone Fotoschwarz Hochkapazität Nummer " + std::to_string(i + 1));
    // Runs from 0 to 93 in steps of three, so every level is a valid percentage.
    levels.push_back(i * 3);
  }
  const std::string solid = "Resttintenbehälter_" + std::string(150, 'W');
  // 169 characters without a blank cannot be wrapped between words, which is the hardest case for
  // the fixed width.
  names[5] = solid;
  PrinterCapability capability;
  capability.ipp = Attributes()
                       .strings(ipptag::nameWithoutLanguage, "marker-names", names)
                       .integers("marker-levels", levels)
                       .encoded();
  rows.access.connections({connection(roomA, "Atelier")});
  // Set before the popover opens, so it shows the facts from the start and is placed at its full
  // size.
  rows.access.capabilities({{roomA, capability}});
  auto [popover, rowArea] = rows.openInfo(roomA);
  ASSERT_TRUE(popover);
  // Gives the popover time to finish its layout before it is measured.
  InterfaceHarness::runUntil([] { return false; }, 50ms);

  // The width is fixed, so long names have to wrap or be cut and cannot widen the popover.
  EXPECT_EQ(popover->view()->width(), 320);
  QRect area = popover->frameGeometry();
  EXPECT_TRUE(screen.contains(area)) << area.top() << ".." << area.bottom() << " of "
                                     << screen.bottom() << ", row " << rowArea.top();
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea));
  QScrollArea* supplies = popover->view()->supplies();
  ASSERT_TRUE(supplies);
  // A maximum above zero means that the content is higher than the visible part.
  EXPECT_GT(supplies->verticalScrollBar()->maximum(), 0) << "the rows scroll";
  // All rows exist at once, including those scrolled out of view.
  for (int i = 0; i < 32; ++i)
    EXPECT_TRUE(supplies->widget()->findChild<QWidget*>(QStringLiteral("supply-%1").arg(i))) << i;

  auto* long_ = supplies->widget()->findChild<QWidget*>(QStringLiteral("supply-5"));
  auto* name = long_->findChild<QLabel*>(QStringLiteral("name"));
  EXPECT_EQ(name->text(), QString::fromStdString(solid));
  QFontMetrics metrics(name->font());
  // The second line needs only the font's height, as the space between lines counts once.
  EXPECT_LE(name->height(), metrics.lineSpacing() + metrics.height()) << "two lines at most";
  QRect inRow(name->mapTo(long_, QPoint(0, 0)), name->size());
  EXPECT_TRUE(long_->rect().contains(inRow));
  // The tip is looked up by position, so a row scrolled out of view would give the tip of some
  // other widget.
  supplies->ensureWidgetVisible(long_);
  EXPECT_EQ(toolTipAt(name, name->rect().center()), QString::fromStdString(solid));
  popover->close();
}

// Levels line up in their column: each digit takes the same width, also in a
// font whose digits differ in width (the URW dingbats stand in for one).
TEST(PrinterInfo, LevelsHaveMonospacedDigits) {
  // Lives on the stack and owns the view created below, which is deleted with it.
  QWidget parent;
  QFont proportional(QStringLiteral("D050000L"));
  QFontMetricsF check(proportional);
  // If the font were missing, its substitute might have equal digits and the test would pass
  // without showing anything, so it stops here.
  ASSERT_NE(check.horizontalAdvance(QLatin1Char('1')), check.horizontalAdvance(QLatin1Char('8')))
      << "the font's digits differ in width";
  // Set before the view is built, so that the view takes over this font from its parent.
  parent.setFont(proportional);
  Attributes attributes;
  // 11 and 88 use the two digits just shown to differ in width, 40 mixes others, and 7 has one
  // digit fewer.
  attributes.strings(ipptag::nameWithoutLanguage, "marker-names", {"A", "B", "C", "D"})
      .integers("marker-levels", {11, 88, 40, 7});
  auto* view = new PrinterInfoView({"q", "Studio", attributes.encoded()}, &parent);
  // The size hint follows from text and font alone, so the view need not be shown or laid out.
  auto width = [&](int i) {
    auto* row = view->content()->findChild<QWidget*>(QStringLiteral("supply-%1").arg(i));
    return row->findChild<QLabel*>(QStringLiteral("level"))->sizeHint().width();
  };
  EXPECT_EQ(width(0), width(1)) << "11 % and 88 %";
  EXPECT_EQ(width(0), width(2)) << "11 % and 40 %";
  // Rules out that the widths are equal merely because the column has a fixed size.
  EXPECT_LT(width(3), width(0)) << "one digit fewer";
}

TEST(PrinterInfo, UnreadableOrAbsentDataShowsOnlyTheLoadingLine) {
  // The first has no data at all; the second has a single byte, too short to be an IPP message.
  // Both must look the same to the user.
  for (std::optional<Bytes> data : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{1})}) {
    PrinterInfoView view({"q", "Studio", data});
    EXPECT_TRUE(view.showsLoading());
    // No half-filled facts are left behind in the content.
    EXPECT_EQ(view.content()->findChildren<QLabel*>().size(), 0);
  }
  // A message without attributes is still readable, so it counts as loaded and shows that nothing
  // was reported.
  PrinterInfoView none({"q", "Studio", Attributes().encoded()});
  EXPECT_FALSE(none.showsLoading());
  bool noSupplies = false;
  for (QLabel* label : none.content()->findChildren<QLabel*>())
    noSupplies |=
        label->text() == QStringLiteral("Dieser Drucker meldet derzeit keine Füllstände.");
  EXPECT_TRUE(noSupplies);
  // The width does not depend on how much there is to show: it is the same 320 as with 32
  // supplies.
  EXPECT_EQ(none.width(), 320);
}

}  // namespace
}  // namespace kv::ui
