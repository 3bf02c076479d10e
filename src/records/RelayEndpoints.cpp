/*
 * Builds the relay list from the environment and the settings, and keeps a bad URL from failing
 * the whole list. load passes each configured text through usableUrl, which turns an unusable one
 * into an empty url, and the error comes only when requireUrl is called for that endpoint.
 */
#include "records/RelayEndpoints.h"

#include <cctype>
#include <cstdlib>

#include "base/SettingsStore.h"
#include "records/RelayAddress.h"
#include "records/TransferError.h"

namespace kv::RelayEndpoints {

namespace {

// The configured text when it passes the relay address rule, else empty.
std::string usableUrl(const std::string& text) {
  if (text.empty()) return {};
  try {
    RelayAddress::validate(text);
  } catch (const TransferError&) {
    return {};
  }
  return text;
}

}  // namespace

std::string settingsKey(std::string_view id) {
  return "relay-url-" + std::string(id);
}

std::string environmentVariable(std::string_view id) {
  std::string name = "KESTROVANE_RELAY_URL_";
  for (char c : id) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::vector<RelayEndpoint> load(const SettingsStore& settings) {
  std::vector<RelayEndpoint> endpoints;
  for (auto id : ids) {
    std::string configured;
    // An empty variable counts as unset. One that is set but unusable still wins over the setting,
    // so the endpoint ends up with an empty url.
    if (const char* value = std::getenv(environmentVariable(id).c_str()); value && *value)
      configured = value;
    else
      configured = settings.string(settingsKey(id)).value_or("");
    endpoints.push_back({std::string(id), usableUrl(configured)});
  }
  return endpoints;
}

const std::vector<RelayEndpoint>& all() {
  static const std::vector<RelayEndpoint> endpoints = load(SettingsStore::standard());
  return endpoints;
}

// Returns the caller's own string by reference, so that string must outlive the result.
const std::string& requireUrl(std::string_view id, const std::string& url) {
  if (url.empty())
    throw TransferError(std::string(TransferText::relayWithoutUrl) + std::string(id) +
                        TransferText::relayWithoutUrlEnd + settingsKey(id) +
                        TransferText::relayWithoutUrlVariable + environmentVariable(id) + ").");
  return url;
}

}  // namespace kv::RelayEndpoints
