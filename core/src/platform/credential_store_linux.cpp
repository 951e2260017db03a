/*
 * Stores credentials on Linux through libsecret's Secret Service API, with small holders that
 * release each GLib object on every return path. Each read, write or remove opens the service
 * synchronously, builds an attribute table from the entry, and makes one blocking call; a GError
 * becomes NoStorageAccess when the bus or service is gone and PlatformFailure otherwise. Items are
 * kept as UTF-8 text, so the UTF-16LE blob the rest of the program uses is converted on the way in
 * and out.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <utility>

namespace quillmar::platform {
namespace {

// Frees what libsecret hands back, on every path.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  // Falls back to "unknown error" when no GError was set or it carries no text, so failures
  // without an error object still read sensibly.
  std::string message() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

struct ServiceHolder {
  SecretService* service = nullptr;
  ~ServiceHolder() {
    if (service != nullptr) g_object_unref(service);
  }
};

struct AttributesHolder {
  GHashTable* table = nullptr;
  ~AttributesHolder() {
    if (table != nullptr) g_hash_table_unref(table);
  }
};

struct ValueHolder {
  SecretValue* value = nullptr;
  ~ValueHolder() {
    if (value != nullptr) secret_value_unref(value);
  }
};

// The service or the bus went away under us: the same as no store at all.
bool is_unreachable(const GError* error) {
  return error != nullptr &&
         (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED));
}

CredentialError from_gerror(const ErrorHolder& e) {
  if (is_unreachable(e.error)) return CredentialError::no_storage_access(e.message());
  return CredentialError::platform_failure(e.message());
}

// Items are found by their target name under our own schema; the value is kept as UTF-8 text so
// other keyring tools show it readably.
class LibsecretCredentialStore final : public CredentialStore {
 public:
  LibsecretCredentialStore(std::string schema_name, std::string collection)
      : schema_name_(std::move(schema_name)), collection_(std::move(collection)) {
    // schema_.name points into schema_name_, so the string must live as long as the store; the
    // attribute list ends with a null name, as libsecret expects.
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0].name = "target";
    schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    schema_.attributes[1].name = "user";
    schema_.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    schema_.attributes[2].name = nullptr;
  }

  CredentialResult<CredentialBlob> read(const CredentialEntry& entry) override {
    ServiceHolder service;
    if (auto r = connect(service); !r) return tl::unexpected(r.error());
    AttributesHolder attrs{lookup_attributes(entry)};
    ErrorHolder err;
    // A null value with no error means no item matched the target.
    ValueHolder value{secret_service_lookup_sync(service.service, &schema_, attrs.table, nullptr, &err.error)};
    if (err.error != nullptr) return tl::unexpected(from_gerror(err));
    if (value.value == nullptr) return tl::unexpected(CredentialError::no_entry());
    gsize length = 0;
    const gchar* data = secret_value_get(value.value, &length);
    // A null data pointer counts as empty text; stored text that is not valid UTF-8 reports
    // BadEncoding.
    auto blob = utf16le_from_utf8(std::string_view(data != nullptr ? data : "", data != nullptr ? length : 0));
    if (!blob) return tl::unexpected(CredentialError::bad_encoding());
    return std::move(*blob);
  }

  CredentialResult<void> write(const CredentialEntry& entry, const CredentialBlob& blob) override {
    // The blob is checked as UTF-16LE before the service is opened; the temporary UTF-8 copy is
    // wiped on the connect-failure path and right after secret_value_new is built from it.
    auto text = utf8_from_utf16le(blob);
    if (!text) return tl::unexpected(CredentialError::bad_encoding());
    ServiceHolder service;
    if (auto r = connect(service); !r) {
      wipe_secret(*text);
      return tl::unexpected(r.error());
    }
    AttributesHolder attrs{store_attributes(entry)};
    ValueHolder value{secret_value_new(text->data(), static_cast<gssize>(text->size()), "text/plain")};
    wipe_secret(*text);
    ErrorHolder err;
    // The item goes to collection_ with the entry's comment as its label, and its attributes
    // include both target and user.
    const gboolean ok = secret_service_store_sync(service.service, &schema_, attrs.table, collection_.c_str(),
                                                  entry.comment.c_str(), value.value, nullptr, &err.error);
    if (!ok) return tl::unexpected(from_gerror(err));
    return {};
  }

  CredentialResult<void> remove(const CredentialEntry& entry) override {
    ServiceHolder service;
    if (auto r = connect(service); !r) return tl::unexpected(r.error());
    AttributesHolder attrs{lookup_attributes(entry)};
    ErrorHolder err;
    // FALSE with no error means nothing matched, which becomes NoEntry.
    const gboolean removed = secret_service_clear_sync(service.service, &schema_, attrs.table, nullptr, &err.error);
    if (err.error != nullptr) return tl::unexpected(from_gerror(err));
    if (!removed) return tl::unexpected(CredentialError::no_entry());
    return {};
  }

 private:
  static CredentialResult<void> connect(ServiceHolder& holder) {
    ErrorHolder err;
    // A fresh service with an open session on each call; any failure to get one counts as
    // NoStorageAccess, whatever the GError says.
    holder.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (holder.service == nullptr) return tl::unexpected(CredentialError::no_storage_access(err.message()));
    return {};
  }

  GHashTable* lookup_attributes(const CredentialEntry& entry) const {
    // Lookups and removals match on target only, so an item is found whatever user name it was
    // stored with.
    return secret_attributes_build(&schema_, "target", entry.target_name.c_str(), nullptr);
  }

  GHashTable* store_attributes(const CredentialEntry& entry) const {
    return secret_attributes_build(&schema_, "target", entry.target_name.c_str(), "user", entry.user_name.c_str(),
                                   nullptr);
  }

  std::string schema_name_;
  std::string collection_;
  SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<CredentialStore> make_libsecret_credential_store(std::string schema_name, std::string collection) {
  return std::make_shared<LibsecretCredentialStore>(std::move(schema_name), std::move(collection));
}

std::shared_ptr<CredentialStore> make_platform_credential_store() {
  // The program's items use a fixed schema name and go to the default collection.
  return make_libsecret_credential_store("org.quillmar.Credential", SECRET_COLLECTION_DEFAULT);
}

}  // namespace quillmar::platform
