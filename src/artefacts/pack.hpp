#pragma once

// The agency pack: the folder of deliverables built from one stored crawl of a project — the
// report the page rendered, an llms.txt, JSON-LD files for key pages, the two checklists
// (artefacts/checklists) and a README saying what is in it and what was left out and why.
//
// Everything is computed before the first write. The pack folder is always new: its name is
// made of a slug (only a-z, 0-9 and "-") and the date, so neither a project's name nor a crawl's
// host can point it elsewhere. It is put together under a hidden staging name in the chosen
// folder (tavro/files/staging), its files written through the folder's own descriptor, never
// through a link, the README last; then it is renamed to its name, which never replaces
// anything already there (a folder, a file or a link): the next free "-2" … "-999" is taken
// instead. So the chosen folder holds a whole pack or none, whatever stops the export. The writes
// run on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/generators.hpp"
#include "tavro/files/staging.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::artefacts {

inline constexpr std::string_view kPickFolder = "Pick a folder to put the pack in.";
inline constexpr std::string_view kNotThisProject =
    "The pack is built from a crawl of this project: run or open one first.";

// What the export uses of the application.
struct PackServices {
  tavro_db::Database db;
  std::function<std::chrono::system_clock::time_point()> now;
  // Shows the written folder in the file manager; not waited for, a failure ignored.
  std::function<void(const std::filesystem::path&)> reveal;
  // The staging names of packs being written, and the notes that let the next start remove one
  // a killed export left.
  tavro::files::Staging staging;
};

// A file-name part of only a-z, 0-9 and "-" (Å, Æ and Ø transliterated, ASCII capitals
// lowered, every other run of characters one "-"), at most 60 characters, no trailing "-"; may
// be empty.
[[nodiscard]] std::string slug(std::string_view text);

// The slug of a URL's serialised path; "home" when that is empty.
[[nodiscard]] std::string page_slug(std::string_view url);

// One schema file: an HTML comment naming the page (its URL with every "--" taken out, so the
// comment cannot be closed early) and the script element, each on its own line.
[[nodiscard]] std::string schema_file(std::string_view url, std::string_view script);

// The seed's host as the URL serialises it, every leading "www." removed; empty when none.
[[nodiscard]] std::string pack_host(std::string_view seed_url);

// The README of a pack with these files (relative paths) and reasons.
[[nodiscard]] std::string pack_readme(std::string_view project_name, std::string_view host,
                                      std::string_view date, const std::vector<std::string>& files,
                                      const std::vector<std::string>& skipped);

// `export_agency_pack`: builds the pack of the crawl and writes it into a new folder under
// `dest_dir` (trimmed; an existing folder, links followed).
tavro::rt::Task<std::expected<records::PackResult, std::string>> export_pack(
    PackServices services, std::int64_t project_id, std::int64_t crawl_id, std::string dest_dir,
    std::string report_html);

}  // namespace tavro_mox::artefacts
