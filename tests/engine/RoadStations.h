// Two engine processes for the road tests (TwoStations): helpers to print on
// the peer, follow a job on either side, restart a crashed host and read the
// scheduler's job list and the printer's output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/TestPdf.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TwoStations.h"

namespace kv::test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::size_t mebibyte = 1048576;

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Road : public ::testing::Test {
 protected:
  void start(TwoStationsOptions options = {}) {
    stations_ = std::make_unique<TwoStations>(std::move(options));
  }
  void TearDown() override {
    if (HasFailure() && stations_)
      std::cout << "--- host log\n"
                << host().logText() << "--- peer log\n"
                << peer().logText() << "--- relay\n"
                << stations_->relayLog();
  }

  EngineStation& host() { return stations_->host(); }
  EngineStation& peer() { return stations_->peer(); }
  CupsFixture& cups() { return stations_->cups(); }
  const std::string& room() { return stations_->room(); }

  // The host publishes, the peer takes the capability (relay use forced).
  void exchangeCapability() {
    host().require("probe-tick true");
    peer().require("probe-tick true");
  }
  // A PDF in the peer's folder, printed on the peer's connection: the job id.
  std::string print(int pages, std::size_t size) {
    auto file = peer().folder() / ("brief-" + std::to_string(++documents_) + ".pdf");
    writePdf(file.string(), "Brief", pages, size, static_cast<std::uint32_t>(documents_));
    return peer().require("print " + file.string())["job"];
  }
  Json job(EngineStation& station, const std::string& id) {
    return station.require("job " + id)["job"];
  }
  std::string phase(EngineStation& station, const std::string& id) {
    return job(station, id)["report"]["phase"];
  }
  // Delivers a printed job through the relay and lets the host receive it.
  std::string deliverThroughRelay(int pages = 1, std::size_t size = 3000) {
    exchangeCapability();
    auto id = print(pages, size);
    peer().require("probe-tick true");
    host().require("probe-tick true");
    EXPECT_EQ(phase(host(), id), "received");
    return id;
  }
  // A node that crashed, again on the same folders, without the crash switch.
  void restart(EngineStation& station) {
    ASSERT_TRUE(station.waitForEnd(10s));
    station.setArguments({"--relay-token", RelayProcess::testEnrollmentToken(), "--connections",
                          (station.folder() / "connections.json").string()});
    station.start();
  }
  void restartHost() { restart(host()); }
  std::string cupsJobs(const char* which = "all") {
    return cups().runTool({"/usr/bin/lpstat", "-W", which, "-o", TwoStations::queueName}).output;
  }
  // The queue made one CUPS job for the job and the printer one output of
  // pageCount pages, counting from `before` outputs.
  void expectPrintedOnce(std::size_t before, int pageCount) {
    EXPECT_EQ(count(cupsJobs(), "\n"), 1u) << "one CUPS job: " << cupsJobs();
    auto printed = cups().printedFiles(TwoStations::queueName);
    EXPECT_EQ(printed.size(), before + 1) << "one output";
    if (printed.size() > before) EXPECT_EQ(pages(printed.back()), pageCount);
  }
  void expectNothingPrinted(std::size_t before) {
    EXPECT_EQ(cupsJobs(), "");
    EXPECT_EQ(cups().printedFiles(TwoStations::queueName).size(), before);
  }
  bool ticksUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    return waitUntil(
        [&] {
          peer().require("probe-tick true");
          host().require("tick");
          return condition();
        },
        timeout, 200ms);
  }

  int pages(const std::string& file) {
    auto info = cups().runTool({"/usr/bin/pdfinfo", file});
    std::smatch match;
    if (!std::regex_search(info.output, match, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(match[1]);
  }

  std::unique_ptr<TwoStations> stations_;
  int documents_ = 0;
};

}  // namespace kv::test
