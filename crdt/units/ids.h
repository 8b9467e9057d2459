// Identifiers of the document core.
//
// `ActorId` names one replica (an account database on one machine) and is
// written as 16 lowercase hex digits. `OpId` (actor, counter) names every
// operation and every inserted element, written "<actor>:<counter>". Documents
// that belong to another object get name-based (version 5) UUIDs derived from
// that object's id; new objects get random (version 4) UUIDs.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crdt/units/random.h"

namespace plumwick {

struct ActorId {
  std::uint64_t value = 0;

  constexpr ActorId() = default;
  constexpr explicit ActorId(std::uint64_t v) : value(v) {}

  // 64 random bits from the thread's random source.
  static ActorId generate(RandomSource& random = thread_random());
  // Exactly 16 bytes, each one of "0123456789abcdef".
  static bool is_valid_text(std::string_view text);
  static std::optional<ActorId> parse(std::string_view text);

  // Always the 16-digit, zero-filled form.
  std::string to_string() const;

  constexpr auto operator<=>(const ActorId&) const = default;
};

// Counters are positions in an actor's history, 1 or greater.
struct OpId {
  ActorId actor;
  std::int64_t ctr = 0;

  // Actor as unsigned first, then counter.
  constexpr auto operator<=>(const OpId&) const = default;

  std::string to_string() const;
};

// Stands for the end of a sequence in mark anchors; no real element bears it.
inline constexpr OpId kEndSentinel{ActorId(~std::uint64_t{0}),
                                   std::numeric_limits<std::int64_t>::max()};

namespace ids {

inline constexpr std::string_view kBuiltinNamespace = "5e7a0000-0000-5000-8000-00000000a4f1";

inline ActorId new_actor(RandomSource& random = thread_random()) { return ActorId::generate(random); }
inline std::optional<ActorId> parse_actor(std::string_view text) { return ActorId::parse(text); }

// "<16 hex digits>:<counter>"; the counter may carry one sign and leading
// zeros but must be at least 1 and fit a signed 64-bit integer.
std::optional<OpId> parse_op_id(std::string_view text);

// Version-5 (SHA-1, name-based) UUID of `name` under the namespace UUID
// `namespace_text`; an unparsable namespace selects `kBuiltinNamespace`.
std::string derived_uuid(std::string_view namespace_text, std::string_view name);

// A random version-4 UUID in its 36-character lowercase form.
std::string new_uuid(RandomSource& random = thread_random());

// The comment-thread document of a page.
std::string comments_doc_id(std::string_view page_id);
// The comments documents of `page_ids` not yet in `taken`, each once, in the
// order of first appearance; each one returned is added to `taken`.
std::vector<std::string> comments_doc_ids(const std::vector<std::string>& page_ids,
                                          std::unordered_set<std::string>& taken);
// Appends the comments document of every page to `out`, repeats included.
void append_comments_doc_ids(const std::vector<std::string>& page_ids, std::vector<std::string>& out);
// The per-user document of an account.
std::string user_doc_id(std::string_view user_id);

}  // namespace ids
}  // namespace plumwick

template <>
struct std::hash<plumwick::ActorId> {
  std::size_t operator()(const plumwick::ActorId& a) const noexcept {
    std::uint64_t x = a.value;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

template <>
struct std::hash<plumwick::OpId> {
  std::size_t operator()(const plumwick::OpId& id) const noexcept {
    std::uint64_t x = id.actor.value * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(id.ctr);
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return static_cast<std::size_t>(x);
  }
};
