#pragma once

// How the updater speaks HTTP: the application hands in a client over its own HTTP stack (the
// framework has none), tests a client over loopback. One GET, no header, cookie or credential
// of the updater's own; the body is read chunk by chunk as it arrives, and what is not read is
// never downloaded.
//
//   auto reply = co_await client->get(url);
//   while (auto piece = co_await reply->body->chunk()) { ... }   // none at the end

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tavro/rt/executor.hpp"

namespace tavro::updater::http {

class Body {
 public:
  virtual ~Body() = default;
  // The next piece of the body, none at its end, or the client's message.
  virtual rt::Task<std::expected<std::optional<std::string>, std::string>> chunk() = 0;
};

struct Reply {
  std::uint16_t status = 0;
  // The Content-Length header as received, none when absent.
  std::optional<std::string> content_length;
  std::unique_ptr<Body> body;
};

class Client {
 public:
  virtual ~Client() = default;
  // A GET of the address: the reply once its headers are in, or the client's message (an
  // address that does not parse, a transport failure).
  virtual rt::Task<std::expected<Reply, std::string>> get(std::string url) = 0;
};

}  // namespace tavro::updater::http
