#pragma once

// "count_notes": a live command that answers the number of rows of the table `notes`, for the
// tests and benchmarks of live queries over a real database.

#include "tavro/codec/json_value.hpp"
#include "tavro/command.hpp"
#include "tavro_db/database.hpp"

namespace tavro::test {

class CountNotes final : public command::Command {
 public:
  std::string_view name() const override { return "count_notes"; }
  bool is_live() const override { return true; }
  asio::awaitable<command::Outcome> call(Ctx ctx, Bytes) const override {
    return count(ctx.get<tavro_db::Database>());
  }
  command::CommandSig sig(types::Collection&) const override {
    return {"count_notes", {}, types::primitive(types::Primitive::i64)};
  }

 private:
  static asio::awaitable<command::Outcome> count(std::shared_ptr<tavro_db::Database> db) {
    auto rows = co_await db->pool().fetch_all("SELECT COUNT(*) FROM notes");
    if (!rows) co_return std::unexpected(Error::command(rows.error().display()));
    auto n = (*rows)[0].integer(0);
    if (!n) co_return std::unexpected(Error::command(n.error().display()));
    co_return codec::msgpack::encode_json(*n);
  }
};

}  // namespace tavro::test
