// The settings window on the offscreen platform: its sections in order, the
// update section over the package-managed updater, the sender name and the
// retention as stored in settings.json, the hidden printers, the connection
// rows of both roles (controls, result and error lines, the switch that
// shows only the record) and the connected line that follows the clock.
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "ConnectionRecords.h"
#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "app/DirectUpdater.h"
#include "app/ModelTestAccess.h"
#include "records/PrintSender.h"
#include "ui/Appearance.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/DirectUpdateButton.h"
#include "ui/DirectUpdateSettings.h"
#include "ui/GeneralSettingsSection.h"
#include "ui/SettingsWindow.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

// The host and peer ids are the keys by which tests find rows and file errors, results and
// last-seen times. The revoked id goes into the records alone, so that a row listed for it would
// show up as one too many.
const std::string hostID = "0b7e4c2a-1f0d-4d3c-9a51-2c6f1e8d7a01";
const std::string peerID = "5d2f8e1b-3a4c-4e6f-8b7d-9c0a1b2c3d04";
const std::string revokedID = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c05";

using test::connectionRecord;

// Reads the file itself, not the values held in memory, so a check through it shows that the
// change has already reached the disk. Text that is not JSON makes parse throw and fails the test.
// A missing key reads as null, which equals neither a string nor a number.
nlohmann::json storedSettings(const InterfaceHarness& harness) {
  return nlohmann::json::parse(test::readFile(harness.settings->file()));
}

// Types text the way an input method commits it (whole clusters at once).
void type(QLineEdit* field, const QString& text) {
  QInputMethodEvent commit;
  commit.setCommitString(text);
  // sendEvent delivers before it returns, so the caller can look at the field and at the file in
  // the next line without running the event loop.
  QCoreApplication::sendEvent(field, &commit);
}

// Counts copies of the text, not characters: 130 copies of the emoji cluster below are 130
// clusters but 650 UTF-16 units, as each takes 2 + 1 + 2. A count of zero gives an empty string.
QString repeated(const QString& text, int count) {
  QString result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Shows a settings window over a harness for the length of a scope. The harness, and whatever the
// options point to, must be declared before it, so that the window is destroyed first.
struct SettingsScreen {
  explicit SettingsScreen(InterfaceHarness& harness, AppSettingsView::Options options = {})
      : window(new SettingsWindow(*harness.model, std::move(options))) {
    window->show();
    // The visibility checks depend on this: isVisible() is false for a child as long as its window
    // is not shown. It is an EXPECT because GoogleTest's fatal assertions cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // If the window has been closed and deleted by then, the pointer is null and the delete does
  // nothing.
  ~SettingsScreen() { delete window.data(); }
  // Dereferences the window without a check, so it must not be called once the window is gone.
  AppSettingsView& view() const { return *window->view(); }
  QPointer<SettingsWindow> window;
};

TEST(SettingsWindow, SectionsInOrderWithTheUpdateControlsDisabled) {
  InterfaceHarness harness;
  // Declared before the screen because the options carry a bare pointer to it, which the window
  // must not outlive.
  DirectUpdater updater(std::make_unique<PackageManagedUpdater>(*harness.settings),
                        harness.executor.executor());
  SettingsScreen screen(harness, {.updater = &updater});
  // The condition never holds, so this simply keeps the event loop running for 50 ms. An enabling
  // of the update controls that arrives late would then show in the checks below.
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  EXPECT_EQ(screen.window->windowTitle(), QStringLiteral("Einstellungen"));
  EXPECT_EQ(screen.window->size(), QSize(460, 430));

  AppSettingsView& view = screen.view();
  // Gives null if the layout is of another kind, and the assertion then stops the test before the
  // loop uses it.
  auto* column = qobject_cast<QVBoxLayout*>(view.layout());
  ASSERT_TRUE(column);
  std::vector<QWidget*> order;
  // Spacers and nested layouts have no widget and are passed over. The comparison thus covers the
  // order of the sections and that no other widget stands among them, but not the gaps.
  for (int i = 0; i < column->count(); ++i)
    if (QWidget* widget = column->itemAt(i)->widget()) order.push_back(widget);
  std::vector<QWidget*> expected{view.updateSection(), view.generalSection(),
                                 view.hiddenSection(), view.connectionsSection(),
                                 view.aboutSection(),  view.diagnosisSection()};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(view.updateSection()->header()->text(), QStringLiteral("Softwareupdates"));
  EXPECT_EQ(view.generalSection()->header()->text(), QStringLiteral("Allgemein"));
  EXPECT_EQ(view.hiddenSection()->header(), nullptr);
  EXPECT_EQ(view.connectionsSection()->header()->text(), QStringLiteral("Verbindungen"));
  EXPECT_EQ(view.aboutSection()->header()->text(), QStringLiteral("Über Kestrovane"));
  EXPECT_EQ(view.diagnosisSection()->header()->text(), QStringLiteral("Diagnose"));
  EXPECT_EQ(view.licensesButton()->text(), QStringLiteral("Lizenzen und Quellcode"));
  EXPECT_EQ(view.checkRelaysButton()->text(), QStringLiteral("Verbindung prüfen"));

  // The package manager updates the program: nothing here can check, the texts stay.
  DirectUpdateSettings* updates = view.updateSection();
  EXPECT_EQ(updates->automaticSwitch()->text(), QStringLiteral("Automatisch nach Updates suchen"));
  EXPECT_FALSE(updates->automaticSwitch()->isEnabled());
  EXPECT_FALSE(updates->automaticSwitch()->isChecked());
  EXPECT_EQ(updates->checkButton()->text(), QStringLiteral("Nach Updates suchen …"));
  EXPECT_FALSE(updates->checkButton()->isEnabled());
  EXPECT_EQ(updates->note()->text(),
            QStringLiteral("Neue Versionen werden vor der Installation angezeigt. Laufende "
                           "Druckübertragungen vor einem Neustart abschließen."));
  // The greyed controls say why, in one line.
  ASSERT_TRUE(updates->reason());
  EXPECT_TRUE(updates->reason()->isVisible());
  EXPECT_EQ(updates->reason()->text(),
            QStringLiteral("Updates kommen über die Paketverwaltung des Systems."));
  // Measures the text in the label's own font against the room inside the label, so a longer
  // wording or a narrower window fails here even though the text itself matches.
  EXPECT_LE(updates->reason()->fontMetrics().horizontalAdvance(updates->reason()->text()),
            updates->reason()->contentsRect().width());

  // No connection, no hidden printer: the header alone, no section.
  EXPECT_FALSE(view.hiddenSection()->isVisible());
  EXPECT_TRUE(view.connectionsSection()->isVisible());
  EXPECT_TRUE(view.connectionsSection()->header()->isVisible());
  // The group is hidden on its own while section and header stay visible, which is why the three
  // are checked separately.
  EXPECT_FALSE(view.connectionsSection()->group()->isVisible());
  EXPECT_TRUE(view.rows().empty());
}

// An updater that can check, to show that the section follows the back-end.
class CheckingUpdater : public SoftwareUpdater {
 public:
  void startUpdater() override {}
  // Counting calls, here and in the setter, lets the test tell one call from none or several,
  // which the resulting state alone would not show.
  void checkForUpdates() override { ++checks; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    automatic = on;
    ++writes;
  }
  // Reports true during the registration itself and keeps the observer, so the test can later play
  // the updater's part by calling canCheck(false). Just one observer is held; a second
  // registration would replace the first.
  void observeCanCheck(std::function<void(bool)> observer) override {
    canCheck = std::move(observer);
    canCheck(true);
  }
  std::function<void(bool)> canCheck;
  // Starts as on, the opposite of what the package-managed case shows, so a switch that is checked
  // must have taken its state from the updater.
  bool automatic = true;
  int checks = 0;
  int writes = 0;
};

TEST(SettingsWindow, UpdateControlsFollowAnUpdaterThatCanCheck) {
  InterfaceHarness harness;
  auto backEnd = std::make_unique<CheckingUpdater>();
  // Taken before the move, because backEnd is null afterwards. The object itself stays where it
  // is, so the reference still reaches its counters once the wrapper owns it.
  CheckingUpdater& updater = *backEnd;
  DirectUpdater wrapper(std::move(backEnd), harness.executor.executor());
  DirectUpdateSettings section(&wrapper);
  // The updater's report travels through the wrapper and its executor, so the enabled state is
  // waited for instead of being read right after construction.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return section.checkButton()->isEnabled(); }));
  EXPECT_TRUE(section.automaticSwitch()->isEnabled());
  EXPECT_TRUE(section.automaticSwitch()->isChecked());
  section.checkButton()->click();
  EXPECT_EQ(updater.checks, 1);
  section.automaticSwitch()->click();
  EXPECT_FALSE(wrapper.automaticallyChecksForUpdates());
  // Exactly one write: the click caused it, and taking over the initial state did not write that
  // state back to the updater.
  EXPECT_EQ(updater.writes, 1);
  // This section stands alone and is never shown, so isVisible() would be false whatever its
  // state. isHidden() tells whether the line itself was hidden.
  EXPECT_TRUE(section.reason()->isHidden()) << "nothing greyed, nothing to explain";
  // Withdraws the permission after it was given, to show that the controls and the reason follow
  // in this direction too.
  updater.canCheck(false);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !section.checkButton()->isEnabled(); }));
  EXPECT_FALSE(section.automaticSwitch()->isEnabled());
  EXPECT_FALSE(section.reason()->isHidden());
}

TEST(SettingsWindow, SenderNameIsStoredAsTypedAndTidiedOnReturn) {
  const QString zwj = QString::fromUtf8("👩‍💻");  // one cluster: three code points with ZWJ
  // A letter and a combining accent: two code points that count as one cluster, as the limit is
  // 120 clusters. Of 125 of them and a blank, 120 whole pairs remain, and no accent is cut from
  // its letter.
  const QString accent = QString::fromUtf8("e\u0301");
  // Each case runs through both stages: typed is what the file must hold at once, stored what file
  // and field must hold after Return. Among the blanks removed at the ends are the em space
  // (U+2003) and the no-break space (U+00A0), while the double blank inside "Ana  Müller" stays.
  struct Case {
    const char* what;
    QString typed;
    QString stored;  // after Return
  } cases[] = {
      {"blanks around", QStringLiteral("  Ana  "), QStringLiteral("Ana")},
      {"only blanks", QString::fromUtf8("  \u2003 "), QString()},
      {"130 emoji clusters", repeated(zwj, 130), repeated(zwj, 120)},
      {"combining marks", repeated(accent, 125) + QStringLiteral(" "), repeated(accent, 120)},
      {"inner blanks stay", QString::fromUtf8(" Ana  Müller\u00a0"),
       QString::fromUtf8("Ana  Müller")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so that no name stored by the case before can satisfy a check.
    InterfaceHarness harness;
    SettingsScreen screen(harness);
    QLineEdit* field = screen.view().generalSection()->senderField();
    // An untouched field already shows the account's full name, and the typed text would be added
    // to it.
    field->clear();
    type(field, c.typed);
    // Every keystroke is stored as it is, before any Return.
    EXPECT_EQ(storedSettings(harness)["senderDisplayName"], c.typed.toStdString());
    QTest::keyClick(field, Qt::Key_Return);
    // For the case of blanks alone this expects an empty string in the file. A removed key would
    // read as null and fail.
    EXPECT_EQ(storedSettings(harness)["senderDisplayName"], c.stored.toStdString());
    EXPECT_EQ(field->text(), c.stored);
  }
}

TEST(SettingsWindow, SenderNameShowsTheFullNameUntilOneIsStoredAndFollowsTheSetting) {
  InterfaceHarness harness;
  SettingsScreen screen(harness);
  QLineEdit* field = screen.view().generalSection()->senderField();
  // Comes from the account that runs the test, so the expected text is computed from it. An
  // account without a full name gives an empty field.
  auto fullName = PrintSenderSources::system().fullName();
  EXPECT_EQ(field->text(), QString::fromStdString(fullName.value_or("")));
  EXPECT_FALSE(harness.settings->contains("senderDisplayName")) << "showing stores nothing";
  // Closing the window does not tidy a name typed without Return.
  type(field, QStringLiteral(" Bo "));
  // The text is inserted behind the name already shown: with the full name "Ana" the file must
  // hold "Ana Bo " with its last blank, as no Return was pressed.
  std::string typed = fullName.value_or("") + " Bo ";
  screen.window->close();
  // The pointer becomes null when the closed window is deleted, so anything stored on closing or
  // destruction is already in the file that is read next.
  InterfaceHarness::runUntil([&] { return !screen.window; });
  EXPECT_EQ(storedSettings(harness)["senderDisplayName"], typed);

  // Another writer's value appears in an open window.
  SettingsScreen again(harness);
  QLineEdit* second = again.view().generalSection()->senderField();
  EXPECT_EQ(second->text(), QString::fromStdString(typed));
  // Goes through the settings object and not the field, so the new text can only come from the
  // window observing the setting.
  harness.settings->setString("senderDisplayName", "Carla");
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return second->text() == "Carla"; }));
}

TEST(SettingsWindow, RetentionOffersThreeChoicesAndStoresTheChosenOne) {
  InterfaceHarness harness;
  SettingsScreen screen(harness);
  QComboBox* picker = screen.view().generalSection()->retentionPicker();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), QStringLiteral("7 Tage"));
  EXPECT_EQ(picker->itemText(1), QStringLiteral("30 Tage"));
  EXPECT_EQ(picker->itemText(2), QStringLiteral("90 Tage"));
  EXPECT_EQ(picker->currentText(), QStringLiteral("30 Tage")) << "absent means 30";
  EXPECT_FALSE(harness.settings->contains("historyRetentionDays"));

  struct Choice {
    int index;
    int days;
  } choices[] = {{0, 7}, {2, 90}, {1, 30}};
  for (const Choice& choice : choices) {
    picker->setCurrentIndex(choice.index);
    // Qt emits activated() for a choice by the user, not for setCurrentIndex(), so the test emits
    // it to stand for the click. The loop ends with 30 to show that the default, too, is written
    // once it is chosen.
    Q_EMIT picker->activated(choice.index);
    EXPECT_EQ(storedSettings(harness)["historyRetentionDays"], choice.days);
  }
  // What others store is shown: 0 is 30, a value not offered shows no choice.
  harness.settings->setInteger("historyRetentionDays", 0);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return picker->currentIndex() == 1; }));
  // 14 matches none of 7, 30 and 90, so the index becomes -1 rather than that of a near value. The
  // 90 that follows shows that the picker finds its way back from there to index 2.
  harness.settings->setInteger("historyRetentionDays", 14);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return picker->currentIndex() == -1; }));
  harness.settings->setInteger("historyRetentionDays", 90);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return picker->currentIndex() == 2; }));
}

TEST(SettingsWindow, HiddenPrintersSectionShowsWhileSomeAreHiddenAndGoesOnItsClick) {
  InterfaceHarness harness;
  SettingsScreen screen(harness);
  AppSettingsView& view = screen.view();
  EXPECT_FALSE(view.hiddenSection()->isVisible());
  // The section is checked in the next line without a wait: the model has to give notice within
  // this call.
  harness.model->setHiddenPrinterIDs({"Laser", "Office"});
  EXPECT_TRUE(view.hiddenSection()->isVisible());
  EXPECT_EQ(view.showHiddenButton()->text(),
            QStringLiteral("Ausgeblendete Drucker wieder anzeigen"));
  QTest::mouseClick(view.showHiddenButton(), Qt::LeftButton);
  EXPECT_TRUE(harness.model->hiddenPrinterIDs().empty());
  // The key stays in the file with an empty list; a removed key would read as null and fail.
  EXPECT_EQ(storedSettings(harness)["hiddenPrinterIDs"], nlohmann::json::array());
  EXPECT_FALSE(view.hiddenSection()->isVisible());
}

// A window over three connections, a host, a revoked host and a peer. They are set after the
// window is open, so the rows come about through the model's notices. The members are built in the
// order of their declaration: the model must exist before access and screen, and it outlives them.
struct RowsFixture {
  RowsFixture() : access(*harness.model), screen(harness) {
    PrinterConnection host = connectionRecord(hostID, "Büro-Laser", StationRole::host);
    PrinterConnection revoked = connectionRecord(revokedID, "Alt", StationRole::host);
    revoked.revoked = true;
    PrinterConnection peer = connectionRecord(peerID, "Zuhause", StationRole::peer);
    setConnections({host, revoked, peer});
  }
  // Puts the records into the model directly and then emits both signals by hand, in place of the
  // model's own reload. The list replaces the earlier one, so a connection left out of it is gone.
  void setConnections(std::vector<PrinterConnection> connections) {
    access.connections(std::move(connections));
    harness.model->connectionsChanged.emit();
    harness.model->changed.emit(ApplicationModel::Field::connections);
  }
  // Set the value through access first, then call this: the window reads the model when the notice
  // arrives.
  void notify(ApplicationModel::Field field) { harness.model->changed.emit(field); }
  // Null for an id without a row, such as that of a revoked connection.
  ConnectionSettingsRow* row(const std::string& id) { return screen.view().row(id); }

  InterfaceHarness harness;
  ApplicationModelTestAccess access;
  SettingsScreen screen;
};

TEST(SettingsWindow, RowsPerRoleWithExactlyTheirControls) {
  RowsFixture f;
  AppSettingsView& view = f.screen.view();
  ASSERT_EQ(view.rows().size(), 2u) << "the revoked connection is never listed";
  ConnectionSettingsRow* host = view.rows()[0];
  ConnectionSettingsRow* peer = view.rows()[1];
  EXPECT_EQ(host->connectionID(), hostID);
  EXPECT_EQ(peer->connectionID(), peerID);
  EXPECT_TRUE(view.connectionsSection()->group()->isVisible());

  EXPECT_EQ(host->nameLabel()->text(), QStringLiteral("Büro-Laser"));
  EXPECT_TRUE(host->acceptSwitch()->isVisible());
  EXPECT_EQ(host->acceptSwitch()->text(), QStringLiteral("Druckaufträge annehmen"));
  EXPECT_TRUE(host->acceptSwitch()->isChecked()) << "readOnly absent: accepting";
  EXPECT_TRUE(host->revokeButton()->isVisible());
  EXPECT_EQ(host->revokeButton()->text(), QStringLiteral("Freigabe widerrufen"));
  // A row has the control objects of both roles and hides those that do not apply, so these
  // pointers can be used for either role. The list names QWidget* because labels and buttons have
  // no common type that the loop could deduce.
  for (QWidget* absent : std::initializer_list<QWidget*>{
           host->testButton(), host->testResult(), host->installationError(), host->retryButton(),
           host->connectionError()})
    EXPECT_FALSE(absent->isVisible());

  EXPECT_EQ(peer->nameLabel()->text(), QStringLiteral("Zuhause"));
  EXPECT_TRUE(peer->testButton()->isVisible());
  EXPECT_EQ(peer->testButton()->text(), QStringLiteral("Verbindung ohne Drucken prüfen"));
  EXPECT_TRUE(peer->testButton()->isEnabled());
  for (QWidget* absent : std::initializer_list<QWidget*>{
           peer->acceptSwitch(), peer->revokeButton(), peer->testResult(),
           peer->installationError(), peer->retryButton(), peer->connectionError()})
    EXPECT_FALSE(absent->isVisible());

  // Results, failures and errors appear as the model gets them.
  f.access.installationErrors({{peerID, "Die Druckwarteschlange konnte nicht angelegt werden."},
                               {hostID, "ignored for a share"}});
  f.access.connectionErrors({{hostID, "Relay nicht erreichbar."}, {peerID, "Zeitüberschreitung."}});
  // Just this one field is announced, yet the connection errors set above are expected as well: a
  // notice makes the row read its whole state again.
  f.notify(ApplicationModel::Field::installationErrors);
  EXPECT_TRUE(peer->installationError()->isVisible());
  EXPECT_EQ(peer->installationError()->text(),
            QStringLiteral("Die Druckwarteschlange konnte nicht angelegt werden."));
  EXPECT_EQ(peer->installationError()->palette().color(QPalette::WindowText), warningColor());
  EXPECT_TRUE(peer->retryButton()->isVisible());
  EXPECT_EQ(peer->retryButton()->text(), QStringLiteral("Druckereinrichtung wiederholen"));
  // The model does hold an installation error under the host's id, so it is the role that keeps
  // the line and the retry button hidden.
  EXPECT_FALSE(host->installationError()->isVisible());
  EXPECT_FALSE(host->retryButton()->isVisible());
  EXPECT_TRUE(host->connectionError()->isVisible());
  EXPECT_EQ(host->connectionError()->text(), QStringLiteral("Relay nicht erreichbar."));
  EXPECT_EQ(peer->connectionError()->text(), QStringLiteral("Zeitüberschreitung."));

  // A revoked share's row goes; order follows the model.
  PrinterConnection second =
      connectionRecord("9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e06", "Flur", StationRole::host);
  PrinterConnection gone = connectionRecord(hostID, "Büro-Laser", StationRole::host);
  gone.revoked = true;
  f.setConnections({second, connectionRecord(peerID, "Zuhause", StationRole::peer), gone});
  ASSERT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.rows()[0]->nameLabel()->text(), QStringLiteral("Flur"));
  // Compares the widget's address, so a row rebuilt with the same content would fail. Pointers
  // taken earlier stay usable only for connections that are still listed; the one to the host row
  // must not be used from here on.
  EXPECT_EQ(view.rows()[1], peer) << "updated in place, not made anew";
  EXPECT_EQ(view.row(hostID), nullptr);
}

TEST(SettingsWindow, SwitchShowsOnlyTheRecord) {
  RowsFixture f;
  QCheckBox* accept = f.row(hostID)->acceptSwitch();
  ASSERT_TRUE(accept->isChecked());
  // Without an engine the model changes nothing: the click does not move it.
  QTest::mouseClick(accept, Qt::LeftButton);
  EXPECT_TRUE(accept->isChecked());
  // Gives a change that arrives late 100 ms to show itself before the switch is checked again.
  InterfaceHarness::runUntil([] { return false; }, 100ms);
  EXPECT_TRUE(accept->isChecked());
  // The reloaded record moves it.
  PrinterConnection paused = connectionRecord(hostID, "Büro-Laser", StationRole::host);
  paused.readOnly = true;
  f.setConnections({paused, connectionRecord(peerID, "Zuhause", StationRole::peer)});
  EXPECT_FALSE(f.row(hostID)->acceptSwitch()->isChecked());
  // The same click from the other side: with the pause on record, it must not switch the share on.
  QTest::mouseClick(accept, Qt::LeftButton);
  EXPECT_FALSE(accept->isChecked());
  paused.readOnly = false;
  f.setConnections({paused, connectionRecord(peerID, "Zuhause", StationRole::peer)});
  EXPECT_TRUE(accept->isChecked()) << "false counts as accepting";
}

TEST(SettingsWindow, BusyDisablesRevokeAndATestDisablesItsButton) {
  RowsFixture f;
  ConnectionSettingsRow* host = f.row(hostID);
  ConnectionSettingsRow* peer = f.row(peerID);
  f.access.busy(true);
  f.notify(ApplicationModel::Field::busy);
  EXPECT_FALSE(host->revokeButton()->isEnabled());
  EXPECT_TRUE(host->acceptSwitch()->isEnabled()) << "the switch is never disabled";
  f.access.busy(false);
  f.notify(ApplicationModel::Field::busy);
  EXPECT_TRUE(host->revokeButton()->isEnabled());

  f.access.testing({peerID});
  f.notify(ApplicationModel::Field::testing);
  EXPECT_FALSE(peer->testButton()->isEnabled());
  // No result has been stored yet, so a running test alone must not bring up an empty line.
  EXPECT_FALSE(peer->testResult()->isVisible());
  f.access.testing({});
  f.access.testResults({{peerID,
                         "Verbindung bestätigt. Die andere App antwortet und kennt den "
                         "Drucker. Es wurde kein Druckauftrag erstellt."}});
  // The end of the test is not announced as a field of its own. This notice must be enough both to
  // show the result and to enable the button again.
  f.notify(ApplicationModel::Field::testResults);
  EXPECT_TRUE(peer->testButton()->isEnabled());
  EXPECT_TRUE(peer->testResult()->isVisible());
  EXPECT_EQ(peer->testResult()->text().toStdString(),
            "Verbindung bestätigt. Die andere App antwortet und kennt den Drucker. Es wurde kein "
            "Druckauftrag erstellt.");
}

TEST(SettingsWindow, ConnectedLineFollowsTheModelAndTheClock) {
  // Time stands still unless the test advances it, so the ages below are exact however slowly the
  // test runs. It is declared first because the harness works with its clock.
  ManualClock clock(1'800'000'000.0);
  InterfaceHarness harness({{"print1", ""}}, clock.clock());
  ApplicationModelTestAccess access(*harness.model);
  // A short interval, in real time, so that the window looks at the clock again soon after it was
  // advanced.
  SettingsScreen screen(harness, {.statusInterval = 50ms});
  QLabel* status = screen.view().statusLine();
  const QString waiting = QStringLiteral("Kestrovane wartet auf eine Verbindung.");
  const QString connected = QStringLiteral("Kestrovane ist verbunden.");
  EXPECT_EQ(status->text(), waiting);

  access.reachable({true});
  access.connections({connectionRecord(peerID, "Zuhause", StationRole::peer)});
  // The peer was seen 44 s ago, which still counts as connected. The advance of 1.5 s makes it
  // 45.5 s, which no longer does, so the limit lies between the two.
  access.lastSeen({{peerID, clock.now() - 44.0}});
  harness.model->changed.emit(ApplicationModel::Field::relays);
  EXPECT_EQ(status->text(), connected);
  // Only time passes: the window's own timer sees the connection go stale.
  clock.advance(1.5);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return status->text() == waiting; }, 5s));

  // While a check runs the button is disabled.
  auto relays = harness.model->relays();
  relays[0].checking = true;
  access.relays(relays);
  harness.model->changed.emit(ApplicationModel::Field::relays);
  EXPECT_FALSE(screen.view().checkRelaysButton()->isEnabled());
  relays[0].checking = false;
  access.relays(relays);
  harness.model->changed.emit(ApplicationModel::Field::relays);
  EXPECT_TRUE(screen.view().checkRelaysButton()->isEnabled());
}

TEST(SettingsWindow, ALongFormScrolls) {
  RowsFixture f;
  std::vector<PrinterConnection> many;
  // Eight rows that alternate between host, for even numbers, and peer, for odd ones, so that both
  // layouts add to the height.
  for (int i = 0; i < 8; ++i) {
    char id[40];
    // The fixed part has 24 characters and the number is padded to 12, which makes 36 and a
    // terminator and fits the 40. The ids must differ, since rows are found by them.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    many.push_back(connectionRecord(id, "Drucker " + std::to_string(i),
                                    i % 2 ? StationRole::peer : StationRole::host));
  }
  f.setConnections(many);
  QScrollArea* scroll = f.screen.window->scrollArea();
  // The range of the scroll bar is known only after the new rows have been laid out in the event
  // loop, so it is waited for.
  ASSERT_TRUE(
      InterfaceHarness::runUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
  // A maximum of 0 means that there is nothing to scroll sideways: the rows keep within the width
  // of the window.
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace kv::ui
