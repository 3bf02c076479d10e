/*
 * Sets up a CUPS queue for a connection by running command-line tools on worker threads, and later
 * relabels or deletes it. Install, rename and remove pass through executor_, derive the queue name
 * and device URI from the connection, and compare that URI with what CUPS reports before they
 * change anything. A full setup generates a PPD, patches it, hands it to lpadmin and then asks
 * CUPS for the result. Settings are written after the tool has succeeded, so a failed step leaves
 * the earlier record and the next install tries again.
 */
#include "printing/SystemPrinterInstaller.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/ChildProcess.h"
#include "base/TemporaryFolder.h"
#include "base/UnicodeText.h"
#include "base/UserFolders.h"
#include "base/Uuid.h"
#include "printing/NativePrinterDescription.h"
#include "printing/PrinterBridge.h"
#include "printing/PrintingText.h"
#include "records/PrinterDisplayName.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using Options = SystemPrinterInstaller::Options;

// The device URI CUPS reports for queue: none when there is no such queue, ""
// when it has no device URI.
std::optional<std::string> lookupQueue(const std::string& queue) {
  // The string is copied before it is released, so the returned value does not depend on the
  // bridge's buffer.
  char* uri = KVCopyQueueURI(queue.c_str());
  if (!uri) return std::nullopt;
  std::string value(uri);
  KVFreeString(uri);
  return value;
}

// The scheduler libcups talks to on this thread (CUPS_SERVER, client.conf or
// the system's socket); lpadmin is pointed at the same one.
std::string schedulerAddress() {
  return cupsServer();
}

// Runs one tool to its end with nothing of this process's environment but a
// fixed PATH, HOME and the C locale. Returns its standard output when collect
// is set (cut one byte past the PPD limit, which the patcher then refuses).
std::string runTool(const Options& options, std::vector<std::string> argv, bool collect) {
  ChildProcessOptions child;
  child.argv = std::move(argv);
  child.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + UserFolders::home().string(),
                       "LC_ALL=C"};
  child.collectOutput = collect;
  // The extra byte tells a PPD of exactly the permitted size from one that is too long.
  child.outputLimit = NativePrinterDescription::maxSize + 1;
  child.timeout = options.watchdog;
  child.killGrace = options.killGrace;
  auto result = ChildProcess::run(child);  // a launch failure is the system's error
  if (!result.succeeded()) throw TransferError(PrintingText::toolFailed);
  return std::move(result.output);
}

// O_EXCL together with O_CREAT makes an existing path an error instead of overwriting it, and mode
// 0600 keeps the file to its owner. A failed write leaves a partial file behind, which the
// caller's temporary folder removes.
void writeNewPrivateFile(const std::filesystem::path& path, const Bytes& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so the loop continues from done: after 4096 of 10000
    // bytes the next call offers the remaining 5904.
    auto written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // close may overwrite errno, so the cause of the failed write is saved first.
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "write");
    }
    done += std::size_t(written);
  }
  // Some file systems report a delayed write error only at close, so its result counts as well.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

// "<name> · Kestrovane"; the name must pass the display-name rule, since it
// reaches CUPS as printer-info.
std::string label(const std::string& name, bool cut) {
  // With cut set, an overlong name is shortened before the rule is applied; without it, the rule
  // judges the whole name. Install cuts, rename does not.
  std::string shown = cut ? unicode::cutGraphemes(name, PrinterDisplayName::maxCharacters) : name;
  return PrinterDisplayName::validate(shown) + " \u00B7 " +
         std::string(SystemPrinterInstaller::brand);
}

// Made on the worker that runs the tool: the scheduler's address is a
// per-thread setting of libcups.
std::vector<std::string> relabelArguments(const Options& options, const std::string& queue,
                                          const std::string& description) {
  // With neither -v nor -P among the arguments, lpadmin keeps the queue's device and PPD and
  // changes just its description and location.
  return {options.lpadmin,
          "-h",
          schedulerAddress(),
          "-p",
          queue,
          "-D",
          description,
          "-L",
          std::string(SystemPrinterInstaller::brand)};
}

// Holds its values by copy, so the worker needs no reference to the installer or to the waiting
// coroutine.
struct CreateJob {
  Options options;
  std::string queue;
  std::string uri;
  std::string description;
  bool queueExisted = false;
  std::optional<PrinterAttributes> attributes;
};

// Blocks through two tool runs and a CUPS query, so it belongs on a worker. The generator contacts
// the device URI, and the PPD must stay on disk until lpadmin has ended, which is why the folder
// lives as long as this function.
void createQueue(const CreateJob& job) {
  std::vector<std::string> lpadmin = {job.options.lpadmin, "-h", schedulerAddress(), "-p",
                                      job.queue};
  // Placed after -p, -E enables the queue and lets it accept jobs; before -p it would ask for
  // encryption. An existing queue is not given it, so a rebuild does not ask CUPS to resume a
  // queue the user has stopped.
  if (!job.queueExisted) lpadmin.push_back("-E");

  TemporaryFolder driver("Kestrovane-driver-");  // removed however this step ends
  auto ppdPath = driver.path() / "printer.ppd";
  auto generated =
      runTool(job.options, {job.options.generator, "cat", "driverless:" + job.uri}, true);
  if (!job.attributes) throw TransferError(PrintingText::attributesMissing);
  auto patched = NativePrinterDescription::prepare(asBytes(generated), *job.attributes);
  writeNewPrivateFile(ppdPath, patched);

  // All elements must be const char* for the list's type to be deduced. brand.data() qualifies as
  // a C string because brand views a whole literal.
  for (auto argument : {"-v", job.uri.c_str(), "-P", ppdPath.c_str(), "-D", job.description.c_str(),
                        "-L", SystemPrinterInstaller::brand.data(), "-o", "printer-is-shared=false",
                        "-o", "cupsIPPSupplies=true", "-o", "cupsSNMPSupplies=false"}) {
    lpadmin.emplace_back(argument);
  }
  runTool(job.options, std::move(lpadmin), false);

  // A successful exit of lpadmin is not taken as proof. An absent queue compares unequal to any
  // URI, so it fails here just like a wrong address.
  if (lookupQueue(job.queue) != job.uri) throw TransferError(PrintingText::setupNotConfirmed);
}

}  // namespace

SandboxPrinterSetupRequired::SandboxPrinterSetupRequired()
    : std::runtime_error(PrintingText::addPrinterOnce) {}

SystemPrinterInstaller::SystemPrinterInstaller(SettingsStore& settings)
    : SystemPrinterInstaller(settings, Options{}) {}

SystemPrinterInstaller::SystemPrinterInstaller(SettingsStore& settings, Options options,
                                               Runtime& runtime)
    : settings_(settings), options_(std::move(options)), runtime_(runtime), executor_(runtime) {}

// Parsing the id first leaves only hexadecimal digits and underscores after the prefix, so no free
// text reaches lpadmin as a queue name. Both port limits are inclusive. PrinterStore skips
// snapshots for names with this prefix, so the two constants must agree.
std::string SystemPrinterInstaller::queueName(const PrinterConnection& connection) {
  auto id = Uuid::parse(connection.id);
  if (!id || connection.role != StationRole::peer || connection.localPort < firstPort ||
      connection.localPort > lastPort) {
    throw TransferError(PrintingText::invalidConnection);
  }
  std::string name = id->lower();
  for (auto& c : name) {
    if (c == '-') c = '_';
  }
  return std::string(queuePrefix) + name;
}

std::string SystemPrinterInstaller::deviceURI(const PrinterConnection& connection) {
  return "ipp://127.0.0.1:" + std::to_string(connection.localPort) + "/ipp/print";
}

std::string SystemPrinterInstaller::configurationKey(std::string_view id) {
  return "printer-configuration-" + std::string(id);
}

std::string SystemPrinterInstaller::brandKey(std::string_view id) {
  return "printer-brand-" + std::string(id);
}

asio::awaitable<std::string> SystemPrinterInstaller::install(
    PrinterConnection connection, std::string configurationID,
    std::optional<PrinterAttributes> attributes) {
  return executor_.run([this, connection = std::move(connection),
                        configurationID = std::move(configurationID),
                        attributes = std::move(attributes)]() -> asio::awaitable<std::string> {
    std::string configuration = std::string(configurationPrefix) + configurationID;
    std::string queue = queueName(connection);
    std::string uri = deviceURI(connection);

    auto existing = co_await lookup(queue);
    // This comes before any tool runs, so a queue of the same name with another address is left as
    // it was.
    if (existing && *existing != uri) throw TransferError(PrintingText::portTakenByOtherPrinter);

    // The stored configuration counts only while the queue exists. If the queue was deleted
    // outside the program, or the configuration differs, control falls through to the full setup.
    if (existing && settings_.string(configurationKey(connection.id)) == configuration) {
      if (settings_.string(brandKey(connection.id)) == brand) co_return queue;
      auto relabel = [options = options_, queue, description = label(connection.name, true)] {
        runTool(options, relabelArguments(options, queue, description), false);
      };
      co_await offload(std::move(relabel), runtime_);
      settings_.setString(brandKey(connection.id), std::string(brand));
      co_return queue;
    }

    // Attributes may still be absent here; the relabel path above does not need them, and
    // createQueue refuses to go on without them.
    CreateJob job{options_,  queue, uri, label(connection.name, true), existing.has_value(),
                  attributes};
    auto create = [job = std::move(job)] { createQueue(job); };
    co_await offload(std::move(create), runtime_);
    settings_.setString(configurationKey(connection.id), configuration);
    settings_.setString(brandKey(connection.id), std::string(brand));
    co_return queue;
  });
}

asio::awaitable<std::optional<std::string>> SystemPrinterInstaller::lookup(std::string queue) {
  auto read = [queue] { return lookupQueue(queue); };
  co_return co_await offload(std::move(read), runtime_);
}

// A queue without a device URI is reported as "", which differs from the connection's URI and so
// counts as foreign.
asio::awaitable<bool> SystemPrinterInstaller::ownQueueExists(PrinterConnection connection,
                                                             std::string queue) {
  auto existing = co_await lookup(queue);
  if (!existing) co_return false;
  if (*existing != deviceURI(connection)) throw TransferError(PrintingText::foreignQueue);
  co_return true;
}

// A missing queue ends the call quietly, before the name is checked. The settings stay untouched,
// since neither the PPD's configuration nor the product label changes.
asio::awaitable<void> SystemPrinterInstaller::rename(PrinterConnection connection) {
  return executor_.run([this, connection = std::move(connection)]() -> asio::awaitable<void> {
    std::string queue = queueName(connection);
    if (!co_await ownQueueExists(connection, queue)) co_return;
    auto relabel = [options = options_, queue, description = label(connection.name, false)] {
      runTool(options, relabelArguments(options, queue, description), false);
    };
    co_await offload(std::move(relabel), runtime_);
  });
}

asio::awaitable<void> SystemPrinterInstaller::remove(PrinterConnection connection) {
  return executor_.run([this, connection = std::move(connection)]() -> asio::awaitable<void> {
    std::string queue = queueName(connection);
    if (!co_await ownQueueExists(connection, queue)) co_return;
    auto erase = [options = options_, queue] {
      runTool(options, {options.lpadmin, "-h", schedulerAddress(), "-x", queue}, false);
    };
    co_await offload(std::move(erase), runtime_);
    // Reached only after lpadmin has deleted the queue. When there was none, the entries stay, but
    // install does not rely on them without an existing queue and overwrites both after a full
    // setup.
    settings_.remove(configurationKey(connection.id));
    settings_.remove(brandKey(connection.id));
  });
}

}  // namespace kv
