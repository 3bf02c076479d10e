// The built-in relay endpoints "print1" and "print2", in this order of
// preference. Each endpoint's HTTPS base URL is a setting of the deployment:
// the settings key "relay-url-<id>", overridden by the environment variable
// KESTROVANE_RELAY_URL_<ID> (tests point it at a local relay). An endpoint
// whose URL is missing or not a usable relay address keeps an empty url and is
// reported by requireUrl where it is used.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class SettingsStore;

struct RelayEndpoint {
  std::string id;
  std::string url;  // empty when none is configured or the configured one is unusable
  friend bool operator==(const RelayEndpoint&, const RelayEndpoint&) = default;
};

// One endpoint with this device's enrolment token for it.
struct RelayEnrollment {
  std::string id;
  std::string url;    // as RelayEndpoint::url
  std::string token;  // empty when none is stored
  friend bool operator==(const RelayEnrollment&, const RelayEnrollment&) = default;
};

namespace RelayEndpoints {

inline constexpr std::array<std::string_view, 2> ids = {"print1", "print2"};

// The list of this process, built once from the standard settings store and
// the environment.
const std::vector<RelayEndpoint>& all();
// Builds the list afresh from settings and the environment.
std::vector<RelayEndpoint> load(const SettingsStore& settings);

std::string settingsKey(std::string_view id);          // "relay-url-print1"
std::string environmentVariable(std::string_view id);  // "KESTROVANE_RELAY_URL_PRINT1"

// Returns url, or throws TransferError naming the endpoint when it is empty.
const std::string& requireUrl(std::string_view id, const std::string& url);
inline const std::string& requireUrl(const RelayEndpoint& endpoint) {
  return requireUrl(endpoint.id, endpoint.url);
}
inline const std::string& requireUrl(const RelayEnrollment& enrollment) {
  return requireUrl(enrollment.id, enrollment.url);
}

}  // namespace RelayEndpoints

}  // namespace kv
