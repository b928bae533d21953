// The executable's web interface: the files the build makes of ui/ and embeds, served through
// the application's resolver. The page must load only files the table has (relative paths, no
// outside URLs) and no inline script, which the Content-Security-Policy would block.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/interface.hpp"
#include "tavro/app/prepared.hpp"
#include "tavro/shell/assets.hpp"

namespace tavro_mox::app {
namespace {

std::string text_of(const tavro::shell::Asset& asset) {
  return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

// The values of `attribute` of every `tag` element of the page, in order.
std::vector<std::string> attributes(const std::string& html, std::string_view tag,
                                    std::string_view attribute) {
  std::vector<std::string> found;
  const std::regex element("<" + std::string(tag) + "\\b[^>]*>", std::regex::icase);
  const std::regex value("\\b" + std::string(attribute) + "=\"([^\"]*)\"", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string e = it->str();
    std::smatch m;
    found.push_back(std::regex_search(e, m, value) ? m[1].str() : std::string());
  }
  return found;
}

// The name of the script bundle in the table (its fingerprint changes with every build).
std::string bundle_name() {
  for (const auto& file : interface_files()) {
    if (file.name.starts_with("assets/") && file.name.ends_with(".js"))
      return std::string(file.name);
  }
  return {};
}

// A reference of the page as a name of the table: "./assets/x.js" → "assets/x.js".
std::string table_name(std::string_view reference) {
  if (reference.starts_with("./")) reference.remove_prefix(2);
  return std::string(reference);
}

TEST(Interface, TheTableHoldsThePageItsBundleItsStyleSheetAndTheIcon) {
  std::vector<std::string> names;
  for (const auto& file : interface_files()) names.emplace_back(file.name);
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names[2], "icon.svg");
  EXPECT_EQ(names[3], "index.html");
  // The script bundle and the style sheet, in the order of their fingerprints.
  std::vector<std::string> assets{names[0], names[1]};
  if (assets[0].ends_with(".js")) std::swap(assets[0], assets[1]);
  EXPECT_TRUE(assets[0].starts_with("assets/index-") && assets[0].ends_with(".css")) << assets[0];
  EXPECT_TRUE(assets[1].starts_with("assets/index-") && assets[1].ends_with(".js")) << assets[1];
}

TEST(Interface, ThePageLoadsOnlyEmbeddedFilesAndNoInlineScript) {
  const auto page = resolve_asset("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  const std::string html = text_of(*page);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>tavro-mox</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);

  const auto scripts = attributes(html, "script", "src");
  ASSERT_EQ(scripts.size(), 1u) << html;  // one module script, and no inline one
  const auto script = resolve_asset(table_name(scripts[0]));
  ASSERT_TRUE(script) << scripts[0];
  EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");

  std::vector<std::string> styles;
  std::vector<std::string> icons;
  const auto rels = attributes(html, "link", "rel");
  const auto hrefs = attributes(html, "link", "href");
  ASSERT_EQ(rels.size(), hrefs.size());
  for (std::size_t i = 0; i < rels.size(); ++i) {
    EXPECT_TRUE(hrefs[i].starts_with("./")) << hrefs[i];  // nothing from outside
    (rels[i] == "stylesheet" ? styles : icons).push_back(hrefs[i]);
  }
  ASSERT_EQ(styles.size(), 1u) << html;
  const auto style = resolve_asset(table_name(styles[0]));
  ASSERT_TRUE(style) << styles[0];
  EXPECT_EQ(style->mime, "text/css; charset=utf-8");
  EXPECT_EQ(icons, std::vector<std::string>{"./icon.svg"});
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
}

TEST(Interface, TheIconIsASquareSvgImage) {
  const auto icon = resolve_asset("icon.svg");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->mime, "image/svg+xml");
  const std::string svg = text_of(*icon);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 512 512\""), std::string::npos);
  EXPECT_FALSE(resolve_asset("missing.png"));
  ASSERT_TRUE(resolve_asset("assets\\" + bundle_name().substr(7)));
}

// Served by the shell: the application's page, never the framework's built-in one, with the
// policy; a route of the interface gets the page too.
TEST(Interface, TheShellServesThisPageWithThePolicy) {
  tavro::shell::Runner runner(tavro::Ctx::seal(tavro::Container{}), nullptr,
                              tavro::event::EventBus::with_batch_window({}));
  runner.assets = interface_resolver();
  runner.csp = std::string(tavro::app::kDefaultContentSecurityPolicy);
  const std::string page = text_of(*resolve_asset("index.html"));
  for (const char* path : {"/", "/settings/general"}) {
    tavro::shell::Request request;
    const auto reply = tavro::shell::assets::serve_asset(runner, path, request);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), page) << path;
    EXPECT_EQ(reply.header("content-security-policy"), tavro::app::kDefaultContentSecurityPolicy)
        << path;
  }
  tavro::shell::Request request;
  const auto bundle = tavro::shell::assets::serve_asset(runner, "/" + bundle_name(), request);
  EXPECT_EQ(bundle.status, 200);
}

}  // namespace
}  // namespace tavro_mox::app
