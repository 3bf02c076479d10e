// The transport probe's host side: share the queue, hand out the code, wait
// for the peer's job to arrive in the share's room, then withdraw the share.
#include <algorithm>
#include <exception>

#include "base/Clock.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/DiagnosticText.h"
#include "diagnostics/StreamProbe.h"
#include "printing/LocalPrinter.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"
#include "records/TransferModels.h"

namespace kv {

namespace Text = DiagnosticText::TransportProbe;

asio::awaitable<void> StreamProbe::runHost(Settings settings, Options options,
                                           std::shared_ptr<PrintEngine> engine) {
  if (settings.invitationFile.empty()) throw TransferError(Text::printerMissing);
  auto read = [] { return LocalPrinter::read(); };
  // A scheduler that hangs must not keep a signal waiting.
  auto reading = offload(std::move(read));
  auto printers = co_await DiagnosticMode::unlessInterrupted(std::move(reading));
  auto printer =
      std::find_if(printers.begin(), printers.end(),
                   [&settings](const LocalPrinter& each) { return each.id == settings.queue; });
  if (printer == printers.end()) throw TransferError(Text::printerMissing);

  // Read only once the printer is known, and refused before any relay request.
  auto input = DiagnosticMode::readInput(options.input, hostInputLimit);
  if (!input) throw TransferError(TransferText::invalidProvisioning);
  auto relays = relayList(settings.arguments, tokens(*input), RelayEndpoints::all());

  DiagnosticMode::throwIfInterrupted();  // no share made yet, none to withdraw
  auto sharing = engine->createShare(relays, *printer, Text::title, false);
  std::string code = co_await DiagnosticMode::unlessInterrupted(std::move(sharing));
  // Only this share's room counts: a reused folder holds earlier runs' jobs.
  std::string room = PairingInvitation::parse(code).room;
  std::exception_ptr failure;
  try {
    co_await hostWithShare(settings, options, engine, code, room);
  } catch (...) {
    failure = std::current_exception();
  }
  // An interrupted host leaves no open room behind; any other failure leaves
  // the share as it is.
  if (failure && DiagnosticMode::interrupted()) {
    try {
      auto revoking = engine->revoke(room);
      co_await DiagnosticMode::cleanUp(std::move(revoking));
    } catch (const std::exception&) {
      // The failure line says the run was interrupted; nothing more to tell.
    }
  }
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> StreamProbe::hostWithShare(Settings settings, Options options,
                                                 std::shared_ptr<PrintEngine> engine,
                                                 std::string code, std::string room) {
  DiagnosticMode::throwIfInterrupted();
  durableWrite(asBytes(code), std::filesystem::absolute(settings.invitationFile));
  writeLine(Text::hostReady);

  double deadline = Clock::systemNow() + options.deadline;
  StoredPrintJob arrived;
  for (;;) {
    if (pastDeadline(deadline)) throw TransferError(Text::hostExpired);
    // A pass reads the printer from CUPS, which may hang past a signal.
    auto pass = engine->probeTick(settings.forceProxy);
    co_await DiagnosticMode::unlessInterrupted(std::move(pass));
    DiagnosticMode::throwIfInterrupted();
    auto overview = co_await engine->overview();
    auto found = std::find_if(overview.jobs.begin(), overview.jobs.end(), [&room](const auto& job) {
      return job.room == room && job.report.phase == JobPhase::received;
    });
    if (found != overview.jobs.end()) {
      if (found->report.nativeJobID) throw TransferError(Text::unexpectedNativeJob);
      arrived = *found;
      break;
    }
    co_await DiagnosticMode::pause(options.pause);
  }

  co_await engine->releasePayload(arrived.id);
  writeResult(settings.output, resultText(arrived, std::nullopt));
  // The peer may still be reading the host's report from the room.
  co_await DiagnosticMode::pause(options.roomHold);
  co_await engine->revoke(room);
  writeLine(Text::hostPassed);
}

}  // namespace kv
