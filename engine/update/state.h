// The update service's state as the interface sees it ("update_state"), and
// the diagnostic form the console prints for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "crdt/json/json.h"

namespace plumwick::update {

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct UpToDate {
  std::int64_t at = 0;  // Unix milliseconds when the check ended
  bool operator==(const UpToDate&) const = default;
};
struct Available {
  std::string version;
  std::string notes;
  std::optional<std::string> kind;  // set exactly when a package exists for this copy
  std::optional<std::string> page;
  std::optional<std::uint64_t> size;
  bool operator==(const Available&) const = default;
};
struct Downloading {
  std::string version;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const Downloading&) const = default;
};
struct Ready {
  std::string version;
  std::string path;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string error;
  bool operator==(const Failed&) const = default;
};

using UpdateState = std::variant<Idle, Checking, UpToDate, Available, Downloading, Ready, Failed>;

// {"state":"available","version":...,"notes":...,"kind":...,"page":...,"size":...};
// absent optional fields are null.
json::Value to_json(const UpdateState& state);

// Failed { error: "FIRMA NO VÁLIDA" }, Available { ..., kind: None, page: Some("x"), ... }
std::string diagnostic_text(const UpdateState& state);

}  // namespace plumwick::update
