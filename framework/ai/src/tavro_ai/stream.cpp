/*
 * Rebuilds a complete Anthropic message from its event stream. Chunks are cut into lines, "data:"
 * lines are parsed as events, and events fill content blocks by index, while tool inputs gather as
 * text apart from their blocks until those stop. Text is passed to the callback as it arrives. The
 * assembled reply is available only after the stream's closing event, and an error at any stage
 * ends the reading.
 */
#include "tavro_ai/stream.hpp"

#include <fmt/format.h>

#include "tavro/text.hpp"

namespace tavro_ai::anthropic {
namespace {

using json::member;
using json::non_negative;

// A member set only when the source has it and it is not null.
void copy_present(Json& target, const Json& source, std::string_view key) {
  const Json& value = member(source, key);
  if (!value.is_null()) target[std::string(key)] = value;
}

// Whether members can be set on a block: an object, or null (which becomes one). A block that
// arrived as a number or a text takes none.
bool takes_members(const Json& block) {
  return block.is_object() || block.is_null();
}

// With "Hel" in the block and "lo" in the delta this gives "Hello"; the first piece of a block
// without the member stands alone.
std::string joined(const Json& block, std::string_view key, const Json& delta) {
  std::string out = json::string_or_empty(member(block, key));
  out.append(json::string_or_empty(member(delta, key)));
  return out;
}

}  // namespace

StreamReader::StreamReader(std::uint32_t step, TextCallback on_text)
    : step_(step),
      on_text_(std::move(on_text)),
      reply_({{"content", Json::array()}, {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}}) {
}

Result<void> StreamReader::feed(std::string_view chunk) {
  // Counted over the whole stream and checked before the chunk is used, so neither the buffer nor
  // the blocks can grow without limit.
  received_ += chunk.size();
  if (received_ > transport::kMaxBodyBytes) {
    return std::unexpected(
        Error::decode(fmt::format("the reply is longer than {} bytes", transport::kMaxBodyBytes)));
  }
  std::size_t start = 0;
  while (true) {
    const auto lf = chunk.find('\n', start);
    if (lf == std::string_view::npos) break;
    // A line that lies within one chunk is handled in place; only a line split between chunks is
    // put together in buffer_, which holds the unfinished end of the last chunk.
    if (buffer_.empty()) {
      if (auto handled = line(chunk.substr(start, lf + 1 - start)); !handled) return handled;
    } else {
      buffer_.append(chunk.substr(start, lf + 1 - start));
      std::string whole = std::move(buffer_);
      // A moved-from string has an unspecified value, and the empty() test above relies on a truly
      // empty one.
      buffer_.clear();
      if (auto handled = line(whole); !handled) return handled;
    }
    start = lf + 1;
  }
  buffer_.append(chunk.substr(start));
  return {};
}

Result<void> StreamReader::line(std::string_view bytes) {
  // Decoding waits for the whole line because a chunk may end inside a multi-byte character, which
  // would be damaged if each chunk were decoded alone.
  const std::string text = tavro::text::utf8_lossy(bytes);
  const std::string_view trimmed = tavro::text::trim_unicode(text);
  if (!trimmed.starts_with("data:")) return {};
  auto value = parse_json(tavro::text::trim_unicode(trimmed.substr(5)));
  if (!value) return {};  // not an event the reader knows
  return event(*value);
}

Result<void> StreamReader::event(const Json& value) {
  const std::uint64_t index = non_negative(member(value, "index")).value_or(0);
  const auto type = json::string_at(value, "type");
  if (!type) return {};
  if (*type == "message_start") {
    const Json& message = member(value, "message");
    reply_["usage"]["input_tokens"] =
        non_negative(member(member(message, "usage"), "input_tokens")).value_or(0);
    copy_present(reply_, message, "container");
  } else if (*type == "content_block_start") {
    // The index comes from the stream and sets the size of the list, hence the cap. Later deltas
    // for a skipped block find no slot and are ignored. A first index of 2 leaves null slots at 0
    // and 1, which finish drops.
    if (index >= kMaxBlocks) return {};
    if (index >= blocks_.size()) blocks_.resize(index + 1);
    blocks_[index] = member(value, "content_block");
  } else if (*type == "content_block_delta") {
    if (index < blocks_.size()) delta(blocks_[index], index, member(value, "delta"));
  } else if (*type == "content_block_stop") {
    // An entry exists only if input pieces arrived; otherwise the block keeps the input it started
    // with. Blank text stands for a call without arguments and becomes an empty object, since it
    // would not parse as JSON.
    const auto partial = partial_inputs_.find(index);
    if (partial != partial_inputs_.end()) {
      const std::string input = std::move(partial->second);
      partial_inputs_.erase(partial);
      if (index < blocks_.size() && takes_members(blocks_[index])) {
        Json& block = blocks_[index];
        if (tavro::text::trim_unicode(input).empty()) {
          block["input"] = Json::object();
        } else {
          auto parsed = parse_json(input);
          if (!parsed) {
            return std::unexpected(
                Error::decode(fmt::format("a tool's input: {}", parsed.error())));
          }
          block["input"] = std::move(*parsed);
        }
      }
    }
  } else if (*type == "message_delta") {
    const Json& d = member(value, "delta");
    copy_present(reply_, d, "stop_reason");
    copy_present(reply_, d, "stop_details");
    copy_present(reply_, d, "container");
    // Replaces the count instead of adding to it: 10 followed by 25 ends as 25.
    if (auto out = non_negative(member(member(value, "usage"), "output_tokens"))) {
      reply_["usage"]["output_tokens"] = *out;
    }
  } else if (*type == "message_stop") {
    done_ = true;
  } else if (*type == "error") {
    const Json& error = member(value, "error");
    // The error comes inside a stream already under way, so it has no HTTP status of its own and
    // is given one: 529 for overload, 500 for the rest.
    const std::uint16_t status = json::string_at(error, "type") == "overloaded_error" ? 529 : 500;
    return std::unexpected(Error::api(
        status, std::string(json::string_at(error, "message").value_or("the stream failed"))));
  }
  return {};
}

void StreamReader::delta(Json& block, std::uint64_t index, const Json& d) {
  const auto type = json::string_at(d, "type");
  if (!type) return;
  if (!takes_members(block)) return;
  if (*type == "text_delta") {
    const std::string piece = json::string_or_empty(member(d, "text"));
    block["text"] = joined(block, "text", d);
    if (!piece.empty() && on_text_) on_text_(step_, piece);
  } else if (*type == "thinking_delta") {
    block["thinking"] = joined(block, "thinking", d);
  } else if (*type == "signature_delta") {
    // Set whole, unlike text and thinking, which grow piece by piece.
    block["signature"] = member(d, "signature");
  } else if (*type == "citations_delta") {
    Json& citations = block["citations"];
    if (!citations.is_array()) citations = Json::array();
    citations.push_back(member(d, "citation"));
  } else if (*type == "input_json_delta") {
    // A fragment is not valid JSON by itself, so it waits here until content_block_stop. The entry
    // is created even when the delta has no text, and the block then gets an empty object.
    std::string& partial = partial_inputs_[index];
    if (auto piece = json::string_at(d, "partial_json")) partial.append(*piece);
  }
}

// Call it once, after the last feed: the blocks and the reply are moved out.
Result<Json> StreamReader::finish() {
  if (!done_) return std::unexpected(Error::decode("the stream ended before its message did"));
  Json content = Json::array();
  for (Json& block : blocks_) {
    if (!block.is_null()) content.push_back(std::move(block));
  }
  blocks_.clear();
  reply_["content"] = std::move(content);
  return std::move(reply_);
}

rt::Task<Result<Json>> read_stream(transport::Response response, std::uint32_t step,
                                   TextCallback on_text) {
  StreamReader reader(step, std::move(on_text));
  while (true) {
    auto chunk = co_await response.chunk();
    if (!chunk) co_return std::unexpected(Error::http(std::move(chunk.error().text)));
    // An empty optional marks the end of the body, as opposed to a failed read; finish then
    // decides whether the message was complete.
    if (!*chunk) break;
    if (auto fed = reader.feed(**chunk); !fed) co_return std::unexpected(std::move(fed.error()));
  }
  co_return reader.finish();
}

}  // namespace tavro_ai::anthropic
