// What one reply can cost a probe. For each answer engine, a reply of 8 MiB shaped to cost the
// most: as many cited and seen sources as fit, every one a page of its own on a host of its own
// or of the probed site, read into an answer and matched against the probed page the way a probe
// matches it. For the judge, an 8 MiB reply of answers read, and an answer of 8 MiB shaped against
// each pass of the sentence extraction ("Acme " and then only openers, only closers, half-made
// links, bare addresses) prepared the way a judgment prepares it. Each figure is the median of
// three runs beside the time a plain JSON read of the same text takes in the same run; the goal
// is under a second for each.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "jev/call.hpp"
#include "jev/sentences.hpp"
#include "visibility/ask.hpp"
#include "visibility/probe.hpp"
#include "visibility/services.hpp"

namespace {

namespace visibility = tavro_mox::visibility;
namespace jev = tavro_mox::jev;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReply = visibility::kReplyLimit;  // 8 MiB
constexpr int kRuns = 3;
constexpr std::string_view kPage = "https://acme.test/pricing";

template <class F>
double median_ms(F&& work) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    work();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// The i-th source: every third a page of the probed site, the others a page on a host of its own.
std::string source(std::size_t i) {
  return i % 3 == 0 ? fmt::format("https://acme.test/page/{}", i)
                    : fmt::format("https://host{}.test/page/{}", i, i);
}

// Items made by `item(i)`, joined by commas, until `budget` bytes are used; how many there are.
template <class F>
std::size_t fill(std::string& out, std::size_t budget, F&& item) {
  const std::size_t end = out.size() + budget;
  std::size_t n = 0;
  while (out.size() < end) {
    if (n > 0) out += ',';
    out += item(n++);
  }
  return n;
}

struct Shaped {
  std::string name;
  std::string text;
  std::string shape;
};

std::vector<std::pair<visibility::AnswerEngine, Shaped>> engine_replies() {
  std::vector<std::pair<visibility::AnswerEngine, Shaped>> out;
  const std::size_t half = kReply / 2 - 256;
  {
    std::string t = R"({"model":"m","output":[{"type":"web_search_call","action":{"sources":[)";
    const std::size_t seen = fill(t, half, [](std::size_t i) { return "\"" + source(i) + "\""; });
    t += R"(]}},{"type":"message","content":[{"type":"output_text","text":"Acme.","annotations":[)";
    const std::size_t cited = fill(t, half, [](std::size_t i) {
      return R"({"type":"url_citation","url":")" + source(i) + "\"}";
    });
    t += "]}]}]}";
    out.push_back({visibility::AnswerEngine::chatgpt,
                   {"ChatGPT", std::move(t), fmt::format("{} cited and {} seen", cited, seen)}});
  }
  {
    std::string t = R"({"model":"m","content":[{"type":"web_search_tool_result","content":[)";
    const std::size_t seen =
        fill(t, half, [](std::size_t i) { return R"({"url":")" + source(i) + "\"}"; });
    t += R"(]},{"type":"text","text":"Acme.","citations":[)";
    const std::size_t cited =
        fill(t, half, [](std::size_t i) { return R"({"url":")" + source(i) + "\"}"; });
    t += "]}]}";
    out.push_back({visibility::AnswerEngine::claude,
                   {"Claude", std::move(t), fmt::format("{} cited and {} seen", cited, seen)}});
  }
  {
    std::string t = R"({"model":"m","choices":[{"message":{"content":"Acme."}}],"citations":[)";
    const std::size_t cited = fill(t, half, [](std::size_t i) { return "\"" + source(i) + "\""; });
    t += R"(],"search_results":[)";
    const std::size_t seen =
        fill(t, half, [](std::size_t i) { return R"({"url":")" + source(i + 1) + "\"}"; });
    t += "]}";
    out.push_back({visibility::AnswerEngine::perplexity,
                   {"Perplexity", std::move(t), fmt::format("{} cited and {} seen", cited, seen)}});
  }
  {
    // Both shapes at once: search results for the recursive walk, and grounding chunks whose
    // redirect links are cited through supports.
    std::string t = R"({"model":"m","steps":[{"type":"model_output","content":[{"text":"Acme."}]},)"
                    R"({"type":"google_search_result","result":[)";
    const std::size_t walked = fill(t, kReply / 3, [](std::size_t i) {
      return R"({"type":"google_search_result","url":")" + source(i) + "\"}";
    });
    t += R"(]}],"candidates":[{"groundingMetadata":{"groundingChunks":[)";
    const std::size_t chunks = fill(t, kReply / 3, [](std::size_t i) {
      return fmt::format(
          R"({{"web":{{"uri":"https://vertexaisearch.cloud.google.com/grounding-api-redirect/{}",)"
          R"("title":"{}"}}}})",
          i, i % 3 == 0 ? std::string("acme.test") : fmt::format("host{}.test", i));
    });
    t += R"(],"groundingSupports":[{"groundingChunkIndices":[)";
    fill(t, kReply - t.size() - 64,
         [chunks](std::size_t i) { return std::to_string((i * 7919) % chunks); });
    t += "]}]}}]}";
    out.push_back({visibility::AnswerEngine::gemini,
                   {"Gemini", std::move(t),
                    fmt::format("{} search results and {} grounding chunks", walked, chunks)}});
  }
  return out;
}

// An answer of `prefix` and `unit` repeated to 8 MiB.
std::string answer_of(std::string_view prefix, std::string_view unit) {
  std::string out(prefix);
  while (out.size() + unit.size() <= kReply) out += unit;
  return out;
}

// One figure beside its baseline of the same run.
void print(std::string_view what, double ms, std::string_view baseline, double baseline_ms) {
  fmt::print("{}: {:.0f} ms ({} {:.0f} ms, ratio {:.1f}; goal < 1000 ms)\n", what, ms, baseline,
             baseline_ms, baseline_ms > 0 ? ms / baseline_ms : 0.0);
}

constexpr std::string_view kPlainRead = "plain JSON read of the same text";

}  // namespace

int main() {
  const std::vector<std::string> terms = {"Acme", "Acme Inc"};
  for (auto& [engine, reply] : engine_replies()) {
    const double plain = median_ms([&] { (void)nlohmann::json::parse(reply.text); });
    std::size_t cited = 0;
    const double read = median_ms([&] {
      auto answer = visibility::read_engine_reply(engine, 200, reply.text, kReply);
      if (!answer) throw std::runtime_error(reply.name + ": " + answer.error());
      visibility::EngineOutcome out;
      visibility::match_answer(out, std::move(*answer), kPage, terms);
      cited = out.result.cited_urls.size();
    });
    print(fmt::format("{}, {:.1f} MiB reply of {} (cited {}), read and matched", reply.name,
                      static_cast<double>(reply.text.size()) / (1 << 20), reply.shape, cited),
          read, kPlainRead, plain);
  }

  std::string judged = R"({"usage":{"input_tokens":7},"answers":{)";
  const std::size_t answers = fill(judged, kReply - 64, [](std::size_t i) {
    return fmt::format(R"("q{}":{{"type":"score","score":3,"confidence":0.5}})", i);
  });
  judged += "}}";
  const double plain = median_ms([&] { (void)nlohmann::json::parse(judged); });
  const double read = median_ms([&] {
    if (!jev::read_reply(200, judged)) throw std::runtime_error("the judge's reply was refused");
  });
  print(fmt::format("judge, {:.1f} MiB reply of {} answers, read",
                    static_cast<double>(judged.size()) / (1 << 20), answers),
        read, kPlainRead, plain);

  const struct {
    const char* name;
    std::string_view unit;
  } shapes[] = {
      {"openers \"[\"", "["},
      {"openers \"\u3010\"", "\u3010"},
      {"half links \"[a](\"", "[a]("},
      {"closers \".\"", "."},
      {"closers \".)\"", ".)"},
      {"bare addresses", "http://a "},
      {"short sentences", "Acme is a tool for teams. "},
  };
  double worst = 0;
  for (const auto& shape : shapes) {
    const std::string answer = answer_of("Acme ", shape.unit);
    // The same answer as the judge's state carries it, written as JSON.
    const double written = median_ms([&] { (void)nlohmann::json(answer).dump(); });
    const double prepared = median_ms([&] {
      (void)jev::judge_text(answer);
      (void)jev::select_sentences(jev::answer_sentences(answer), terms);
    });
    worst = std::max(worst, prepared);
    print(fmt::format("judge, 8 MiB answer of {} prepared", shape.name), prepared,
          "writing it as a JSON string", written);
  }
  fmt::print("judge, slowest 8 MiB answer prepared: {:.0f} ms (goal < 1000 ms)\n", worst);
  return 0;
}
