#pragma once

// Every check the page analyser may build, in the order it builds them (the network and
// PageSpeed checks of the audit follow these).

#include <array>
#include <string_view>

namespace tavro_mox::testing {

inline constexpr std::array<std::string_view, 40> kAnalyserCheckOrder = {
    "title",
    "description",
    "lang",
    "hreflang",
    "hreflang_syntax",
    "hreflang_self",
    "hreflang_absolute",
    "hreflang_conflicts",
    "hreflang_x_default",
    "hreflang_canonical",
    "lang_hreflang_match",
    "kw_title",
    "kw_desc",
    "h1",
    "subheads",
    "depth",
    "alt",
    "og",
    "twitter",
    "jsonld",
    "schema_complete",
    "llms_txt",
    "llms_lists_page",
    "qa",
    "geo_schema",
    "entity",
    "freshness",
    "ai_access",
    "ai_training",
    "ai_edge",
    "js_dependence",
    "quotable",
    "answer_position",
    "signal_noise",
    "snippet",
    "noai",
    "robots_meta",
    "canonical",
    "robots_txt",
    "internal_links",
};

}  // namespace tavro_mox::testing
