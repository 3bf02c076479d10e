// The one object between the views and the rest of the station. It lives on
// the main executor (Qt's event loop in the program, an Asio loop on the main
// thread headless): it creates and owns the print engine, the local printer
// store, the queue installer and one loopback IPP printer per peer
// connection, keeps plain copies of the engine's state for the views, checks
// the relays' health, runs the two periodic loops and carries out every user
// action. It uses no toolkit.
//
//   auto model = kv::ApplicationModel::create({.home = mainExecutor});
//   auto watch = model->errorChanged.connect([&] { showAlert(model->error()); });
//   model->launch(model->start());
//
// Threading: read the fields and call every member on the main executor only.
// Each field has its own change signal, emitted on the main executor right
// after the field changed: never for a write of an equal value, except for
// connections, jobs, capabilities, relays, engine and listeners, which signal
// every write. The asynchronous operations run their bodies on the main
// executor (whoever awaits them) and hold the model until they end; the loops
// hold it only weakly between their passes.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/PrinterListTarget.h"
#include "app/RelayHealth.h"
#include "app/SerialLock.h"
#include "app/Signal.h"
#include "app/SystemPrinterBrowser.h"
#include "base/Clock.h"
#include "base/Runtime.h"
#include "base/SettingsStore.h"
#include "engine/PrintEngine.h"
#include "printing/LocalPrinter.h"
#include "printing/PrinterStore.h"
#include "printing/SystemPrinterInstaller.h"
#include "records/JobDirection.h"
#include "records/PrinterCapability.h"
#include "records/RelayEndpoints.h"
#include "records/TransferModels.h"

namespace kv {

class PrintIPPService;

class ApplicationModel : public std::enable_shared_from_this<ApplicationModel> {
 public:
  struct Options {
    // The main executor; everything of the model happens there.
    asio::any_io_executor home;
    // Wall-clock time for the predicates, the loops' ages and the printer store.
    Clock clock;
    // The per-user settings; nullptr: SettingsStore::standard().
    SettingsStore* settings = nullptr;
    // The built-in relays; absent: RelayEndpoints::all().
    std::optional<std::vector<RelayEndpoint>> relayEndpoints;
    // The print engine's clock, windows and test hooks (its settings default to
    // the model's).
    PrintEngineOptions engine;
    // Tool paths and watchdog of the queue installer.
    SystemPrinterInstaller::Options installer;
    SystemPrinterBrowser::Options printerBrowser;
    // The pause after each pass of the status loop and of the main loop.
    std::chrono::steady_clock::duration loopPause = std::chrono::seconds(2);
    // nullptr: Runtime::shared().
    Runtime* runtime = nullptr;
    // Called on the main executor as soon as the start sequence could not
    // make the engine, with the failure's text, before that text goes to
    // error() and the sequence goes on.
    std::function<void(const std::string&)> engineFailed;
  };

  // The observable fields, for the catch-all signal `changed`.
  enum class Field {
    connections,
    jobs,
    capabilities,
    lastSeen,
    connectionErrors,
    relays,
    error,
    busy,
    invitation,
    initialized,
    hiddenPrinterIDs,
    listedPrinterIDs,
    localPrinterNames,
    installedQueues,
    systemPrinterSetup,
    installationErrors,
    testing,
    testResults,
    installationAttempts,
    engine,
    listeners,
    lastRelayCheck,
    polling,
    statusPolling,
  };

  // Reads the settings (strictly; writes nothing back) and fills every field
  // with its first value. Cannot fail.
  static std::shared_ptr<ApplicationModel> create(Options options);
  ~ApplicationModel();
  ApplicationModel(const ApplicationModel&) = delete;
  ApplicationModel& operator=(const ApplicationModel&) = delete;

  const asio::any_io_executor& executor() const { return home_; }
  const Clock& clock() const { return clock_; }
  SettingsStore& settings() const { return settings_; }

  // ---------------------------------------------------------------------------
  // Observable state. Read on the main executor.

  // This computer's CUPS printers; an observable object of its own.
  PrinterStore& printers() { return *printers_; }
  const PrinterStore& printers() const { return *printers_; }
  // The engine's connections in its order, revoked ones included.
  const std::vector<PrinterConnection>& connections() const { return connections_; }
  // The engine's jobs, newest first.
  const std::vector<StoredPrintJob>& jobs() const { return jobs_; }
  // By connection id: the last capability, the host's last publication time
  // (seconds since 1970), the engine's error text.
  const std::map<std::string, PrinterCapability>& capabilities() const { return capabilities_; }
  const std::map<std::string, double>& lastSeen() const { return lastSeen_; }
  const std::map<std::string, std::string>& connectionErrors() const { return connectionErrors_; }
  // One entry per built-in relay, in their order.
  const std::vector<RelayHealth>& relays() const { return relays_; }
  // The one general error shown to the user; the view clears it.
  const std::optional<std::string>& error() const { return error_; }
  // A rename, removal, share, join or withdrawal is running.
  bool busy() const { return busy_; }
  // The invitation code of the share just made; the view clears it.
  const std::optional<std::string>& invitation() const { return invitation_; }
  // The start sequence has begun.
  bool initialized() const { return initialized_; }
  // Queue names the user removed from the list of local printers.
  const std::set<std::string>& hiddenPrinterIDs() const { return hiddenPrinterIDs_; }
  // Queue names shown in the list; absent until the list was first seeded.
  const std::optional<std::set<std::string>>& listedPrinterIDs() const { return listedPrinterIDs_; }
  // Queue name to the name the user gave the printer here.
  const std::map<std::string, std::string>& localPrinterNames() const { return localPrinterNames_; }
  // By connection id: the CUPS queue installed for a peer connection.
  const std::map<std::string, std::string>& installedQueues() const { return installedQueues_; }
  // Connection ids whose queue must be added once through the system's tool.
  const std::set<std::string>& systemPrinterSetup() const { return systemPrinterSetup_; }
  // By connection id: the listener's or the installation's failure text.
  const std::map<std::string, std::string>& installationErrors() const {
    return installationErrors_;
  }
  // Connection ids with a connection test running, and the last test's text.
  const std::set<std::string>& testing() const { return testing_; }
  const std::map<std::string, std::string>& testResults() const { return testResults_; }

  // Internal state, readable for diagnostics and tests.
  // "<connection id>:<configuration id>" of every installation made or tried.
  const std::set<std::string>& installationAttempts() const { return installationAttempts_; }
  bool hasEngine() const { return static_cast<bool>(engine_); }
  const std::shared_ptr<PrintEngine>& engine() const { return engine_; }
  // By connection id: the loopback IPP printer with its running listener.
  const std::map<std::string, std::shared_ptr<PrintIPPService>>& listeners() const {
    return listeners_;
  }
  // When the last relay check began (seconds since 1970; -infinity before the first).
  double lastRelayCheck() const { return lastRelayCheck_; }
  // The two loops have been started.
  bool polling() const { return polling_; }
  bool statusPolling() const { return statusPolling_; }

  // Writes of the views: clearing the alert and the shown invitation,
  // emptying the hidden printers. The three persisted fields are stored in
  // the settings at once, on every assignment (an absent listedPrinterIDs
  // removes its key); an equal value is stored again but signals nothing.
  void setError(std::optional<std::string> error);
  void setInvitation(std::optional<std::string> invitation);
  void setHiddenPrinterIDs(std::set<std::string> ids);
  void setListedPrinterIDs(std::optional<std::set<std::string>> ids);
  void setLocalPrinterNames(std::map<std::string, std::string> names);

  // ---------------------------------------------------------------------------
  // Change signals, one per field; `changed` follows every one of them.
  Signal<> connectionsChanged;
  Signal<> jobsChanged;
  Signal<> capabilitiesChanged;
  Signal<> lastSeenChanged;
  Signal<> connectionErrorsChanged;
  Signal<> relaysChanged;
  Signal<> errorChanged;
  Signal<> busyChanged;
  Signal<> invitationChanged;
  Signal<> initializedChanged;
  Signal<> hiddenPrinterIDsChanged;
  Signal<> listedPrinterIDsChanged;
  Signal<> localPrinterNamesChanged;
  Signal<> installedQueuesChanged;
  Signal<> systemPrinterSetupChanged;
  Signal<> installationErrorsChanged;
  Signal<> testingChanged;
  Signal<> testResultsChanged;
  Signal<> installationAttemptsChanged;
  Signal<> engineChanged;
  Signal<> listenersChanged;
  Signal<> lastRelayCheckChanged;
  Signal<> pollingChanged;
  Signal<> statusPollingChanged;
  Signal<Field> changed;

  // ---------------------------------------------------------------------------
  // Start, reload, relay health.

  // The one-time start sequence: engine, first reload, first printer listing
  // and seeding, both loops, first relay check. A second call does nothing.
  // A failed engine creation goes to error() and the rest still runs.
  asio::awaitable<void> start();
  // Copies the engine's state, starts the loopback printer of every active peer
  // connection and installs the queues whose host capability has arrived.
  // Reloads run one at a time, in the order they were asked for.
  asio::awaitable<void> reload();
  // Asks every relay's health endpoint at once and records each outcome as it
  // comes; returns at once while a check runs.
  asio::awaitable<void> checkRelays();

  // Opens the system's tool for adding a printer; a failed start goes to
  // error(). Calls the activation hook first.
  void openSystemPrinterBrowser();
  // Brings the application to the front (set by the interface).
  void setActivationHook(std::function<void()> activate);

  // ---------------------------------------------------------------------------
  // The local printer list. None of these suspends or fails.

  // The store's printers without the program's own queues ("Kestrovane_…").
  std::vector<LocalPrinter> localPrinters() const;
  // Those shown in the list, and those offered for adding; together each
  // local printer once, in the store's order.
  std::vector<LocalPrinter> listedLocalPrinters() const;
  std::vector<LocalPrinter> availableLocalPrinters() const;
  // Lists every local printer once, after the first full refresh, when the
  // list was never seeded.
  void seedPrinterList();
  // Shows a printer in the list (and no longer hidden).
  void addLocalPrinter(const LocalPrinter& printer);
  // The user's name for the printer, else its own.
  std::string localName(const LocalPrinter& printer) const;

  // ---------------------------------------------------------------------------
  // Status predicates of the views; they read the clock on every call and
  // signal nothing when only time passes.

  // Some relay was found reachable by its last check.
  bool serviceAvailable() const;
  // Service available, no error of any kind, every active connection fresh.
  bool connectionReady() const;
  JobDirection direction(const StoredPrintJob& job) const;
  // The remote printer of a peer connection, or a local printer, prints now.
  bool remotePrinting(const PrinterConnection& connection) const;
  bool localPrinting(const LocalPrinter& printer) const;
  // The ready light of a remote printer (peer), of a shared local printer (host).
  bool printerReady(const PrinterConnection& connection) const;
  bool localPrinterReady(const LocalPrinter& printer) const;

  // ---------------------------------------------------------------------------
  // User actions. Failures become texts in error() (tests: testResults());
  // none of them throws.

  // True when the new name was taken.
  asio::awaitable<bool> renamePrinter(PrinterListTarget target, std::string name);
  asio::awaitable<void> removePrinter(PrinterListTarget target);
  asio::awaitable<void> testConnection(PrinterConnection connection);
  // The code goes to invitation().
  asio::awaitable<void> share(LocalPrinter printer, std::string name, bool readOnly);
  // The code as the user gave it; true when joined.
  asio::awaitable<bool> join(std::string code);
  // Withdraws a share.
  asio::awaitable<void> revoke(PrinterConnection connection);
  // Pauses (false) or resumes (true) printing of a share.
  asio::awaitable<void> setPrintingEnabled(PrinterConnection connection, bool enabled);
  // Forgets the connection's installations and reloads, so its queue is
  // installed again.
  asio::awaitable<void> retryInstallation(PrinterConnection connection);
  // The name of the connection with that id, else "Entfernter Drucker".
  std::string name(const std::string& connectionID) const;

  // Starts an operation on the main executor without waiting for it (views);
  // done, when given, gets its result there.
  void launch(asio::awaitable<void> operation, std::function<void()> done = {});
  template <class T>
  void launch(asio::awaitable<T> operation, std::function<void(T)> done) {
    asio::co_spawn(home_, std::move(operation),
                   [done = std::move(done)](std::exception_ptr failure, T value) {
                     if (!failure && done) done(std::move(value));
                   });
  }

 private:
  friend class ApplicationModelTestAccess;
  explicit ApplicationModel(Options options);

  struct RelayOutcome {
    bool reachable = false;
    std::string detail;
  };

  // Runs body on the main executor, holding the model until it ends.
  template <class F>
  auto onHome(F body);

  template <class T>
  void assign(T& field, T value, Signal<>& signal, Field which);
  template <class T>
  void assignAlways(T& field, T value, Signal<>& signal, Field which);
  void notify(Signal<>& signal, Field which);

  // Shows the settings store's problem in error(), each text once (again
  // after a write that succeeded).
  void reportSettingsProblem();
  // Writes the settings changes the file has not taken yet (a hand edit that
  // does not parse, a full disk): they reach it as soon as it takes them.
  asio::awaitable<void> writePendingSettings();

  void assignHidden(std::set<std::string> ids);
  void assignListed(std::optional<std::set<std::string>> ids);
  void assignLocalNames(std::map<std::string, std::string> names);

  asio::awaitable<void> startHere();
  // Storage root, spool clean-up, the vault's connection list, the engine.
  asio::awaitable<void> prepareEngine();
  asio::awaitable<void> reloadHere();
  // The reload's walk over the peer connections (under the reload lock).
  asio::awaitable<void> reloadConnections();
  // The loopback IPP printer of a peer connection, listening; and its end.
  asio::awaitable<std::shared_ptr<PrintIPPService>> startLoopbackPrinter(
      PrinterConnection connection);
  asio::awaitable<void> stopLoopbackPrinter(std::shared_ptr<PrintIPPService> service);
  // Takes the connection's loopback printer out of listeners and stops it.
  asio::awaitable<void> retireLoopbackPrinter(std::string connectionID);
  // Drops the connection's installation keys ("<id>:…").
  void forgetInstallations(const std::string& connectionID);
  // One connection's entry in installationErrors and installedQueues (absent:
  // taken out) and its membership of systemPrinterSetup; signalled on change.
  void setInstallationError(const std::string& connectionID, std::optional<std::string> text);
  void setInstalledQueue(const std::string& connectionID, std::optional<std::string> queue);
  void setSystemPrinterSetup(const std::string& connectionID, bool needed);
  // The built-in relays with this device's enrolment tokens (the vault's read
  // runs on a worker).
  asio::awaitable<std::vector<RelayEnrollment>> enrollments();
  asio::awaitable<void> checkRelaysHere();
  static asio::awaitable<RelayOutcome> askRelay(RelayHealth relay);
  void applyRelayOutcome(const std::string& id, RelayOutcome outcome);

  static asio::awaitable<void> statusLoop(std::weak_ptr<ApplicationModel> weak);
  static asio::awaitable<void> mainLoop(std::weak_ptr<ApplicationModel> weak);
  asio::awaitable<void> mainPass();
  template <class F>
  asio::awaitable<void> pass(F body);

  // The host shares of a local printer that are not revoked, in list order.
  std::vector<PrinterConnection> activeShares(const std::vector<PrinterConnection>& connections,
                                              const std::string& printerID) const;
  bool fresh(const std::string& connectionID, double now) const;

  asio::any_io_executor home_;
  Clock clock_;
  SettingsStore& settings_;
  Runtime& runtime_;
  std::vector<RelayEndpoint> relayEndpoints_;
  PrintEngineOptions engineOptions_;
  SystemPrinterBrowser printerBrowser_;
  std::chrono::steady_clock::duration loopPause_;
  std::function<void()> activate_;
  std::function<void(const std::string&)> engineFailed_;
  std::optional<std::string> settingsProblemShown_;
  // Reloads run one at a time (so do the steps of removal and renaming that
  // must not interleave with an installation).
  SerialLock reloadLock_;

  // Fields, in the order of their declaration in the design.
  std::unique_ptr<PrinterStore> printers_;
  std::vector<PrinterConnection> connections_;
  std::vector<StoredPrintJob> jobs_;
  std::map<std::string, PrinterCapability> capabilities_;
  std::map<std::string, double> lastSeen_;
  std::map<std::string, std::string> connectionErrors_;
  std::vector<RelayHealth> relays_;
  std::optional<std::string> error_;
  bool busy_ = false;
  std::optional<std::string> invitation_;
  bool initialized_ = false;
  std::set<std::string> hiddenPrinterIDs_;
  std::optional<std::set<std::string>> listedPrinterIDs_;
  std::map<std::string, std::string> localPrinterNames_;
  std::map<std::string, std::string> installedQueues_;
  std::set<std::string> systemPrinterSetup_;
  std::map<std::string, std::string> installationErrors_;
  std::set<std::string> testing_;
  std::map<std::string, std::string> testResults_;
  std::set<std::string> installationAttempts_;
  std::unique_ptr<SystemPrinterInstaller> installer_;
  std::shared_ptr<PrintEngine> engine_;
  std::map<std::string, std::shared_ptr<PrintIPPService>> listeners_;
  double lastRelayCheck_;
  bool polling_ = false;
  bool statusPolling_ = false;
};

}  // namespace kv
