/*
 * Each parser follows one path: it returns a failure early if error_member finds one, then fills
 * an AnswerDraft from the places where that engine keeps its model, text and links, and finish()
 * moves the draft into the result. Lookups go through string_at and member_at, which answer a
 * missing or mistyped member with null, and for_each_in turns null into no iterations, so odd
 * shapes need no error branch. Links enter the draft through push_url, whose list order is kept
 * because match_answer later hands the cited list to cited_position. The returned pointers borrow
 * from the reply, which must outlive them.
 */
#include "visibility/parsers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tavro/text.hpp"
#include "visibility/matching.hpp"

namespace tavro_mox::visibility {

namespace {

using nlohmann::json;

constexpr std::size_t kExcerptChars = 500;

// The string a member or a JSON pointer names, none when it is absent or not a string.
const std::string* string_at(const json& value, std::string_view where) {
  // Arrays are let through because a pointer such as "/0/url" can start at one; a plain member
  // name needs an object and is checked for it below.
  if (!value.is_object() && !value.is_array()) return nullptr;
  const json* found = nullptr;
  if (where.starts_with('/')) {
    const json::json_pointer pointer{std::string(where)};
    // The check must come before at(), which throws when the path does not resolve, for instance
    // "/choices/0/message" on an empty choices list.
    if (!value.contains(pointer)) return nullptr;
    found = &value.at(pointer);
  } else {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(std::string(where));
    if (it == value.end()) return nullptr;
    found = &*it;
  }
  return found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Unlike string_at, this returns a value of whatever type is there, so a member holding JSON null
// counts as present and gives a non-null pointer.
const json* member_at(const json& value, std::string_view where) {
  if (!value.is_object()) return nullptr;
  if (where.starts_with('/')) {
    const json::json_pointer pointer{std::string(where)};
    return value.contains(pointer) ? &value.at(pointer) : nullptr;
  }
  const auto it = value.find(std::string(where));
  return it == value.end() ? nullptr : &*it;
}

void push_string_at(UrlList& list, const json& value, std::string_view where) {
  if (const std::string* s = string_at(value, where)) push_url(list, *s);
}

void append_string_at(std::string& text, const json& value, std::string_view where) {
  if (const std::string* s = string_at(value, where)) text += *s;
}

bool has_type(const json& value, std::string_view type) {
  const std::string* t = string_at(value, "type");
  return t != nullptr && *t == type;
}

// The failure of a reply whose top level holds an error member (a null one only when
// `null_counts`).
std::optional<std::string> error_member(const json& reply, std::string_view pattern,
                                        bool null_counts) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("error");
  // With null_counts false, {"error": null} is an ordinary reply; with it true, as parse_claude
  // passes, the same member fails the reply with "unknown error".
  if (it == reply.end() || (it->is_null() && !null_counts)) return std::nullopt;
  const std::string* message = it->is_object() ? string_at(*it, "message") : nullptr;
  // The pattern arrives at run time, so fmt cannot check it while compiling: it must hold a single
  // {} placeholder. The message is an argument, so braces inside it are printed as they are. An
  // error given as a bare string also reads "unknown error", since only an object's message is
  // looked up.
  return fmt::format(fmt::runtime(pattern), message != nullptr ? *message : "unknown error");
}

std::string model_of(const json& reply) {
  const std::string* model = reply.is_object() ? string_at(reply, "model") : nullptr;
  return model != nullptr ? *model : std::string();
}

template <class F>
void for_each_in(const json* array, F&& each) {
  // Accepting null lets callers pass member_at's result straight in. Element types are not checked
  // here; that is left to the callback.
  if (array == nullptr || !array->is_array()) return;
  for (const json& element : *array) each(element);
}

}  // namespace

// Callable only on an rvalue, because it empties the draft; the two lookup sets are left behind
// and only the ordered vectors go on.
EngineAnswer AnswerDraft::finish() && {
  return EngineAnswer{std::move(model), std::move(text), std::move(cited.urls),
                      std::move(seen.urls)};
}

void push_url(UrlList& list, std::string_view candidate) {
  const std::string_view url = tavro::text::trim_unicode(candidate);
  // The prefix test is case-sensitive and also admits "https"; an empty candidate stops here,
  // which parse_gemini relies on for its placeholder entries.
  if (url.size() < 4 || !url.starts_with("http")) return;
  // The set insertion doubles as the duplicate test: second is false when the address is already
  // held, so the vector keeps the place of its first appearance.
  if (!list.held.emplace(url).second) return;
  list.urls.emplace_back(url);
}

void collect_texts(const json& value, std::string& text) {
  if (value.is_array()) {
    for (const json& element : value) collect_texts(element, text);
  } else if (value.is_object()) {
    // An object's own text comes before that of its nested members.
    // {"content":[{"text":"a"},{"text":"b"}],"text":"c"} yields "cab"; the later visit to "text"
    // itself adds nothing, because a string is neither array nor object.
    append_string_at(text, value, "text");
    for (const auto& [name, member] : value.items()) collect_texts(member, text);
  }
}

void collect_urls(const json& value, AnswerDraft& answer, bool in_search_result) {
  if (value.is_array()) {
    for (const json& element : value) collect_urls(element, answer, in_search_result);
    return;
  }
  if (!value.is_object()) return;
  if (has_type(value, "url_citation")) push_string_at(answer.cited, value, "url");
  // The flag is passed down, never back up: everything nested below a search result counts as
  // inside it, while its siblings do not. A url_citation nested there lands in both lists.
  const bool inside = in_search_result || has_type(value, "google_search_result");
  if (inside) {
    push_string_at(answer.seen, value, "url");
    push_string_at(answer.seen, value, "uri");
  }
  for (const auto& [name, member] : value.items()) collect_urls(member, answer, inside);
}

Parsed parse_openai(const json& reply) {
  if (auto failure = error_member(reply, "OpenAI API error: {}", false)) {
    return std::unexpected(std::move(*failure));
  }
  AnswerDraft answer;
  answer.model = model_of(reply);
  for_each_in(member_at(reply, "output"), [&](const json& item) {
    if (!item.is_object()) return;
    const std::string* type = string_at(item, "type");
    if (type == nullptr) return;
    if (*type == "web_search_call") {
      // A source may be a bare string or an object with a url; one lambda takes both forms for the
      // two lists below, and push_url merges addresses found in both.
      const auto source = [&](const json& entry) {
        if (entry.is_string()) {
          push_url(answer.seen, entry.get_ref<const std::string&>());
        } else if (entry.is_object()) {
          push_string_at(answer.seen, entry, "url");
        }
      };
      for_each_in(member_at(item, "/action/sources"), source);
      for_each_in(member_at(item, "results"), source);
    } else if (*type == "message") {
      for_each_in(member_at(item, "content"), [&](const json& part) {
        if (!part.is_object()) return;
        append_string_at(answer.text, part, "text");
        for_each_in(member_at(part, "annotations"), [&](const json& note) {
          if (note.is_object() && has_type(note, "url_citation")) {
            push_string_at(answer.cited, note, "url");
          }
        });
      });
    }
  });
  return std::move(answer).finish();
}

Parsed parse_claude(const json& reply) {
  if (auto failure = error_member(reply, "Claude API error: {}", true)) {
    return std::unexpected(std::move(*failure));
  }
  // Tested before the content is read, so a refusal that carries partial text is still returned as
  // a failure.
  if (const std::string* stop = string_at(reply, "stop_reason"); stop && *stop == "refusal") {
    return std::unexpected(std::string("Claude declined the request (stop_reason: refusal)."));
  }
  AnswerDraft answer;
  answer.model = model_of(reply);
  for_each_in(member_at(reply, "content"), [&](const json& block) {
    if (!block.is_object()) return;
    const std::string* type = string_at(block, "type");
    if (type == nullptr) return;
    if (*type == "web_search_tool_result") {
      // If content is an object instead of a list of results, for_each_in skips it and the rest of
      // the answer is still read.
      for_each_in(member_at(block, "content"), [&](const json& result) {
        if (result.is_object()) push_string_at(answer.seen, result, "url");
      });
    } else if (*type == "text") {
      append_string_at(answer.text, block, "text");
      for_each_in(member_at(block, "citations"), [&](const json& citation) {
        if (citation.is_object()) push_string_at(answer.cited, citation, "url");
      });
    }
  });
  return std::move(answer).finish();
}

Parsed parse_perplexity(const json& reply) {
  if (auto failure = error_member(reply, "Perplexity API error: {}", false)) {
    return std::unexpected(std::move(*failure));
  }
  AnswerDraft answer;
  answer.model = model_of(reply);
  if (const json* message = member_at(reply, "/choices/0/message");
      message != nullptr && message->is_object()) {
    if (const json* content = member_at(*message, "content")) {
      if (content->is_string()) {
        answer.text += content->get_ref<const std::string&>();
      } else {
        for_each_in(content, [&](const json& part) {
          if (part.is_object()) append_string_at(answer.text, part, "text");
        });
      }
    }
    for_each_in(member_at(*message, "annotations"), [&](const json& note) {
      if (!note.is_object()) return;
      // The address sits either directly on the annotation or one level down under url_citation;
      // the nested place is tried only when there is no direct string.
      if (string_at(note, "url") != nullptr) {
        push_string_at(answer.cited, note, "url");
      } else {
        push_string_at(answer.cited, note, "/url_citation/url");
      }
    });
  }
  const json* citations = member_at(reply, "citations");
  for_each_in(citations, [&](const json& url) {
    if (url.is_string()) push_url(answer.cited, url.get_ref<const std::string&>());
  });
  for_each_in(member_at(reply, "search_results"), [&](const json& result) {
    if (!result.is_object() || string_at(result, "url") == nullptr) return;
    push_string_at(answer.seen, result, "url");
    // Search results stand in as citations only when the reply has no citations member at all; an
    // empty list counts as present and leaves the cited list to the annotations.
    if (citations == nullptr) push_string_at(answer.cited, result, "url");
  });
  return std::move(answer).finish();
}

Parsed parse_gemini(const json& reply) {
  if (auto failure = error_member(reply, "Gemini API error: {}", false)) {
    return std::unexpected(std::move(*failure));
  }
  AnswerDraft answer;
  answer.model = model_of(reply);
  // Walks the whole reply, wherever the typed objects sit; it starts outside any search result.
  collect_urls(reply, answer, false);
  for_each_in(member_at(reply, "steps"), [&](const json& step) {
    if (step.is_object() && has_type(step, "model_output")) collect_texts(step, answer.text);
  });
  // The candidates' parts are read only if the steps gave no text, so a reply holding both shapes
  // does not have its answer doubled.
  if (answer.text.empty()) {
    for_each_in(member_at(reply, "/candidates/0/content/parts"), [&](const json& part) {
      if (part.is_object()) append_string_at(answer.text, part, "text");
    });
  }
  const json* chunks = member_at(reply, "/candidates/0/groundingMetadata/groundingChunks");
  if (chunks != nullptr && chunks->is_array()) {
    std::vector<std::string> uris;
    for (const json& chunk : *chunks) {
      const std::string* uri = string_at(chunk, "/web/uri");
      const std::string* title = string_at(chunk, "/web/title");
      // One entry is pushed per chunk, even an empty one, because the supports refer to chunks by
      // index. If the second of three chunks has no uri, index 2 must still reach the third.
      uris.push_back(uri == nullptr     ? std::string()
                     : title == nullptr ? *uri
                                        : grounding_link(*uri, *title));
    }
    for (const std::string& uri : uris) push_url(answer.seen, uri);
    for_each_in(member_at(reply, "/candidates/0/groundingMetadata/groundingSupports"),
                [&](const json& support) {
                  if (!support.is_object()) return;
                  for_each_in(member_at(support, "groundingChunkIndices"), [&](const json& index) {
                    if (!index.is_number_integer()) return;
                    // Unsigned values are accepted first, since one too large for int64_t could
                    // look negative after conversion. With three chunks, 0 to 2 pass, while -1
                    // fails here and 3 fails the bound below.
                    if (index.is_number_unsigned() || index.get<std::int64_t>() >= 0) {
                      const auto at = index.get<std::uint64_t>();
                      if (at < uris.size()) push_url(answer.cited, uris[at]);
                    }
                  });
                });
  }
  return std::move(answer).finish();
}

std::string excerpt(std::string_view text) {
  // White space is collapsed before cutting, so runs of blanks do not use up the 500 characters.
  return tavro::text::truncate_chars(tavro::text::collapse_white_space(text), kExcerptChars);
}

}  // namespace tavro_mox::visibility
