// Texts and sizes that come from the other computer at their worst (long
// printer and supply names, a title of 200 characters, a file name without a
// space, 32 supplies, a report message of 10 KB), drawn by a real X server on
// a screen 800 pixels high: every window, sheet, popover and alert stays on
// the screen, its buttons in reach. Also the prominent buttons enabled and
// disabled, an error that waits for the window, and a dark palette.
// Screenshots go to build/test-artifacts/ui.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include "ConfigurationHarness.h"
#include "ConnectionRecords.h"
#include "DarkPalette.h"
#include "HistoryHarness.h"
#include "IppAttributes.h"
#include "XWidgetsApp.h"
#include "app/ModelTestAccess.h"
#include "ui/AddLocalPrinterView.h"
#include "ui/AppSettingsView.h"
#include "ui/FormSection.h"
#include "ui/HistoryView.h"
#include "ui/HistoryWindow.h"
#include "ui/JobDetailView.h"
#include "ui/JobListModel.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterInfoPopover.h"
#include "ui/PrinterInfoView.h"
#include "ui/PrinterRow.h"
#include "ui/RemovePrinterAlert.h"
#include "ui/SettingsWindow.h"
#include "ui/SharePrinterView.h"
#include "ui/SheetActionRow.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

QRect screenRoom() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

// Lets the X server draw what changed.
void drawn() {
  ConfigurationHarness::runUntil([] { return false; }, 300ms);
}

// Where a widget lies on the screen.
QRect onScreen(const QWidget* widget) {
  return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// The application's palette for one test, then the style's again.
struct DarkDesktop {
  DarkDesktop() { QApplication::setPalette(darkPalette()); }
  ~DarkDesktop() { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

std::string repeated(const std::string& piece, std::size_t length) {
  std::string text;
  while (text.size() < length) text += piece;
  text.resize(length);
  return text;
}

// Printer names of the longest kind a share allows (120 characters), with
// spaces and without.
const std::string longName = repeated("Farblaserdrucker Buchhaltung Etage ", 120);
const std::string solidName = "Farblaserdrucker_Buchhaltung_" + std::string(91, 'W');

// A Get-Printer-Attributes answer with 32 supplies: long names, one without a
// space, levels that warn and levels unknown.
Bytes thirtyTwoSupplies() {
  std::vector<std::string> names, colors, types;
  std::vector<std::int32_t> levels;
  const char* palette[] = {"#00FFFF", "#FF00FF", "#FFFF00", "#000000"};
  for (int i = 0; i < 32; ++i) {
    names.push_back("Tintenpatrone Fotoschwarz Hochkapazität XL Nummer " + std::to_string(i + 1));
    colors.push_back(palette[i % 4]);
    types.push_back(i % 8 == 7 ? "waste-ink" : "ink-cartridge");
    levels.push_back(i == 5 ? -1 : (i * 37) % 101);
  }
  names[3] = "Resttintenbehälter_" + std::string(160, 'W');
  return IppAttributes()
      .keywords("sides-supported", {"one-sided", "two-sided-long-edge"})
      .keywords("print-color-mode-supported", {"auto", "color", "monochrome"})
      .keywords("media-supported", {"iso_a4_210x297mm", "na_letter_8.5x11in"})
      .strings(ipptag::nameWithoutLanguage, "marker-names", names)
      .strings(ipptag::nameWithoutLanguage, "marker-colors", colors)
      .keywords("marker-types", types)
      .integers("marker-levels", levels)
      .encoded();
}

// Opened while its facts are loading, low on the screen, the popover sits
// above its row; when 32 supplies arrive it is placed again: off its row,
// 320 wide, on the screen, the supplies scrolling.
TEST(RemoteTexts, PopoverBesideItsRowOnTheScreen) {
  ConfigurationHarness harness;
  auto& window = harness.open();
  window.resize(560, 300);
  window.move(40, screenRoom().bottom() - 340);
  ApplicationModelTestAccess access(harness.app());
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  double now = harness.app().clock().now();
  access.connections({peerRecord(a, longName), peerRecord(b, solidName)});
  access.lastSeen({{a, now}, {b, now}});
  access.installedQueues({{a, "Kestrovane_a"}, {b, "Kestrovane_b"}});
  harness.app().changed.emit(ApplicationModel::Field::connections);
  photograph("configuration-long-names.png", drawnArea(window));
  for (ui::PrinterRow* row : harness.list().rows())
    EXPECT_TRUE(onScreen(&window).contains(onScreen(row->nameLabel())));

  ui::PrinterRow* row = harness.list().rows().at(1);
  QRect rowArea = onScreen(row);
  QTest::mouseClick(row->infoButton(), Qt::LeftButton);
  QPointer<ui::PrinterInfoPopover> popover = harness.view().infoPopover();
  ASSERT_TRUE(popover);
  ASSERT_TRUE(popover->view()->showsLoading());
  photograph("popover-loading.png", drawnArea(window, popover));
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea));

  PrinterCapability capability;
  capability.printerState = 3;
  capability.reasons = "none";
  capability.ipp = thirtyTwoSupplies();
  access.capabilities({{b, capability}});
  harness.app().changed.emit(ApplicationModel::Field::capabilities);
  ASSERT_TRUE(popover);
  ASSERT_FALSE(popover->view()->showsLoading());
  photograph("popover-32-supplies.png", drawnArea(window, popover));
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea))
      << "popover " << popover->frameGeometry().top() << ".." << popover->frameGeometry().bottom()
      << ", row " << rowArea.top() << ".." << rowArea.bottom();
  EXPECT_TRUE(screenRoom().contains(popover->frameGeometry()));
  EXPECT_EQ(popover->view()->width(), 320);
  ASSERT_TRUE(popover->view()->supplies());
  EXPECT_GT(popover->view()->supplies()->verticalScrollBar()->maximum(), 0);
  popover->close();
  drawn();

  // High on the screen it opens below its row, as high as the room there.
  window.move(40, screenRoom().top() + 20);
  drawn();
  rowArea = onScreen(row);
  QTest::mouseClick(row->infoButton(), Qt::LeftButton);
  popover = harness.view().infoPopover();
  ASSERT_TRUE(popover);
  photograph("popover-below.png", drawnArea(window, popover));
  EXPECT_FALSE(popover->above());
  EXPECT_FALSE(popover->frameGeometry().intersects(rowArea));
  EXPECT_TRUE(screenRoom().contains(popover->frameGeometry()));
  popover->close();
  drawn();

  // The remove alert with the name that has no space.
  harness.view().presentRemove(row->target());
  ui::RemovePrinterAlert* alert = harness.view().removeAlert();
  ASSERT_TRUE(alert);
  photograph("remove-alert-solid-name.png", drawnArea(window, alert));
  EXPECT_TRUE(screenRoom().contains(alert->frameGeometry()));
  EXPECT_LT(alert->width(), screenRoom().width() / 2);
  alert->close();
  harness.settle();
}

// The window, its rows and the popover on a dark desktop.
TEST(RemoteTexts, DarkPaletteWindowAndPopover) {
  DarkDesktop desktop;
  ConfigurationHarness harness;
  auto& window = harness.open();
  window.move(40, 40);
  ApplicationModelTestAccess access(harness.app());
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  double now = harness.app().clock().now();
  PrinterCapability capability;
  capability.printerState = 3;
  capability.reasons = "none";
  capability.ipp = thirtyTwoSupplies();
  access.connections({peerRecord(a, longName), peerRecord(b, "Atelier")});
  access.lastSeen({{a, now}, {b, now - 120}});
  access.capabilities({{a, capability}});
  access.installedQueues({{a, "Kestrovane_a"}});
  harness.app().changed.emit(ApplicationModel::Field::connections);
  photograph("configuration-dark.png", drawnArea(window));
  QTest::mouseClick(harness.list().rows().at(0)->infoButton(), Qt::LeftButton);
  ASSERT_TRUE(harness.view().infoPopover());
  photograph("popover-dark.png", drawnArea(window, harness.view().infoPopover()));
  harness.view().infoPopover()->close();
}

// An error the model holds when the window opens: its alert opens once the
// window is shown, over it, and is what the screen shows there.
TEST(RemoteTexts, PendingErrorOpensOverTheShownWindow) {
  ConfigurationHarness harness;
  harness.app().setError("Der Relay-Server ist nicht erreichbar.");
  harness.window = std::make_unique<ui::ConfigurationWindow>(harness.app(), harness.actions());
  auto& window = *harness.window;
  window.move(520, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(ConfigurationHarness::runUntil(
      [&] { return harness.view().errorAlert() && harness.view().errorAlert()->isVisible(); }, 5s));
  QMessageBox* alert = harness.view().errorAlert();
  drawn();
  photograph("error-alert-pending.png", drawnArea(window, alert));
  EXPECT_EQ(alert->parentWidget(), &window);
  EXPECT_TRUE(window.frameGeometry().contains(alert->frameGeometry().center()))
      << "alert at " << alert->frameGeometry().x() << "," << alert->frameGeometry().y();
  // On top: the screen shows the alert where it lies.
  QRect area = alert->geometry();
  QImage onTop = QGuiApplication::primaryScreen()
                     ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                     .toImage()
                     .convertToFormat(QImage::Format_RGB32);
  QImage itself = alert->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(onTop.size(), itself.size());
  int same = 0, all = 0;
  for (int y = 0; y < onTop.height(); y += 3)
    for (int x = 0; x < onTop.width(); x += 3, ++all)
      same += onTop.pixel(x, y) == itself.pixel(x, y);
  EXPECT_GT(same, all * 9 / 10) << "the window covers the alert";
  alert->close();
}

// The share and join sheets: the prominent action disabled and enabled (in a
// light and a dark palette), long names that end in "…", the remove alert
// and the add sheet with them.
TEST(RemoteTexts, SheetsWithLongNamesAndTheirButtons) {
  ConfigurationHarness harness({.fileQueues = {"Buero"}, .tab = "server"});
  harness.listAll();
  harness.app().setLocalPrinterNames({{"Buero", longName}});
  LocalPrinter printer;
  for (const auto& listed : harness.app().printers().printers())
    if (listed.id == "Buero") printer = listed;
  ASSERT_EQ(printer.id, "Buero");
  // The printer's own name (CUPS') is shown in the sheet.
  printer.name = solidName;
  for (bool dark : {false, true}) {
    std::optional<DarkDesktop> desktop;
    if (dark) desktop.emplace();
    auto& window = harness.open();
    window.move(40, 40);
    std::string suffix = dark ? "-dark" : "";

    harness.view().presentShare(printer);
    ui::SharePrinterView* share = harness.view().shareSheet();
    ASSERT_TRUE(share);
    share->nameField()->clear();
    EXPECT_FALSE(share->createButton()->isEnabled());
    photograph("share-sheet-disabled" + suffix + ".png", drawnArea(window, share));
    share->nameField()->setText(QStringLiteral("Büro"));
    EXPECT_TRUE(share->createButton()->isEnabled());
    photograph("share-sheet-long-name" + suffix + ".png", drawnArea(window, share));
    EXPECT_TRUE(onScreen(share).contains(onScreen(share->printerLabel())));
    share->dismiss();
    harness.settle();

    harness.view().presentJoin();
    ui::JoinPrinterView* join = harness.view().joinSheet();
    ASSERT_TRUE(join);
    EXPECT_FALSE(join->connectButton()->isEnabled());
    photograph("join-sheet-disabled" + suffix + ".png", drawnArea(window, join));
    join->dismiss();
    harness.settle();
    harness.window.reset();
  }

  auto& window = harness.open();
  window.move(40, 40);
  harness.view().presentRemove(harness.list().rows().at(0)->target());
  ui::RemovePrinterAlert* alert = harness.view().removeAlert();
  ASSERT_TRUE(alert);
  photograph("remove-alert-long-name.png", drawnArea(window, alert));
  EXPECT_TRUE(screenRoom().contains(alert->frameGeometry()));
  EXPECT_LT(alert->width(), screenRoom().width() / 2);
  alert->close();
  harness.settle();

  harness.app().setHiddenPrinterIDs({"Buero"});
  harness.view().presentAdd();
  ASSERT_TRUE(harness.view().addSheet());
  photograph("add-sheet-long-name.png", drawnArea(window, harness.view().addSheet()));
  EXPECT_EQ(harness.view().addSheet()->width(), 410);
  harness.view().addSheet()->dismiss();
  harness.settle();
}

// The job detail sheet with a title of 200 characters, a file name without a
// space, and a report message of 10 KB: on the screen, "Schließen" in reach.
TEST(RemoteTexts, DetailSheetsFitTheScreen) {
  HistoryHarness station;
  auto host = historyConnection(StationRole::host, longName, false);
  station.connections = {host};
  double now = station.clock.now();
  struct Case {
    const char* screenshot;
    StoredPrintJob job;
    std::optional<bool> scrolls;  // none: as the fonts make it
    bool dark = false;
  };
  std::vector<Case> cases;
  auto job = historyJob(host.id, repeated("Jahresabschluss Rechnungsprüfung Anlage ", 200),
                        JobPhase::completed, now - 60);
  job.sender = PrintSender{repeated("Anna-Katharina Berg-Schmidt ", 120), solidName};
  cases.push_back({"history-detail-long-title.png", job, std::nullopt});
  job = historyJob(host.id, "Quartalsbericht_2024_" + std::string(95, 'W') + ".pdf",
                   JobPhase::failed, now - 120);
  job.report.message = "Drucker nicht erreichbar";
  cases.push_back({"history-detail-file-name.png", job, false});
  job = historyJob(host.id, "Protokoll.pdf", JobPhase::failed, now - 180);
  job.report.message =
      repeated("Der Drucker meldet einen Fehler beim Einzug. ", 6000) + std::string(4000, 'X');
  job.report.reasons = "media-jam-error";
  cases.push_back({"history-detail-long-message.png", job, true});
  cases.push_back({"history-detail-long-message-dark.png", job, true, true});
  for (const Case& c : cases)
    if (!c.dark) station.writeJob(c.job);
  station.start();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    std::optional<DarkDesktop> desktop;
    if (c.dark) desktop.emplace();
    ui::HistoryWindow window(*station.model);
    window.move(60, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ui::JobListModel* rows = window.view()->rows();
    window.view()->choose(rows->index(rows->rowOf(c.job.id)));
    QPointer<ui::JobDetailView> sheet = window.view()->detail();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    photograph(c.screenshot, drawnArea(window, sheet));
    EXPECT_TRUE(screenRoom().contains(sheet->frameGeometry()))
        << sheet->frameGeometry().top() << ".." << sheet->frameGeometry().bottom();
    QPushButton* close = sheet->closeButton();
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(screenRoom().contains(onScreen(close)));
    EXPECT_TRUE(onScreen(sheet).contains(onScreen(close)));
    if (c.scrolls) EXPECT_EQ(sheet->body()->verticalScrollBar()->maximum() > 0, *c.scrolls);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return !sheet; }, 5s));
  }
}

// Settings with long connection names and failure texts, and the greyed
// update controls with the line that says why.
TEST(RemoteTexts, SettingsWithLongNames) {
  InterfaceHarness harness;
  ApplicationModelTestAccess access(*harness.model);
  PrinterConnection office =
      connectionRecord("0b7e4c2a-1f0d-4d3c-9a51-2c6f1e8d7a01", longName, StationRole::host);
  PrinterConnection studio =
      connectionRecord("6e3a9f2c-4b5d-4f7a-9c8e-0d1b2c3d4e05", solidName, StationRole::peer);
  access.connections({office, studio});
  access.installationErrors({{studio.id, "lpadmin: " + std::string(200, 'E')}});
  ui::SettingsWindow window(*harness.model, {});
  window.move(40, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  photograph("settings-updates.png", drawnArea(window));
  window.scrollArea()->ensureWidgetVisible(window.view()->connectionsSection(), 0, 0);
  photograph("settings-long-names.png", drawnArea(window));
  EXPECT_EQ(window.width(), 460);
  EXPECT_EQ(window.scrollArea()->horizontalScrollBar()->maximum(), 0) << "nothing wider";
}

}  // namespace
}  // namespace kv::test
