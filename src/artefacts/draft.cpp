/*
 * Turns a draft into an HTML document and passes it to the page analysis or to the coverage judge.
 * Both commands refuse unusable input first, then make sure md4c can be loaded, and only then move
 * the text into a closure for the blocking pool. Markdown is parsed twice, once to find the title
 * and once to render the body. Reading a draft file is a separate step that yields text and
 * analyses nothing.
 */
#include "artefacts/draft.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <md4c-html.h>
#include <md4c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

#include "artefacts/os_error.hpp"
#include "audit/analyzer.hpp"
#include "audit/driver.hpp"
#include "jev/call.hpp"
#include "jev/judgment.hpp"
#include "jev/page.hpp"
#include "page/extract.hpp"
#include "tavro/platform/fd.hpp"
#include "tavro/platform/loaded_library.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/text.hpp"
#include "web/site/files.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::artefacts {

namespace {

namespace text = tavro::text;

// Shared by the title walk and the rendering, so that both split the draft into the same blocks.
constexpr unsigned kMarkdownFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
constexpr std::size_t kDetectChars = 400;
// Matched against lower-cased text, so entries must be lower case. They are prefixes: "<h1" also
// covers a tag with attributes. The paragraph tag is spelled out with its ending, because a bare
// "<p" would take "<pre" or "<picture" as well.
constexpr std::array<std::string_view, 11> kHtmlStarts = {"<!doctype", "<html",    "<body", "<main",
                                                          "<article",  "<section", "<div",  "<p>",
                                                          "<p ",       "<h1",      "<h2"};
// Compared exactly with the ids the analysis gives its checks; a check whose id is not listed is
// dropped from the draft's report.
constexpr std::array<std::string_view, 7> kContentChecks = {
    "h1", "qa", "alt", "depth", "subheads", "quotable", "answer_position"};
constexpr std::array<std::string_view, 6> kExtensions = {"md",  "mdx",  "markdown",
                                                         "htm", "html", "txt"};

// The text and inline code of the first level-1 heading, gathered while md4c walks the draft.
struct TitleWalk {
  int depth = 0;  // > 0 inside the first H1
  bool done = false;
  std::string title;
};

// Counts the blocks open inside the heading so that `leave_block` can tell the heading's own end.
// `detail` points to a different structure for each block type, so the type is tested before the
// cast. The callbacks return 0 even once the title is complete, because any other value makes md4c
// abort the parse.
int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* walk = static_cast<TitleWalk*>(user);
  if (walk->done) return 0;
  if (walk->depth > 0) {
    ++walk->depth;
  } else if (type == MD_BLOCK_H && static_cast<MD_BLOCK_H_DETAIL*>(detail)->level == 1) {
    walk->depth = 1;
  }
  return 0;
}

// The count falling to zero closes the first heading and ends the search: for "# A" followed by "#
// B" the title is "A".
int leave_block(MD_BLOCKTYPE, void*, void* user) {
  auto* walk = static_cast<TitleWalk*>(user);
  if (walk->depth > 0 && --walk->depth == 0) walk->done = true;
  return 0;
}

// md4c calls the span callbacks without testing for null, so the parser needs one even though
// spans do not matter here. The text inside them still arrives: "# Fast *and* small" gives "Fast
// and small".
int no_span(MD_SPANTYPE, void*, void*) {
  return 0;
}

// md4c may deliver one heading in several pieces, hence the append. Text of other types, such as
// raw HTML, is passed over.
int title_text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* user) {
  auto* walk = static_cast<TitleWalk*>(user);
  if (walk->depth > 0 && (type == MD_TEXT_NORMAL || type == MD_TEXT_CODE)) {
    walk->title.append(chars, size);
  }
  return 0;
}

// md4c is opened the first time a draft is read, not linked: no other mode maps it.
struct MarkdownCalls {
  int (*parse)(const MD_CHAR*, MD_SIZE, const MD_PARSER*, void*) = nullptr;
  int (*html)(const MD_CHAR*, MD_SIZE, void (*)(const MD_CHAR*, MD_SIZE, void*), void*, unsigned,
              unsigned) = nullptr;
};

// The static is initialised once, even when two pool threads arrive together. A failed load is
// kept too, so it is not tried again in this process.
std::expected<const MarkdownCalls*, std::string> markdown_calls() {
  static const auto loaded = [] {
    tavro::platform::LoadedLibrary library("libmd4c-html.so.0");
    MarkdownCalls t;
    library.bind("md_parse", t.parse);
    library.bind("md_html", t.html);
    return library.result(t);
  }();
  return tavro::platform::kept_table(loaded);
}

// md4c hands over its output in pieces, which are joined in the string behind `user`.
void append_html(const MD_CHAR* chars, MD_SIZE size, void* user) {
  static_cast<std::string*>(user)->append(chars, size);
}

// Empty when the draft has no level-1 heading or md4c cannot be loaded.
std::string markdown_title(std::string_view draft) {
  TitleWalk walk;
  MD_PARSER parser{};
  parser.flags = kMarkdownFlags;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = no_span;
  parser.leave_span = no_span;
  parser.text = title_text;
  if (auto md = markdown_calls()) {
    (void)(*md)->parse(draft.data(), static_cast<MD_SIZE>(draft.size()), &parser, &walk);
  }
  return std::string(text::trim_unicode(walk.title));
}

// Only the last name counts, so a dot in a folder name is no extension. A leading dot marks a
// hidden file: ".md" has none, while "notes.old.md" has "md". A name ending in a dot gives an
// empty extension too.
std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Takes the work by value, so the closure lives in this coroutine's own frame until it is moved to
// the pool.
template <class F>
tavro::rt::Task<std::invoke_result_t<F&>> on_blocking_pool(F work) {
  co_return co_await tavro::rt::blocking(std::move(work));
}

// Runs the work on the blocking pool as a task of its own, so that a panic or an abort of it
// is "Could not read the draft: {}" with the runtime's text.
template <class F>
auto draft_job(F work) -> tavro::rt::Task<std::expected<std::invoke_result_t<F&>, std::string>> {
  auto executor = co_await asio::this_coro::executor;
  auto handle = tavro::rt::spawn(executor, on_blocking_pool(std::move(work)));
  auto joined = co_await handle.join();
  if (!joined) {
    co_return std::unexpected(
        fmt::format("Could not read the draft: {}", joined.error().display()));
  }
  co_return std::move(*joined);
}

}  // namespace

DraftDocument markdown_to_html(std::string_view draft) {
  // Only the start is lower-cased for the guess; the whole draft is lower-cased just for input
  // already known to be HTML.
  const std::string head =
      text::ascii_lower(text::first_chars(text::trim_unicode_start(draft), kDetectChars));
  const bool html =
      std::any_of(kHtmlStarts.begin(), kHtmlStarts.end(),
                  [&head](std::string_view start) { return head.starts_with(start); });
  if (html) {
    // A draft with a body is kept unchanged, so its own head and title reach the analysis. A
    // fragment is put inside a main element instead.
    if (text::ascii_lower(draft).find("<body") != std::string::npos) {
      return {std::string(draft), records::DraftFormat::html};
    }
    return {
        fmt::format("<!doctype html><html><head></head><body><main>{}</main></body></html>", draft),
        records::DraftFormat::html};
  }
  std::string body;
  if (auto md = markdown_calls()) {
    (void)(*md)->html(draft.data(), static_cast<MD_SIZE>(draft.size()), append_html, &body,
                      kMarkdownFlags, 0);
  } else {
    // Unreachable through the commands, which refuse a draft when md4c cannot be loaded.
    body = fmt::format("<pre>{}</pre>", text::escape_html(draft));
  }
  // The title is plain text and must be escaped here; the body is already HTML and would show its
  // tags if it were escaped again.
  return {fmt::format("<!doctype html><html><head><title>{}</title></head><body><main>{}</main>"
                      "</body></html>",
                      text::escape_html(markdown_title(draft)), body),
          records::DraftFormat::markdown};
}

// Starts from the report of a failed fetch and marks it as fetched with status 200, so the
// analysis sees a page that was served normally. The site files are left empty, and the links it
// gathers are discarded.
records::DraftReport analyze_blocking(std::string_view draft, std::string_view keyword) {
  const DraftDocument document = markdown_to_html(draft);
  records::PageReport report = audit::failed_report(std::string(kDraftAddress));
  report.fetched_ok = true;
  report.status_code = 200;
  // The dereference below is untested because the address is a constant that parses; a replacement
  // must parse as well.
  const auto address = web::url::Url::parse(kDraftAddress);
  const web::site::SiteFiles files;
  std::vector<std::string> links;
  const audit::PageInput input{*address, text::trim_unicode(keyword), {}, {}, files};
  audit::analyze_html(report, document.html, input, links);
  records::DraftReport out;
  out.format = document.format;
  out.title = std::move(report.title);
  // Read before the reader view is moved away on the next line.
  out.words = report.reader.words;
  out.reader = std::move(report.reader);
  out.passages = std::move(report.passages);
  for (records::Check& check : report.checks) {
    const bool content = std::any_of(kContentChecks.begin(), kContentChecks.end(),
                                     [&check](std::string_view id) { return check.id == id; });
    // Kept checks stay in the order in which the analysis produced them.
    if (content) out.checks.push_back(std::move(check));
  }
  return out;
}

std::string_view coverage_word(double coverage) {
  if (coverage < 0) return "not judged";
  if (coverage < 0.5) return "does not address the question";
  if (coverage < 1.5) return "on the subject, but no answer";
  if (coverage < 2.5) return "answers part of it";
  if (coverage < 3.5) return "answers it, without the specifics";
  return "answers it completely";
}

tavro::rt::Task<std::expected<records::DraftReport, std::string>> analyze_draft(
    std::string content, std::string keyword) {
  if (content.size() > kDraftLimit) {
    co_return std::unexpected(
        std::string("The draft is over 2 MB; paste the article itself, not a whole site."));
  }
  // A blank draft is a success with a default report, answered before md4c is needed at all.
  if (text::trim_unicode(content).empty()) co_return records::DraftReport{};
  // Tested here so that a library that cannot be loaded is an error with its own text, rather than
  // a report on the escaped fallback.
  if (auto md = markdown_calls(); !md) co_return std::unexpected(std::move(md.error()));
  auto work = [content = std::move(content), keyword = std::move(keyword)] {
    return analyze_blocking(content, keyword);
  };
  co_return co_await draft_job(std::move(work));
}

// The name is judged before the file system is asked anything, so a path with another extension is
// refused whether or not it exists.
std::expected<std::string, std::string> read_draft_blocking(std::string_view given) {
  const std::string path(text::trim_unicode(given));
  const std::string_view extension = extension_of(path);
  const bool accepted =
      std::any_of(kExtensions.begin(), kExtensions.end(),
                  [extension](std::string_view e) { return text::ascii_iequals(extension, e); });
  if (extension.empty() || !accepted) {
    return std::unexpected(std::string("Pick a Markdown, HTML or text file."));
  }
  // System calls stop at the first NUL. A name made of "a", a NUL and ".md" would pass the
  // extension test, yet the calls would look for "a".
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("Could not open {}: the file name contains a NUL byte", path));
  }
  // The draft itself, never what a link named like one points to (a link "notes.md" to
  // /etc/shadow or /proc/self/environ): the last name is looked at and opened without following
  // a link, and only a regular file is read.
  const auto link = [&path] {
    return std::unexpected(fmt::format(
        "Could not read {}: it is a symbolic link; pick the file it points to instead", path));
  };
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("Could not open {}: {}", path, os_error(errno)));
  }
  if (S_ISLNK(info.st_mode)) return link();
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format("Could not read {}: it is not a regular file", path));
  }
  // Refuses a large file without reading it; exactly 2,097,152 bytes still pass. The size can
  // change after this, so the read loop tests again.
  if (static_cast<std::uint64_t>(info.st_size) > kDraftLimit) {
    return std::unexpected(fmt::format("{} is over 2 MB.", path));
  }
  // Non-blocking, so that a pipe put in the file's place since the check cannot hold the open;
  // the descriptor itself must be a regular file, and it is read to the limit at most.
  const tavro::platform::Fd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  // With O_NOFOLLOW the open fails with ELOOP when the last name is a link. One put there since
  // the check above thus gets the same message.
  if (!fd && errno == ELOOP) return link();
  if (!fd) return std::unexpected(fmt::format("Could not read {}: {}", path, os_error(errno)));
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format("Could not read {}: it is not a regular file", path));
  }
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal arrived before any data did; nothing was lost, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("Could not read {}: {}", path, os_error(errno)));
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // Tested after each piece, so a file that keeps growing costs at most one 64 KiB buffer beyond
    // the limit.
    if (bytes.size() > kDraftLimit) return std::unexpected(fmt::format("{} is over 2 MB.", path));
  }
  // Decoded once at the end, because a character of several bytes may be split between two reads
  // and would be replaced if each piece were decoded alone.
  return text::utf8_lossy(bytes);
}

tavro::rt::Task<std::expected<std::string, std::string>> read_draft_file(std::string path) {
  auto work = [path = std::move(path)] { return read_draft_blocking(path); };
  co_return co_await tavro::rt::blocking(std::move(work));
}

// The tests run from cheapest to dearest: question and size, then settings and key, then rendering
// and word count, with the judge called last. Refusals before that call are command errors; from
// the call on, a failure is carried in the record.
tavro::rt::Task<std::expected<records::DraftCoverage, std::string>> judge_draft(
    DraftServices services, std::string content, std::string question) {
  std::string asked(text::trim_unicode(question));
  if (asked.empty())
    co_return std::unexpected(std::string("Type the question the draft should answer."));
  if (content.size() > kDraftLimit)
    co_return std::unexpected(std::string("The draft is over 2 MB."));
  const DraftSettings settings = co_await services.settings();
  auto config = jev::config_from_settings(settings.judge);
  if (!config) {
    co_return std::unexpected(
        std::string("Add a TypeSafe key in Settings to judge the draft with Jev."));
  }
  // The endpoint is the user's own setting.
  config->trust = web::http::Trust::entered(jev::endpoint_of(*config));
  if (auto md = markdown_calls(); !md) co_return std::unexpected(std::move(md.error()));
  auto work = [content = std::move(content)] {
    const DraftDocument document = markdown_to_html(content);
    return page::readable_text("draft", document.html);
  };
  auto readable = co_await draft_job(std::move(work));
  if (!readable) co_return std::unexpected(std::move(readable.error()));
  // Counts the extracted readable text, not the raw draft, so markup does not help to reach the
  // limit: 19 words are refused, 20 go on.
  if (text::count_words(readable->text) < kDraftJudgedWords) {
    co_return std::unexpected(std::string("The draft has too little text to judge yet."));
  }
  const jev::PageText page{readable->url, readable->title, readable->text};
  nlohmann::json state = jev::page_state(asked, page);
  nlohmann::json questions = jev::coverage_question();
  // Raised to the floor before the cast, so a negative setting cannot become a huge unsigned
  // number: 5 gives 20 seconds, 60 stays 60.
  const auto timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kDraftJudgeTimeoutFloor));
  auto answers = co_await jev::ask(*config, std::move(state), std::move(questions), timeout);
  // Starts as not judged, so each early return below only has to add the error text.
  records::DraftCoverage out{-1, 0, "", ""};
  if (!answers) {
    out.error = std::move(answers.error());
    co_return out;
  }
  const auto found = answers->find(std::string(jev::kCoverageId));
  // The judge may answer without this question's id, or with a choice where a score is needed;
  // neither gives a usable number, so the coverage stays at -1.
  if (found == answers->end() || found->second.kind == jev::AnswerKind::choice) {
    out.error = std::string(jev::kNoCoverage);
    co_return out;
  }
  out.coverage = found->second.number;
  out.confidence = found->second.confidence;
  out.word = coverage_word(out.coverage);
  co_return out;
}

}  // namespace tavro_mox::artefacts
