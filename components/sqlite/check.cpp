// From SQLite result codes to the program's error kinds.
#include <sqlite3.h>

#include <array>

#include "sqlite.hpp"
#include "textora/integer_edit.hpp"

namespace sqlite {

namespace {

// The binding's own texts for the primary result codes 0 .. 26.
constexpr std::array<const char*, 27> own_texts = {
    "Success",
    "SQL error or missing database",
    "Internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite3_interrupt()",
    "Some kind of disk I/O error occurred",
    "The database disk image is malformed",
    "NOT USED. Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "NOT USED. Database lock protocol error",
    "Database is empty",
    "The database schema changed",
    "String or BLOB exceeds size limit",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Uses OS features not supported on host",
    "Authorization denied",
    "Auxiliary database format error",
    "2nd parameter to sqlite3_bind out of range",
    "File opened that is not a database file",
};

[[noreturn]] void raise(int result, const std::string& text) {
  switch (result) {
    case SQLITE_ERROR:
    case SQLITE_NOTFOUND:
      throw errors::end_error(text);
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      throw errors::use_error(text);
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      throw errors::status_error(text);
    case SQLITE_RANGE:
      throw errors::constraint_error(text);
    default:
      throw errors::data_error(text);
  }
}

}  // namespace

std::string message(int result) {
  if (result >= 0 && result < static_cast<int>(own_texts.size())) return own_texts[result];
  if (result == SQLITE_ROW) return "sqlite3_step() has another row ready";
  if (result == SQLITE_DONE) return "sqlite3_step() has finished executing";
  return "Unknown error";
}

void check(sqlite_handle connection, int result) {
  if (result == SQLITE_OK) return;
  std::string text;
  if (connection == nullptr) {
    text = message(result);
  } else {
    const char* standard = sqlite3_errstr(result);
    text = standard != nullptr ? standard : message(result);
  }
  text += " [";
  text += textora::integers::image(result);
  text += ']';
  raise(result, text);
}

}  // namespace sqlite
