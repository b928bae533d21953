#pragma once

// The functions of the client libraries the drivers call, loaded when a driver first needs them
// rather than linked (tavro/platform/loaded_library.hpp): SQLite when a SQLite database is first
// opened or checked, the PostgreSQL and MariaDB clients when their driver first opens a
// connection. A process that uses no database (`-V`, `-h`, `check`) maps none of them, and one
// that uses SQLite alone maps neither server client nor their TLS, Kerberos and LDAP stack. Each
// table is loaded once and kept until the process ends; a library or function that cannot be
// loaded is a sentence naming it.
//
// Why SQLite too: libsqlite3 is linked with `-z now` and calls its own API through its PLT, so
// linking it cost every process about 1,200 symbol bindings before `main` (1.3 million
// instructions, callgrind; a third of what `tavro-mox -V` executed in all).
//
// Only the drivers' sources include this header (it brings in libpq's, MariaDB's and SQLite's).
//
// Threads: any.

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <expected>
#include <string>

namespace tavro_db::drivers::client_calls {

struct Pq {
  decltype(&PQclear) clear;
  decltype(&PQcmdTuples) cmd_tuples;
  decltype(&PQconnectdb) connectdb;
  decltype(&PQconninfoFree) conninfo_free;
  decltype(&PQconninfoParse) conninfo_parse;
  decltype(&PQconsumeInput) consume_input;
  decltype(&PQerrorMessage) error_message;
  decltype(&PQexec) exec;
  decltype(&PQexecParams) exec_params;
  decltype(&PQfinish) finish;
  decltype(&PQfname) fname;
  decltype(&PQfreemem) freemem;
  decltype(&PQftype) ftype;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQgetlength) getlength;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQnfields) nfields;
  decltype(&PQnotifies) notifies;
  decltype(&PQntuples) ntuples;
  decltype(&PQresultErrorField) result_error_field;
  decltype(&PQresultStatus) result_status;
  decltype(&PQsetNoticeProcessor) set_notice_processor;
  decltype(&PQsocket) socket;
  decltype(&PQstatus) status;
};

struct Mysql {
  decltype(&mysql_affected_rows) affected_rows;
  decltype(&mysql_close) close;
  decltype(&mysql_errno) error_number;
  decltype(&mysql_error) error;
  decltype(&mysql_fetch_fields) fetch_fields;
  decltype(&mysql_fetch_lengths) fetch_lengths;
  decltype(&mysql_fetch_row) fetch_row;
  decltype(&mysql_field_count) field_count;
  decltype(&mysql_free_result) free_result;
  decltype(&mysql_init) init;
  decltype(&mysql_library_init) library_init;  // a macro for mysql_server_init
  decltype(&mysql_next_result) next_result;
  decltype(&mysql_num_fields) num_fields;
  decltype(&mysql_options) options;
  decltype(&mysql_ping) ping;
  decltype(&mysql_real_connect) real_connect;
  decltype(&mysql_real_query) real_query;
  decltype(&mysql_sqlstate) sqlstate;
  decltype(&mysql_stmt_affected_rows) stmt_affected_rows;
  decltype(&mysql_stmt_bind_param) stmt_bind_param;
  decltype(&mysql_stmt_bind_result) stmt_bind_result;
  decltype(&mysql_stmt_close) stmt_close;
  decltype(&mysql_stmt_errno) stmt_error_number;
  decltype(&mysql_stmt_error) stmt_error;
  decltype(&mysql_stmt_execute) stmt_execute;
  decltype(&mysql_stmt_fetch) stmt_fetch;
  decltype(&mysql_stmt_fetch_column) stmt_fetch_column;
  decltype(&mysql_stmt_init) stmt_init;
  decltype(&mysql_stmt_param_count) stmt_param_count;
  decltype(&mysql_stmt_prepare) stmt_prepare;
  decltype(&mysql_stmt_result_metadata) stmt_result_metadata;
  decltype(&mysql_stmt_sqlstate) stmt_sqlstate;
  decltype(&mysql_stmt_store_result) stmt_store_result;
  decltype(&mysql_store_result) store_result;
};

struct Sqlite {
  decltype(&sqlite3_bind_blob64) bind_blob64;
  decltype(&sqlite3_bind_double) bind_double;
  decltype(&sqlite3_bind_int64) bind_int64;
  decltype(&sqlite3_bind_null) bind_null;
  decltype(&sqlite3_bind_parameter_count) bind_parameter_count;
  decltype(&sqlite3_bind_text64) bind_text64;
  decltype(&sqlite3_changes64) changes64;
  decltype(&sqlite3_clear_bindings) clear_bindings;
  decltype(&sqlite3_close_v2) close_v2;
  decltype(&sqlite3_column_blob) column_blob;
  decltype(&sqlite3_column_bytes) column_bytes;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_double) column_double;
  decltype(&sqlite3_column_int64) column_int64;
  decltype(&sqlite3_column_name) column_name;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_column_type) column_type;
  decltype(&sqlite3_errcode) errcode;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_errstr) errstr;
  decltype(&sqlite3_exec) exec;
  decltype(&sqlite3_extended_result_codes) extended_result_codes;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_free) free;
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_progress_handler) progress_handler;
  decltype(&sqlite3_reset) reset;
  decltype(&sqlite3_step) step;
};

// SQLite (libsqlite3.so.0).
[[nodiscard]] std::expected<const Sqlite*, std::string> sqlite();
// libpq (libpq.so.5 with what it depends on).
[[nodiscard]] std::expected<const Pq*, std::string> pq();
// The MariaDB client (libmariadb.so.3), its library initialised.
[[nodiscard]] std::expected<const Mysql*, std::string> mysql();

}  // namespace tavro_db::drivers::client_calls
