// The generated Markdown documents with outside text that carries Markdown and HTML
// metacharacters, written for the Markdown check (markdown/check.mjs) with what a renderer must
// find in each: headings, task items, links and the summary quote. The check runs this case with
// TAVRO_ARTEFACT_SAMPLES naming a folder; run alone, it only builds the documents.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "artefacts/checklists.hpp"
#include "artefacts/generators.hpp"
#include "artefacts/pack.hpp"
#include "page_fixture.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::artefacts {
namespace {

using nlohmann::json;
using testing::page;

// Texts a page, a person or a model could hold, each meant to break out of its place.
const std::vector<std::string> kMetaTexts = {
    "Title ] [with] brackets",      "<script>alert(1)</script> tag",
    "x](javascript:alert(1)) link", "a `code` span \\ and backslash",
    "<img src=x onerror=alert(1)>", "two\nlines # not a heading",
};

// Gives one expected heading as a two-element array of depth and text, so heading(2, "Home")
// becomes [2, "Home"].
json heading(int depth, std::string text) {
  return json::array({depth, std::move(text)});
}

// One document and what must be found in it. file is both the name written under the folder and
// the "file" key of the manifest entry, so it must differ between samples. expect has to be a JSON
// object, because the test adds that key to a copy of it.
struct Sample {
  std::string file;
  std::string text;
  json expect;
};

// Puts each hostile text in a page title and in its description, under a single "Docs" section,
// then adds two pages that get sections of their own.
Sample llms_sample() {
  std::vector<records::PageReport> pages;
  json links = json::array();
  for (std::size_t i = 0; i < kMetaTexts.size(); ++i) {
    // The index goes into the address so that URL order matches the order of kMetaTexts. This
    // holds while the index has one digit; with more than ten texts, p10 would sort before p2 as
    // text.
    const std::string url = fmt::format("https://a.test/docs/p{}", i);
    pages.push_back(page({.url = url, .title = kMetaTexts[i], .description = kMetaTexts[i]}));
  }
  pages.push_back(page({.url = "https://a.test/", .title = "Home", .description = kMetaTexts[1]}));
  // Has to stay the last page added, as the expected headings below read its address through
  // pages.back().
  pages.push_back(page({.url = "https://a.test/a) <script>", .title = "Odd address"}));
  // Rendered order: Home, the odd address's section ("A)…" sorts before "Docs"), then Docs in
  // URL order.
  links.push_back(json::array({"Home", "https://a.test/"}));
  // The closing bracket, space and angle brackets are expected as %29, %20, %3C and %3E. Left
  // bare, the bracket or the space would end a Markdown link target early.
  links.push_back(json::array({"Odd address", "https://a.test/a%29%20%3Cscript%3E"}));
  for (std::size_t i = 0; i < kMetaTexts.size(); ++i) {
    links.push_back(
        json::array({truncate(kMetaTexts[i], 80), fmt::format("https://a.test/docs/p{}", i)}));
  }
  const std::string text = build_llms_txt("Acme <b>[x]</b>", "https://a.test/", pages);
  json headings =
      json::array({heading(1, "Acme <b>[x]</b>"), heading(2, "Home"),
                   heading(2, section_name(pages.back().final_url)), heading(2, "Docs")});
  // Each inner pair starts with a string, so the JSON library reads the outer list as an object.
  // The expected quote is the description of the Home page.
  return {"llms.txt",
          text,
          {{"headings", headings},
           {"links", links},
           {"tasks", json::array()},
           {"quote", truncate(kMetaTexts[1], 300)}}};
}

// Shifts the texts by one and two places, so every suggestion has three different ones: the last,
// at index 5, takes its source title from 5, its target title from 0 and its anchor from 1.
Sample links_sample() {
  records::LinkPlan plan;
  plan.crawl_id = 3;
  plan.model = "jev-latest";
  plan.created_at = "2026-12-16 10:00:00";
  json tasks = json::array();
  json links = json::array();
  json headings = json::array({heading(1, "Internal links")});
  for (std::size_t i = 0; i < kMetaTexts.size(); ++i) {
    records::LinkSuggestion s;
    s.source_url = fmt::format("https://a.test/s{}", i);
    s.source_title = kMetaTexts[i];
    s.target_url = fmt::format("https://a.test/t{}", i);
    s.target_title = kMetaTexts[(i + 1) % kMetaTexts.size()];
    s.anchor = kMetaTexts[(i + 2) % kMetaTexts.size()];
    s.link_confidence = 0.9;
    plan.suggestions.push_back(s);
    // A heading or a task item must stay on one line, so the text holding a line break is expected
    // with its white space collapsed.
    const std::string title = tavro::text::collapse_white_space(s.target_title);
    headings.push_back(heading(2, fmt::format("Edit /s{} \u2014 {}", i,
                                              tavro::text::collapse_white_space(s.source_title))));
    tasks.push_back(fmt::format("Link to {}: link the words \u00ab{}\u00bb (90 % sure)", title,
                                tavro::text::collapse_white_space(s.anchor)));
    links.push_back(json::array({title, s.target_url}));
  }
  return {"internal-links.md",
          internal_links_text(plan),
          {{"headings", headings}, {"links", links}, {"tasks", tasks}, {"quote", nullptr}}};
}

Sample gaps_sample() {
  std::vector<records::GapReport> reports;
  json tasks = json::array();
  json headings = json::array({heading(1, "Content gaps")});
  records::GapReport g;
  g.url = "https://a.test/page";
  g.query = kMetaTexts[2];
  g.competitor_url = "https://rival.test/";
  g.competitor_title = kMetaTexts[3];
  // Made to look like a heading followed by a list item. Neither is among the expected headings or
  // tasks, so a summary that leaks into the structure shows up as an extra entry.
  g.summary = "# " + kMetaTexts[1] + "\n- " + kMetaTexts[0];
  g.verdict = records::GapVerdict::content;
  g.own_coverage = 1;
  g.competitor_coverage = 3;
  for (const std::string& hostile : kMetaTexts) {
    records::GapPoint point;
    point.heading = hostile;
    point.text = hostile;
    point.status = records::GapStatus::missing;
    g.gaps.push_back(point);
    const std::string plain = tavro::text::collapse_white_space(hostile);
    tasks.push_back(fmt::format("{}: {} (missing)", plain, plain));
  }
  reports.push_back(g);
  headings.push_back(heading(
      2, fmt::format("/page \u2014 \u00ab{}\u00bb", tavro::text::collapse_white_space(g.query))));
  return {"content-gaps.md",
          *content_gaps_text(reports),
          {{"headings", headings},
           // The competitor's address stands as text, which GitHub-flavoured Markdown links.
           {"links", json::array({json::array({g.competitor_url, g.competitor_url})})},
           {"tasks", tasks},
           {"quote", nullptr}}};
}

// The file names passed in are expected as plain text, hence the empty list of links.
Sample readme_sample() {
  const std::string name = kMetaTexts[1] + " " + kMetaTexts[0];
  const std::string text =
      pack_readme(name, "a.test", "2026-12-16", {"README.md", "llms.txt", "schema/faq-home.html"},
                  {"The report: it could not be rendered."});
  return {"README.md",
          text,
          {{"headings", json::array({heading(1, name + " \u2014 Tavro Mox pack"),
                                     heading(2, "In this folder"), heading(2, "Not included")})},
           {"links", json::array()},
           {"tasks", json::array()},
           {"quote", nullptr}}};
}

TEST(MarkdownSamples, WritesEachDocumentWithItsStructure) {
  const std::vector<Sample> samples = {llms_sample(), links_sample(), gaps_sample(),
                                       readme_sample()};
  // Runs before the folder is looked up, so the documents are built and tested for content even
  // when the case is then skipped.
  for (const Sample& s : samples) EXPECT_FALSE(s.text.empty()) << s.file;
  const char* folder = std::getenv("TAVRO_ARTEFACT_SAMPLES");
  if (folder == nullptr) GTEST_SKIP() << "no folder for the Markdown check";
  json manifest = json::array();
  for (const Sample& s : samples) {
    // Binary mode keeps line ends as they were built on every platform. The temporary stream
    // closes at the end of the statement, so each file is complete before the next is opened.
    std::ofstream(std::filesystem::path(folder) / s.file, std::ios::binary) << s.text;
    json entry = s.expect;
    entry["file"] = s.file;
    manifest.push_back(entry);
  }
  std::ofstream(std::filesystem::path(folder) / "manifest.json") << manifest.dump(2);
}

}  // namespace
}  // namespace tavro_mox::artefacts
