// The C types of the ODBC interface, the few constants the binding names itself, the GUID
// ordering and the conversions between the driver's time stamp and the program's time values.
//
// The types are those of unixODBC's <sqltypes.h>, so the widths are the real ones of this
// platform: SQLLEN and SQLULEN are as wide as an address (8 octets on 64-bit Linux), and every
// length, indicator, row count and pointer-sized attribute travels at that width. The
// published constants not repeated here are used under their header names (SQL_CA1_NEXT,
// SQL_FN_STR_ASCII ...): the values are the headers' own.
//
// Enumerations that a driver answers with are plain integers of the published width; the
// accessors check them against the ranges below (`in_range`) where they convert an answer.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "textora/calendar.hpp"
#include "textora/errors.hpp"

namespace odbc::sqltypes {

using sqltinyint = std::int8_t;
using sqlutinyint = std::uint8_t;
using sqlschar = ::SQLSCHAR;
using sqlchar = ::SQLCHAR;
using sqlsmallint = ::SQLSMALLINT;
using sqlusmallint = ::SQLUSMALLINT;
using sqlinteger = ::SQLINTEGER;
using sqluinteger = ::SQLUINTEGER;
using sqlbigint = ::SQLBIGINT;
using sqlubigint = ::SQLUBIGINT;
using sqllen = ::SQLLEN;
using sqlulen = ::SQLULEN;
using sqlsetposirow = ::SQLSETPOSIROW;
using sqlrowsetsize = std::uint32_t;
using sqltransid = std::uint32_t;
using sqlrowoffset = std::int32_t;
using sqlreal = ::SQLREAL;
using sqldouble = ::SQLDOUBLE;
using sqlwchar = ::SQLWCHAR;
using sqlreturn = ::SQLRETURN;
using sqlhandle = ::SQLHANDLE;
using sqlhenv = ::SQLHENV;
using sqlhdbc = ::SQLHDBC;
using sqlhstmt = ::SQLHSTMT;
using sqlhdesc = ::SQLHDESC;
using sqlhwnd = ::SQLHWND;
using sqlpointer = ::SQLPOINTER;

static_assert(sizeof(sqlsmallint) == 2 && sizeof(sqlusmallint) == 2);
static_assert(sizeof(sqlinteger) == 4 && sizeof(sqluinteger) == 4);
static_assert(sizeof(sqlbigint) == 8 && sizeof(sqlubigint) == 8);
static_assert(sizeof(sqllen) == sizeof(void*) && sizeof(sqlulen) == sizeof(void*));
static_assert(sizeof(sqlwchar) == sizeof(char16_t));
static_assert(sizeof(sqlreturn) == 2);
static_assert(sizeof(sqldouble) == 8 && sizeof(sqlreal) == 4);

inline constexpr sqlhandle sql_null_handle = nullptr;

// Code types with their published widths.
using sql_data_type = std::int16_t;
using sql_c_data_type = std::int16_t;
using sql_handle = std::int16_t;
using sql_completion = std::int16_t;
using sql_attr = std::int32_t;
using sql_env_attr = std::int32_t;
using sql_info = std::uint16_t;
using sql_diag = std::int16_t;
using sql_desc = std::uint16_t;
using sql_option = std::uint16_t;
using sql_api = std::int16_t;
using sql_param = std::int16_t;
using sql_direction = std::uint16_t;
using sql_ov = std::uint32_t;
using sql_txn = std::uint32_t;

// Bit sets of the information items (the bits are the headers' SQL_<family>_ constants).
using sql_ad = std::uint32_t;
using sql_af = std::uint32_t;
using sql_at = std::uint32_t;
using sql_bp = std::uint32_t;
using sql_brc = std::uint32_t;
using sql_bs = std::uint32_t;
using sql_ca = std::uint32_t;
using sql_ca1 = std::uint32_t;
using sql_ca2 = std::uint32_t;
using sql_ccol = std::uint32_t;
using sql_ccs = std::uint32_t;
using sql_cdo = std::uint32_t;
using sql_cs = std::uint32_t;
using sql_ct = std::uint32_t;
using sql_ctr = std::uint32_t;
using sql_cu = std::uint32_t;
using sql_cv = std::uint32_t;
using sql_cvt = std::uint32_t;
using sql_da = std::uint32_t;
using sql_dc = std::uint32_t;
using sql_dcs = std::uint32_t;
using sql_dd = std::uint32_t;
using sql_di = std::uint32_t;
using sql_dl = std::uint32_t;
using sql_ds = std::uint32_t;
using sql_dt = std::uint32_t;
using sql_dtr = std::uint32_t;
using sql_dv = std::uint32_t;
using sql_fn_cvt = std::uint32_t;
using sql_fn_num = std::uint32_t;
using sql_fn_str = std::uint32_t;
using sql_fn_sys = std::uint32_t;
using sql_fn_tsi = std::uint32_t;
using sql_gd = std::uint32_t;
using sql_ik = std::uint32_t;
using sql_is = std::uint32_t;
using sql_isv = std::uint32_t;
using sql_oj = std::uint32_t;
using sql_pos = std::uint32_t;
using sql_sc = std::uint32_t;
using sql_scc = std::uint32_t;
using sql_sdf = std::uint32_t;
using sql_sfkd = std::uint32_t;
using sql_sfku = std::uint32_t;
using sql_sg = std::uint32_t;
using sql_snvf = std::uint32_t;
using sql_so = std::uint32_t;
using sql_sp = std::uint32_t;
using sql_sq = std::uint32_t;
using sql_sr = std::uint32_t;
using sql_srjo = std::uint32_t;
using sql_srvc = std::uint32_t;
using sql_ssf = std::uint32_t;
using sql_su = std::uint32_t;
using sql_sve = std::uint32_t;
using sql_u = std::uint32_t;
using sql_nc = std::uint16_t;

// Enumerations restricted to their published range, and the ranges.
template <class Number, Number First, Number Last>
struct restricted {
  using type = Number;
  static constexpr Number first = First;
  static constexpr Number last = Last;
};
using sql_am = std::uint32_t;
using sql_cb = std::uint16_t;
using sql_ccb = std::uint16_t;
using sql_cl = std::uint16_t;
using sql_cn = std::uint16_t;
using sql_column_searchable = std::int16_t;
using sql_concur = std::uint32_t;
using sql_cp = std::uint32_t;
using sql_cp_match = std::uint32_t;
using sql_cursor = std::uint32_t;
using sql_datetime_subcode = std::uint16_t;
using sql_driver_direction = std::uint16_t;
using sql_file = std::uint16_t;
using sql_gr = std::uint16_t;
using sql_ic = std::uint16_t;
using sql_identifier = std::uint16_t;
using sql_index = std::uint16_t;
using sql_locktype = std::uint16_t;
using sql_mode = std::uint32_t;
using sql_nnc = std::uint16_t;
using sql_nullable_field = std::int16_t;
using sql_oic = std::uint32_t;
using sql_operation = std::uint16_t;
using sql_parc = std::uint32_t;
using sql_pas = std::uint32_t;
using sql_pred_searchable = std::uint16_t;
using sql_sensitivity = std::uint32_t;
using sql_tc = std::uint16_t;
using sql_time_fraction = std::uint32_t;

namespace ranges {
using am = restricted<sql_am, 0, 2>;
using cb = restricted<sql_cb, 0, 1>;
using ccb = restricted<sql_ccb, 0, 2>;
using cl = restricted<sql_cl, 1, 2>;
using cn = restricted<sql_cn, 0, 2>;
using column_searchable = restricted<sql_column_searchable, 0, 3>;
using concur = restricted<sql_concur, 1, 4>;
using cp = restricted<sql_cp, 0, 2>;
using cp_match = restricted<sql_cp_match, 0, 1>;
using cursor = restricted<sql_cursor, 0, 3>;
using datetime_subcode = restricted<sql_datetime_subcode, 1, 13>;
using driver_direction = restricted<sql_driver_direction, 1, 2>;
using file = restricted<sql_file, 0, 2>;
using gr = restricted<sql_gr, 0, 4>;
using ic = restricted<sql_ic, 1, 4>;
using identifier = restricted<sql_identifier, 1, 2>;
using index = restricted<sql_index, 0, 3>;
using locktype = restricted<sql_locktype, 0, 2>;
using mode = restricted<sql_mode, 0, 1>;
using nnc = restricted<sql_nnc, 0, 1>;
using nullable_field = restricted<sql_nullable_field, 0, 2>;
using oic = restricted<sql_oic, 1, 3>;
using operation = restricted<sql_operation, 0, 3>;
using parc = restricted<sql_parc, 1, 2>;
using pas = restricted<sql_pas, 1, 3>;
using pred_searchable = restricted<sql_pred_searchable, 0, 2>;
using sensitivity = restricted<sql_sensitivity, 0, 2>;
using tc = restricted<sql_tc, 0, 4>;
using time_fraction = restricted<sql_time_fraction, 0, 999'999'999>;
}  // namespace ranges

// The answer converted into the range's type; errors::constraint_error outside its bounds.
[[noreturn]] void out_of_range();
template <class Range, class Number>
typename Range::type in_range(Number answer) {
  using wide = long long;
  if (static_cast<wide>(answer) < static_cast<wide>(Range::first) ||
      static_cast<wide>(answer) > static_cast<wide>(Range::last)) {
    out_of_range();
  }
  return static_cast<typename Range::type>(answer);
}

// Return codes, handle kinds and the other constants the binding itself names.
inline constexpr sqlreturn sql_success = SQL_SUCCESS;
inline constexpr sqlreturn sql_success_with_info = SQL_SUCCESS_WITH_INFO;
inline constexpr sqlreturn sql_error = SQL_ERROR;
inline constexpr sqlreturn sql_invalid_handle = SQL_INVALID_HANDLE;
inline constexpr sqlreturn sql_still_executing = SQL_STILL_EXECUTING;
inline constexpr sqlreturn sql_need_data = SQL_NEED_DATA;
inline constexpr sqlreturn sql_no_data = SQL_NO_DATA;
inline constexpr sql_handle sql_handle_env = SQL_HANDLE_ENV;
inline constexpr sql_handle sql_handle_dbc = SQL_HANDLE_DBC;
inline constexpr sql_handle sql_handle_stmt = SQL_HANDLE_STMT;
inline constexpr sql_handle sql_handle_desc = SQL_HANDLE_DESC;
inline constexpr sql_completion sql_commit = SQL_COMMIT;
inline constexpr sql_completion sql_rollback = SQL_ROLLBACK;
inline constexpr sql_ov sql_ov_odbc2 = SQL_OV_ODBC2;
inline constexpr sql_ov sql_ov_odbc3 = SQL_OV_ODBC3;
inline constexpr sql_ov sql_ov_odbc3_80 = 380;
inline constexpr sql_txn sql_txn_read_uncommitted = SQL_TXN_READ_UNCOMMITTED;
inline constexpr sql_txn sql_txn_read_committed = SQL_TXN_READ_COMMITTED;
inline constexpr sql_txn sql_txn_repeatable_read = SQL_TXN_REPEATABLE_READ;
inline constexpr sql_txn sql_txn_serializable = SQL_TXN_SERIALIZABLE;
inline constexpr sql_data_type sql_unknown_type = SQL_UNKNOWN_TYPE;
inline constexpr sql_data_type sql_char = SQL_CHAR;
inline constexpr sql_data_type sql_numeric = SQL_NUMERIC;
inline constexpr sql_data_type sql_decimal = SQL_DECIMAL;
inline constexpr sql_data_type sql_integer = SQL_INTEGER;
inline constexpr sql_data_type sql_smallint = SQL_SMALLINT;
inline constexpr sql_data_type sql_float = SQL_FLOAT;
inline constexpr sql_data_type sql_real = SQL_REAL;
inline constexpr sql_data_type sql_double = SQL_DOUBLE;
inline constexpr sql_data_type sql_datetime = SQL_DATETIME;
inline constexpr sql_data_type sql_date = SQL_DATE;
inline constexpr sql_data_type sql_time = SQL_TIME;
inline constexpr sql_data_type sql_timestamp = SQL_TIMESTAMP;
inline constexpr sql_data_type sql_varchar = SQL_VARCHAR;
inline constexpr sql_data_type sql_type_date = SQL_TYPE_DATE;
inline constexpr sql_data_type sql_type_time = SQL_TYPE_TIME;
inline constexpr sql_data_type sql_type_timestamp = SQL_TYPE_TIMESTAMP;
inline constexpr sql_data_type sql_longvarchar = SQL_LONGVARCHAR;
inline constexpr sql_data_type sql_binary = SQL_BINARY;
inline constexpr sql_data_type sql_varbinary = SQL_VARBINARY;
inline constexpr sql_data_type sql_longvarbinary = SQL_LONGVARBINARY;
inline constexpr sql_data_type sql_bigint = SQL_BIGINT;
inline constexpr sql_data_type sql_tinyint = SQL_TINYINT;
inline constexpr sql_data_type sql_bit = SQL_BIT;
inline constexpr sql_data_type sql_wchar = SQL_WCHAR;
inline constexpr sql_data_type sql_wvarchar = SQL_WVARCHAR;
inline constexpr sql_data_type sql_wlongvarchar = SQL_WLONGVARCHAR;
inline constexpr sql_data_type sql_guid = SQL_GUID;

// A time stamp as the driver exchanges it (16 octets).
using sql_timestamp_struct = ::SQL_TIMESTAMP_STRUCT;
static_assert(sizeof(sql_timestamp_struct) == 16);

// A GUID with the driver's layout (16 octets), ordered field by field as unsigned numbers and
// then octet by octet.
struct sqlguid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend auto operator<=>(const sqlguid&, const sqlguid&) = default;
};
static_assert(sizeof(sqlguid) == sizeof(::SQLGUID));
inline constexpr sqlguid null_guid{};

// The five SQLSTATE characters and their NUL.
using sqlstate = std::array<char, 6>;
using sqlwstate = std::array<sqlwchar, 6>;
// Wide text as handed to and received from the driver.
using sqlwchar_array = std::vector<sqlwchar>;

inline constexpr double fraction_span = 1.0E9;

// The time of `value` in the local time zone as a driver time stamp. The fraction is exact in
// nanoseconds (a time value holds microseconds).
[[nodiscard]] sql_timestamp_struct from_time(textora::calendar::time_value value);
// The local time that a driver time stamp names. errors::constraint_error for a year outside
// 1901 .. 2399, a month outside 1 .. 12, a day outside 1 .. 31, a fraction above 999 999 999
// or a time of day beyond 24:00:00 (exactly 24:00:00 is midnight of the next day);
// errors::time_error for a day the month lacks. Sub-microsecond fractions are dropped.
[[nodiscard]] textora::calendar::time_value to_time(const sql_timestamp_struct& value);

}  // namespace odbc::sqltypes
