#pragma once

// One loopback server standing in for the four answer engines, each on the path its requests
// take: OpenAI Responses ("/v1/responses") and Anthropic Messages ("/v1/messages") behind
// `base()`, Perplexity chat completions and Gemini interactions at their endpoint settings. Each
// engine answers what the suite scripts: a vendor-shaped answer (`answer_body`: the reply as that
// vendor sends it, with its own citation form), a vendor error, an HTML error page, a body that
// is not JSON, or a reply whose body never ends until the suite releases it.
//
//   AnswerEngines engines;
//   engines.reply("claude", engines.answer("claude", {.text = "…", .cited = {…}}));
//   services.bases = {engines.base(), engines.base()};

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.hpp"

namespace tavro_mox::testing {

// What an engine answers: its model, text, and the sources it cites and those its search saw.
struct EngineReply {
  std::string model = "fake-model";
  std::string text;
  std::vector<std::string> cited;
  std::vector<std::string> seen;
};

// The reply body of `engine` ("chatgpt", "claude", "perplexity", "gemini") in its vendor's
// shape.
[[nodiscard]] std::string answer_body(std::string_view engine, const EngineReply& reply);

// A JSON reply of `status`.
[[nodiscard]] Reply json_reply(std::string body, int status = 200);
// The vendors' error object: {"error": {"message", "type"}} with `status`.
[[nodiscard]] Reply vendor_error(int status, std::string message);
// A proxy's HTML error page of `status`, `chars` characters long.
[[nodiscard]] Reply html_error(int status, std::size_t chars = 5'000);
// `count` distinct addresses on `host`.
[[nodiscard]] std::vector<std::string> many_urls(std::size_t count, std::string_view host);

// The TypeSafe judge's reply to the probe's questions: coverage 3.0, stance "recommended", every
// sentence about the brand, and contradicted by the page when it holds `contradicted`, else
// supported.
[[nodiscard]] Reply judge_reply(const Seen& seen, std::string_view contradicted);

class AnswerEngines {
 public:
  AnswerEngines();
  ~AnswerEngines();
  AnswerEngines(const AnswerEngines&) = delete;
  AnswerEngines& operator=(const AnswerEngines&) = delete;

  // Every request of `engine` gets `reply` from now on.
  void reply(std::string_view engine, Reply reply);
  // `answer_body` as a 200 JSON reply.
  void answer(std::string_view engine, const EngineReply& reply);
  // A reply whose headers and first bytes go out and whose body then waits until `release`.
  [[nodiscard]] Reply never_finishing();
  // Blocks until a never-finishing reply has sent its first bytes.
  void wait_until_hanging();
  // Lets every never-finishing reply end (the destructor does it too).
  void release();

  // "http://engines.test:{port}": the OpenAI and Anthropic base address.
  [[nodiscard]] std::string base() const;
  [[nodiscard]] std::string perplexity_endpoint() const;
  [[nodiscard]] std::string gemini_endpoint() const;
  // The requests `engine` received.
  [[nodiscard]] std::vector<Seen> requests(std::string_view engine) const;

  TestServer server;

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hanging = false;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace tavro_mox::testing
