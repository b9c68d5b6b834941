// Environment, connection and statement attributes.
#include <cmath>
#include <cstdint>
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

namespace {

// The message is built before each read, whether or not the read fails, because it is passed to
// renaming_end as an argument. `level` names the kind of handle that was asked.
std::string undefined(const char* level, sql_attr attribute) {
  return std::string("The ") + level + " attribute" + detail::image(attribute) + " is not defined";
}

// Some drivers write a pointer-sized value where 32 bits were asked: the answer has room
// for that, and the low 32 bits are the value on this little-endian platform.
union answer_room {
  sqluinteger value;
  sqlulen room;
};

// ODBC takes integer attributes in the pointer argument itself, so the number travels as the bits
// of a pointer that is never dereferenced here.
SQLPOINTER as_pointer(sqlulen value) {
  return reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(value));
}

// Whole seconds, halves away from zero; refused before the driver is called when they do
// not fit 32 unsigned bits.
sqlulen whole_seconds(duration value) {
  // 2.5 gives 3. -0.4 gives -0.0, which passes the test below as zero, while -0.5 gives -1 and is
  // refused.
  const double rounded = std::round(value.count());
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too;
  // converting it to an integer would be undefined behaviour. 4294967295.4 rounds down to the
  // limit and passes, 4294967295.5 rounds up to 4294967296 and throws.
  if (!(rounded >= 0.0 && rounded <= 4'294'967'295.0)) {
    throw errors::constraint_error("Duration out of range");
  }
  return static_cast<sqlulen>(rounded);
}

// The answer, or `fixed` when the attribute is unknown (an end error) or, with
// `also_unsupported`, refused as an optional feature (a use error of the filter).
template <class Value, class Read>
Value or_fixed(Value fixed, bool also_unsupported, Read&& read) {
  try {
    return read();
  } catch (const errors::end_error&) {
    return fixed;
  } catch (const errors::use_error&) {
    if (also_unsupported) return fixed;
    // Data errors and the like are not caught at all, so a failed call is not mistaken for an
    // absent attribute.
    throw;
  }
}

// Unlike or_fixed, this lets an end error through: only a use error is read as false.
template <class Read>
bool use_only_false(Read&& read) {
  try {
    return read();
  } catch (const errors::use_error&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Environment

sqluinteger odbc_environment::get_attribute(sql_env_attr attribute) const {
  return detail::renaming_end(undefined("environment", attribute), [&] {
    answer_room answer{};
    // Zeroed over the full width, so that a driver that writes nothing leaves 0 and not an
    // indeterminate value.
    answer.room = 0;
    SQLINTEGER length = 0;
    check(SQLGetEnvAttr(handle, attribute, &answer.value, thin::sql_len_binary_attr(4), &length),
          no_filter);
    return answer.value;
  });
}

sql_cp odbc_environment::get_connection_pooling() const {
  return in_range<ranges::cp>(get_attribute(SQL_ATTR_CONNECTION_POOLING));
}
sql_cp_match odbc_environment::get_cp_match() const {
  return in_range<ranges::cp_match>(get_attribute(SQL_ATTR_CP_MATCH));
}
sql_ov odbc_environment::get_odbc_version() const { return get_attribute(SQL_ATTR_ODBC_VERSION); }
bool odbc_environment::get_output_nts() const { return get_attribute(SQL_ATTR_OUTPUT_NTS) == 1; }

// The environment setters pass the number in the pointer and 0 as the length, which has a meaning
// only for text. With no_filter a refusal becomes a data error that carries the driver's first
// diagnostic record.
void odbc_environment::set_connection_pooling(sql_cp value) {
  check(SQLSetEnvAttr(handle, SQL_ATTR_CONNECTION_POOLING, as_pointer(value), 0), no_filter);
}
void odbc_environment::set_cp_match(sql_cp_match value) {
  check(SQLSetEnvAttr(handle, SQL_ATTR_CP_MATCH, as_pointer(value), 0), no_filter);
}
// The driver manager wants the version set before a connection handle is allocated from this
// environment.
void odbc_environment::set_odbc_version(sql_ov value) {
  check(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, as_pointer(value), 0), no_filter);
}
void odbc_environment::set_output_nts(bool value) {
  check(SQLSetEnvAttr(handle, SQL_ATTR_OUTPUT_NTS, as_pointer(value ? 1 : 0), 0), no_filter);
}

// ---------------------------------------------------------------------------------------
// Connection: generic reads

template <>
sqluinteger odbc_connection::get_attribute<sqluinteger>(sql_attr attribute,
                                                        filter_ptr filter) const {
  return detail::renaming_end(undefined("connection", attribute), [&] {
    answer_room answer{};
    answer.room = 0;
    SQLINTEGER length = 0;
    // A filter that returns false makes check come back normally after an error, and the result is
    // then the zero stored above.
    check(SQLGetConnectAttrA(handle, attribute, &answer.value, SQL_IS_UINTEGER, &length), filter);
    return answer.value;
  });
}

template <>
sqlulen odbc_connection::get_attribute<sqlulen>(sql_attr attribute, filter_ptr filter) const {
  return detail::renaming_end(undefined("connection", attribute), [&] {
    // Starts at zero so that a driver that fills only the low 32 bits still gives the right number
    // on a little-endian machine.
    sqlulen value = 0;
    SQLINTEGER length = 0;
    check(SQLGetConnectAttrA(handle, attribute, &value, detail::len_attr(), &length), filter);
    return value;
  });
}

template <>
std::string odbc_connection::get_attribute<std::string>(sql_attr attribute,
                                                        filter_ptr filter) const {
  // The first call has no buffer and asks for the length alone; the second fetches the text. The
  // caller's filter judges the first call, and once that has passed, a failure of the second is
  // reported in full.
  return detail::renaming_end(undefined("connection", attribute), [&] {
    SQLINTEGER length = 0;
    check(SQLGetConnectAttrA(handle, attribute, nullptr, 0, &length), filter);
    // Covers an empty value, a negative length, and an error that the filter chose to ignore with
    // the length left at 0.
    if (length <= 0) return std::string();
    // Keeps length + 1 within SQLINTEGER: 2147483646 + 1 is the largest signed 32-bit number.
    if (length > 2'147'483'646) throw errors::constraint_error("Attribute text too long");
    // One octet more than the text, zero-filled, so that there is room for the NUL.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    check(SQLGetConnectAttrA(handle, attribute, buffer.data(), length + 1, &length), no_filter);
    return thin::to_native(std::span<const char>(buffer));
  });
}

template <>
std::u16string odbc_connection::get_attribute<std::u16string>(sql_attr attribute,
                                                              filter_ptr filter) const {
  // The driver manager answers these two itself and keeps them as narrow text; its wide
  // entry point reads past the end of that text for a buffer counted in octets.
  if (attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_TRANSLATE_LIB) {
    return detail::utf16(get_attribute<std::string>(attribute, filter));
  }
  return detail::renaming_end(undefined("connection", attribute), [&] {
    SQLINTEGER length = 0;
    // The narrow entry point supplies the length, and its count is then used as the number of
    // UTF-16 units for the wide read.
    check(SQLGetConnectAttrA(handle, attribute, nullptr, 0, &length), filter);
    if (length <= 0) return std::u16string();
    // The wide call counts octets: 1073741823 units, NUL included, make 2147483646 octets, which
    // fits SQLINTEGER.
    if (length + 1 > 1'073'741'823) throw errors::constraint_error("Attribute text too long");
    sqlwchar_array buffer(static_cast<std::size_t>(length) + 1, 0);
    check(SQLGetConnectAttrW(handle, attribute, buffer.data(), (length + 1) * 2, &length),
          no_filter);
    return thin::to_native(std::span<const sqlwchar>(buffer));
  });
}

// ---------------------------------------------------------------------------------------
// Connection: setters

void odbc_connection::set_number(sql_attr attribute, sqlulen value, filter_ptr filter) {
  // SQL_IS_UINTEGER says that the pointer argument holds the number itself and does not point to
  // text.
  check(SQLSetConnectAttrA(handle, attribute, as_pointer(value), SQL_IS_UINTEGER), filter);
}

void odbc_connection::set_text(sql_attr attribute, std::string_view value) {
  const SQLINTEGER length = detail::length_32(value.size());
  // The ODBC call takes a pointer to non-const data, which a string_view cannot give, hence the
  // copy.
  std::string copy(value);
  check(SQLSetConnectAttrA(handle, attribute, copy.data(), length), no_filter);
}

void odbc_connection::set_text(sql_attr attribute, std::u16string_view value) {
  // Twice 1073741824 is 2147483648, one more than SQLINTEGER holds. The longest text let through
  // has 1073741823 units, or 2147483646 octets.
  if (value.size() >= 1'073'741'824) throw errors::constraint_error("Attribute text too long");
  sqlwchar_array copy = thin::to_c(value);
  check(SQLSetConnectAttrW(handle, attribute, copy.data(),
                           static_cast<SQLINTEGER>(2 * detail::units(copy))),
        no_filter);
}

// With this filter a driver that lacks the optional feature causes a use error; the setters below
// that pass no_filter cause a data error for the same SQLSTATE.
void odbc_connection::set_access_mode(sql_mode value) {
  set_number(SQL_ATTR_ACCESS_MODE, value, filter_hyc00_hy114);
}
void odbc_connection::set_async_dbc_enable(bool value) {
  set_number(SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_connection::set_async_enable(bool value) {
  // Calls the API directly because set_number marks its value as a 32-bit one, while this
  // attribute is pointer-sized, as get_async_enable also reads it.
  check(SQLSetConnectAttrA(handle, SQL_ATTR_ASYNC_ENABLE, as_pointer(value ? 1 : 0),
                           detail::len_attr()),
        filter_hyc00_hy114);
}
void odbc_connection::set_autocommit(bool value) {
  set_number(SQL_ATTR_AUTOCOMMIT, value ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF,
             filter_hyc00_hy114);
}
void odbc_connection::set_connection_timeout(duration value) {
  set_number(SQL_ATTR_CONNECTION_TIMEOUT, whole_seconds(value), filter_hyc00_hy114);
}
void odbc_connection::set_current_catalog(std::string_view value) {
  set_text(SQL_ATTR_CURRENT_CATALOG, value);
}
void odbc_connection::set_current_catalog(std::u16string_view value) {
  set_text(SQL_ATTR_CURRENT_CATALOG, value);
}
void odbc_connection::set_metadata_id(bool value) {
  set_number(SQL_ATTR_METADATA_ID, value ? 1 : 0, no_filter);
}
// The value is used while connecting, so it has to be set before the connection is opened.
void odbc_connection::set_login_timeout(duration value) {
  set_number(SQL_ATTR_LOGIN_TIMEOUT, whole_seconds(value), no_filter);
}
void odbc_connection::set_packet_size(natural value) {
  // Refused before the cast, which would turn -1 into a huge unsigned number.
  if (value < 1) throw errors::constraint_error("Packet size out of range");
  set_number(SQL_ATTR_PACKET_SIZE, static_cast<sqlulen>(value), no_filter);
}
void odbc_connection::set_trace(bool value) {
  set_number(SQL_ATTR_TRACE, value ? SQL_OPT_TRACE_ON : SQL_OPT_TRACE_OFF, no_filter);
}
void odbc_connection::set_tracefile(std::string_view value) { set_text(SQL_ATTR_TRACEFILE, value); }
void odbc_connection::set_tracefile(std::u16string_view value) {
  set_text(SQL_ATTR_TRACEFILE, value);
}
void odbc_connection::set_translate_lib(std::string_view value) {
  set_text(SQL_ATTR_TRANSLATE_LIB, value);
}
void odbc_connection::set_translate_lib(std::u16string_view value) {
  set_text(SQL_ATTR_TRANSLATE_LIB, value);
}
void odbc_connection::set_translate_option(sqluinteger value) {
  set_number(SQL_ATTR_TRANSLATE_OPTION, value, no_filter);
}
void odbc_connection::set_txn_isolation(sql_txn value) {
  set_number(SQL_ATTR_TXN_ISOLATION, value, no_filter);
}

// ---------------------------------------------------------------------------------------
// Connection: named getters

namespace {

// Common read of the named getters. Its filter turns HYC00 and HY114 into use errors, and or_fixed
// and use_only_false depend on that kind to give their fixed answers.
template <class Answer>
Answer read(const odbc_connection& connection, sql_attr attribute) {
  return connection.get_attribute<Answer>(attribute, filter_hyc00_hy114);
}

}  // namespace

sql_mode odbc_connection::get_access_mode() const {
  return in_range<ranges::mode>(read<sqluinteger>(*this, SQL_ATTR_ACCESS_MODE));
}
bool odbc_connection::get_async_dbc_enable() const {
  return or_fixed(false, true,
                  [&] { return read<sqlulen>(*this, SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE) == 1; });
}
bool odbc_connection::get_async_enable() const {
  return or_fixed(false, true, [&] { return read<sqlulen>(*this, SQL_ATTR_ASYNC_ENABLE) == 1; });
}
// A driver that does not implement the attribute gives false, but an unknown attribute still ends
// in an exception, unlike in get_async_enable.
bool odbc_connection::get_auto_ipd() const {
  return use_only_false([&] { return read<sqlulen>(*this, SQL_ATTR_AUTO_IPD) == 1; });
}
// No fixed answer stands in for a failed read, so a caller does not take a guess for the real
// commit mode.
bool odbc_connection::get_autocommit() const {
  return read<sqlulen>(*this, SQL_ATTR_AUTOCOMMIT) == 1;
}
bool odbc_connection::get_connection_dead() const {
  return read<sqlulen>(*this, SQL_ATTR_CONNECTION_DEAD) == 1;
}
seconds odbc_connection::get_connection_timeout() const {
  return seconds(read<sqluinteger>(*this, SQL_ATTR_CONNECTION_TIMEOUT));
}
template <class Text>
Text odbc_connection::get_current_catalog() const {
  // An end error gives empty text. Because of the `false`, a use error still reaches the caller,
  // so empty text does not hide an unsupported feature.
  return or_fixed(Text(), false, [&] { return read<Text>(*this, SQL_ATTR_CURRENT_CATALOG); });
}
// The template body lives in this source file, so other sources can link only against the text
// types instantiated here; a further type needs its own line.
template std::string odbc_connection::get_current_catalog<std::string>() const;
template std::u16string odbc_connection::get_current_catalog<std::u16string>() const;

seconds odbc_connection::get_login_timeout() const {
  // Read directly: an unknown attribute reaches the caller as the plain end error.
  answer_room answer{};
  answer.room = 0;
  SQLINTEGER length = 0;
  check(SQLGetConnectAttrA(handle, SQL_ATTR_LOGIN_TIMEOUT, &answer.value, SQL_IS_UINTEGER,
                           &length),
        filter_hyc00_hy114);
  return seconds(answer.value);
}
bool odbc_connection::get_metadata_id() const {
  try {
    return read<sqluinteger>(*this, SQL_ATTR_METADATA_ID) == 1;
  } catch (const errors::end_error&) {
    // An unknown attribute gets the same error kind that the filter raises for HYC00, so a caller
    // handles one kind for both cases.
    throw errors::use_error("Not supported");
  }
}
natural odbc_connection::get_packet_size() const {
  const sqluinteger size = read<sqluinteger>(*this, SQL_ATTR_PACKET_SIZE);
  // Answers above 2147483647 are refused before the cast to natural could change them; 0 is
  // refused to match the lower limit in set_packet_size.
  if (size == 0 || size > 2'147'483'647U) throw errors::constraint_error("Packet size out of range");
  return static_cast<natural>(size);
}
bool odbc_connection::get_trace() const { return read<sqlulen>(*this, SQL_ATTR_TRACE) == 1; }
template <class Text>
Text odbc_connection::get_tracefile() const {
  return read<Text>(*this, SQL_ATTR_TRACEFILE);
}
template std::string odbc_connection::get_tracefile<std::string>() const;
template std::u16string odbc_connection::get_tracefile<std::u16string>() const;
template <class Text>
Text odbc_connection::get_translate_lib() const {
  return read<Text>(*this, SQL_ATTR_TRANSLATE_LIB);
}
template std::string odbc_connection::get_translate_lib<std::string>() const;
template std::u16string odbc_connection::get_translate_lib<std::u16string>() const;
sqluinteger odbc_connection::get_translate_option() const {
  return read<sqluinteger>(*this, SQL_ATTR_TRANSLATE_OPTION);
}
// The level is handed on without in_range, and set_txn_isolation likewise leaves it to the driver
// to refuse a value.
sql_txn odbc_connection::get_txn_isolation() const {
  return read<sqluinteger>(*this, SQL_ATTR_TXN_ISOLATION);
}

// ---------------------------------------------------------------------------------------
// Command

sqlulen odbc_command::get_attribute(sql_attr attribute, filter_ptr filter) const {
  return detail::renaming_end(undefined("statement", attribute), [&] {
    sqlulen value = 0;
    SQLINTEGER length = 0;
    check(SQLGetStmtAttr(handle, attribute, &value, detail::len_attr(), &length), filter);
    return value;
  });
}

// Common path of the statement setters: the number sits in the pointer, and the filter decides
// which error kind a refusal becomes.
void odbc_command::set_number(sql_attr attribute, sqlulen value, filter_ptr filter) {
  check(SQLSetStmtAttr(handle, attribute, as_pointer(value), detail::len_attr()), filter);
}

namespace {

sqlulen read(const odbc_command& command, sql_attr attribute) {
  return command.get_attribute(attribute, filter_hyc00_hy114);
}

}  // namespace

bool odbc_command::get_async_enable() const {
  return or_fixed(false, true, [&] { return read(*this, SQL_ATTR_ASYNC_ENABLE) == 1; });
}
sql_concur odbc_command::get_concurrency() const {
  return in_range<ranges::concur>(read(*this, SQL_ATTR_CONCURRENCY));
}
bool odbc_command::get_cursor_scrollable() const {
  return or_fixed(false, true, [&] { return read(*this, SQL_ATTR_CURSOR_SCROLLABLE) == 1; });
}
sql_sensitivity odbc_command::get_cursor_sensitivity() const {
  // The type is spelled out because the literal 0 would make or_fixed deduce int. 0 is
  // SQL_UNSPECIFIED, the ODBC value for a cursor whose sensitivity is not stated.
  return or_fixed<sql_sensitivity>(0, true, [&] {
    return in_range<ranges::sensitivity>(read(*this, SQL_ATTR_CURSOR_SENSITIVITY));
  });
}
sql_cursor odbc_command::get_cursor_type() const {
  return in_range<ranges::cursor>(read(*this, SQL_ATTR_CURSOR_TYPE));
}
bool odbc_command::get_enable_auto_ipd() const {
  return or_fixed(false, true, [&] { return read(*this, SQL_ATTR_ENABLE_AUTO_IPD) == 1; });
}
sqlulen odbc_command::get_keyset_size() const { return read(*this, SQL_ATTR_KEYSET_SIZE); }
// 0 is a real answer for this attribute and for the row limit below, where it means no limit, so a
// failed read throws and is not replaced by 0.
sqlulen odbc_command::get_max_length() const { return read(*this, SQL_ATTR_MAX_LENGTH); }
sqlulen odbc_command::get_max_rows() const { return read(*this, SQL_ATTR_MAX_ROWS); }
bool odbc_command::get_metadata_id() const {
  // An unknown attribute gives false, but an unsupported one passes on as a use error; get_noscan
  // treats both as false.
  return or_fixed(false, false, [&] { return read(*this, SQL_ATTR_METADATA_ID) == 1; });
}
bool odbc_command::get_noscan() const {
  return or_fixed(false, true, [&] { return read(*this, SQL_ATTR_NOSCAN) == 1; });
}
seconds odbc_command::get_query_timeout() const {
  return seconds(static_cast<seconds::rep>(read(*this, SQL_ATTR_QUERY_TIMEOUT)));
}
bool odbc_command::get_retrieve_data() const { return read(*this, SQL_ATTR_RETRIEVE_DATA) == 1; }
sqlulen odbc_command::get_row_array_size() const { return read(*this, SQL_ATTR_ROW_ARRAY_SIZE); }
sqlulen odbc_command::get_row_number() const { return read(*this, SQL_ATTR_ROW_NUMBER); }

void odbc_command::set_async_enable(bool value) {
  set_number(SQL_ATTR_ASYNC_ENABLE, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_concurrency(sql_concur value) {
  // The value goes through in_range before the driver sees it, as in the setters for cursor
  // sensitivity and cursor type.
  set_number(SQL_ATTR_CONCURRENCY, in_range<ranges::concur>(value), filter_hyc00_hy114);
}
void odbc_command::set_cursor_scrollable(bool value) {
  set_number(SQL_ATTR_CURSOR_SCROLLABLE, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_cursor_sensitivity(sql_sensitivity value) {
  set_number(SQL_ATTR_CURSOR_SENSITIVITY, in_range<ranges::sensitivity>(value),
             filter_hyc00_hy114);
}
void odbc_command::set_cursor_type(sql_cursor value) {
  set_number(SQL_ATTR_CURSOR_TYPE, in_range<ranges::cursor>(value), filter_hyc00_hy114);
}
void odbc_command::set_enable_auto_ipd(bool value) {
  set_number(SQL_ATTR_ENABLE_AUTO_IPD, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_keyset_size(sqlulen value) {
  set_number(SQL_ATTR_KEYSET_SIZE, value, filter_hyc00_hy114);
}
void odbc_command::set_max_length(sqlulen value) {
  set_number(SQL_ATTR_MAX_LENGTH, value, filter_hyc00_hy114);
}
void odbc_command::set_max_rows(sqlulen value) {
  set_number(SQL_ATTR_MAX_ROWS, value, filter_hyc00_hy114);
}
void odbc_command::set_metadata_id(bool value) {
  set_number(SQL_ATTR_METADATA_ID, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_noscan(bool value) {
  set_number(SQL_ATTR_NOSCAN, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_query_timeout(duration value) {
  // A duration below half a second is sent as 0, which ODBC takes as no timeout.
  set_number(SQL_ATTR_QUERY_TIMEOUT, whole_seconds(value), filter_hyc00_hy114);
}
void odbc_command::set_retrieve_data(bool value) {
  set_number(SQL_ATTR_RETRIEVE_DATA, value ? 1 : 0, filter_hyc00_hy114);
}
void odbc_command::set_row_array_size(sqlulen value) {
  set_number(SQL_ATTR_ROW_ARRAY_SIZE, value, filter_hyc00_hy114);
}
void odbc_command::set_row_number(sqlulen value) {
  set_number(SQL_ATTR_ROW_NUMBER, value, filter_hyc00_hy114);
}

void odbc_command::set_pos(natural row, sql_operation operation, sql_locktype locking) {
  // Checked before the cast, since SQLSETPOSIROW may be only 16 bits wide, where 65536 would turn
  // into 0. Row 0 itself is allowed: SQLSetPos then applies an update, delete or refresh to the
  // whole rowset.
  if (row < 0 || row > 65535) throw errors::constraint_error("Row number out of range");
  const sql_operation checked_operation = in_range<ranges::operation>(operation);
  const sql_locktype checked_locking = in_range<ranges::locktype>(locking);
  check(SQLSetPos(handle, static_cast<SQLSETPOSIROW>(row), checked_operation, checked_locking),
        no_filter);
}

}  // namespace odbc::api
