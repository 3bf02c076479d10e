// The single test page: two one-shot commands that send exactly one generated
// page through a paused share without opening it for other jobs.
//
//   kestrovane --authorize-test-job JOB --room ROOM   (host) admits the job id
//       on the stored paused share of the room -> "TEST_JOB_AUTHORIZED …"
//   kestrovane --queue-test-page JOB --room ROOM      (peer) checks the host's
//       published admission, makes the one-page PDF and leaves it as a queued
//       job of the room in the station's storage -> "TEST_PAGE_QUEUED …"
//
// Both hold the station's single-instance lock for their whole run: a running
// station keeps the stored list and the storage root in memory, so neither
// command may work beside it. One line on standard output (status 0) or the
// failure line on standard error (status 1).
//
//   SinglePagePrintTest::runIfRequested();   // returns only without its switches
#pragma once

#include <asio.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/SingleInstance.h"
#include "base/Bytes.h"
#include "diagnostics/DiagnosticMode.h"
#include "engine/PrintEngine.h"

namespace kv {

class SinglePagePrintTest {
 public:
  using Arguments = DiagnosticMode::Arguments;

  static constexpr const char* authorizeSwitch = "--authorize-test-job";
  static constexpr const char* queueSwitch = "--queue-test-page";
  static constexpr const char* roomOption = "--room";

  // Returns at once unless "--authorize-test-job" or "--queue-test-page" is on
  // the command line; then takes over the process and never returns.
  static void runIfRequested();

  // What the command line asks for; none without either switch. With both,
  // the authorisation.
  struct Request {
    bool authorize = false;
    std::string jobID;
    std::string room;
  };
  static std::optional<Request> request(const Arguments& arguments);

  // The argument after the first occurrence of name; empty when name is absent
  // or the last argument.
  static std::string argument(const Arguments& arguments, std::string_view name);

  // The test page for the job id as given, stamped with the current time.
  static Bytes page(std::string_view jobID);

  // The host's command on the stored connection list: admits the job id on the
  // first active host share of the room, which must be paused and admit no
  // other job. Returns the line to print; throws the failure.
  static std::string authorize(const std::string& jobID, const std::string& room);

  struct Options {
    // The single-instance lock's folder; empty: the station's own.
    std::filesystem::path instanceFolder;
    std::filesystem::path root;  // empty: the station's storage root
    PrintEngine::Options engine;
    // Tests: called with the spooled document right after it is written.
    std::function<void(const std::filesystem::path&)> spooled;
  };
  // The peer's command: one engine pass, the admission check, the page as the
  // room's queued job. Returns the line to print; throws the failure.
  static asio::awaitable<std::string> queue(std::string jobID, std::string room,
                                            Options options = {});

  // Both commands as the process runs them: the instance lock, then the
  // command. Returns the line and the exit status (the failure line on error).
  struct Outcome {
    std::string line;  // without the line feed
    int status = 0;
    // The lock, held until the caller lets it go (the process: at its end).
    std::shared_ptr<SingleInstance> instance;
  };
  static asio::awaitable<Outcome> run(Request request, Options options = {});
};

}  // namespace kv
