// The engine's road tests in one process: a real relay with a paired room, the
// peer's engine (EngineTest's) and documents made into queued jobs the way the
// peer's intake makes them (blocks cut and sealed, the manifest sealed under
// "job/<id>"). The clock starts at the system time, so that hosts that check a
// manifest's age take these.
#pragma once

#include <fstream>
#include <random>
#include <string>

#include "engine/EngineTestSupport.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/RelayPairing.h"
#include "fixtures/RelayProcess.h"
#include "records/FilePayload.h"
#include "records/TransferCrypto.h"
#include "transport/RelayClient.h"

namespace kv::test {

using namespace std::chrono_literals;

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The relay writes its log line after its reply: waits until the log holds the
// part at least n times, then tells how often it holds it.
inline std::size_t logged(const RelayProcess& relay, const std::string& part, std::size_t n = 1) {
  waitUntil([&] { return count(relay.logText(), part) >= n; }, 5s, 10ms);
  return count(relay.logText(), part);
}

// A PDF-looking document of `size` bytes with random content.
inline void writeDocument(const std::filesystem::path& file, std::size_t size,
                          std::uint32_t seed = 1) {
  std::string data = "%PDF-1.4\n";
  std::mt19937 random(seed);
  while (data.size() < size) data.push_back(static_cast<char>(random()));
  data.resize(size);
  std::ofstream(file, std::ios::binary) << data;
}

inline constexpr std::size_t mebibyte = 1048576;

class RoadTest : public EngineTest {
 protected:
  // One private cupsd for a whole test program (libcups keeps its server per
  // thread, so the program talks to one scheduler only): started by a suite's
  // SetUpTestSuite, which adds its queues.
  static CupsFixture& startCups() {
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    return *cups;
  }
  static void stopCups() {
    delete cups;
    cups = nullptr;
  }

  void SetUp() override {
    EngineTest::SetUp();
    clock_.set(Clock::systemNow());
    pairing_ = pairAtRelay(relay_.baseUrl(), "Buero", 18640);
  }
  void TearDown() override {
    peerEngine_.reset();
    EngineTest::TearDown();
  }

  // The peer's engine options: a direct channel that never opens is given up soon.
  PrintEngineOptions peerOptions() {
    auto result = options();
    result.direct.openWait = 200ms;
    return result;
  }

  // A queued job of `size` bytes in the engine's store, created `age` seconds ago.
  StoredPrintJob queue(PrintEngine& engine, const PrinterConnection& connection, std::size_t size,
                       double age = 0) {
    auto job = makeJob(connection.id, JobPhase::queued, clock_.now() - age,
                       Access::nextLocalNumber(engine));
    job.direction = JobDirection::outgoing;
    auto spool = folder_ / (job.id + ".spool");
    writeDocument(spool, size, static_cast<std::uint32_t>(job.localNumber));
    FilePayloadStore store(engine.root(), clock_.clock());
    auto manifest = store.prepare(spool, job.id, job.title, "application/pdf", job.options,
                                  connection, PrintSender{"Anna", "Laptop"});
    std::filesystem::remove(spool);
    job.ciphertext = TransferCrypto::seal(manifest, connection, "job/" + job.id);
    Access::save(engine, job);
    return job;
  }

  StoredPrintJob stored(PrintEngine& engine, const std::string& id) {
    auto job = Access::job(engine, id);
    if (!job) throw std::runtime_error("no job " + id);
    return *job;
  }

  RelayClient hostRelay() const { return RelayClient{pairing_.host.relay, pairing_.host.token}; }
  RelayClient peerRelay() const { return RelayClient{pairing_.peer.relay, pairing_.peer.token}; }
  std::string jobPath(const std::string& id) const {
    return "/v2/rooms/" + pairing_.host.id + "/jobs/" + id;
  }

  static inline CupsFixture* cups = nullptr;
  RelayProcess relay_;
  RelayPairing pairing_;
  std::shared_ptr<PrintEngine> peerEngine_;  // a second engine, where a test needs both sides
};

}  // namespace kv::test
