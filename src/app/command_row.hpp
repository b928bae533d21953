#pragma once

// One row of the command table: a stateless descriptor that names a command, documents it,
// states its signature and, when called, decodes the positional arguments, runs the body and
// encodes what it answers. Every command of the application is such a row (app/command_table).
//
//   Row<std::vector<records::Project>>("list_projects", {}, &list_projects)
//   Row<std::monostate, std::int64_t>("delete_project", {"id"}, &delete_project)
//
// The body takes the service container and the decoded arguments by value and answers the result
// or the sentence the user reads (a `Command` error); `std::monostate` is no result, answered as
// MessagePack nil (the single byte 0xC0). A command without arguments never reads its body.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "records/args.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/command.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/types/describe.hpp"

namespace tavro_mox::commands {

// What a body answers: its result, or the sentence the user reads.
template <class T>
using Answer = std::expected<T, std::string>;

template <class Result, class... Args>
class Row final : public tavro::command::Command {
 public:
  using Body = tavro::rt::Task<Answer<Result>> (*)(tavro::Ctx, Args...);
  using Names = std::array<std::string_view, sizeof...(Args)>;

  Row(std::string_view name, Names args, Body body, std::string_view doc = {})
      : name_(name), args_(args), body_(body), doc_(doc) {}

  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] std::string_view doc() const override { return doc_; }

  tavro::rt::Task<tavro::command::Outcome> call(tavro::Ctx ctx, tavro::Bytes args) const override {
    std::tuple<Args...> decoded;
    if constexpr (sizeof...(Args) > 0) {
      auto read = records::args::decode<std::tuple<Args...>>(args);
      if (!read) co_return std::unexpected(std::move(read.error()));
      decoded = std::move(*read);
    }
    auto task =
        std::apply(body_, std::tuple_cat(std::make_tuple(std::move(ctx)), std::move(decoded)));
    Answer<Result> answer = co_await std::move(task);
    if (!answer) co_return std::unexpected(tavro::Error::command(std::move(answer.error())));
    co_return encode(*answer);
  }

  [[nodiscard]] tavro::command::CommandSig sig(tavro::types::Collection& types) const override {
    tavro::command::CommandSig out{std::string(name_), {}, tavro::types::of<Result>(types)};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (out.params.push_back(
           {std::string(args_[I]),
            tavro::types::of<std::tuple_element_t<I, std::tuple<Args...>>>(types)}),
       ...);
    }
    (std::index_sequence_for<Args...>{});
    return out;
  }

 private:
  static tavro::command::Outcome encode(const Result& result) {
    if constexpr (std::is_same_v<Result, std::monostate>) {
      return tavro::Bytes{0xc0};
    } else {
      tavro::Bytes out;
      if (auto written = tavro::codec::msgpack::write(result, out); !written) {
        return std::unexpected(tavro::Error::from_encode(written.error()));
      }
      return out;
    }
  }

  std::string_view name_;
  Names args_;
  Body body_;
  std::string_view doc_;
};

}  // namespace tavro_mox::commands
