// ODBC data sources through unixODBC's driver manager.
//
// Three objects own the three handle levels: an `odbc_environment` (ODBC version 3), an
// `odbc_connection` made on an environment and an `odbc_command` (one statement) made on a
// connection. Making an object allocates its handle and destroying it frees the handle; a
// connection is rolled back and disconnected first, so a transaction left open is never
// committed. An environment must outlive its connections and a connection its commands. The
// objects are neither copied nor moved (a connection refers to its environment, a command to
// its connection, and the driver keeps the addresses of bound buffers).
//
// Every driver call's return code goes at once to `check` with an SQLSTATE filter: success
// returns; SQL_ERROR reads the first diagnostic record of the same handle and raises
// errors::data_error "SQLSTATE (native): text [server]" unless the filter ignores it or raises
// its own error; the other codes raise their fixed errors ("No data", "Need data" ...).
// Destroying an object never raises.
//
// Text: narrow text (std::string) goes through the driver manager's A entry points, wide text
// (std::u16string, one element per code unit) through the W entry points. Where two forms of
// an operation differ only in their result, a template argument names the result: the text
// forms `<std::string>` (the default) and `<std::u16string>`, the generic reads the width of
// their answer (`get_info<sqltypes::sqlusmallint>`), the cursor attribute accessors the
// attribute set (`get_static_cursor_attributes<2>()`). The operations are virtual, so that a
// derived type can refine them; the templates among them cannot be and are not.
//
// Threads: nothing is locked; an environment, its connections and their commands are used by
// one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "odbc/bound_parameters.hpp"
#include "odbc/sqltypes.hpp"
#include "odbc/thin.hpp"
#include "textora/calendar.hpp"
#include "textora/errors.hpp"
#include "textora/octet_stream.hpp"

namespace odbc::api {

using namespace odbc::sqltypes;  // the ODBC types are the vocabulary of this interface

using natural = std::int32_t;
using seconds = std::chrono::seconds;
// Durations given to the time-out setters: rounded to whole seconds, halves away from zero.
using duration = std::chrono::duration<double>;

// =======================================================================================
// Diagnostics and SQLSTATE filters

// Whether an SQL_ERROR with this SQLSTATE is reported (true) or ignored (false); a filter may
// raise an error of its own instead.
using filter_ptr = bool (*)(const sqlstate& state);

bool no_filter(const sqlstate& state);
bool filter_all(const sqlstate& state);
// HYC00: use_error "Optional feature not implemented"; HY114: use_error "No connection level
// asynchronous function execution".
bool filter_hyc00_hy114(const sqlstate& state);
// HY004: constraint_error "Driver does not support this data type".
bool filter_hy004(const sqlstate& state);
// IM001: use_error "Driver does not support this function".
bool filter_im001(const sqlstate& state);
// 07009: constraint_error "Wrong column number".
bool filter_07009(const sqlstate& state);
// 42S02: status_error "Table does not exist".
bool filter_42s02(const sqlstate& state);

// Turns a return code into success or an exception, reading the diagnostics of `handle`.
// SQL_ERROR without a diagnostic record is still an error: "00000 (0)".
void check(sqlreturn result, sql_handle handle_type, sqlhandle handle, filter_ptr filter);

// One field of a diagnostic record: Value is sqlinteger, sqllen, std::string or
// std::u16string. errors::constraint_error for a record number above 32767 or a text longer
// than 32766 (narrow) or 16382 (wide) characters; errors::end_error "No data" past the last.
template <class Value>
[[nodiscard]] Value get_field(sql_handle handle_type, sqlhandle handle, sql_diag diag_field,
                              natural record_number, filter_ptr filter);
// SQLSTATE, native error and message text of a diagnostic record; Text is std::string or
// std::u16string (`state` is the narrow SQLSTATE in both).
template <class Text = std::string>
[[nodiscard]] Text get_rec(sql_handle handle_type, sqlhandle handle, sqlstate& state,
                           sqlinteger& error, natural record_number, filter_ptr filter);

// =======================================================================================
// Records of the statement and catalogue operations

enum class execution_mode { none = 0, read_only = 1, read_write = 2 };

// When a column read closes the cursor: never; on any failure but an end error; on any
// failure; always.
enum class cursor_disposition { never = 0, on_error = 1, on_no_result = 2, always = 3 };

enum class dsn_type { any_dsn = 0, system_dsn = 1, user_dsn = 2 };

struct param_description {
  sql_data_type data_type = 0;
  sqlulen parameter_size = 0;
  natural decimal_digits = 0;
  sql_nullable_field nullable = 0;
};

struct column_description {
  natural name_length = 0;
  sql_data_type data_type = 0;
  sqlulen column_size = 0;
  natural decimal_digits = 0;
  sql_nullable_field nullable = 0;
  std::string column_name;
};

// The driver's description of one native type (the first row of SQLGetTypeInfo).
struct type_info {
  natural type_name_length = 0;
  natural literal_prefix_length = 0;
  natural literal_suffix_length = 0;
  natural create_parameters_length = 0;
  natural local_name_length = 0;
  sql_data_type data_type = 0;
  sqlinteger column_size = 0;
  sql_column_searchable searchable = 0;
  bool nullable = false;
  bool case_sensitive = false;
  bool unsigned_attribute = false;
  bool fixed_prec_scale = false;
  bool auto_unique_value = false;
  std::string type_name;
  std::string local_name;
  std::string literal_prefix;
  std::string literal_suffix;
  std::string create_parameters;
};

struct dsn_description {
  natural name_length = 0;
  natural description_length = 0;
  std::string name;
  std::string description;
};

inline constexpr sql_ov used_odbc_version = sql_ov_odbc3;
inline constexpr natural sqltimestamp_length = 16;
// The indicator of every NULL parameter; its address is handed to the driver, never changed.
inline sqllen null_length = SQL_NULL_DATA;

// Hexadecimal images for debugging: "41,42,0A" (two digits per octet), "20AC" (four per code
// unit); the empty text for nothing.
[[nodiscard]] std::string dump(std::span<const char> value);
[[nodiscard]] std::string dump(std::span<const sqlwchar> value);

class odbc_connection;
class odbc_command;

// =======================================================================================
// Environment

class odbc_environment {
public:
  odbc_environment();
  virtual ~odbc_environment();
  odbc_environment(const odbc_environment&) = delete;
  odbc_environment& operator=(const odbc_environment&) = delete;

  virtual void check(sqlreturn result, filter_ptr filter) const;

  // Attributes.
  [[nodiscard]] virtual sqluinteger get_attribute(sql_env_attr attribute) const;
  [[nodiscard]] virtual sql_cp get_connection_pooling() const;
  [[nodiscard]] virtual sql_cp_match get_cp_match() const;
  [[nodiscard]] virtual sql_ov get_odbc_version() const;
  [[nodiscard]] virtual bool get_output_nts() const;
  virtual void set_connection_pooling(sql_cp value);
  virtual void set_cp_match(sql_cp_match value);
  virtual void set_odbc_version(sql_ov value);
  virtual void set_output_nts(bool value);

  // Diagnostic fields of record `record_number`.
  [[nodiscard]] virtual std::string get_class_origin(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_column_number(natural record_number) const;
  [[nodiscard]] virtual std::string get_connection_name(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_message_text(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_native(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_number(natural record_number) const;
  [[nodiscard]] virtual sqlreturn get_returncode(natural record_number) const;
  [[nodiscard]] virtual sqllen get_row_number(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_server_name(natural record_number) const;
  [[nodiscard]] virtual std::string get_sqlstate(natural record_number) const;
  [[nodiscard]] virtual std::string get_subclass_origin(natural record_number) const;

  // Configured data sources: the first of a kind, then the next ones until end_error
  // "No more DSN". `buffer_length` (at most 32766) is the room for the description.
  [[nodiscard]] virtual dsn_description get_first_dsn(dsn_type dsn, natural buffer_length);
  [[nodiscard]] virtual dsn_description get_next_dsn(natural buffer_length);

  sqlhenv handle = nullptr;

private:
  [[nodiscard]] dsn_description get_dsn(sql_direction direction, natural buffer_length);
};

// =======================================================================================
// Connection

class odbc_connection {
public:
  explicit odbc_connection(odbc_environment& environment);
  virtual ~odbc_connection();
  odbc_connection(const odbc_connection&) = delete;
  odbc_connection& operator=(const odbc_connection&) = delete;

  virtual void check(sqlreturn result, filter_ptr filter) const;

  // Connects to the data source `server_name` (each text at most 32767 characters), then sets
  // autocommit. Failures never carry the user name or the password: both are masked in the
  // driver's text.
  virtual void connect(std::string_view server_name, std::string_view user_name,
               std::string_view password, bool auto_commit);
  virtual void connect(std::u16string_view server_name, std::u16string_view user_name,
               std::u16string_view password, bool auto_commit);
  virtual void end_transaction();  // commit
  virtual void rollback();

  // Isolation, tracing and dropping tables.
  virtual void seize();    // serializable
  virtual void release();  // read uncommitted
  [[nodiscard]] virtual bool serializable();
  virtual void drop(std::string_view table_name);
  virtual void drop(std::u16string_view table_name);
  virtual void enable_tracing(std::string_view file_name);
  virtual void enable_tracing(std::u16string_view file_name);
  virtual void disable_tracing();
  [[nodiscard]] virtual bool table_exists(std::string_view table_name);
  [[nodiscard]] virtual bool table_exists(std::u16string_view table_name);

  // ---- Information items. Answer: sqlusmallint, sqluinteger, sqlulen, std::string or
  // std::u16string. An item the driver does not know is end_error
  // "No connection info type <number>".
  template <class Answer>
  [[nodiscard]] Answer get_info(sql_info info_type, filter_ptr filter) const;

  [[nodiscard]] virtual sql_cvt get_convert(sql_data_type data_type) const;
  // Whether the driver supports the function; the all-functions identifiers (0 and 999),
  // which make the driver write an array, are errors::constraint_error.
  [[nodiscard]] virtual bool get_functions(sql_api function_id) const;

  // Texts.
  [[nodiscard]] virtual std::string get_catalog_name_separator() const;
  [[nodiscard]] virtual std::string get_collation_seq() const;
  [[nodiscard]] virtual std::string get_dbms_version() const;
  [[nodiscard]] virtual std::string get_dm_version() const;
  [[nodiscard]] virtual std::string get_driver_odbc_ver() const;
  [[nodiscard]] virtual std::string get_driver_ver() const;
  [[nodiscard]] virtual std::string get_identifier_quote_char() const;
  [[nodiscard]] virtual std::string get_keywords() const;
  [[nodiscard]] virtual std::string get_odbc_ver() const;
  [[nodiscard]] virtual std::string get_procedure_term() const;
  [[nodiscard]] virtual std::string get_schema_term() const;
  [[nodiscard]] virtual std::string get_search_pattern_escape() const;
  [[nodiscard]] virtual std::string get_server_name() const;
  [[nodiscard]] virtual std::string get_special_characters() const;
  [[nodiscard]] virtual std::string get_table_term() const;
  template <class Text = std::string> [[nodiscard]] Text get_data_source_name() const;
  template <class Text = std::string> [[nodiscard]] Text get_database_name() const;
  template <class Text = std::string> [[nodiscard]] Text get_dbms_name() const;
  template <class Text = std::string> [[nodiscard]] Text get_driver_name() const;
  template <class Text = std::string> [[nodiscard]] Text get_user_name() const;
  template <class Text = std::string> [[nodiscard]] Text get_xopen_cli_year() const;
  [[nodiscard]] virtual std::string get_catalog_term() const;

  // "Y" items.
  [[nodiscard]] virtual bool get_accessible_procedures() const;
  [[nodiscard]] virtual bool get_accessible_tables() const;
  [[nodiscard]] virtual bool get_catalog_name() const;
  [[nodiscard]] virtual bool get_column_alias() const;
  [[nodiscard]] virtual bool get_describe_parameter() const;
  [[nodiscard]] virtual bool get_expressions_in_orderby() const;
  [[nodiscard]] virtual bool get_integrity() const;
  [[nodiscard]] virtual bool get_like_escape_clause() const;
  [[nodiscard]] virtual bool get_max_row_size_includes_long() const;
  [[nodiscard]] virtual bool get_multiple_active_txn() const;
  [[nodiscard]] virtual bool get_multiple_result_sets() const;
  [[nodiscard]] virtual bool get_need_long_data_len() const;
  [[nodiscard]] virtual bool get_order_by_columns_in_select() const;
  [[nodiscard]] virtual bool get_procedures() const;
  [[nodiscard]] virtual bool get_row_updates() const;
  [[nodiscard]] virtual bool get_data_source_readonly() const;

  // Counts.
  [[nodiscard]] virtual natural get_active_environments() const;
  [[nodiscard]] virtual natural get_max_catalog_name_len() const;
  [[nodiscard]] virtual natural get_max_column_name_len() const;
  [[nodiscard]] virtual natural get_max_columns_in_group_by() const;
  [[nodiscard]] virtual natural get_max_columns_in_index() const;
  [[nodiscard]] virtual natural get_max_columns_in_order_by() const;
  [[nodiscard]] virtual natural get_max_columns_in_select() const;
  [[nodiscard]] virtual natural get_max_columns_in_table() const;
  [[nodiscard]] virtual natural get_max_concurrent_activities() const;
  [[nodiscard]] virtual natural get_max_cursor_name_len() const;
  [[nodiscard]] virtual natural get_max_driver_connections() const;
  [[nodiscard]] virtual natural get_max_identifier_len() const;
  [[nodiscard]] virtual natural get_max_procedure_name_len() const;
  [[nodiscard]] virtual natural get_max_schema_name_len() const;
  [[nodiscard]] virtual natural get_max_table_name_len() const;
  [[nodiscard]] virtual natural get_max_tables_in_select() const;
  [[nodiscard]] virtual natural get_max_user_name_len() const;
  [[nodiscard]] virtual natural get_max_async_concurrent_statements() const;
  [[nodiscard]] virtual natural get_max_binary_literal_len() const;
  [[nodiscard]] virtual natural get_max_char_literal_len() const;
  [[nodiscard]] virtual natural get_max_index_size() const;
  [[nodiscard]] virtual natural get_max_row_size() const;
  [[nodiscard]] virtual natural get_max_statement_len() const;

  // Bit masks (unknown item: 0).
  [[nodiscard]] virtual sql_ad get_alter_domain() const;
  [[nodiscard]] virtual sql_at get_alter_table() const;
  [[nodiscard]] virtual sql_bp get_bookmark_persistence() const;
  [[nodiscard]] virtual sql_cu get_catalog_usage() const;
  [[nodiscard]] virtual sql_fn_cvt get_convert_functions() const;
  [[nodiscard]] virtual sql_ca get_create_assertion() const;
  [[nodiscard]] virtual sql_ccs get_create_character_set() const;
  [[nodiscard]] virtual sql_ccol get_create_collation() const;
  [[nodiscard]] virtual sql_cdo get_create_domain() const;
  [[nodiscard]] virtual sql_cs get_create_schema() const;
  [[nodiscard]] virtual sql_ct get_create_table() const;
  [[nodiscard]] virtual sql_ctr get_create_translation() const;
  [[nodiscard]] virtual sql_cv get_create_view() const;
  [[nodiscard]] virtual sql_da get_drop_assertion() const;
  [[nodiscard]] virtual sql_dcs get_drop_character_set() const;
  [[nodiscard]] virtual sql_dc get_drop_collation() const;
  [[nodiscard]] virtual sql_dd get_drop_domain() const;
  [[nodiscard]] virtual sql_ds get_drop_schema() const;
  [[nodiscard]] virtual sql_dt get_drop_table() const;
  [[nodiscard]] virtual sql_dtr get_drop_translation() const;
  [[nodiscard]] virtual sql_dv get_drop_view() const;
  // Set 1 (sql_ca1) or 2 (sql_ca2).
  template <int Set = 1> [[nodiscard]] std::uint32_t get_dynamic_cursor_attributes() const;
  template <int Set = 1> [[nodiscard]] std::uint32_t get_forward_only_cursor_attributes() const;
  template <int Set = 1> [[nodiscard]] std::uint32_t get_keyset_cursor_attributes() const;
  template <int Set = 1> [[nodiscard]] std::uint32_t get_static_cursor_attributes() const;
  [[nodiscard]] virtual sql_gd get_getdata_extensions() const;
  [[nodiscard]] virtual sql_ik get_index_keywords() const;
  [[nodiscard]] virtual sql_isv get_info_schema_views() const;
  [[nodiscard]] virtual sql_fn_num get_numeric_functions() const;
  [[nodiscard]] virtual sql_oj get_oj_capabilities() const;
  [[nodiscard]] virtual sql_pos get_pos_operations() const;
  [[nodiscard]] virtual sql_su get_schema_usage() const;
  [[nodiscard]] virtual sql_so get_scroll_options() const;
  [[nodiscard]] virtual sql_sdf get_sql92_datetime_functions() const;
  [[nodiscard]] virtual sql_sfkd get_sql92_foreign_key_delete_rule() const;
  [[nodiscard]] virtual sql_sfku get_sql92_foreign_key_update_rule() const;
  [[nodiscard]] virtual sql_sg get_sql92_grant() const;
  [[nodiscard]] virtual sql_snvf get_sql92_numeric_value_functions() const;
  [[nodiscard]] virtual sql_sp get_sql92_predicates() const;
  [[nodiscard]] virtual sql_srjo get_sql92_relational_join_operations() const;
  [[nodiscard]] virtual sql_sr get_sql92_revoke() const;
  [[nodiscard]] virtual sql_srvc get_sql92_row_value_constructor() const;
  [[nodiscard]] virtual sql_ssf get_sql92_string_functions() const;
  [[nodiscard]] virtual sql_sve get_sql92_value_expressions() const;
  [[nodiscard]] virtual sql_scc get_standard_cli_conformance() const;
  [[nodiscard]] virtual sql_fn_str get_string_functions() const;
  [[nodiscard]] virtual sql_sq get_subqueries() const;
  [[nodiscard]] virtual sql_fn_sys get_system_functions() const;
  [[nodiscard]] virtual sql_fn_tsi get_timedate_add_intervals() const;
  [[nodiscard]] virtual sql_fn_tsi get_timedate_diff_intervals() const;
  [[nodiscard]] virtual sql_fn_tsi get_timedate_functions() const;
  [[nodiscard]] virtual sql_u get_union() const;
  // Bit masks (unknown item: the end error).
  [[nodiscard]] virtual sql_af get_aggregate_functions() const;
  [[nodiscard]] virtual sql_brc get_batch_row_count() const;
  [[nodiscard]] virtual sql_bs get_batch_support() const;
  [[nodiscard]] virtual sql_dl get_datetime_literals() const;
  [[nodiscard]] virtual sql_di get_ddl_index() const;
  [[nodiscard]] virtual sql_txn get_default_txn_isolation() const;
  [[nodiscard]] virtual sql_is get_insert_statement() const;
  [[nodiscard]] virtual sql_txn get_txn_isolation_option() const;
  [[nodiscard]] virtual sql_sc get_sql_conformance() const;

  // Enumerations.
  [[nodiscard]] virtual sql_cl get_catalog_location() const;
  [[nodiscard]] virtual sql_cb get_concat_null_behavior() const;
  [[nodiscard]] virtual sql_ccb get_cursor_commit_behavior() const;
  [[nodiscard]] virtual sql_ccb get_cursor_rollback_behavior() const;
  [[nodiscard]] virtual sql_file get_file_usage() const;
  [[nodiscard]] virtual sql_ic get_identifier_case() const;
  [[nodiscard]] virtual sql_ic get_quoted_identifier_case() const;
  [[nodiscard]] virtual sql_nnc get_non_nullable_columns() const;
  [[nodiscard]] virtual sql_cn get_correlation_name() const;
  [[nodiscard]] virtual sql_gr get_group_by() const;
  [[nodiscard]] virtual sql_tc get_txn_capable() const;
  [[nodiscard]] virtual sql_nc get_null_collation() const;
  [[nodiscard]] virtual sql_am get_async_mode() const;
  [[nodiscard]] virtual sql_sensitivity get_cursor_sensitivity() const;
  [[nodiscard]] virtual sql_oic get_odbc_interface_conformance() const;
  [[nodiscard]] virtual sql_parc get_param_array_row_count() const;
  [[nodiscard]] virtual sql_pas get_param_array_selects() const;
  [[nodiscard]] virtual bool get_async_dbc_functions() const;

  // ---- Attributes. Answer: sqluinteger, sqlulen, std::string or std::u16string. An
  // attribute the driver does not know is end_error "The connection attribute <n> is not
  // defined".
  template <class Answer>
  [[nodiscard]] Answer get_attribute(sql_attr attribute, filter_ptr filter) const;

  [[nodiscard]] virtual sql_mode get_access_mode() const;
  [[nodiscard]] virtual bool get_async_dbc_enable() const;
  [[nodiscard]] virtual bool get_async_enable() const;
  [[nodiscard]] virtual bool get_auto_ipd() const;
  [[nodiscard]] virtual bool get_autocommit() const;
  [[nodiscard]] virtual bool get_connection_dead() const;
  [[nodiscard]] virtual seconds get_connection_timeout() const;
  template <class Text = std::string> [[nodiscard]] Text get_current_catalog() const;
  [[nodiscard]] virtual seconds get_login_timeout() const;
  [[nodiscard]] virtual bool get_metadata_id() const;
  [[nodiscard]] virtual natural get_packet_size() const;
  [[nodiscard]] virtual bool get_trace() const;
  template <class Text = std::string> [[nodiscard]] Text get_tracefile() const;
  template <class Text = std::string> [[nodiscard]] Text get_translate_lib() const;
  [[nodiscard]] virtual sqluinteger get_translate_option() const;
  [[nodiscard]] virtual sql_txn get_txn_isolation() const;
  [[nodiscard]] virtual execution_mode get_execution_mode() const;

  virtual void set_access_mode(sql_mode value);
  virtual void set_async_dbc_enable(bool value);
  virtual void set_async_enable(bool value);
  virtual void set_autocommit(bool value);
  virtual void set_connection_timeout(duration value);
  virtual void set_current_catalog(std::string_view value);
  virtual void set_current_catalog(std::u16string_view value);
  virtual void set_execution_mode(execution_mode mode);
  virtual void set_metadata_id(bool value);
  virtual void set_login_timeout(duration value);
  virtual void set_packet_size(natural value);
  virtual void set_trace(bool value);
  virtual void set_tracefile(std::string_view value);
  virtual void set_tracefile(std::u16string_view value);
  virtual void set_translate_lib(std::string_view value);
  virtual void set_translate_lib(std::u16string_view value);
  virtual void set_translate_option(sqluinteger value);
  virtual void set_txn_isolation(sql_txn value);

  // ---- Diagnostic fields of record `record_number`.
  [[nodiscard]] virtual std::string get_class_origin(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_column_number(natural record_number) const;
  [[nodiscard]] virtual std::string get_connection_name(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_message_text(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_native(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_number(natural record_number) const;
  [[nodiscard]] virtual sqlreturn get_returncode(natural record_number) const;
  [[nodiscard]] virtual sqllen get_row_number(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_server_name(natural record_number) const;
  [[nodiscard]] virtual std::string get_sqlstate(natural record_number) const;
  [[nodiscard]] virtual std::string get_subclass_origin(natural record_number) const;

  odbc_environment& environment;
  sqlhdbc handle = nullptr;

private:
  void set_number(sql_attr attribute, sqlulen value, filter_ptr filter);
  void set_text(sql_attr attribute, std::string_view value);
  void set_text(sql_attr attribute, std::u16string_view value);

  execution_mode mode_ = execution_mode::read_write;
};

// =======================================================================================
// Command

class odbc_command {
public:
  explicit odbc_command(odbc_connection& connection);
  virtual ~odbc_command();
  odbc_command(const odbc_command&) = delete;
  odbc_command& operator=(const odbc_command&) = delete;

  virtual void check(sqlreturn result, filter_ptr filter) const;

  // ---- Statements. Parameter and column numbers count from 1 and are at most 65535.
  // `prepare` and a direct `execute` drop every earlier binding.
  virtual void prepare(std::string_view request);
  virtual void prepare(std::u16string_view request);
  virtual void bind_null(natural index);
  virtual void bind_parameter(natural index, bound_parameters::string_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::wide_string_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqltinyint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlutinyint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlsmallint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlusmallint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlinteger_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqluinteger_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlbigint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlubigint_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqldouble_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sqlguid_parameter& parameter,
                      sql_data_type data_type);
  virtual void bind_parameter(natural index, bound_parameters::sql_timestamp_struct_parameter& parameter,
                      sql_data_type data_type);
  // Result columns share the command's one indicator `length`.
  virtual void bind_result(natural column, sqltinyint& value);
  virtual void bind_result(natural column, sqlutinyint& value);
  virtual void bind_result(natural column, sqlsmallint& value);
  virtual void bind_result(natural column, sqlusmallint& value);
  virtual void bind_result(natural column, sqlinteger& value);
  virtual void bind_result(natural column, sqluinteger& value);
  virtual void bind_result(natural column, sqlbigint& value);
  virtual void bind_result(natural column, sqlubigint& value);
  virtual void bind_result(natural column, sqldouble& value);
  virtual void bind_result(natural column, sqlguid& value);
  virtual void bind_result(natural column, sql_timestamp_struct& value);

  // Execution: the prepared statement, or a text directly. use_error "No access to execute"
  // when the connection's mode is `none`; status_error "Table does not exist" for 42S02.
  // Each returns the number of rows affected (0 where the driver cannot tell).
  virtual natural execute();
  virtual natural execute(std::string_view text);
  virtual natural execute(std::u16string_view text);
  // The next row; end_error "No data" after the last.
  virtual void fetch();
  // The same, returning the driver's return code unchecked (SQL_NO_DATA after the last row).
  [[nodiscard]] virtual sqlreturn fetch_code();
  virtual void close_cursor() noexcept;
  [[nodiscard]] virtual natural num_params() const;
  [[nodiscard]] virtual natural num_result_cols() const;
  [[nodiscard]] virtual natural row_count() const;
  [[nodiscard]] virtual param_description describe_param(natural parameter) const;
  [[nodiscard]] virtual column_description describe_col(natural column) const;

  // ---- Column reads of the current row. Value is one of sqltinyint, sqlutinyint,
  // sqlsmallint, sqlusmallint, sqlinteger, sqluinteger, sqlbigint, sqlubigint, sqldouble or
  // textora::calendar::time_value. A NULL number reads as 0, a NULL time stamp as
  // constraint_error; "Data overrun" when the driver truncates; "No data set" when the column
  // was already read.
  template <class Value>
  [[nodiscard]] Value get_data(natural column, cursor_disposition finish);
  // Text of any length, read in chunks of `block_size` characters.
  template <class Text = std::string>
  [[nodiscard]] Text get_data(natural column, cursor_disposition finish, bool null_as_empty,
                              natural block_size);
  // Text into `destination` from offset `pointer` (at most destination.size()), with the
  // driver's NUL; returns the offset after the text. layout_error "Wrong pointer",
  // "No room for data".
  virtual std::size_t get_data(std::span<char> destination, std::size_t pointer, natural column,
                       cursor_disposition finish, bool null_as_empty);
  // Text into a stream, in pieces of `block_size` octets.
  virtual void get_data(textora::octet_stream& stream, natural column, cursor_disposition finish,
                bool null_as_empty, natural block_size);

  // ---- Catalogue.
  [[nodiscard]] virtual type_info get_type_info(sql_data_type data_type);
  // Leaves the cursor open on TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE, REMARKS.
  virtual void get_tables(std::string_view table_type);
  // Whether a table (or view) of exactly this name exists.
  [[nodiscard]] virtual bool table_exists(std::string_view table_name);
  [[nodiscard]] virtual bool table_exists(std::u16string_view table_name);
  // Drops the table when it exists; the name is quoted as an identifier.
  virtual void drop(std::string_view table_name);
  virtual void drop(std::u16string_view table_name);

  // ---- Attributes (statement attributes read as sqlulen). end_error
  // "The statement attribute <n> is not defined" for one the driver does not know.
  [[nodiscard]] virtual sqlulen get_attribute(sql_attr attribute, filter_ptr filter) const;
  [[nodiscard]] virtual bool get_async_enable() const;
  [[nodiscard]] virtual sql_concur get_concurrency() const;
  [[nodiscard]] virtual bool get_cursor_scrollable() const;
  [[nodiscard]] virtual sql_sensitivity get_cursor_sensitivity() const;
  [[nodiscard]] virtual sql_cursor get_cursor_type() const;
  [[nodiscard]] virtual bool get_enable_auto_ipd() const;
  [[nodiscard]] virtual sqlulen get_keyset_size() const;
  [[nodiscard]] virtual sqlulen get_max_length() const;
  [[nodiscard]] virtual sqlulen get_max_rows() const;
  [[nodiscard]] virtual bool get_metadata_id() const;
  [[nodiscard]] virtual bool get_noscan() const;
  [[nodiscard]] virtual seconds get_query_timeout() const;
  [[nodiscard]] virtual bool get_retrieve_data() const;
  [[nodiscard]] virtual sqlulen get_row_array_size() const;
  [[nodiscard]] virtual sqlulen get_row_number() const;
  virtual void set_async_enable(bool value);
  virtual void set_concurrency(sql_concur value);
  virtual void set_cursor_scrollable(bool value);
  virtual void set_cursor_sensitivity(sql_sensitivity value);
  virtual void set_cursor_type(sql_cursor value);
  virtual void set_enable_auto_ipd(bool value);
  virtual void set_keyset_size(sqlulen value);
  virtual void set_max_length(sqlulen value);
  virtual void set_max_rows(sqlulen value);
  virtual void set_metadata_id(bool value);
  virtual void set_noscan(bool value);
  virtual void set_query_timeout(duration value);
  virtual void set_retrieve_data(bool value);
  virtual void set_row_array_size(sqlulen value);
  virtual void set_row_number(sqlulen value);
  virtual void set_pos(natural row, sql_operation operation, sql_locktype locking);

  // ---- Diagnostic fields of record `record_number`.
  [[nodiscard]] virtual std::string get_class_origin(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_column_number(natural record_number) const;
  [[nodiscard]] virtual std::string get_connection_name(natural record_number) const;
  [[nodiscard]] virtual sqllen get_cursor_row_count(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_dynamic_function(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_dynamic_function_code(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_message_text(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_native(natural record_number) const;
  [[nodiscard]] virtual sqlinteger get_number(natural record_number) const;
  [[nodiscard]] virtual sqlreturn get_returncode(natural record_number) const;
  [[nodiscard]] virtual sqllen get_row_count(natural record_number) const;
  template <class Text = std::string>
  [[nodiscard]] Text get_server_name(natural record_number) const;
  [[nodiscard]] virtual std::string get_sqlstate(natural record_number) const;
  [[nodiscard]] virtual std::string get_subclass_origin(natural record_number) const;

  odbc_connection& connection;
  sqlhstmt handle = nullptr;
  // The length/indicator shared by every result column binding.
  sqllen length = 0;

private:
  void reset();
  void check_mode() const;
  void set_number(sql_attr attribute, sqlulen value, filter_ptr filter);
  template <class Parameter>
  void bind_fixed(natural index, Parameter& parameter, sql_c_data_type c_type,
                  sql_data_type data_type);
  template <class Value>
  void bind_column(natural column, Value& value, sql_c_data_type c_type);
  template <class Name>
  bool exists(const Name& table_name);
  template <class Name>
  void drop_table(const Name& table_name);
};

// The forms of the generic reads (explicit specialisations, defined with the binding).
template <> sqlinteger get_field<sqlinteger>(sql_handle, sqlhandle, sql_diag, natural, filter_ptr);
template <> sqllen get_field<sqllen>(sql_handle, sqlhandle, sql_diag, natural, filter_ptr);
template <> std::string get_field<std::string>(sql_handle, sqlhandle, sql_diag, natural,
                                               filter_ptr);
template <> std::u16string get_field<std::u16string>(sql_handle, sqlhandle, sql_diag, natural,
                                                     filter_ptr);
template <> std::string get_rec<std::string>(sql_handle, sqlhandle, sqlstate&, sqlinteger&,
                                             natural, filter_ptr);
template <> std::u16string get_rec<std::u16string>(sql_handle, sqlhandle, sqlstate&,
                                                   sqlinteger&, natural, filter_ptr);
template <> sqlusmallint odbc_connection::get_info<sqlusmallint>(sql_info, filter_ptr) const;
template <> sqluinteger odbc_connection::get_info<sqluinteger>(sql_info, filter_ptr) const;
template <> sqlulen odbc_connection::get_info<sqlulen>(sql_info, filter_ptr) const;
template <> std::string odbc_connection::get_info<std::string>(sql_info, filter_ptr) const;
template <> std::u16string odbc_connection::get_info<std::u16string>(sql_info, filter_ptr) const;
template <> sqluinteger odbc_connection::get_attribute<sqluinteger>(sql_attr, filter_ptr) const;
template <> sqlulen odbc_connection::get_attribute<sqlulen>(sql_attr, filter_ptr) const;
template <> std::string odbc_connection::get_attribute<std::string>(sql_attr, filter_ptr) const;
template <> std::u16string odbc_connection::get_attribute<std::u16string>(sql_attr,
                                                                          filter_ptr) const;

// The text forms of `set` on bound text records (as bound_parameters::set).
using bound_parameters::set;

}  // namespace odbc::api
