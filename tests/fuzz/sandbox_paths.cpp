// Fuzzes the project sandbox's path rules on a real folder (made once: a file, a folder, a link
// inside, a link to the file system's root, a dangling link). The first input byte picks how the
// root is written, the rest is the path the model would give. Checks that lexical normalisation
// leaves no "." or ".." and is idempotent, that display texts are valid UTF-8, and that every
// accepted path is canonical, lies inside the canonical root and runs through no link, while a
// refusal is one of the sandbox's sentences. Nothing is ever written.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixes/sandbox.hpp"
#include "fuzz_check.hpp"
#include "tavro/text.hpp"

namespace fixes = tavro_mox::fixes;

namespace {

using tavro_mox::fuzzing::check;

const std::string& project() {
  static const std::string root = [] {
    std::string templ = "/tmp/mox-fuzz-sandbox-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    static const std::string made = templ;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    std::string p = templ + "/project";
    ::mkdir(p.c_str(), 0700);
    ::mkdir((p + "/d").c_str(), 0700);
    if (FILE* f = std::fopen((p + "/a.txt").c_str(), "w")) std::fclose(f);
    (void)::symlink("d", (p + "/in").c_str());
    (void)::symlink("/", (p + "/out").c_str());
    (void)::symlink("nowhere", (p + "/dangling").c_str());
    return p;
  }();
  return root;
}

bool lexically_clean(const fixes::PathParts& parts) {
  for (const std::string& name : parts.names) {
    if (name.empty() || name == "." || name == "..") return false;
  }
  return true;
}

bool known_refusal(const std::string& text) {
  for (const char* start : {"cannot resolve project root: ", "cannot resolve path: ",
                            "path goes through a dangling symlink",
                            "path escapes the project folder", "path goes through a symlink"}) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::array<std::string, 4> roots = {project(), project() + "/", project() + "/./d/..",
                                            project() + "//"};
  const std::string& root = roots[in.ConsumeIntegralInRange<std::size_t>(0, roots.size() - 1)];
  const std::string path = in.ConsumeRemainingBytesAsString();

  const std::string normal = fixes::normalize_lexically(path);
  const fixes::PathParts parts = fixes::split_path(normal);
  check(lexically_clean(parts));
  check(parts.absolute == (!path.empty() && path.front() == '/'));
  check(fixes::normalize_lexically(normal) == normal);
  check(tavro::text::valid_utf8(fixes::display_path(root, path)));

  const auto resolved = fixes::resolve_in_project(root, path);
  if (!resolved) {
    check(known_refusal(resolved.error()));
    return 0;
  }
  const fixes::PathParts canon_root = fixes::split_path(*fixes::canonical_root(root));
  const fixes::PathParts got = fixes::split_path(*resolved);
  check(got.absolute && lexically_clean(got) && got.text() == *resolved);
  check(fixes::lies_under(got, canon_root));
  check(resolved->find('\0') == std::string::npos);
  check(resolved->size() <= fixes::kMaxPathBytes + canon_root.text().size());
  // No part of the accepted path below the root is a link.
  fixes::PathParts prefix = canon_root;
  for (std::size_t i = canon_root.names.size(); i < got.names.size(); ++i) {
    prefix.names.push_back(got.names[i]);
    struct stat st {};
    check(::lstat(prefix.text().c_str(), &st) != 0 || !S_ISLNK(st.st_mode));
  }
  return 0;
}
