/*
 * Tests how the audit checks what a page points to: outbound links, the canonical address and the
 * og:image. The text helpers, the status table and the image reader are tested alone first, then
 * check_link for one link and run_checks for a list, and last check_resources, which turns a page
 * report into findings and graded checks. The network tests share a fixture whose two host names
 * lead to one local server. Link results are cached between calls, so the fixture clears them
 * before each test, and request counts show what was really sent.
 */
#include "audit/remote/resources.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checks.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::audit::remote {
namespace {

using records::Category;
using records::Status;
using testing::Reply;
using testing::run;
using testing::TestServer;

// Exactly 70 characters stay whole, and the mark is added after the 70 that are kept, so a
// shortened text has 71.
TEST(ResourceText, EllipsizeJoinLimitedBareHost) {
  EXPECT_EQ(ellipsize(std::string(70, 'a')), std::string(70, 'a'));
  EXPECT_EQ(ellipsize(std::string(71, 'a')), std::string(70, 'a') + "…");
  std::string accents;
  // Each "é" takes two bytes in UTF-8, so 71 of them are 142 bytes and the cut has to fall after
  // byte 140. Counting bytes would cut after 35 letters.
  for (int i = 0; i < 71; ++i) accents += "é";
  EXPECT_EQ(ellipsize(accents), accents.substr(0, 140) + "…");

  EXPECT_EQ(join_limited({"a", "b"}, 3), "a, b");
  // The limit counts the items shown, not the rest: five items with a limit of 3 leave "and 2
  // more".
  EXPECT_EQ(join_limited({"a", "b", "c", "d", "e"}, 3), "a, b, c and 2 more");
  EXPECT_EQ(join_limited({}, 2), "");

  EXPECT_EQ(bare_host("  https://WWW.www.Example.COM:8080/x "), "example.com");
  EXPECT_EQ(bare_host("example.com"), "");
  EXPECT_EQ(bare_host("/relative"), "");
  EXPECT_TRUE(has_non_digit("12a"));
  EXPECT_FALSE(has_non_digit("0123"));
}

// A refusal such as 401, 403 or 429 says nothing about whether the page exists, so it counts as
// unverified; 404 and 410 are the rows that make a link dead. Server errors and codes outside the
// known groups, such as 418 and 100, are unverified too.
TEST(ResourceText, StatusTable) {
  const std::vector<std::tuple<std::uint16_t, std::string, std::string>> cases{
      {200, "ok", ""},
      {206, "ok", ""},
      {401, "unverified", "the site refuses automated checks"},
      {403, "unverified", "the site refuses automated checks"},
      {429, "unverified", "the site refuses automated checks"},
      {404, "dead", "the page is gone"},
      {410, "dead", "the page is gone"},
      {301, "unverified", "a redirect that was not followed"},
      {503, "unverified", "the server answered with an error"},
      {418, "unverified", "an unexpected answer"},
      {100, "unverified", "an unexpected answer"},
  };
  for (const auto& [status, verdict, detail] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(tavro::codec::wire_name_of(verdict_for_status(status).verdict), verdict);
    EXPECT_EQ(verdict_for_status(status).detail, detail);
  }
}

// pad is a minimum length: shorter data is filled with zero bytes, longer data is never cut. The
// values are ints because bytes such as 0x89 would not fit a signed char without the cast.
std::string bytes(std::initializer_list<int> values, std::size_t pad = 0) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  out.resize(std::max(out.size(), pad), '\0');
  return out;
}

// Writes just the first 24 bytes: 8 of signature, 4 of chunk length, 4 of chunk name, then width
// and height as big-endian 32-bit numbers. 1200 becomes 00 00 04 B0. No pixel data follows, so the
// reader has to work from the header.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string out =
      bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  for (std::uint32_t v : {w, h}) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return out;
}

std::string jpeg(int w, int h) {
  // SOI, an APP0 segment of 16 bytes, a DHT (C4, a segment) and then SOF0.
  std::string out = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 2 + 2 + 16);
  // C4 lies in the same range of marker codes as the frame headers, so a reader that took the
  // whole range for frames would read a size from here. The segment length of 4 counts its own two
  // bytes and the two after them.
  out += bytes({0xFF, 0xC4, 0, 4, 0, 0});
  // Height comes before width in a frame header, both big-endian; the test's 1200×630 image would
  // show a swap. The segment starts at byte 26 of the result, after 20 bytes of start and APP0 and
  // 6 of DHT.
  out += bytes({0xFF, 0xC0, 0, 17, 8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 3}, 20);
  return out;
}

TEST(ImageSniff, FormatsAndDimensions) {
  // The 16 bytes of container and chunk name plus 10 zeros put the width at byte 26 and the height
  // at byte 28. Each is a little-endian 16-bit number whose top two bits are not part of the size:
  // 0xC4B0 & 0x3FFF is 0x04B0.
  std::string webp_lossy = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8 " + std::string(10, '\0');
  webp_lossy +=
      bytes({0xB0, 0xC4, 0x76, 0xC2}, 6);  // 0x04B0=1200 | top bits, 0x0276=630 | top bits
  std::string webp_lossless = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8L" + bytes({0, 0, 0, 0, 0x2F});
  // width-1 = 1199 (0x4AF), height-1 = 629 (0x275) packed in 14-bit fields from byte 21.
  const std::uint32_t packed = 1199u | (629u << 14);
  // The packed number is 0x9D44AF, written low byte first as AF 44 9D 00. The low 14 bits give
  // back 1199 and the next 14 give 629, each one less than the real size.
  webp_lossless += bytes({int(packed & 0xFF), int((packed >> 8) & 0xFF), int((packed >> 16) & 0xFF),
                          int((packed >> 24) & 0xFF)},
                         10);
  // Here the sizes start at byte 24 as little-endian 24-bit numbers, again less one: AF 04 00 is
  // 1199, so the width is 1200, and 75 02 00 is 629, so the height is 630.
  std::string webp_extended = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8X" + std::string(8, '\0');
  webp_extended += bytes({0xAF, 0x04, 0x00, 0x75, 0x02, 0x00}, 7);

  struct Case {
    std::string name;
    std::string data;
    std::string format;
    std::int32_t width, height;
  };
  // The short rows stop just before a size is complete: the PNG at 23 of 24 bytes, the GIF at 9 of
  // 10. The JPEG cut at 30 bytes keeps the marker and length of its frame header but not the size.
  // Such data gives an empty format and zero sizes, not a format with half a size. The GIF sizes
  // are little-endian: 58 02 is 600.
  const std::vector<Case> cases{
      {"png", png(1200, 630), "png", 1200, 630},
      {"png too short", png(1200, 630).substr(0, 23), "", 0, 0},
      {"gif", "GIF89a" + bytes({0x58, 0x02, 0x90, 0x01}), "gif", 600, 400},
      {"gif too short", "GIF87a" + bytes({0x58, 0x02, 0x90}), "", 0, 0},
      {"webp lossy", webp_lossy, "webp", 1200, 630},
      {"webp lossless", webp_lossless, "webp", 1200, 630},
      {"webp extended", webp_extended, "webp", 1200, 630},
      {"webp other", "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8Z" + std::string(20, '\0'), "", 0, 0},
      {"jpeg", jpeg(1200, 630), "jpeg", 1200, 630},
      {"jpeg truncated", jpeg(1000, 1000).substr(0, 30), "", 0, 0},
      {"text", "<html><body>hello world</body></html>", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFacts facts = sniff_image(c.data);
    EXPECT_EQ(facts.format, c.format);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
  }
}

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this a result cached by an earlier test could answer for a link here, and the
    // request counts would be wrong.
    clear_caches();
    for (const char* host : {"site.test", "other.test"}) {
      testing::map_to_loopback(host);
      web::http::stand_in_for_outside_service(fmt::format("http://{}/", host));
    }
  }
  // site() and other() differ in the host name alone; both lead to the same server, so a route set
  // once answers under either.
  std::string site(std::string_view path) const { return server.url_on("site.test", path); }
  std::string other(std::string_view path) const { return server.url_on("other.test", path); }

  TestServer server;
};

TEST_F(Links, VerdictsOfOneLink) {
  server.route("/ok", Reply{.body = "fine"});
  server.route("/gone", Reply{.status = 410});
  // Some servers refuse HEAD for a page they do serve. The 405 must not become the verdict:
  // check_link asks again with GET and reports its 200.
  server.route("/head-refused", [](const testing::Seen& seen) {
    return Reply{.status = seen.method == "HEAD" ? 405 : 200};
  });
  server.route("/forbidden", Reply{.status = 403});
  server.route("/moved", testing::redirect("/ok"));
  // A redirect that adds just the trailing "/" is not reported as a new address, so final_url
  // stays empty for it, while /moved reports where it led.
  server.route("/slash", testing::redirect("/slash/"));
  server.route("/slash/", Reply{});
  server.route("/error", Reply{.status = 502});

  struct Case {
    std::string link;
    std::uint16_t status;
    std::string verdict, detail, final_url;
  };
  // A status of 0 means that no HTTP answer was received: the address was refused as private,
  // could not be parsed, or had nobody listening. The last two are dead, the first is local.
  // /missing has no route, which the test server answers with 404.
  const std::vector<Case> cases{
      {site("/ok"), 200, "ok", "", ""},
      {site("/missing"), 404, "dead", "the page is gone", ""},
      {site("/gone"), 410, "dead", "the page is gone", ""},
      {site("/head-refused"), 200, "ok", "", ""},
      {site("/forbidden"), 403, "unverified", "the site refuses automated checks", ""},
      {site("/moved"), 200, "ok", "", site("/ok")},
      {site("/slash"), 200, "ok", "", ""},
      {site("/error"), 502, "unverified", "the server answered with an error", ""},
      {"http://10.1.2.3/x", 0, "local",
       "10.1.2.3 is a local or private address, which this app only fetches when you enter it "
       "yourself",
       ""},
      {"not a url", 0, "dead", "not a valid URL", ""},
      {fmt::format("http://site.test:{}/", testing::closed_port()), 0, "dead",
       "nothing answers at that address", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    records::LinkStatus got = run(check_link(c.link));
    EXPECT_EQ(got.url, c.link);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(got.detail, c.detail);
    EXPECT_EQ(got.final_url, c.final_url);
  }
  // Lists the methods seen on one path in the order of arrival, which shows whether HEAD was
  // followed by GET.
  auto methods = [&](std::string_view path) {
    std::vector<std::string> out;
    for (const auto& seen : server.requests()) {
      if (seen.path == path) out.push_back(seen.method);
    }
    return out;
  };
  EXPECT_EQ(methods("/head-refused"), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(methods("/forbidden"), (std::vector<std::string>{"HEAD", "GET"}));
  // /ok is requested again through the redirect from /moved, so just the first method is compared
  // here.
  EXPECT_EQ(methods("/ok").front(), "HEAD");
}

// A timeout may pass, so keeping it would hold on to a verdict that a later check could improve. A
// finished answer is kept, and the second check of /once sends nothing.
TEST_F(Links, CachedForLaterChecksExceptTimeouts) {
  server.route("/once", Reply{});
  server.route("/slow", Reply{.delay = std::chrono::milliseconds(1500)});
  run(check_link(site("/once")));
  run(check_link(site("/once")));
  EXPECT_EQ(server.hits("/once"), 1u);

  for (int i = 0; i < 2; ++i) {
    // The limit of 1 second runs out before the reply's delay of 1500 ms, so both rounds time out,
    // and the two hits prove that the second one asked again.
    records::LinkStatus slow = run(check_link(site("/slow"), 1));
    EXPECT_EQ(slow.verdict, "unverified");
    EXPECT_EQ(slow.detail, "timed out");
  }
  EXPECT_EQ(server.hits("/slow"), 2u);
}

TEST_F(Links, FanOutKeepsInputOrder) {
  std::vector<std::string> links;
  for (int i = 0; i < 19; ++i) {
    const std::string path = fmt::format("/n{}", i);
    // Every third link is missing, so a result put in the wrong place would tend to show in its
    // verdict as well as in its URL.
    server.route(path, Reply{.status = i % 3 == 0 ? 404 : 200});
    links.push_back(site(path));
  }
  auto results = run(run_checks(links));
  ASSERT_EQ(results.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(results[i].url, links[i]);
    EXPECT_EQ(results[i].verdict, i % 3 == 0 ? "dead" : "ok");
  }
  EXPECT_TRUE(run(run_checks({})).empty());
}

struct Expected {
  std::string id;
  records::Category category;
  records::Status status;
  std::int32_t weight;
  std::string detail;
};

void expect_check(const records::PageReport& report, const Expected& want) {
  SCOPED_TRACE(want.id);
  const records::Check* got = testing::find_check(report.checks, want.id);
  // A fatal check leaves this helper but not the test that called it; it is needed here because
  // the lines below read through the pointer.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->category, want.category);
  EXPECT_EQ(got->status, want.status);
  EXPECT_EQ(got->weight, want.weight);
  EXPECT_EQ(got->detail, want.detail);
}

TEST_F(Links, OutboundSampleDeadAndInsecure) {
  server.route("/", Reply{});
  for (int i = 0; i < 60; ++i) server.route(fmt::format("/p{}", i), Reply{});
  server.route("/p0/", Reply{});

  records::PageReport report;
  report.final_url = "https://site.test/page";
  // Fragments and letter case collapse; one more trailing "/" does not.
  report.outbound = {other("/p0#top"),
                     other("/p0"),
                     "HTTP://OTHER.TEST:" + std::to_string(server.port()) + "/p0",
                     other("/p0/"),
                     "mailto:x@y.z",
                     "::bad"};
  auto small = run(check_resources(report));
  EXPECT_EQ(small.resources.outbound_total, 2);
  EXPECT_EQ(small.resources.outbound_checked, 2);
  // Both are http:// links on an https page.
  expect_check(small, {"outbound_links", Category::structure, Status::warn, 3,
                       fmt::format("2 outbound links use http:// on an https page: {}, {}.",
                                   other("/p0"), other("/p0/"))});

  report.outbound.clear();
  for (int i = 0; i < 57; ++i) report.outbound.push_back(other(fmt::format("/p{}", i)));
  report.final_url = "http://site.test/page";
  auto many = run(check_resources(report));
  EXPECT_EQ(many.resources.outbound_total, 57);
  EXPECT_EQ(many.resources.outbound_checked, 30);
  EXPECT_TRUE(many.resources.insecure.empty());
  expect_check(many, {"outbound_links", Category::structure, Status::pass, 3,
                      "The 30 outbound links checked (the first 30 of 57) answer."});

  // Two dead links warn and three fail. With five, the text lists three and ends in "and 2 more".
  for (int dead : {2, 3, 5}) {
    SCOPED_TRACE(dead);
    report.outbound.clear();
    std::vector<std::string> listed;
    for (int i = 0; i < dead; ++i) {
      // These paths have no route, so they answer 404. The count is part of the name, which gives
      // each round links that an earlier round has not put in the cache.
      report.outbound.push_back(other(fmt::format("/dead{}-{}", dead, i)));
      listed.push_back(fmt::format("{} (404)", report.outbound.back()));
    }
    // A private address is counted as unverified, so it must not raise the number of dead links.
    report.outbound.push_back("http://192.168.1.1/");
    auto out = run(check_resources(report));
    EXPECT_EQ(out.resources.dead.size(), static_cast<std::size_t>(dead));
    EXPECT_EQ(out.resources.unverified, 1);
    expect_check(out,
                 {"outbound_links", Category::structure, dead >= 3 ? Status::fail : Status::warn, 3,
                  fmt::format("{} of the outbound links checked {} dead: {}. A dead source "
                              "weakens the page for readers and for engines that weigh "
                              "references.",
                              dead, dead == 1 ? "is" : "are", join_limited(listed, 3))});
  }

  // A link that could not be verified does not lower the status: with no dead link the check still
  // passes and mentions the one left open.
  report.outbound = {"http://10.0.0.9/a"};
  auto unverified = run(check_resources(report));
  expect_check(unverified, {"outbound_links", Category::structure, Status::pass, 3,
                            "The 1 outbound link checked answers. 1 could not be verified (it "
                            "refuses automated checks or timed out)."});

  // With no outbound link, canonical or image in the report there is nothing to judge, so no check
  // is added at all, not even a passing one.
  report.outbound.clear();
  auto none = run(check_resources(report));
  EXPECT_EQ(none.resources.outbound_total, 0);
  EXPECT_EQ(testing::find_check(none.checks, "outbound_links"), nullptr);
  EXPECT_TRUE(none.checks.empty());
}

TEST_F(Links, CanonicalTarget) {
  server.route("/canon", Reply{});
  server.route("/old", testing::redirect("/canon", 301));
  records::PageReport report;
  report.final_url = site("/page");

  // Trailing slashes are ignored when the canonical is compared with the page itself, so /page//
  // counts as /page and is not fetched or graded. Among the outbound links above, an added "/"
  // made a separate link.
  report.canonical = site("/page//");
  auto same = run(check_resources(report));
  EXPECT_FALSE(same.resources.canonical.has_value());
  EXPECT_EQ(testing::find_check(same.checks, "canonical_live"), nullptr);

  struct Case {
    std::string canonical;
    records::Status status;
    std::int32_t weight;
    std::string detail;
  };
  // A redirect still leads to a live page, so it warns and names the final address. A 404 and an
  // address that search engines can't reach both fail.
  const std::vector<Case> cases{
      {site("/canon"), Status::pass, 4,
       fmt::format("The canonical target {} answers 200.", site("/canon"))},
      {site("/old"), Status::warn, 4,
       fmt::format("The canonical {} redirects to {}. Point it at the final URL.", site("/old"),
                   site("/canon"))},
      {site("/nothing"), Status::fail, 4,
       fmt::format("The canonical points to {}, which answers 404 — search engines may drop the "
                   "page.",
                   site("/nothing"))},
      {"http://127.0.0.1/x", Status::fail, 4,
       "The canonical points to http://127.0.0.1/x, a local or private address that search "
       "engines can't reach — they may drop the page."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.canonical);
    report.canonical = c.canonical;
    auto out = run(check_resources(report));
    ASSERT_TRUE(out.resources.canonical.has_value());
    expect_check(out, {"canonical_live", Category::indexing, c.status, c.weight, c.detail});
  }
}

TEST_F(Links, OgImage) {
  // Sets up a route for one image and returns its address, so a case can use the same string as
  // input and in the expected text. The content type is added after the extra headers.
  auto image = [&](std::string path, std::string type, std::string body,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("content-type", std::move(type));
    server.route(path, Reply{.headers = std::move(extra), .body = std::move(body)});
    return site(path);
  };
  std::string big = png(1200, 630);
  // Makes the file larger than the 65,536 bytes asked for. The server sends it whole in spite of
  // the range, and the size still has to be read from its start.
  big.resize(200000, 'x');
  struct Case {
    std::string url;
    records::Status status;
    std::int32_t weight;
    std::string detail;
  };
  const std::string html = image("/html", "text/html; charset=utf-8", "<html>");
  const std::string wide = image("/wide.png", "image/png", png(1200, 630));
  const std::string square = image("/square.png", "image/png", png(1000, 1000));
  const std::string tiny = image("/tiny.png", "image/png", png(150, 300));
  // The body has 24 bytes, so the size has to come from the total in content-range: 9437184 /
  // 1048576 is 9, shown as 9.0 MB.
  const std::string heavy =
      image("/heavy.png", "image/png", png(1200, 630), {{"content-range", "bytes 0-23/9437184"}});
  // Four dots match no known format, so for this image and the next the served content type
  // decides: a type known to be unsupported warns, an unknown image type passes and is named in
  // the text.
  const std::string avif = image("/a.avif", "image/avif", "....");
  const std::string unread = image("/u.bin", "image/x-thing", "....");
  const std::string ignored_range = image("/big.png", "image/png", big);
  // The order of the rules shows in the rows: a wrong content type is reported before any size,
  // 150×300 fails because one side is under 200, and 1000×1000 is large enough but warns for its
  // shape.
  const std::vector<Case> cases{
      {html, Status::fail, 3,
       fmt::format("og:image {} is served as text/html, not an image.", html)},
      {wide, Status::pass, 3, "og:image answers (PNG 1200×630 px)."},
      {square, Status::warn, 3,
       "og:image is 1000×1000 px; link cards are 1.91:1 (1200×630), so it will be cropped."},
      {tiny, Status::fail, 3,
       "og:image is 150×300 px; platforms need at least 200×200 and show 1200×630 best."},
      {heavy, Status::warn, 3, "og:image is 9.0 MB; most platforms give up above 5–8 MB."},
      {avif, Status::warn, 3,
       "og:image is image/avif, which Facebook, LinkedIn and X don't show. Use JPEG, PNG or WebP."},
      {unread, Status::pass, 3, "og:image answers (image/x-thing)."},
      {ignored_range, Status::pass, 3, "og:image answers (PNG 1200×630 px)."},
      {site("/no-image"), Status::fail, 3,
       fmt::format("og:image {} answers 404: shares show no image.", site("/no-image"))},
      {"http://127.0.0.1/og.png", Status::fail, 3,
       "og:image points at http://127.0.0.1/og.png — a local or private address. A social "
       "platform can't reach it."},
  };
  records::PageReport report;
  report.final_url = "https://site.test/page";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    report.social.og_image = c.url;
    auto out = run(check_resources(report));
    ASSERT_TRUE(out.resources.og_image.has_value());
    EXPECT_EQ(out.resources.og_image->link.url, c.url);
    expect_check(out, {"og_image_live", Category::social, c.status, c.weight, c.detail});
  }
  // The range request asks for the first 64 KiB.
  bool ranged = false;
  for (const auto& seen : server.requests()) {
    if (seen.path == "/wide.png") ranged = seen.header("range") == "bytes=0-65535";
  }
  EXPECT_TRUE(ranged);

  // A local image on the audited host itself is only the address problem.
  report.final_url = "http://127.0.0.1/page";
  // Compare the last case above: the same image on a page of another host also gets the sentence
  // about social platforms.
  report.social.og_image = "http://127.0.0.1/og.png";
  auto local = run(check_resources(report));
  expect_check(local, {"og_image_live", Category::social, Status::fail, 3,
                       "og:image points at http://127.0.0.1/og.png — a local or private address."});
  // Zero bytes show that the address was refused before anything was downloaded.
  EXPECT_EQ(local.resources.og_image->bytes, 0);
}

// A page on a local server the user typed (127.0.0.1 and a port, audited before it is
// published): its canonical, og:image and outbound links on that same origin are checked under
// the audit's trust. Another port of the host stays refused, and a check without the trust is
// neither sent there nor told what the trusted checks found.
TEST_F(Links, TheTypedOriginsOwnResourcesAreCheckedUnderItsTrust) {
  server.route("/canon", Reply{});
  server.route("/og.png",
               Reply{.headers = {{"content-type", "image/png"}}, .body = png(1200, 630)});
  server.route("/about", Reply{});
  records::PageReport report;
  report.final_url = server.url("/page");
  report.canonical = server.url("/canon");
  report.social.og_image = server.url("/og.png");
  // Same host, different port, and so a different origin, which the trust given below does not
  // cover.
  const std::string other_port = fmt::format("http://127.0.0.1:{}/x", testing::closed_port());
  report.outbound = {server.url("/about"), other_port};
  ResourceConfig config;
  config.trust = web::http::Trust::entered(server.url("/page"));

  auto typed = run(check_resources(report, config));
  expect_check(typed, {"canonical_live", Category::indexing, Status::pass, 4,
                       fmt::format("The canonical target {} answers 200.", server.url("/canon"))});
  expect_check(typed, {"og_image_live", Category::social, Status::pass, 3,
                       "og:image answers (PNG 1200×630 px)."});
  EXPECT_TRUE(typed.resources.dead.empty());
  // The refused link counts as checked as well as unverified, so 2 and 1 describe two links, not
  // three.
  EXPECT_EQ(typed.resources.outbound_checked, 2);
  EXPECT_EQ(typed.resources.unverified, 1);  // the other port
  const records::Check* outbound = testing::find_check(typed.checks, "outbound_links");
  ASSERT_NE(outbound, nullptr);
  EXPECT_EQ(outbound->status, Status::pass) << outbound->detail;
  const std::size_t asked = server.requests().size();
  // One request each for the canonical, the image and the outbound link.
  EXPECT_EQ(asked, 3u);

  // The default configuration carries no trust for this origin. The unchanged request count alone
  // could also come from cached results; the local verdicts below show that those were not used
  // either.
  auto untrusted = run(check_resources(report));
  EXPECT_EQ(server.requests().size(), asked);
  expect_check(untrusted, {"canonical_live", Category::indexing, Status::fail, 4,
                           fmt::format("The canonical points to {}, a local or private address "
                                       "that search engines can't reach — they may drop the page.",
                                       server.url("/canon"))});
  EXPECT_EQ(untrusted.resources.og_image->link.verdict, records::LinkVerdict::local);
  EXPECT_EQ(untrusted.resources.unverified, 2);
}

}  // namespace
}  // namespace tavro_mox::audit::remote
