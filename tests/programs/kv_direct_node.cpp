// kv-direct-node: one side of a direct connection for the two-process tests: a
// DirectTransport driven like the print engine drives it (a tick every 2 s),
// signalling through a relay. The host's receiving services are the small test
// engine over a real block store.
//
//   kv-direct-node --role host|peer --relay URL --room ID --token-file FILE
//                  --key-file FILE --store DIR [--replace-after SECONDS]
//                  [--send SIZE] [--plant-stale] [--timeout SECONDS] [--stun URI]
//
// --stun names the STUN server (none without it).
// --plant-stale first puts a description of a long-past exchange into the
// node's own mailbox, as a relay may still hold one, and prints "PLANTED".
// Prints "OPEN <session>" whenever a new session's channel is open, the host
// engine's calls as "EVENT <call>", and with --send (peer) a document of SIZE
// bytes once the channel is open: "JOB <id>", "SENT true|false", then the same
// job again: "RESENT true|false data-frames=<frames sent for it>". The device
// key lives in the vault of the process's own data folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "programs/ProgramOutput.h"
#include "base/Base64.h"
#include "base/Uuid.h"
#include "transport/DirectSignalling.h"
#include "transport/DirectTestSupport.h"
#include "transport/DirectTransport.h"

namespace {

using kv::test::fail;
using kv::test::say;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  if (value.empty()) fail("empty " + path);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  std::string role, relay, room, tokenFile, keyFile, store, stun;
  double replaceAfter = 30;
  long sendSize = 0;
  int timeout = 100;
  bool plantStale = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--role")
      role = value();
    else if (arg == "--relay")
      relay = value();
    else if (arg == "--room")
      room = value();
    else if (arg == "--token-file")
      tokenFile = value();
    else if (arg == "--key-file")
      keyFile = value();
    else if (arg == "--store")
      store = value();
    else if (arg == "--replace-after")
      replaceAfter = std::stod(value());
    else if (arg == "--send")
      sendSize = std::stol(value());
    else if (arg == "--plant-stale")
      plantStale = true;
    else if (arg == "--timeout")
      timeout = std::stoi(value());
    else if (arg == "--stun")
      stun = value();
    else
      fail("unknown argument " + arg);
  }
  if (role != "host" && role != "peer") fail("--role host|peer");

  PrinterConnection connection;
  connection.id = room;
  connection.relay = relay;
  connection.role = role == "host" ? StationRole::host : StationRole::peer;
  connection.token = readText(tokenFile);
  auto key = hexDecode(readText(keyFile));
  if (!key) fail("bad key file");
  connection.key = *key;
  connection.name = "Testdrucker";

  std::atomic<long> dataFrames{0};
  DirectTransport::Options options;
  options.stunServer = stun;
  options.replaceFailedAfter = replaceAfter;
  options.frameObserver = [&dataFrames](const std::string&, bool outgoing, ByteView frame) {
    if (outgoing && !frame.empty() && frame[0] == 0x01) ++dataFrames;
  };
  auto transport = DirectTransport::create(options);
  std::shared_ptr<test::DirectTestEngine> engine;
  if (connection.role == StationRole::host) {
    engine = std::make_shared<test::DirectTestEngine>(store, connection);
    engine->setListener([](const std::string& event) { say("EVENT " + event); });
  }

  if (plantStale) {
    std::string session = Uuid::random().lower();
    bool peer = connection.role == StationRole::peer;
    DirectDescription old{session, "v=0\r\n", peer ? "offer" : "answer", Clock::systemNow() - 600};
    SignalPacket packet{
        session, TransferCrypto::seal(old, connection,
                                      DirectSession::signalContext(session, connection.role))};
    runBlocking(RelayCalls::postSignal(RelayClient{relay, connection.token}, room, connection.role,
                                       packet));
    say("PLANTED");
  }

  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      runBlocking(transport->tick(connection, engine));
      for (int i = 0; i < 200 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  std::optional<std::string> shown;
  bool sent = false;
  while (std::chrono::steady_clock::now() < end) {
    auto open = runBlocking(transport->openSession(connection.id));
    if (open && open != shown) {
      say("OPEN " + *open);
      shown = open;
    }
    if (open && sendSize > 0 && !sent) {
      sent = true;
      FilePayloadStore payloads(store);
      std::string id = Uuid::random().lower();
      test::writeDocument(std::filesystem::path(store) / "spool",
                          static_cast<std::size_t>(sendSize));
      auto job = test::DirectTestJob::prepare(payloads, std::filesystem::path(store) / "spool", id,
                                              connection);
      say("JOB " + id);
      bool first = runBlocking(transport->send(job.manifest, job.ciphertext, connection, payloads));
      say(std::string("SENT ") + (first ? "true" : "false"));
      long before = dataFrames;
      bool again = runBlocking(transport->send(job.manifest, job.ciphertext, connection, payloads));
      say(std::string("RESENT ") + (again ? "true" : "false") +
          " data-frames=" + std::to_string(dataFrames - before));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  ticker.join();
  std::fflush(stdout);
  _exit(0);
}
