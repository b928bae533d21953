#pragma once

// The smallest command there is, for the tests, fuzz targets and benchmarks that need a command
// table to route through: "echo" answers its argument bytes.

#include <string_view>

#include "tavro/command.hpp"

namespace tavro_test {

class Echo final : public tavro::command::Command {
 public:
  std::string_view name() const override;
  asio::awaitable<tavro::middleware::Outcome> call(tavro::Ctx, tavro::Bytes args) const override;
  tavro::command::CommandSig sig(tavro::types::Collection&) const override;
};

}  // namespace tavro_test
