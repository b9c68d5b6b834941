// Statements on a command: prepare, bind, execute, fetch, describe, and typed column reads.
#include <list>
#include <type_traits>
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

// ---------------------------------------------------------------------------------------
// Preparing and binding

void odbc_command::reset() {
  check(SQLFreeStmt(handle, SQL_UNBIND), no_filter);
  check(SQLFreeStmt(handle, SQL_RESET_PARAMS), no_filter);
}

void odbc_command::check_mode() const {
  if (connection.get_execution_mode() == execution_mode::none) {
    throw errors::use_error("No access to execute");
  }
}

void odbc_command::prepare(std::string_view request) {
  const SQLINTEGER length = detail::length_32(request.size());
  reset();
  std::string text(request);
  check(SQLPrepareA(handle, reinterpret_cast<SQLCHAR*>(text.data()), length), no_filter);
}

void odbc_command::prepare(std::u16string_view request) {
  const SQLINTEGER length = detail::length_32(request.size());
  reset();
  sqlwchar_array text = thin::to_c(request);
  check(SQLPrepareW(handle, text.data(),
                    static_cast<SQLINTEGER>(std::min<std::size_t>(length, detail::units(text)))),
        no_filter);
}

void odbc_command::bind_null(natural index) {
  check(SQLBindParameter(handle, detail::position(index), SQL_PARAM_INPUT, SQL_C_LONG,
                         SQL_INTEGER, 0, 0, nullptr, 0, &null_length),
        no_filter);
}

void odbc_command::bind_parameter(natural index, bound_parameters::string_parameter& parameter,
                                  sql_data_type data_type) {
  check(SQLBindParameter(handle, detail::position(index), SQL_PARAM_INPUT, SQL_C_CHAR, data_type,
                         parameter.length, 0, parameter.value.data(),
                         static_cast<SQLLEN>(parameter.length + 1), &parameter.size),
        no_filter);
}

void odbc_command::bind_parameter(natural index,
                                  bound_parameters::wide_string_parameter& parameter,
                                  sql_data_type data_type) {
  check(SQLBindParameter(handle, detail::position(index), SQL_PARAM_INPUT, SQL_C_WCHAR,
                         data_type, 2 * parameter.length, 0, parameter.value.data(),
                         static_cast<SQLLEN>(2 * (parameter.length + 1)), &parameter.size),
        no_filter);
}

template <class Parameter>
void odbc_command::bind_fixed(natural index, Parameter& parameter, sql_c_data_type c_type,
                              sql_data_type data_type) {
  const SQLUSMALLINT number = detail::position(index);
  parameter.size = sizeof parameter.value;
  check(SQLBindParameter(handle, number, SQL_PARAM_INPUT, c_type, data_type, 0, 0,
                         &parameter.value, 0, &parameter.size),
        no_filter);
}

#define VARMORA_ODBC_BIND(record, c_type)                                                  \
  void odbc_command::bind_parameter(natural index, bound_parameters::record& parameter,     \
                                    sql_data_type data_type) {                              \
    bind_fixed(index, parameter, c_type, data_type);                                        \
  }
VARMORA_ODBC_BIND(sqltinyint_parameter, SQL_C_STINYINT)
VARMORA_ODBC_BIND(sqlutinyint_parameter, SQL_C_UTINYINT)
VARMORA_ODBC_BIND(sqlsmallint_parameter, SQL_C_SSHORT)
VARMORA_ODBC_BIND(sqlusmallint_parameter, SQL_C_USHORT)
VARMORA_ODBC_BIND(sqlinteger_parameter, SQL_C_SLONG)
VARMORA_ODBC_BIND(sqluinteger_parameter, SQL_C_ULONG)
VARMORA_ODBC_BIND(sqlbigint_parameter, SQL_C_SBIGINT)
VARMORA_ODBC_BIND(sqlubigint_parameter, SQL_C_UBIGINT)
VARMORA_ODBC_BIND(sqldouble_parameter, SQL_C_DOUBLE)
VARMORA_ODBC_BIND(sqlguid_parameter, SQL_C_GUID)
VARMORA_ODBC_BIND(sql_timestamp_struct_parameter, SQL_C_TYPE_TIMESTAMP)
#undef VARMORA_ODBC_BIND

template <class Value>
void odbc_command::bind_column(natural column, Value& value, sql_c_data_type c_type) {
  const SQLUSMALLINT number = detail::position(column);
  length = sizeof value;
  check(SQLBindCol(handle, number, c_type, &value, 0, &length), no_filter);
}

#define VARMORA_ODBC_RESULT(type, c_type)                                                  \
  void odbc_command::bind_result(natural column, type& value) {                             \
    bind_column(column, value, c_type);                                                     \
  }
VARMORA_ODBC_RESULT(sqltinyint, SQL_C_STINYINT)
VARMORA_ODBC_RESULT(sqlutinyint, SQL_C_UTINYINT)
VARMORA_ODBC_RESULT(sqlsmallint, SQL_C_SSHORT)
VARMORA_ODBC_RESULT(sqlusmallint, SQL_C_USHORT)
VARMORA_ODBC_RESULT(sqlinteger, SQL_C_SLONG)
VARMORA_ODBC_RESULT(sqluinteger, SQL_C_ULONG)
VARMORA_ODBC_RESULT(sqlbigint, SQL_C_SBIGINT)
VARMORA_ODBC_RESULT(sqlubigint, SQL_C_UBIGINT)
VARMORA_ODBC_RESULT(sqldouble, SQL_C_DOUBLE)
VARMORA_ODBC_RESULT(sqlguid, SQL_C_GUID)
VARMORA_ODBC_RESULT(sql_timestamp_struct, SQL_C_TYPE_TIMESTAMP)
#undef VARMORA_ODBC_RESULT

// ---------------------------------------------------------------------------------------
// Executing and fetching

namespace {

// A searched UPDATE or DELETE that touches no row answers SQL_NO_DATA: that is success
// with no rows affected, not the end of a result set.
sqlreturn executed(sqlreturn result) { return result == SQL_NO_DATA ? SQL_SUCCESS : result; }

}  // namespace

natural odbc_command::execute() {
  check_mode();
  check(executed(SQLExecute(handle)), filter_42s02);
  return row_count();
}

natural odbc_command::execute(std::string_view text) {
  check_mode();
  const SQLINTEGER size = detail::length_32(text.size());
  reset();
  std::string copy(text);
  check(executed(SQLExecDirectA(handle, reinterpret_cast<SQLCHAR*>(copy.data()), size)),
        filter_42s02);
  return row_count();
}

natural odbc_command::execute(std::u16string_view text) {
  check_mode();
  const SQLINTEGER size = detail::length_32(text.size());
  reset();
  sqlwchar_array copy = thin::to_c(text);
  check(executed(SQLExecDirectW(
            handle, copy.data(),
            static_cast<SQLINTEGER>(std::min<std::size_t>(size, detail::units(copy))))),
        filter_42s02);
  return row_count();
}

void odbc_command::fetch() { check(SQLFetch(handle), no_filter); }

sqlreturn odbc_command::fetch_code() { return SQLFetch(handle); }

void odbc_command::close_cursor() noexcept { SQLCloseCursor(handle); }

natural odbc_command::num_params() const {
  SQLSMALLINT count = 0;
  check(SQLNumParams(handle, &count), no_filter);
  return count < 0 ? 0 : count;
}

natural odbc_command::num_result_cols() const {
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(handle, &count), no_filter);
  return count < 0 ? 0 : count;
}

natural odbc_command::row_count() const {
  SQLLEN count = 0;
  check(SQLRowCount(handle, &count), no_filter);
  if (count <= 0) return 0;
  if (count > std::numeric_limits<natural>::max()) {
    throw errors::constraint_error("Row count out of range");
  }
  return static_cast<natural>(count);
}

column_description odbc_command::describe_col(natural column) const {
  const SQLUSMALLINT number = detail::position(column);
  SQLSMALLINT name_length = 0, data_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  check(SQLDescribeColA(handle, number, nullptr, 0, &name_length, &data_type, &size, &digits,
                        &nullable),
        filter_07009);
  if (name_length < 0 || name_length > 32766) {
    throw errors::constraint_error("Column name length out of range");
  }
  std::vector<char> name(static_cast<std::size_t>(name_length) + 1, '\0');
  check(SQLDescribeColA(handle, number, reinterpret_cast<SQLCHAR*>(name.data()),
                        static_cast<SQLSMALLINT>(name_length + 1), &name_length, &data_type,
                        &size, &digits, &nullable),
        filter_07009);
  column_description result;
  result.column_name = thin::to_native(std::span<const char>(name));
  result.name_length = static_cast<natural>(result.column_name.size());
  result.data_type = data_type;
  result.column_size = size;
  result.decimal_digits = digits < 0 ? 0 : digits;
  result.nullable = in_range<ranges::nullable_field>(nullable);
  return result;
}

param_description odbc_command::describe_param(natural parameter) const {
  const SQLUSMALLINT number = detail::position(parameter);
  SQLSMALLINT data_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  check(SQLDescribeParam(handle, number, &data_type, &size, &digits, &nullable), filter_im001);
  return {data_type, size, digits < 0 ? 0 : digits, in_range<ranges::nullable_field>(nullable)};
}

// ---------------------------------------------------------------------------------------
// Column reads

namespace {

// Runs a read and closes the cursor on the way out as `finish` says.
template <class Read>
auto closing(odbc_command& command, cursor_disposition finish, Read&& read) -> decltype(read()) {
  try {
    if constexpr (std::is_void_v<decltype(read())>) {
      read();
      if (finish == cursor_disposition::always) command.close_cursor();
    } else {
      auto result = read();
      if (finish == cursor_disposition::always) command.close_cursor();
      return result;
    }
  } catch (const errors::end_error&) {
    if (finish == cursor_disposition::on_no_result || finish == cursor_disposition::always) {
      command.close_cursor();
    }
    throw;
  } catch (...) {
    if (finish != cursor_disposition::never) command.close_cursor();
    throw;
  }
}

template <class Value>
constexpr sql_c_data_type c_type_of() {
  if constexpr (std::is_same_v<Value, sqltinyint>) return SQL_C_TINYINT;
  else if constexpr (std::is_same_v<Value, sqlutinyint>) return SQL_C_UTINYINT;
  else if constexpr (std::is_same_v<Value, sqlsmallint>) return SQL_C_SHORT;
  else if constexpr (std::is_same_v<Value, sqlusmallint>) return SQL_C_USHORT;
  else if constexpr (std::is_same_v<Value, sqlinteger>) return SQL_C_SLONG;
  else if constexpr (std::is_same_v<Value, sqluinteger>) return SQL_C_ULONG;
  else if constexpr (std::is_same_v<Value, sqlbigint>) return SQL_C_SBIGINT;
  else if constexpr (std::is_same_v<Value, sqlubigint>) return SQL_C_UBIGINT;
  else if constexpr (std::is_same_v<Value, sqldouble>) return SQL_C_DOUBLE;
  else return SQL_C_TIMESTAMP;
}

// One fixed-size value; the indicator is not examined, so a NULL keeps `value` as it was.
template <class Value>
Value read_fixed(const odbc_command& command, SQLUSMALLINT column, Value value) {
  SQLLEN indicator = 0;
  const sqlreturn result = SQLGetData(command.handle, column, c_type_of<Value>(), &value,
                                      sizeof value, &indicator);
  switch (result) {
    case SQL_SUCCESS:
      return value;
    case SQL_SUCCESS_WITH_INFO:
      throw errors::data_error("Data overrun");
    case SQL_NO_DATA:
      throw errors::end_error("No data set");
    default:
      command.check(result, no_filter);
      throw errors::data_error("Internal error");
  }
}

std::size_t add(std::size_t total, std::size_t more) {
  if (total > std::numeric_limits<std::size_t>::max() - more) {
    throw errors::constraint_error("Text too long");
  }
  return total + more;
}

[[noreturn]] void no_data_set() { throw errors::end_error("No data set"); }

}  // namespace

template <class Value>
Value odbc_command::get_data(natural column, cursor_disposition finish) {
  return closing(*this, finish, [&] {
    const SQLUSMALLINT number = detail::position(column);
    if constexpr (std::is_same_v<Value, textora::calendar::time_value>) {
      // A NULL leaves year 0, which the conversion refuses.
      return to_time(read_fixed(*this, number, sql_timestamp_struct{}));
    } else {
      return read_fixed(*this, number, Value{0});
    }
  });
}

template sqltinyint odbc_command::get_data<sqltinyint>(natural, cursor_disposition);
template sqlutinyint odbc_command::get_data<sqlutinyint>(natural, cursor_disposition);
template sqlsmallint odbc_command::get_data<sqlsmallint>(natural, cursor_disposition);
template sqlusmallint odbc_command::get_data<sqlusmallint>(natural, cursor_disposition);
template sqlinteger odbc_command::get_data<sqlinteger>(natural, cursor_disposition);
template sqluinteger odbc_command::get_data<sqluinteger>(natural, cursor_disposition);
template sqlbigint odbc_command::get_data<sqlbigint>(natural, cursor_disposition);
template sqlubigint odbc_command::get_data<sqlubigint>(natural, cursor_disposition);
template sqldouble odbc_command::get_data<sqldouble>(natural, cursor_disposition);
template textora::calendar::time_value odbc_command::get_data<textora::calendar::time_value>(
    natural, cursor_disposition);

template <class Text>
Text odbc_command::get_data(natural column, cursor_disposition finish, bool null_as_empty,
                            natural block_size) {
  using unit = std::conditional_t<std::is_same_v<Text, std::string>, char, sqlwchar>;
  constexpr bool is_wide = !std::is_same_v<Text, std::string>;
  return closing(*this, finish, [&] {
    const SQLUSMALLINT number = detail::position(column);
    const std::int64_t buffer_octets =
        (std::int64_t{block_size} + 1) * static_cast<std::int64_t>(sizeof(unit));
    if (block_size < 1 || buffer_octets > std::numeric_limits<SQLINTEGER>::max()) {
      throw errors::constraint_error("Block size out of range");
    }
    const auto block = static_cast<std::size_t>(block_size);
    // The chunks are chained as the text grows; the list owns and frees them on every path.
    std::list<std::vector<unit>> chunks;
    chunks.emplace_back(block + 1, unit{0});
    std::size_t total = 0;
    for (;;) {
      SQLLEN length = 0;
      const sqlreturn result =
          SQLGetData(handle, number, is_wide ? SQL_C_WCHAR : SQL_C_CHAR, chunks.back().data(),
                     static_cast<SQLLEN>(buffer_octets), &length);
      if (result == SQL_SUCCESS_WITH_INFO) {
        total = add(total, block);
        chunks.emplace_back(block + 1, unit{0});
        continue;
      }
      if (result == SQL_SUCCESS) {
        if (length == SQL_NULL_DATA) {
          if (!null_as_empty) no_data_set();
          length = 0;
        }
        if (length < 0) throw errors::data_error("Internal error");
        const std::size_t last = static_cast<std::size_t>(length) / sizeof(unit);
        total = add(total, std::min(last, block));
        break;
      }
      if (result == SQL_NO_DATA) {
        if (length == SQL_NULL_DATA) {
          if (!null_as_empty) no_data_set();
          total = 0;
        }
        break;
      }
      check(result, no_filter);
      throw errors::data_error("Internal error");
    }
    Text text;
    text.reserve(total);
    for (const std::vector<unit>& chunk : chunks) {
      const std::size_t take = std::min(block, total - text.size());
      for (std::size_t i = 0; i < take; ++i) text.push_back(static_cast<typename Text::value_type>(chunk[i]));
    }
    return text;
  });
}

template std::string odbc_command::get_data<std::string>(natural, cursor_disposition, bool,
                                                         natural);
template std::u16string odbc_command::get_data<std::u16string>(natural, cursor_disposition, bool,
                                                               natural);

std::size_t odbc_command::get_data(std::span<char> destination, std::size_t pointer,
                                   natural column, cursor_disposition finish,
                                   bool null_as_empty) {
  return closing(*this, finish, [&]() -> std::size_t {
    if (pointer > destination.size()) throw errors::layout_error("Wrong pointer");
    const SQLUSMALLINT number = detail::position(column);
    SQLLEN length = 0;
    const sqlreturn result =
        SQLGetData(handle, number, SQL_C_CHAR, destination.data() + pointer,
                   static_cast<SQLLEN>(destination.size() - pointer), &length);
    switch (result) {
      case SQL_SUCCESS:
        if (length == SQL_NULL_DATA) {
          if (!null_as_empty) no_data_set();
          return pointer;
        }
        // A driver that reports more than fit (some do so for a buffer of no room at all)
        // has cut the text.
        if (length < 0 || static_cast<std::size_t>(length) >= destination.size() - pointer) {
          throw errors::layout_error("No room for data");
        }
        return pointer + static_cast<std::size_t>(length);
      case SQL_SUCCESS_WITH_INFO:
        throw errors::layout_error("No room for data");
      case SQL_NO_DATA:
        if (length == SQL_NULL_DATA && !null_as_empty) no_data_set();
        return pointer;
      default:
        check(result, no_filter);
        throw errors::data_error("Internal error");
    }
  });
}

void odbc_command::get_data(textora::octet_stream& stream, natural column,
                            cursor_disposition finish, bool null_as_empty, natural block_size) {
  closing(*this, finish, [&] {
    if (block_size < 1 || block_size >= std::numeric_limits<SQLINTEGER>::max()) {
      throw errors::constraint_error("Block size out of range");
    }
    const SQLUSMALLINT number = detail::position(column);
    const auto block = static_cast<std::size_t>(block_size);
    std::vector<std::uint8_t> buffer(block + 1, 0);
    for (;;) {
      SQLLEN length = 0;
      const sqlreturn result = SQLGetData(handle, number, SQL_C_CHAR, buffer.data(),
                                          static_cast<SQLLEN>(block + 1), &length);
      if (result == SQL_SUCCESS_WITH_INFO) {
        stream.write(std::span<const std::uint8_t>(buffer.data(), block));
        continue;
      }
      if (result == SQL_SUCCESS) {
        if (length == SQL_NULL_DATA) {
          if (!null_as_empty) no_data_set();
        } else if (length > 0) {
          stream.write(std::span<const std::uint8_t>(
              buffer.data(), std::min(block, static_cast<std::size_t>(length))));
        }
        return;
      }
      if (result == SQL_NO_DATA) {
        if (length == SQL_NULL_DATA && !null_as_empty) no_data_set();
        return;
      }
      check(result, no_filter);
      throw errors::data_error("Internal error");
    }
  });
}

}  // namespace odbc::api
