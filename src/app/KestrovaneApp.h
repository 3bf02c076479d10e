// The program start: decides what kind of process this is (relay
// provisioning, a diagnostic mode, the printer listing, or the station), keeps
// the station to one instance and creates and starts its application model.
// Runs on the main thread before any toolkit object or service thread exists.
//
//   auto app = kv::KestrovaneApp::init(mainExecutor, {.diagnosticModes = {...}});
//   // only the station gets here: app.model() is starting on the main executor
//
// The application delegate's two behaviours are plain functions here, for the
// interface (and the headless station) to call.
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationModel.h"
#include "app/SingleInstance.h"

namespace kv {

class KestrovaneApp {
 public:
  struct Options {
    // The diagnostic modes' entries in their fixed order; each returns at once
    // unless its switch is present, and otherwise takes over the process.
    std::vector<std::function<void()>> diagnosticModes;
    // The program's usage text: "--help" prints it on standard output (status
    // 0); any other argument left prints it on standard error (status 2).
    std::string usage;
    // The model's options; its main executor is the one given to init.
    ApplicationModel::Options model;
  };

  static constexpr const char* hasOpenedConfigurationKey = "hasOpenedConfiguration";
  // Replaces the direct transport's STUN server ("stun:host:port"; empty: none).
  static constexpr const char* stunServerVariable = "KESTROVANE_STUN_SERVER";

  // The start steps in their fixed order; every step before the model's
  // creation may end the process. The settings are first read after the
  // usage check, so usage answers without a home folder; a station without
  // its folders or its lock ends with the reason and status 1. Returns only
  // for the station, with the model's start queued on main.
  static KestrovaneApp init(asio::any_io_executor main, Options options);

  // True when "hasOpenedConfiguration" was false or absent at the start.
  bool firstLaunch() const { return firstLaunch_; }
  const std::shared_ptr<ApplicationModel>& model() const { return model_; }

  // Launch finished: starts the update framework's controller, once.
  static void applicationDidFinishLaunching();
  // Reopen: opens the configuration window when the interface has set the
  // opener. Always true.
  static bool applicationShouldHandleReopen();

 private:
  KestrovaneApp() = default;
  bool firstLaunch_ = false;
  std::shared_ptr<ApplicationModel> model_;
  std::shared_ptr<SingleInstance> instance_;
};

}  // namespace kv
