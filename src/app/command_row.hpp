#pragma once

// One row of the command table: a stateless descriptor that names a command, documents it and
// names the feature function that does the work. Everything else comes from that function's C++
// type: the signature, the decoding of the positional arguments, the services it is handed and
// the encoding of what it answers. Every command of the application is such a row
// (app/command_table).
//
//   row<&crawl::crawl_site>("crawl_site", {"project_id", "seed_url", …}, "Crawl a site …")
//   row<&delete_project>("delete_project", {"id"})
//
// A feature function's first parameter is its services value when the application has a
// provider for that type (`S provide(For<S>, const tavro::Ctx&)`, found beside `For` in this
// namespace or beside `S`; app/providers has the application's); otherwise every parameter is
// a command argument. The row makes the services value for each call from the container; the
// arguments are decoded and handed over by value.
//
// The function answers a `Task` (or, for a command that only flips a flag, a plain value) of its
// result, of `std::expected<T, std::string>` whose error is the sentence the user reads (a
// `Command` error), or of `std::expected<void, std::string>`, which has no result: no result is
// answered as MessagePack nil (the single byte 0xC0). A command without arguments never reads
// its body.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/args.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/command.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/types/describe.hpp"

namespace tavro_mox::app {

// The tag providers are found by: `S provide(For<S>, const tavro::Ctx&)` makes the services value
// `S` of one call from the container.
template <class S>
struct For {};

// `S` has a provider, so a feature function whose first parameter is `S` receives it.
template <class S>
concept Provided = requires(const tavro::Ctx& ctx) {
  { provide(For<S>{}, ctx) } -> std::same_as<S>;
};

// A feature function's parameters: the services value first when it is provided, then the
// command's arguments.
template <class... P>
struct RowParams {
  using Services = void;
  using Args = std::tuple<std::decay_t<P>...>;
};
template <class S, class... P>
requires Provided<std::decay_t<S>>
struct RowParams<S, P...> {
  using Services = std::decay_t<S>;
  using Args = std::tuple<std::decay_t<P>...>;
};

template <class F>
struct RowFunction;
template <class R, class... P>
struct RowFunction<R (*)(P...)> : RowParams<P...> {
  using Returned = R;
};
template <class R, class... P>
struct RowFunction<R (*)(P...) noexcept> : RowFunction<R (*)(P...)> {};

// What the function answers once awaited, and the result the command states and encodes.
template <class R>
struct RowAwaited {
  using Type = R;
  static constexpr bool kTask = false;
};
template <class R>
struct RowAwaited<tavro::rt::Task<R>> {
  using Type = R;
  static constexpr bool kTask = true;
};

template <class R>
struct RowResult {
  using Type = R;
};
template <class T>
struct RowResult<std::expected<T, std::string>> {
  using Type = T;
};
template <>
struct RowResult<std::expected<void, std::string>> {
  using Type = std::monostate;
};

template <class T>
tavro::command::Outcome encode_result(const T& result) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return tavro::Bytes{0xc0};
  } else {
    tavro::Bytes out;
    if (auto written = tavro::codec::msgpack::write(result, out); !written) {
      return std::unexpected(tavro::Error::from_encode(written.error()));
    }
    return out;
  }
}

template <class R>
tavro::command::Outcome row_answer(R&& value) {
  if constexpr (std::is_same_v<R, std::expected<void, std::string>>) {
    if (!value) return std::unexpected(tavro::Error::command(std::move(value.error())));
    return encode_result(std::monostate{});
  } else if constexpr (std::is_same_v<typename RowResult<R>::Type, R>) {
    return encode_result(value);
  } else {
    if (!value) return std::unexpected(tavro::Error::command(std::move(value.error())));
    return encode_result(*value);
  }
}

template <auto F>
class Row final : public tavro::command::Command {
  using Function = RowFunction<decltype(F)>;
  using Services = typename Function::Services;
  using Args = typename Function::Args;
  using Awaited = RowAwaited<typename Function::Returned>;
  static constexpr std::size_t kArity = std::tuple_size_v<Args>;

 public:
  using Result = typename RowResult<typename Awaited::Type>::Type;
  using Names = std::array<std::string_view, kArity>;

  Row(std::string_view name, Names args, std::string_view doc = {})
      : name_(name), args_(args), doc_(doc) {}

  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] std::string_view doc() const override { return doc_; }

  tavro::rt::Task<tavro::command::Outcome> call(tavro::Ctx ctx, tavro::Bytes args) const override {
    Args decoded;
    if constexpr (kArity > 0) {
      auto read = records::args::decode<Args>(args);
      if (!read) co_return std::unexpected(std::move(read.error()));
      decoded = std::move(*read);
    }
    if constexpr (Awaited::kTask) {
      // The task is named before it is awaited (the co_await rule of tavro/rt/blocking.hpp).
      auto task = run(ctx, std::move(decoded));
      co_return row_answer(co_await std::move(task));
    } else {
      co_return row_answer(run(ctx, std::move(decoded)));
    }
  }

  [[nodiscard]] tavro::command::CommandSig sig(tavro::types::Collection& types) const override {
    tavro::command::CommandSig out{std::string(name_), {}, tavro::types::of<Result>(types)};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (out.params.push_back(
           {std::string(args_[I]), tavro::types::of<std::tuple_element_t<I, Args>>(types)}),
       ...);
    }
    (std::make_index_sequence<kArity>{});
    return out;
  }

 private:
  static typename Function::Returned run(const tavro::Ctx& ctx, Args decoded) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_void_v<Services>) {
        (void)ctx;
        return F(std::move(std::get<I>(decoded))...);
      } else {
        return F(provide(For<Services>{}, ctx), std::move(std::get<I>(decoded))...);
      }
    }
    (std::make_index_sequence<kArity>{});
  }

  std::string_view name_;
  Names args_;
  std::string_view doc_;
};

// The row of `F` as the table holds it.
template <auto F>
std::unique_ptr<tavro::command::Command> row(std::string_view name, typename Row<F>::Names args,
                                             std::string_view doc = {}) {
  return std::make_unique<Row<F>>(name, args, doc);
}

}  // namespace tavro_mox::app
