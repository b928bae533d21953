#pragma once

// An AI-client transport over cpp-httplib for a loopback model server only (the application's
// own transport refuses private addresses): the body is handed on chunk by chunk as it arrives,
// so streamed replies really stream, and a reader that goes away ends the connection at the
// next chunk.

#include <fcntl.h>
#include <httplib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "tavro/rt/channel.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_ai/transport.hpp"

namespace tavro::test {

class LoopbackTransport final : public tavro_ai::transport::Transport {
 public:
  struct Msg {
    enum class Kind { head, chunk, end, failed } kind;
    std::uint16_t status = 0;
    std::string text;
  };
  class StreamBody final : public tavro_ai::transport::Body {
   public:
    explicit StreamBody(rt::Receiver<Msg> rx) : rx_(std::move(rx)) {}
    rt::Task<std::expected<std::optional<std::string>, tavro_ai::transport::Error>> next()
        override {
      auto msg = co_await rx_.recv();
      if (!msg || msg->kind == Msg::Kind::end) co_return std::nullopt;
      if (msg->kind == Msg::Kind::failed)
        co_return std::unexpected(
            tavro_ai::transport::Error{tavro_ai::transport::Error::Kind::Body, msg->text});
      co_return std::move(msg->text);
    }

   private:
    rt::Receiver<Msg> rx_;
  };

  rt::Task<std::expected<tavro_ai::transport::Response, tavro_ai::transport::Error>> send(
      tavro_ai::transport::Request request) override {
    auto [tx, rx] = rt::channel<Msg>(1 << 14);
    std::thread([tx = std::move(tx), request = std::move(request)]() mutable {
      const std::string_view rest = std::string_view(request.url).substr(7);  // "http://"
      const auto slash = rest.find('/');
      httplib::Client client(std::string(rest.substr(0, slash)));
      // cpp-httplib opens its sockets inheritable; the web engine's helpers, started with the
      // window's descriptors, would otherwise keep the model's connection open after the turn.
      client.set_socket_options([](socket_t fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
      httplib::Request req;
      req.method = "POST";
      req.path = std::string(rest.substr(slash));
      for (const auto& h : request.headers) req.set_header(h.name, h.value);
      req.body = std::get<std::string>(request.body);
      req.response_handler = [&](const httplib::Response& r) {
        (void)tx.try_send(Msg{Msg::Kind::head, static_cast<std::uint16_t>(r.status),
                              r.get_header_value("Content-Type")});
        return true;
      };
      req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        return tx.try_send(Msg{Msg::Kind::chunk, 0, std::string(data, n)}) == rt::TrySend::sent;
      };
      httplib::Response res;
      httplib::Error error = httplib::Error::Success;
      if (client.send(req, res, error)) {
        (void)tx.try_send(Msg{Msg::Kind::end, 0, {}});
      } else {
        (void)tx.try_send(Msg{Msg::Kind::failed, 0, httplib::to_string(error)});
      }
    }).detach();
    auto head = co_await rx.recv();
    if (!head || head->kind != Msg::Kind::head) {
      co_return std::unexpected(
          tavro_ai::transport::Error{tavro_ai::transport::Error::Kind::Connect, "no connection"});
    }
    tavro_ai::transport::Response response;
    response.status = head->status;
    response.headers.push_back({"content-type", head->text});
    response.body = std::make_unique<StreamBody>(std::move(rx));
    co_return response;
  }
};

}  // namespace tavro::test
