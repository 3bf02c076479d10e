#include "records/SecretServiceStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace kv {

namespace {

constexpr const char* secretsBusName = "org.freedesktop.secrets";
constexpr int busTimeoutMs = 5000;

// Items are found by the two attributes a keychain's generic password has.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.kestrovane.Kestrovane.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  int status() const {
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
      return SecretStatus::interactionNotAllowed;
    return SecretStatus::notAvailable;
  }
};

template <class T>
struct Ref {  // a GObject reference
  T* object = nullptr;
  ~Ref() {
    if (object) g_object_unref(object);
  }
};

struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    table = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Value {
  SecretValue* value;
  explicit Value(ByteView data)
      : value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                               static_cast<gssize>(data.size()), "application/octet-stream")) {}
  ~Value() { secret_value_unref(value); }
};

// Keeps a lost bus from ending the process (GDBus exits on close by default).
GDBusConnection* sessionBus(GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

bool sessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  // Without an address GDBus looks for the user bus socket, then tries an
  // X11 autolaunch, which must not start a bus on our behalf.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// libsecret's own calls are thread-safe, but one caller at a time keeps a
// read-then-write from interleaving with another thread's.
std::mutex storeMutex;

// The service with an open (encrypted) session, or nullptr and the error.
SecretService* service(Error& error) {
  GError* busError = nullptr;
  GDBusConnection* bus = sessionBus(&busError);
  if (!bus) {
    error.error = busError;
    return nullptr;
  }
  g_object_unref(bus);
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
}

// One operation on the items of a service and an account: the service with an
// open session, and its matching items, the unlocked ones with their secrets
// loaded. Nothing is unlocked: that could wait for a prompt, and a locked item
// answers interactionNotAllowed as a keychain that may not ask does. status is
// success unless the service or the search failed.
struct Search {
  std::lock_guard<std::mutex> lock{storeMutex};
  Error error;
  Ref<SecretService> secrets;
  ItemList found;
  int status = SecretStatus::success;

  Search(std::string_view serviceName, std::string_view account) {
    secrets.object = service(error);
    if (!secrets.object) {
      status = error.status();
      return;
    }
    Attributes attributes(serviceName, account);
    found.items = secret_service_search_sync(
        secrets.object, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out());
    if (error.error) status = error.status();
  }
  SecretItem* first() const {
    return found.items ? static_cast<SecretItem*>(found.items->data) : nullptr;
  }
};

}  // namespace

bool SecretServiceStore::available() {
  if (!sessionBusConfigured()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = sessionBus(&error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", secretsBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      busTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

SecretLookup SecretServiceStore::copy(std::string_view serviceName, std::string_view account) {
  Search search(serviceName, account);
  if (search.status != SecretStatus::success) return {search.status, std::nullopt};
  SecretItem* item = search.first();
  if (!item) return {SecretStatus::itemNotFound, std::nullopt};
  if (secret_item_get_locked(item)) return {SecretStatus::interactionNotAllowed, std::nullopt};
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return {SecretStatus::notAvailable, std::nullopt};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  Bytes data(reinterpret_cast<const std::uint8_t*>(bytes),
             reinterpret_cast<const std::uint8_t*>(bytes) + length);
  secret_value_unref(value);
  return {SecretStatus::success, std::move(data)};
}

int SecretServiceStore::update(std::string_view serviceName, std::string_view account,
                               ByteView data) {
  Search search(serviceName, account);
  if (search.status != SecretStatus::success) return search.status;
  SecretItem* item = search.first();
  if (!item) return SecretStatus::itemNotFound;
  if (secret_item_get_locked(item)) return SecretStatus::interactionNotAllowed;
  Value value(data);
  if (!secret_item_set_secret_sync(item, value.value, nullptr, search.error.out()))
    return search.error.status();
  return SecretStatus::success;
}

int SecretServiceStore::add(std::string_view serviceName, std::string_view account, ByteView data) {
  Search search(serviceName, account);
  if (search.status != SecretStatus::success) return search.status;
  if (search.first()) return SecretStatus::duplicateItem;
  // Storing into a locked collection would ask to unlock it.
  Ref<SecretCollection> collection;
  collection.object =
      secret_collection_for_alias_sync(search.secrets.object, SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, nullptr, search.error.out());
  if (search.error.error) return search.error.status();
  if (collection.object && secret_collection_get_locked(collection.object))
    return SecretStatus::interactionNotAllowed;
  Attributes attributes(serviceName, account);
  Value value(data);
  std::string label = "Kestrovane (" + std::string(account) + ")";
  if (!secret_service_store_sync(search.secrets.object, schema(), attributes.table,
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.value, nullptr,
                                 search.error.out()))
    return search.error.status();
  return SecretStatus::success;
}

}  // namespace kv
