#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavro_db/driver.hpp"

// The SQL texts of change capture: the versions table and the triggers that bump it (SQLite,
// MySQL), the notifying function and trigger (PostgreSQL), and the queries that list tables.
namespace tavro_db::capture {

inline constexpr std::string_view kChangesTable = "_tavro_changes";
inline constexpr std::string_view kNotifyFunction = "_tavro_notify";
inline constexpr std::string_view kChannel = "tavro_changes";

// An identifier quoted for `driver`: backticks doubled inside backticks for MySQL, double quotes
// doubled inside double quotes for SQLite and PostgreSQL.
std::string quote(Driver driver, std::string_view name);
// A text as an SQL string literal, single quotes doubled.
std::string literal(std::string_view text);

// The standard 64-bit FNV-1a hash of the bytes of `text`.
std::uint64_t fnv1a64(std::string_view text);

// "_tavro_<table>_<op>" with `op` in lower case, or "_tavro_<fnv1a64 hex>_<op>" when the plain
// name would be longer than 60 bytes.
std::string trigger_name(std::string_view table, std::string_view op);

// The statements that (re)create the triggers of one table, in the order they run.
std::vector<std::string> trigger_statements(Driver driver, std::string_view table);

// "CREATE TABLE IF NOT EXISTS _tavro_changes (…)" (SQLite and MySQL).
std::string changes_table_statement();
// "CREATE OR REPLACE FUNCTION _tavro_notify() …" (PostgreSQL).
std::string notify_function_statement();
// The query whose first column lists the tables of the current database or schema.
std::string_view list_tables_query(Driver driver);
// "SELECT table_name, version FROM _tavro_changes".
std::string versions_query();

// Whether a listed table gets triggers: not the library's own tables, SQLite's, sqlx's, nor the
// framework's job and cache tables.
bool is_watched(std::string_view table);
// The watched ones of `tables`, sorted by name (byte order).
std::vector<std::string> watched(std::vector<std::string> tables);

}  // namespace tavro_db::capture
