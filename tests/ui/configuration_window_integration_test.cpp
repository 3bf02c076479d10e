// The configuration window over a real model and a private cupsd: the tab
// binding and the window's least size, "Hinzufügen" following the printers,
// the rename and add sheets, the remove alert, the error alert and when it is
// held back, single presentations under double clicks, and what assistive
// technology reads of the icon-only buttons.
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ConfigurationHarness.h"
#include "QtTestApp.h"
#include "ui/AddLocalPrinterView.h"
#include "ui/Appearance.h"
#include "ui/JoinPrinterView.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRow.h"
#include "ui/RemovePrinterAlert.h"
#include "ui/RowActionButton.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using ui::ConfigurationView;

// Each test builds a harness around a model and its print queues, opens the window and acts on it
// by mouse, by key or by calling the view directly. Results are read back from the widgets, the
// model and, for stored values, the settings file. Printers have to be known to the model before
// rows or sheets can show them, hence the calls to listAll(), refreshPrinters() or start() near
// the top. Where a result arrives later, settle() or runUntil() comes before the check. The text
// below is expected word for word in the model's error, the rename sheet and the error alert.
const std::string nameRule =
    "Bitte einen Namen mit 1 bis 120 Zeichen ohne Zeilenumbrüche eingeben.";

// Reads the file anew on each call, so a check sees what reached the disk and not the model's own
// copy. A missing or incomplete file makes the parser throw, which fails the test.
nlohmann::json settingsFile(ConfigurationHarness& harness) {
  std::ifstream in(harness.model->folder / "config/Kestrovane/settings.json");
  return nlohmann::json::parse(in);
}

TEST(ConfigurationWindow, MinimumHeightFollowsTheRowsOfTheServerTab) {
  ConfigurationHarness harness({.tab = "server"});
  auto& window = harness.open();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrovane"));
  EXPECT_EQ(window.size(), QSize(460, 210));
  // Indexed by the number of queues. The values fit a step of 72 per row between two limits: two
  // rows need 252 and three 324, while one row would give 180 and is raised to 190, and four would
  // give 396 and are cut to 390.
  const int expected[] = {190, 190, 252, 324, 390, 390};
  for (int queues = 0; queues <= 5; ++queues) {
    SCOPED_TRACE(queues);
    // The queues pile up over the passes on one open window, so the minimum has to follow the rows
    // live and not just when the window is made.
    if (queues > 0) harness.cups->addFileQueue("Queue" + std::to_string(queues));
    harness.listAll();
    ASSERT_EQ(harness.list().rows().size(), static_cast<std::size_t>(queues));
    // Qt recomputes a changed layout later, from the event loop. Without this call minimumSize()
    // could still be the one of the previous pass.
    window.layout()->activate();
    EXPECT_EQ(window.minimumSize(), QSize(460, expected[queues]));
    // Only a lower bound, because the window may be taller than its minimum: with no queues it
    // opens at 210 while the minimum is 190.
    EXPECT_GE(window.height(), expected[queues]);
  }
  // A count far beyond the table shows that the height stays capped instead of growing with the
  // list.
  EXPECT_EQ(ConfigurationView::minimumHeightFor(100), 390);
}

TEST(ConfigurationWindow, OnlyServerIsTheServerTab) {
  struct Case {
    // No value means that the key is absent, which is a different case from a stored empty string.
    std::optional<std::string> stored;
    bool server;
  };
  ConfigurationHarness harness({.fileQueues = {"Alpha", "Beta"}});
  harness.listAll();
  // The match is exact: "Server" with a capital letter leads to the client tab, as do an empty, an
  // unknown and an absent value.
  for (const Case& c : {Case{"server", true}, Case{"Server", false}, Case{"", false},
                        Case{"x", false}, Case{"client", false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    if (c.stored)
      harness.model->settings->setString(ui::selectedStationTabKey, *c.stored);
    else
      harness.model->settings->remove(ui::selectedStationTabKey);
    // The window reads the stored tab when it is made.
    harness.open();
    // Fetched again in each pass, since open() has just made the window that reads this case's
    // value.
    auto& view = harness.view();
    EXPECT_EQ(view.serverTab(), c.server);
    EXPECT_EQ(view.serverRoleButton()->isChecked(), c.server);
    EXPECT_EQ(view.clientRoleButton()->isChecked(), !c.server);
    EXPECT_EQ(view.joinButton()->isVisible(), !c.server);
    EXPECT_EQ(view.addButton()->isVisible(), c.server);
    // The frame counts the tab's rows: two local printers, no remote one.
    harness.window->layout()->activate();
    // 252 is the height for two rows in the test above; the client tab has no rows here and stays
    // at the lower limit of 190.
    EXPECT_EQ(harness.window->minimumHeight(), c.server ? 252 : 190);
    EXPECT_EQ(harness.list().emptyState()->isVisible(), !c.server);
  }
}

TEST(ConfigurationWindow, RolePickerStoresTheTab) {
  // No tab is given, so the window starts on the client side, where the local queue Alpha does not
  // count and the empty state shows.
  ConfigurationHarness harness({.fileQueues = {"Alpha"}});
  harness.listAll();
  harness.open();
  auto& view = harness.view();
  EXPECT_EQ(harness.list().emptyTitle()->text(), QStringLiteral("Noch kein Drucker verbunden"));
  EXPECT_EQ(harness.list().emptyLine()->text(),
            QStringLiteral("Verbinde einen Drucker per Code oder QR-Code."));
  QTest::mouseClick(view.serverRoleButton(), Qt::LeftButton);
  EXPECT_TRUE(view.serverTab());
  // Checked right after the click with no settle(), so the tab has to be stored within the click
  // itself.
  EXPECT_EQ(harness.model->settings->string(ui::selectedStationTabKey), "server");
  ASSERT_EQ(harness.list().rows().size(), 1u);
  EXPECT_EQ(harness.list().rows()[0]->nameLabel()->text(), QStringLiteral("Alpha"));
  QTest::mouseClick(view.clientRoleButton(), Qt::LeftButton);
  EXPECT_EQ(harness.model->settings->string(ui::selectedStationTabKey), "client");
  EXPECT_TRUE(harness.list().rows().empty());
}

TEST(ConfigurationWindow, AddButtonFollowsTheAvailablePrinters) {
  // listAll() puts Alpha into the window's list, which leaves no printer to offer and the add
  // button disabled.
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.listAll();
  harness.open();
  QPushButton* add = harness.view().addButton();
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(add->toolTip(), QStringLiteral("Keine weiteren lokalen Drucker verfügbar"));
  EXPECT_EQ(ConfigurationHarness::accessibleHelp(add),
            QStringLiteral("Keine weiteren lokalen Drucker verfügbar"));
  // Qt keeps separate colours for each state of a widget. This one reads the disabled group, the
  // checks at the end the active group, so both looks are covered.
  EXPECT_NE(add->palette().color(QPalette::Disabled, QPalette::Button), QColor(203, 255, 140));
  // Nothing to add: the grey button opens nothing.
  harness.view().presentAdd();
  // presentAdd() was called directly because a click on a disabled button would never arrive; the
  // refusal therefore has to sit in presentAdd() itself.
  EXPECT_FALSE(harness.view().addSheet());

  // A queue made by lpadmin is offered as soon as the model sees it.
  harness.cups->addFileQueue("Beta");
  harness.waitForPrinter("Beta");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(add->toolTip(), QStringLiteral("Lokalen Drucker zu Kestrovane hinzufügen"));
  EXPECT_EQ(add->palette().color(QPalette::Active, QPalette::Button), QColor(203, 255, 140));
  EXPECT_EQ(add->palette().color(QPalette::Active, QPalette::ButtonText), QColor(14, 19, 32));
}

TEST(ConfigurationWindow, AddSheetListsFollowsAndAddsOnce) {
  // The values fit 48 per row, with a floor of 70 and a cap of 240: one row would be 48 and is
  // raised to 70, two give 96, five give 240 and nine stay there.
  EXPECT_EQ(ui::AddLocalPrinterView::listHeight(0), 70);
  EXPECT_EQ(ui::AddLocalPrinterView::listHeight(1), 70);
  EXPECT_EQ(ui::AddLocalPrinterView::listHeight(2), 96);
  EXPECT_EQ(ui::AddLocalPrinterView::listHeight(5), 240);
  EXPECT_EQ(ui::AddLocalPrinterView::listHeight(9), 240);

  ConfigurationHarness harness({.fileQueues = {"Alpha", "Beta"}, .tab = "server"});
  harness.refreshPrinters();
  // Hiding Beta is what makes it available to the add sheet, while Alpha stays in the window's
  // list.
  harness.app().setHiddenPrinterIDs({"Beta"});
  harness.app().setLocalPrinterNames({{"Beta", "Drucker im Flur"}});
  harness.open();
  QTest::mouseClick(harness.view().addButton(), Qt::LeftButton);
  // A QPointer turns null when the sheet is deleted, so the later check proves that it is gone and
  // not merely hidden.
  QPointer<ui::AddLocalPrinterView> sheet = harness.view().addSheet();
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->rows().size(), 1u);
  EXPECT_EQ(sheet->rows()[0]->text(), QStringLiteral("Drucker im Flur"));
  EXPECT_EQ(sheet->list()->height(), 70);

  // A printer that becomes available while it is open is listed at once.
  harness.cups->addFileQueue("Gamma");
  harness.waitForPrinter("Gamma");
  // The call sets the whole set, so Beta is named again; with Gamma alone it would no longer be
  // hidden and the sheet would not reach two rows.
  harness.app().setHiddenPrinterIDs({"Beta", "Gamma"});
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->list()->height(), 96);
  harness.settle();

  // A double click adds once and closes at once.
  int listedChanges = 0;
  // Counts changes of the listed printers. If the second click of the double click added the
  // printer again, the count could rise above one.
  auto watch = harness.app().listedPrinterIDsChanged.connect([&] { ++listedChanges; });
  ConfigurationHarness::doubleClick(sheet->rows()[1]);
  harness.settle();
  EXPECT_FALSE(sheet);
  EXPECT_LE(listedChanges, 1);
  // Adding takes the printer's ID out of the hidden set and leaves the others: {Beta, Gamma}
  // becomes {Beta}.
  EXPECT_EQ(harness.app().hiddenPrinterIDs(), std::set<std::string>{"Beta"});
  ASSERT_EQ(harness.list().rows().size(), 2u);
  EXPECT_EQ(harness.list().rows()[1]->nameLabel()->text(), QStringLiteral("Gamma"));
  EXPECT_TRUE(ConfigurationHarness::visible<ui::AddLocalPrinterView>().empty());

  // Opened again, the chosen printer is no longer offered.
  harness.view().presentAdd();
  ASSERT_TRUE(harness.view().addSheet());
  ASSERT_EQ(harness.view().addSheet()->rows().size(), 1u);
  QTest::keyClick(harness.view().addSheet(), Qt::Key_Escape);
  harness.settle();
  EXPECT_FALSE(harness.view().addSheet());
}

TEST(ConfigurationWindow, RemoveAlertOfARenamedLocalPrinterHidesIt) {
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.start();
  // The name contains tags on purpose; the alert's text is expected to carry them exactly as they
  // were typed.
  harness.app().setLocalPrinterNames({{"Alpha", "Büro <b>links</b>"}});

  harness.open();
  // The status loop may have read the list once more meanwhile.
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().size() == 1; }));
  ui::PrinterRow* row = harness.list().rows()[0];
  // A double click on the remove button opens one alert.
  QTest::mouseMove(row);
  // The button is revealed while the pointer is over the row, so the mouse move has to come before
  // the click.
  ASSERT_TRUE(row->removeButton()->isRevealed());
  ConfigurationHarness::doubleClick(row->removeButton());
  QPointer<ui::RemovePrinterAlert> alert = harness.view().removeAlert();
  ASSERT_TRUE(alert);
  // Counts the visible alerts of the whole program. removeAlert() returns a single one and would
  // not give away a second.
  EXPECT_EQ(ConfigurationHarness::visible<ui::RemovePrinterAlert>().size(), 1u);
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->text(), QStringLiteral("Drucker entfernen?"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Büro <b>links</b>\n\nDie Freigaben werden beendet und der Drucker "
                           "wird in Kestrovane ausgeblendet. Bereits übergebene Aufträge können "
                           "weitergedruckt werden. In den Einstellungen kannst du ihn wieder "
                           "anzeigen."));
  EXPECT_EQ(alert->removeButton()->text(), QStringLiteral("Entfernen"));
  EXPECT_EQ(alert->cancelButton()->text(), QStringLiteral("Abbrechen"));

  QTest::mouseClick(alert->removeButton(), Qt::LeftButton);
  harness.settle();
  EXPECT_FALSE(alert) << "the alert goes before the removal ends";
  // The removal goes on after the alert has closed, so the empty list is waited for and not
  // expected at once.
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.list().rows().empty(); }));
  // Removing a local printer is stored as a hidden ID, and that ID is the queue's name, not the
  // name given in the window.
  EXPECT_EQ(settingsFile(harness)["hiddenPrinterIDs"], nlohmann::json::array({"Alpha"}));
  EXPECT_EQ(harness.app().error(), std::nullopt);
  EXPECT_EQ(harness.list().emptyTitle()->text(), QStringLiteral("Keine lokalen Drucker"));
  EXPECT_EQ(harness.list().emptyLine()->text(),
            QStringLiteral("Füge oben einen lokalen Drucker hinzu."));
}

TEST(ConfigurationWindow, RemoveIsDisabledWhileTheModelIsBusy) {
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.start();
  harness.open();
  ui::PrinterRow* row = harness.list().rows().at(0);
  // The model stays busy until releaseBusy(). The action behind it is a join that then fails,
  // which leaves the error checked further down.
  harness.holdBusy();
  // The row's buttons are disabled too; the alert can still come from elsewhere.
  EXPECT_FALSE(row->removeButton()->isEnabled());
  EXPECT_FALSE(row->renameButton()->isEnabled());
  harness.view().presentRemove(row->target());
  QPointer<ui::RemovePrinterAlert> alert = harness.view().removeAlert();
  ASSERT_TRUE(alert);
  EXPECT_FALSE(alert->removeButton()->isEnabled());
  EXPECT_TRUE(alert->cancelButton()->isEnabled());
  harness.releaseBusy();
  // The alert was opened while the model was busy, so its button has to follow the state and not
  // keep the value it had at the start.
  EXPECT_TRUE(alert->removeButton()->isEnabled());
  EXPECT_TRUE(row->removeButton()->isEnabled());
  // The join's failure waits behind the alert.
  EXPECT_TRUE(harness.app().error());
  EXPECT_FALSE(harness.view().errorAlert());
  QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
  harness.settle();
  EXPECT_FALSE(alert);
  EXPECT_TRUE(harness.view().errorAlert());
  EXPECT_EQ(harness.list().rows().size(), 1u) << "cancel removes nothing";
}

TEST(ConfigurationWindow, RenameOfALocalPrinter) {
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.listAll();
  harness.open();
  harness.app().setError("Ein alter Fehler");
  // Held back while the rename sheet is up? It was shown at once (nothing open).
  ASSERT_TRUE(harness.view().errorAlert());
  harness.view().errorAlert()->close();
  harness.settle();
  EXPECT_EQ(harness.app().error(), std::nullopt) << "closing the alert clears the error";

  // A second round, to show that a closed alert does not stop the next error from being shown.
  harness.app().setError("Noch ein alter Fehler");
  harness.view().errorAlert()->close();
  harness.settle();
  ui::PrinterRow* row = harness.list().rows().at(0);
  QTest::mouseClick(row->renameButton(), Qt::LeftButton);
  QPointer<ui::PrinterRenameView> sheet = harness.view().renameSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("Alpha"));
  EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Name in Kestrovane"));
  EXPECT_FALSE(sheet->errorLabel()->isVisible());

  // 120 user-perceived characters (each "e" with a combining mark) pass; 121 do not.
  QString cluster = QString::fromUtf8("e\xCC\x81");
  QString name120 = cluster.repeated(120);
  // The three outer spaces must not count: 123 characters are typed, 120 remain after trimming and
  // the name is accepted.
  sheet->field()->setText(QStringLiteral("  ") + name120 + QStringLiteral(" "));
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  sheet->field()->setText(name120 + cluster);
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  // Spaces alone trim down to an empty name. The tab is refused as well, although the message
  // speaks only of line breaks.
  for (const char* bad : {"", "   ", "Zeile\nZwei", "Tab\tTab"}) {
    sheet->field()->setText(QString::fromUtf8(bad));
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << bad;
  }

  // Return asks the model although "Speichern" is disabled.
  sheet->field()->setText(name120 + cluster);
  // Return takes a way past the disabled button, so the model has to check the name itself; its
  // error is what the sheet then shows.
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.app().error().has_value(); }));
  EXPECT_EQ(*harness.app().error(), nameRule);
  EXPECT_TRUE(sheet);
  EXPECT_TRUE(sheet->errorLabel()->isVisible());
  EXPECT_EQ(sheet->errorLabel()->text(), QString::fromStdString(nameRule));
  EXPECT_EQ(sheet->errorLabel()->palette().color(QPalette::WindowText), ui::errorColor());
  EXPECT_FALSE(harness.view().errorAlert()) << "held back while the rename sheet is up";

  // A good name is taken (trimmed) and the sheet closes; the earlier failure
  // is still in the model and now shown by the window.
  sheet->field()->setText(QStringLiteral("  Büro links "));
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return !sheet; }));
  EXPECT_EQ(settingsFile(harness)["localPrinterNames"]["Alpha"], "Büro links");
  // The row was looked up before the rename and is used again here and below, so this relies on
  // the row being updated in place and not rebuilt.
  EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Büro links"));
  ASSERT_TRUE(harness.view().errorAlert());
  EXPECT_EQ(harness.view().errorAlert()->informativeText(), QString::fromStdString(nameRule));
  QMessageBox* alert = harness.view().errorAlert();
  // Pressing the alert's button has to clear the model's error just as close() did above.
  QTest::mouseClick(alert->buttons().at(0), Qt::LeftButton);
  harness.settle();
  EXPECT_EQ(harness.app().error(), std::nullopt);
  EXPECT_FALSE(harness.view().errorAlert());

  // Opened again it is seeded with the new name; Escape only closes it.
  QTest::mouseClick(row->renameButton(), Qt::LeftButton);
  ASSERT_TRUE(harness.view().renameSheet());
  EXPECT_EQ(harness.view().renameSheet()->field()->text(), QStringLiteral("Büro links"));
  QTest::keyClick(harness.view().renameSheet()->field(), Qt::Key_Escape);
  harness.settle();
  EXPECT_FALSE(harness.view().renameSheet());
}

TEST(ConfigurationWindow, RenameSaveWaitsForTheModel) {
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.start();
  harness.open();
  ui::PrinterRow* row = harness.list().rows().at(0);
  // The sheet is opened before the model becomes busy, so the save button has to change while the
  // sheet is up.
  harness.view().presentRename(row->target());
  QPointer<ui::PrinterRenameView> sheet = harness.view().renameSheet();
  ASSERT_TRUE(sheet);
  harness.holdBusy();
  EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "another action runs";
  // The model refuses while busy, without a word; the sheet stays.
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  harness.settle();
  EXPECT_TRUE(sheet);
  EXPECT_FALSE(sheet->errorLabel()->isVisible());
  harness.releaseBusy();
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  // The join's failure shows in the sheet, not in an alert.
  EXPECT_TRUE(sheet->errorLabel()->isVisible());
  EXPECT_FALSE(harness.view().errorAlert());
  // Picks the first button among the sheet's children, and the checks below need it to close the
  // sheet. A change in the order in which the sheet creates its buttons would make this click hit
  // another one.
  QTest::mouseClick(sheet->findChildren<QPushButton*>().at(0), Qt::LeftButton);
  harness.settle();
  EXPECT_FALSE(sheet);
  EXPECT_TRUE(harness.view().errorAlert()) << "shown once the rename sheet is gone";
}

TEST(ConfigurationWindow, ErrorAlertIsHeldBackOnlyByTheBlockingPresentations) {
  ConfigurationHarness harness({.fileQueues = {"Alpha", "Beta"}, .tab = "server"});
  harness.refreshPrinters();
  // Without a hidden printer there would be nothing to add and presentAdd() would open no sheet.
  harness.app().setHiddenPrinterIDs({"Beta"});
  harness.open();

  // The add sheet does not hold it back.
  harness.view().presentAdd();
  ASSERT_TRUE(harness.view().addSheet());
  harness.app().setError("Fehler A");
  // The alert is expected within setError() itself, with no turn of the event loop in between.
  ASSERT_TRUE(harness.view().errorAlert());
  EXPECT_EQ(harness.view().errorAlert()->windowTitle(), QStringLiteral("Kestrovane"));
  EXPECT_EQ(harness.view().errorAlert()->informativeText(), QStringLiteral("Fehler A"));
  harness.view().errorAlert()->close();
  harness.settle();
  EXPECT_EQ(harness.app().error(), std::nullopt);
  harness.view().addSheet()->dismiss();
  harness.settle();

  // The join sheet does: the alert comes once it is gone.
  QTest::mouseClick(harness.view().clientRoleButton(), Qt::LeftButton);
  ConfigurationHarness::doubleClick(harness.view().joinButton());
  EXPECT_EQ(ConfigurationHarness::visible<ui::JoinPrinterView>().size(), 1u)
      << "a double click opens one sheet";
  harness.app().setError("Fehler B");
  EXPECT_FALSE(harness.view().errorAlert());
  harness.view().joinSheet()->dismiss();
  // The held-back alert appears after the sheet has gone, which needs the event loop to run first.
  harness.settle();
  ASSERT_TRUE(harness.view().errorAlert());
  EXPECT_EQ(harness.view().errorAlert()->informativeText(), QStringLiteral("Fehler B"));
  // A newer text replaces the shown one; the error going away closes it.
  harness.app().setError("Fehler C");
  EXPECT_EQ(harness.view().errorAlert()->informativeText(), QStringLiteral("Fehler C"));
  harness.app().setError(std::nullopt);
  harness.settle();
  EXPECT_FALSE(harness.view().errorAlert());
}

TEST(ConfigurationWindow, IconButtonsSayWhatTheyDo) {
  ConfigurationHarness harness({.fileQueues = {"Alpha"}, .tab = "server"});
  harness.listAll();
  // The given name goes into the accessible names of the row's buttons, so that rows can be told
  // apart by ear; the tooltips stay general.
  harness.app().setLocalPrinterNames({{"Alpha", "Büro"}});
  harness.open();
  auto& view = harness.view();
  struct Case {
    QWidget* widget;
    const char* name;
    const char* help;
  };
  // Looked up after the rename and after open(), so the expected names below already hold "Büro"
  // and not "Alpha".
  ui::PrinterRow* row = harness.list().rows().at(0);
  for (const Case& c : {Case{view.historyButton(), "Verlauf", "Verlauf"},
                        Case{view.settingsButton(), "Einstellungen", "Einstellungen"},
                        Case{row->renameButton(), "Büro umbenennen", "Drucker umbenennen"},
                        Case{row->removeButton(), "Büro entfernen", "Drucker entfernen"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConfigurationHarness::accessibleName(c.widget), QString::fromUtf8(c.name));
    EXPECT_EQ(ConfigurationHarness::accessibleHelp(c.widget), QString::fromUtf8(c.help));
    EXPECT_EQ(c.widget->toolTip(), QString::fromUtf8(c.help));
  }
  EXPECT_EQ(ConfigurationHarness::accessibleName(view.rolePicker()),
            QStringLiteral("Rolle auf diesem Computer"));
  EXPECT_EQ(view.clientRoleButton()->text(), QStringLiteral("Client"));
  EXPECT_EQ(view.serverRoleButton()->text(), QStringLiteral("Druckerserver"));
  QTest::mouseClick(view.historyButton(), Qt::LeftButton);
  QTest::mouseClick(view.settingsButton(), Qt::LeftButton);
  // The harness counts the requests to open each window; one click has to give exactly one.
  EXPECT_EQ(harness.historyOpened, 1);
  EXPECT_EQ(harness.settingsOpened, 1);
}

}  // namespace
}  // namespace kv::test
