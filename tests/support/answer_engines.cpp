/*
 * Builds vendor-shaped replies from one plain `EngineReply` and serves them from a single loopback
 * server, where the path alone tells the engines apart. `answer` turns the reply into a body
 * through `answer_body` and hands it to `reply`, which sets the route; `requests` later filters
 * the server's log by that same path. Replies that must hang share one gate with the object: the
 * server side marks it as hanging and waits, while the suite waits for that mark and then calls
 * `release`. Both gate flags only ever go from false to true, so an object serves one hang and
 * release cycle.
 */
#include "support/answer_engines.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "web/http/guard.hpp"

namespace tavro_mox::testing {

namespace {

using nlohmann::json;

constexpr std::string_view kHost = "engines.test";

// Routing and the filter in `requests` both rely on these paths being distinct. An unknown name
// throws, so a misspelt engine fails at once instead of setting a route nobody asks for.
std::string path_of(std::string_view engine) {
  if (engine == "chatgpt") return "/v1/responses";
  if (engine == "claude") return "/v1/messages";
  if (engine == "perplexity") return "/perplexity/chat/completions";
  if (engine == "gemini") return "/gemini/v1beta/interactions";
  throw std::invalid_argument("no such engine: " + std::string(engine));
}

// OpenAI Responses: a web_search_call with its sources, then the message whose output_text
// carries url_citation annotations.
json openai(const EngineReply& r) {
  json sources = json::array();
  for (const auto& url : r.seen) sources.push_back({{"type", "url"}, {"url", url}});
  json annotations = json::array();
  // Gives each citation its own one-character range: two cited addresses get 0 to 1 and 1 to 2.
  // The ranges are not tied to the length of `r.text`.
  std::size_t at = 0;
  for (const auto& url : r.cited) {
    annotations.push_back({{"type", "url_citation"},
                           {"start_index", at},
                           {"end_index", at + 1},
                           {"url", url},
                           {"title", "Source"}});
    ++at;
  }
  return {{"id", "resp_1"},
          {"object", "response"},
          {"model", r.model},
          {"status", "completed"},
          {"error", nullptr},
          {"output",
           json::array({{{"type", "web_search_call"},
                         {"id", "ws_1"},
                         {"status", "completed"},
                         {"action", {{"type", "search"}, {"query", "q"}, {"sources", sources}}}},
                        {{"type", "message"},
                         {"id", "msg_1"},
                         {"role", "assistant"},
                         {"content", json::array({{{"type", "output_text"},
                                                   {"text", r.text},
                                                   {"annotations", annotations}}})}}})},
          {"usage", {{"input_tokens", 120}, {"output_tokens", 80}}}};
}

// Anthropic Messages: a server_tool_use block, its web_search_tool_result, then text blocks with
// web_search_result_location citations.
json claude(const EngineReply& r) {
  json results = json::array();
  for (const auto& url : r.seen) {
    results.push_back({{"type", "web_search_result"}, {"url", url}, {"title", "Result"}});
  }
  // Cited addresses go only here and seen ones only into `results`, so an address that should
  // appear in both has to be in both lists of the reply.
  json citations = json::array();
  for (const auto& url : r.cited) {
    citations.push_back(
        {{"type", "web_search_result_location"}, {"url", url}, {"cited_text", "..."}});
  }
  return {
      {"id", "msg_1"},
      {"type", "message"},
      {"role", "assistant"},
      {"model", r.model},
      {"stop_reason", "end_turn"},
      {"content", json::array({{{"type", "server_tool_use"},
                                {"id", "srvtoolu_1"},
                                {"name", "web_search"},
                                {"input", {{"query", "q"}}}},
                               {{"type", "web_search_tool_result"},
                                {"tool_use_id", "srvtoolu_1"},
                                {"content", results}},
                               {{"type", "text"}, {"text", r.text}, {"citations", citations}}})},
      {"usage", {{"input_tokens", 100}, {"output_tokens", 50}}}};
}

// Perplexity chat completions: the answer in choices, the cited addresses in "citations" and
// what the search found in "search_results".
json perplexity(const EngineReply& r) {
  // Results are objects with a title, whereas `citations` below is the bare list of address
  // strings.
  json results = json::array();
  for (const auto& url : r.seen) results.push_back({{"title", "Result"}, {"url", url}});
  return {{"id", "pplx-1"},
          {"model", r.model},
          {"object", "chat.completion"},
          {"choices", json::array({{{"index", 0},
                                    {"finish_reason", "stop"},
                                    {"message", {{"role", "assistant"}, {"content", r.text}}}}})},
          {"citations", r.cited},
          {"search_results", results}};
}

// Gemini: the candidates shape with grounding chunks (the seen sources, then the cited ones) and
// supports pointing at the cited chunks.
json gemini(const EngineReply& r) {
  json chunks = json::array();
  json supports = json::array();
  for (const auto& url : r.seen) chunks.push_back({{"web", {{"uri", url}, {"title", "Result"}}}});
  for (const auto& url : r.cited) {
    // `chunks.size()` is read before the push below, so it is the index of the chunk about to be
    // added. With two seen and two cited addresses the supports point at 2 and 3. Swapping the two
    // statements would shift each index by one.
    supports.push_back(
        {{"segment", {{"text", "..."}}}, {"groundingChunkIndices", json::array({chunks.size()})}});
    chunks.push_back({{"web", {{"uri", url}, {"title", "Source"}}}});
  }
  return {
      {"model", r.model},
      {"candidates",
       json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", r.text}}})}}},
                     {"finishReason", "STOP"},
                     {"groundingMetadata",
                      {{"webSearchQueries", json::array({"q"})},
                       {"groundingChunks", chunks},
                       {"groundingSupports", supports}}}}})}};
}

}  // namespace

std::string answer_body(std::string_view engine, const EngineReply& reply) {
  if (engine == "chatgpt") return openai(reply).dump();
  if (engine == "claude") return claude(reply).dump();
  if (engine == "perplexity") return perplexity(reply).dump();
  if (engine == "gemini") return gemini(reply).dump();
  throw std::invalid_argument("no such engine: " + std::string(engine));
}

Reply json_reply(std::string body, int status) {
  return Reply{
      .status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}

Reply vendor_error(int status, std::string message) {
  return json_reply(
      json{{"error", {{"message", std::move(message)}, {"type", "invalid_request_error"}}}}.dump(),
      status);
}

Reply html_error(int status, std::size_t chars) {
  // The title says "Bad Gateway" whatever the status; only the number changes.
  std::string page = fmt::format("<html><head><title>{} Bad Gateway</title></head><body>", status);
  while (page.size() < chars) page += "<p>upstream unavailable</p>";
  // The loop may overshoot, so the page is cut to exactly `chars`, even in the middle of a tag. A
  // small value cuts the opening itself: 10 leaves "<html><hea".
  page.resize(chars);
  return Reply{.status = status, .headers = {{"content-type", "text/html"}}, .body = page};
}

std::vector<std::string> many_urls(std::size_t count, std::string_view host) {
  std::vector<std::string> urls;
  // Numbering starts at 0, so two addresses on a.test end in /page/0 and /page/1, and a count of 0
  // gives an empty list.
  for (std::size_t i = 0; i < count; ++i)
    urls.push_back(fmt::format("https://{}/page/{}", host, i));
  return urls;
}

Reply judge_reply(const Seen& seen, std::string_view contradicted) {
  const json body = json::parse(seen.body);
  json answers = json::object();
  // Answers only the ids asked for, each in the form its kind of question needs. An id that
  // matches no branch gets no entry in the reply.
  for (const auto& [id, q] : body["questions"].items()) {
    if (id == "coverage") {
      answers[id] = {{"type", "score"}, {"score", 3.0}, {"confidence", 0.8}};
    } else if (id == "stance") {
      answers[id] = {{"type", "choice"}, {"choice", "recommended"}, {"confidence", 0.9}};
    } else if (id.starts_with("about_")) {
      answers[id] = {{"type", "noul"}, {"noul", 0.9}, {"confidence", 0.9}};
    } else if (id.starts_with("relation_")) {
      // The suffix links a question to its sentence: "relation_3" is judged on `sentences["s3"]`,
      // which the request must therefore carry.
      const std::string k = id.substr(std::string_view("relation_").size());
      const std::string sentence = body["state"]["answer"]["sentences"]["s" + k];
      // The match is a plain, case-sensitive substring search. An empty `contradicted` is found in
      // every sentence and so turns all relations into "contradicts".
      const bool wrong = sentence.find(contradicted) != std::string::npos;
      answers[id] = {
          {"type", "choice"}, {"choice", wrong ? "contradicts" : "supports"}, {"confidence", 0.8}};
    }
  }
  return json_reply(json{{"answers", answers}}.dump());
}

AnswerEngines::AnswerEngines() {
  map_to_loopback(std::string(kHost));
  web::http::stand_in_for_outside_service(kHost);
}

// Runs before the members are destroyed, so a reply still waiting at the gate is let go while the
// server exists. Otherwise its callback would wait on with nobody left to wake it.
AnswerEngines::~AnswerEngines() {
  release();
}

void AnswerEngines::reply(std::string_view engine, Reply reply) {
  server.route(path_of(engine), std::move(reply));
}

void AnswerEngines::answer(std::string_view engine, const EngineReply& reply) {
  // `this->` is needed because the parameter `reply` hides the method of that name.
  this->reply(engine, json_reply(answer_body(engine, reply)));
}

Reply AnswerEngines::never_finishing() {
  // The 4,098 bytes make five chunks of at most 1,024. JSON allows leading spaces, so once
  // released the whole body still parses as an empty object.
  Reply r = json_reply(std::string(4'096, ' ') + "{}");
  r.chunked = true;
  r.chunk_size = 1'024;
  // The callback holds its own shared pointer to the gate, so the mutex and condition stay valid
  // for as long as the reply does, wherever it is copied.
  r.before_chunk = [gate = gate_](std::size_t) {
    std::unique_lock lock(gate->mutex);
    gate->hanging = true;
    gate->changed.notify_all();
    // Waiting gives up the mutex, which lets `release` take it. Once `released` is set, later
    // chunks pass without blocking.
    gate->changed.wait(lock, [&] { return gate->released; });
  };
  return r;
}

void AnswerEngines::wait_until_hanging() {
  std::unique_lock lock(gate_->mutex);
  // There is no timeout, so a request for a never-finishing reply must be under way. `hanging` is
  // not reset, so after the first hang this returns at once.
  gate_->changed.wait(lock, [&] { return gate_->hanging; });
}

void AnswerEngines::release() {
  std::lock_guard lock(gate_->mutex);
  // Stays set, so replies made by `never_finishing` after this call don't hang either. Calling it
  // again, as the destructor does, changes nothing.
  gate_->released = true;
  gate_->changed.notify_all();
}

std::string AnswerEngines::base() const {
  return fmt::format("http://{}:{}", kHost, server.port());
}

std::string AnswerEngines::perplexity_endpoint() const {
  return server.url_on(kHost, path_of("perplexity"));
}

std::string AnswerEngines::gemini_endpoint() const {
  return server.url_on(kHost, path_of("gemini"));
}

std::vector<Seen> AnswerEngines::requests(std::string_view engine) const {
  std::vector<Seen> out;
  const std::string path = path_of(engine);
  for (Seen& s : server.requests()) {
    // Compares the whole path, so a request to a longer or different address under the same prefix
    // is not counted.
    if (s.path == path) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tavro_mox::testing
