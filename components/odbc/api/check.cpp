// From ODBC return codes to the program's error kinds, and the diagnostic record reads.
#include <cstring>
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

namespace {

// Compares the five characters without the NUL. The array parameter makes a literal of any other
// length a compile error.
bool is(const sqlstate& state, const char (&code)[6]) {
  return std::memcmp(state.data(), code, 5) == 0;
}

// SQL_SUCCESS_WITH_INFO has to count as success, because a length query without a buffer may
// report the text as cut.
bool succeeded(sqlreturn result) {
  return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic record as the error report needs it. The reads report nothing of
// their own: whatever the driver manager answers, the report goes on with what it has.
struct first_record {
  sqlstate state{'0', '0', '0', '0', '0', '\0'};
  sqlinteger native = 0;
  std::string text;
  std::string server;
};

// Calls the diagnostic functions directly and not through check, which itself calls this method on
// SQL_ERROR and could recurse without end.
first_record read_first_record(sql_handle handle_type, sqlhandle handle) {
  first_record record;
  SQLSMALLINT length = 0;
  // The driver writes to locals, and the record takes them over only after a success, so a failed
  // read leaves the defaults in place.
  sqlstate state = record.state;
  sqlinteger native = 0;
  sqlreturn result =
      SQLGetDiagRecA(handle_type, handle, 1, reinterpret_cast<SQLCHAR*>(state.data()), &native,
                     nullptr, 0, &length);
  if (!succeeded(result)) return record;
  state[5] = '\0';
  record.state = state;
  record.native = native;
  // A longer text plus its NUL would not fit a SQLSMALLINT length; it is left out, and the report
  // goes on without it.
  if (length > 0 && length <= 32766) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    result = SQLGetDiagRecA(handle_type, handle, 1, reinterpret_cast<SQLCHAR*>(state.data()),
                            &native, reinterpret_cast<SQLCHAR*>(buffer.data()),
                            static_cast<SQLSMALLINT>(length + 1), &length);
    if (succeeded(result)) record.text = thin::to_native(std::span<const char>(buffer));
  }
  // Cleared so that the length of the message is not taken for that of the server name if the call
  // leaves it unwritten.
  length = 0;
  result = SQLGetDiagFieldA(handle_type, handle, 1, SQL_DIAG_SERVER_NAME, nullptr, 0, &length);
  if (succeeded(result) && length > 0 && length <= 32766) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    result = SQLGetDiagFieldA(handle_type, handle, 1, SQL_DIAG_SERVER_NAME, buffer.data(),
                              static_cast<SQLSMALLINT>(length + 1), &length);
    if (succeeded(result)) record.server = thin::to_native(std::span<const char>(buffer));
  }
  return record;
}

// Builds text of the form 42S02 (208): message [server], where an empty message or server is left
// out together with its separator. As it never returns, the SQL_ERROR case in check cannot run on
// into the next one.
[[noreturn]] void report(const first_record& record) {
  std::string message = thin::to_native(std::span<const char>(record.state));
  if (!message.empty()) message += " (" + std::to_string(record.native) + ")";
  if (!record.text.empty()) message += (message.empty() ? "" : ": ") + record.text;
  if (!record.server.empty()) message += (message.empty() ? "[" : " [") + record.server + "]";
  throw errors::data_error(message);
}

}  // namespace

// A filter gets the SQLSTATE of a failed call and has three ways out: true makes check raise the
// general data error, false makes it ignore the failure, and an exception of the filter's own
// replaces the general one.
bool no_filter(const sqlstate&) { return true; }
// After this filter check returns as if the call had succeeded, so the caller must start its
// output variables with usable values.
bool filter_all(const sqlstate&) { return false; }

bool filter_hyc00_hy114(const sqlstate& state) {
  if (is(state, "HYC00")) throw errors::use_error("Optional feature not implemented");
  if (is(state, "HY114")) {
    throw errors::use_error("No connection level asynchronous function execution");
  }
  return true;
}

// Gives a refused type the same error kind that get_type_info raises when no row describes the
// type.
bool filter_hy004(const sqlstate& state) {
  if (is(state, "HY004")) throw errors::constraint_error("Driver does not support this data type");
  return true;
}

bool filter_im001(const sqlstate& state) {
  if (is(state, "IM001")) throw errors::use_error("Driver does not support this function");
  return true;
}

bool filter_07009(const sqlstate& state) {
  if (is(state, "07009")) throw errors::constraint_error("Wrong column number");
  return true;
}

bool filter_42s02(const sqlstate& state) {
  if (is(state, "42S02")) throw errors::status_error("Table does not exist");
  return true;
}

void check(sqlreturn result, sql_handle handle_type, sqlhandle handle, filter_ptr filter) {
  // Success with info passes without a sign, so a caller to whom a warning matters must test the
  // code itself, as get_dsn does.
  switch (result) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
      return;
    case SQL_ERROR: {
      const first_record record = read_first_record(handle_type, handle);
      // The filter is asked for SQL_ERROR alone; the other failure codes cannot be ignored through
      // it.
      if (!filter(record.state)) return;
      report(record);
    }
    case SQL_INVALID_HANDLE:
      // No diagnostics are read, as there is no valid handle to read them from.
      throw errors::data_error("Invalid handle");
    case SQL_STILL_EXECUTING:
      throw errors::data_error("Still executing");
    case SQL_NEED_DATA:
      throw errors::end_error("Need data");
    case SQL_NO_DATA:
      // Callers catch this kind as the sign that there is nothing to give; or_fixed and or_else
      // turn it into a fixed answer.
      throw errors::end_error("No data");
    default:
      throw errors::data_error("Unknown SQLRETURN value" + detail::image(result));
  }
}

// ---------------------------------------------------------------------------------------
// Diagnostic record reads

template <>
sqlinteger get_field<sqlinteger>(sql_handle handle_type, sqlhandle handle, sql_diag diag_field,
                                 natural record_number, filter_ptr filter) {
  // In ODBC header fields belong to record 0 and the others to records from 1 on, so
  // detail::record is told which kind the field is.
  const sqlsmallint number = detail::record(record_number, detail::is_header(diag_field));
  sqlinteger value = 0;
  SQLSMALLINT length = 0;
  check(SQLGetDiagFieldA(handle_type, handle, number, diag_field, &value, SQL_IS_INTEGER, &length),
        handle_type, handle, filter);
  return value;
}

template <>
sqllen get_field<sqllen>(sql_handle handle_type, sqlhandle handle, sql_diag diag_field,
                         natural record_number, filter_ptr filter) {
  const sqlsmallint number = detail::record(record_number, detail::is_header(diag_field));
  sqllen value = 0;
  SQLSMALLINT length = 0;
  // The buffer length of SQLGetDiagField is a SQLSMALLINT, hence the 16-bit form of the length.
  check(SQLGetDiagFieldA(handle_type, handle, number, diag_field, &value, detail::len_attr_16(),
                         &length),
        handle_type, handle, filter);
  return value;
}

template <>
std::string get_field<std::string>(sql_handle handle_type, sqlhandle handle, sql_diag diag_field,
                                   natural record_number, filter_ptr filter) {
  const sqlsmallint number = detail::record(record_number, detail::is_header(diag_field));
  SQLSMALLINT length = 0;
  // Asks for the length first and fetches the text second. The filter judges both calls here,
  // unlike in the text reads of connection attributes.
  check(SQLGetDiagFieldA(handle_type, handle, number, diag_field, nullptr, 0, &length),
        handle_type, handle, filter);
  if (length <= 0) return {};
  if (length > 32766) throw errors::constraint_error("Diagnostic text too long");
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  check(SQLGetDiagFieldA(handle_type, handle, number, diag_field, buffer.data(),
                         static_cast<SQLSMALLINT>(length + 1), &length),
        handle_type, handle, filter);
  return thin::to_native(std::span<const char>(buffer));
}

template <>
std::u16string get_field<std::u16string>(sql_handle handle_type, sqlhandle handle,
                                         sql_diag diag_field, natural record_number,
                                         filter_ptr filter) {
  const sqlsmallint number = detail::record(record_number, detail::is_header(diag_field));
  SQLSMALLINT length = 0;
  check(SQLGetDiagFieldA(handle_type, handle, number, diag_field, nullptr, 0, &length),
        handle_type, handle, filter);
  if (length <= 0) return {};
  // The wide call below counts octets: 16383 units, NUL included, make 32766 octets, which fits a
  // SQLSMALLINT.
  if (length + 1 > 16383) throw errors::constraint_error("Diagnostic text too long");
  sqlwchar_array buffer(static_cast<std::size_t>(length) + 1, 0);
  // SQLGetDiagFieldW counts its buffer in octets.
  check(SQLGetDiagFieldW(handle_type, handle, number, diag_field, buffer.data(),
                         static_cast<SQLSMALLINT>((length + 1) * 2), &length),
        handle_type, handle, filter);
  return thin::to_native(std::span<const sqlwchar>(buffer));
}

namespace {

// Fills `state` and `error`; returns the message length in characters.
SQLSMALLINT rec_length(sql_handle handle_type, sqlhandle handle, sqlsmallint number,
                       sqlstate& state, sqlinteger& error, filter_ptr filter) {
  SQLSMALLINT length = 0;
  // State and native code are asked for along with the length, so a get_rec that returns empty
  // text still hands both to its caller.
  check(SQLGetDiagRecA(handle_type, handle, number, reinterpret_cast<SQLCHAR*>(state.data()),
                       &error, nullptr, 0, &length),
        handle_type, handle, filter);
  return length;
}

}  // namespace

template <>
std::string get_rec<std::string>(sql_handle handle_type, sqlhandle handle, sqlstate& state,
                                 sqlinteger& error, natural record_number, filter_ptr filter) {
  const sqlsmallint number = detail::record(record_number);
  SQLSMALLINT length = rec_length(handle_type, handle, number, state, error, filter);
  if (length <= 0) return {};
  if (length > 32766) throw errors::constraint_error("Diagnostic text too long");
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  check(SQLGetDiagRecA(handle_type, handle, number, reinterpret_cast<SQLCHAR*>(state.data()),
                       &error, reinterpret_cast<SQLCHAR*>(buffer.data()),
                       static_cast<SQLSMALLINT>(length + 1), &length),
        handle_type, handle, filter);
  return thin::to_native(std::span<const char>(buffer));
}

template <>
std::u16string get_rec<std::u16string>(sql_handle handle_type, sqlhandle handle,
                                       sqlstate& state, sqlinteger& error,
                                       natural record_number, filter_ptr filter) {
  const sqlsmallint number = detail::record(record_number);
  SQLSMALLINT length = rec_length(handle_type, handle, number, state, error, filter);
  if (length <= 0) return {};
  if (length + 1 > 16383) throw errors::constraint_error("Diagnostic text too long");
  sqlwchar_array buffer(static_cast<std::size_t>(length) + 1, 0);
  // The caller's narrow state was filled by rec_length, so the wide copy is only a place for the
  // driver to write and is dropped.
  sqlwstate scratch{};
  // SQLGetDiagRecW counts its buffer in characters.
  check(SQLGetDiagRecW(handle_type, handle, number, scratch.data(), &error, buffer.data(),
                       static_cast<SQLSMALLINT>(length + 1), &length),
        handle_type, handle, filter);
  return thin::to_native(std::span<const sqlwchar>(buffer));
}

// ---------------------------------------------------------------------------------------
// Shared helpers

std::string detail::utf8(std::u16string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    // A high surrogate followed by a low one is joined. In hex, D83D DE00 gives 10000 + F400 + 200
    // = 1F600, written below as F0 9F 98 80. i + 1 is tested before text[i + 1] is read. A lone
    // surrogate is not joined and comes out as three octets.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

std::u16string detail::utf16(std::string_view text) {
  std::u16string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask drops the length bits of the lead octet: 0x3F shifted right by 1, 2 or 3 leaves 5,
    // 4 or 3 bits of the character.
    std::uint32_t code = extra == 0 ? lead : (lead & (0x3Fu >> extra));
    // A stray continuation octet, 0x80 to 0xBF, has no extra octets and is not ASCII, so it counts
    // as invalid.
    bool valid = lead < 0x80 || extra > 0;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      // Past the end a 0 stands in, which fails the continuation test, so a sequence cut short is
      // invalid and nothing beyond the text is read.
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      valid = (next & 0xC0) == 0x80;
      // For E2 82 AC the code grows from 2 to 82 to 20AC in hex, the euro sign.
      code = (code << 6) | (next & 0x3Fu);
    }
    if (!valid) {
      // An octet that starts no valid sequence is passed on with its own value, and the scan
      // resumes at the next octet. A lone E9 thus becomes U+00E9, as in Latin-1.
      result.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // In hex, 1F600 less 10000 is F600; its upper bits, 3D, give D83D and its low ten bits, 200,
      // give DE00.
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return result;
}

void detail::raise_like(const errors::error& failure, const std::string& message) {
  // The failure arrives as a reference to errors::error, so kind() decides which type is thrown
  // with the new message. A kind not listed ends as a data error; a new kind needs its own line
  // here to keep its type.
  const std::string_view kind = failure.kind();
  if (kind == "end_error") throw errors::end_error(message);
  if (kind == "use_error") throw errors::use_error(message);
  if (kind == "status_error") throw errors::status_error(message);
  if (kind == "constraint_error") throw errors::constraint_error(message);
  if (kind == "layout_error") throw errors::layout_error(message);
  throw errors::data_error(message);
}

}  // namespace odbc::api
