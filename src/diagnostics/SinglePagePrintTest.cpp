/*
 * Runs one of two commands under the single-instance lock and turns its result or exception into
 * one line and an exit status. Authorizing stores a job id on a paused host share; queueing runs
 * an engine pass, requires that same id in the capability then held for the room, and only
 * afterwards writes a page and creates the job. The two meet only through that id, so the host has
 * to authorize before the peer queues.
 */
#include "diagnostics/SinglePagePrintTest.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/KestrovaneApp.h"
#include "base/ProcessArguments.h"
#include "base/ScopeGuard.h"
#include "base/Uuid.h"
#include "diagnostics/DiagnosticText.h"
#include "diagnostics/TestPage.h"
#include "records/ConnectionVault.h"
#include "records/FilePayload.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"

namespace kv {

namespace {

namespace Text = DiagnosticText::TestPage;

void checkIDs(const std::string& jobID, const std::string& room) {
  if (!isUuid(jobID) || !isUuid(room)) throw TransferError(Text::invalidID);
}

// With nothing stored the list is empty: authorize then finds no share and refuses, while queue
// starts its engine without connections.
ConnectionVault::Connections storedConnections() {
  return ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount)
      .value_or(ConnectionVault::Connections{});
}

// One copy on one side keeps the one-page document to a single sheet.
PrintOptions testPageOptions() {
  PrintOptions options;
  options.copies = 1;
  options.sides = "one-sided";
  options.media = "iso_a4_210x297mm";
  options.color = "monochrome";
  options.jobTemplate.reset();
  return options;
}

}  // namespace

std::string SinglePagePrintTest::argument(const Arguments& arguments, std::string_view name) {
  return DiagnosticMode::argument(arguments, name, "");
}

// The value after the chosen switch is the job id. A missing value stays empty here and is left to
// checkIDs, so the mistake ends in a failure line instead of a normal start of the program.
std::optional<SinglePagePrintTest::Request> SinglePagePrintTest::request(
    const Arguments& arguments) {
  Request request;
  request.authorize = DiagnosticMode::present(arguments, authorizeSwitch);
  if (!request.authorize && !DiagnosticMode::present(arguments, queueSwitch)) return std::nullopt;
  request.jobID = argument(arguments, request.authorize ? authorizeSwitch : queueSwitch);
  request.room = argument(arguments, roomOption);
  return request;
}

void SinglePagePrintTest::runIfRequested() {
  auto wanted = request(processArguments());
  if (!wanted) return;
  Options options;
  // The station's deployment names its STUN server, or none (tests).
  if (const char* stun = std::getenv(KestrovaneApp::stunServerVariable))
    options.engine.direct.stunServer = stun;
  DiagnosticMode::takeOver([request = *wanted, options]() -> asio::awaitable<void> {
    auto outcome = co_await run(request, options);
    std::FILE* stream = outcome.status == 0 ? stdout : stderr;
    std::fputs((outcome.line + "\n").c_str(), stream);
    DiagnosticMode::finish(outcome.status);  // the lock goes with the process
  });
}

Bytes SinglePagePrintTest::page(std::string_view jobID) {
  return TestPage::make(jobID, std::time(nullptr));
}

std::string SinglePagePrintTest::authorize(const std::string& jobID, const std::string& room) {
  checkIDs(jobID, room);
  auto list = storedConnections();
  PrinterConnection* share = nullptr;
  for (auto& connection : list) {
    if (connection.id == room && connection.role == StationRole::host && !connection.revoked) {
      share = &connection;
      break;
    }
  }
  // Authorizing again with the stored id passes, so a repeat is harmless: with A stored, A
  // succeeds and B is refused.
  if (!share || share->readOnly != true ||
      (share->allowedTestJobID && *share->allowedTestJobID != jobID))
    throw TransferError(Text::cannotAuthorize);
  // share points into list, so this changes the entry that the write below stores along with all
  // the others. Nothing may add to or remove from list in between.
  share->allowedTestJobID = jobID;
  ConnectionVault::write(list, ConnectionVault::stationsAccount);
  return Text::authorized + jobID + Text::authorizedEnd;
}

asio::awaitable<std::string> SinglePagePrintTest::queue(std::string jobID, std::string room,
                                                        Options options) {
  checkIDs(jobID, room);
  auto list = storedConnections();
  auto root = options.root.empty() ? StationStorage::root() : options.root;
  auto engine = PrintEngine::create(root, std::move(list), true, options.engine);

  // The same job twice is no failure: the first one stands, whatever its phase.
  auto jobs = co_await engine->roomJobs(room);
  for (const auto& job : jobs)
    if (job.id == jobID) co_return Text::alreadyExists + jobID + Text::alreadyExistsEnd;
  // Has to follow the loop above: a repeated id may belong to a job that is still unfinished,
  // which would fail here instead of being reported as existing. Finished jobs do not block a new
  // page.
  for (const auto& job : jobs)
    if (!job.report.phase.terminal()) throw TransferError(Text::unfinishedJobs);

  // The pass fetches the host's current capability with its admission; it
  // may wait on CUPS for the station's own shares, which can hang past a
  // signal.
  auto pass = engine->tick();
  co_await DiagnosticMode::unlessInterrupted(std::move(pass));
  DiagnosticMode::throwIfInterrupted();  // nothing made yet
  // Read after the pass, so that it can reflect what the pass fetched. An absent admission differs
  // from every job id and is refused too.
  auto capability = co_await engine->capability(room);
  if (!capability || capability->readOnly != true || capability->allowedTestJobID != jobID)
    throw TransferError(Text::notAdmitted);

  Bytes pdf = page(jobID);
  // Checked before the spool file and the job exist, so a wrong page count leaves nothing to undo.
  if (TestPage::pageCount(pdf) != 1) throw TransferError(Text::notOnePage);

  auto spool = root / StationStorage::spoolFolder / (Uuid::random().upper() + ".tmp");
  durableWrite(pdf, spool);
  // Lives until the coroutine ends, so the file is still there while it is attached and goes
  // afterwards, on success or failure. A file already gone is no error.
  ScopeGuard removeSpool([spool] {
    std::error_code ignored;
    std::filesystem::remove(spool, ignored);
  });
  if (options.spooled) options.spooled(spool);

  // The job comes first because attaching needs it; it takes the authorized id, not a fresh one.
  auto job = co_await engine->createPending(room, Text::jobTitle, testPageOptions(), jobID);
  co_await engine->attachFileOrAbandon(job, spool, "application/pdf");
  co_return Text::queued + jobID + Text::queuedEnd;
}

asio::awaitable<SinglePagePrintTest::Outcome> SinglePagePrintTest::run(Request request,
                                                                       Options options) {
  Outcome outcome;
  std::exception_ptr failure;
  try {
    // Stored in the outcome, not in a local, so the lock outlasts this coroutine even when the
    // command fails.
    outcome.instance = options.instanceFolder.empty()
                           ? std::make_shared<SingleInstance>()
                           : std::make_shared<SingleInstance>(options.instanceFolder);
    // Both checks come before the command, so a refused run has neither read nor changed the
    // stored connections.
    if (auto failure = outcome.instance->failure()) throw TransferError(*failure);
    if (outcome.instance->otherRunning()) throw TransferError(Text::alreadyRunning);
    if (request.authorize)
      outcome.line = authorize(request.jobID, request.room);
    else
      outcome.line = co_await queue(request.jobID, request.room, std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    outcome.line = Text::failed + DiagnosticMode::errorText(failure);
    outcome.status = 1;
  }
  co_return outcome;
}

}  // namespace kv
