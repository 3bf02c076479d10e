#include "diagnostics/PairingDiagnostics.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "app/KestrovaneApp.h"
#include "app/MainLoop.h"
#include "base/FolderLock.h"
#include "base/ProcessArguments.h"
#include "base/Runtime.h"
#include "base/Utf8.h"
#include "diagnostics/IPPProbeForwarder.h"
#include "diagnostics/SystemPrinterNames.h"
#include "engine/PrintIPPService.h"
#include "printing/LocalPrinter.h"
#include "printing/SystemPrinterInstaller.h"
#include "records/ConnectionVault.h"
#include "records/IPPMessage.h"
#include "records/PrinterAttributes.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"
#include "records/TransferModels.h"

namespace kv {

namespace {

namespace Text = DiagnosticText::Pairing;

void fail(const std::exception_ptr& failure) {
  DiagnosticMode::report(Text::failed + DiagnosticMode::errorText(failure));
}

// Host steps 1 to 4: the printer, the paused share, its room. Nothing to
// withdraw when one of them fails.
asio::awaitable<std::string> openShare(std::shared_ptr<PrintEngine> engine,
                                       PairingDiagnostics::Options options, std::string& room) {
  if (options.invitationFile.empty()) throw TransferError(Text::printerMissing);
  auto read = [] { return LocalPrinter::read(); };
  // A scheduler that hangs must not keep a signal waiting.
  auto reading = offload(std::move(read));
  auto printers = co_await DiagnosticMode::unlessInterrupted(std::move(reading));
  const LocalPrinter* printer = nullptr;
  for (const auto& each : printers) {
    if (each.id == options.queue) {
      printer = &each;
      break;
    }
  }
  if (!printer) throw TransferError(Text::printerMissing);
  auto enrollments = [] { return ConnectionVault::relayEnrollments(); };
  auto relays = co_await offload(std::move(enrollments));
  DiagnosticMode::throwIfInterrupted();  // no room made yet, none to withdraw
  auto sharing = engine->createShare(relays, *printer, options.name, true);
  auto code = co_await DiagnosticMode::unlessInterrupted(std::move(sharing));
  room = PairingInvitation::parse(code).room;
  co_return code;
}

asio::awaitable<int> hostSide(std::shared_ptr<PrintEngine> engine,
                              PairingDiagnostics::Options options) {
  std::string room, code;
  std::exception_ptr failure;
  try {
    code = co_await openShare(engine, options, room);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    co_return 1;
  }

  int status = 0;
  try {
    // From here on the room exists: an interruption withdraws it below.
    DiagnosticMode::throwIfInterrupted();
    durableWrite(asBytes(code), options.invitationFile);
    DiagnosticMode::report(Text::hostReady);
    double deadline = PairingDiagnostics::deadline(options);
    // The deadline is checked before every pass, so the last one starts before it.
    while (options.clock.now() < deadline) {
      // A pass reads the printer from CUPS, which may hang past a signal.
      auto pass = engine->probeTick(false);
      co_await DiagnosticMode::unlessInterrupted(std::move(pass));
      co_await DiagnosticMode::pause(options.pause);
    }
    DiagnosticMode::report(Text::hostStopped);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    status = 1;
  }

  bool withdrawn = true;
  try {
    // Reaches the relay after an interruption too, for a short while.
    auto revoking = engine->revoke(room);
    co_await DiagnosticMode::cleanUp(std::move(revoking));
  } catch (...) {
    withdrawn = false;
  }
  if (!withdrawn) {
    DiagnosticMode::report(Text::revokeFailed);
    status = 1;
  }
  co_return status;
}

asio::awaitable<void> peerSteps(std::shared_ptr<PrintEngine> engine,
                                PairingDiagnostics::Options options, std::string input,
                                std::shared_ptr<PrintIPPService>& service) {
  auto invitation = PairingInvitation::parse(input);
  co_await engine->join(input);
  // An interruption ends the test after the step under way.
  DiagnosticMode::throwIfInterrupted();
  co_await engine->probeTick(false);
  DiagnosticMode::throwIfInterrupted();
  auto capability = co_await engine->capability(invitation.room);
  PairingDiagnostics::requirePausedCapability(capability);
  auto connection = co_await engine->peer(invitation.room);

  service = PrintIPPService::create(connection, engine);
  co_await service->start();

  PrinterAttributes attributes{IPPMessage::parse(capability->ipp)};
  SystemPrinterInstaller installer;
  auto queue = co_await installer.install(connection, attributes.configurationID(), attributes);
  DiagnosticMode::report(Text::queueInstalled + queue);

  DiagnosticMode::throwIfInterrupted();
  auto answer = co_await engine->testConnection(connection.id);
  DiagnosticMode::throwIfInterrupted();
  if (!answer.queuePresent || !answer.readOnly) throw TransferError(Text::targetNotReady);
  DiagnosticMode::report(Text::roundtripPassed);

  auto url = "http://127.0.0.1:" + std::to_string(connection.localPort) + "/ipp/print";
  auto post = [url, body = PairingDiagnostics::createJobRequest(connection.localPort),
               timeout = options.createJobTimeout] {
    return IPPProbeForwarder::post(url, body, timeout, CancelToken());
  };
  auto reply = co_await offload(std::move(post));
  DiagnosticMode::throwIfInterrupted();
  PairingDiagnostics::requireRefusedCreateJob(reply.body);
  if (!(co_await engine->roomJobs(connection.id)).empty()) throw TransferError(Text::unexpectedJob);
  DiagnosticMode::report(Text::printBlocked);

  // Read where the programs of this computer read it: on the main thread.
  auto names = co_await MainLoop::shared().call([] { return systemPrinterNames(); });
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i ? " | " : "") + names[i];
  DiagnosticMode::report(Text::printerNames + list);

  co_await service->stop();
}

// The steps with their service held where an interruption that leaves them
// behind (a CUPS call that hangs) does not take it away from under them.
asio::awaitable<void> heldPeerSteps(std::shared_ptr<PrintEngine> engine,
                                    PairingDiagnostics::Options options, std::string input,
                                    std::shared_ptr<std::shared_ptr<PrintIPPService>> service) {
  co_await peerSteps(engine, options, std::move(input), *service);
}

asio::awaitable<int> peerSide(std::shared_ptr<PrintEngine> engine,
                              PairingDiagnostics::Options options, std::string input) {
  // Kept to the end of the run: a failure leaves the listener running until
  // the process ends.
  auto service = std::make_shared<std::shared_ptr<PrintIPPService>>();
  std::exception_ptr failure;
  try {
    auto steps = heldPeerSteps(engine, options, std::move(input), service);
    co_await DiagnosticMode::unlessInterrupted(std::move(steps));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    co_return 1;
  }
  co_return 0;
}

}  // namespace

std::optional<PairingDiagnostics::Options> PairingDiagnostics::options(const Arguments& arguments,
                                                                       Options defaults) {
  bool host = DiagnosticMode::present(arguments, hostSwitch);
  if (!host && !DiagnosticMode::present(arguments, peerSwitch)) return std::nullopt;
  Options options = std::move(defaults);
  options.host = host;
  options.queue = DiagnosticMode::argument(arguments, "--queue", options.queue);
  options.name = DiagnosticMode::argument(arguments, "--name", options.name);
  options.invitationFile =
      DiagnosticMode::argument(arguments, "--invitation-file", options.invitationFile);
  options.runTime = DiagnosticMode::seconds(DiagnosticMode::argument(arguments, "--seconds", ""),
                                            options.seconds);
  return options;
}

double PairingDiagnostics::deadline(const Options& options) {
  return options.clock.now() + options.runTime;
}

void PairingDiagnostics::runIfRequested() {
  auto arguments = processArguments();
  auto wanted = options(arguments);
  if (!wanted) return;
  // The station's deployment names its STUN server, or none (tests).
  if (const char* stun = std::getenv(KestrovaneApp::stunServerVariable))
    wanted->engine.direct.stunServer = stun;
  DiagnosticMode::takeOver([options = *wanted]() -> asio::awaitable<void> {
    std::string input;
    if (!options.host) {
      try {
        auto read = [] { return readInput(STDIN_FILENO); };
        input = co_await offload(std::move(read));
      } catch (...) {
        fail(std::current_exception());
        DiagnosticMode::finish(1);
      }
    }
    DiagnosticMode::finish(co_await run(options, std::move(input)));
  });
}

asio::awaitable<int> PairingDiagnostics::run(Options options, std::string input) {
  std::filesystem::path root;
  std::optional<FolderLock> held;  // to the end of the run: no other run clears it
  std::shared_ptr<PrintEngine> engine;
  std::exception_ptr failure;
  try {
    root = StationStorage::isolatedPairingRoot();
    held = FolderLock::hold(root);
    // Roots of earlier runs ended by SIGKILL, which could not delete their own.
    StationStorage::discardAbandonedPairingRoots();
    engine = PrintEngine::create(root, {}, false, options.engine);
  } catch (...) {
    failure = std::current_exception();
  }
  int status = 1;
  if (failure)
    fail(failure);
  else if (options.host)
    status = co_await hostSide(engine, options);
  else
    status = co_await peerSide(engine, options, std::move(input));
  if (!root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  co_return status;
}

std::string PairingDiagnostics::readInput(int fd) {
  auto text = DiagnosticMode::readInput(fd, inputLimit);
  // Step 1 reads to the end; a code is under 8192 bytes, so more is no code.
  if (!text) throw TransferError(TransferText::invalidInvitation);
  return utf8::repair(*text);
}

void PairingDiagnostics::requirePausedCapability(
    const std::optional<PrinterCapability>& capability) {
  if (!capability || capability->readOnly != true) throw TransferError(Text::shareNotPaused);
}

void PairingDiagnostics::requireRefusedCreateJob(ByteView reply) {
  auto message = IPPMessage::parse(reply);
  auto status = static_cast<std::uint16_t>(message.header[2] << 8 | message.header[3]);
  if (status < 0x0400) throw TransferError(Text::blockNotConfirmed);
}

Bytes PairingDiagnostics::createJobRequest(std::uint16_t port) {
  IPPMessage request;
  request.header = {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07};
  request.parts = {
      IPPMessage::Part::delimiter(ipptag::operationGroup),
      IPPMessage::Part::attribute(ipptag::charset, "attributes-charset", "utf-8"),
      IPPMessage::Part::attribute(ipptag::naturalLanguage, "attributes-natural-language", "en"),
      IPPMessage::Part::attribute(ipptag::uri, "printer-uri",
                                  "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"),
  };
  return request.encoded();
}

}  // namespace kv
