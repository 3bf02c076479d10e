// What the views would show, as lines on standard error for a station that
// runs without an interface: the model's error, each relay's text when its
// check ends with a new result, the printer list's error, and a connection's
// engine or installation text with the connection's name. One line per
// change; only the system's own texts, never keys, tokens or codes.
//
//   kv::StationReport report(*model);   // lines while it lives
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ApplicationModel.h"

namespace kv {

class StationReport {
 public:
  // On the model's executor; writes to out (standard error by default).
  explicit StationReport(ApplicationModel& model, std::FILE* out = stderr);
  ~StationReport();
  StationReport(const StationReport&) = delete;
  StationReport& operator=(const StationReport&) = delete;

 private:
  void line(const std::string& text);
  void relaysChanged();
  void connectionTexts(const std::map<std::string, std::string>& texts,
                       std::map<std::string, std::string>& shown);

  ApplicationModel& model_;
  std::FILE* out_;
  std::vector<Subscription> subscriptions_;
  std::size_t storeObserver_ = 0;
  std::map<std::string, std::pair<bool, std::string>> relaysShown_;
  std::optional<std::string> storeErrorShown_;
  std::map<std::string, std::string> engineTextsShown_;
  std::map<std::string, std::string> installationTextsShown_;
};

}  // namespace kv
