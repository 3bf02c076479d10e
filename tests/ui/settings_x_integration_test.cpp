// The settings window in a private X session with a private session bus:
// "Quellcodepaket im Dateimanager anzeigen" sends ShowItems with the archive's
// URI to a file manager on that bus (a test service), and without one the
// archive's folder is opened instead; screenshots of the settings with share
// rows and with printer rows, and of the notices sheet with the notices the
// build made (build/test-artifacts/ui).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPushButton>
#include <QScrollArea>
#include <fstream>
#include <memory>

#include "ConnectionRecords.h"
#include "InterfaceHarness.h"
#include "app/ModelTestAccess.h"
#include "fixtures/TempFolder.h"
#include "fixtures/XSession.h"
#include "ui/FileManagerReveal.h"
#include "ui/FormSection.h"
#include "ui/SettingsWindow.h"
#include "ui/ThirdPartyLicenseView.h"

namespace kv::test {

// Drives the real settings widgets over a live X display and D-Bus session bus, both set up once
// before the first test and torn down after the last. The two reveal tests differ in whether a
// ServiceOnBus holds the file manager's name on that bus, so its destructor has to give the name
// back before the next test. The screenshot test puts records straight into the model, builds a
// new window for each state and saves what the widgets paint. Bus replies and loaded texts arrive
// through the event loop, so the tests wait with runUntil instead of checking at once.
class SettingsSession : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("kv-settings-x");
    session_ = std::make_unique<XSession>();
    scope_ = std::make_unique<ScopedEnvironment>();
    // The session's variables and the XDG folders must be in place before the QApplication is
    // made: it connects to the display in its constructor.
    session_->enter(*scope_);
    scope_->set("XDG_CONFIG_HOME", (folder_->path() / "config").string());
    scope_->set("XDG_DATA_HOME", (folder_->path() / "data").string());
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  void TearDown() override {
    // Undone in reverse order: the application goes while its X server still runs, because Qt ends
    // a process whose X connection breaks.
    app_.reset();
    scope_.reset();
    session_.reset();
    folder_.reset();
  }
  // Valid between SetUp and TearDown only; session_ is null outside.
  static XSession& session() { return *instance->session_; }
  static SettingsSession* instance;

 private:
  // QApplication keeps references to argc_ and argv_, so they are members declared before app_ and
  // outlive it. name_ is an array because argv needs writable characters.
  int argc_ = 1;
  char name_[16] = "kv-settings-x";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ScopedEnvironment> scope_;
  std::unique_ptr<QApplication> app_;
};

// Runs during static initialization, so the environment is registered before the tests start.
// googletest owns and deletes it; instance only borrows.
SettingsSession* SettingsSession::instance = [] {
  auto* environment = new SettingsSession;
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}();

// A file manager on the session bus that only records what it was asked to show.
class TestFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  // Filled in step with startupIds: the same index in both belongs to one call.
  std::vector<QStringList> shown;
  std::vector<QString> startupIds;

 public Q_SLOTS:
  // The slot's name and parameter types make up the D-Bus method, here an array of strings and a
  // string. Changing either would leave the caller's ShowItems without a match.
  void ShowItems(const QStringList& uris, const QString& startupId) {
    shown.push_back(uris);
    startupIds.push_back(startupId);
  }
};

namespace {

using namespace std::chrono_literals;
using ui::FileManagerReveal;

// Uses a named connection of its own, apart from QDBusConnection::sessionBus(), so a call from the
// sheet really crosses the bus.
struct ServiceOnBus {
  ServiceOnBus()
      : bus(QDBusConnection::connectToBus(
            QString::fromStdString(SettingsSession::session().busAddress()),
            QStringLiteral("kv-test-file-manager"))) {
    EXPECT_TRUE(bus.isConnected());
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object behind it.
    EXPECT_TRUE(bus.registerObject(QString::fromLatin1(FileManagerReveal::objectPath), &service,
                                   QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(bus.registerService(QString::fromLatin1(FileManagerReveal::service)));
  }
  ~ServiceOnBus() {
    bus.unregisterService(QString::fromLatin1(FileManagerReveal::service));
    bus.unregisterObject(QString::fromLatin1(FileManagerReveal::objectPath));
    // Without this Qt would keep the connection under its name, and a later connectToBus with that
    // name would get the old one back.
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-test-file-manager"));
  }
  TestFileManager service;
  QDBusConnection bus;
};

void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are in the file when
  // write returns.
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(SettingsSession, RevealSendsShowItemsWithTheArchiveUri) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ServiceOnBus fileManager;
  TempFolder folder("kv-reveal");
  // A path that needs encoding in a URI.
  std::filesystem::path archive = folder / "Quell code/Ü#1/ThirdPartySource.tar.gz";
  write(archive, "archive");
  write(folder / "Quell code/Ü#1/ThirdPartyNotices.txt", "Texte\n");

  QWidget window;
  window.show();
  // The sheet's own reveal: the session bus and the file manager on it.
  auto* sheet = new ui::ThirdPartyLicenseView(
      &window, {.resources = ui::ProgramResources({archive.parent_path()})});
  sheet->open();
  // The notices text is the sign that the sheet has finished loading; the button is checked and
  // clicked only after that.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return sheet->notices() == "Texte\n"; }));
  ASSERT_TRUE(sheet->revealButton()->isEnabled());
  QTest::mouseClick(sheet->revealButton(), Qt::LeftButton);
  // Caller and file manager live in this one process, so the loop has to run for the call to reach
  // the slot.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !fileManager.service.shown.empty(); }));
  // The space becomes %20, Ü its two UTF-8 bytes %C3%9C, and # becomes %23, followed by the plain
  // 1. A bare # would start a fragment and cut the path short.
  std::string uri =
      "file://" + folder.path().string() + "/Quell%20code/%C3%9C%231/ThirdPartySource.tar.gz";
  EXPECT_EQ(fileManager.service.shown.front(), QStringList{QString::fromStdString(uri)});
  EXPECT_EQ(fileManager.service.startupIds.front(), QString());
  sheet->dismiss();
}

TEST(SettingsSession, WithoutAFileManagerTheFolderOpens) {
  // A precondition: were the name still held, reveal would have a file manager to ask and the
  // fallback would not be tested.
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QString::fromLatin1(FileManagerReveal::service)));
  TempFolder folder("kv-reveal");
  std::filesystem::path archive = folder / "ThirdPartySource.tar.gz";
  write(archive, "archive");
  std::vector<QUrl> opened;
  FileManagerReveal::reveal(archive,
                            {.openFolder = [&](const QUrl& url) { opened.push_back(url); }});
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return !opened.empty(); }));
  // Exactly one call, with the folder and not the archive in it.
  EXPECT_EQ(opened,
            std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder.path().string()))});

  // No session bus at all: at once.
  opened.clear();
  // No connection was ever made under this name, so it is not connected. The event loop does not
  // run before the check, so reveal itself must call openFolder.
  FileManagerReveal::reveal(archive,
                            {.bus = QDBusConnection(QStringLiteral("kv-no-bus")),
                             .openFolder = [&](const QUrl& url) { opened.push_back(url); }});
  EXPECT_EQ(opened.size(), 1u);
}

void screenshot(QWidget* widget, const std::string& name) {
  // grab paints the widget into a pixmap instead of reading the screen, so windows lying above it
  // don't matter. A failed ASSERT here leaves only this helper; the test goes on, marked as
  // failed.
  QPixmap shot = widget->grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromStdString((XSession::artifacts() / name).string())));
}

// Shows the window scrolled to its connections.
void showConnections(ui::SettingsWindow& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The condition is never true, so the loop runs for the whole 200 ms and layouts settle before
  // scrolling relies on their positions.
  InterfaceHarness::runUntil([] { return false; }, 200ms);
  window.scrollArea()->ensureWidgetVisible(window.view()->connectionsSection(), 0, 0);
  InterfaceHarness::runUntil([] { return false; }, 200ms);
}

TEST(SettingsSession, Screenshots) {
  InterfaceHarness harness;
  harness.settings->setString("senderDisplayName", "Ana Müller");
  ApplicationModelTestAccess access(*harness.model);
  harness.model->setHiddenPrinterIDs({"Laser"});

  PrinterConnection office =
      connectionRecord("0b7e4c2a-1f0d-4d3c-9a51-2c6f1e8d7a01", "Büro-Laser", StationRole::host);
  PrinterConnection hall =
      connectionRecord("1c8f5d3b-2a1e-4e4d-8b62-3d7a2f9e8b02", "Flur-Drucker", StationRole::host);
  hall.readOnly = true;
  // The braced list copies both records, so readOnly has to be set before this line.
  access.connections({office, hall});
  // Errors are keyed by connection id: only the hall row gets one, and the office row shows the
  // plain state beside it.
  access.connectionErrors({{hall.id, "Der Relay-Server ist nicht erreichbar."}});
  {
    ui::SettingsWindow window(*harness.model, {});
    showConnections(window);
    screenshot(&window, "settings-host.png");
  }

  PrinterConnection home =
      connectionRecord("5d2f8e1b-3a4c-4e6f-8b7d-9c0a1b2c3d04", "Zuhause", StationRole::peer);
  PrinterConnection studio =
      connectionRecord("6e3a9f2c-4b5d-4f7a-9c8e-0d1b2c3d4e05", "Studio", StationRole::peer);
  // Replaces the host's records. The first window is already gone, closed by its block, so the
  // next one is built from the new state alone.
  access.connections({home, studio});
  access.connectionErrors({});
  access.testResults({{home.id,
                       "Verbindung bestätigt. Die andere App antwortet und kennt den "
                       "Drucker. Es wurde kein Druckauftrag erstellt."}});
  // One row shows a test result and the other an installation error, so a single picture covers
  // both.
  access.installationErrors({{studio.id, "lpadmin: Der Drucker konnte nicht angelegt werden."}});
  {
    ui::SettingsWindow window(*harness.model, {});
    showConnections(window);
    screenshot(&window, "settings-peer.png");
  }

  // The notices sheet with what the build made for kestrovane.
  ui::SettingsWindow window(
      *harness.model,
      {.notices = {.resources = ui::ProgramResources({KV_BINARY_DIR "/src/share/kestrovane"})}});
  window.resize(700, 520);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.view()->licensesButton()->click();
  ui::ThirdPartyLicenseView* sheet = window.view()->noticesSheet();
  ASSERT_TRUE(sheet);
  // More than 1000 characters tells the built notices from an empty or very short text.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return sheet->notices().size() > 1000; }));
  EXPECT_TRUE(sheet->revealButton()->isEnabled());
  InterfaceHarness::runUntil([] { return false; }, 200ms);
  screenshot(sheet, "settings-notices.png");
  sheet->dismiss();
}

}  // namespace
}  // namespace kv::test

#include "settings_x_integration_test.moc"
