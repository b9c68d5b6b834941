// Credentials (a user name and a password) kept per purpose, e.g. "odbc" for the database
// page or "mail" for the e-mail page. With a Secret Service on the session bus (the
// desktop's keyring), the password is an item of the default collection with the
// attributes purpose and user, and the user name is read back from the item. Without one,
// the user name and password go, scrambled, into a private key of the key store, which
// lives only in the 0600 settings file and is never listed or exported. The scrambler's key
// is the setting "credentials-scrambler-key", with a built-in default.
//
// The keyring may answer late or ask the user to unlock it, so reading and keeping go
// through libsecret's asynchronous calls: the caller's thread never waits for it.
//
// Threads: GTK thread (the key store's); completions run on it too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vmr_secrets {

struct credentials {
  std::string user;
  std::string password;
};

// The setting that holds the scrambler's key, and its value when nothing is stored.
inline constexpr std::string_view scrambler_key_setting = "credentials-scrambler-key";
inline constexpr std::string_view default_scrambler_key = "Ve4mora#Cred3ntials!";
[[nodiscard]] std::string scrambler_key();

// The user name and password may have at most this many characters together.
inline constexpr std::size_t max_credentials_length = 254;

// The scrambled form: user name, NUL, password, NUL, under `key` (342 characters).
// errors::constraint_error when the two are too long together.
[[nodiscard]] std::string scramble(const credentials& value, std::string_view key);
// The reverse: a text of the wrong length or that does not decode gives two empty texts;
// the text before the first NUL is the user name, that up to the second the password.
[[nodiscard]] credentials unscramble(std::string_view text, std::string_view key);

// Whether a Secret Service can be reached on the session bus now. Asks the bus and waits
// for its answer: for tests and tools, not for the GTK thread.
[[nodiscard]] bool have_secret_service();

// What a restore found.
struct restored {
  credentials value;
  // The keyring holds the item but stayed locked (its unlock prompt was dismissed): the
  // user name is known, the password is empty.
  bool locked = false;
};
using restore_handler = std::function<void(const restored&)>;
// Failure text; empty when the credentials are kept.
using store_handler = std::function<void(const std::string& failure)>;
// Called before the store's handler when a keyring is there but has no default collection
// (the desktop made no "login" keyring): the private settings file keeps the credentials.
using store_notice = std::function<void()>;

// Keeps the credentials of `purpose`, replacing those kept before, and calls `done` once.
// An empty user name and password are never kept: what was kept before goes (an item of a
// locked keyring stays), and nothing is made or unlocked for it.
// errors::constraint_error at once when they are too long together (nothing is changed then,
// `done` is not called). A keyring that refuses them (or whose prompt is dismissed) gives
// `done` a failure text and leaves what was kept before.
// A keyring without a default collection is not asked to make one (its new password prompt):
// the private settings file keeps them, and `in_file_instead` is called.
void store(std::string_view purpose, const credentials& value, store_handler done,
           store_notice in_file_instead = {});
// Reads the credentials of `purpose` (empty texts when none are kept) and calls `done` once.
// Credentials that a run without a keyring left in the private settings file are returned
// when the keyring has none, and moved into it. Never throws.
//
// Without a session bus both answer at once, before returning; otherwise later, from the
// main loop.
void restore(std::string_view purpose, restore_handler done);

// The key store's private key of the scrambled credentials of `purpose`.
[[nodiscard]] std::string private_key(std::string_view purpose);

}  // namespace vmr_secrets
