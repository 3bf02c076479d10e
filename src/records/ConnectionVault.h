// The station's three secrets in the secret store: the connection list
// ("stations"), the device signing key ("device-signing-v2") and the enrolment
// tokens for the built-in relays ("relay-enrollment"). Each is one item of the
// service "org.kestrovane.Kestrovane.connections.v1" whose data is the JSON of
// the value. No state and no caching: every call goes to the store, and is
// safe from any thread.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "records/RelayEndpoints.h"
#include "records/SecretStore.h"
#include "records/TransferModels.h"

namespace kv::ConnectionVault {

inline constexpr std::string_view service = "org.kestrovane.Kestrovane.connections.v1";
inline constexpr std::string_view stationsAccount = "stations";
inline constexpr std::string_view deviceKeyAccount = "device-signing-v2";
inline constexpr std::string_view relayEnrollmentAccount = "relay-enrollment";

using Connections = std::vector<PrinterConnection>;
using EnrollmentTokens = std::map<std::string, std::string>;  // relay id -> token

// Reads the item of account as T (Connections, Bytes or EnrollmentTokens);
// nothing when the item does not exist. A store failure throws TransferError
// "Schlüsselbund konnte nicht gelesen werden (<status>)."; data that is not
// the expected JSON throws the JsonError unchanged.
template <class T>
std::optional<T> read(std::string_view account);

// Stores value as the item of account, replacing its data or adding it.
// Throws TransferError with the store's status.
template <class T>
void write(const T& value, std::string_view account);

// One entry per built-in relay endpoint, in their order, with the token stored
// for its id (empty when none).
std::vector<RelayEnrollment> relayEnrollments();
// The same for the given endpoints (a model given relays of its own).
std::vector<RelayEnrollment> relayEnrollments(const std::vector<RelayEndpoint>& endpoints);

// When the process was started with "--configure-relays" (at any position):
// reads the enrolment tokens from standard input, stores them, prints one
// line and ends the process. Otherwise returns at once.
void provisionIfRequested();

// The steps of provisioning on input already read: checks the JSON and stores
// it. Throws TransferError with the text to report.
void provision(std::string_view input);
// Reads at most one byte more than allowed from inputFd, provisions, writes
// the result line to out or err and returns the exit status (0 or 1).
int runProvisioning(int inputFd, std::FILE* out, std::FILE* err);

// The store the vault uses: SecretStore::standard() unless replaced (tests).
std::shared_ptr<SecretStore> store();
void useStore(std::shared_ptr<SecretStore> store);

}  // namespace kv::ConnectionVault
