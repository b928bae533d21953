/*
 * Turns stored page reports into text: a Markdown index of a whole crawl, and JSON-LD script
 * elements for single pages. Long page texts are cut with truncate first and escaped for their
 * target last, so a cut cannot split an escape. The index keeps the pages that pass listable,
 * groups them by section_name and orders the groups with home_first; link_lines lets a caller
 * count the entries afterwards. No state is kept between calls, and results are returned as owned
 * strings.
 */
#include "artefacts/generators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "artefacts/markdown.hpp"
#include "tavro/text.hpp"
#include "tavro/unicode.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::artefacts {

namespace {

namespace text = tavro::text;

constexpr std::size_t kListedPages = 200;
// The limits from here down count characters before escaping, and the ellipsis comes on top, so a
// written text can be longer.
constexpr std::size_t kHomeDescription = 300;
constexpr std::size_t kLinkTitle = 80;
constexpr std::size_t kLinkDescription = 160;
constexpr std::size_t kQuestion = 300;
constexpr std::size_t kAnswer = 1000;
constexpr std::size_t kHeadline = 110;
constexpr std::size_t kDescription = 300;

bool blank(std::string_view s) {
  return text::trim_unicode(s).empty();
}

// The words of one path segment: its pieces between "-" and "_", empty ones dropped.
std::vector<std::string_view> title_words(std::string_view segment) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the last character so that the final word is stored too. "about--us" gives
  // "about" and "us"; the empty piece between the hyphens fails the i > start test.
  for (std::size_t i = 0; i <= segment.size(); ++i) {
    if (i == segment.size() || segment[i] == '-' || segment[i] == '_') {
      if (i > start) words.push_back(segment.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// The word with its first character upper-cased (full mapping), the rest unchanged.
std::string capitalised(std::string_view word) {
  // Moves i past the first character, which may take several bytes in UTF-8; cutting at i rather
  // than at 1 keeps it whole.
  std::size_t i = 0;
  (void)text::next_scalar(word, i);
  return tavro::unicode::upper(word.substr(0, i)) + std::string(word.substr(i));
}

std::string site_name(std::string_view project_name, std::string_view seed_url) {
  const std::string_view name = text::trim_unicode(project_name);
  if (!name.empty()) return std::string(name);
  const auto seed = web::url::Url::parse(seed_url);
  if (seed && !seed->hostname().empty()) return seed->hostname();
  return "Site";
}

}  // namespace

std::string truncate(std::string_view input, std::size_t limit) {
  // One named result, cut in place.
  std::string out = text::collapse_white_space(input);
  if (text::char_count(out) <= limit) return out;
  const std::string_view prefix = text::first_chars(out, limit);
  const std::size_t space = prefix.rfind(' ');
  // Both sizes are in bytes and lie on a character boundary. With limit 8, "alpha beta gamma" has
  // the prefix "alpha be" with its last space at 5, giving "alpha…"; a prefix without a space is
  // kept whole.
  out.resize(space == std::string_view::npos ? prefix.size() : space);
  out += "\u2026";
  return out;
}

bool listable(const records::PageReport& page) {
  if (!page.fetched_ok || page.status_code > 399 || blank(page.title)) return false;
  // Only the status "fail" excludes a page; a robots_meta check with another status, or no such
  // check, leaves it in.
  return std::none_of(page.checks.begin(), page.checks.end(), [](const records::Check& check) {
    return check.id == "robots_meta" && check.status == "fail";
  });
}

std::string section_name(std::string_view url) {
  const auto parsed = web::url::Url::parse(url);
  if (!parsed) return "Pages";
  const std::string_view path = parsed->pathname_view();
  if (path.empty() || path.front() != '/') return "Home";
  std::string_view segment;
  std::string_view rest = path.substr(1);
  // Skips empty segments: for the path "//our-work/a" the first pass yields an empty one and the
  // second "our-work", which becomes "Our Work".
  while (segment.empty() && !rest.empty()) {
    const std::size_t slash = rest.find('/');
    segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (segment.empty()) return "Home";
  std::string name;
  for (const std::string_view word : title_words(segment)) {
    if (!name.empty()) name += ' ';
    name += capitalised(word);
  }
  return name.empty() ? "Pages" : name;
}

bool home_first(std::string_view a, std::string_view b) {
  // Two "Home" values compare as false both ways, as the ordering given to a sort must.
  if (a == "Home" || b == "Home") return a == "Home" && b != "Home";
  return a < b;
}

std::string build_llms_txt(std::string_view project_name, std::string_view seed_url,
                           const std::vector<records::PageReport>& pages) {
  std::vector<const records::PageReport*> kept;
  for (const records::PageReport& page : pages) {
    if (listable(page)) kept.push_back(&page);
  }
  std::string out = fmt::format("# {}\n\n", escape_markdown(site_name(project_name, seed_url)));
  // Searches all the kept pages, so the description is found even when the home page lies beyond
  // the listing cap; the first match in page order wins.
  const auto home = std::find_if(kept.begin(), kept.end(), [](const records::PageReport* page) {
    return section_name(page->final_url) == "Home";
  });
  if (home != kept.end() && !blank((*home)->meta_description)) {
    out += fmt::format("> {}\n\n",
                       escape_markdown(truncate((*home)->meta_description, kHomeDescription)));
  }
  // This text has no line starting with "- ", so link_lines gives 0 for it, and the pack then
  // leaves the file out.
  if (kept.empty()) {
    out +=
        "## Pages\n\n_No crawled page was listable: every page was an error, had no title, or is "
        "set to noindex._\n";
    return out;
  }
  std::map<std::string, std::vector<const records::PageReport*>> sections;
  std::vector<std::string> order;
  // The cap takes pages in the order given, before the sorting below, so a later page is left out
  // even if its URL would sort first.
  for (std::size_t i = 0; i < kept.size() && i < kListedPages; ++i) {
    std::string name = section_name(kept[i]->final_url);
    // The name is copied in as the key, which leaves it free to be moved into order, where a
    // section is entered once.
    auto [at, fresh] = sections.try_emplace(name);
    if (fresh) order.push_back(std::move(name));
    at->second.push_back(kept[i]);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return home_first(a, b); });
  for (const std::string& name : order) {
    std::vector<const records::PageReport*>& list = sections[name];
    std::stable_sort(list.begin(), list.end(),
                     [](const records::PageReport* a, const records::PageReport* b) {
                       return a->final_url < b->final_url;
                     });
    out += fmt::format("## {}\n\n", escape_markdown(name));
    for (const records::PageReport* page : list) {
      const std::string title = escape_markdown(truncate(page->title, kLinkTitle));
      const std::string target = markdown_url(page->final_url);
      const std::string description = truncate(page->meta_description, kLinkDescription);
      if (description.empty()) {
        out += fmt::format("- [{}]({})\n", title, target);
      } else {
        out += fmt::format("- [{}]({}): {}\n", title, target, escape_markdown(description));
      }
    }
    out += '\n';
  }
  return out;
}

std::size_t link_lines(std::string_view llms_txt) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start <= llms_txt.size()) {
    const std::size_t end = llms_txt.find('\n', start);
    const std::string_view line = llms_txt.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("- ")) ++n;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return n;
}

std::string json_escape(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    // char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass for a
    // control below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || c == '<') {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::optional<std::string> faq_schema(const std::vector<records::QaPair>& qa) {
  if (qa.empty()) return std::nullopt;
  std::string entities;
  for (const records::QaPair& pair : qa) {
    if (!entities.empty()) entities += ",\n";
    entities += fmt::format(
        "    {{\n"
        "      \"@type\": \"Question\",\n"
        "      \"name\": \"{}\",\n"
        "      \"acceptedAnswer\": {{\n"
        "        \"@type\": \"Answer\",\n"
        "        \"text\": \"{}\"\n"
        "      }}\n"
        "    }}",
        json_escape(truncate(pair.question, kQuestion)),
        json_escape(truncate(pair.answer, kAnswer)));
  }
  // Doubled braces are literal ones to fmt. The entities go in as an argument, so braces in page
  // text are not read as placeholders.
  return fmt::format(
      "<script type=\"application/ld+json\">\n"
      "{{\n"
      "  \"@context\": \"{}\",\n"
      "  \"@type\": \"FAQPage\",\n"
      "  \"mainEntity\": [\n"
      "{}\n"
      "  ]\n"
      "}}\n"
      "</script>",
      kSchemaContext, entities);
}

std::string site_organisation(const std::vector<records::PageReport>& pages) {
  // The names are views into the reports, compared byte for byte after trimming, so spellings that
  // differ in case count apart.
  std::vector<std::pair<std::string_view, std::size_t>> counts;  // in page order
  for (const records::PageReport& page : pages) {
    const std::string_view name = text::trim_unicode(page.entity.org_name);
    if (name.empty()) continue;
    auto seen = std::ranges::find(counts, name, &std::pair<std::string_view, std::size_t>::first);
    if (seen == counts.end()) {
      counts.emplace_back(name, 1);
    } else {
      ++seen->second;
    }
  }
  std::string_view best;
  std::size_t most = 0;
  for (const auto& [name, count] : counts) {
    // Strictly greater keeps the earlier name on a tie: for pages naming A, B, B, A both reach 2
    // and A wins.
    if (count > most) {
      best = name;
      most = count;
    }
  }
  return std::string(best);
}

std::string article_publisher(const records::PageReport& page, std::string_view site_name) {
  const std::string_view own = text::trim_unicode(page.entity.org_name);
  return std::string(own.empty() ? text::trim_unicode(site_name) : own);
}

std::optional<std::string> article_schema(const records::PageReport& page,
                                          std::string_view publisher) {
  if (blank(page.title)) return std::nullopt;
  // The body ends without a comma and each optional field below brings its own in front, so any
  // mix of them stays valid JSON.
  std::string body = fmt::format(
      "  \"@context\": \"{}\",\n"
      "  \"@type\": \"Article\",\n"
      "  \"headline\": \"{}\",\n"
      "  \"url\": \"{}\"",
      kSchemaContext, json_escape(truncate(page.title, kHeadline)), json_escape(page.final_url));
  if (!blank(page.meta_description)) {
    body += fmt::format(",\n  \"description\": \"{}\"",
                        json_escape(truncate(page.meta_description, kDescription)));
  }
  if (const std::string_view name = text::trim_unicode(publisher); !name.empty()) {
    body += fmt::format(
        ",\n  \"publisher\": {{\n    \"@type\": \"Organization\",\n    \"name\": \"{}\"\n  }}",
        json_escape(name));
  }
  if (const std::string_view locale = text::trim_unicode(page.locale); !locale.empty()) {
    body += fmt::format(",\n  \"inLanguage\": \"{}\"", json_escape(locale));
  }
  return fmt::format("<script type=\"application/ld+json\">\n{{\n{}\n}}\n</script>", body);
}

}  // namespace tavro_mox::artefacts
