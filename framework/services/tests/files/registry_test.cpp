// The registry of this run's grants: fresh ids, the cap on how many it keeps, and the one write
// a save grant allows.

#include "tavro/files/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro_test/temp_dir.hpp"

namespace tavro::files {
namespace {

TEST(Registry, KeepsTheNewestGrantsUpToItsCap) {
  Registry registry;
  std::vector<ChosenFile> granted;
  for (int i = 0; i < 4'097; ++i) {
    granted.push_back(registry.grant("/home/u/f" + std::to_string(i) + ".md", ChosenKind::open));
  }
  EXPECT_EQ(registry.granted(granted.front().id), std::nullopt) << "the oldest is dropped";
  EXPECT_EQ(registry.granted(granted[1].id), granted[1]);
  EXPECT_EQ(registry.granted(granted.back().id), granted.back());
}

TEST(Registry, TheSamePathGrantedTwiceHasTwoIds) {
  Registry registry;
  const ChosenFile a = registry.grant("/home/u/a.md", ChosenKind::open);
  const ChosenFile b = registry.grant("/home/u/a.md", ChosenKind::open);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "a.md");
  EXPECT_EQ(registry.granted(a.id), a);
  EXPECT_EQ(registry.granted(b.id), b);
}

TEST(Registry, ASaveGrantWritesOnceAndASpentOneNoLongerCounts) {
  const tavro_test::TempDir dir;
  Registry registry;
  const ChosenFile saved = registry.grant(dir / "out.txt", ChosenKind::save);
  const ChosenFile opened = registry.grant(dir / "in.txt", ChosenKind::open);
  const std::vector<std::uint8_t> bytes = {'h', 'i'};
  EXPECT_EQ(write_saved(registry, saved.id, bytes), saved.path);
  EXPECT_EQ(write_saved(registry, saved.id, bytes), std::unexpected(std::string(kNotGranted)));
  EXPECT_EQ(write_saved(registry, opened.id, bytes), std::unexpected(std::string(kNotSaved)));
  EXPECT_EQ(registry.granted(opened.id), opened);
  // A spent grant leaves the cap's count too: the open grant survives as many more grants as
  // the cap minus one.
  for (int i = 1; i < 4'096; ++i) (void)registry.grant("/x", ChosenKind::open);
  EXPECT_EQ(registry.granted(opened.id), opened);
  (void)registry.grant("/x", ChosenKind::open);
  EXPECT_EQ(registry.granted(opened.id), std::nullopt);
}

}  // namespace
}  // namespace tavro::files
