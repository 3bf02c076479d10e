// kv-engine-node: one PrintEngine in a process of its own, for the two-station
// tests. The process's HOME and XDG folders (vault file, settings, storage
// root) are its own; relays come from KESTROVANE_RELAY_URL_<ID>; the direct
// transport has no STUN server.
//
//   kv-engine-node [--connections FILE | --persist] [--root DIR] [switches]
//
// First line on standard output: {"ok":true,"started":true,"pid":N} once the
// engine exists, or {"ok":false,"error":TEXT} and exit status 1 when its
// creation failed. Then one command per line on standard input, one JSON
// answer line each (EngineNodeCommands.h lists them; "async COMMAND" runs one
// in the background and "await TASK" collects its answer). "stop", or the end
// of standard input, ends the node.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "programs/EngineNodeCommands.h"
#include "records/ConnectionVault.h"
#include "records/StationStorage.h"

namespace {

using namespace kv;
using namespace kv::node;

void answer(const Json& json) {
  std::string line = dumpJson(json) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

Words split(const std::string& line) {
  Words words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<PrinterConnection> readConnections(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  std::vector<PrinterConnection> list;
  for (const auto& item : parseJson(text.str())) list.push_back(PrinterConnection::fromJson(item));
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  EngineNode node;
  node.hooks = std::make_shared<EngineHooks>();
  node.clockOffset = std::make_shared<std::atomic<double>>(0.0);
  NodeSetup setup;
  Clock clock([offset = node.clockOffset] { return Clock::systemNow() + offset->load(); });
  setup.options.clock = clock;
  setup.options.direct.clock = clock;
  setup.options.direct.stunServer = "";
  setup.options.hooks = node.hooks;

  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--help") {
        std::fputs(usage().c_str(), stdout);
        finish(0);
      }
      const NodeSwitch* found = nullptr;
      for (const auto& each : switches())
        if (each.name == arg) found = &each;
      if (!found) throw std::invalid_argument("unknown switch " + arg);
      std::string value;
      if (!found->value.empty()) {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for " + arg);
        value = argv[++i];
      }
      found->apply(setup, node, value);
    }
    std::vector<PrinterConnection> connections;
    if (setup.persist) {
      connections =
          ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount)
              .value_or(ConnectionVault::Connections{});
    } else if (setup.connectionsFile) {
      connections = readConnections(*setup.connectionsFile);
    }
    auto root = setup.root ? *setup.root : StationStorage::root();
    node.engine = PrintEngine::create(root, connections, setup.persist, setup.options);
  } catch (...) {
    answer({{"ok", false}, {"error", PrintEngine::describe(std::current_exception())}});
    finish(1);
  }
  answer({{"ok", true}, {"started", true}, {"pid", ::getpid()}});

  std::map<int, std::future<Json>> tasks;
  int nextTask = 1;
  for (std::string line; std::getline(std::cin, line);) {
    Words words = split(line);
    if (words.empty()) continue;
    if (words[0] == "stop") {
      answer({{"ok", true}});
      finish(0);
    }
    if (words[0] == "async") {
      Words command(words.begin() + 1, words.end());
      int task = nextTask++;
      tasks[task] =
          std::async(std::launch::async, [&node, command] { return runCommand(node, command); });
      answer({{"ok", true}, {"task", task}});
      continue;
    }
    if (words[0] == "await") {
      auto found = words.size() == 2 ? tasks.find(std::atoi(words[1].c_str())) : tasks.end();
      if (found == tasks.end()) {
        answer({{"ok", false}, {"error", "usage: await TASK (a task started with async)"}});
        continue;
      }
      Json result = found->second.get();
      tasks.erase(found);
      answer(result);
      continue;
    }
    answer(runCommand(node, words));
  }
  // The test went away without "stop".
  finish(0);
}
