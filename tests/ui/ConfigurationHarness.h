// The configuration window over a real model for the interface tests: a
// private cupsd (file queues), a private home with an in-memory vault, the
// model on the Qt main executor and the window itself, plus helpers to find
// the sheets and alerts it opens and to keep the model busy on purpose.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceHarness.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"
#include "ui/ConfigurationView.h"
#include "ui/ConfigurationWindow.h"
#include "ui/PrinterList.h"

namespace kv::test {

// A TCP port that takes connections (the kernel's backlog) but never answers:
// a request to it hangs until close() resets it.
class SilentServer {
 public:
  SilentServer() {
    // Not inherited: a child (cupsd) holding it would keep it open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct ConfigurationHarness {
  static constexpr std::chrono::milliseconds loopPause{100};

  struct Options {
    std::vector<std::string> fileQueues;
    // Stored before the window is made.
    std::optional<std::string> tab;
    std::string settingsJson;
    Clock clock;
    // A real relay as "print1" (its test enrolment token stored); the silent
    // port is then "print2".
    std::string relay;
    // The queue installer's lpadmin (tests slow it down).
    std::string lpadmin;
  };

  explicit ConfigurationHarness(Options options = {})
      : cups(&startCups(options.fileQueues)),
        home(std::make_unique<VaultHome>()),
        store(std::make_shared<MemorySecretStore>()),
        model(std::make_unique<InterfaceHarness>(
            options.relay.empty()
                ? std::vector<RelayEndpoint>{{"print1", silent.url()}}
                : std::vector<RelayEndpoint>{{"print1", options.relay}, {"print2", silent.url()}},
            options.clock, [lpadmin = options.lpadmin](ApplicationModel::Options& model) {
              model.loopPause = loopPause;
              if (!lpadmin.empty()) model.installer.lpadmin = lpadmin;
              // No traffic leaves the machine: no STUN server.
              model.engine.direct.stunServer.clear();
            })) {
    ConnectionVault::useStore(store);
    ConnectionVault::EnrollmentTokens tokens{{"print1", std::string(40, 't')}};
    if (!options.relay.empty())
      tokens = {{"print1", RelayProcess::testEnrollmentToken()}, {"print2", std::string(40, 't')}};
    ConnectionVault::write(tokens, ConnectionVault::relayEnrollmentAccount);
    if (options.tab) model->settings->setString(ui::selectedStationTabKey, *options.tab);
  }
  ~ConfigurationHarness() {
    window.reset();
    settle();
    // Ends every request still waiting at the silent relay.
    silent.close();
    runUntil([&] {
      for (const auto& relay : app().relays())
        if (relay.checking) return false;
      return joinDone;
    });
    // The model's tasks post to the main executor until they end: keep it
    // until the model is gone and its loops have woken once more to see that.
    std::weak_ptr<ApplicationModel> gone = model->model;
    model->model.reset();
    runUntil([&] { return gone.expired(); });
    runUntil([] { return false; }, loopPause * 3);
    model.reset();
    ConnectionVault::useStore(nullptr);
  }

  // One cupsd for the whole test program: libcups keeps the scheduler's
  // address per thread, and the shared worker threads outlive each test.
  // It is stopped when the program exits, so its cupsd, printers and folder
  // do not outlive the test program.
  static CupsFixture& sharedCups() {
    static CupsFixture* fixture = [] {
      auto* made = new CupsFixture();
      made->start();
      made->exportToProcess();
      std::atexit([] { sharedCups().stop(); });
      return made;
    }();
    return *fixture;
  }

  // Leaves exactly the given file queues in the shared cupsd.
  static CupsFixture& startCups(const std::vector<std::string>& queues) {
    CupsFixture& fixture = sharedCups();
    fixture.exportToProcess();
    std::set<std::string> present;
    for (const auto& printer : LocalPrinter::read()) {
      if (std::count(queues.begin(), queues.end(), printer.id))
        present.insert(printer.id);
      else
        fixture.lpadmin({"-x", printer.id});
    }
    for (const auto& queue : queues)
      if (!present.count(queue)) fixture.addFileQueue(queue);
    // cupsd may list a queue just made a moment later; the model's first
    // listing (and its seeding) must see them all.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t found = 0;
      try {
        for (const auto& printer : LocalPrinter::read())
          found += std::count(queues.begin(), queues.end(), printer.id);
      } catch (...) {
      }
      if (found == queues.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fixture;
  }

  ApplicationModel& app() { return *model->model; }

  // The model's start: engine, first listing and seeding, loops. Not waited
  // for to its end: its relay check stays at the silent relay until that closes.
  void start() {
    app().launch(app().start());
    ASSERT_TRUE(runUntil([&] { return app().hasEngine() && app().polling(); }));
  }
  // A full refresh of the local printers.
  void refreshPrinters() { model->await(app().printers().refresh()); }
  // Status refreshes (the model's status loop does them) until the store
  // lists the queue: cupsd may answer with the older list for a moment.
  void waitForPrinter(const std::string& queue) {
    auto listed = [&] {
      for (const auto& printer : app().printers().printers())
        if (printer.id == queue) return true;
      return false;
    };
    for (int i = 0; i < 100 && !listed(); ++i) {
      model->await(app().printers().refreshStatus());
      if (!listed()) QTest::qWait(50);
    }
    ASSERT_TRUE(listed()) << queue;
  }
  // Lists every local printer.
  void listAll() {
    refreshPrinters();
    app().seedPrinterList();
    for (const auto& printer : app().availableLocalPrinters()) app().addLocalPrinter(printer);
  }

  ui::ConfigurationWindow& open() {
    window = std::make_unique<ui::ConfigurationWindow>(app(), actions());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }
  ui::ConfigurationView& view() { return *window->view(); }
  ui::PrinterList& list() { return *view().printerList(); }

  ui::SceneActions actions() {
    return {[] {}, [this] { ++historyOpened; }, [this] { ++settingsOpened; }, [] {}};
  }

  // Lets closed sheets go (deferred deletion) and queued work run.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
  static bool runUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return InterfaceHarness::runUntil(done, timeout);
  }

  // A double click as the desktop delivers it: press, release, a press that
  // arrives as a double click, release (each to the widget directly, as if
  // nothing the first click opened were in the way).
  static void doubleClick(QWidget* widget) {
    QPointer<QWidget> target(widget);
    QPoint center = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, center);
    if (!target) return;
    QMouseEvent twice(QEvent::MouseButtonDblClick, center, widget->mapToGlobal(center),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &twice);
    if (!target) return;
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, center);
  }

  // The visible top-level widgets of type T.
  template <class T>
  static std::vector<T*> visible() {
    std::vector<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* typed = qobject_cast<T*>(widget); typed && typed->isVisible())
        found.push_back(typed);
    }
    return found;
  }

  // Keeps the model busy: a join whose enrolment request goes to the silent
  // relay and hangs there until release().
  void holdBusy() {
    PairingInvitation invitation;
    invitation.relay = silent.url();
    invitation.room = "0b8f2a11-52c6-4c55-9a53-4b1f3d0e8f1e";
    invitation.invitation = "claim";
    invitation.key = Bytes(32, 7);
    invitation.name = "Warteschleife";
    invitation.expires = app().clock().now() + 600;
    joinDone = false;
    app().launch<bool>(app().join(invitation.code()), [this](bool) { joinDone = true; });
    ASSERT_TRUE(runUntil([&] { return app().busy(); }));
  }
  // Ends the held join (it fails, leaving its error in the model).
  void releaseBusy() {
    silent.close();
    ASSERT_TRUE(runUntil([&] { return joinDone && !app().busy(); }, std::chrono::seconds(60)));
  }

  static QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
  }
  static QString accessibleHelp(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Description) : QString();
  }

  SilentServer silent;
  CupsFixture* cups;
  std::unique_ptr<VaultHome> home;
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<InterfaceHarness> model;
  std::unique_ptr<ui::ConfigurationWindow> window;
  int historyOpened = 0;
  int settingsOpened = 0;
  bool joinDone = true;
};

}  // namespace kv::test
