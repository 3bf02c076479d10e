/*
 * Turns the model's change signals into lines of text. Each handler reads the current state from
 * the model and, except for the model's own error, compares it with what was last written, so a
 * signal that brings no new text stays silent.
 */
#include "app/StationReport.h"

namespace kv {

StationReport::StationReport(ApplicationModel& model, std::FILE* out) : model_(model), out_(out) {
  subscriptions_.push_back(model_.errorChanged.connect([this] {
    if (model_.error()) line(*model_.error());
  }));
  subscriptions_.push_back(model_.relaysChanged.connect([this] { relaysChanged(); }));
  subscriptions_.push_back(model_.connectionErrorsChanged.connect(
      [this] { connectionTexts(model_.connectionErrors(), engineTextsShown_); }));
  subscriptions_.push_back(model_.installationErrorsChanged.connect(
      [this] { connectionTexts(model_.installationErrors(), installationTextsShown_); }));
  storeObserver_ = model_.printers().observe([this](PrinterStore::Property property) {
    if (property != PrinterStore::Property::error) return;
    const auto& error = model_.printers().error();
    if (error && error != storeErrorShown_) line(*error);
    // Clearing the error is remembered as well, so the same text is written again when it returns.
    storeErrorShown_ = error;
  });
}

// The signal subscriptions disconnect by themselves; this observer has to be removed by hand.
StationReport::~StationReport() {
  model_.printers().unobserve(storeObserver_);
}

void StationReport::line(const std::string& text) {
  std::string whole = text + "\n";
  std::fwrite(whole.data(), 1, whole.size(), out_);
  std::fflush(out_);
}

void StationReport::relaysChanged() {
  for (const auto& relay : model_.relays()) {
    // One relay's result signals the whole list, so others may still be under check.
    if (relay.checking || !relay.reachable) continue;
    std::pair<bool, std::string> outcome{*relay.reachable, relay.detail};
    auto shown = relaysShown_.find(relay.id);
    if (shown != relaysShown_.end() && shown->second == outcome) continue;
    relaysShown_[relay.id] = outcome;
    line(relay.id + ": " + relay.detail);
  }
}

void StationReport::connectionTexts(const std::map<std::string, std::string>& texts,
                                    std::map<std::string, std::string>& shown) {
  for (const auto& [id, text] : texts) {
    auto before = shown.find(id);
    if (before != shown.end() && before->second == text) continue;
    line(model_.name(id) + ": " + text);
  }
  // Replacing the whole map forgets ids that have gone; their text counts as new if it comes back.
  shown = texts;
}

}  // namespace kv
