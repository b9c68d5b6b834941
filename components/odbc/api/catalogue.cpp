// Catalogue queries: the driver's native types, the tables and the configured data sources.
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

namespace {

constexpr natural text_block = 2048;

// Only an end error is replaced. In get_type_info this keeps an absent column value from reaching
// the outer handler, which would report it as an unsupported type.
template <class Value, class Action>
Value or_else(Value fixed, Action&& action) {
  try {
    return action();
  } catch (const errors::end_error&) {
    return fixed;
  }
}

}  // namespace

// Uses the first row of the driver's answer alone. The columns are read in ascending order, which
// must be kept, since many drivers let SQLGetData move only forward. The cursor is closed on each
// way out of the outer try block.
type_info odbc_command::get_type_info(sql_data_type data_type) {
  reset();
  check(SQLGetTypeInfo(handle, data_type), filter_hy004);
  const auto on_error = cursor_disposition::on_error;
  const auto text = [&](natural column) {
    return get_data<std::string>(column, on_error, true, text_block);
  };
  try {
    fetch();
    type_info result;
    result.type_name = text(1);
    try {
      result.data_type = get_data<sqlsmallint>(2, on_error);
    } catch (const errors::constraint_error&) {
      // Changed to a data error because a constraint error from this method stands for an
      // unsupported type. The throw still passes the outer catch-all, which closes the cursor.
      throw errors::data_error("Wrong data type (column 2)");
    }
    result.column_size = or_else<sqlinteger>(0, [&] { return get_data<sqlinteger>(3, on_error); });
    result.literal_prefix = text(4);
    result.literal_suffix = text(5);
    result.create_parameters = text(6);
    try {
      // SQL_NULLABLE_UNKNOWN compares unequal and so gives false, as do the two errors caught
      // below.
      result.nullable = get_data<sqlsmallint>(7, on_error) == SQL_NULLABLE;
    } catch (const errors::end_error&) {
      result.nullable = false;
    } catch (const errors::constraint_error&) {
      result.nullable = false;
    }
    result.case_sensitive = get_data<sqlsmallint>(8, on_error) != 0;
    const sqlsmallint searchable = get_data<sqlsmallint>(9, on_error);
    // ODBC defines 0 to 3 for this column, so a 4, say, ends in a data error.
    if (searchable < 0 || searchable > 3) {
      throw errors::data_error("Wrong searchable value" + detail::image(searchable) +
                               " (column 9)");
    }
    result.searchable = searchable;
    // Without a value the type counts as unsigned, while the auto-unique flag below falls back to
    // false.
    result.unsigned_attribute =
        or_else<bool>(true, [&] { return get_data<sqlsmallint>(10, on_error) != 0; });
    result.fixed_prec_scale = get_data<sqlinteger>(11, on_error) != 0;
    result.auto_unique_value =
        or_else<bool>(false, [&] { return get_data<sqlsmallint>(12, on_error) != 0; });
    result.local_name = text(13);
    close_cursor();
    result.type_name_length = static_cast<natural>(result.type_name.size());
    result.literal_prefix_length = static_cast<natural>(result.literal_prefix.size());
    result.literal_suffix_length = static_cast<natural>(result.literal_suffix.size());
    result.create_parameters_length = static_cast<natural>(result.create_parameters.size());
    result.local_name_length = static_cast<natural>(result.local_name.size());
    return result;
  } catch (const errors::end_error&) {
    // An end error, from the fetch or from a column read that has no fixed answer, is taken to
    // mean that no row describes the type.
    close_cursor();
    throw errors::constraint_error("Type not supported");
  } catch (...) {
    // A throw inside one handler is not caught by its sibling, so both handlers close the cursor
    // themselves.
    close_cursor();
    throw;
  }
}

void odbc_command::get_tables(std::string_view table_type) {
  const SQLSMALLINT type_length = detail::length_16(table_type.size());
  reset();
  std::string types(table_type);
  // Null catalogue, schema and table names put no limit on the search. The cursor stays open for
  // the caller to fetch the rows.
  check(SQLTablesA(handle, nullptr, 0, nullptr, 0, nullptr, 0,
                   reinterpret_cast<SQLCHAR*>(types.data()), type_length),
        no_filter);
}

namespace {

// The name as a search pattern that matches only itself: the data source's escape character
// before '_', '%' and itself. Without one, the pattern may match more names; the rows are
// compared with the name all the same.
template <class Text>
Text literal_pattern(const odbc_connection& connection, const Text& name) {
  std::string escape;
  try {
    escape = connection.get_search_pattern_escape();
  } catch (const errors::end_error&) {
  } catch (const errors::use_error&) {  // not implemented: no escape character
  }
  if (escape.size() != 1) return name;
  // Goes through unsigned char so that an escape above 127 widens to char16_t without sign
  // extension: 0xE9 becomes 0x00E9, not 0xFFE9.
  const auto mark = static_cast<typename Text::value_type>(static_cast<unsigned char>(escape[0]));
  Text result;
  for (const auto c : name) {
    // With a backslash as the escape character, A_B% becomes A\_B\%, and a backslash in the name
    // is doubled.
    if (c == '_' || c == '%' || c == mark) result.push_back(mark);
    result.push_back(c);
  }
  return result;
}

}  // namespace

template <class Name>
bool odbc_command::exists(const Name& table_name) {
  // Called for its check alone, ahead of reset. The pattern is measured again below because
  // escaping can double the length.
  detail::length_16(table_name.size());
  const Name pattern = literal_pattern(connection, table_name);
  const SQLSMALLINT pattern_length = detail::length_16(pattern.size());
  reset();
  if constexpr (std::is_same_v<Name, std::string>) {
    std::string copy = pattern;
    check(SQLTablesA(handle, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(copy.data()),
                     pattern_length, nullptr, 0),
          no_filter);
  } else {
    sqlwchar_array copy = thin::to_c(pattern);
    check(SQLTablesW(handle, nullptr, 0, nullptr, 0, copy.data(),
                     static_cast<SQLSMALLINT>(std::min<std::size_t>(pattern_length,
                                                                    detail::units(copy))),
                     nullptr, 0),
          no_filter);
  }
  try {
    for (;;) {
      // fetch_code hands over the raw return code, so the end of the rows ends the loop here;
      // check would turn it into an end error.
      const sqlreturn result = fetch_code();
      if (result == SQL_NO_DATA) break;
      check(result, no_filter);
      // TABLE_NAME; only a row that bears exactly the name counts.
      if (get_data<Name>(3, cursor_disposition::never, true, text_block) == table_name) {
        close_cursor();
        return true;
      }
    }
  } catch (...) {
    close_cursor();
    throw;
  }
  close_cursor();
  return false;
}

bool odbc_command::table_exists(std::string_view table_name) {
  // exists picks the narrow or the wide call by comparing its type with std::string, so the view
  // is turned into a string first.
  return exists(std::string(table_name));
}

bool odbc_command::table_exists(std::u16string_view table_name) {
  return exists(std::u16string(table_name));
}

// ---------------------------------------------------------------------------------------
// Data sources

dsn_description odbc_environment::get_first_dsn(dsn_type dsn, natural buffer_length) {
  switch (dsn) {
    case dsn_type::user_dsn:
      return get_dsn(SQL_FETCH_FIRST_USER, buffer_length);
    case dsn_type::system_dsn:
      return get_dsn(SQL_FETCH_FIRST_SYSTEM, buffer_length);
    case dsn_type::any_dsn:
      break;
  }
  return get_dsn(SQL_FETCH_FIRST, buffer_length);
}

dsn_description odbc_environment::get_next_dsn(natural buffer_length) {
  // The driver manager keeps the position in the environment handle, so this continues the listing
  // that get_first_dsn began, with its choice of user or system sources.
  return get_dsn(SQL_FETCH_NEXT, buffer_length);
}

dsn_description odbc_environment::get_dsn(sql_direction direction, natural buffer_length) {
  // 32766 plus the NUL is 32767, the largest SQLSMALLINT.
  if (buffer_length < 1 || buffer_length > 32766) {
    throw errors::constraint_error("Buffer length out of range");
  }
  // 32 characters is the longest data source name, plus the NUL.
  std::vector<char> name(33, '\0');
  std::vector<char> description(static_cast<std::size_t>(buffer_length) + 1, '\0');
  SQLSMALLINT name_length = 0, description_length = 0;
  const sqlreturn result = SQLDataSourcesA(
      handle, direction, reinterpret_cast<SQLCHAR*>(name.data()), 33, &name_length,
      reinterpret_cast<SQLCHAR*>(description.data()),
      static_cast<SQLSMALLINT>(buffer_length + 1), &description_length);
  // The codes are sorted here because check takes SQL_SUCCESS_WITH_INFO for a success and would
  // let a cut description pass.
  switch (result) {
    case SQL_SUCCESS: {
      dsn_description found;
      found.name = thin::to_native(std::span<const char>(name));
      found.description = thin::to_native(std::span<const char>(description));
      found.name_length = static_cast<natural>(found.name.size());
      found.description_length = static_cast<natural>(found.description.size());
      return found;
    }
    case SQL_SUCCESS_WITH_INFO:
      throw errors::constraint_error("Buffer for DSN description is too small");
    case SQL_NO_DATA:
      throw errors::end_error("No more DSN");
    default:
      check(result, no_filter);
      // With no_filter, check throws for the codes that get this far; this throw closes the path
      // on which it would return.
      throw errors::data_error("Internal error");
  }
}

}  // namespace odbc::api
