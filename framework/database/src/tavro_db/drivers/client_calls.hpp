#pragma once

// The functions of the PostgreSQL and MariaDB client libraries the drivers call, loaded when a
// driver first opens a connection rather than linked (tavro/platform/loaded_library.hpp): a
// process that uses SQLite alone, or no database (the headless modes), maps neither them nor
// their TLS, Kerberos and LDAP stack before `main`. Each table is loaded once and kept until the
// process ends; a library or function that cannot be loaded is a sentence naming it.
//
// Only the drivers' sources include this header (it brings in libpq's and MariaDB's).
//
// Threads: any.

#include <libpq-fe.h>
#include <mysql.h>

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

// libpq (libpq.so.5 with what it depends on).
[[nodiscard]] std::expected<const Pq*, std::string> pq();
// The MariaDB client (libmariadb.so.3), its library initialised.
[[nodiscard]] std::expected<const Mysql*, std::string> mysql();

}  // namespace tavro_db::drivers::client_calls
