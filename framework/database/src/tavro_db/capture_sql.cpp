/*
 * Builds the SQL text for change capture in the dialect of each driver and decides which tables
 * take part; it runs nothing itself. On SQLite and MySQL the triggers add to a per-table counter
 * that the versions query reads back, while on PostgreSQL they call a function that sends the
 * table name as a notification. Trigger names depend only on table and operation, so a repeated
 * installation meets the objects of the one before.
 */
#include "tavro_db/capture_sql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tavro/text.hpp"

namespace tavro_db::capture {
namespace {

std::string lower(std::string_view text) {
  return tavro::text::ascii_lower(text);
}

// Wraps the text in the mark and doubles each mark inside it: a"b becomes "a""b", so the name
// cannot end the quoting early.
std::string doubled(std::string_view text, char mark) {
  std::string out;
  out.reserve(text.size() + 2);
  out += mark;
  for (char c : text) {
    out += c;
    if (c == mark) out += mark;
  }
  out += mark;
  return out;
}

constexpr std::array<std::string_view, 3> kOperations{"INSERT", "UPDATE", "DELETE"};

}  // namespace

std::string quote(Driver driver, std::string_view name) {
  return doubled(name, driver == Driver::Mysql ? '`' : '"');
}

std::string literal(std::string_view text) {
  return doubled(text, '\'');
}

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Read as unsigned so that bytes from 128 up are not sign-extended. The product wraps modulo
  // 2^64, which the hash relies on.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string trigger_name(std::string_view table, std::string_view op) {
  std::string name = fmt::format("_tavro_{}_{}", table, lower(op));
  // The fixed parts take 14 bytes with a six-letter operation, so a table name of 46 bytes gives
  // 60 and stays readable, while 47 gives 61 and is hashed. The hashed form always has 30 bytes.
  // Changing either form would leave existing triggers behind under their old names.
  if (name.size() > 60) name = fmt::format("_tavro_{:016x}_{}", fnv1a64(table), lower(op));
  return name;
}

std::vector<std::string> trigger_statements(Driver driver, std::string_view table) {
  const std::string q = quote(driver, table);
  const std::string l = literal(table);
  std::vector<std::string> out;
  switch (driver) {
    case Driver::Sqlite:
      for (std::string_view op : kOperations) {
        out.push_back(fmt::format(
            "CREATE TRIGGER IF NOT EXISTS {} AFTER {} ON {} BEGIN INSERT INTO {} (table_name, "
            "version) VALUES ({}, 1) ON CONFLICT(table_name) DO UPDATE SET version = version + "
            "1; END",
            quote(driver, trigger_name(table, op)), op, q, kChangesTable, l));
      }
      break;
    case Driver::Mysql:
      for (std::string_view op : kOperations) {
        const std::string n = quote(driver, trigger_name(table, op));
        // Dropped first so that the current definition replaces an older one; the pair are
        // separate entries because statements are executed one at a time, in order.
        out.push_back(fmt::format("DROP TRIGGER IF EXISTS {}", n));
        out.push_back(fmt::format(
            "CREATE TRIGGER {} AFTER {} ON {} FOR EACH ROW INSERT INTO {} (table_name, version) "
            "VALUES ({}, 1) ON DUPLICATE KEY UPDATE version = version + 1",
            n, op, q, kChangesTable, l));
      }
      break;
    case Driver::Postgres:
      // PostgreSQL trigger names are local to their table, so one fixed name will do. The trigger
      // fires once per statement, however many rows it touches.
      out.push_back(fmt::format("DROP TRIGGER IF EXISTS _tavro_changes ON {}", q));
      out.push_back(fmt::format(
          "CREATE TRIGGER _tavro_changes AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON {} FOR "
          "EACH STATEMENT EXECUTE FUNCTION {}()",
          q, kNotifyFunction));
      break;
  }
  return out;
}

// The upserts in the triggers depend on the primary key: without it each change would add a new
// row.
std::string changes_table_statement() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (table_name VARCHAR(191) PRIMARY KEY, version BIGINT NOT "
      "NULL)",
      kChangesTable);
}

// The bare table name is the payload that the listening task reports to the hub. The return value
// of an AFTER trigger is ignored, hence NULL.
std::string notify_function_statement() {
  return fmt::format(
      "CREATE OR REPLACE FUNCTION {}() RETURNS trigger AS $$ BEGIN PERFORM pg_notify('{}', "
      "TG_TABLE_NAME); RETURN NULL; END $$ LANGUAGE plpgsql",
      kNotifyFunction, kChannel);
}

std::string_view list_tables_query(Driver driver) {
  switch (driver) {
    case Driver::Sqlite:
      return "SELECT name FROM sqlite_master WHERE type = 'table'";
    case Driver::Mysql:
      return "SELECT CAST(table_name AS CHAR) FROM information_schema.tables WHERE table_schema "
             "= DATABASE() AND table_type = 'BASE TABLE'";
    case Driver::Postgres:
      return "SELECT CAST(tablename AS TEXT) FROM pg_tables WHERE schemaname = current_schema()";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

std::string versions_query() {
  return fmt::format("SELECT table_name, version FROM {}", kChangesTable);
}

bool is_watched(std::string_view table) {
  // Prefixes match broadly, so _tavrox is skipped as well, whereas the names below must match
  // exactly: tavro_jobs2 would be watched.
  if (table.starts_with("_tavro") || table.starts_with("sqlite_") || table.starts_with("_sqlx")) {
    return false;
  }
  return table != "tavro_jobs" && table != "tavro_outbox" && table != "tavro_failed_jobs"
         && table != "tavro_backend_cache" && table != "tavro_outbox_failed";
}

std::vector<std::string> watched(std::vector<std::string> tables) {
  std::erase_if(tables, [](const std::string& t) { return !is_watched(t); });
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace tavro_db::capture
