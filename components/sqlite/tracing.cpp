// Trace callbacks and online backup.
#include <sqlite3.h>

#include <string>

#include "sqlite.hpp"
#include "sqlite/detail.hpp"

namespace sqlite {

using detail::connection_of;
using detail::object_of;

namespace {

constexpr unsigned statement_event = SQLITE_TRACE_STMT;  // 1
constexpr unsigned profile_event = SQLITE_TRACE_PROFILE;  // 2
constexpr unsigned row_event = SQLITE_TRACE_ROW;  // 4
constexpr unsigned close_event = SQLITE_TRACE_CLOSE;  // 8

// sqlite3_trace_v2 came with SQLite 3.14; an older shared library than the headers lacks it.
constexpr int first_traced_version = 3014000;

// Registers the connection's whole set of callbacks anew, or switches tracing off.
void register_callbacks(const data_base& base) {
  data_base_object& self = object_of(base);
  if (sqlite3_libversion_number() < first_traced_version) {
    throw errors::use_error("sqlite3_trace_v2 is not supported");
  }
  ::sqlite3* connection = connection_of(base);
  unsigned mask = 0;
  if (self.do_statement != nullptr) mask |= statement_event;
  if (self.do_profile != nullptr) mask |= profile_event;
  if (self.do_row != nullptr) mask |= row_event;
  if (self.do_close != nullptr) mask |= close_event;
  if (mask == 0) {
    check(connection, sqlite3_trace_v2(connection, 0, nullptr, nullptr));
  } else {
    check(connection, sqlite3_trace_v2(connection, mask, &detail::trace_callbak, &self));
  }
}

// A value for SQLite's own statement, for the duration of one callback.
statement callback_statement(const data_base& local, void* p) {
  statement command;
  command.handle = statement_handles::ref(new immutable_statement_object);
  command.handle->base = local.handle;
  command.handle->handle = static_cast<::sqlite3_stmt*>(p);
  return command;
}

}  // namespace

void data_base::set_trace(on_statement tracer) const {
  object_of(*this).do_statement = tracer;
  register_callbacks(*this);
}

void data_base::set_trace(on_profile tracer) const {
  object_of(*this).do_profile = tracer;
  register_callbacks(*this);
}

void data_base::set_trace(on_row tracer) const {
  object_of(*this).do_row = tracer;
  register_callbacks(*this);
}

void data_base::set_trace(on_close tracer) const {
  object_of(*this).do_close = tracer;
  register_callbacks(*this);
}

namespace detail {

int trace_callbak(unsigned t, void* c, void* p, void* x) noexcept {
  auto* self = static_cast<data_base_object*>(c);
  // Being destroyed: nothing may take a share of it any more.
  if (self == nullptr || self->use_count() == 0) return 0;
  try {
    switch (t) {
      case statement_event:
        if (self->do_statement != nullptr) {
          data_base local;
          local.handle = data_base_handles::ref(self);  // it cannot go inside the callback
          const std::string query = x == nullptr ? std::string() : static_cast<const char*>(x);
          const statement command = callback_statement(local, p);
          self->do_statement(command, query, self->user_data);
        }
        break;
      case profile_event:
        if (self->do_profile != nullptr) {
          data_base local;
          local.handle = data_base_handles::ref(self);
          const statement command = callback_statement(local, p);
          const std::chrono::nanoseconds duration(
              x == nullptr ? 0 : *static_cast<const sqlite3_int64*>(x));
          self->do_profile(command, duration, self->user_data);
        }
        break;
      case row_event:
        if (self->do_row != nullptr) {
          data_base local;
          local.handle = data_base_handles::ref(self);
          const statement command = callback_statement(local, p);
          self->do_row(command, self->user_data);
        }
        break;
      case close_event:
        if (self->do_close != nullptr) {
          data_base local;
          local.handle = data_base_handles::ref(self);
          self->do_close(self->user_data);
        }
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing may cross SQLite's C frames; the statement that raised the event goes on.
  }
  return 0;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Online backup

backup init(const data_base& destination, std::string_view destination_name,
            const data_base& source, std::string_view source_name) {
  ::sqlite3* to = connection_of(destination);
  ::sqlite3* from = connection_of(source);
  backup result;
  result.handle = backup_handles::ref(new backup_object);
  const std::string to_name(destination_name);
  const std::string from_name(source_name);
  result.handle->handle = sqlite3_backup_init(to, to_name.c_str(), from, from_name.c_str());
  if (result.handle->handle == nullptr) {
    const int code = sqlite3_errcode(to);
    // A refusal always leaves an error on the destination; should it not, stepping a
    // backup that SQLite never made would be no copy at all.
    check(to, code != SQLITE_OK ? code : SQLITE_ERROR);
  }
  return result;
}

void backup::step(int pages) const {
  (void)sqlite3_backup_step(object_of(*this).handle, pages);  // read progress with remaining
}

int backup::pagecount() const {
  return sqlite3_backup_pagecount(object_of(*this).handle);
}

int backup::remaining() const {
  return sqlite3_backup_remaining(object_of(*this).handle);
}

void data_base::copy(std::string_view name, std::string_view file_name) const {
  (void)connection_of(*this);  // a closed source leaves no empty file behind
  data_base destination = open(file_name, readwrite | create | fullmutex);
  backup copier = init(destination, name, *this, name);
  copier.step(-1);
  // The backup refers to the destination without holding it: it goes first.
  copier.handle.invalidate();
  destination.close();
}

}  // namespace sqlite
