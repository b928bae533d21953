/*
 * Turns a page and a list of engine answers into one judgment per answer. judge_answer prepares
 * the texts off the runtime, starts a coverage request for a readable page and a stance request
 * per answer, and waits for them together. The outcomes come back as a variant list and are
 * matched to their answers by position, since a job may leave no value. combine then derives
 * diagnosis, fidelity and error text for an answer, and summarize words the result. Question ids
 * and sentence keys are built from the same index on the asking and the reading side, so both must
 * change together.
 */
#include "jev/judgment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "jev/call.hpp"
#include "jev/fan_out.hpp"
#include "jev/letters.hpp"
#include "jev/sentences.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::jev {

namespace {

using nlohmann::json;
using records::Claim;
using records::Diagnosis;
using records::Fidelity;
using records::Judgment;

// Sent inside the `answer` object of the state. It names the `text` and `sentences` keys that
// judge_answer fills, so renaming those keys means changing this sentence too.
constexpr std::string_view kAnswerNote =
    "An AI answer engine's reply to `query`. `text` is the whole reply; `sentences` are the "
    "sentences to judge one by one.";
// A contradiction at or above this confidence makes the fidelity misrepresented; a weaker one
// leaves it uncertain. Exactly 0.6 counts as misrepresented.
constexpr double kMisrepresentedConfidence = 0.6;
// Below this the stance is still stored in the judgment but left out of the summary.
constexpr double kStanceShownConfidence = 0.5;
// A sentence whose `about` answer is below this yields no claim; exactly 0.5 passes.
constexpr double kAboutThreshold = 0.5;

// What each coverage score from 0 to 4 means.
constexpr std::array<std::string_view, 5> kCoverageCriteria = {
    "The page does not address the subject of the question at all.",
    "The page is on the subject of the question but does not answer the question asked; a "
    "reader learns nothing that settles it.",
    "The page answers part of the question, or answers it only in passing; a reader would need "
    "another source to be satisfied.",
    "The page answers the question directly, but briefly or without the specifics the question "
    "calls for (numbers, steps, names, comparisons, conditions).",
    "The page answers the question directly and completely, with the specifics a reader would "
    "want; nothing further is needed.",
};

json coverage_criteria() {
  json criteria = json::array();
  // The array index is the score a text stands for, so the order of kCoverageCriteria must stay
  // lowest to highest.
  for (const std::string_view text : kCoverageCriteria) criteria.push_back(std::string(text));
  return criteria;
}

// The criteria keys are the words that come back as the choice. stance_text compares against them
// literally, so a renamed key would silently lose its sentence in the summary.
json stance_question() {
  return {{"type", "choice"},
          {"instructions",
           "Taking the whole reply in `answer.text`, how does it position the brand \u2014 the "
           "site `brand.site` or any name in `brand.names`?"},
          {"criteria",
           {{"recommended",
             "The reply recommends the brand or its page: names it as the best or a top pick, "
             "or tells the reader to use, buy or read it."},
            {"listed",
             "The reply includes the brand as one option among several without singling it out "
             "for or against."},
            {"neutral",
             "The reply refers to the brand or its page only as a source or for a fact, without "
             "evaluating it."},
            {"discouraged",
             "The reply advises against the brand, criticises it, or names a competitor as "
             "better than it."},
            {"absent", "The reply does not refer to the brand or its page at all."}}}};
}

// Answered with a number rather than a word; judge_stance compares it with kAboutThreshold to
// decide whether the sentence counts as a claim at all.
json about_question(const std::string& path) {
  return {{"type", "noul"},
          {"instructions",
           fmt::format("Is the sentence at `{}` a statement about the site `brand.site`, about "
                       "one of the names in `brand.names`, or about what the page in `page` says?",
                       path)},
          {"criteria",
           {{"true",
             "The sentence describes, recommends, quotes, characterizes or attributes something "
             "to the site, the brand, or the page's content."},
            {"false",
             "The sentence is about a different source, product or company; is a general "
             "statement not tied to the brand or the page; or is not a statement at all (a "
             "question, a heading, a transition)."}}}};
}

// Three of these keys steer later code: `not_a_claim` makes judge_stance drop the sentence, while
// combine looks for `contradicts` and `supports`. `says_nothing` is kept as a claim and counts
// toward unsupported when nothing else is found.
json relation_question(const std::string& path) {
  return {{"type", "choice"},
          {"instructions",
           fmt::format("How does the page text in `page.text` relate to the statement at `{}`? "
                       "Compare the statement with what the page actually says, not with what is "
                       "plausible.",
                       path)},
          {"criteria",
           {{"supports", "The page states this, or directly implies it is true."},
            {"contradicts",
             "The page states the opposite, or gives facts incompatible with the statement: a "
             "different number, date, price, name, availability or conclusion."},
            {"says_nothing",
             "The page does not address what the statement asserts, so the page can neither "
             "confirm nor deny it."},
            {"not_a_claim",
             "The sentence makes no checkable factual statement about the page: an opinion, a "
             "general recommendation, a transition or a question."}}}};
}

// Must match the state built in judge_answer, where sentence k is stored under the key "s{k}": for
// k = 0 the path is answer.sentences.s0.
std::string sentence_path(std::size_t k) {
  return fmt::format("answer.sentences.s{}", k);
}

// One judge job's value: the coverage outcome, or one answer's stance outcome.
struct StancePart {
  // Carried with the outcome because fan_out skips jobs that ended without a value, so an index in
  // its result does not identify the answer.
  std::size_t position = 0;
  std::expected<StanceResult, std::string> outcome;
};
using JudgePart = std::variant<std::expected<Coverage, std::string>, StancePart>;

// Wraps the outcome in the shared variant so that coverage and stance jobs fit in one fan_out list
// and run side by side.
tavro::rt::Task<JudgePart> coverage_job(JevConfig config, json state, std::uint64_t timeout) {
  co_return JudgePart(co_await judge_coverage(std::move(config), std::move(state), timeout));
}

tavro::rt::Task<JudgePart> stance_job(std::vector<std::string> sentences, JevConfig config,
                                      json state, std::size_t position, std::uint64_t timeout) {
  auto outcome = co_await judge_stance(std::move(sentences), std::move(config), std::move(state),
                                       position, timeout);
  co_return JudgePart(StancePart{position, std::move(outcome)});
}

std::string coverage_text(double score) {
  std::string_view phrase;
  // The band edges lie halfway between whole scores, so 1.4 reads as "no answer" and 1.5 as
  // "answers part of it". The edges 1.5 and 2.5 are also the diagnosis limits in combine; moving
  // them in one place only would let the wording disagree with the diagnosis.
  if (score < 0) {
    phrase = "not judged";
  } else if (score < 0.5) {
    phrase = "does not address the question";
  } else if (score < 1.5) {
    phrase = "on the subject, but no answer";
  } else if (score < 2.5) {
    phrase = "answers part of it";
  } else if (score < 3.5) {
    phrase = "answers it, without the specifics";
  } else {
    phrase = "answers it completely";
  }
  // The negative marker for a missing score is raised to zero here, so -1 prints as 0.0/4 after
  // "not judged".
  return fmt::format("{} ({:.1f}/4)", phrase, std::max(score, 0.0));
}

// Yields a clause without a full stop, as summarize embeds it in a longer sentence. A word outside
// the five handled here gives an empty string, which summarize takes to mean that there is nothing
// to say about fidelity.
std::string fidelity_text(const Judgment& j, std::string_view engine) {
  const std::string_view word = j.fidelity.word();
  if (word == "no_claims") return fmt::format("{} says nothing specific about the page", engine);
  if (word == "uncertain") {
    return fmt::format("one thing {} says may not match the page \u2014 read the claims", engine);
  }
  if (word == "faithful")
    return fmt::format("what {} says about the page matches the page", engine);
  if (word == "unsupported") {
    return fmt::format("{} attributes things to the page that the page does not say", engine);
  }
  if (word == "misrepresented") {
    const Claim* claim = strongest_contradiction(j.claims);
    // combine sets this word when a contradicting claim exists, but summarize can be called with
    // other judgments, so a null claim is rendered as empty quotes.
    return fmt::format("{} misstates the page: \u00AB{}\u00BB", engine,
                       claim != nullptr ? claim->text : std::string());
  }
  return {};
}

std::string stance_text(const Judgment& j, std::string_view engine) {
  // Written as a negated comparison so that a NaN confidence also counts as too low. Past this
  // check, `absent` and an unset stance still produce no text.
  if (!(j.stance_confidence >= kStanceShownConfidence)) return {};
  const std::string_view word = j.stance.word();
  if (word == "recommended") return fmt::format("{} recommends the brand", engine);
  if (word == "listed")
    return fmt::format("{} lists the brand as one option among several", engine);
  if (word == "neutral")
    return fmt::format("{} refers to the brand neutrally, as a source", engine);
  if (word == "discouraged") return fmt::format("{} advises against the brand", engine);
  return {};
}

}  // namespace

json coverage_question() {
  return {{std::string(kCoverageId),
           {{"type", "score"},
            {"instructions",
             "How completely does the page text in `page.text` (a page titled `page.title`) "
             "answer the question in `query`? Judge only what the text says. Ignore whether the "
             "site is well known, how it is written, and how long it is."},
            {"criteria", coverage_criteria()}}}};
}

// Both questions about a sentence travel in one request, so the relation is asked before it is
// known whether the sentence concerns the brand; judge_stance discards the surplus. Two sentences
// make five questions, none makes just the stance question.
json stance_questions(std::size_t sentences) {
  json questions = json::object();
  questions["stance"] = stance_question();
  for (std::size_t k = 0; k < sentences; ++k) {
    questions[fmt::format("about_{}", k)] = about_question(sentence_path(k));
    questions[fmt::format("relation_{}", k)] = relation_question(sentence_path(k));
  }
  return questions;
}

tavro::rt::Task<std::expected<Coverage, std::string>> judge_coverage(JevConfig config, json state,
                                                                     std::uint64_t timeout) {
  auto questions = coverage_question();
  auto answers = co_await ask(std::move(config), std::move(state), std::move(questions), timeout);
  if (!answers) co_return std::unexpected(std::move(answers.error()));
  const auto it = answers->find(std::string(kCoverageId));
  // The kind is checked before the number is read, so an answer of another kind is reported as
  // missing coverage instead of passing for a score.
  if (it == answers->end() || it->second.kind != AnswerKind::score) {
    co_return std::unexpected(std::string(kNoCoverage));
  }
  co_return Coverage{it->second.number, it->second.confidence};
}

tavro::rt::Task<std::expected<StanceResult, std::string>> judge_stance(
    std::vector<std::string> sentences, JevConfig config, json state, std::size_t position,
    std::uint64_t timeout) {
  auto questions = stance_questions(sentences.size());
  auto answers = co_await ask(std::move(config), std::move(state), std::move(questions), timeout);
  if (!answers) co_return std::unexpected(std::move(answers.error()));
  StanceResult result;
  result.position = position;
  // A missing or mistyped stance is not a failure: the stance stays empty with confidence 0, and
  // the claims below are still collected.
  if (auto it = answers->find("stance");
      it != answers->end() && it->second.kind == AnswerKind::choice) {
    result.stance = it->second.choice;
    result.stance_confidence = it->second.confidence;
  }
  // The same k selects both answers and the sentence text, which is why the sentences passed in
  // must be in the order used to build the state. A missing or mistyped answer skips that sentence
  // and leaves the rest intact.
  for (std::size_t k = 0; k < sentences.size(); ++k) {
    const auto about = answers->find(fmt::format("about_{}", k));
    if (about == answers->end() || about->second.kind != AnswerKind::noul
        || about->second.number < kAboutThreshold) {
      continue;
    }
    const auto relation = answers->find(fmt::format("relation_{}", k));
    if (relation == answers->end() || relation->second.kind != AnswerKind::choice
        || relation->second.choice == "not_a_claim") {
      continue;
    }
    result.claims.push_back(
        Claim{sentences[k], tavro::codec::OpenEnum<records::Relation>(relation->second.choice),
              relation->second.confidence});
  }
  co_return result;
}

// Negative doubles have the sign bit set, and their raw bits grow with magnitude. Flipping the
// other 63 bits reverses that order while the key stays negative. For example, -0.0 becomes -1 and
// +0.0 stays 0, so -0.0 sorts just below +0.0.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// The result points into `claims`, so it is valid only while that vector lives and is not changed.
const Claim* strongest_contradiction(const std::vector<Claim>& claims) {
  const Claim* best = nullptr;
  for (const Claim& claim : claims) {
    if (claim.relation.word() != "contradicts") continue;
    // Comparing keys gives NaN a fixed place too, where a plain comparison would be false both
    // ways. Using >= lets a later equal claim win: with contradictions at 0.7, 0.9 and 0.9, the
    // third is returned.
    if (best == nullptr || total_order_key(claim.confidence) >= total_order_key(best->confidence)) {
      best = &claim;
    }
  }
  return best;
}

std::string summarize(const Judgment& j, const JudgedAnswer& answer) {
  const std::string_view engine = answer.engine;
  const std::string coverage = coverage_text(j.coverage);
  const std::string fidelity = fidelity_text(j, engine);
  const std::string stance = stance_text(j, engine);
  // Covers an answer that mentions the site without citing it. The leading space lets it follow
  // the three "Not cited" sentences directly; when empty it adds nothing.
  const std::string named = answer.cited_or_mentioned && !answer.cited && !fidelity.empty()
                                ? fmt::format(" Named without a link; {}.", fidelity)
                                : std::string();
  std::string out;
  if (j.diagnosis == Diagnosis::cited) {
    out = fidelity.empty() ? std::string("Cited.") : fmt::format("Cited, and {}.", fidelity);
  } else if (j.diagnosis == Diagnosis::authority) {
    out = fmt::format(
        "Not cited although the page {}. {} chose other sources: an authority and distribution "
        "problem, not a content problem.{}",
        coverage, engine, named);
  } else if (j.diagnosis == Diagnosis::partial) {
    out = fmt::format(
        "Not cited, and the page only {}. Complete the answer before expecting a citation.{}",
        coverage, named);
  } else if (j.diagnosis == Diagnosis::content) {
    out = fmt::format(
        "Not cited, and the page {}. Make the page answer the question, or probe a question it "
        "does answer.{}",
        coverage, named);
  } else {
    // Reads the joined error text, so combine has to fill `error` before it calls summarize.
    out = j.error.empty() ? std::string("Not judged.")
                          : capitalize_first(fmt::format("not judged: {}", j.error));
  }
  // Added for any diagnosis, even "not judged", because the stance comes from its own request and
  // can succeed when the page or the coverage failed.
  if (!stance.empty()) {
    out += ' ';
    out += capitalize_first(stance + ".");
  }
  return out;
}

Judgment combine(std::string_view model, const JudgedAnswer& answer, std::string_view page_error,
                 const std::expected<Coverage, std::string>& coverage,
                 const std::expected<StanceResult, std::string>* stance, bool selected) {
  Judgment j;
  j.model = std::string(model);
  // Marks the absence of a score. Zero would not do, as it is a real result meaning the page is
  // off the subject.
  j.coverage = -1;
  std::vector<std::string> errors;
  bool scored = false;
  // The page failure takes precedence: without a page no coverage job is started, and `coverage`
  // then holds just the "not judged" placeholder, which would add nothing to the error.
  if (!page_error.empty()) {
    errors.emplace_back(page_error);
  } else if (!coverage) {
    errors.push_back(coverage.error());
  } else {
    j.coverage = coverage->score;
    j.coverage_confidence = coverage->confidence;
    scored = true;
  }
  // A citation settles the diagnosis whatever the score, so a cited page with coverage 0 is still
  // `cited`. Otherwise 2.5 gives authority, 2.4 partial and 1.4 content.
  if (answer.cited) {
    j.diagnosis = Diagnosis::cited;
  } else if (scored) {
    j.diagnosis = j.coverage >= 2.5   ? Diagnosis::authority
                  : j.coverage >= 1.5 ? Diagnosis::partial
                                      : Diagnosis::content;
  } else {
    j.diagnosis = Diagnosis::unknown;
  }
  // Null means the job left no value: the stance fields keep their defaults and no error is
  // recorded. A non-null outcome holding a failure adds its sentence to the errors.
  if (stance != nullptr) {
    if (!*stance) {
      errors.push_back(stance->error());
    } else {
      j.stance = tavro::codec::OpenEnum<records::Stance>((*stance)->stance);
      j.stance_confidence = (*stance)->stance_confidence;
      // Without a readable page, or when the answer does not refer to the site, there is nothing
      // to compare, so claims and fidelity keep their defaults. The stance set above is kept.
      if (page_error.empty() && answer.cited_or_mentioned) {
        j.claims = (*stance)->claims;
        const auto contradicts = [](const Claim& c) { return c.relation.word() == "contradicts"; };
        // The tests run from most to least serious, so one contradiction outweighs any support. A
        // contradiction at 0.4 beside a support at 0.9 gives uncertain; claims that all say
        // nothing give unsupported.
        if (!selected || j.claims.empty()) {
          j.fidelity = Fidelity::no_claims;
        } else if (std::any_of(j.claims.begin(), j.claims.end(), [&](const Claim& c) {
                     return contradicts(c) && c.confidence >= kMisrepresentedConfidence;
                   })) {
          j.fidelity = Fidelity::misrepresented;
        } else if (std::any_of(j.claims.begin(), j.claims.end(), contradicts)) {
          j.fidelity = Fidelity::uncertain;
        } else if (std::any_of(j.claims.begin(), j.claims.end(),
                               [](const Claim& c) { return c.relation.word() == "supports"; })) {
          j.fidelity = Fidelity::faithful;
        } else {
          j.fidelity = Fidelity::unsupported;
        }
      }
    }
  }
  // Removes adjacent repeats, which is enough because at most two entries exist: one for page or
  // coverage, one for stance. Two requests failing with the same sentence are then reported once.
  errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) j.error += "; ";
    j.error += errors[i];
  }
  // Must come last, as the summary is worded from the diagnosis, fidelity, claims, stance and
  // error set above.
  j.summary = summarize(j, answer);
  return j;
}

namespace {

// One answer's text as the judge gets it, and the sentences picked from it.
struct PreparedAnswer {
  std::string text;
  // Stays empty when the page could not be read, when the answer does not refer to the site, or
  // when no sentence was selected.
  std::vector<std::string> picked;
};

}  // namespace

tavro::rt::Task<std::vector<Judgment>> judge_answer(std::expected<PageText, std::string> page,
                                                    JevConfig config, std::string question,
                                                    std::string site,
                                                    std::vector<std::string> terms,
                                                    std::vector<JudgedAnswer> answers,
                                                    std::uint64_t timeout) {
  const std::string_view trimmed = tavro::text::trim_unicode(config.model);
  // Copied into a string of its own. It labels the judgments, with the default standing in for a
  // blank setting, while the jobs receive `config` unchanged.
  const std::string model = trimmed.empty() ? std::string(kDefaultModel) : std::string(trimmed);
  const std::string page_error =
      page ? std::string() : fmt::format("Could not read the page for Jev: {}", page.error());

  // The answers' texts as the judge sees them, prepared on the blocking pool: an answer may be
  // megabytes long, and preparing it stops when the probe is stopped.
  auto shared = std::make_shared<const std::vector<JudgedAnswer>>(std::move(answers));
  // Captures by value, so the work on the pool owns or shares all it reads and does not depend on
  // this coroutine's frame. The stop token is handed on to the sentence splitting.
  auto prepare = [shared, terms, with_page = page.has_value()](std::stop_token stop) {
    std::vector<PreparedAnswer> out;
    for (const JudgedAnswer& a : *shared) {
      PreparedAnswer p{judge_text(a.answer), {}};
      if (with_page && a.cited_or_mentioned) {
        p.picked = select_sentences(answer_sentences(a.answer, stop), terms);
      }
      out.push_back(std::move(p));
    }
    return out;
  };
  std::vector<PreparedAnswer> prepared = co_await tavro::rt::blocking(std::move(prepare));
  const std::vector<JudgedAnswer>& all = *shared;

  std::vector<tavro::rt::Task<JudgePart>> jobs;
  // An unreadable page skips this job but not the stance jobs below, since how an answer positions
  // the brand can be judged without the page.
  if (page) jobs.push_back(coverage_job(config, page_state(question, *page), timeout));
  std::vector<bool> selected(all.size(), false);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const JudgedAnswer& a = all[i];
    std::vector<std::string>& picked = prepared[i].picked;
    // Recorded now because `picked` is moved into the stance job at the end of this iteration,
    // while combine needs the flag later.
    selected[i] = !picked.empty();
    json sentences = json::object();
    for (std::size_t k = 0; k < picked.size(); ++k) sentences[fmt::format("s{}", k)] = picked[k];
    json state = {{"query", question},
                  {"brand", {{"site", site}, {"names", terms}}},
                  {"answer",
                   {{"engine", a.engine},
                    {"note", kAnswerNote},
                    {"text", std::move(prepared[i].text)},
                    {"sentences", std::move(sentences)}}}};
    // Sentences are picked only when the page was read, so a non-empty list also guarantees that
    // `page` holds a value here. With no sentence questions to answer, the page text is left out
    // of the request.
    if (!picked.empty()) {
      state["page"] = {{"url", page->url}, {"title", page->title}, {"text", page->text}};
    }
    jobs.push_back(stance_job(std::move(picked), config, std::move(state), i, timeout));
  }

  std::vector<JudgePart> parts = co_await fan_out<JudgePart>(std::move(jobs));
  // Stays in place when no coverage job was started or when it ended without a value, so combine
  // then sees a failure rather than a score of 0.
  std::expected<Coverage, std::string> coverage = std::unexpected(std::string(kNotJudged));
  std::map<std::size_t, std::expected<StanceResult, std::string>> stances;
  for (JudgePart& part : parts) {
    if (auto* c = std::get_if<0>(&part)) {
      coverage = std::move(*c);
    } else {
      auto& s = std::get<1>(part);
      stances.emplace(s.position, std::move(s.outcome));
    }
  }
  std::vector<Judgment> out;
  out.reserve(all.size());
  // Walks the answers rather than the parts that came back, which guarantees one judgment per
  // answer in input order. If the job for answer 1 of 3 left no value, its lookup fails and
  // combine gets a null stance.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto it = stances.find(i);
    out.push_back(combine(model, all[i], page_error, coverage,
                          it == stances.end() ? nullptr : &it->second, selected[i]));
  }
  co_return out;
}

std::string judgment_json(const Judgment& judgment) {
  return tavro::codec::json::to_string(judgment);
}

// Reads the form judgment_json writes; a decoding failure is returned as the error value for the
// caller to handle.
std::expected<Judgment, tavro::codec::json::Error> parse_judgment(std::string_view text) {
  return tavro::codec::json::read<Judgment>(text);
}

}  // namespace tavro_mox::jev
