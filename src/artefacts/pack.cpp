/*
 * Builds a project's pack in two stages. First it checks the destination and that the crawl
 * belongs to the project, then gathers the report, index, JSON-LD, link and gap texts in memory,
 * noting a reason for parts left out, and puts a README in front. Then one blocking job writes
 * them into a staging folder inside the destination and renames that folder to a dated name, so
 * the final name shows a complete pack or none. The disk steps work relative to open folder
 * handles, and failures come back as sentences to show.
 */
#include "artefacts/pack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "artefacts/checklists.hpp"
#include "artefacts/generators.hpp"
#include "artefacts/markdown.hpp"
#include "artefacts/os_error.hpp"
#include "artefacts/store.hpp"
#include "crawl/store.hpp"
#include "projects/store.hpp"
#include "tavro/files/staging.hpp"
#include "tavro/platform/fd.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::artefacts {

namespace {

namespace fs = std::filesystem;
namespace text = tavro::text;

constexpr std::size_t kSlugLength = 60;
constexpr std::size_t kFaqPages = 20;
constexpr std::size_t kArticlePages = 10;
constexpr std::int32_t kArticleWords = 300;
constexpr int kLastSuffix = 999;

// The path is at most one folder deep, because write_pack makes the parent with a single mkdirat.
struct PackFile {
  std::string path;  // relative to the pack folder
  std::string text;
};

std::string shown(const fs::path& path) {
  return text::utf8_lossy(path.native());
}

std::string utc_date(std::chrono::system_clock::time_point now) {
  // system_clock counts in UTC, so rounding down to whole days gives the UTC date whatever the
  // local time zone.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

void trim_hyphens(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

// Writes the files into the folder open as `folder`, in order. A subfolder ("schema") is made
// once; a name written twice in this pack replaces the earlier file. Errors name the files by
// where they are meant to be, under `root`. The folders are flushed to the disk with the files.
std::expected<void, std::string> write_pack(const fs::path& root, int folder,
                                            const std::vector<const PackFile*>& files) {
  std::set<std::string> written;
  std::map<std::string, tavro::platform::Fd> subs;
  for (const PackFile* file : files) {
    const std::size_t slash = file->path.rfind('/');
    int target = folder;
    std::string name = file->path;
    if (slash != std::string::npos) {
      const std::string parent = file->path.substr(0, slash);
      name = file->path.substr(slash + 1);
      auto at = subs.find(parent);
      if (at == subs.end()) {
        if (::mkdirat(folder, parent.c_str(), 0755) != 0) {
          // errno is saved at once, since building the message could change it.
          const int error = errno;
          return std::unexpected(
              fmt::format("Could not create {}: {}", shown(root / parent), os_error(error)));
        }
        tavro::platform::Fd sub(
            ::openat(folder, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          const int error = errno;
          return std::unexpected(
              fmt::format("Could not create {}: {}", shown(root / parent), os_error(error)));
        }
        at = subs.emplace(parent, std::move(sub)).first;
      }
      target = at->second.get();
    }
    // Two pages can share a file name: "/about-us" and "/about_us" both give
    // "schema/faq-about-us.html". The earlier file is removed so that the next call can create the
    // name afresh, and the later page's text stands.
    if (!written.insert(file->path).second) (void)::unlinkat(target, name.c_str(), 0);
    auto done = tavro::platform::write_new_file_at(target, name, file->text, ".pack.tmp-", 0644);
    if (!done) {
      return std::unexpected(
          fmt::format("Could not write {}: {}", shown(root / file->path), done.error().message()));
    }
  }
  // Flushing a folder makes the names in it durable, which flushing a file's content alone does
  // not promise.
  for (const auto& [parent, sub] : subs) {
    if (::fsync(sub.get()) != 0) {
      const int error = errno;
      return std::unexpected(
          fmt::format("Could not write {}: {}", shown(root / parent), os_error(error)));
    }
  }
  if (::fsync(folder) != 0) {
    const int error = errno;
    return std::unexpected(fmt::format("Could not write {}: {}", shown(root), os_error(error)));
  }
  return {};
}

// Moves the complete staged folder to the pack's name under the destination: the name, else the
// first free "-2" … "-999". Nothing already there is ever replaced (a folder, a file or a link):
// the rename refuses an existing name, and where the file system cannot say so in one step, the
// name is first made as a new empty folder of ours, which the rename then takes.
std::expected<fs::path, std::string> place_pack(int parent, const fs::path& dest,
                                                const std::string& staged,
                                                const std::string& name) {
  for (int nth = 1; nth <= kLastSuffix; ++nth) {
    const std::string candidate = nth == 1 ? name : fmt::format("{}-{}", name, nth);
    const fs::path path = dest / candidate;
    if (::renameat2(parent, staged.c_str(), parent, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      return path;
    }
    int error = errno;
    // EINVAL is the answer of a file system that does not support RENAME_NOREPLACE, ENOSYS that of
    // a kernel without the call.
    if (error == EINVAL || error == ENOSYS) {
      if (::mkdirat(parent, candidate.c_str(), 0755) != 0) {
        error = errno;
      } else if (::renameat(parent, staged.c_str(), parent, candidate.c_str()) == 0) {
        // A plain rename replaces a folder only while it is empty, so anything put into the new
        // folder in between would have made the call fail rather than be lost.
        return path;
      } else {
        error = errno;
        (void)::unlinkat(parent, candidate.c_str(), AT_REMOVEDIR);
      }
    }
    // Only a taken name is worth another try; any other error, or a taken "-999", ends the search.
    if (error == EEXIST && nth < kLastSuffix) continue;
    return std::unexpected(fmt::format("Could not create {}: {}", shown(path), os_error(error)));
  }
  return std::unexpected(
      fmt::format("Could not create {}: {}", shown(dest / name), os_error(EEXIST)));
}

// The pack written as a whole or not at all: put together in a hidden staging folder under the
// destination (the README last, so a README never lists a file that is not there), flushed to
// the disk, then renamed to its name. What a pack export killed before left there is swept
// first; a failure removes its own staging folder; the next start removes one a kill left.
std::expected<fs::path, std::string> write_whole_pack(const fs::path& dest, const std::string& name,
                                                      const std::vector<PackFile>& files,
                                                      const tavro::files::Staging& staging) {
  // Kept open throughout: the staging folder is made, renamed and removed relative to this handle,
  // so these steps stay in the same folder even if dest is renamed meanwhile.
  const tavro::platform::Fd parent(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    const int error = errno;
    return std::unexpected(
        fmt::format("Could not create {}: {}", shown(dest / name), os_error(error)));
  }
  (void)staging.sweep_folder(parent.get());
  const std::string staged = staging.name_for(name);
  // Noted before the folder is made, so there is no moment when it exists without a note; the
  // local holds the note until the function returns.
  const auto note = staging.note(dest / staged);
  if (::mkdirat(parent.get(), staged.c_str(), 0755) != 0) {
    const int error = errno;
    return std::unexpected(
        fmt::format("Could not create {}: {}", shown(dest / name), os_error(error)));
  }
  // Run at once as a lambda, so that each failure after the folder exists passes through the one
  // cleanup below, by which time the handle on the folder is closed.
  auto written = [&]() -> std::expected<fs::path, std::string> {
    const tavro::platform::Fd folder(
        ::openat(parent.get(), staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
      const int error = errno;
      return std::unexpected(
          fmt::format("Could not create {}: {}", shown(dest / name), os_error(error)));
    }
    std::vector<const PackFile*> order;
    // Relies on export_pack having put the README at index 0; the loop starts at 1 to hold it
    // back.
    for (std::size_t i = 1; i < files.size(); ++i) order.push_back(&files[i]);
    if (!files.empty()) order.push_back(&files.front());  // the README
    if (auto done = write_pack(dest / name, folder.get(), order); !done) {
      return std::unexpected(std::move(done.error()));
    }
    auto placed = place_pack(parent.get(), dest, staged, name);
    // This flush makes the rename itself durable. Its result is dropped because the pack is
    // already in place.
    if (placed) (void)::fsync(parent.get());
    return placed;
  }();
  if (!written) (void)tavro::files::remove_entry_at(parent.get(), staged);
  return written;
}

struct Written {
  fs::path dir;
};

}  // namespace

// Works in two passes: characters are first mapped to ASCII, with '?' for those that have no
// mapping, then each run of anything but letters and digits becomes one hyphen. "Blåbær & Sild"
// maps to "blabaer & sild" and ends as "blabaer-sild"; "Café Nord" gives "caf-nord". Input without
// a usable character gives an empty string, which callers must replace.
std::string slug(std::string_view input) {
  std::string mapped;
  std::size_t i = 0;
  while (i < input.size()) {
    const std::size_t start = i;
    const auto c = text::next_scalar(input, i);
    // Forces a step of at least one byte; without it, input that next_scalar does not advance over
    // would loop for ever.
    if (i == start) ++i;
    if (!c) {
      mapped += '?';
      continue;
    }
    switch (*c) {
      case U'\u00c5':
      case U'\u00e5':
        mapped += 'a';
        break;
      case U'\u00c6':
      case U'\u00e6':
        mapped += "ae";
        break;
      case U'\u00d8':
      case U'\u00f8':
        mapped += 'o';
        break;
      default:
        if (*c < 0x80) {
          mapped += text::ascii_lower(static_cast<char>(*c));
        } else {
          mapped += '?';  // any other character: a separator below
        }
    }
  }
  std::string out;
  for (const char c : mapped) {
    if (text::is_ascii_alnum(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  trim_hyphens(out);
  // The text is ASCII by now, so cutting at a byte cannot split a character. The cut can leave a
  // hyphen at the end, hence the trim after it.
  if (out.size() > kSlugLength) out.resize(kSlugLength);
  trim_hyphens(out);
  return out;
}

// Uses the path alone, so URLs that differ only in host or query share a slug. The root path "/"
// has nothing to keep and gives "home", as does a URL that does not parse.
std::string page_slug(std::string_view url) {
  const auto parsed = web::url::Url::parse(url);
  std::string s = slug(parsed ? parsed->pathname_view() : std::string_view());
  return s.empty() ? "home" : s;
}

std::string schema_file(std::string_view url, std::string_view script) {
  // Every run of hyphens becomes one, as replacing "--" until none is left does: one pass alone
  // would leave "--" of "---", which could end the comment.
  std::string named;
  named.reserve(url.size());
  for (const char c : url) {
    if (c != '-' || named.empty() || named.back() != '-') named += c;
  }
  return fmt::format(
      "<!-- For {} \u2014 paste into that page's <head>. Generated by Tavro Mox from the page's "
      "own text. -->\n{}\n",
      named, script);
}

std::string pack_host(std::string_view seed_url) {
  const auto parsed = web::url::Url::parse(seed_url);
  if (!parsed) return {};
  std::string host = parsed->hostname();
  while (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// The lines follow a fixed order, whatever the order of files, and a file that is not tested for
// here gets no line. The reasons in skipped are written as they stand, so they must already be fit
// for Markdown.
std::string pack_readme(std::string_view project_name, std::string_view host, std::string_view date,
                        const std::vector<std::string>& files,
                        const std::vector<std::string>& skipped) {
  const auto has = [&files](std::string_view path) {
    return std::find(files.begin(), files.end(), path) != files.end();
  };
  const bool schema = std::any_of(files.begin(), files.end(),
                                  [](const std::string& f) { return f.starts_with("schema/"); });
  std::string out =
      fmt::format("# {} \u2014 Tavro Mox pack\n\nMade on {}{}.\n\n## In this folder\n\n",
                  escape_markdown(project_name.empty() ? host : project_name), date,
                  host.empty() ? std::string() : fmt::format(" for {}", escape_markdown(host)));
  std::string lines;
  if (has("report.html")) {
    lines +=
        "- `report.html` \u2014 the site report with AI visibility. Open it in a browser and "
        "print to PDF.\n";
  }
  if (has("llms.txt")) {
    lines +=
        "- `llms.txt` \u2014 for the site root (`/llms.txt`). Built from the crawled pages; "
        "error pages and noindex pages are left out.\n";
  }
  if (schema) {
    lines +=
        "- `schema/` \u2014 JSON-LD for key pages, each file a `<script>` to paste into that "
        "page's `<head>`. FAQ schema only where the page already has the questions and "
        "answers.\n";
  }
  if (has("internal-links.md")) {
    lines += "- `internal-links.md` \u2014 internal links to add, page by page.\n";
  }
  if (has("content-gaps.md")) {
    lines += "- `content-gaps.md` \u2014 what cited competitors cover that the pages do not.\n";
  }
  out += lines.empty() ? std::string("\n") : lines;
  if (!skipped.empty()) {
    out += "\n## Not included\n\n";
    for (const std::string& reason : skipped) out += fmt::format("- {}\n", reason);
  }
  return out;
}

// The parameters are taken by value so that the coroutine owns them across its suspensions. A
// failed check or crawl read ends the export before anything is written, whereas a part with
// nothing to offer only adds a reason to skipped.
tavro::rt::Task<std::expected<records::PackResult, std::string>> export_pack(
    PackServices services, std::int64_t project_id, std::int64_t crawl_id, std::string dest_dir,
    std::string report_html) {
  const fs::path dest{std::string(text::trim_unicode(dest_dir))};
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as no folder.
  if (dest.empty() || !fs::is_directory(dest, ec))
    co_return std::unexpected(std::string(kPickFolder));

  const projects::NameAndFolder project =
      co_await projects::name_and_folder(services.db, project_id);

  auto origin = co_await crawl::crawl_origin(services.db, crawl_id);
  if (!origin) co_return std::unexpected(std::string(origin.error().display()));
  // Checked before the pages are read, so a crawl of one project cannot end up in another's pack.
  if (!*origin || (*origin)->project_id != project_id) {
    co_return std::unexpected(std::string(kNotThisProject));
  }
  const std::string seed_url = std::move((*origin)->seed_url);
  const std::string host = pack_host(seed_url);

  std::vector<PackFile> files;
  std::vector<std::string> skipped;
  if (!text::trim_unicode(report_html).empty()) {
    files.push_back({"report.html", std::move(report_html)});
  } else {
    skipped.emplace_back("The report: it could not be rendered.");
  }

  auto pages = co_await crawl::crawl_page_reports(services.db, crawl_id);
  if (!pages) co_return std::unexpected(std::move(pages.error()));

  std::string llms = build_llms_txt(project.name, seed_url, *pages);
  // The fallback index of a crawl without listable pages has no link lines, so it is left out here
  // and a reason is given instead.
  if (link_lines(llms) > 0) {
    files.push_back({"llms.txt", std::move(llms)});
  } else {
    skipped.emplace_back("llms.txt: no page in the crawl could be listed.");
  }

  std::vector<const records::PageReport*> candidates;
  for (const records::PageReport& page : *pages) {
    if (listable(page)) candidates.push_back(&page);
  }
  bool any_schema = false;
  std::size_t tried = 0;
  for (const records::PageReport* page : candidates) {
    if (tried == kFaqPages) break;
    if (page->qa.empty()) continue;
    ++tried;
    if (auto script = faq_schema(page->qa)) {
      files.push_back({fmt::format("schema/faq-{}.html", page_slug(page->final_url)),
                       schema_file(page->final_url, *script)});
      any_schema = true;
    }
  }
  std::vector<const records::PageReport*> by_words = candidates;
  // Longest pages first, so the article limit keeps those with the most text; equal counts go by
  // URL, which makes the choice independent of page order.
  std::stable_sort(by_words.begin(), by_words.end(),
                   [](const records::PageReport* a, const records::PageReport* b) {
                     if (a->reader.words != b->reader.words)
                       return a->reader.words > b->reader.words;
                     return a->final_url < b->final_url;
                   });
  // Counted over all the crawled pages, not just the candidates; it serves as publisher where a
  // page declares none.
  const std::string site_name = site_organisation(*pages);
  tried = 0;
  for (const records::PageReport* page : by_words) {
    if (tried == kArticlePages) break;
    if (page->reader.words < kArticleWords) continue;
    ++tried;
    if (auto script = article_schema(*page, article_publisher(*page, site_name))) {
      files.push_back({fmt::format("schema/article-{}.html", page_slug(page->final_url)),
                       schema_file(page->final_url, *script)});
      any_schema = true;
    }
  }
  if (!any_schema) {
    skipped.emplace_back(
        "JSON-LD: no crawled page has questions with answers on it, or enough text for an "
        "Article.");
  }

  if (auto links = co_await internal_links_md(services.db, crawl_id)) {
    files.push_back({"internal-links.md", std::move(*links)});
  } else {
    skipped.emplace_back(
        "internal-links.md: no link plan for this crawl (Plan internal links, under the crawl).");
  }
  auto gaps = co_await content_gaps_md(services.db, project_id);
  // The result has two layers: an error ends the export, while a success holding no text only
  // means there is no comparison to include.
  if (!gaps) co_return std::unexpected(std::move(gaps.error()));
  if (*gaps) {
    files.push_back({"content-gaps.md", std::move(**gaps)});
  } else {
    skipped.emplace_back(
        "content-gaps.md: no \u201cWhy them, not you\u201d comparison for this project.");
  }

  const std::string date = utc_date(services.now());
  std::vector<std::string> paths;
  // Collected before the README is added, so the list given to pack_readme does not name the
  // README itself.
  for (const PackFile& file : files) paths.push_back(file.path);
  // The README must go in front, because write_whole_pack takes the first file as the one to write
  // last.
  files.insert(files.begin(), {"README.md", pack_readme(project.name, host, date, paths, skipped)});
  paths.insert(paths.begin(), "README.md");

  // The host stands in only for a blank project name. A name that is present but has no character
  // slug can use becomes "site" below.
  std::string base =
      slug(text::trim_unicode(project.name).empty() ? std::string_view(host) : project.name);
  if (base.empty()) base = "site";
  const std::string name = fmt::format("{}-mox-pack-{}", base, date);

  // The job owns all it uses, so it does not depend on this coroutine's locals. files can be moved
  // in because only paths is needed afterwards.
  auto work = [dest, name, files = std::move(files), reveal = services.reveal,
               staging = services.staging]() -> std::expected<Written, std::string> {
    auto folder = write_whole_pack(dest, name, files, staging);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (reveal) reveal(*folder);
    return Written{*folder};
  };
  auto written = co_await tavro::rt::blocking(std::move(work));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // The folder reported is the one place_pack settled on, so it includes a suffix such as "-2"
  // when the plain name was taken.
  co_return records::PackResult{shown(written->dir), std::move(paths), std::move(skipped)};
}

}  // namespace tavro_mox::artefacts
