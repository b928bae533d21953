#pragma once

// What a page audit verified over the network: the `Resources` of a page report, made of
// `LinkStatus` (what one URL did when asked), `ImageStatus` (the og:image as a platform fetches
// it) and `EntityGraph` (the organisation's links into the knowledge graph).
//
// Reading: every field is required except `LinkStatus::final_url` (empty when missing, also at
// the end of a positional array) and the three optional parts of `Resources`, which read as
// absent when missing or null. Writing always gives every field; an absent part is null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// What asking one URL showed: it answers, it is gone, it answered somewhere else, it is a local
// address, or it could not be verified.
enum class LinkVerdict { ok, dead, redirect, local, unverified };

constexpr auto describe(tavro::codec::type_t<LinkVerdict>) {
  using namespace tavro::codec;
  return enumeration<LinkVerdict>(
             "LinkVerdict", variant("ok", "It answers."),
             variant("dead", "404/410, no such domain, refused."),
             variant("redirect", "It answered somewhere else."),
             variant("local", "A private or local address."),
             variant("unverified",
                     "It blocked automated checks, timed out or answered with a "
                     "server error."))
      .in("tavro_mox::resources")
      .doc("What asking one URL showed.");
}

// An image format told by the first bytes of the file.
enum class ImageFormat { png, jpeg, gif, webp };

constexpr auto describe(tavro::codec::type_t<ImageFormat>) {
  return tavro::codec::enumeration<ImageFormat>("ImageFormat", "png", "jpeg", "gif", "webp")
      .in("tavro_mox::resources")
      .doc("An image format told by the first bytes of the file.");
}

// A verdict and a format as stored: a known word, or one a later version wrote, kept as read
// (a format is the empty word when the bytes named none).
using LinkVerdictWord = tavro::codec::OpenEnum<LinkVerdict>;
using ImageFormatWord = tavro::codec::OpenEnum<ImageFormat>;

// What one URL did when asked.
struct LinkStatus {
  std::string url;
  std::uint16_t status = 0;  // 0 when nothing answered
  LinkVerdictWord verdict;
  std::string detail;     // empty when there is nothing to add
  std::string final_url;  // where redirects ended, when not `url`; empty otherwise

  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// The og:image as a social platform would fetch it.
struct ImageStatus {
  LinkStatus link;
  std::string content_type;
  ImageFormatWord format;  // from the bytes; the empty word otherwise
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t bytes = 0;  // Content-Length; 0 when not sent

  friend bool operator==(const ImageStatus&, const ImageStatus&) = default;
};

// The organisation's sameAs links and its Wikidata item.
struct EntityGraph {
  std::vector<LinkStatus> same_as;
  std::string wikidata;  // "Q…"; empty when none
  bool found_by_name = false;
  std::vector<std::string> official;  // the item's official websites
  bool official_matches = false;
  std::string error;  // why Wikidata gave no usable answer; empty when it did

  friend bool operator==(const EntityGraph&, const EntityGraph&) = default;
};

// Everything verified over the network for one page. The value-initialised record is the empty
// one of reports stored before these checks existed.
struct Resources {
  std::int32_t outbound_total = 0;
  std::int32_t outbound_checked = 0;
  std::vector<LinkStatus> dead;
  std::int32_t unverified = 0;
  std::vector<std::string> insecure;
  std::optional<ImageStatus> og_image;
  std::optional<LinkStatus> canonical;
  std::optional<EntityGraph> entity;

  friend bool operator==(const Resources&, const Resources&) = default;
};

constexpr auto describe(tavro::codec::type_t<LinkStatus>) {
  using namespace tavro::codec;
  using L = LinkStatus;
  return record<L>(
             "LinkStatus", field<&L::url>("url"),
             field<&L::status>("status", doc("HTTP status; 0 when there was no answer.")),
             field<&L::verdict>(
                 "verdict",
                 doc("`ok`, `dead` (404/410, no such domain, refused), `redirect` (answered\n"
                     "somewhere else), `local` (a private or local address), or `unverified`\n"
                     "(blocked automated checks, timed out, server error).")),
             field<&L::detail>("detail"),
             field<&L::final_url>("final_url", defaulted,
                                  doc("Where it ended up after redirects, when that differs.")))
      .in("tavro_mox::resources")
      .doc("What one URL did when asked.");
}

constexpr auto describe(tavro::codec::type_t<ImageStatus>) {
  using namespace tavro::codec;
  using I = ImageStatus;
  return record<I>("ImageStatus", field<&I::link>("link"), field<&I::content_type>("content_type"),
                   field<&I::format>("format",
                                     doc("`png`, `jpeg`, `gif` or `webp` when the bytes say so.")),
                   field<&I::width>("width"), field<&I::height>("height"),
                   field<&I::bytes>("bytes", doc("From `Content-Length`; 0 when not sent.")))
      .in("tavro_mox::resources")
      .doc("The og:image as a social platform would fetch it.");
}

constexpr auto describe(tavro::codec::type_t<EntityGraph>) {
  using namespace tavro::codec;
  using E = EntityGraph;
  return record<E>(
             "EntityGraph", field<&E::same_as>("same_as"),
             field<&E::wikidata>(
                 "wikidata",
                 doc("The Wikidata item (`Q\u2026`) the page links, directly or through "
                     "Wikipedia,\nor the one found for the site by name; empty when none.")),
             field<&E::found_by_name>("found_by_name",
                                      doc("The item was found by name, not linked from the "
                                          "page.")),
             field<&E::official>("official", doc("The item's official websites (P856).")),
             field<&E::official_matches>("official_matches", doc("One of them is this site.")),
             field<&E::error>("error", doc("Non-empty when Wikidata could not be asked.")))
      .in("tavro_mox::resources")
      .doc("The Organization's links into the knowledge graph.");
}

constexpr auto describe(tavro::codec::type_t<Resources>) {
  using namespace tavro::codec;
  using R = Resources;
  return record<R>(
             "Resources",
             field<&R::outbound_total>("outbound_total",
                                       doc("Distinct outbound http(s) links on the page, and how "
                                           "many were checked.")),
             field<&R::outbound_checked>("outbound_checked"),
             field<&R::dead>("dead", doc("Outbound links that are gone.")),
             field<&R::unverified>("unverified",
                                   doc("Outbound links that could not be verified (blocked, "
                                       "timed out).")),
             field<&R::insecure>("insecure", doc("`http://` outbound links on an `https` page.")),
             field<&R::og_image>("og_image"),
             field<&R::canonical>("canonical",
                                  doc("Only when the canonical points somewhere other than the "
                                      "page itself.")),
             field<&R::entity>("entity"))
      .in("tavro_mox::resources")
      .doc("Everything verified over the network for one page.");
}

}  // namespace tavro_mox::records
