/*
 * Keeps one user name and password per purpose in the desktop's Secret Service, or scrambled in
 * the private settings file when there is no service or default keyring to take them. store and
 * restore each make a heap object that passes through a chain of libsecret callbacks as their data
 * pointer, and its finish reports the result and deletes the object. Each path through a chain
 * must therefore end in exactly one finish, and nothing may touch the object after it. Without a
 * session bus the handler runs before store or restore returns; otherwise it runs later from the
 * GLib main loop.
 */
#include "vmr_secrets.hpp"

#include <glib/gstdio.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "textora/symmetric_serialization.hpp"

namespace vmr_secrets {

namespace {

// Static because libsecret works with the schema by pointer, including in calls that finish after
// their caller has returned. The entry with a null name ends the attribute list.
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

// The table frees its keys and values with g_free, so whatever is inserted, here or later by a
// caller, must be allocated by GLib. The purpose is copied by length because a string_view need
// not end in a null character.
hash_table attributes(std::string_view purpose) {
  hash_table result(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(result.get(), g_strdup("purpose"), g_strndup(purpose.data(), purpose.size()));
  return result;
}

// Frees the error on each way out of a function, so messages taken from it must be copied before
// the holder goes out of scope.
struct error_holder {
  ~error_holder() {
    if (error != nullptr) g_error_free(error);
  }
  GError* error = nullptr;
};

// Asks the bus daemon a question and reads the reply in one of two shapes: a single boolean, or a
// list of names in which the Secret Service is looked for. A failed call, including one that gets
// no answer within 5000 ms, counts as false.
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
    // With "&s" the name points into the reply, so the reply may be released only after the loop.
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

// Whether a session bus may be there. Without its address GLib would try to start a bus of
// its own: then nobody is asked.
bool may_have_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  std::unique_ptr<char, decltype(&g_free)> socket(
      g_build_filename(g_get_user_runtime_dir(), "bus", nullptr), &g_free);
  GStatBuf status;
  return g_stat(socket.get(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whether a failure says that no Secret Service is there to ask (rather than that it
// answered no).
bool no_service(const GError* error) {
  // Decides between the settings file and an error shown to the user. Errors from other domains,
  // and bus errors not listed below such as a timeout, count as an answer from the service.
  if (error == nullptr) return false;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string scrambler_key() {
  std::string key = gtk::recent_manager_keys::restore(scrambler_key_setting, default_scrambler_key);
  // An empty stored key is treated like a missing one, so the default key applies to both.
  return key.empty() ? std::string(default_scrambler_key) : key;
}

std::string private_key(std::string_view purpose) {
  return std::string(purpose) + "-credentials";
}

// Joins the two fields, each ended by a null character: "ann" and "pw" give seven octets. The ends
// let unscramble find the fields again.
std::string scramble(const credentials& value, std::string_view key) {
  std::string plain = value.user;
  plain += '\0';
  plain += value.password;
  plain += '\0';
  return textora::symmetric_serialization::encode(plain, key);
}

credentials unscramble(std::string_view text, std::string_view key) {
  credentials result;
  // Text of any other length, including the empty text that stands for nothing stored, gives empty
  // credentials without being decoded.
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
  // Without a second null character the user name is kept and the password stays empty. For "ann",
  // null, "pw", null, first is 3 and second is 6, so the password is the two characters from
  // position 4.
  if (second != std::string::npos) result.password = plain.substr(first + 1, second - first - 1);
  return result;
}

bool have_secret_service() {
  if (!may_have_bus()) return false;
  error_holder failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (bus == nullptr) return false;
  // A service that is not running still counts when the bus can start it on demand, so the list of
  // activatable names is asked second.
  const bool result =
      bus_call_is_true(bus, "NameHasOwner", g_variant_new("(s)", secrets_name),
                       G_VARIANT_TYPE("(b)"), false) ||
      bus_call_is_true(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), true);
  g_object_unref(bus);
  return result;
}

// ---------------------------------------------------------------------------------------
// Keeping

namespace {

// The state of one store operation, owned by the callback chain and not by the caller. It releases
// the service in its destructor, so finish frees everything at once.
struct store_call {
  std::string purpose;
  credentials value;
  std::string scrambled;
  store_handler done;
  SecretService* service = nullptr;
  int deletions = 0;  // item deletions still running
  bool forgetting = false;  // empty credentials: only what was kept before goes
  store_notice in_file_instead;
  ~store_call() {
    if (service != nullptr) g_object_unref(service);
  }
  void finish(const std::string& failure) {
    try {
      // Exceptions of the handler stop here because finish is called from C callbacks, which they
      // must not cross. It also keeps keep_in_file from finishing twice, since its finish stands
      // inside a try block.
      if (done) done(failure);
    } catch (...) {
    }
    delete this;
  }
  // No Secret Service: the private settings file keeps them.
  void keep_in_file() {
    if (forgetting) {
      finish({});
      return;
    }
    try {
      gtk::recent_manager_keys::store_private(private_key(purpose), scrambled);
      finish({});
    } catch (const std::exception& error) {
      finish(error.what());
    } catch (...) {
      finish("The settings file did not keep the credentials");
    }
  }
};

void on_item_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<store_call*>(data);
  error_holder failure;
  (void)secret_item_delete_finish(SECRET_ITEM(source), result, &failure.error);
  // The last reply ends the operation. Replies come one at a time through the main loop, so a
  // plain counter is enough.
  if (--call->deletions == 0) call->finish({});
}

// Items of the purpose kept for another user name go: one item per purpose. A locked item
// stays: deleting it would ask the user to unlock the keyring.
void on_others_found(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<store_call*>(data);
  error_holder failure;
  // The search goes by purpose alone and so finds the item just stored as well; the comparison of
  // user names below keeps it. After storing "ann", an item of "bob" goes, and so does one without
  // a user attribute.
  GList* items = secret_service_search_finish(call->service, result, &failure.error);
  std::vector<SecretItem*> others;
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* found = SECRET_ITEM(item->data);
    if (call->forgetting && secret_item_get_locked(found)) continue;
    const hash_table attributes(secret_item_get_attributes(found));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user"));
    if (user == nullptr || call->value.user != user) others.push_back(found);
  }
  // The count is set to the full number before the first deletion starts, so that no reply can
  // bring it to zero early.
  call->deletions = static_cast<int>(others.size());
  for (SecretItem* other : others) {
    secret_item_delete(other, nullptr, &on_item_deleted, call);
  }
  g_list_free_full(items, g_object_unref);
  // With nothing to delete no callback will follow, so the operation has to be finished here.
  if (others.empty()) call->finish({});
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<store_call*>(data);
  error_holder failure;
  if (!secret_service_store_finish(call->service, result, &failure.error)) {
    // The service can vanish between the connection and the store; the file then takes over. A
    // refusal by a running service is reported instead, so that the password does not land in the
    // file against the keyring's answer.
    if (no_service(failure.error)) {
      call->keep_in_file();
      return;
    }
    call->finish(std::string("The desktop's keyring did not keep the password: ") +
                 (failure.error != nullptr ? failure.error->message : "refused"));
    return;
  }
  // Kept in the keyring now: no scrambled copy stays behind in the settings file.
  try {
    gtk::recent_manager_keys::delete_private(private_key(call->purpose));
  } catch (...) {
  }
  // The user attribute is left out so that the items of other users match too, and
  // SECRET_SEARCH_ALL is needed because a search otherwise returns only the first match.
  const hash_table search = attributes(call->purpose);
  secret_service_search(call->service, schema(), search.get(), SECRET_SEARCH_ALL, nullptr,
                        &on_others_found, call);
}

void store_in_default(store_call* call);

// A keyring without a default collection (no "login" keyring) would have libsecret make one,
// asking the user for a new keyring's password, and a refusal or a desktop that cannot ask
// left the credentials nowhere: the private settings file keeps them instead, and the caller
// hears of it.
void on_default_collection(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<store_call*>(data);
  error_holder failure;
  SecretCollection* collection = secret_collection_for_alias_finish(result, &failure.error);
  // Only the existence of the default collection matters, so the reference is dropped at once and
  // the store names the collection by its alias.
  if (collection != nullptr) {
    g_object_unref(collection);
    store_in_default(call);
    return;
  }
  if (failure.error != nullptr && !no_service(failure.error)) {
    call->finish(std::string("The desktop's keyring did not keep the password: ") +
                 failure.error->message);
    return;
  }
  // No collection and no error means that the service runs but has no default keyring; only then
  // is the caller notified. The notice comes first because keep_in_file deletes the call.
  if (failure.error == nullptr && call->in_file_instead) {
    try {
      call->in_file_instead();
    } catch (...) {
    }
  }
  call->keep_in_file();
}

void on_store_service(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<store_call*>(data);
  error_holder failure;
  call->service = secret_service_get_finish(result, &failure.error);
  if (call->service == nullptr) {
    call->keep_in_file();
    return;
  }
  // Forgetting goes straight to the search: with nothing to store, no default collection is
  // needed.
  if (call->forgetting) {
    const hash_table search = attributes(call->purpose);
    secret_service_search(call->service, schema(), search.get(), SECRET_SEARCH_ALL, nullptr,
                          &on_others_found, call);
    return;
  }
  secret_collection_for_alias(call->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                              nullptr, &on_default_collection, call);
}

void store_in_default(store_call* call) {
  const hash_table item = attributes(call->purpose);
  // With the user among the attributes, storing the same purpose and user again replaces the item
  // instead of adding one. Items of other users remain for on_others_found to remove.
  g_hash_table_insert(item.get(), g_strdup("user"), g_strdup(call->value.user.c_str()));
  const std::string label = "Varmora " + call->purpose + " password";
  SecretValue* secret = secret_value_new(call->value.password.c_str(), -1, "text/plain");
  secret_service_store(call->service, schema(), item.get(), SECRET_COLLECTION_DEFAULT,
                       label.c_str(), secret, nullptr, &on_stored, call);
  secret_value_unref(secret);
}

}  // namespace

void store(std::string_view purpose, const credentials& value, store_handler done,
           store_notice in_file_instead) {
  auto* call = new store_call;
  call->purpose = purpose;
  call->value = value;
  call->done = std::move(done);
  call->in_file_instead = std::move(in_file_instead);
  try {
    // Done before any callback is started, so a failure can still reach the caller as an
    // exception. The handler is not called in that case.
    call->scrambled = scramble(value, scrambler_key());  // checks the length in either case
  } catch (...) {
    call->done = nullptr;
    delete call;
    throw;
  }
  // Nothing to keep: what was kept before goes, without making a keyring or asking for one.
  if (value.user.empty() && value.password.empty()) {
    call->forgetting = true;
    try {
      gtk::recent_manager_keys::delete_private(private_key(purpose));
    } catch (...) {
    }
    if (!may_have_bus()) {
      call->finish({});
      return;
    }
  } else if (!may_have_bus()) {
    call->keep_in_file();
    return;
  }
  secret_service_get(SECRET_SERVICE_NONE, nullptr, &on_store_service, call);
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// Any failure to read or decode gives empty credentials, the same result as nothing stored.
credentials from_file(std::string_view purpose) {
  try {
    return unscramble(gtk::recent_manager_keys::restore_private(private_key(purpose), ""),
                      scrambler_key());
  } catch (...) {
    return {};
  }
}

struct restore_call {
  std::string purpose;
  restore_handler done;
  SecretService* service = nullptr;
  ~restore_call() {
    if (service != nullptr) g_object_unref(service);
  }
  void finish(const restored& result) {
    try {
      if (done) done(result);
    } catch (...) {
    }
    delete this;
  }
  void finish_from_file() {
    restored result;
    result.value = from_file(purpose);
    finish(result);
  }
};

void on_found(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<restore_call*>(data);
  error_holder failure;
  GList* items = secret_service_search_finish(call->service, result, &failure.error);
  if (failure.error != nullptr) {
    // A cancelled search is reported as locked, so the caller can tell it from having no
    // credentials. Other failures fall back to the settings file.
    if (g_error_matches(failure.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      restored locked;
      locked.locked = true;
      call->finish(locked);
    } else {
      call->finish_from_file();
    }
    return;
  }
  if (items == nullptr) {
    // Left in the settings file by a run without a keyring: moved into the keyring now.
    restored kept;
    kept.value = from_file(call->purpose);
    // Empty credentials must not be passed on, because store takes them as a request to forget.
    // The file's copy is deleted only after the keyring has taken the new item, so a failed move
    // leaves it in place.
    if (!kept.value.user.empty() || !kept.value.password.empty()) {
      try {
        store(call->purpose, kept.value, nullptr);
      } catch (...) {
      }
    }
    call->finish(kept);
    return;
  }
  restored found;
  auto* item = SECRET_ITEM(items->data);
  const hash_table attributes(secret_item_get_attributes(item));
  if (const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user"))) {
    found.value.user = user;
  }
  // For an item that is still locked the user name is returned without a password, since
  // attributes can be read without unlocking.
  if (secret_item_get_locked(item)) {
    found.locked = true;
  } else if (SecretValue* secret = secret_item_get_secret(item)) {
    if (const gchar* text = secret_value_get_text(secret)) found.value.password = text;
    secret_value_unref(secret);
  }
  // The strings have been copied into the result by now; the attributes and the secret have
  // references of their own.
  g_list_free_full(items, g_object_unref);
  call->finish(found);
}

void on_restore_service(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<restore_call*>(data);
  error_holder failure;
  call->service = secret_service_get_finish(result, &failure.error);
  if (call->service == nullptr) {
    call->finish_from_file();
    return;
  }
  // Unlocking may ask the user for the keyring's password. Loading the secrets is needed because
  // the items would otherwise arrive without them, and one match is enough here, so
  // SECRET_SEARCH_ALL is left out.
  const hash_table search = attributes(call->purpose);
  secret_service_search(
      call->service, schema(), search.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &on_found, call);
}

}  // namespace

void restore(std::string_view purpose, restore_handler done) {
  auto* call = new restore_call;
  call->purpose = purpose;
  call->done = std::move(done);
  if (!may_have_bus()) {
    call->finish_from_file();
    return;
  }
  secret_service_get(SECRET_SERVICE_NONE, nullptr, &on_restore_service, call);
}

}  // namespace vmr_secrets
