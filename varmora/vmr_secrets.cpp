#include "vmr_secrets.hpp"

#include <glib/gstdio.h>
#include <libsecret/secret.h>

#include <memory>

#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "textora/symmetric_serialization.hpp"

namespace vmr_secrets {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.varmora.Credentials",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

constexpr const char* secrets_name = "org.freedesktop.secrets";

struct hash_table_unref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using hash_table = std::unique_ptr<GHashTable, hash_table_unref>;

hash_table attributes(std::string_view purpose) {
  hash_table result(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(result.get(), g_strdup("purpose"), g_strndup(purpose.data(), purpose.size()));
  return result;
}

struct error_holder {
  ~error_holder() {
    if (error != nullptr) g_error_free(error);
  }
  GError* error = nullptr;
};

bool bus_call_is_true(GDBusConnection* bus, const char* method, GVariant* parameters,
                      const GVariantType* reply_type, bool list) {
  error_holder failure;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure.error);
  if (reply == nullptr) return false;
  bool result = false;
  if (list) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (g_strcmp0(name, secrets_name) == 0) result = true;
    }
    g_variant_iter_free(names);
  } else {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    result = owned != FALSE;
  }
  g_variant_unref(reply);
  return result;
}

}  // namespace

std::string scrambler_key() {
  std::string key = gtk::recent_manager_keys::restore(scrambler_key_setting, default_scrambler_key);
  return key.empty() ? std::string(default_scrambler_key) : key;
}

std::string private_key(std::string_view purpose) {
  return std::string(purpose) + "-credentials";
}

std::string scramble(const credentials& value, std::string_view key) {
  std::string plain = value.user;
  plain += '\0';
  plain += value.password;
  plain += '\0';
  return textora::symmetric_serialization::encode(plain, key);
}

credentials unscramble(std::string_view text, std::string_view key) {
  credentials result;
  if (text.size() != textora::symmetric_serialization::encoded_length) return result;
  std::string plain;
  try {
    plain = textora::symmetric_serialization::decode(text, key);
  } catch (const errors::data_error&) {
    return result;
  } catch (const errors::constraint_error&) {
    return result;
  }
  const std::size_t first = plain.find('\0');
  if (first == std::string::npos) return result;
  result.user = plain.substr(0, first);
  const std::size_t second = plain.find('\0', first + 1);
  if (second != std::string::npos) result.password = plain.substr(first + 1, second - first - 1);
  return result;
}

bool have_secret_service() {
  // Without a session bus address GLib would try to start a bus of its own: ask nobody.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::unique_ptr<char, decltype(&g_free)> socket(
        g_build_filename(g_get_user_runtime_dir(), "bus", nullptr), &g_free);
    GStatBuf status;
    if (g_stat(socket.get(), &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  }
  error_holder failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (bus == nullptr) return false;
  const bool result =
      bus_call_is_true(bus, "NameHasOwner", g_variant_new("(s)", secrets_name),
                       G_VARIANT_TYPE("(b)"), false) ||
      bus_call_is_true(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), true);
  g_object_unref(bus);
  return result;
}

void store(std::string_view purpose, const credentials& value) {
  const std::string key = scrambler_key();
  std::string scrambled = scramble(value, key);  // checks the length in either case
  if (!have_secret_service()) {
    gtk::recent_manager_keys::store_private(private_key(purpose), scrambled);
    return;
  }
  const hash_table search = attributes(purpose);
  error_holder cleared;
  secret_password_clearv_sync(schema(), search.get(), nullptr, &cleared.error);
  const hash_table item = attributes(purpose);
  g_hash_table_insert(item.get(), g_strdup("user"), g_strdup(value.user.c_str()));
  const std::string label = "Varmora " + std::string(purpose) + " password";
  error_holder failure;
  if (!secret_password_storev_sync(schema(), item.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.password.c_str(), nullptr,
                                   &failure.error)) {
    throw errors::use_error(std::string("The desktop's keyring did not keep the password: ") +
                            (failure.error != nullptr ? failure.error->message : "refused"));
  }
  // Kept in the keyring now: no scrambled copy stays behind in the settings file.
  gtk::recent_manager_keys::delete_private(private_key(purpose));
}

credentials restore(std::string_view purpose) {
  credentials result;
  try {
    if (!have_secret_service()) {
      return unscramble(
          gtk::recent_manager_keys::restore_private(private_key(purpose), ""), scrambler_key());
    }
    error_holder failure;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &failure.error);
    if (service == nullptr) return result;
    const hash_table search = attributes(purpose);
    GList* items = secret_service_search_sync(
        service, schema(), search.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &failure.error);
    if (items != nullptr) {
      auto* item = SECRET_ITEM(items->data);
      const hash_table found(secret_item_get_attributes(item));
      if (const auto* user = static_cast<const char*>(g_hash_table_lookup(found.get(), "user"))) {
        result.user = user;
      }
      if (!secret_item_get_locked(item)) {
        if (SecretValue* secret = secret_item_get_secret(item)) {
          if (const gchar* text = secret_value_get_text(secret)) result.password = text;
          secret_value_unref(secret);
        }
      }
      g_list_free_full(items, g_object_unref);
    }
    g_object_unref(service);
  } catch (...) {
    return {};
  }
  return result;
}

}  // namespace vmr_secrets
