#pragma once

// A project: a site and, for the fix agent, the local folder it works in. Sent as a MessagePack
// map.

#include <cstdint>
#include <string>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::string site_url;    // empty when none was given
  std::string local_path;  // the folder the fix agent works in; empty when none
  std::string created_at;

  friend bool operator==(const Project&, const Project&) = default;
};

constexpr auto describe(tavro::codec::type_t<Project>) {
  using namespace tavro::codec;
  using P = Project;
  return record<P>("Project", field<&P::id>("id"), field<&P::name>("name"),
                   field<&P::site_url>("site_url"), field<&P::local_path>("local_path"),
                   field<&P::created_at>("created_at"))
      .in("tavro_mox::projects");
}

}  // namespace tavro_mox::records
