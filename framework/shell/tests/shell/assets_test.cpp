/*
 * Checks how a request path turns into a reply for an interface file: which file is found, its
 * content type, caching and policy headers, conditional requests and byte ranges. Most tests build
 * a Runner around a resolver that reads a map held in memory, call assets::serve_asset directly
 * and compare status, headers and body. The resolver and the assets it returns only point into
 * that map, so the FakeFiles object has to outlive the Runner and every call made through it.
 * Several tests compare the whole header list, so an extra header fails them just as a missing one
 * does.
 */
#include "tavro/shell/assets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace tavro;
using namespace tavro::shell;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// The policy runner_with configures unless a test passes its own. Replies must carry exactly this
// text, so a test can tell a page with the policy from a file without it.
constexpr std::string_view kPolicy = "default-src 'self' tavro:; object-src 'none'";

// A resolver over a few files held by the test: name → contents, with the entity tag "tag-" and
// the name.
class FakeFiles {
 public:
  explicit FakeFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {
    // Walks the member and not the parameter, which has already been moved from here. For
    // "icon.svg" this stores "tag-icon.svg", without the double quotes that the etag header adds.
    for (const auto& [name, _] : files_) tags_[name] = "tag-" + name;
  }
  // Files without an entity tag.
  FakeFiles& untagged() {
    // With no entries left, the lookup in resolver() misses for every name and each Asset goes out
    // with no tag. A resolver handed out earlier sees the change too, because it reads this same
    // map.
    tags_.clear();
    return *this;
  }
  // The returned function keeps a pointer to this object, and the Asset it makes holds views of
  // the stored contents and tag. The object must therefore stay alive, and stay where it is, while
  // the resolver or an Asset from it is in use.
  AssetResolver resolver() const {
    return [this](std::string_view name) -> std::optional<Asset> {
      // An exact, case-sensitive lookup, which is why "icon.svg" and "ICON.SVG" can be two
      // separate files in the tests below.
      const auto found = files_.find(std::string(name));
      if (found == files_.end()) return std::nullopt;
      // Takes the address of the string inside the map. A local copy of the contents would be gone
      // when the lambda returns, and the span would dangle.
      const auto* data = reinterpret_cast<const std::uint8_t*>(found->second.data());
      std::optional<std::string_view> tag;
      if (const auto t = tags_.find(found->first); t != tags_.end()) tag = t->second;
      return Asset{assets::mime_for(name), std::span(data, found->second.size()), tag};
    };
  }

 private:
  std::map<std::string, std::string> files_;
  // File name to unquoted entity tag. A file whose name is missing here is served without an etag.
  std::map<std::string, std::string> tags_;
};

// A null resolver is allowed and means an application with no interface files; std::nullopt for
// the policy means none is configured. Tests that use the Runner by reference keep the unique_ptr
// in a local beside it, since the reference is good only as long as its owner.
std::unique_ptr<Runner> runner_with(AssetResolver resolver,
                                    std::optional<std::string> csp = std::string(kPolicy)) {
  // The container is empty, so the replies tested here come about without any bound service.
  auto runner =
      std::make_unique<Runner>(Ctx::seal(Container{}), nullptr,
                               event::EventBus::with_batch_window(std::chrono::milliseconds(0)));
  runner->assets = std::move(resolver);
  runner->csp = std::move(csp);
  return runner;
}

// Fills in only the URI and the headers and leaves the other fields at their defaults. serve_asset
// takes the path as an argument of its own, so callers give the same path to both.
Request get(std::string path, Headers headers = {}) {
  Request r;
  r.uri = std::move(path);
  r.headers = std::move(headers);
  return r;
}

// Built from the whole byte range and not from a C string, so NUL bytes survive. The range tests
// need this, as their file begins with one.
std::string body_text(const Reply& r) {
  return std::string(r.body.begin(), r.body.end());
}

// The byte at offset i has the value i, so no two slices of the same length are equal and a range
// that starts one byte off is noticed: bytes 90 to 99 hold the values 90 to 99.
std::string hundred_bytes() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>(i));
  return s;
}

const FakeFiles& interface_files() {
  // Static, so it is built once and lives until the program ends, longer than any Runner that
  // holds its resolver. Some names are there for one rule: "page-12345678.html" is both a page and
  // fingerprinted, "ICON.SVG" has an extension in the wrong case, and "empty.txt" has no bytes to
  // take a range from.
  static const FakeFiles files({
      {"index.html", "<!doctype html><div id=app></div>"},
      {"assets/index-kFWos2zt.js", "console.log(1)"},
      {"assets/index-COZ6z0p2.css", "body{}"},
      {"icon.svg", "<svg/>"},
      {"ICON.SVG", "<svg/>"},
      {"data.bin", hundred_bytes()},
      {"page-12345678.html", "<p>"},
      {"empty.txt", ""},
  });
  return files;
}

// ---- names ------------------------------------------------------------------------------------

TEST(AssetNames, ContentTypesFollowTheExtensionExactly) {
  // The extension is the text after the last ".", compared with case, and whatever is not in the
  // table becomes application/octet-stream. So "a/b.c/app.js" is judged by "js", "archive.tar.gz"
  // by the unlisted "gz", and "trailing." by an empty extension.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b.c/app.js", "text/javascript; charset=utf-8"},
      {"worker.mjs", "text/javascript; charset=utf-8"},
      {"assets/index-COZ6z0p2.css", "text/css; charset=utf-8"},
      {"manifest.json", "application/json"},
      {"m.wasm", "application/wasm"},
      {"icon.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff2", "font/woff2"},
      {"f.woff", "font/woff"},
      {"f.ttf", "font/ttf"},
      {"v.mp4", "video/mp4"},
      {"v.webm", "video/webm"},
      {"s.mp3", "audio/mpeg"},
      {"s.ogg", "audio/ogg"},
      {"s.wav", "audio/wav"},
      {"page.htm", "application/octet-stream"},
      {"ICON.SVG", "application/octet-stream"},
      {"index.Html", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"html", "text/html; charset=utf-8"},  // no ".": the whole name is the extension
      {"archive.tar.gz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(assets::mime_for(name), type) << name;
}

TEST(AssetNames, FingerprintsNeedEightWordCharactersWithADigit) {
  // The fingerprint is what stands between the last "-" and the last ".": at least eight letters,
  // digits or underscores, one of them a digit. "a-abc_1234.js" gives "abc_1234", exactly eight,
  // and passes. "a-1234-5678.js" gives only "5678" and fails. Nothing is needed before the "-", as
  // "-12345678.js" shows. A wrong yes matters, because such a file is cached for a year.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"assets/index-kFWos2zt.js", true},
      {"assets/index-COZ6z0p2.css", true},
      {"a-12345678.js", true},
      {"a-abc_1234.js", true},
      {"a-123456789abc.js", true},
      {"-12345678.js", true},
      {"icon.svg", false},
      {"index.html", false},
      {"a-abcdefgh.js", false},   // no digit
      {"a-1234567.js", false},    // seven characters
      {"a-1234.5678.js", false},  // a "." between the "-" and the last "."
      {"a-1234-5678.js", false},  // the last "-" leaves four
      {"a-12345678", false},      // no "."
      {"a12345678.js", false},    // no "-"
      {"a-1234567+.js", false},
      {"dir-12345678/app.js", false},  // "/" is no fingerprint character
      {"a.b-12345678", false},         // the "-" comes after the last "."
      {".js", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(assets::is_fingerprinted(name), expected) << name;
  }
}

// ---- which file a path gets ---------------------------------------------------------------------

TEST(ServeAsset, PathsFindTheirFileOrTheInterfacePage) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  struct Case {
    const char* path;
    std::uint16_t status;
    std::string_view body;  // "" for the index page, checked by its tag below
    std::string_view etag;
  };
  // Leading slashes do not count, however many there are, and an empty name means index.html. A
  // path that matches no file still gets the index page if its last segment has no ".", so that
  // routes of the interface can be opened directly. "/folder.d/" ends in an empty segment and
  // therefore counts as such a route.
  const std::vector<Case> cases = {
      {"/", 200, "", "\"tag-index.html\""},
      {"", 200, "", "\"tag-index.html\""},
      {"//index.html", 200, "", "\"tag-index.html\""},
      {"/settings/general", 200, "", "\"tag-index.html\""},
      {"/x/y", 200, "", "\"tag-index.html\""},
      {"/v1.2/page", 200, "", "\"tag-index.html\""},  // only the last segment counts
      {"/folder.d/", 200, "", "\"tag-index.html\""},
      {"/icon.svg", 200, "<svg/>", "\"tag-icon.svg\""},
      {"///icon.svg", 200, "<svg/>", "\"tag-icon.svg\""},
      {"/assets/index-kFWos2zt.js", 200, "console.log(1)", "\"tag-assets/index-kFWos2zt.js\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = assets::serve_asset(runner, c.path, get(c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("etag"), c.etag);
    if (!c.body.empty()) EXPECT_EQ(body_text(r), c.body);
    // The assistant's command errors set this header; a file reply must come without it.
    EXPECT_EQ(r.header("x-tavro-status"), std::nullopt);
  }
}

TEST(ServeAsset, ADottedMissIsNotFound) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // A "." in the last segment marks a request for a file, so a miss is refused and not answered
  // with the index page. Otherwise a page asking for a script that is gone would get HTML with
  // status 200. A leading "." counts as well, as in "/.env".
  for (const char* path : {"/missing.png", "/x/y.json", "/assets/index-00000000.js", "/.env"}) {
    SCOPED_TRACE(path);
    const Reply r = assets::serve_asset(runner, path, get(path));
    EXPECT_EQ(r.status, 404);
    // The refusal has a content type and nothing else: no caching rule, no entity tag and no
    // policy.
    EXPECT_EQ(r.headers, (Headers{{"content-type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(body_text(r), "not found");
  }
}

TEST(ServeAsset, TheInterfacePageCarriesThePolicyAndIsRevalidated) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // The route has no file of its own, so the reply is index.html under another path. "no-cache"
  // lets the browser keep the page but makes it ask again before each use, and the etag is what it
  // asks with.
  const Reply r = assets::serve_asset(runner, "/settings/general", get("/settings/general"));
  EXPECT_EQ(r.headers, (Headers{{"content-type", "text/html; charset=utf-8"},
                                {"cache-control", "no-cache"},
                                {"accept-ranges", "bytes"},
                                {"etag", "\"tag-index.html\""},
                                {"content-security-policy", std::string(kPolicy)}}));
  EXPECT_EQ(body_text(r), "<!doctype html><div id=app></div>");
}

TEST(ServeAsset, CacheControlFollowsFingerprintsButNeverForPages) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // A fingerprinted name may be kept for 31536000 seconds, which is 365 days of 86400 seconds,
  // without asking again. This relies on changed contents getting a new name; "/icon.svg" keeps
  // its name, so it has to be revalidated.
  const std::vector<std::pair<const char*, std::string_view>> cases = {
      {"/assets/index-kFWos2zt.js", "public, max-age=31536000, immutable"},
      {"/assets/index-COZ6z0p2.css", "public, max-age=31536000, immutable"},
      {"/icon.svg", "no-cache"},
      {"/index.html", "no-cache"},
      {"/page-12345678.html", "no-cache"},  // HTML is revalidated even when fingerprinted
  };
  for (const auto& [path, cache] : cases) {
    SCOPED_TRACE(path);
    const Reply r = assets::serve_asset(runner, path, get(path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("cache-control"), cache);
  }
}

TEST(ServeAsset, OnlyHtmlGetsThePolicy) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // The Runner has a policy configured, so its absence here is due to the content type alone.
  const std::vector<std::pair<const char*, std::string_view>> cases = {
      {"/icon.svg", "image/svg+xml"},
      {"/ICON.SVG", "application/octet-stream"},
      {"/assets/index-kFWos2zt.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    const Reply r = assets::serve_asset(runner, path, get(path));
    EXPECT_EQ(r.header("content-type"), type);
    EXPECT_EQ(r.header("content-security-policy"), std::nullopt);
  }
}

TEST(ServeAsset, WithoutAnInterfacePageTheBuiltInPageAnswersIndexOnly) {
  // Has a file but no index.html, to show that a working resolver without that page leads to the
  // same built-in page as having no resolver.
  const FakeFiles icon_only({{"icon.svg", "<svg/>"}});
  const auto no_resolver_owned = runner_with(nullptr);
  const Runner& no_resolver = *no_resolver_owned;
  const auto no_index_owned = runner_with(icon_only.resolver());
  const Runner& no_index = *no_index_owned;
  for (const Runner* runner : {&no_resolver, &no_index}) {
    SCOPED_TRACE(runner == &no_resolver ? "no resolver" : "no index.html");
    for (const char* path : {"/", "", "/index.html"}) {
      SCOPED_TRACE(path);
      const Reply r = assets::serve_asset(*runner, path, get(path));
      EXPECT_EQ(r.status, 200);
      // The same headers as for an interface page, less the etag: the built-in page has no tag, so
      // it cannot be answered with 304.
      EXPECT_EQ(r.headers, (Headers{{"content-type", "text/html; charset=utf-8"},
                                    {"cache-control", "no-cache"},
                                    {"accept-ranges", "bytes"},
                                    {"content-security-policy", std::string(kPolicy)}}));
      const Asset page = assets::builtin_page();
      EXPECT_EQ(r.body, Bytes(page.bytes.begin(), page.bytes.end()));
    }
    // A route of the interface is no page without one.
    EXPECT_EQ(assets::serve_asset(*runner, "/settings", get("/settings")).status, 404);
  }
}

TEST(ServeAsset, TheBuiltInPageLoadsItsScriptFromItsOwnOrigin) {
  // The policy allows no inline script, so the page's script must be a file of the origin.
  const auto runner_owned = runner_with(nullptr);
  const Runner& runner = *runner_owned;
  const std::string page = body_text(assets::serve_asset(runner, "/", get("/")));
  const std::string tag =
      fmt::format("<script type=\"module\" src=\"/{}\"></script>", assets::builtin_script_name);
  // Looks for the complete tag, so the script's path in the page and the name it is served under
  // cannot drift apart.
  EXPECT_NE(page.find(tag), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  const std::string path = fmt::format("/{}", assets::builtin_script_name);
  const Reply script = assets::serve_asset(runner, path, get(path));
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
  // Checks only that the script's text names this path, as a sign that the real script came back
  // and not some other reply.
  EXPECT_NE(body_text(script).find("/__events"), std::string::npos);

  // An interface with a file of that name serves its own.
  const FakeFiles own({{std::string(assets::builtin_script_name), "mine"}});
  // The resolver is asked before the built-in script. The temporary Runner lives until the end of
  // this whole expression, which covers reading the reply.
  EXPECT_EQ(body_text(assets::serve_asset(*runner_with(own.resolver()), path, get(path))), "mine");
}

TEST(ServeAsset, ThePolicyHeaderNeedsACleanText) {
  struct Case {
    const char* what;
    std::optional<std::string> csp;
    std::optional<std::string_view> header;
  };
  // A policy with a control character other than a tab is left out entirely, not cut short or
  // cleaned, and the page is still served. A line feed, for one, would end the header field in the
  // middle of the policy. The NUL row gives its length because a plain literal would stop at "a".
  const std::vector<Case> cases = {
      {"none configured", std::nullopt, std::nullopt},
      {"a tab is allowed", "default-src\t'self'", "default-src\t'self'"},
      {"a line feed", "default-src 'self'\nscript-src *", std::nullopt},
      {"a NUL", std::string("a\0b", 3), std::nullopt},
      {"DEL", "a\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = assets::serve_asset(*runner_with(nullptr, c.csp), "/", get("/"));
    EXPECT_EQ(r.header("content-security-policy"), c.header);
  }
}

TEST(ServeAsset, HtmlIsTheContentTypeNotTheName) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"text/html; charset=utf-8", true},
      {"text/html", true},
      {"text/htm", false},
      {"text/plain", false},
      {"application/xhtml+xml", false},
  };
  for (const auto& [type, html] : cases) {
    SCOPED_TRACE(type);
    const std::string bytes = "x";
    const Asset asset{type, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 1),
                      std::nullopt};
    // Calls asset_reply directly to pair a free choice of type with a name that has no extension,
    // so only the type can decide.
    const Reply r = assets::asset_reply(*runner_with(nullptr), "file", asset, get("/file"));
    EXPECT_EQ(r.header("content-security-policy").has_value(), html);
  }
}

// ---- conditional requests
// -------------------------------------------------------------------------

TEST(ServeAsset, IfNoneMatchWithTheQuotedTagAnswersNotModified) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  struct Case {
    std::string header;
    std::uint16_t status;
  };
  // The header is split at commas, each part loses the spaces and tabs around it, and one part
  // must equal the quoted tag byte for byte. In the second row the middle part matches. "*" and
  // the weak "W/" form do not match here and get the full page. A byte outside ASCII voids the
  // whole header, even when another part of it would match.
  const std::vector<Case> cases = {
      {"\"tag-index.html\"", 304},
      {"\"old\", \"tag-index.html\" ,\"other\"", 304},
      {"\t\"tag-index.html\"\t,\"x\"", 304},
      {"tag-index.html", 200},  // without quotes
      {"*", 200},
      {"W/\"tag-index.html\"", 200},
      {"\"TAG-INDEX.HTML\"", 200},
      {"\"tag-index.html", 200},
      {"", 200},
      {"\"tag-index.html\"\x80", 200},  // not protocol text: as if absent
      {"\"tag-index.html\", \"\xc3\xa9\"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const Reply r = assets::serve_asset(runner, "/", get("/", {{"If-None-Match", c.header}}));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 304) {
      // Only the tag and the caching rule are sent; content type, policy and body are left out,
      // since the browser already holds the page.
      EXPECT_EQ(r.headers,
                (Headers{{"etag", "\"tag-index.html\""}, {"cache-control", "no-cache"}}));
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_EQ(body_text(r), "<!doctype html><div id=app></div>");
    }
  }
}

TEST(ServeAsset, NotModifiedKeepsTheFilesCachingRule) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // The request also asks for a range, and the answer is still 304 and not 206, so the tag has to
  // be compared before the range is looked at. The header name is in lower case here and in mixed
  // case above; both are found.
  const Reply r = assets::serve_asset(
      runner, "/assets/index-kFWos2zt.js",
      get("/assets/index-kFWos2zt.js",
          {{"if-none-match", "\"tag-assets/index-kFWos2zt.js\""}, {"range", "bytes=0-1"}}));
  EXPECT_EQ(r.status, 304);
  EXPECT_EQ(r.headers, (Headers{{"etag", "\"tag-assets/index-kFWos2zt.js\""},
                                {"cache-control", "public, max-age=31536000, immutable"}}));
}

TEST(ServeAsset, AFileWithoutATagIsNeverNotModified) {
  // A named object is needed: untagged() returns a reference to it and the resolver points into
  // it, so a temporary would be gone before the request.
  FakeFiles files({{"icon.svg", "<svg/>"}});
  const auto runner_owned = runner_with(files.untagged().resolver());
  const Runner& runner = *runner_owned;
  const Reply r =
      assets::serve_asset(runner, "/icon.svg", get("/icon.svg", {{"if-none-match", "*"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"content-type", "image/svg+xml"},
                                {"cache-control", "no-cache"},
                                {"accept-ranges", "bytes"}}));
}

// ---- byte ranges
// ----------------------------------------------------------------------------------

TEST(ServeAsset, ByteRangesOfAHundredByteFile) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  struct Case {
    std::string range;
    std::uint16_t status;
    std::string content_range;  // "" when the reply has none
    std::size_t first = 0;      // the slice of a 206 reply
    std::size_t count = 0;
  };
  // Both ends of a range are inclusive and the last is cut to the file's end: "95-300" becomes 95
  // to 99, five bytes. "-10" means the last ten, from 100 - 10 = 90, and "-200" is cut to the
  // whole file. Numbers may have spaces around them and one "+" in front. 18446744073709551615 is
  // the largest 64-bit value and is still read; one more overflows and is refused.
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, "bytes 0-9/100", 0, 10},
      {"bytes=90-", 206, "bytes 90-99/100", 90, 10},
      {"bytes=-10", 206, "bytes 90-99/100", 90, 10},
      {"bytes=-200", 206, "bytes 0-99/100", 0, 100},
      {"bytes=-100", 206, "bytes 0-99/100", 0, 100},
      {"bytes=95-300", 206, "bytes 95-99/100", 95, 5},
      {"bytes=99-99", 206, "bytes 99-99/100", 99, 1},
      {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"bytes= 5 - 9 ", 206, "bytes 5-9/100", 5, 5},
      {"bytes=+5-+9", 206, "bytes 5-9/100", 5, 5},
      {"bytes=0-18446744073709551615", 206, "bytes 0-99/100", 0, 100},
      {"bytes=100-", 416, "bytes */100"},
      {"bytes=100-200", 416, "bytes */100"},
      {"bytes=0-0,5-9", 416, "bytes */100"},
      {"bytes=-0", 416, "bytes */100"},
      {"bytes=9-5", 416, "bytes */100"},
      {"bytes=-", 416, "bytes */100"},
      {"bytes=", 416, "bytes */100"},
      {"bytes=5", 416, "bytes */100"},
      {"bytes=+-5", 416, "bytes */100"},
      {"bytes=++5-9", 416, "bytes */100"},
      {"bytes=0--5", 416, "bytes */100"},
      {"bytes=a-9", 416, "bytes */100"},
      {"bytes=0x1-9", 416, "bytes */100"},
      {"bytes=18446744073709551616-", 416, "bytes */100"},
      {"bytes=-18446744073709551616", 416, "bytes */100"},
      {"items=0-9", 200, ""},
      {"Bytes=0-9", 200, ""},
      {"bytes=0-9\x01", 200, ""},  // not protocol text: as if absent
  };
  const std::string all = hundred_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Reply r =
        assets::serve_asset(runner, "/data.bin", get("/data.bin", {{"Range", c.range}}));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 416) {
      // Used when the unit is "bytes" but no single satisfiable range follows: a start at or past
      // the end, reversed ends, a list of ranges, zero last bytes or text that is no number. The
      // "*" stands where the range would be, followed by the file's real length.
      EXPECT_EQ(r.headers, (Headers{{"content-range", c.content_range}}));
      EXPECT_TRUE(r.body.empty());
    } else if (c.status == 206) {
      // A partial reply keeps every header of the full one and adds content-range.
      EXPECT_EQ(r.headers, (Headers{{"content-type", "application/octet-stream"},
                                    {"cache-control", "no-cache"},
                                    {"accept-ranges", "bytes"},
                                    {"etag", "\"tag-data.bin\""},
                                    {"content-range", c.content_range}}));
      EXPECT_EQ(body_text(r), all.substr(c.first, c.count));
    } else {
      // A unit other than the exact "bytes", or a control character in the value, makes the header
      // count as absent, so the whole file is sent and nothing is refused.
      EXPECT_EQ(r.header("content-range"), std::nullopt);
      EXPECT_EQ(body_text(r), all);
    }
  }
}

TEST(ServeAsset, AnEmptyFileHasNoSatisfiableRange) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // With a length of 0 even offset 0 lies past the end, and there is no last byte to give, so each
  // form is refused. Without a range the same file is an ordinary 200.
  for (const char* range : {"bytes=0-", "bytes=-1", "bytes=0-0"}) {
    SCOPED_TRACE(range);
    const Reply r =
        assets::serve_asset(runner, "/empty.txt", get("/empty.txt", {{"range", range}}));
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.headers, (Headers{{"content-range", "bytes */0"}}));
  }
  EXPECT_EQ(assets::serve_asset(runner, "/empty.txt", get("/empty.txt")).status, 200);
}

TEST(ServeAsset, ARangeOfAPageKeepsThePolicyButARefusalHasNone) {
  const auto runner_owned = runner_with(interface_files().resolver());
  const Runner& runner = *runner_owned;
  // Offsets 0 to 8 are nine bytes, "<!doctype", of the 33 in the index page. It is still HTML, so
  // the policy goes with it.
  const Reply part = assets::serve_asset(runner, "/", get("/", {{"range", "bytes=0-8"}}));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(body_text(part), "<!doctype");
  EXPECT_EQ(part.header("content-range"), "bytes 0-8/33");
  EXPECT_EQ(part.header("content-security-policy"), kPolicy);

  // Offset 50 lies past the 33 bytes. The refusal has no body for a policy to govern.
  const Reply refused = assets::serve_asset(runner, "/", get("/", {{"range", "bytes=50-"}}));
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.header("content-security-policy"), std::nullopt);
}

}  // namespace
