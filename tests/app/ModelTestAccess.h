// Lets model tests set the fields that only the engine's copies, reload and
// the actions write, so the predicates and lists can be checked at their edges.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ApplicationModel.h"

namespace kv {

// Reaches the model's fields directly, which needs ApplicationModel to grant it access if they are
// private; a friend declaration would have to name this class in kv, not kv::test. The setters
// replace a whole field and call nothing on the model, so tests have to create any related state
// themselves.
class ApplicationModelTestAccess {
 public:
  // Keeps only a reference, so the model has to outlive this object.
  explicit ApplicationModelTestAccess(ApplicationModel& model) : model_(model) {}

  void connections(std::vector<PrinterConnection> value) { model_.connections_ = std::move(value); }
  void jobs(std::vector<StoredPrintJob> value) { model_.jobs_ = std::move(value); }
  void capabilities(std::map<std::string, PrinterCapability> value) {
    model_.capabilities_ = std::move(value);
  }
  void lastSeen(std::map<std::string, double> value) { model_.lastSeen_ = std::move(value); }
  void connectionErrors(std::map<std::string, std::string> value) {
    model_.connectionErrors_ = std::move(value);
  }
  void installationErrors(std::map<std::string, std::string> value) {
    model_.installationErrors_ = std::move(value);
  }
  void installedQueues(std::map<std::string, std::string> value) {
    model_.installedQueues_ = std::move(value);
  }
  void relays(std::vector<RelayHealth> value) { model_.relays_ = std::move(value); }
  void busy(bool value) { model_.busy_ = value; }
  void systemPrinterSetup(std::set<std::string> value) {
    model_.systemPrinterSetup_ = std::move(value);
  }
  void testing(std::set<std::string> value) { model_.testing_ = std::move(value); }
  void testResults(std::map<std::string, std::string> value) {
    model_.testResults_ = std::move(value);
  }
  // Changes relays already in place, so call relays() first if the model has none. Pairs are
  // matched by index up to the shorter list: with two relays, {true} changes only the first, and a
  // third state is ignored. An empty optional clears the known state.
  void reachable(std::vector<std::optional<bool>> states) {
    for (std::size_t i = 0; i < states.size() && i < model_.relays_.size(); ++i)
      model_.relays_[i].reachable = states[i];
  }

 private:
  ApplicationModel& model_;
};

}  // namespace kv
