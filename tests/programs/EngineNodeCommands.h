// The test node's switches and commands, each one row of a table, so that a
// later piece of the engine adds its own in one place (EngineNodeCommands.cpp).
//
// A command is one line of words on standard input; its answer is one JSON
// object on standard output with "ok" true (and the command's members) or
// "ok" false and "error" (the failure's text, PrintEngine::describe). Answers
// never carry keys, tokens or invitation codes: connections are shown without
// them and sealed texts only as true.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.h"
#include "engine/PrintEngine.h"
#include "engine/PrintIPPService.h"

namespace kv::node {

using Words = std::vector<std::string>;

// What the switches decide before the engine exists.
struct NodeSetup {
  std::optional<std::filesystem::path> root;  // default: StationStorage::root()
  std::optional<std::filesystem::path> connectionsFile;
  bool persist = false;  // the list from and to the vault's "stations"
  PrintEngineOptions options;
};

// The loopback IPP printers a peer node serves, and every operation they
// answered with its status, in order.
struct NodePrinters {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PrintIPPService>> services;  // by room
  std::vector<std::pair<std::uint16_t, std::uint16_t>> answered;     // operation, status
};

// The running node, shared by the commands.
struct EngineNode {
  std::shared_ptr<PrintEngine> engine;
  std::shared_ptr<EngineHooks> hooks;
  std::shared_ptr<std::atomic<double>> clockOffset;  // seconds added to the system clock
  std::shared_ptr<NodePrinters> printers = std::make_shared<NodePrinters>();
};

struct NodeSwitch {
  std::string_view name;
  std::string_view value;  // what follows the switch; empty: none
  std::string_view meaning;
  void (*apply)(NodeSetup& setup, EngineNode& node, const std::string& value);
};

struct NodeCommand {
  std::string_view name;
  std::string_view arguments;
  std::string_view meaning;
  // Runs on the node's command thread (or a task thread with "async"); may
  // block on the engine. Throws for a refusal or a failure.
  Json (*run)(EngineNode& node, const Words& arguments);
};

const std::vector<NodeSwitch>& switches();
const std::vector<NodeCommand>& commands();

// The usage text made from both tables.
std::string usage();

// The answer to one command line ("ok" true or false); never throws.
Json runCommand(EngineNode& node, const Words& words);

// Forms shown to tests.
Json connectionJson(const PrinterConnection& connection);
Json jobJson(const StoredPrintJob& job);
Json capabilityJson(const PrinterCapability& capability);
Json overviewJson(const EngineOverview& overview);

}  // namespace kv::node
