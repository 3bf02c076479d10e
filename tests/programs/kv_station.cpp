// kv-station: prepares a station for tests and demos. It starts a station's
// application model in the current HOME and XDG folders (taking the station's
// single-instance lock, so it never runs beside a station), performs one user
// action the way a view would, prints the outcome and ends:
//
//   kv-station share --queue QUEUE --name NAME --code-file PATH [--read-only]
//       shares a local printer; the invitation code goes only into PATH (0600)
//       -> "STATION_SHARED <connection id>"
//   kv-station join          (the invitation code on standard input)
//       -> "STATION_JOINED <connection id> <loopback port>"
//
// A failure prints "FAILED <the text the view would show>" and ends with
// status 1. Relays come from KESTROVANE_RELAY_URL_<ID>; no STUN server is used
// unless KESTROVANE_STUN_SERVER names one. Not installed.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ApplicationModel.h"
#include "app/KestrovaneApp.h"
#include "app/SingleInstance.h"
#include "base/DurableWrite.h"
#include "base/ProcessArguments.h"
#include "programs/ProgramOutput.h"

namespace {

using kv::test::fail;
using kv::test::say;

std::string option(const std::vector<std::string>& arguments, const std::string& name) {
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
    if (arguments[i] == name) return arguments[i + 1];
  return {};
}

bool flag(const std::vector<std::string>& arguments, const std::string& name) {
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == name) return true;
  return false;
}

std::string readInput() {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while (text.size() <= 65536 && (got = ::read(0, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

asio::awaitable<void> share(std::shared_ptr<kv::ApplicationModel> model,
                            std::vector<std::string> arguments) {
  std::string queue = option(arguments, "--queue");
  std::string name = option(arguments, "--name");
  std::string codeFile = option(arguments, "--code-file");
  if (queue.empty() || name.empty() || codeFile.empty())
    fail("share needs --queue, --name and --code-file");
  std::optional<kv::LocalPrinter> printer;
  for (const auto& local : model->localPrinters())
    if (local.id == queue) printer = local;
  if (!printer) fail("no local printer " + queue);
  auto before = model->connections().size();
  co_await model->share(*printer, name, flag(arguments, "--read-only"));
  if (!model->invitation()) fail(model->error().value_or("no invitation"));
  const std::string& code = *model->invitation();
  kv::durableWrite(kv::Bytes(code.begin(), code.end()), codeFile);
  if (model->connections().size() <= before) fail("share not listed");
  say("STATION_SHARED " + model->connections().back().id);
}

asio::awaitable<void> join(std::shared_ptr<kv::ApplicationModel> model) {
  std::string code = readInput();
  auto before = model->connections().size();
  bool joined = co_await model->join(code);
  if (!joined) fail(model->error().value_or("not joined"));
  if (model->connections().size() <= before) fail("connection not listed");
  const auto& connection = model->connections().back();
  say("STATION_JOINED " + connection.id + " " + std::to_string(connection.localPort));
}

asio::awaitable<void> run(std::shared_ptr<kv::ApplicationModel> model,
                          std::vector<std::string> arguments) {
  co_await model->start();
  if (!model->hasEngine()) fail(model->error().value_or("no engine"));
  if (arguments[1] == "share")
    co_await share(model, arguments);
  else
    co_await join(model);
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main() {
  auto arguments = kv::processArguments();
  if (arguments.size() < 2 || (arguments[1] != "share" && arguments[1] != "join"))
    fail("usage: kv-station share --queue Q --name N --code-file PATH [--read-only] | join");
  kv::SingleInstance instance;
  if (instance.otherRunning()) fail("a station runs in these folders");

  asio::io_context main;
  kv::ApplicationModel::Options options;
  options.home = main.get_executor();
  options.engine.direct.stunServer.clear();
  if (const char* stun = std::getenv(kv::KestrovaneApp::stunServerVariable))
    options.engine.direct.stunServer = stun;
  auto model = kv::ApplicationModel::create(std::move(options));
  asio::co_spawn(main, run(model, arguments), [](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        fail(error.what());
      }
    }
  });
  auto guard = asio::make_work_guard(main);
  main.run();
}
