// Information items of a connection (SQLGetInfo) and the supported functions.
//
// Every item accessor is one row of the tables below: the item, the width of its answer, the
// conversion, and what an item the driver does not know yields.
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

namespace {

std::string unknown_item(sql_info info_type) {
  // The item appears as its number, so item 10 gives "No connection info type 10". Callers pass
  // the result as an argument, so the text is built on each query, even a successful one.
  return "No connection info type " + std::to_string(info_type);
}

// SQLGetInfo ignores the buffer length for items that are not text and writes the item's own
// width. Number must therefore be chosen from the item: too narrow a type would drop the high part
// of the answer.
template <class Number>
Number numeric_info(const odbc_connection& connection, sql_info info_type, filter_ptr filter) {
  // The lambda captures by reference, which holds because renaming_end runs it before returning.
  // Only end errors get the new message; other errors pass through unchanged.
  return detail::renaming_end(unknown_item(info_type), [&] {
    // Room for a pointer-sized answer whatever the width: a driver that writes more than
    // asked cannot overwrite anything.
    union {
      Number value;
      sqlulen room;
    } answer{};
    // This clears all the octets, not just those of value. If a driver writes 2 octets where 4 are
    // read, the other 2 are zero and not leftovers from the stack.
    answer.room = 0;
    SQLSMALLINT length = 0;
    // The filter comes from the caller and takes part in how a failure is reported. The accessors
    // below depend on an item the driver does not know arriving as an end error.
    connection.check(
        SQLGetInfoA(connection.handle, info_type, &answer.value, sizeof(Number), &length), filter);
    return answer.value;
  });
}

// The answer's length in characters, from the narrow entry point.
SQLSMALLINT info_length(const odbc_connection& connection, sql_info info_type,
                        filter_ptr filter) {
  // Starting from 0 means that a driver which succeeds without writing a length is treated as
  // giving an empty text.
  SQLSMALLINT length = 0;
  // A null buffer of size 0 makes the driver report only the length, which does not count the
  // terminating NUL. Callers add 1 for it.
  connection.check(SQLGetInfoA(connection.handle, info_type, nullptr, 0, &length), filter);
  return length;
}

}  // namespace

// get_info has one specialisation for each answer type, and nothing checks that the type suits the
// item. The tables below pair the two, so a new row needs the width that ODBC gives for its item.
template <>
sqlusmallint odbc_connection::get_info<sqlusmallint>(sql_info info_type, filter_ptr filter) const {
  return numeric_info<sqlusmallint>(*this, info_type, filter);
}

template <>
sqluinteger odbc_connection::get_info<sqluinteger>(sql_info info_type, filter_ptr filter) const {
  return numeric_info<sqluinteger>(*this, info_type, filter);
}

// This width is for items answered with a pointer-sized number, such as the driver's own handles.
// Here value and room in numeric_info have the same size.
template <>
sqlulen odbc_connection::get_info<sqlulen>(sql_info info_type, filter_ptr filter) const {
  return numeric_info<sqlulen>(*this, info_type, filter);
}

template <>
std::string odbc_connection::get_info<std::string>(sql_info info_type, filter_ptr filter) const {
  // The text takes two driver calls, one for the length and one for the characters. Both run
  // inside renaming_end, so an end error from either carries the same message.
  return detail::renaming_end(unknown_item(info_type), [&] {
    SQLSMALLINT length = info_length(*this, info_type, filter);
    // An empty text needs no second call. The explicit std::string matters: all returns of the
    // lambda must deduce the same type, and a plain literal would not compile.
    if (length <= 0) return std::string();
    // The buffer size, terminator included, must fit a signed 16-bit number. A length of 32766
    // gives 32767, the largest that fits; 32767 would give 32768.
    if (length > 32766) throw errors::constraint_error("Information text too long");
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    // The call overwrites length, but the new value is not used: the conversion below receives the
    // whole zero-filled buffer.
    check(SQLGetInfoA(handle, info_type, buffer.data(), static_cast<SQLSMALLINT>(length + 1),
                      &length),
          filter);
    return thin::to_native(std::span<const char>(buffer));
  });
}

template <>
std::u16string odbc_connection::get_info<std::u16string>(sql_info info_type,
                                                         filter_ptr filter) const {
  return detail::renaming_end(unknown_item(info_type), [&] {
    // The length counts narrow characters, while the buffer below counts UTF-16 units. For a UTF-8
    // narrow text that is enough room, since a text never has more units than octets: an e with an
    // acute accent takes 2 octets but 1 unit.
    SQLSMALLINT length = info_length(*this, info_type, filter);
    if (length <= 0) return std::u16string();
    // The limit is about half the narrow one because the size is passed in octets. A length of
    // 16382 gives 16383 units and 32766 octets, which fits 16 bits; 16383 would give 32768. The
    // sum is computed as int, so it cannot overflow even for a length of 32767.
    if (length + 1 > 16383) throw errors::constraint_error("Information text too long");
    // The extra unit is for the terminating NUL. A length of 5 gives 6 units, passed to the driver
    // as 12 octets.
    sqlwchar_array buffer(static_cast<std::size_t>(length) + 1, 0);
    // SQLGetInfoW counts its buffer in octets.
    check(SQLGetInfoW(handle, info_type, buffer.data(), static_cast<SQLSMALLINT>((length + 1) * 2),
                      &length),
          filter);
    return thin::to_native(std::span<const sqlwchar>(buffer));
  });
}

namespace {

// ---- The conversions of the item accessors.

template <class Answer>
Answer ask(const odbc_connection& connection, sql_info item) {
  // All the accessors reach the driver through this call, so they share one filter. Callers of
  // get_info itself choose their own.
  return connection.get_info<Answer>(item, filter_hyc00_hy114);
}

// The answer, or `fixed` for an item the driver does not know.
template <class Answer>
Answer ask_or(const odbc_connection& connection, sql_info item, Answer fixed) {
  // Only the end error is replaced by the fixed answer; a constraint error or another failure
  // still reaches the caller. Callers name Answer explicitly, because a plain 0 would deduce int,
  // for which get_info has no specialisation here.
  try {
    return ask<Answer>(connection, item);
  } catch (const errors::end_error&) {
    return fixed;
  }
}

// The match is exact: "N", "y", "Yes" and an empty text all give false.
bool yes(const std::string& answer) { return answer == "Y"; }

natural count_32(sqluinteger answer) {
  // The check must come before the cast, while the value is still unsigned. 2147483647 passes; a
  // larger answer is refused instead of being converted to a different number.
  if (answer > 2'147'483'647U) throw errors::constraint_error("Count out of range");
  return static_cast<natural>(answer);
}

}  // namespace

// Texts; unknown item: the end error.
#define VARMORA_TEXT(name, item) \
  std::string odbc_connection::name() const { return ask<std::string>(*this, item); }
// An empty answer is returned as it is and is not an error. For the identifier quote character,
// ODBC uses a single blank to say that quoted identifiers are not supported, so callers must not
// test only for an empty text.
VARMORA_TEXT(get_catalog_name_separator, SQL_CATALOG_NAME_SEPARATOR)
VARMORA_TEXT(get_collation_seq, SQL_COLLATION_SEQ)
VARMORA_TEXT(get_dbms_version, SQL_DBMS_VER)
VARMORA_TEXT(get_dm_version, SQL_DM_VER)
VARMORA_TEXT(get_driver_odbc_ver, SQL_DRIVER_ODBC_VER)
VARMORA_TEXT(get_driver_ver, SQL_DRIVER_VER)
VARMORA_TEXT(get_identifier_quote_char, SQL_IDENTIFIER_QUOTE_CHAR)
VARMORA_TEXT(get_keywords, SQL_KEYWORDS)
VARMORA_TEXT(get_odbc_ver, SQL_ODBC_VER)
VARMORA_TEXT(get_procedure_term, SQL_PROCEDURE_TERM)
VARMORA_TEXT(get_schema_term, SQL_SCHEMA_TERM)
VARMORA_TEXT(get_search_pattern_escape, SQL_SEARCH_PATTERN_ESCAPE)
VARMORA_TEXT(get_server_name, SQL_SERVER_NAME)
VARMORA_TEXT(get_special_characters, SQL_SPECIAL_CHARACTERS)
VARMORA_TEXT(get_table_term, SQL_TABLE_TERM)
#undef VARMORA_TEXT

// Texts in both widths; unknown item: the end error.
#define VARMORA_TEXTS(name, item)                                               \
  template <class Text>                                                         \
  Text odbc_connection::name() const {                                          \
    return ask<Text>(*this, item);                                              \
  }                                                                             \
  template std::string odbc_connection::name<std::string>() const;              \
  template std::u16string odbc_connection::name<std::u16string>() const;
VARMORA_TEXTS(get_data_source_name, SQL_DATA_SOURCE_NAME)
VARMORA_TEXTS(get_database_name, SQL_DATABASE_NAME)
VARMORA_TEXTS(get_dbms_name, SQL_DBMS_NAME)
VARMORA_TEXTS(get_driver_name, SQL_DRIVER_NAME)
VARMORA_TEXTS(get_user_name, SQL_USER_NAME)
VARMORA_TEXTS(get_xopen_cli_year, SQL_XOPEN_CLI_YEAR)
#undef VARMORA_TEXTS

std::string odbc_connection::get_catalog_term() const {
  // Unlike the procedure, schema and table terms, an unknown item gives an empty text here. The
  // caller cannot tell that from a driver that answers with an empty text.
  return ask_or<std::string>(*this, SQL_CATALOG_TERM, {});
}

// "Y" items; unknown item: false.
#define VARMORA_YES(name, item) \
  bool odbc_connection::name() const { return yes(ask_or<std::string>(*this, item, "N")); }
// The fallback "N" passes through yes and becomes false, so false means either that the driver
// said no or that it does not know the item. Each flag is fetched as a text and so costs two
// driver calls when the answer is not empty.
VARMORA_YES(get_accessible_procedures, SQL_ACCESSIBLE_PROCEDURES)
VARMORA_YES(get_accessible_tables, SQL_ACCESSIBLE_TABLES)
VARMORA_YES(get_catalog_name, SQL_CATALOG_NAME)
VARMORA_YES(get_column_alias, SQL_COLUMN_ALIAS)
VARMORA_YES(get_describe_parameter, SQL_DESCRIBE_PARAMETER)
VARMORA_YES(get_expressions_in_orderby, SQL_EXPRESSIONS_IN_ORDERBY)
VARMORA_YES(get_integrity, SQL_INTEGRITY)
VARMORA_YES(get_like_escape_clause, SQL_LIKE_ESCAPE_CLAUSE)
VARMORA_YES(get_max_row_size_includes_long, SQL_MAX_ROW_SIZE_INCLUDES_LONG)
VARMORA_YES(get_multiple_active_txn, SQL_MULTIPLE_ACTIVE_TXN)
VARMORA_YES(get_multiple_result_sets, SQL_MULT_RESULT_SETS)
VARMORA_YES(get_need_long_data_len, SQL_NEED_LONG_DATA_LEN)
VARMORA_YES(get_order_by_columns_in_select, SQL_ORDER_BY_COLUMNS_IN_SELECT)
VARMORA_YES(get_procedures, SQL_PROCEDURES)
VARMORA_YES(get_row_updates, SQL_ROW_UPDATES)
#undef VARMORA_YES

bool odbc_connection::get_data_source_readonly() const {
  // This uses ask and not ask_or, so an unknown item raises the end error. A result of false
  // therefore means that the driver did answer, with something other than "Y".
  return yes(ask<std::string>(*this, SQL_DATA_SOURCE_READ_ONLY));
}

// Counts of 16 bits; unknown item: 0.
#define VARMORA_COUNT_16(name, item) \
  natural odbc_connection::name() const { return ask_or<sqlusmallint>(*this, item, 0); }
// No range check is needed, as a 16-bit answer is at most 65535. For these limits ODBC itself uses
// 0 for "no limit or not known", so the fallback reads the same as a driver's own 0; callers must
// not take 0 as a maximum of zero.
VARMORA_COUNT_16(get_active_environments, SQL_ACTIVE_ENVIRONMENTS)
VARMORA_COUNT_16(get_max_catalog_name_len, SQL_MAX_CATALOG_NAME_LEN)
VARMORA_COUNT_16(get_max_column_name_len, SQL_MAX_COLUMN_NAME_LEN)
VARMORA_COUNT_16(get_max_columns_in_group_by, SQL_MAX_COLUMNS_IN_GROUP_BY)
VARMORA_COUNT_16(get_max_columns_in_index, SQL_MAX_COLUMNS_IN_INDEX)
VARMORA_COUNT_16(get_max_columns_in_order_by, SQL_MAX_COLUMNS_IN_ORDER_BY)
VARMORA_COUNT_16(get_max_columns_in_select, SQL_MAX_COLUMNS_IN_SELECT)
VARMORA_COUNT_16(get_max_columns_in_table, SQL_MAX_COLUMNS_IN_TABLE)
VARMORA_COUNT_16(get_max_concurrent_activities, SQL_MAX_CONCURRENT_ACTIVITIES)
VARMORA_COUNT_16(get_max_cursor_name_len, SQL_MAX_CURSOR_NAME_LEN)
VARMORA_COUNT_16(get_max_driver_connections, SQL_MAX_DRIVER_CONNECTIONS)
VARMORA_COUNT_16(get_max_identifier_len, SQL_MAX_IDENTIFIER_LEN)
VARMORA_COUNT_16(get_max_procedure_name_len, SQL_MAX_PROCEDURE_NAME_LEN)
VARMORA_COUNT_16(get_max_schema_name_len, SQL_MAX_SCHEMA_NAME_LEN)
VARMORA_COUNT_16(get_max_table_name_len, SQL_MAX_TABLE_NAME_LEN)
VARMORA_COUNT_16(get_max_tables_in_select, SQL_MAX_TABLES_IN_SELECT)
VARMORA_COUNT_16(get_max_user_name_len, SQL_MAX_USER_NAME_LEN)
#undef VARMORA_COUNT_16

// Counts of 32 bits (2147483648 and more: constraint error); unknown item: 0.
#define VARMORA_COUNT_32(name, item) \
  natural odbc_connection::name() const { return count_32(ask_or<sqluinteger>(*this, item, 0)); }
VARMORA_COUNT_32(get_max_async_concurrent_statements, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS)
VARMORA_COUNT_32(get_max_binary_literal_len, SQL_MAX_BINARY_LITERAL_LEN)
VARMORA_COUNT_32(get_max_char_literal_len, SQL_MAX_CHAR_LITERAL_LEN)
VARMORA_COUNT_32(get_max_index_size, SQL_MAX_INDEX_SIZE)
VARMORA_COUNT_32(get_max_row_size, SQL_MAX_ROW_SIZE)
VARMORA_COUNT_32(get_max_statement_len, SQL_MAX_STATEMENT_LEN)
#undef VARMORA_COUNT_32

// Bit masks; unknown item: 0.
#define VARMORA_MASK(name, type, item) \
  type odbc_connection::name() const { return ask_or<sqluinteger>(*this, item, 0); }
VARMORA_MASK(get_alter_domain, sql_ad, SQL_ALTER_DOMAIN)
VARMORA_MASK(get_alter_table, sql_at, SQL_ALTER_TABLE)
VARMORA_MASK(get_bookmark_persistence, sql_bp, SQL_BOOKMARK_PERSISTENCE)
VARMORA_MASK(get_catalog_usage, sql_cu, SQL_CATALOG_USAGE)
VARMORA_MASK(get_convert_functions, sql_fn_cvt, SQL_CONVERT_FUNCTIONS)
VARMORA_MASK(get_create_assertion, sql_ca, SQL_CREATE_ASSERTION)
VARMORA_MASK(get_create_character_set, sql_ccs, SQL_CREATE_CHARACTER_SET)
VARMORA_MASK(get_create_collation, sql_ccol, SQL_CREATE_COLLATION)
VARMORA_MASK(get_create_domain, sql_cdo, SQL_CREATE_DOMAIN)
VARMORA_MASK(get_create_schema, sql_cs, SQL_CREATE_SCHEMA)
VARMORA_MASK(get_create_table, sql_ct, SQL_CREATE_TABLE)
VARMORA_MASK(get_create_translation, sql_ctr, SQL_CREATE_TRANSLATION)
VARMORA_MASK(get_create_view, sql_cv, SQL_CREATE_VIEW)
VARMORA_MASK(get_drop_assertion, sql_da, SQL_DROP_ASSERTION)
VARMORA_MASK(get_drop_character_set, sql_dcs, SQL_DROP_CHARACTER_SET)
VARMORA_MASK(get_drop_collation, sql_dc, SQL_DROP_COLLATION)
VARMORA_MASK(get_drop_domain, sql_dd, SQL_DROP_DOMAIN)
VARMORA_MASK(get_drop_schema, sql_ds, SQL_DROP_SCHEMA)
VARMORA_MASK(get_drop_table, sql_dt, SQL_DROP_TABLE)
VARMORA_MASK(get_drop_translation, sql_dtr, SQL_DROP_TRANSLATION)
VARMORA_MASK(get_drop_view, sql_dv, SQL_DROP_VIEW)
VARMORA_MASK(get_getdata_extensions, sql_gd, SQL_GETDATA_EXTENSIONS)
VARMORA_MASK(get_index_keywords, sql_ik, SQL_INDEX_KEYWORDS)
VARMORA_MASK(get_info_schema_views, sql_isv, SQL_INFO_SCHEMA_VIEWS)
VARMORA_MASK(get_numeric_functions, sql_fn_num, SQL_NUMERIC_FUNCTIONS)
VARMORA_MASK(get_oj_capabilities, sql_oj, SQL_OJ_CAPABILITIES)
VARMORA_MASK(get_pos_operations, sql_pos, SQL_POS_OPERATIONS)
VARMORA_MASK(get_schema_usage, sql_su, SQL_SCHEMA_USAGE)
VARMORA_MASK(get_scroll_options, sql_so, SQL_SCROLL_OPTIONS)
VARMORA_MASK(get_sql92_datetime_functions, sql_sdf, SQL_SQL92_DATETIME_FUNCTIONS)
VARMORA_MASK(get_sql92_foreign_key_delete_rule, sql_sfkd, SQL_SQL92_FOREIGN_KEY_DELETE_RULE)
VARMORA_MASK(get_sql92_foreign_key_update_rule, sql_sfku, SQL_SQL92_FOREIGN_KEY_UPDATE_RULE)
VARMORA_MASK(get_sql92_grant, sql_sg, SQL_SQL92_GRANT)
VARMORA_MASK(get_sql92_numeric_value_functions, sql_snvf, SQL_SQL92_NUMERIC_VALUE_FUNCTIONS)
VARMORA_MASK(get_sql92_predicates, sql_sp, SQL_SQL92_PREDICATES)
VARMORA_MASK(get_sql92_relational_join_operations, sql_srjo,
             SQL_SQL92_RELATIONAL_JOIN_OPERATORS)
VARMORA_MASK(get_sql92_revoke, sql_sr, SQL_SQL92_REVOKE)
VARMORA_MASK(get_sql92_row_value_constructor, sql_srvc, SQL_SQL92_ROW_VALUE_CONSTRUCTOR)
VARMORA_MASK(get_sql92_string_functions, sql_ssf, SQL_SQL92_STRING_FUNCTIONS)
VARMORA_MASK(get_sql92_value_expressions, sql_sve, SQL_SQL92_VALUE_EXPRESSIONS)
VARMORA_MASK(get_standard_cli_conformance, sql_scc, SQL_STANDARD_CLI_CONFORMANCE)
VARMORA_MASK(get_string_functions, sql_fn_str, SQL_STRING_FUNCTIONS)
VARMORA_MASK(get_subqueries, sql_sq, SQL_SUBQUERIES)
VARMORA_MASK(get_system_functions, sql_fn_sys, SQL_SYSTEM_FUNCTIONS)
VARMORA_MASK(get_timedate_add_intervals, sql_fn_tsi, SQL_TIMEDATE_ADD_INTERVALS)
VARMORA_MASK(get_timedate_diff_intervals, sql_fn_tsi, SQL_TIMEDATE_DIFF_INTERVALS)
VARMORA_MASK(get_timedate_functions, sql_fn_tsi, SQL_TIMEDATE_FUNCTIONS)
VARMORA_MASK(get_union, sql_u, SQL_UNION)
#undef VARMORA_MASK

// The cursor attribute sets 1 and 2; unknown item: 0.
#define VARMORA_CURSOR_SETS(name, item_1, item_2)                                      \
  template <int Set>                                                                   \
  std::uint32_t odbc_connection::name() const {                                        \
    static_assert(Set == 1 || Set == 2);                                               \
    return ask_or<sqluinteger>(*this, Set == 1 ? item_1 : item_2, 0);                  \
  }                                                                                    \
  template std::uint32_t odbc_connection::name<1>() const;                             \
  template std::uint32_t odbc_connection::name<2>() const;
VARMORA_CURSOR_SETS(get_dynamic_cursor_attributes, SQL_DYNAMIC_CURSOR_ATTRIBUTES1,
                    SQL_DYNAMIC_CURSOR_ATTRIBUTES2)
VARMORA_CURSOR_SETS(get_forward_only_cursor_attributes, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
                    SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2)
VARMORA_CURSOR_SETS(get_keyset_cursor_attributes, SQL_KEYSET_CURSOR_ATTRIBUTES1,
                    SQL_KEYSET_CURSOR_ATTRIBUTES2)
VARMORA_CURSOR_SETS(get_static_cursor_attributes, SQL_STATIC_CURSOR_ATTRIBUTES1,
                    SQL_STATIC_CURSOR_ATTRIBUTES2)
#undef VARMORA_CURSOR_SETS

// Bit masks; unknown item: the end error.
#define VARMORA_MASK_STRICT(name, type, item) \
  type odbc_connection::name() const { return ask<sqluinteger>(*this, item); }
VARMORA_MASK_STRICT(get_aggregate_functions, sql_af, SQL_AGGREGATE_FUNCTIONS)
VARMORA_MASK_STRICT(get_batch_row_count, sql_brc, SQL_BATCH_ROW_COUNT)
VARMORA_MASK_STRICT(get_batch_support, sql_bs, SQL_BATCH_SUPPORT)
VARMORA_MASK_STRICT(get_datetime_literals, sql_dl, SQL_DATETIME_LITERALS)
VARMORA_MASK_STRICT(get_ddl_index, sql_di, SQL_DDL_INDEX)
VARMORA_MASK_STRICT(get_default_txn_isolation, sql_txn, SQL_DEFAULT_TXN_ISOLATION)
VARMORA_MASK_STRICT(get_insert_statement, sql_is, SQL_INSERT_STATEMENT)
VARMORA_MASK_STRICT(get_txn_isolation_option, sql_txn, SQL_TXN_ISOLATION_OPTION)
#undef VARMORA_MASK_STRICT

sql_sc odbc_connection::get_sql_conformance() const {
  // The fallback is 1 and not the 0 of the masks above, so an unknown item cannot be told from a
  // driver that answers 1. The answer is not checked against a range.
  return ask_or<sqluinteger>(*this, SQL_SQL_CONFORMANCE, 1);
}

// Enumerations, range-checked.
#define VARMORA_ENUM(name, range, answer, item) \
  range::type odbc_connection::name() const {   \
    return in_range<range>(ask<answer>(*this, item)); \
  }
// The fixed value is returned without passing through in_range, so each row must supply one that
// suits its range type. The handler covers only the end error; an error of another kind from
// in_range is not turned into the fixed value.
#define VARMORA_ENUM_OR(name, range, answer, item, fixed)                      \
  range::type odbc_connection::name() const {                                  \
    try {                                                                      \
      return in_range<range>(ask<answer>(*this, item));                        \
    } catch (const errors::end_error&) {                                       \
      return fixed;                                                            \
    }                                                                          \
  }
// Each row names the width of the answer as well as its range, and the width must follow the item:
// 16 bits for the first rows, 32 bits for items such as SQL_ASYNC_MODE. Rows without a fixed value
// let the end error through.
VARMORA_ENUM(get_catalog_location, ranges::cl, sqlusmallint, SQL_CATALOG_LOCATION)
VARMORA_ENUM(get_concat_null_behavior, ranges::cb, sqlusmallint, SQL_CONCAT_NULL_BEHAVIOR)
VARMORA_ENUM(get_cursor_commit_behavior, ranges::ccb, sqlusmallint, SQL_CURSOR_COMMIT_BEHAVIOR)
VARMORA_ENUM(get_cursor_rollback_behavior, ranges::ccb, sqlusmallint,
             SQL_CURSOR_ROLLBACK_BEHAVIOR)
VARMORA_ENUM(get_file_usage, ranges::file, sqlusmallint, SQL_FILE_USAGE)
VARMORA_ENUM(get_identifier_case, ranges::ic, sqlusmallint, SQL_IDENTIFIER_CASE)
VARMORA_ENUM(get_quoted_identifier_case, ranges::ic, sqlusmallint, SQL_QUOTED_IDENTIFIER_CASE)
VARMORA_ENUM(get_non_nullable_columns, ranges::nnc, sqlusmallint, SQL_NON_NULLABLE_COLUMNS)
VARMORA_ENUM_OR(get_correlation_name, ranges::cn, sqlusmallint, SQL_CORRELATION_NAME, 0)
VARMORA_ENUM_OR(get_group_by, ranges::gr, sqlusmallint, SQL_GROUP_BY, 0)
VARMORA_ENUM_OR(get_txn_capable, ranges::tc, sqlusmallint, SQL_TXN_CAPABLE, 0)
VARMORA_ENUM_OR(get_async_mode, ranges::am, sqluinteger, SQL_ASYNC_MODE, 0)
VARMORA_ENUM_OR(get_cursor_sensitivity, ranges::sensitivity, sqluinteger, SQL_CURSOR_SENSITIVITY,
                0)
VARMORA_ENUM_OR(get_odbc_interface_conformance, ranges::oic, sqluinteger,
                SQL_ODBC_INTERFACE_CONFORMANCE, 1)
VARMORA_ENUM(get_param_array_row_count, ranges::parc, sqluinteger, SQL_PARAM_ARRAY_ROW_COUNTS)
VARMORA_ENUM(get_param_array_selects, ranges::pas, sqluinteger, SQL_PARAM_ARRAY_SELECTS)
#undef VARMORA_ENUM
#undef VARMORA_ENUM_OR

sql_nc odbc_connection::get_null_collation() const {
  // The 16-bit answer is returned without the range check of the enumerations above, and an
  // unknown item raises the end error.
  return ask<sqlusmallint>(*this, SQL_NULL_COLLATION);
}

bool odbc_connection::get_async_dbc_functions() const {
  // An unknown item counts as 0, which differs from SQL_ASYNC_DBC_CAPABLE, so a driver that
  // predates the item gives false and no error.
  return ask_or<sqluinteger>(*this, SQL_ASYNC_DBC_FUNCTIONS, 0) == SQL_ASYNC_DBC_CAPABLE;
}

// ODBC has a separate item for each source type, and its answer is a mask of the target types. For
// SQL_VARCHAR the item is SQL_CONVERT_VARCHAR, and a set SQL_CVT_INTEGER bit there means that
// CONVERT can turn a varchar into an integer.
sql_cvt odbc_connection::get_convert(sql_data_type data_type) const {
  // This start value never reaches the driver: each case replaces it, and the default branch
  // returns first. A new case must set item before its break.
  sql_info item = 0;
  switch (data_type) {
    case SQL_BIT: item = SQL_CONVERT_BIT; break;
    case SQL_TINYINT: item = SQL_CONVERT_TINYINT; break;
    case SQL_BIGINT: item = SQL_CONVERT_BIGINT; break;
    case SQL_LONGVARBINARY: item = SQL_CONVERT_LONGVARBINARY; break;
    case SQL_VARBINARY: item = SQL_CONVERT_VARBINARY; break;
    case SQL_BINARY: item = SQL_CONVERT_BINARY; break;
    case SQL_LONGVARCHAR: item = SQL_CONVERT_LONGVARCHAR; break;
    case SQL_CHAR: item = SQL_CONVERT_CHAR; break;
    case SQL_NUMERIC: item = SQL_CONVERT_NUMERIC; break;
    case SQL_DECIMAL: item = SQL_CONVERT_DECIMAL; break;
    case SQL_INTEGER: item = SQL_CONVERT_INTEGER; break;
    case SQL_SMALLINT: item = SQL_CONVERT_SMALLINT; break;
    case SQL_FLOAT: item = SQL_CONVERT_FLOAT; break;
    case SQL_REAL: item = SQL_CONVERT_REAL; break;
    case SQL_DOUBLE: item = SQL_CONVERT_DOUBLE; break;
    case SQL_DATE: item = SQL_CONVERT_DATE; break;
    case SQL_TIME: item = SQL_CONVERT_TIME; break;
    case SQL_TIMESTAMP: item = SQL_CONVERT_TIMESTAMP; break;
    case SQL_VARCHAR: item = SQL_CONVERT_VARCHAR; break;
    default:
      return 0;  // no conversion from the other types; the driver is not asked
  }
  // A listed type whose item the driver does not know raises the end error. It is thus kept apart
  // from the 0 of an unlisted type, though a driver may also answer 0 for a listed one.
  return ask<sqluinteger>(*this, item);
}

bool odbc_connection::get_functions(sql_api function_id) const {
  // For these the driver writes a whole array of answers, not one.
  if (function_id == SQL_API_ALL_FUNCTIONS || function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // The refusal must come before the call, because the variable below has room for one 16-bit
    // answer. SQL_API_ALL_FUNCTIONS would write 100 of them and SQL_API_ODBC3_ALL_FUNCTIONS 250,
    // past its end.
    throw errors::constraint_error("Ask for one function at a time");
  }
  SQLUSMALLINT supported = 0;
  // The connection must already be open, since ODBC answers this call with a function sequence
  // error otherwise. It passes no_filter, unlike the item accessors, and has no fallback value: a
  // failed call is not reported as an unsupported function.
  check(SQLGetFunctions(handle, static_cast<SQLUSMALLINT>(function_id), &supported), no_filter);
  return supported == SQL_TRUE;
}

}  // namespace odbc::api
