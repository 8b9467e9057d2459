// Changes: one commit of one actor to one document.
//
// A change holds its ops, the author's actor, the counter of its first op, its
// lamport value, its wall-clock time and the format number (1). Its JSON text
// ({"f","l","t","ops"}) is canonical, so one change always gives the same
// bytes; the actor and the first counter travel beside the text and are
// handed to the reader. Changes come from other devices, so the reader refuses
// counters that could not name real elements.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/error.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/doc/ops.h"

namespace plumwick {

// A change's ops. Nearly every change has one (a keystroke), held in place:
// a change then needs no memory of its own beyond its holder's.
using ChangeOps = boost::container::small_vector<Op, 1>;

struct Change {
  // Written out, so that a change made in its place in a list (as an editor
  // hands over every keystroke's) is not first cleared byte by byte.
  Change() noexcept {}

  ChangeOps ops;
  ActorId actor;
  std::int64_t ctr = 1;
  std::int64_t lamport = 0;
  std::int64_t time = 0;
  std::int64_t format = 1;

  // Sum of the ops' widths: how many counters the change uses.
  std::int64_t counters_used() const;
  std::int64_t counter_span() const { return counters_used(); }
  // Counter of the last op (ctr + counters used - 1); none when ctr is below
  // 1 or the last counter would reach the largest signed 64-bit value, which
  // no element bears (it is the end sentinel's counter).
  std::optional<std::int64_t> last_counter() const;

  // {"f":1,"l":…,"t":…,"ops":[…]}.
  json::Value to_json() const;
  std::vector<std::uint8_t> to_json_bytes() const;
  // The same text, for a caller that reads it as it is written.
  std::string to_json_text() const;

  static Result<Change> from_json_bytes(std::span<const std::uint8_t> bytes, ActorId actor,
                                        std::int64_t ctr);
  static Result<Change> from_text(std::string_view text, ActorId actor, std::int64_t ctr);
  static Result<Change> decode_text(std::string_view text, ActorId actor, std::int64_t ctr) {
    return from_text(text, actor, ctr);
  }
  static Result<Change> from_json(const json::Value& value, ActorId actor, std::int64_t ctr);
  // One element of "ops": an object becomes an op, anything else fails.
  static Result<Op> parse_ops(const json::Value& value);
};

// The counter of the last op of a change that starts at `ctr` and uses `used`
// counters (as `Change::last_counter`). The largest counter is kept out of
// reach (it is the end sentinel's, and sequence walks step one past an
// element): ctr + used - 1 < max.
inline std::optional<std::int64_t> last_counter_of(std::int64_t ctr, std::int64_t used) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (ctr < 1 || used == kMax || used > kMax - ctr) return std::nullopt;
  return ctr + (used - 1);
}

// A signed decimal integer with at most one leading "+" or "-" and at least
// one digit, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace plumwick
