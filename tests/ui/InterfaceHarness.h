// A model on the Qt main executor of an interface test, with its own settings
// file and the relays the test names, and the scenes over it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationModel.h"
#include "base/SettingsStore.h"
#include "fixtures/TempFolder.h"
#include "ui/KestrovaneInterface.h"
#include "ui/QtMainExecutor.h"

namespace kv::test {

struct InterfaceHarness {
  // adjust, when given, changes the model's options last (loop pauses, engine
  // deadlines …).
  explicit InterfaceHarness(std::vector<RelayEndpoint> relays = {{"print1", ""}},
                            Clock clock = Clock(),
                            std::function<void(ApplicationModel::Options&)> adjust = {})
      : folder("kv-ui-model"),
        settings(std::make_unique<SettingsStore>(folder / "config/Kestrovane/settings.json")) {
    executor.attach();
    ApplicationModel::Options options;
    options.home = executor.executor();
    options.clock = std::move(clock);
    options.settings = settings.get();
    options.relayEndpoints = std::move(relays);
    if (adjust) adjust(options);
    model = ApplicationModel::create(options);
  }
  ~InterfaceHarness() {
    scenes.reset();
    model.reset();
    executor.detach();
    // Tasks already handed to Qt (an action a click started) run now;
    // whatever they post next is dropped.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  ui::KestrovaneInterface& makeScenes(ui::KestrovaneInterface::Options options) {
    scenes = std::make_unique<ui::KestrovaneInterface>(model, options);
    return *scenes;
  }

  // Runs the event loop until done holds (false when the time ran out).
  static bool runUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QTest::qWait(5);
    }
    return true;
  }

  // Runs a model operation on the main executor to its end.
  template <class Awaitable>
  void await(Awaitable operation) {
    bool finished = false;
    model->launch(std::move(operation), [&] { finished = true; });
    ASSERT_TRUE(runUntil([&] { return finished; }, std::chrono::seconds(60)));
  }

  TempFolder folder;
  std::unique_ptr<SettingsStore> settings;
  // Left allocated after the test: a worker thread that finished an offload
  // for the model (a printer refresh, a relay check) may still post to it a
  // moment later; once detached it drops that.
  ui::QtMainExecutor& executor = *new ui::QtMainExecutor;
  std::shared_ptr<ApplicationModel> model;
  std::unique_ptr<ui::KestrovaneInterface> scenes;
};

}  // namespace kv::test
