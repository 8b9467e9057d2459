// The live event: one record for every kind of event on the live socket, in
// both directions. `t` names the kind; each kind uses a few of the optional
// members and leaves the others out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/changes.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

struct EventV2 {
  std::string t;
  std::optional<std::string> space;
  std::optional<std::int64_t> seq;
  std::optional<ChangeDto> change;
  std::optional<std::string> doc;
  std::optional<std::string> from;
  std::optional<std::string> data;
  std::optional<std::vector<std::string>> docs;
  std::optional<std::int64_t> id;
  std::optional<std::string> code;
  std::optional<std::int64_t> prev;
  bool operator==(const EventV2&) const = default;
};

template <>
struct Members<EventV2> {
  static constexpr std::string_view name = "EventV2";
  static auto members() {
    using R = EventV2;
    return std::tuple{req("t", &R::t),       opt("space", &R::space), opt("seq", &R::seq), opt("change", &R::change),
                      opt("doc", &R::doc),   opt("from", &R::from),   opt("data", &R::data), opt("docs", &R::docs),
                      opt("id", &R::id),     opt("code", &R::code),   opt("prev", &R::prev)};
  }
};

PW_PROTO_EXTERN(EventV2);

}  // namespace plumwick::proto
