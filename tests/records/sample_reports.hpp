/*
 * Builds filled-in records in memory for tests to encode and compare. `sample_report` is the
 * outermost: it takes its reader view from `sample_reader` and its resources from
 * `sample_resources`, and sets the remaining values itself. Each call returns a new value, so a
 * test may change its copy without affecting another. The values are fixed, and the golden JSON in
 * the resources test spells out those of `sample_resources`, so a change here has to be made there
 * as well.
 */
#pragma once

// A page report with every part filled, shared by the record suites and matching the golden
// files beside them.

#include "records/page_report.hpp"

namespace tavro_mox::testing {

inline records::ReaderView sample_reader() {
  records::ReaderView view;
  view.source = "main";
  // The numbers agree with the texts: 3 and 5 words make the total of 8, and the second block's 3
  // is the count of words before it. The tab and the quotes in the second text have to be escaped
  // in JSON.
  view.blocks = {
      records::ReaderBlock{"h2", "What is it?", 3, 0, true, true},
      records::ReaderBlock{"p", "A tool\tthat \"audits\" pages.", 5, 3, false, true},
  };
  view.words = 8;
  view.boilerplate_words = 12;
  view.tokens = 10;
  view.budget_tokens = 2000;
  view.budget_block = -1;
  view.truncated = false;
  return view;
}

inline records::Resources sample_resources() {
  records::Resources r;
  r.outbound_total = 3;
  r.outbound_checked = 2;
  r.dead = {records::LinkStatus{"https://gone.example/", 404, records::LinkVerdict::dead,
                                "the page is gone", ""}};
  r.unverified = 1;
  r.insecure = {"http://plain.example/"};
  // All three optional parts are set, so none is written as null. `final_url` is filled in the
  // canonical link and empty in the others, which covers both.
  r.og_image = records::ImageStatus{
      records::LinkStatus{"https://a.example/card.png", 200, records::LinkVerdict::ok, "", ""},
      "image/png",
      records::ImageFormat::png,
      1200,
      630,
      48213};
  r.canonical = records::LinkStatus{"https://a.example/c", 301, records::LinkVerdict::ok, "",
                                    "https://a.example/c/"};
  r.entity = records::EntityGraph{
      {records::LinkStatus{"https://x.example/acme", 200, records::LinkVerdict::ok, "", ""}},
      "Q42",
      true,
      {"https://a.example/"},
      true,
      ""};
  return r;
}

inline records::PageReport sample_report() {
  records::PageReport p;
  p.url = "https://a.example/";
  p.final_url = "https://a.example/home";
  p.keyword = "audit tool";
  p.recipe = records::RecipeWord("geo_readiness");
  p.locale = "de-DE";
  p.fetched_ok = true;
  p.status_code = 200;
  p.elapsed_ms = 1234;
  p.score = 81;
  p.grade = tavro_mox::records::Grade::B;
  // The UTF-8 bytes of an accented letter. A hex escape runs on over any hex digits that follow,
  // and ends here because `t` is not one.
  p.title = "Acme \xc3\xa9tude";
  // A control character, which JSON does not allow raw inside a string, so the writer has to
  // escape it.
  p.meta_description = "ctl\x01";
  p.h1 = {"Acme"};
  p.word_count = 420;
  p.image_count = 4;
  p.images_missing_alt = 1;
  p.internal_links = 7;
  p.external_links = 3;
  p.links = {"https://a.example/about"};
  p.canonical = "https://a.example/c";
  p.outbound = {"https://gone.example/", "http://plain.example/"};
  p.social = records::SocialPreview{"Acme", "All about Acme", "https://a.example/card.png",
                                    "Acme Inc", "summary_large_image"};
  p.resources = sample_resources();
  p.jsonld_types = {"Organization"};
  p.hreflang = {records::Alternate{"en-GB", "/en/"}};
  p.qa = {records::QaPair{"What is it?", "A tool."}};
  p.has_llms_txt = false;
  p.has_robots_txt = true;
  p.reader = sample_reader();
  p.passages = {records::Passage{1, "A tool.", 2, 64, "What is it?", {"Short"}, {}, true}};
  p.entity =
      records::EntityFacts{"Acme", "https://a.example/", {"https://x.example/acme"}, true, "Acme"};
  p.checks = {records::Check{records::CheckName("title"), "Title tag", records::Status::pass,
                             "Fine.", records::Category::meta, 10}};
  p.category_scores = {records::CategoryScore{records::Category::meta, 100, 1, 0, 0}};
  p.pass = 1;
  p.warn = 0;
  p.fail = 0;
  p.error = "";
  return p;
}

}  // namespace tavro_mox::testing
