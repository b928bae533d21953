#pragma once

// What the AI client's pure suites run against: a virtual clock (sleeps advance it at once and
// are recorded, so nothing really waits), a scripted transport that records every request, and
// small tools.
//
//   auto clock = std::make_shared<ManualClock>();
//   auto wire = std::make_shared<ScriptedTransport>(clock);
//   wire->reply(json_reply(200, R"({"choices": ...})"));
//   Ai ai = Ai::builder().transport(wire).clock(clock).key(Provider::OpenAi, "k").build();
//   auto reply = run(chat::ask(Chat(ai), "hi"));

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/rt/runtime.hpp"
#include "tavro_ai/clock.hpp"
#include "tavro_ai/json.hpp"
#include "tavro_ai/tool.hpp"
#include "tavro_ai/transport.hpp"

namespace tavro_ai::testing {

namespace tp = tavro_ai::transport;

inline tavro::rt::Runtime& runtime() {
  static tavro::rt::Runtime rt(2, 4);
  return rt;
}

template <class T>
T run(tavro::rt::Task<T> task) {
  return tavro::rt::block_on(runtime(), std::move(task));
}

// Time stands still until someone sleeps; a sleep moves it on by exactly its length.
class ManualClock final : public Clock {
 public:
  Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  rt::Task<void> sleep(Duration d) const override {
    if (on_sleep) on_sleep(d);
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      now_ += d;
    }
    co_return;
  }
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Seconds since the clock started.
  double elapsed() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(now_ - start()).count();
  }
  static Instant start() { return Instant(std::chrono::hours(1)); }

  // Called at the start of every sleep, before time moves.
  std::function<void(Duration)> on_sleep;

 private:
  mutable std::mutex mutex_;
  mutable Instant now_ = start();
  mutable std::vector<Duration> sleeps_;
};

// A body delivered in the given pieces.
class PiecesBody final : public tp::Body {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  rt::Task<std::expected<std::optional<std::string>, tp::Error>> next() override {
    if (pieces_.empty()) co_return std::nullopt;
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    co_return piece;
  }

 private:
  std::deque<std::string> pieces_;
};

// One scripted outcome of a send.
struct Outcome {
  std::uint16_t status = 200;
  std::vector<tp::Header> headers;
  std::vector<std::string> pieces;
  std::optional<tp::Error> failure;
};

// A list argument of the reply builders. A braced list of one JSON value, `{item}`, is that value
// itself for clang and a one-element array for g++ (nlohmann's initialiser-list ambiguity), so
// builders pass their list arguments through this to mean the same thing under both.
inline Json as_list(Json items) {
  return items.is_array() ? items : Json::array({std::move(items)});
}

inline Outcome json_reply(std::uint16_t status, std::string body) {
  return Outcome{status, {{"content-type", "application/json"}}, {std::move(body)}, {}};
}
inline Outcome json_reply(std::uint16_t status, const char* body) {
  return json_reply(status, std::string(body));
}
inline Outcome json_reply(std::uint16_t status, const Json& body) {
  return json_reply(status, json::compact(body));
}
inline Outcome failure(tp::Error::Kind kind, std::string text) {
  return Outcome{0, {}, {}, tp::Error{kind, std::move(text)}};
}

// A request as the transport received it.
struct Sent {
  tp::Request request;  // with its body read out into `body`
  std::string body;
  bool streamed = false;
  double at = 0;  // the clock's elapsed seconds

  Json json() const { return parse_json(body).value(); }
  std::string header(std::string_view name) const {
    return std::string(request.header_value(name).value_or(""));
  }
};

// Plays outcomes in order, the last one played again once the script runs out.
class ScriptedTransport final : public tp::Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ManualClock> clock = nullptr)
      : clock_(std::move(clock)) {}

  ScriptedTransport& reply(Outcome outcome) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(outcome));
    return *this;
  }

  rt::Task<std::expected<tp::Response, tp::Error>> send(tp::Request request) override {
    Sent sent;
    if (auto* bytes = std::get_if<std::string>(&request.body)) {
      sent.body = *bytes;
    } else {
      sent.streamed = true;
      auto& once = std::get<tp::OnceBody>(request.body);
      while (auto piece = once()) sent.body.append(*piece);
      request.body = std::string();
    }
    sent.request = std::move(request);
    sent.at = clock_ ? clock_->elapsed() : 0;
    Outcome outcome;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(sent));
      if (!script_.empty()) {
        last_ = std::move(script_.front());
        script_.pop_front();
      }
      outcome = last_;
    }
    if (outcome.failure) co_return std::unexpected(std::move(*outcome.failure));
    tp::Response response;
    response.status = outcome.status;
    response.headers = std::move(outcome.headers);
    response.body = std::make_unique<PiecesBody>(std::move(outcome.pieces));
    co_return response;
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_) {
      Sent copy;
      copy.request = s.request.duplicate().value();
      copy.body = s.body;
      copy.streamed = s.streamed;
      copy.at = s.at;
      out.push_back(std::move(copy));
    }
    return out;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mutex_;
  std::deque<Outcome> script_;
  Outcome last_ = json_reply(500, "{\"error\":{\"message\":\"nothing scripted\"}}");
  std::vector<Sent> sent_;
};

// A tool that answers with a fixed text (or fails), and records the arguments of each call.
class StubTool final : public Tool {
 public:
  StubTool(std::string name, std::string answer, bool from_code = false)
      : name_(std::move(name)), answer_(std::move(answer)), from_code_(from_code) {}

  static std::shared_ptr<StubTool> failing(std::string name, Error error) {
    auto t = std::make_shared<StubTool>(std::move(name), "");
    t->error_ = std::move(error);
    return t;
  }

  std::string name() const override { return name_; }
  std::string description() const override { return "The " + name_ + " tool."; }
  Json parameters() const override {
    return {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};
  }
  rt::Task<Result<std::string>> call(Json arguments) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(arguments);
    }
    if (error_) co_return std::unexpected(*error_);
    co_return answer_;
  }
  bool callable_from_code() const override { return from_code_; }

  std::vector<Json> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string name_;
  std::string answer_;
  bool from_code_;
  std::optional<Error> error_;
  mutable std::mutex mutex_;
  std::vector<Json> calls_;
};

}  // namespace tavro_ai::testing
