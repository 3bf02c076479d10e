// The operations the views call when the user acts. Each turns a failure into
// a text for the views (error, or testResults for a test), never clears error
// itself, and reloads where it changed the engine's state.
#include "app/ModelSupport.h"
#include "records/ConnectionVault.h"
#include "records/PrinterDisplayName.h"
#include "transport/RelayCalls.h"

namespace kv {

namespace {

// Holds a flag of the model for the life of an action, on every way out.
class FlagScope {
 public:
  // The setter runs once with true here and once with false in the destructor, so what it captures
  // must outlive the scope.
  explicit FlagScope(std::function<void(bool)> set) : set_(std::move(set)) { set_(true); }
  ~FlagScope() { set_(false); }
  // A copy would call the setter with false a second time, and clear the flag while the action
  // still runs if it died first.
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::function<void(bool)> set_;
};

}  // namespace

// The endpoints are copied into the closure, so the read does not touch the model wherever offload
// runs it.
asio::awaitable<std::vector<RelayEnrollment>> ApplicationModel::enrollments() {
  auto read = [endpoints = relayEndpoints_] {
    return ConnectionVault::relayEnrollments(endpoints);
  };
  co_return co_await offload(std::move(read), runtime_);
}

// Gives true only when the new name was taken everywhere and the reload has run. A local printer's
// name is kept in localPrinterNames_ and passed on to its shares; a connection's name goes to the
// engine and to the installed queue.
asio::awaitable<bool> ApplicationModel::renamePrinter(PrinterListTarget target, std::string name) {
  // A coroutine lambda reaches its captures through the closure object, so the arguments are moved
  // into it and the closure must live until the coroutine ends.
  auto body = [this, target = std::move(target),
               name = std::move(name)]() -> asio::awaitable<bool> {
    // Tested before the scope is made: a refused action must not construct one, since its
    // destructor would clear the flag of the action that is running. Nothing suspends between the
    // test and the set.
    if (busy_) co_return false;
    FlagScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    std::string trimmed;
    try {
      trimmed = PrinterDisplayName::validate(name);
    } catch (...) {
      setError(userText(std::current_exception()));
      co_return false;
    }

    if (const auto* printer = target.printer()) {
      // Without an engine a local printer can still be renamed; only the local name is stored
      // then. The local copy keeps the whole loop on one engine even if engine_ changes during a
      // suspension.
      if (auto engine = engine_) {
        // The shares as the list stood when the action began.
        for (const auto& share : activeShares(connections_, printer->id)) {
          try {
            co_await engine->renameConnection(share.id, trimmed);
          } catch (...) {
            setError(userText(std::current_exception()));
            co_return false;
          }
        }
      }
      // Reached only after each share accepted the name, so a failed share leaves the local name
      // as it was.
      auto names = localPrinterNames_;
      names[printer->id] = trimmed;
      assignLocalNames(std::move(names));
    } else {
      auto engine = engine_;
      if (!engine) {
        setError(AppText::serviceNotReady);
        co_return false;
      }
      // Refers into target, which the closure owns, so it stays valid across the suspensions below
      // and does not depend on connections_.
      const PrinterConnection& connection = *target.connection();
      // Under the reload lock: no installation of this queue runs meanwhile,
      // and no reload walking an older list restarts the listener.
      auto hold = co_await reloadLock_.acquire();
      // The engine comes first: if it refuses the name, the installed queue has not been touched.
      try {
        co_await engine->renameConnection(connection.id, trimmed);
      } catch (...) {
        setError(userText(std::current_exception()));
        co_return false;
      }
      co_await retireLoopbackPrinter(connection.id);
      // The captured connection still carries the old name, so the installer gets a copy with the
      // new one.
      auto renamed = connection;
      renamed.name = trimmed;
      try {
        co_await installer_->rename(renamed);
      } catch (...) {
        setError(userText(std::current_exception()));
        co_return false;
      }
    }
    // The lock taken for a connection ended with its block, so it is free again when the reload
    // starts.
    co_await reloadHere();
    co_return true;
  };
  return onHome(std::move(body));
}

// Both kinds of target need the engine here. For a local printer the shares are removed and its id
// is hidden, without a call to the installer; for a connection the installed queue and the
// engine's record both go.
asio::awaitable<void> ApplicationModel::removePrinter(PrinterListTarget target) {
  auto body = [this, target = std::move(target)]() -> asio::awaitable<void> {
    if (busy_) co_return;
    FlagScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    auto engine = engine_;
    if (!engine) {
      setError(AppText::serviceNotReady);
      co_return;
    }

    if (const auto* printer = target.printer()) {
      for (const auto& share : activeShares(connections_, printer->id)) {
        try {
          co_await engine->removeConnection(share.id);
        } catch (...) {
          setError(userText(std::current_exception()));
          co_return;
        }
      }
      // Hidden only once its shares are gone; after a failure above, the printer stays visible and
      // the removal can be tried again.
      auto hidden = hiddenPrinterIDs_;
      hidden.insert(printer->id);
      assignHidden(std::move(hidden));
    } else {
      const PrinterConnection& connection = *target.connection();
      // Under the reload lock: an installation suspended in a reload would
      // otherwise complete after the queue was removed.
      auto hold = co_await reloadLock_.acquire();
      // The queue goes first. If that fails, the connection and the installation records are left
      // as they were.
      try {
        co_await installer_->remove(connection);
      } catch (...) {
        setError(userText(std::current_exception()));
        co_return;
      }
      try {
        co_await engine->removeConnection(connection.id);
      } catch (...) {
        // The queue is gone but the connection stays: forget the installation
        // so the next reload puts the queue back.
        setInstalledQueue(connection.id, std::nullopt);
        forgetInstallations(connection.id);
        setError(userText(std::current_exception()));
        co_return;
      }
      // Both removals have succeeded by now, so what the model remembers of this connection's
      // installation can go as well.
      co_await retireLoopbackPrinter(connection.id);
      setInstalledQueue(connection.id, std::nullopt);
      setInstallationError(connection.id, std::nullopt);
      forgetInstallations(connection.id);
    }
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

// Guarded per connection by testing_ instead of busy_: tests of different connections may overlap,
// while a second test of the same one returns at once. The outcome, good or bad, ends up in
// testResults_.
asio::awaitable<void> ApplicationModel::testConnection(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    auto engine = engine_;
    if (!engine || testing_.count(connection.id)) co_return;
    const std::string id = connection.id;
    FlagScope testing([this, id](bool on) {
      // Copied afresh at each call, so that clearing this id keeps the ids other tests added in
      // the meantime.
      auto ids = testing_;
      if (on)
        ids.insert(id);
      else
        ids.erase(id);
      assign(testing_, std::move(ids), testingChanged, Field::testing);
    });
    // The previous result goes before the test starts, so the views do not show it beside a
    // running test.
    auto results = testResults_;
    results.erase(id);
    assign(testResults_, std::move(results), testResultsChanged, Field::testResults);
    std::string text;
    try {
      auto answer = co_await engine->testConnection(id);
      text = answer.queuePresent ? AppText::testConfirmed : AppText::testQueueMissing;
    } catch (...) {
      text = userText(std::current_exception());
    }
    // Read again after the suspension. If a test of B finished while A was waiting, writing back
    // the copy made earlier would drop B's result.
    results = testResults_;
    results[id] = text;
    assign(testResults_, std::move(results), testResultsChanged, Field::testResults);
  };
  return onHome(std::move(body));
}

// The code of the new share is not returned but handed to setInvitation. A call while busy or
// without an engine does nothing and sets no error.
asio::awaitable<void> ApplicationModel::share(LocalPrinter printer, std::string name,
                                              bool readOnly) {
  auto body = [this, printer = std::move(printer), name = std::move(name),
               readOnly]() -> asio::awaitable<void> {
    auto engine = engine_;
    if (busy_ || !engine) co_return;
    FlagScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    try {
      auto relays = co_await enrollments();
      std::string code = co_await engine->createShare(std::move(relays), printer, name, readOnly);
      setInvitation(std::move(code));
    } catch (...) {
      setError(userText(std::current_exception()));
    }
    // Also after a failure: the relay may have been left a room.
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

// Gives true only after the engine has joined and the reload has run. Parsing comes first, so a
// code that does not parse is reported before a relay is contacted.
asio::awaitable<bool> ApplicationModel::join(std::string code) {
  auto body = [this, code = std::move(code)]() -> asio::awaitable<bool> {
    auto engine = engine_;
    if (busy_ || !engine) co_return false;
    FlagScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    try {
      auto invitation = PairingInvitation::parse(code, clock_.now());
      auto relays = co_await enrollments();
      // The token goes only to the relay the stored endpoint names, compared
      // exactly: the invitation is outside input.
      for (const auto& relay : relays) {
        // At most one relay is enrolled with. When none matches, or the match has no token, the
        // join goes ahead without enrolment.
        if (relay.url != invitation.relay || relay.token.empty()) continue;
        co_await RelayCalls::enrollDevice(RelayClient{invitation.relay, relay.token});
        break;
      }
      co_await engine->join(code);
    } catch (...) {
      setError(userText(std::current_exception()));
      co_return false;
    }
    co_await reloadHere();
    co_return true;
  };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::revoke(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    auto engine = engine_;
    if (busy_ || !engine) co_return;
    FlagScope busy([this](bool on) { assign(busy_, on, busyChanged, Field::busy); });
    try {
      co_await engine->revoke(connection.id);
    } catch (...) {
      setError(userText(std::current_exception()));
      co_return;
    }
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

// Does not look at busy_, so the switch also works while another action is running.
asio::awaitable<void> ApplicationModel::setPrintingEnabled(PrinterConnection connection,
                                                           bool enabled) {
  auto body = [this, connection = std::move(connection), enabled]() -> asio::awaitable<void> {
    auto engine = engine_;
    if (!engine) co_return;
    try {
      co_await engine->setPrintingEnabled(connection.id, enabled);
    } catch (...) {
      setError(userText(std::current_exception()));
      co_return;
    }
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

// Needs neither the engine nor busy_ itself: it only drops the record of earlier installations,
// and the reload that follows does the work.
asio::awaitable<void> ApplicationModel::retryInstallation(PrinterConnection connection) {
  auto body = [this, connection = std::move(connection)]() -> asio::awaitable<void> {
    {
      // Not while an installation runs: it would be installed twice at once.
      auto hold = co_await reloadLock_.acquire();
      // The inner block releases the lock before the reload below begins.
      forgetInstallations(connection.id);
    }
    co_await reloadHere();
  };
  return onHome(std::move(body));
}

}  // namespace kv
