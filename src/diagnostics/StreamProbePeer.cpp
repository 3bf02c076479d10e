// The transport probe's peer side: join with the code from standard input,
// hand the dummy document to the engine and wait until it is delivered.
#include <algorithm>

#include "base/Clock.h"
#include "base/ScopeGuard.h"
#include "base/Utf8.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/DiagnosticText.h"
#include "diagnostics/ProbeDocument.h"
#include "diagnostics/StreamProbe.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"
#include "records/TransferModels.h"

namespace kv {

namespace Text = DiagnosticText::TransportProbe;

namespace {

PrintOptions probeOptions() {
  PrintOptions options;
  options.copies = 1;
  options.sides = "one-sided";
  options.media = "iso_a4_210x297mm";
  options.color = "auto";
  options.jobTemplate.reset();
  return options;
}

// A job that has ended will never be delivered: the pass takes reports only
// for unfinished jobs, so waiting on would only run into the deadline.
std::string endText(const JobReport& report) {
  return report.message.empty() ? std::string(report.phase.label()) : report.message;
}

}  // namespace

asio::awaitable<void> StreamProbe::runPeer(Settings settings, Options options,
                                           std::shared_ptr<PrintEngine> engine) {
  auto input = DiagnosticMode::readInput(options.input, peerInputLimit);
  if (!input) throw TransferError(TransferText::invalidInvitation);
  std::string code = utf8::repair(*input);
  std::string room = PairingInvitation::parse(code).room;
  co_await engine->join(code);
  // An interruption ends the side after the step under way; its clean-up
  // (in run) removes the document and the sealed blocks.
  DiagnosticMode::throwIfInterrupted();
  // Fetches the host's capability, without which no job can be created.
  co_await engine->probeTick(settings.forceProxy);
  DiagnosticMode::throwIfInterrupted();

  auto document = engine->root() / ProbeDocument::fileName;
  createPrivateFolders(engine->root());
  ProbeDocument::create(document, settings.payloadSize);
  // Up to 512 MiB of zeros: gone once sealed, and also when sealing failed.
  ScopeGuard removeDocument([document] {
    std::error_code ignored;
    std::filesystem::remove(document, ignored);
  });
  auto job = co_await engine->createPending(room, Text::title, probeOptions());
  co_await engine->attachFileOrAbandon(job, document, "application/pdf");
  std::filesystem::remove(document);
  DiagnosticMode::throwIfInterrupted();

  double deadline = Clock::systemNow() + options.deadline;
  StoredPrintJob delivered;
  for (;;) {
    if (pastDeadline(deadline)) throw TransferError(Text::peerExpired);
    // A direct transfer under way may take long: an interrupted side stops
    // waiting for it after the grace.
    auto pass = engine->probeTick(settings.forceProxy);
    co_await DiagnosticMode::unlessInterrupted(std::move(pass));
    DiagnosticMode::throwIfInterrupted();
    auto jobs = co_await engine->roomJobs(room);
    auto found = std::find_if(jobs.begin(), jobs.end(),
                              [&job](const StoredPrintJob& each) { return each.id == job.id; });
    if (found != jobs.end() && found->report.phase == JobPhase::received) {
      if (found->report.nativeJobID) throw TransferError(Text::unexpectedNativeJob);
      delivered = *found;
      break;
    }
    if (found != jobs.end() && found->report.phase.terminal())
      throw TransferError(endText(found->report));
    co_await DiagnosticMode::pause(options.pause);
  }

  co_await engine->releasePayload(delivered.id);
  std::string result = resultText(delivered, settings.payloadSize);
  writeResult(settings.output, result);
  writeLine(result);
}

}  // namespace kv
