/*
 * Loads each database client library by name at run time and fills a table of function pointers
 * from it. The three functions share one pattern: a static initialised by a lambda opens the
 * library, binds each symbol to its field and keeps either the table or an error text. The static
 * makes this happen once per library, and callers reach the client through the pointer they get
 * back.
 */
#include "tavro_db/drivers/client_calls.hpp"

#include "tavro/platform/loaded_library.hpp"

namespace tavro_db::drivers::client_calls {

using tavro::platform::kept_table;
using tavro::platform::LoadedLibrary;

// Concurrent first callers wait while one of them runs the lambda; later calls only read the
// stored result. That result may be an error, so a load that failed is not tried again in this
// process.
std::expected<const Sqlite*, std::string> sqlite() {
  static const auto loaded = [] {
    LoadedLibrary library("libsqlite3.so.0");
    // Starts with null pointers, which the binds fill. The symbol names are plain text that the
    // compiler cannot match with the fields, so each name and its field have to be paired by hand.
    Sqlite table{};
    library.bind("sqlite3_bind_blob64", table.bind_blob64);
    library.bind("sqlite3_bind_double", table.bind_double);
    library.bind("sqlite3_bind_int64", table.bind_int64);
    library.bind("sqlite3_bind_null", table.bind_null);
    library.bind("sqlite3_bind_parameter_count", table.bind_parameter_count);
    library.bind("sqlite3_bind_text64", table.bind_text64);
    library.bind("sqlite3_changes64", table.changes64);
    library.bind("sqlite3_clear_bindings", table.clear_bindings);
    library.bind("sqlite3_close_v2", table.close_v2);
    library.bind("sqlite3_column_blob", table.column_blob);
    library.bind("sqlite3_column_bytes", table.column_bytes);
    library.bind("sqlite3_column_count", table.column_count);
    library.bind("sqlite3_column_double", table.column_double);
    library.bind("sqlite3_column_int64", table.column_int64);
    library.bind("sqlite3_column_name", table.column_name);
    library.bind("sqlite3_column_text", table.column_text);
    library.bind("sqlite3_column_type", table.column_type);
    library.bind("sqlite3_errcode", table.errcode);
    library.bind("sqlite3_errmsg", table.errmsg);
    library.bind("sqlite3_errstr", table.errstr);
    library.bind("sqlite3_exec", table.exec);
    library.bind("sqlite3_extended_result_codes", table.extended_result_codes);
    library.bind("sqlite3_finalize", table.finalize);
    library.bind("sqlite3_free", table.free);
    library.bind("sqlite3_open_v2", table.open_v2);
    library.bind("sqlite3_prepare_v2", table.prepare_v2);
    library.bind("sqlite3_progress_handler", table.progress_handler);
    library.bind("sqlite3_reset", table.reset);
    library.bind("sqlite3_step", table.step);
    // One result stands for the whole table, as the binds above are not checked one by one.
    return library.result(table);
  }();
  // The static keeps the table in place between calls, as callers hold a pointer and not a copy.
  return kept_table(loaded);
}

std::expected<const Pq*, std::string> pq() {
  // A static of its own, so a missing libpq leaves the other two clients usable.
  static const auto loaded = [] {
    LoadedLibrary library("libpq.so.5");
    Pq table{};
    library.bind("PQclear", table.clear);
    library.bind("PQcmdTuples", table.cmd_tuples);
    library.bind("PQconnectdb", table.connectdb);
    library.bind("PQconninfoFree", table.conninfo_free);
    library.bind("PQconninfoParse", table.conninfo_parse);
    library.bind("PQconsumeInput", table.consume_input);
    library.bind("PQerrorMessage", table.error_message);
    library.bind("PQexec", table.exec);
    library.bind("PQexecParams", table.exec_params);
    library.bind("PQfinish", table.finish);
    library.bind("PQfname", table.fname);
    library.bind("PQfreemem", table.freemem);
    library.bind("PQftype", table.ftype);
    library.bind("PQgetisnull", table.getisnull);
    library.bind("PQgetlength", table.getlength);
    library.bind("PQgetvalue", table.getvalue);
    library.bind("PQnfields", table.nfields);
    library.bind("PQnotifies", table.notifies);
    library.bind("PQntuples", table.ntuples);
    library.bind("PQresultErrorField", table.result_error_field);
    library.bind("PQresultStatus", table.result_status);
    library.bind("PQsetNoticeProcessor", table.set_notice_processor);
    library.bind("PQsocket", table.socket);
    library.bind("PQstatus", table.status);
    return library.result(table);
  }();
  return kept_table(loaded);
}

std::expected<const Mysql*, std::string> mysql() {
  // The guard of the static also covers library_init below, which must not run on two threads at
  // once.
  static const auto loaded = [] {
    LoadedLibrary library("libmariadb.so.3");
    Mysql table{};
    library.bind("mysql_affected_rows", table.affected_rows);
    library.bind("mysql_close", table.close);
    // A field called errno would clash with the standard macro of that name, hence error_number
    // here and stmt_error_number below.
    library.bind("mysql_errno", table.error_number);
    library.bind("mysql_error", table.error);
    library.bind("mysql_fetch_fields", table.fetch_fields);
    library.bind("mysql_fetch_lengths", table.fetch_lengths);
    library.bind("mysql_fetch_row", table.fetch_row);
    library.bind("mysql_field_count", table.field_count);
    library.bind("mysql_free_result", table.free_result);
    library.bind("mysql_init", table.init);
    // The lookup needs the exported symbol; the macro's name exists only for the compiler and
    // would not be found.
    library.bind("mysql_server_init", table.library_init);
    library.bind("mysql_next_result", table.next_result);
    library.bind("mysql_num_fields", table.num_fields);
    library.bind("mysql_options", table.options);
    library.bind("mysql_ping", table.ping);
    library.bind("mysql_real_connect", table.real_connect);
    library.bind("mysql_real_query", table.real_query);
    library.bind("mysql_sqlstate", table.sqlstate);
    library.bind("mysql_stmt_affected_rows", table.stmt_affected_rows);
    library.bind("mysql_stmt_bind_param", table.stmt_bind_param);
    library.bind("mysql_stmt_bind_result", table.stmt_bind_result);
    library.bind("mysql_stmt_close", table.stmt_close);
    library.bind("mysql_stmt_errno", table.stmt_error_number);
    library.bind("mysql_stmt_error", table.stmt_error);
    library.bind("mysql_stmt_execute", table.stmt_execute);
    library.bind("mysql_stmt_fetch", table.stmt_fetch);
    library.bind("mysql_stmt_fetch_column", table.stmt_fetch_column);
    library.bind("mysql_stmt_init", table.stmt_init);
    library.bind("mysql_stmt_param_count", table.stmt_param_count);
    library.bind("mysql_stmt_prepare", table.stmt_prepare);
    library.bind("mysql_stmt_result_metadata", table.stmt_result_metadata);
    library.bind("mysql_stmt_sqlstate", table.stmt_sqlstate);
    library.bind("mysql_stmt_store_result", table.stmt_store_result);
    library.bind("mysql_store_result", table.store_result);
    // Held in a variable because the library is initialised through the table just loaded, before
    // the static is set and other callers can see it. When loading failed there is no function to
    // call, and the error is passed on unchanged.
    auto made = library.result(table);
    // Once, before the first connection (the client's threads are set up here).
    if (made) (void)made->library_init(0, nullptr, nullptr);
    return made;
  }();
  // After the first call this costs little more than reading the static, which lets mysql.cpp call
  // mysql() again for each client function it uses.
  return kept_table(loaded);
}

}  // namespace tavro_db::drivers::client_calls
