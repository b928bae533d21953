/*
 * Checks the updater's separate rules without a server or an installed application: version order,
 * which addresses may be fetched, reading a manifest, validating settings, verifying signatures
 * and digests, and naming temporary files. Most tests are tables whose rows give an input and the
 * exact result or error text, so a changed message fails here as much as a changed rule. A single
 * signing key is shared through `key()`, and `checker()` builds an updater that trusts it; a
 * freshly made `SigningKey` therefore counts as a stranger.
 */
#include "tavro/updater/updater.hpp"

#include <gtest/gtest.h>

#include <set>

#include "loopback.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro::updater;
using namespace updater_test;

namespace {

// Made once and then kept, so a signature from one call verifies against the public key from
// another.
const SigningKey& key() {
  static const SigningKey k;
  return k;
}

// The version has to be one that parses, because the result is dereferenced directly.
Updater checker(std::string_view version = "1.2.0") {
  return *Updater::with_key(key().public_base64(), version);
}

}  // namespace

// Numbers compare as numbers, so 1.10.0 is above 1.9.9 and rc.2 below rc.10. In a pre-release,
// letters rank above digits and a longer list above its own beginning. Build metadata, which
// semantic versioning leaves out of precedence, breaks ties here: +6 is above +5, any build above
// none, and +05 above +5.
TEST(UpdaterVersion, OrdersUpdatesByPrecedenceThenBuild) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.0", "1.2.0", false},
           {"1.2.1", "1.2.0", true},
           {"1.10.0", "1.9.9", true},
           {"1.2.0-rc.1", "1.2.0", false},
           {"1.2.0", "1.2.0-rc.1", true},
           {"1.2.0-rc.2", "1.2.0-rc.10", false},
           {"1.2.0-rc.a", "1.2.0-rc.1", true},
           {"1.2.0-rc.1.x", "1.2.0-rc.1", true},
           {"1.2.0+6", "1.2.0+5", true},
           {"1.2.0+5", "1.2.0", true},
           {"1.2.0", "1.2.0+5", false},
           {"1.2.0+05", "1.2.0+5", true},
           {"1.2.0+a", "1.2.0+9", true},
           {"0.9.9", "1.0.0", false},
       }) {
    const auto a = Version::parse(c.offered);
    const auto b = Version::parse(c.running);
    ASSERT_TRUE(a && b) << c.offered << " " << c.running;
    EXPECT_EQ(is_newer(*a, *b), c.newer) << c.offered << " over " << c.running;
  }
  // Leading zeros are refused in the core numbers and in a numeric pre-release part, although the
  // build part +05 is accepted above. A trailing "-" or "+" with nothing after it is refused as
  // well.
  for (const char* bad : {"", " 1.2.0", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(UpdaterUrls, AcceptHttpsAndLoopbackOnly) {
  const Updater u = checker();
  struct Case {
    const char* url;
    bool ok;
  };
  // Surrounding spaces and upper case are tolerated. Plain http passes only when the host is
  // exactly a loopback one, so text that another parser might read differently is refused: user
  // information before "@", two ports, a backslash, a percent escape or a tab. An empty port is
  // fine, and "?" or "#" ends the host just as "/" does.
  for (const Case& c : std::vector<Case>{
           {"https://updates.example/m.json", true},
           {"  HTTPS://UPDATES.EXAMPLE/m.json ", true},
           {"http://127.0.0.1:8080/m.json", true},
           {"http://localhost:9/m", true},
           {"http://localhost", true},
           {"http://[::1]/m", true},
           {"http://localhost.evil.example/m", false},
           // The host is what a URL parser reads, not the text the address begins with.
           {"http://127.0.0.1:1@updates.example/m.json", false},
           {"http://localhost@updates.example/m", false},
           {"http://[::1]@updates.example/m", false},
           {"http://localhost:80:90/m", false},
           {"http://localhost\\@updates.example/m", false},
           {"http://local%68ost/m", false},
           {"http://localhost\t.updates.example/m", false},
           {"http://127.0.0.1:/m", true},
           {"http://localhost?q", true},
           {"http://[::1]:8080#top", true},
           {"http://updates.example/m.json", false},
           {"ftp://updates.example/m", false},
           {"", false},
       }) {
    const auto checked = u.check_url(c.url);
    EXPECT_EQ(checked.has_value(), c.ok) << c.url;
    if (!c.ok) {
      // The error repeats the address exactly as it was given, tab and all.
      EXPECT_EQ(checked.error().display(), std::string("insecure url (https required): ") + c.url);
    }
  }
  Updater open = checker();
  // The second argument lifts the address rule completely: plain http passes, and so does the
  // empty text.
  open.set_limits(kDefaultMaxBytes, true);
  EXPECT_TRUE(open.check_url("http://updates.example/m.json"));
  EXPECT_TRUE(open.check_url(""));
}

TEST(UpdaterManifest, EvaluatesForThisPlatform) {
  const Updater u = checker("1.2.0");
  const std::string entry = R"({"url": "https://u.example/a.zip", "signature": "c2ln"})";
  struct Case {
    std::string text;
    std::string expected;  // "none", "release <version> <notes>", or the error's display
  };
  // An equal version is no error but "none". Null notes count as missing, unknown fields such as
  // `date` are ignored, and platform names match by exact case. The columns count from 1: in the
  // manifest without platforms the closing brace is character 20, and in the one with two versions
  // the second key ends at character 30.
  for (const Case& c : std::vector<Case>{
           {R"({"version": "1.2.0", "platforms": {"linux-x86_64": )" + entry + "}}", "none"},
           {R"({"version": "1.3.0", "platforms": {"linux-x86_64": )" + entry + "}}",
            "release 1.3.0 -"},
           {R"({"version": "1.3.0", "notes": null, "date": 1, "platforms": {"linux-x86_64": )"
                + entry + "}}",
            "release 1.3.0 -"},
           {R"({"version": "1.3.0", "notes": "fixes", "platforms": {"linux-x86_64": )" + entry
                + "}}",
            "release 1.3.0 fixes"},
           {R"({"version": "1.3.0", "platforms": {"macos-aarch64": )" + entry + "}}",
            "no release for target `linux-x86_64`"},
           {R"({"version": "1.3.0", "platforms": {"Linux-x86_64": )" + entry + "}}",
            "no release for target `linux-x86_64`"},
           {R"({"version": "1.3.0"})",
            "invalid manifest: missing field `platforms` at line 1 column 20"},
           {R"({"version": "1.3.0", "version": "1.4.0", "platforms": {}})",
            "invalid manifest: duplicate field `version` at line 1 column 30"},
           {R"({"version": "1.3.0", "platforms": {}} x)",
            "invalid manifest: trailing characters at line 1 column 39"},
           {R"({"version": "one", "platforms": {}})",
            "invalid version: unexpected end of input while parsing minor version number"},
       }) {
    const auto got = u.evaluate(c.text, "linux-x86_64");
    // Folds the three outcomes, an error, no release and a release, into one text so that a single
    // column can state any of them. Missing notes show as "-".
    std::string seen;
    if (!got) {
      seen = got.error().display();
    } else if (!*got) {
      seen = "none";
    } else {
      seen = "release " + (*got)->version + " " + (*got)->notes.value_or("-");
    }
    EXPECT_EQ(seen, c.expected) << c.text;
  }
  // Of two platforms of one name the later wins.
  const auto twice = u.evaluate(
      R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "a", "signature": "s"},
          "linux-x86_64": {"url": "b", "signature": "s", "sha256": "ab"}}})",
      "linux-x86_64");
  // Unlike a repeated `version`, a repeated platform is no error. The addresses "a" and "b" pass
  // as well, which shows that `evaluate` doesn't apply the address rule; `check_url` does that
  // separately.
  ASSERT_TRUE(twice && *twice);
  EXPECT_EQ((*twice)->url, "b");
  EXPECT_EQ((*twice)->sha256, "ab");
}

TEST(UpdaterKeys, BuildChecksKeyAndIdentity) {
  const std::string good = key().public_base64();
  struct Case {
    Settings settings;
    const char* error;  // "" for a checker
  };
  const DeveloperId id{"ABCDE12345", "app.tavro.mox"};
  // With a manifest address a public key is required, and a developer id can't replace it. Without
  // one the source is the backend, where either will do but not neither. The key ending in "AA=="
  // is valid base64 of the wrong size: 40 characters give 30 bytes and the ending one more, 31 in
  // all. "AB" passes as a team identifier, so that row reaches the check of the bundle identifier.
  for (const Case& c : std::vector<Case>{
           {{.public_key = good, .manifest_url = "https://u/m", .version = "0.9.9"}, ""},
           {{.public_key = "  ", .manifest_url = "https://u/m", .version = "0.9.9"},
            "invalid public key"},
           {{.public_key = "",
           .manifest_url = "https://u/m",
           .version = "0.9.9",
           .developer_id = id},
            "invalid public key"},
           {{.public_key = "not base64!", .manifest_url = "https://u/m", .version = "0.9.9"},
            "base64 decode failed"},
           {{.public_key = good.substr(0, 40) + "AA==",
           .manifest_url = "https://u/m",
           .version = "0.9.9"},
            "invalid public key"},
           {{.public_key = good, .manifest_url = "https://u/m", .version = "0.9"},
            "invalid version: unexpected end of input while parsing patch version number"},
           {{.public_key = "", .version = "0.9.9"},
            "invalid updater configuration: an update from the backend needs .developer_id(..) "
            "or .public_key(..): nothing would verify it"},
           {{.public_key = "", .version = "0.9.9", .developer_id = id}, ""},
           {{.public_key = good, .version = "0.9.9", .developer_id = DeveloperId{"", "a.b"}},
            "invalid updater configuration: `` isn't a team identifier"},
           {{.public_key = good,
           .version = "0.9.9",
           .developer_id = DeveloperId{std::string(21, 'A'), "a.b"}},
            "invalid updater configuration: `AAAAAAAAAAAAAAAAAAAAA` isn't a team identifier"},
           {{.public_key = good, .version = "0.9.9", .developer_id = DeveloperId{"AB", "a b"}},
            "invalid updater configuration: `a b` isn't a bundle identifier"},
       }) {
    const auto built = build(c.settings);
    // A successful build is shown as empty text, which is what the rows without an error expect.
    EXPECT_EQ(built ? std::string() : built.error().display(), c.error) << c.settings.public_key;
  }
}

TEST(UpdaterVerify, SignatureAndDigest) {
  const Updater u = checker();
  const std::string data = "the archive";
  const std::string sig = key().sign(data);
  // Only a view of the characters, so the string behind it has to live until `verify` returns.
  const auto bytes = [&](std::string_view s) {
    return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_TRUE(u.verify(bytes(data), sig));
  EXPECT_TRUE(u.verify(bytes(data), " " + sig + "\n"));
  const auto raw = *decode_base64(sig);
  struct Case {
    std::string data;
    std::string signature;
    const char* error;
  };
  // The rows change one letter of the data, make the signature one byte too short and one too
  // long, break its base64 in two ways, the second by cutting off its last two characters, and
  // sign with another key. Text that can't be decoded has its own error; whatever decodes but
  // doesn't fit shares one message.
  for (const Case& c : std::vector<Case>{
           {"the archivE", sig, "signature verification failed"},
           {data, SigningKey::base64(reinterpret_cast<const unsigned char*>(raw.data()), 63),
            "signature verification failed"},
           {data,
            SigningKey::base64(reinterpret_cast<const unsigned char*>((raw + "x").data()), 65),
            "signature verification failed"},
           {data, "%%%", "base64 decode failed"},
           {data, sig.substr(0, sig.size() - 2), "base64 decode failed"},
           {data, SigningKey().sign(data), "signature verification failed"},
       }) {
    const auto got = u.verify(bytes(c.data), c.signature);
    ASSERT_FALSE(got) << c.signature;
    EXPECT_EQ(got.error().display(), c.error);
  }
  // An updater made from a version alone has no key and refuses even a genuine signature, so a
  // missing key never means that the check is skipped.
  EXPECT_EQ(Updater::for_version("1.0.0")->verify(bytes(data), sig).error().display(),
            "invalid public key");

  tavro_test::TempDir dir;
  dir.write("a.bin", data);
  const std::string hex = sha256_hex(data);
  std::string upper = hex;
  // The cast to unsigned char comes first because `toupper` is undefined for negative values,
  // which a plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(verify_sha256(dir / "a.bin", hex));
  EXPECT_TRUE(verify_sha256(dir / "a.bin", upper + "\n"));
  // Dropping the first digit leaves 63. A digest of the wrong length counts as a mismatch and not
  // as an error of its own, whereas a file that can't be read is an Io error.
  EXPECT_EQ(verify_sha256(dir / "a.bin", hex.substr(1)).error().display(),
            "the download doesn't match its SHA-256 checksum");
  EXPECT_EQ(verify_sha256(dir / "a.bin", sha256_hex("other")).error().display(),
            "the download doesn't match its SHA-256 checksum");
  EXPECT_EQ(verify_sha256(dir / "none.bin", hex).error().kind(), tavro::updater::Error::Kind::Io);
}

TEST(UpdaterNames, StagedFilesAndFoldersAreNewAndPrivate) {
  tavro_test::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  // The files stay in place during the loop, and `insert` reports false for a name seen before, so
  // fifty calls for the same version must give fifty different names.
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto staged = staged_file("1.3.0");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(names.insert(staged->first.filename().string()).second);
    EXPECT_TRUE(staged->first.filename().string().starts_with("tavro-update-1.3.0-"));
    // Readable and writable by the owner alone, and the folder below adds only the owner's right
    // to enter it, so other users can neither read nor replace what is staged.
    EXPECT_EQ(fs::status(staged->first).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  auto made = temp_dir("tavro-update");
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_all);
  ::unsetenv("TMPDIR");
}
