/*
 * Converts a change to and from a JSON value tree and does the counter arithmetic that bounds a
 * change. `Change::from_text` ends up here for any text its two direct readers decline, so the
 * errors for missing or malformed fields come from this code. Reading takes the header fields
 * first, then each op, and checks the counters last, because the last counter depends on the
 * widths of the ops.
 */
#include "crdt/doc/change.h"

#include <charconv>
#include <limits>

namespace plumwick {

namespace {

constexpr std::int64_t kMaxCounter = std::numeric_limits<std::int64_t>::max();

Result<Change> read_change(const json::Value& value, ActorId actor, std::int64_t ctr) {
  const json::Object* o = value.as_object();
  if (!o) return err("no es un objeto");

  const json::Value* f = o->find("f");
  std::optional<std::int64_t> format;
  if (f) {
    if (auto text = json::scalar_text(*f)) format = parse_decimal_i64(*text);
  }
  if (!format) return err("sin formato");
  if (*format != 1) return err("formato de cambio no soportado: " + std::to_string(*format));

  std::optional<std::int64_t> lamport;
  if (const json::Value* l = o->find("l")) lamport = l->as_i64();
  if (!lamport) return err("sin lamport");

  // Unlike the other members, `t` may be absent or unreadable; the time then stays 0 and the
  // change is still accepted.
  std::int64_t time = 0;
  if (const json::Value* t = o->find("t")) {
    if (auto text = json::scalar_text(*t))
      if (auto n = parse_decimal_i64(*text)) time = *n;
  }

  const json::Value* ops = o->find("ops");
  if (!ops || !ops->is_array()) return err("sin ops");
  Change change;
  change.ops.reserve(ops->as_array()->size());
  for (const json::Value& el : *ops->as_array()) change.ops.push_back(PW_TRY(Change::parse_ops(el)));
  change.actor = actor;
  change.ctr = ctr;
  change.lamport = *lamport;
  change.time = time;
  change.format = 1;

  // The counters come from the sender; refuse ones that name nothing or whose
  // ops would run past the counter range.
  if (ctr < 1) return err("contador no válido: " + std::to_string(ctr));
  // Needs `ctr` and `ops` already filled in, since both go into the last counter.
  if (!change.last_counter()) return err("contadores fuera de rango");
  return change;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap: with magnitude 1844674407370955161 a
    // next digit of 5 still fits 64 bits, while 6 is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(kMaxCounter);
  if (magnitude > limit) return std::nullopt;
  // 2^63 has no positive signed counterpart to negate, so the minimum is returned directly.
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t Change::counters_used() const {
  std::int64_t sum = 0;
  for (const Op& op : ops) {
    const std::int64_t w = op.width();
    // Saturates instead of overflowing; `last_counter_of` refuses a sum equal to the maximum, so a
    // saturated change is rejected.
    sum = sum > kMaxCounter - w ? kMaxCounter : sum + w;
  }
  return sum;
}

// With `ctr` 5 and 3 counters used this gives 7; without ops it gives `ctr - 1`.
std::optional<std::int64_t> Change::last_counter() const { return last_counter_of(ctr, counters_used()); }

json::Value Change::to_json() const {
  json::Object o;
  o.insert("f", format);
  o.insert("l", lamport);
  o.insert("t", time);
  json::Array arr;
  arr.reserve(ops.size());
  for (const Op& op : ops) arr.push_back(op.to_json());
  o.insert("ops", std::move(arr));
  return json::Value(std::move(o));
}

Result<Change> Change::from_json(const json::Value& value, ActorId actor, std::int64_t ctr) {
  return read_change(value, actor, ctr);
}

Result<Op> Change::parse_ops(const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return err("operación no es un objeto");
  return Op::from_json(*o);
}

}  // namespace plumwick
