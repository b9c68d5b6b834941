// Connections: opening, closing, running one statement, user data, and the lifetimes of the
// three shared objects.
#include <sqlite3.h>

#include <string>

#include "sqlite.hpp"
#include "sqlite/detail.hpp"

namespace sqlite {

namespace detail {

data_base_object& object_of(const data_base& base) {
  if (!base.handle.is_valid()) throw errors::constraint_error();
  return *base.handle;
}

statement_object& object_of(const statement& command) {
  if (!command.handle.is_valid()) throw errors::constraint_error();
  return *command.handle;
}

backup_object& object_of(const backup& copy) {
  if (!copy.handle.is_valid()) throw errors::constraint_error();
  return *copy.handle;
}

::sqlite3* connection_of(const data_base& base) {
  ::sqlite3* connection = object_of(base).handle;
  if (connection == nullptr) throw errors::constraint_error();
  return connection;
}

void check_position(int position) {
  if (position < 1) throw errors::constraint_error();
}

}  // namespace detail

using detail::connection_of;
using detail::object_of;

// ---------------------------------------------------------------------------------------
// Lifetimes. The use count is 0 here, so a close event raised by sqlite3_close finds the
// object being destroyed and the trace callback returns at once.

data_base_object::~data_base_object() noexcept {
  try {
    object::release(user_data);
  } catch (...) {
  }
  user_data = nullptr;
  try {
    if (handle != nullptr) check(handle, sqlite3_close(handle));
  } catch (...) {
  }
  handle = nullptr;
}

statement_object::~statement_object() noexcept {
  try {
    if (handle != nullptr) check(sqlite3_db_handle(handle), sqlite3_finalize(handle));
  } catch (...) {
  }
  handle = nullptr;
  // Only now may the connection close: the statement is finalized.
  try {
    base.invalidate();
  } catch (...) {
  }
}

immutable_statement_object::~immutable_statement_object() noexcept {
  handle = nullptr;  // SQLite's own: never finalized by us
}

backup_object::~backup_object() noexcept {
  if (handle != nullptr) sqlite3_backup_finish(handle);  // its result tells nothing new
  handle = nullptr;
}

// ---------------------------------------------------------------------------------------
// Connections

data_base open(std::string_view file_name, open_flags flags) {
  data_base result;
  result.handle = data_base_handles::ref(new data_base_object);
  const std::string name(file_name);
  // On failure `result` goes with its object, which closes what SQLite allocated.
  check(nullptr, sqlite3_open_v2(name.c_str(), &result.handle->handle, static_cast<int>(flags),
                                 nullptr));
  return result;
}

void data_base::close() {
  handle.invalidate();
}

std::string data_base::filename(std::string_view name) const {
  const std::string schema(name);
  const char* file = sqlite3_db_filename(connection_of(*this), schema.c_str());
  return file == nullptr ? std::string() : std::string(file);
}

void data_base::exec(std::string_view command) const {
  const statement local = prepare(*this, command);
  while (local.step()) {
  }
}

bool data_base::table_exists(std::string_view name) const {
  const statement query =
      prepare(*this, "SELECT * FROM sqlite_master WHERE type='table' AND name=?");
  try {
    query.bind(1, name);
    return query.step();
  } catch (const errors::end_error&) {
    return false;
  }
}

object::entity_ptr data_base::get_user_data() const {
  return object_of(*this).user_data;
}

void data_base::set_user_data(object::entity_ptr data) const {
  data_base_object& self = object_of(*this);
  if (data == self.user_data) return;
  object::entity_ptr old = self.user_data;
  self.user_data = nullptr;
  object::release(old);
  if (data != nullptr) data->increment_count();
  self.user_data = data;
}

row_id last_insert_row(const data_base& base) {
  return sqlite3_last_insert_rowid(connection_of(base));
}

std::string version() {
  const char* text = sqlite3_libversion();
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace sqlite
