// A page prepared for the judge: fetched from the loopback test server (after a redirect, or
// failing in each of its ways), its readable text and the judge state made of it.

#include "jev/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {
namespace {

using nlohmann::json;
using testing::Reply;

// The navigation sits outside the main element, so a test can tell whether only the main text was
// read. The title fills both the title element and the heading.
std::string article(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html><html><head><title>{}</title></head><body><nav>Home About Contact</nav>"
      "<main><article><h1>{}</h1><p>{}</p></article></main></body></html>",
      title, title, body);
}

Reply html(std::string body) {
  return Reply{.headers = {{"content-type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

// Long enough to pass the minimum of twenty words that the failure test below pins down.
constexpr std::string_view kEnough =
    "A compost heap needs a balance of green and brown material, air and water. Turn it every two "
    "weeks and keep it as damp as a wrung-out sponge.";

class JevPage : public ::testing::Test {
 protected:
  // Both calls have to come before the first fetch, since site.test is reached only through the
  // loopback mapping.
  void SetUp() override {
    testing::map_to_loopback("site.test");
    web::http::stand_in_for_outside_service("site.test");
  }
  testing::TestServer server;
};

TEST_F(JevPage, ReadsTheMainTextOfTheFinalPage) {
  // The location is relative, so it has to be resolved against the address that was asked for.
  server.route("/old", Reply{.status = 301, .headers = {{"location", "/guide"}}});
  server.route("/guide", html(article("Compost guide", kEnough)));
  // The spaces and the line break around the address have to be trimmed before it is parsed.
  const auto page = testing::run(page_text("  " + server.url_on("site.test", "/old") + "\n", 10));
  ASSERT_TRUE(page) << page.error();
  // The page reports the address it ended at after the redirect, not the one requested.
  EXPECT_EQ(page->url, server.url_on("site.test", "/guide"));
  EXPECT_EQ(page->title, "Compost guide");
  EXPECT_NE(page->text.find("A compost heap needs a balance"), std::string::npos) << page->text;
  EXPECT_EQ(page->text.find("About Contact"), std::string::npos) << "navigation is not read";

  EXPECT_EQ(page_state("How do I compost?", *page),
            (json{{"query", "How do I compost?"},
                  {"page", {{"url", page->url}, {"title", page->title}, {"text", page->text}}}}));
}

TEST_F(JevPage, FailuresAreTheirSentences) {
  server.route("/missing", Reply{.status = 404, .body = "not here"});
  // Words of the main text are counted, the title's are not: 19 fail, 20 pass.
  const auto words = [](int n) {
    // Each round adds exactly one distinct word, so n is the word count of the main text.
    std::string text;
    for (int i = 0; i < n; ++i) text += fmt::format("word{} ", i);
    return "<!doctype html><title>Counted apart</title><main><p>" + text + "</p></main>";
  };
  server.route("/nineteen", html(words(19)));
  server.route("/twenty", html(words(20)));
  // Only the start of the error is compared, because what follows the prefix can depend on the
  // parser or the system.
  struct Row {
    std::string url;
    std::string starts;
  };
  const Row rows[] = {
      {"not a url", "invalid URL: "},
      {"http://site.test:" + std::to_string(testing::closed_port()) + "/", "request failed: "},
      {server.url_on("site.test", "/missing"), "HTTP 404"},
      {server.url_on("site.test", "/nineteen"), std::string(kTooLittleText)},
  };
  for (const Row& row : rows) {
    const auto page = testing::run(page_text(row.url, 10));
    ASSERT_FALSE(page) << row.url;
    EXPECT_TRUE(page.error().starts_with(row.starts)) << row.url << ": " << page.error();
  }
  // Twenty words is the smallest accepted length, so the limit itself passes.
  const auto twenty = testing::run(page_text(server.url_on("site.test", "/twenty"), 10));
  EXPECT_TRUE(twenty) << twenty.error();
}

}  // namespace
}  // namespace tavro_mox::jev
