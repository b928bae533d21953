#include "tavro_ai/transport.hpp"

#include <fmt/format.h>

#include "tavro/text.hpp"

namespace tavro_ai::transport {

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const Header& h : headers) {
    if (tavro::text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Request& Request::header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const Header& h) { return tavro::text::ascii_iequals(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value), false});
  return *this;
}

Request& Request::credential(std::string_view name, std::string value) {
  header(name, std::move(value));
  headers.back().credential = true;
  return *this;
}

std::optional<Request> Request::duplicate() const {
  const auto* bytes = std::get_if<std::string>(&body);
  if (bytes == nullptr) return std::nullopt;
  Request copy;
  copy.method = method;
  copy.url = url;
  copy.headers = headers;
  copy.body = *bytes;
  copy.timeout = timeout;
  return copy;
}

rt::Task<std::expected<std::string, Error>> read_all(Response response) {
  std::string out;
  while (true) {
    auto piece = co_await response.chunk();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    if (out.size() + (*piece)->size() > kMaxBodyBytes) {
      co_return std::unexpected(Error{
          Error::Kind::Body, fmt::format("the reply is longer than {} bytes", kMaxBodyBytes)});
    }
    out.append(**piece);
  }
  co_return out;
}

namespace {

class Unconfigured final : public Transport {
 public:
  rt::Task<std::expected<Response, Error>> send(Request) override {
    co_return std::unexpected(
        Error{Error::Kind::Build, "no HTTP transport was given to Ai::builder().transport"});
  }
};

}  // namespace

std::shared_ptr<Transport> unconfigured() {
  static const auto transport = std::make_shared<Unconfigured>();
  return transport;
}

}  // namespace tavro_ai::transport
