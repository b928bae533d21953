/*
 * Checks how a response body becomes UTF-8 text: which content types are refused, how the encoding
 * is chosen, and where the size cap falls. The first tests call the functions directly on short
 * strings. The ReadText tests go through read_from, which serves a Reply from a loopback server
 * and passes the client's response on to read_text. A byte order mark beats the header, the header
 * beats a meta element, and UTF-8 is the fallback. Each read_from call starts its own server, so
 * the routes of one case can't answer another.
 */
#include <gtest/gtest.h>

#include "support/test_server.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::web::http {
namespace {

using testing::Reply;
using testing::run;

TEST(ContentTypeGate, TextLikeTypesPass) {
  for (const char* type :
       {"text/html; charset=utf-8", "application/xhtml+xml", "application/ld+json", "TEXT/PLAIN",
        "text/csv", "application/rss+xml", "image/svg+xml"}) {
    // An empty optional means there is no reason to refuse. The streamed type tells which entry of
    // the loop failed.
    EXPECT_EQ(content_type_refusal(std::string_view(type)), std::nullopt) << type;
  }
  // A response without a content-type header passes too.
  EXPECT_EQ(content_type_refusal(std::nullopt), std::nullopt);
  // A value that is not visible ASCII is not judged.
  EXPECT_EQ(content_type_refusal(std::string_view("application/pdf\x01")), std::nullopt);
  // The type is matched without regard to case, but the message quotes the header value as it was
  // sent, so "PDF" keeps its capitals.
  EXPECT_EQ(content_type_refusal(std::string_view("application/PDF")),
            "Not a text/HTML response (content-type: application/PDF)");
  EXPECT_EQ(content_type_refusal(std::string_view("image/png")),
            "Not a text/HTML response (content-type: image/png)");
}

TEST(Charset, FromTheHeader) {
  // The quotes are stripped and the label is lowercased, so later lookups see one spelling.
  EXPECT_EQ(header_charset("text/html; charset=\"ISO-8859-1\""), "iso-8859-1");
  EXPECT_EQ(header_charset("text/html;charset= 'Shift_JIS' "), "shift_jis");
  EXPECT_EQ(header_charset("text/html; charset=utf-8; format=flowed"), "utf-8");
  EXPECT_EQ(header_charset("text/html; charset=\"koi8-r\"; x=y"), "koi8-r");
  // An empty value counts as no charset at all, so the choice can still fall to the document.
  EXPECT_EQ(header_charset("text/html; charset="), std::nullopt);
  EXPECT_EQ(header_charset("text/html"), std::nullopt);
}

// The prescan reads attributes rather than searching for text, so the cases cover quoting,
// attribute order, comments and look-alike element names. It knows nothing of scripts, however: a
// meta inside a script's string still counts. An unknown label is passed over and the next meta is
// tried.
TEST(Charset, SniffedFromAMetaInTheFirst4096Bytes) {
  using web::http::Encoding;
  const struct {
    std::string body;
    std::optional<Encoding> encoding;
  } cases[] = {
      {"<meta charset=\"Shift_JIS\">", Encoding::shift_jis},
      {"<META CharSet='koi8-r'/>", Encoding::koi8_r},
      {"<meta http-equiv=content-type content='text/html; charset=EUC-JP'>", Encoding::euc_jp},
      {"<meta content=\"text/html; charset=big5\" http-equiv=\"Content-Type\">", Encoding::big5},
      // A content attribute counts only beside http-equiv="content-type".
      {"<meta content='text/html; charset=EUC-JP'>", std::nullopt},
      {"<meta charset=>", std::nullopt},
      {"<meta charset=klingon><meta charset=koi8-r>", Encoding::koi8_r},
      // A page that can be read this far as ASCII is not UTF-16.
      {"<meta charset=\"utf-16\">", Encoding::utf8},
      {"<meta charset=utf-16be>", Encoding::utf8},
      {"<meta charset=x-user-defined>", Encoding::windows_1252},
      // Only a meta element's attributes name an encoding.
      {"<p>Set charset=koi8-r in your editor</p>", std::nullopt},
      {"<!-- <meta charset=koi8-r> --><meta charset=big5>", Encoding::big5},
      {"<!--><meta charset=big5>", Encoding::big5},
      {"<div title='<meta charset=koi8-r>'><meta charset=big5>", Encoding::big5},
      {"<script>var s = \"<meta charset=koi8-r>\";</script>", Encoding::koi8_r},
      {"<metadata charset=koi8-r>", std::nullopt},
      {std::string(4080, ' ') + "<meta charset=koi8-r>", std::nullopt},
      {std::string(4060, ' ') + "<meta charset=koi8-r>", Encoding::koi8_r},
  };
  // The last two cases bracket the limit. The tag is 21 bytes long, so after 4080 spaces it ends
  // at 4101, past the 4096 bytes that are read, while after 4060 it ends at 4081 and is found
  // whole.
  for (const auto& c : cases) EXPECT_EQ(sniff_encoding(c.body), c.encoding) << c.body.substr(0, 80);
}

TEST(Charset, ChoosingAndDecoding) {
  using web::http::Encoding;
  // ISO-8859-1 is read as windows-1252, where 0x80 is the euro sign.
  EXPECT_EQ(decode_body("text/html; charset=\"ISO-8859-1\"", "\x80 caf\xE9"), "€ café");
  // A label that names nothing falls back to the document.
  EXPECT_EQ(choose_encoding("text/html; charset=klingon", "<meta charset=koi8-r>"),
            Encoding::koi8_r);
  // Neither the header nor the document names a known encoding, which leaves UTF-8.
  EXPECT_EQ(choose_encoding("text/html; charset=klingon", "<p>"), Encoding::utf8);
  // The header wins over the document.
  EXPECT_EQ(choose_encoding("text/html; charset=windows-1251", "<meta charset=koi8-r>"),
            Encoding::windows_1251);
  // A byte order mark wins over both.
  EXPECT_EQ(decode_body("text/plain; charset=utf-8", std::string("\xFF\xFEh\0i\0", 6)), "hi");
  // With no header the mark alone decides, and it is not part of the decoded text.
  EXPECT_EQ(decode_body(std::nullopt, "\xEF\xBB\xBFok"), "ok");
}

// The server's body read through the client and read_text.
std::expected<std::string, std::string> read_from(const Reply& reply) {
  // The server is a local here, so run has to finish the whole exchange before this function
  // returns.
  testing::TestServer server;
  testing::map_to_loopback("text.test");
  stand_in_for_outside_service("text.test");
  server.route("/doc", reply);
  // The URL is a parameter taken by value, not a capture, so it lives in the coroutine's own frame
  // across the suspensions.
  return run([](std::string url) -> rt::Task<std::expected<std::string, std::string>> {
    auto request = shared_client().get(std::move(url));
    request.timeout(std::chrono::seconds(20));
    auto response = co_await request.send();
    // A request that fails before there is a response is reduced to its text, so callers see one
    // error type for both stages.
    if (!response) co_return std::unexpected(response.error().text());
    co_return co_await read_text(std::move(*response));
  }(server.url_on("text.test", "/doc")));
}

TEST(ReadText, DecodesByHeaderMetaAndBom) {
  const std::string sjis = "\x82\xA0\x82\xA2";  // あい in Shift_JIS
  const std::string meta = "<meta charset=shift_jis>";

  auto by_meta = read_from(Reply{.headers = {{"content-type", "text/html"}}, .body = meta + sjis});
  ASSERT_TRUE(by_meta.has_value()) << by_meta.error();
  EXPECT_EQ(*by_meta, meta + "あい");

  // The padding fills the whole prescan window, so the meta that follows is never seen and the
  // body is decoded as UTF-8.
  auto late_meta = read_from(Reply{.headers = {{"content-type", "text/html"}},
                                   .body = std::string(4096, ' ') + meta + sjis});
  ASSERT_TRUE(late_meta.has_value()) << late_meta.error();
  // None of the four Shift_JIS bytes can start a UTF-8 character, so each becomes one replacement
  // character.
  EXPECT_EQ(late_meta->substr(4096), meta + "\uFFFD\uFFFD\uFFFD\uFFFD");

  // A page that is UTF-8 whatever its meta says (the prescan's rule for UTF-16 labels).
  const std::string utf16_meta = "<meta charset=\"utf-16\"><title>Caf\u00e9 au lait</title>";
  auto not_utf16 = read_from(Reply{.headers = {{"content-type", "text/html"}}, .body = utf16_meta});
  ASSERT_TRUE(not_utf16.has_value()) << not_utf16.error();
  EXPECT_EQ(*not_utf16, utf16_meta);

  // 0xE9 alone is not valid UTF-8, so "é" can come out only if the header's charset was used.
  auto by_header = read_from(Reply{
      .headers = {{"content-type", "text/plain; charset=\"ISO-8859-1\""}}, .body = "caf\xE9"});
  ASSERT_TRUE(by_header.has_value()) << by_header.error();
  EXPECT_EQ(*by_header, "café");

  // The mark FF FE means little-endian UTF-16 despite the header, so the bytes 42 30 are U+3042.
  auto by_bom = read_from(Reply{.headers = {{"content-type", "text/plain; charset=utf-8"}},
                                .body = std::string("\xFF\xFE\x42\x30", 4)});
  ASSERT_TRUE(by_bom.has_value()) << by_bom.error();
  EXPECT_EQ(*by_bom, "あ");

  auto untyped = read_from(Reply{.body = "plain"});
  ASSERT_TRUE(untyped.has_value()) << untyped.error();
  EXPECT_EQ(*untyped, "plain");
}

TEST(ReadText, RefusesNonTextTypes) {
  auto pdf = read_from(Reply{.headers = {{"content-type", "application/pdf"}}, .body = "%PDF-1.7"});
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error(), "Not a text/HTML response (content-type: application/pdf)");
}

TEST(ReadText, SizeCap) {
  // 6 MB whose 5 242 880th byte is the first half of "é".
  std::string body(kTextCap - 1, 'a');
  // These two bytes sit at indexes kTextCap - 1 and kTextCap, so a cut at the cap falls between
  // them.
  body += "\xC3\xA9";
  body.resize(6'000'000, 'b');

  // A chunked reply announces no length, so the excess shows up only while reading, and the text
  // is cut at the cap instead of being refused.
  auto unannounced = read_from(Reply{.headers = {{"content-type", "text/plain"}},
                                     .body = body,
                                     .chunked = true,
                                     .chunk_size = 256 * 1024});
  ASSERT_TRUE(unannounced.has_value()) << unannounced.error();
  // The kTextCap - 1 letters stay, and the half character becomes U+FFFD, which takes three bytes
  // in UTF-8. The result is therefore two bytes longer than the cap.
  EXPECT_EQ(unannounced->size(), kTextCap - 1 + 3);
  EXPECT_TRUE(unannounced->ends_with("a\uFFFD"));

  // The same body with a length announced up front is an error, not a shortened text.
  auto announced = read_from(Reply{.headers = {{"content-type", "text/plain"}}, .body = body});
  ASSERT_FALSE(announced.has_value());
  EXPECT_EQ(announced.error(), "Response too large (6000000 bytes; cap is 5242880)");

  // The cap is inclusive: a body of exactly that size is returned whole.
  auto exact = read_from(
      Reply{.headers = {{"content-type", "text/plain"}}, .body = std::string(kTextCap, 'c')});
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kTextCap);
}

TEST(ReadText, TransferErrorIsTheClientsText) {
  // The connection drops after 5000 of 100,000 bytes. What arrived is not passed off as a complete
  // text; the caller gets the error.
  auto cut = read_from(Reply{.headers = {{"content-type", "text/plain"}},
                             .body = std::string(100'000, 'x'),
                             .chunked = true,
                             .chunk_size = 1000,
                             .cut_after = 5000});
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("error reading a body from connection")) << cut.error();
}

}  // namespace
}  // namespace tavro_mox::web::http
