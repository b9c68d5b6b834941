// Named fields of the diagnostic records of environments, connections and commands.
#include <cstring>

#include "odbc/api/detail.hpp"

namespace odbc::api {

namespace {

// A header field read directly into a value of `Value`'s width. The buffer has room for a
// pointer-sized answer, so a driver that writes more than the width cannot overrun it.
template <class Value>
Value direct(sql_handle handle_type, sqlhandle handle, natural record_number, sql_diag field,
             SQLSMALLINT buffer_length) {
  // The header flag widens the accepted range to 0 .. 32767; a number outside it raises the
  // constraint error here, before the driver manager is called.
  const sqlsmallint number = detail::record(record_number, true);
  // Both members start at the same address, so a pointer to value still leaves the driver
  // sizeof(sqlulen) octets. On a 64-bit build that is 8 octets even where Value is a 4-byte
  // sqlinteger.
  union {
    Value value;
    sqlulen room;
  } answer{};
  // The braces above initialise only the first member; this assignment clears the full width. An
  // answer narrower than Value then has zeros beside it: on a little-endian machine, 7 written as
  // 4 octets into an 8-byte Value still reads as 7.
  answer.room = 0;
  SQLSMALLINT length = 0;
  // For these numeric fields buffer_length is a type code such as SQL_IS_INTEGER and not an octet
  // count, so it must agree with Value. SQLGetDiagField posts no records about itself, so the read
  // leaves the records being inspected in place.
  check(SQLGetDiagFieldA(handle_type, handle, number, field, &answer.value, buffer_length,
                         &length),
        handle_type, handle, no_filter);
  return answer.value;
}

}  // namespace

// The accessors every object has, for its own handle kind.
#define VARMORA_DIAGNOSTICS(object, kind)                                                    \
  std::string object::get_class_origin(natural record_number) const {                       \
    return get_field<std::string>(kind, handle, SQL_DIAG_CLASS_ORIGIN, record_number,        \
                                  no_filter);                                                \
  }                                                                                          \
  sqlinteger object::get_column_number(natural record_number) const {                       \
    return get_field<sqlinteger>(kind, handle, SQL_DIAG_COLUMN_NUMBER, record_number,        \
                                 no_filter);                                                 \
  }                                                                                          \
  std::string object::get_connection_name(natural record_number) const {                    \
    return get_field<std::string>(kind, handle, SQL_DIAG_CONNECTION_NAME, record_number,     \
                                  no_filter);                                                \
  }                                                                                          \
  template <class Text>                                                                      \
  Text object::get_message_text(natural record_number) const {                              \
    return get_field<Text>(kind, handle, SQL_DIAG_MESSAGE_TEXT, record_number, no_filter);   \
  }                                                                                          \
  template std::string object::get_message_text<std::string>(natural) const;                \
  template std::u16string object::get_message_text<std::u16string>(natural) const;          \
  sqlinteger object::get_native(natural record_number) const {                              \
    return get_field<sqlinteger>(kind, handle, SQL_DIAG_NATIVE, record_number, no_filter);   \
  }                                                                                          \
  sqlinteger object::get_number(natural record_number) const {                              \
    return direct<sqlinteger>(kind, handle, record_number, SQL_DIAG_NUMBER, SQL_IS_INTEGER); \
  }                                                                                          \
  sqlreturn object::get_returncode(natural record_number) const {                           \
    return direct<sqlreturn>(kind, handle, record_number, SQL_DIAG_RETURNCODE,               \
                             SQL_IS_INTEGER);                                                \
  }                                                                                          \
  template <class Text>                                                                      \
  Text object::get_server_name(natural record_number) const {                               \
    return get_field<Text>(kind, handle, SQL_DIAG_SERVER_NAME, record_number, no_filter);    \
  }                                                                                          \
  template std::string object::get_server_name<std::string>(natural) const;                 \
  template std::u16string object::get_server_name<std::u16string>(natural) const;           \
  std::string object::get_sqlstate(natural record_number) const {                           \
    return get_field<std::string>(kind, handle, SQL_DIAG_SQLSTATE, record_number, no_filter); \
  }                                                                                          \
  std::string object::get_subclass_origin(natural record_number) const {                    \
    return get_field<std::string>(kind, handle, SQL_DIAG_SUBCLASS_ORIGIN, record_number,     \
                                  no_filter);                                                \
  }

// Each row defines the whole set of accessors for one class, which must declare them and have a
// member named handle. The kind must match what that handle was allocated as, since it is passed
// on with the handle unchecked. The number and the return code go through direct; the other fields
// go through get_field.
VARMORA_DIAGNOSTICS(odbc_environment, SQL_HANDLE_ENV)
VARMORA_DIAGNOSTICS(odbc_connection, SQL_HANDLE_DBC)
VARMORA_DIAGNOSTICS(odbc_command, SQL_HANDLE_STMT)
#undef VARMORA_DIAGNOSTICS

sqllen odbc_environment::get_row_number(natural record_number) const {
  // The row number belongs to a single status record and is not among the header fields of
  // detail::is_header, so it goes through get_field. The result is signed because ODBC uses -1
  // (SQL_NO_ROW_NUMBER) and -2 (SQL_ROW_NUMBER_UNKNOWN) where there is no row to name.
  return get_field<sqllen>(SQL_HANDLE_ENV, handle, SQL_DIAG_ROW_NUMBER, record_number, no_filter);
}

sqllen odbc_connection::get_row_number(natural record_number) const {
  return get_field<sqllen>(SQL_HANDLE_DBC, handle, SQL_DIAG_ROW_NUMBER, record_number, no_filter);
}

// The row counts are pointer-sized (SQLLEN), so they are asked at that width.
sqllen odbc_command::get_cursor_row_count(natural record_number) const {
  // The width is given twice, as the template argument and as the length code, and the two must
  // change together.
  return direct<sqllen>(SQL_HANDLE_STMT, handle, record_number, SQL_DIAG_CURSOR_ROW_COUNT,
                        detail::len_attr_16());
}

sqllen odbc_command::get_row_count(natural record_number) const {
  // This is the count of rows affected by the last insert, update or delete, whereas the cursor
  // row count above concerns the rows of an open cursor.
  return direct<sqllen>(SQL_HANDLE_STMT, handle, record_number, SQL_DIAG_ROW_COUNT,
                        detail::len_attr_16());
}

template <class Text>
Text odbc_command::get_dynamic_function(natural record_number) const {
  // Although it is a header field, it is a text of varying length and cannot go through direct,
  // whose buffer holds one number.
  return get_field<Text>(SQL_HANDLE_STMT, handle, SQL_DIAG_DYNAMIC_FUNCTION, record_number,
                         no_filter);
}
// The template body is visible only in this source file, so callers elsewhere link against these
// two instances. Another text type would need its own line here.
template std::string odbc_command::get_dynamic_function<std::string>(natural) const;
template std::u16string odbc_command::get_dynamic_function<std::u16string>(natural) const;

sqlinteger odbc_command::get_dynamic_function_code(natural record_number) const {
  // ODBC defines this code as a 32-bit SQLINTEGER, so SQL_IS_INTEGER fits and the pointer-sized
  // code of the row counts would not.
  return direct<sqlinteger>(SQL_HANDLE_STMT, handle, record_number,
                            SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_IS_INTEGER);
}

}  // namespace odbc::api
