#include "diagnostics/StreamProbe.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/KestrovaneApp.h"
#include "base/Clock.h"
#include "base/FileDescriptor.h"
#include "base/FolderLock.h"
#include "base/FolderTree.h"
#include "base/Json.h"
#include "base/ProcessArguments.h"
#include "base/Url.h"
#include "base/Uuid.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/DiagnosticText.h"
#include "diagnostics/ProbeDocument.h"
#include "records/DeviceCredentials.h"
#include "records/StationStorage.h"
#include "records/TransferError.h"

namespace kv {

namespace Text = DiagnosticText::TransportProbe;

namespace {

// The value after a "--probe-megabytes": sign, then digits only; none for
// anything else, also for a number that does not fit 64 bits.
std::optional<std::int64_t> signedInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number: its range reaches one further.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return std::nullopt;
  return -value;
}

// A shortening of a wait from the environment; the default when absent.
double shortened(const char* variable, double standard) {
  const char* text = std::getenv(variable);
  if (!text) return standard;
  return DiagnosticMode::seconds(text, {standard, 0, standard});
}

}  // namespace

std::optional<StreamProbe::Settings> StreamProbe::settings(const Arguments& arguments) {
  bool host = DiagnosticMode::present(arguments, hostSwitch);
  if (!host && !DiagnosticMode::present(arguments, peerSwitch)) return std::nullopt;
  Settings settings;
  settings.side = host ? Side::host : Side::peer;
  settings.session = DiagnosticMode::argument(arguments, "--probe-session", Uuid::random().lower());
  settings.queue = DiagnosticMode::argument(arguments, "--queue", "");
  settings.output = DiagnosticMode::argument(arguments, "--probe-output", "");
  settings.invitationFile = DiagnosticMode::argument(arguments, "--invitation-file", "");
  settings.payloadSize = payloadSize(DiagnosticMode::argument(arguments, "--probe-megabytes", "5"));
  settings.forceProxy = DiagnosticMode::present(arguments, "--force-proxy");
  settings.arguments = arguments;
  return settings;
}

std::int64_t StreamProbe::payloadSize(std::string_view text) {
  auto number = signedInteger(text);
  if (!number) return 5 * mebibyte;
  if (*number < 2) return mebibyte;
  return std::min<std::int64_t>(*number, 512) * mebibyte;
}

StreamProbe::Options StreamProbe::configured() {
  Options options;
  // The deployment may name another STUN server, or none (tests: no packet
  // leaves the machine).
  if (const char* stun = std::getenv(KestrovaneApp::stunServerVariable))
    options.engine.direct.stunServer = stun;
  options.deadline = shortened(deadlineVariable, options.deadline);
  options.roomHold = std::chrono::milliseconds(static_cast<std::int64_t>(
      shortened(roomHoldVariable, std::chrono::duration<double>(options.roomHold).count()) * 1000));
  return options;
}

std::vector<RelayEnrollment> StreamProbe::relayList(const Arguments& arguments,
                                                    const Tokens& tokens,
                                                    const std::vector<RelayEndpoint>& endpoints) {
  auto token = [&tokens](const std::string& id) {
    auto found = tokens.find(id);
    return found == tokens.end() ? std::string() : found->second;
  };
  if (DiagnosticMode::present(arguments, "--probe-loopback"))
    return {RelayEnrollment{"print2", loopbackRelay, token("print2")}};
  std::string wanted = DiagnosticMode::argument(arguments, "--probe-relay", "");
  std::vector<RelayEnrollment> relays;
  for (const auto& endpoint : endpoints) {
    if (!wanted.empty()) {
      auto url = Url::parse(endpoint.url);
      if (!url || url->host.empty() || url->host != wanted) continue;
    }
    relays.push_back({endpoint.id, endpoint.url, token(endpoint.id)});
  }
  return relays;
}

StreamProbe::Tokens StreamProbe::tokens(std::string_view input) {
  Json json;
  try {
    json = parseJson(input);
  } catch (const JsonError&) {
    throw TransferError(TransferText::invalidProvisioning);
  }
  if (!json.is_object()) throw TransferError(TransferText::invalidProvisioning);
  Tokens tokens;
  for (const auto& [id, value] : json.items()) {
    if (!value.is_string()) throw TransferError(TransferText::invalidProvisioning);
    tokens[id] = value.get<std::string>();
  }
  return tokens;
}

std::filesystem::path StreamProbe::probeFolder(const std::filesystem::path& storageRoot,
                                               const std::string& session, Side side) {
  return storageRoot / StationStorage::transportProbesFolder / session /
         (side == Side::host ? "host" : "peer");
}

std::string StreamProbe::resultText(const StoredPrintJob& job, std::optional<std::int64_t> bytes) {
  Json result = Json::object();  // keys sorted: nlohmann keeps objects ordered by key
  if (bytes) result["bytes"] = *bytes;
  result["job"] = job.id;
  result["nativeJobs"] = 0;
  result["ok"] = true;
  result["payloadDeleted"] = true;
  result["transport"] = job.report.transport.value_or("unknown");
  return dumpJson(result);
}

void StreamProbe::writeLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StreamProbe::writeResult(const std::string& output, const std::string& text) {
  durableWrite(asBytes(text), std::filesystem::absolute(output));
}

void StreamProbe::discardAbandoned(const std::filesystem::path& storageRoot, Side side) {
  const std::string sideName = side == Side::host ? "host" : "peer";
  try {
    auto probes = storageRoot / StationStorage::transportProbesFolder;
    FileDescriptor sessions(
        ::open(probes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sessions) return;
    for (const auto& session : FolderTree::names(sessions.get())) {
      if (!Uuid::parse(session)) continue;
      FileDescriptor sessionFolder(::openat(sessions.get(), session.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sessionFolder) continue;
      auto left =
          FolderLock::claimAbandoned(sessionFolder.get(), sideName, StationStorage::abandonedAge);
      if (left) clearLeftovers(left->descriptor());
    }
  } catch (const std::exception&) {
    // A folder that cannot be listed holds nothing this run can clear.
  }
}

void StreamProbe::clearLeftovers(int folder) {
  // The job files and capability snapshots stay, as after every run.
  for (const char* name : {ProbeDocument::fileName, StationStorage::payloadsFolder}) {
    try {
      FolderTree::remove(folder, name);
    } catch (const std::system_error&) {
      // Tried again by the next run of this side.
    }
  }
}

bool StreamProbe::pastDeadline(double deadline) {
  return Clock::systemNow() >= deadline;
}

asio::awaitable<int> StreamProbe::run(Settings settings, Options options) {
  std::optional<FolderLock> held;  // to the end of the run: no other run clears it
  std::exception_ptr failure;
  try {
    // Checked before anything is created.
    if (!Uuid::parse(settings.session) || settings.output.empty())
      throw TransferError(Text::invalidRun);
    auto storage = StationStorage::root();
    auto folder = probeFolder(storage, settings.session, settings.side);
    // What earlier runs of this side ended by SIGKILL left, this run's own
    // folder included when its session is used again; then this run holds
    // its folder, so that no other run clears it meanwhile.
    discardAbandoned(storage, settings.side);
    createPrivateFolders(folder);
    held = FolderLock::hold(folder);
    co_await DeviceCredentials::shared().useEphemeralProbeKey();
    // An engine of its own: no connection list from the keychain, none written.
    auto engine = PrintEngine::create(folder, {}, false, options.engine);
    if (settings.side == Side::host)
      co_await runHost(settings, options, engine);
    else
      co_await runPeer(settings, options, engine);
    co_return 0;
  } catch (...) {
    failure = std::current_exception();
  }
  // An interrupted side leaves neither its dummy document nor sealed blocks
  // (the steps under way have ended, or a pass left waiting past the grace
  // writes neither).
  if (held && DiagnosticMode::interrupted()) clearLeftovers(held->descriptor());
  std::string line = Text::failed + DiagnosticMode::errorText(failure) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  co_return 1;
}

void StreamProbe::runIfRequested() {
  auto wanted = settings(processArguments());
  if (!wanted) return;
  auto options = configured();
  DiagnosticMode::takeOver([settings = *wanted, options]() -> asio::awaitable<void> {
    int status = co_await run(settings, options);
    DiagnosticMode::finish(status);
  });
}

}  // namespace kv
