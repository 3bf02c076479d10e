/*
 * Keeps typed values as JSON items in a secret store and fills the relay tokens from a
 * provisioning input. Reads and writes convert through the toJson overloads and fromJson
 * specialisations and ask store() for the back-end, whose replacement is shared under storeMutex.
 * Provisioning runs from provisionIfRequested() through runProvisioning(), which collects the
 * input, to provision(), which checks all of it before a single write. relayEnrollments() later
 * joins the stored tokens with the endpoints.
 */
#include "records/ConnectionVault.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "base/Crypto.h"
#include "base/Json.h"
#include "base/ProcessArguments.h"
#include "base/UnicodeText.h"
#include "records/ChosenSecretStore.h"
#include "records/FileSecretStore.h"
#include "records/TransferError.h"

namespace kv::ConnectionVault {

namespace {

constexpr std::size_t provisioningLimit = 8192;
// Counted in graphemes, whereas provisioningLimit counts bytes of the whole input.
constexpr std::size_t minimumTokenLength = 32, maximumTokenLength = 256;

std::mutex storeMutex;
// Null means that the standard store is in use, so useStore(nullptr) undoes a replacement.
std::shared_ptr<SecretStore> replacedStore;

// The text has to end with an opening bracket, since the number and the closing ")." are appended
// here.
[[noreturn]] void failWithStatus(const char* text, int status) {
  throw TransferError(std::string(text) + std::to_string(status) + ").");
}

Json toJson(const Connections& connections) {
  Json array = Json::array();
  for (const auto& connection : connections) array.push_back(connection.toJson());
  return array;
}
Json toJson(const Bytes& bytes) {
  return JsonWriter::toJson(bytes);
}
Json toJson(const EnrollmentTokens& tokens) {
  Json object = Json::object();
  for (const auto& [id, token] : tokens) object[id] = token;
  return object;
}

template <class T>
T fromJson(const Json& json);
template <>
Connections fromJson<Connections>(const Json& json) {
  return JsonReader::readArray(json, "",
                               [](JsonReader& item) { return PrinterConnection::read(item); });
}
template <>
Bytes fromJson<Bytes>(const Json& json) {
  return jsondetail::readValue<Bytes>(json, "");
}
template <>
EnrollmentTokens fromJson<EnrollmentTokens>(const Json& json) {
  if (!json.is_object()) jsondetail::fail("", "wrong type");
  EnrollmentTokens tokens;
  for (const auto& [id, token] : json.items())
    tokens[id] = jsondetail::readString(token, jsondetail::memberPath("", id));
  return tokens;
}

}  // namespace

std::shared_ptr<SecretStore> store() {
  {
    // The lock covers only the look at the replacement and is released before standard() runs.
    // Callers get shared ownership, so a store stays alive for them even if useStore() swaps it
    // meanwhile.
    std::lock_guard lock(storeMutex);
    if (replacedStore) return replacedStore;
  }
  return SecretStore::standard();
}

void useStore(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(storeMutex);
  replacedStore = std::move(store);
}

template <class T>
std::optional<T> read(std::string_view account) {
  SecretLookup lookup = store()->copy(service, account);
  // A missing item is an ordinary result, not a failure. A success that carries no data is treated
  // as a failure below, so the dereference after it always has a value.
  if (lookup.status == SecretStatus::itemNotFound) return std::nullopt;
  if (lookup.status != SecretStatus::success || !lookup.data)
    failWithStatus(TransferText::secretReadFailed, lookup.status);
  std::string text = toString(*lookup.data);
  secureWipe(*lookup.data);
  Json json = parseJson(text);
  std::fill(text.begin(), text.end(), '\0');
  return fromJson<T>(json);
}

template <class T>
void write(const T& value, std::string_view account) {
  std::string text = dumpJson(toJson(value));
  Bytes data = toBytes(text);
  std::fill(text.begin(), text.end(), '\0');
  // Fetched once, so that the update and a following add reach the same store even if useStore()
  // is called between them.
  auto target = store();
  int status = target->update(service, account, data);
  // Only a missing item leads to an add; other failures of the update are reported with the
  // update's own text.
  if (status == SecretStatus::itemNotFound) {
    status = target->add(service, account, data);
    secureWipe(data);
    if (status != SecretStatus::success) failWithStatus(TransferText::secretAddFailed, status);
    return;
  }
  secureWipe(data);
  if (status != SecretStatus::success) failWithStatus(TransferText::secretUpdateFailed, status);
}

// The templates are defined in this source file, so other files can link only against the
// instantiations listed here. A further type needs a toJson overload, a fromJson specialisation
// and its own two lines.
template std::optional<Connections> read<Connections>(std::string_view);
template std::optional<Bytes> read<Bytes>(std::string_view);
template std::optional<EnrollmentTokens> read<EnrollmentTokens>(std::string_view);
template void write<Connections>(const Connections&, std::string_view);
template void write<Bytes>(const Bytes&, std::string_view);
template void write<EnrollmentTokens>(const EnrollmentTokens&, std::string_view);

std::vector<RelayEnrollment> relayEnrollments() {
  return relayEnrollments(RelayEndpoints::all());
}

std::vector<RelayEnrollment> relayEnrollments(const std::vector<RelayEndpoint>& endpoints) {
  // A missing item gives every endpoint an empty token, while a store failure or malformed data
  // still throws.
  EnrollmentTokens tokens =
      read<EnrollmentTokens>(relayEnrollmentAccount).value_or(EnrollmentTokens{});
  std::vector<RelayEnrollment> enrollments;
  for (const auto& endpoint : endpoints) {
    // Driven by the endpoints, so a stored token whose id matches none of them is left out of the
    // result.
    auto found = tokens.find(endpoint.id);
    enrollments.push_back(
        {endpoint.id, endpoint.url, found == tokens.end() ? std::string() : found->second});
  }
  return enrollments;
}

void provision(std::string_view input) {
  if (input.size() > provisioningLimit) throw TransferError(TransferText::invalidProvisioning);
  EnrollmentTokens tokens;
  try {
    tokens = fromJson<EnrollmentTokens>(parseJson(input));
  } catch (const JsonError&) {
    throw TransferError(TransferText::invalidProvisioning);
  }
  std::set<std::string> keys, expected(RelayEndpoints::ids.begin(), RelayEndpoints::ids.end());
  for (const auto& entry : tokens) keys.insert(entry.first);
  // Equality works in both directions: a missing relay id and an unknown extra one are both
  // refused.
  if (keys != expected) throw TransferError(TransferText::incompleteProvisioning);
  for (const auto& entry : tokens) {
    // A token of 32 two-byte letters counts as 32, not 64, and is accepted; 31 graphemes or 257
    // are refused.
    std::size_t length = unicode::countGraphemes(entry.second);
    if (length < minimumTokenLength || length > maximumTokenLength)
      throw TransferError(TransferText::incompleteProvisioning);
  }
  // Reached only after every token has passed, so refused input leaves the stored item untouched.
  // The write replaces the whole item rather than merging single tokens.
  write(tokens, relayEnrollmentAccount);
}

namespace {

// Where the tokens went: the keyring, or the vault file by its path.
std::string storedWhere() {
  // Null when the store in use is of another type; the general text is then returned without
  // looking for a marker.
  auto chosen = std::dynamic_pointer_cast<ChosenSecretStore>(store());
  try {
    if (chosen && chosen->recorded() == ChosenSecretStore::BackEnd::file)
      return TransferText::provisioningStoredInFile + FileSecretStore::defaultFile().string() +
             TransferText::provisioningStoredInFileEnd;
  } catch (const std::exception&) {
    // A marker that cannot be read: the keyring's text, as before.
  }
  return TransferText::provisioningStored;
}

}  // namespace

int runProvisioning(int inputFd, std::FILE* out, std::FILE* err) {
  std::string message;
  try {
    // One byte more than allowed is enough to refuse; the rest is never read.
    std::string input(provisioningLimit + 1, '\0');
    std::size_t filled = 0;
    // A pipe may deliver the input in pieces, so reading goes on until end of file or a full
    // buffer. A full buffer holds 8193 bytes, which provision() refuses by size.
    while (filled < input.size()) {
      ssize_t n = ::read(inputFd, input.data() + filled, input.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw TransferError(TransferText::invalidProvisioning);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // Drops the unused zero bytes, which would otherwise reach the parser as part of the input.
    input.resize(filled);
    provision(input);
    std::fill(input.begin(), input.end(), '\0');
    std::fprintf(out, "%s\n", storedWhere().c_str());
    return 0;
  } catch (const TransferError& error) {
    message = error.message();
  } catch (const std::runtime_error& error) {
    message = error.what();  // no home folder, a folder that cannot be made
  } catch (...) {
    message = TransferText::invalidProvisioning;
  }
  std::fprintf(err, "%s%s\n", TransferText::provisioningFailed, message.c_str());
  return 1;
}

void provisionIfRequested() {
  if (!hasProcessArgument("--configure-relays")) return;
  int status = runProvisioning(STDIN_FILENO, stdout, stderr);
  // _exit() ends the process without flushing stdio buffers or running exit handlers and static
  // destructors, so the result line must be flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace kv::ConnectionVault
