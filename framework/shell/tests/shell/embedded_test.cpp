/*
 * Compares the generated table of embedded files with the folder it was made from, then checks
 * name lookup and the asset route on top of it. The expected side is worked out anew from the
 * files on disk, including the tags. That comparison opens the folder by a relative path, so it
 * depends on the working directory, while the other tests use only the compiled tables. A lookup
 * hands out the table's own bytes, so the table has to outlive every asset found in it.
 */
#include "tavro/shell/embedded.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavro/shell/assets.hpp"

// The table the build generates from the folder embedded/ beside this file.
namespace tavro::shell::assets::fixture {
// Only declared here: the generated source must define it under the same namespace and name, or
// the link fails.
std::span<const EmbeddedFile> files();
}

using namespace tavro::shell;
namespace fs = std::filesystem;

namespace {

struct OnDisk {
  std::string name;
  std::string contents;
};

// The fixture folder as the generator should see it: every file but those under a name that
// begins with ".", by relative name in byte order.
std::vector<OnDisk> fixture_on_disk() {
  std::vector<OnDisk> out;
  const fs::path root = "embedded";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are walked through but get no entry of their own.
    if (!entry.is_regular_file()) continue;
    // The generic form has forward slashes on every platform, as the names in the table do.
    const std::string name = fs::relative(entry.path(), root).generic_string();
    // The first check catches a hidden name at the top, the second one further down, as in
    // a/.b/c.txt. Hidden folders are still entered; their files are dropped here by path.
    if (name.starts_with('.') || name.find("/.") != std::string::npos) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  // Directory iteration has no fixed order. Strings compare byte by byte, so B.txt comes before
  // a-b.txt, and that before a/b.txt, because "-" is 2d and "/" is 2f.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// The lower-case hexadecimal form of the first 16 bytes of the SHA-256 of the text.
std::string etag_of(std::string_view contents) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(contents.data()),
                     contents.size());
  std::string out;
  // Two digits for each byte, with a leading zero where needed, give 32 characters.
  for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

TEST(EmbeddedTable, HoldsEveryVisibleFileByteForByteInNameOrder) {
  const auto disk = fixture_on_disk();
  const auto table = assets::fixture::files();
  ASSERT_GE(disk.size(), 2u) << "run from the suite's folder";
  ASSERT_EQ(table.size(), disk.size());
  for (std::size_t i = 0; i < disk.size(); ++i) {
    SCOPED_TRACE(disk[i].name);
    EXPECT_EQ(table[i].name, disk[i].name);
    EXPECT_EQ(table[i].contents, disk[i].contents);
    EXPECT_EQ(table[i].mime, assets::mime_for(disk[i].name));
    EXPECT_EQ(table[i].etag, etag_of(disk[i].contents));
  }
}

TEST(EmbeddedTable, ResolvesNamesExactlyWithBackslashesAsSlashes) {
  const auto table = assets::fixture::files();
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
  };
  // A backslash counts as a slash, but otherwise the name must match in full: other case, a
  // trailing space, a leading slash or a bare folder name finds nothing. The empty name and "zzz"
  // fall before and after the names of a sorted table.
  const std::vector<Case> cases = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"a-b.txt", "a-b.txt"},
      {"B.txt", "B.txt"},
      {"with space.txt", "with space.txt"},
      {"assets\\index-4bX9kQ2z.js", "assets/index-4bX9kQ2z.js"},
      {"empty.txt", "empty.txt"},
      {"b.txt", nullptr},
      {"A/b.txt", nullptr},
      {"a", nullptr},
      {"a/", nullptr},
      {"/a/b.txt", nullptr},
      {"index.htm", nullptr},
      {"index.html ", nullptr},
      {".hidden", nullptr},
      {".hidden-dir/x.txt", nullptr},
      {"", nullptr},
      {"zzz", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asset = assets::resolve_in(table, c.name);
    ASSERT_EQ(asset.has_value(), c.file != nullptr);
    if (!asset) continue;
    // The assertion above has tied the asset to a file name, so c.file is not null when it is
    // compared here.
    const auto entry =
        std::find_if(table.begin(), table.end(), [&](const auto& f) { return f.name == c.file; });
    ASSERT_NE(entry, table.end());
    EXPECT_EQ(asset->mime, entry->mime);
    EXPECT_EQ(asset->etag, entry->etag);
    EXPECT_EQ(asset->bytes.size(), entry->contents.size());
    // Served from the table itself, not from a copy.
    EXPECT_EQ(static_cast<const void*>(asset->bytes.data()),
              static_cast<const void*>(entry->contents.data()));
  }
  const auto resolver = assets::resolver_for(table);
  EXPECT_TRUE(resolver("a\\b.txt").has_value());
  EXPECT_FALSE(resolver("missing").has_value());
}

TEST(EmbeddedTable, TheApplicationsTableResolvesEachOfItsFiles) {
  // Whatever the interface's build put into the folder: sorted, tagged, and found by name.
  const auto table = assets::embedded_files();
  const auto resolver = assets::embedded_resolver();
  // An empty table passes, as there is nothing to compare.
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    // Strictly less also rules out two entries with one name.
    if (i > 0) EXPECT_LT(table[i - 1].name, table[i].name);
    EXPECT_EQ(table[i].etag.size(), 32u);
    EXPECT_TRUE(std::all_of(table[i].etag.begin(), table[i].etag.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    const auto asset = resolver(table[i].name);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes.size(), table[i].contents.size());
  }
}

TEST(EmbeddedTable, ServesThroughTheAssetRoute) {
  // The fixture's page and one of its files, end to end.
  Runner runner(tavro::Ctx::seal(tavro::Container{}), nullptr,
                tavro::event::EventBus::with_batch_window({}));
  runner.assets = assets::resolver_for(assets::fixture::files());
  runner.csp = "default-src 'self'";
  Request request;
  // No file has this path; the tag below shows that index.html is served in its place.
  const Reply page = assets::serve_asset(runner, "/deep/route", request);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("etag"),
            fmt::format("\"{}\"",
                        assets::resolve_in(assets::fixture::files(), "index.html")->etag.value()));
  EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'");

  const Reply js = assets::serve_asset(runner, "/assets/index-4bX9kQ2z.js", request);
  // The lifetime is 365 days in seconds.
  EXPECT_EQ(js.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(std::string(js.body.begin(), js.body.end()), "console.log(\"fixture\");\n");
}

}  // namespace
