#include "crdt/doc/merge_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <tuple>

#include <boost/container/small_vector.hpp>

#include "common/panic.h"
#include "common/words.h"
#include "crdt/units/text_units.h"

namespace plumwick {

namespace {

// The rest of an op left waiting, empty until an op is partly done. Made in
// its own room: an empty optional op declared as a local is written out whole
// as a constant (every byte of the op cleared), once per op applied.
class MergeRestOp {
 public:
  MergeRestOp() { ::new (static_cast<void*>(room_)) std::optional<Op>; }
  ~MergeRestOp() { get().~optional(); }
  MergeRestOp(const MergeRestOp&) = delete;
  MergeRestOp& operator=(const MergeRestOp&) = delete;
  std::optional<Op>& get() { return *std::launder(reinterpret_cast<std::optional<Op>*>(room_)); }

 private:
  alignas(std::optional<Op>) unsigned char room_[sizeof(std::optional<Op>)];
};

// NaN and infinities are written as null, so a register or element holding one
// would differ from what every other replica loads; store null in its place.
bool has_non_finite(const json::Value& v) {
  if (auto d = v.as_double()) return !std::isfinite(*d);
  if (const json::Array* a = v.as_array()) {
    for (const json::Value& el : *a)
      if (has_non_finite(el)) return true;
  } else if (const json::Object* o = v.as_object()) {
    for (const json::Member& m : *o)
      if (has_non_finite(m.value)) return true;
  }
  return false;
}

void null_non_finite(json::Value& v) {
  if (auto d = v.as_double()) {
    if (!std::isfinite(*d)) v = json::Value();
  } else if (json::Array* a = v.as_array()) {
    for (json::Value& el : *a) null_non_finite(el);
  } else if (json::Object* o = v.as_object()) {
    for (json::Member& m : *o) null_non_finite(m.value);
  }
}

json::Value finite_copy(const json::Value& v) {
  json::Value out = v;
  if (has_non_finite(out)) null_non_finite(out);
  return out;
}

// One element per code point. Counters count lead bytes, so every byte that
// is not a continuation byte yields exactly one element (malformed sequences
// become U+FFFD); stray continuation bytes yield nothing.
// Short texts (typing) decode without an allocation.
using CodePoints = boost::container::small_vector<char32_t, 16>;

CodePoints code_points(std::string_view s) {
  // One value returned from every exit, so it is built where the caller
  // keeps it (a small vector's move copies its elements).
  CodePoints out;
  // One ASCII character, the common keystroke, is its own code point.
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    out.push_back(static_cast<char32_t>(s[0]));
    return out;
  }
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of ASCII, most of any text, a value per byte.
    if (const std::size_t ascii = words::ascii_run(s, i, s.size() - i); ascii > 0) {
      const std::size_t at = out.size();
      out.resize(at + ascii, boost::container::default_init);
      utf::widen_bytes(s.data() + i, ascii, out.data() + at);
      i += ascii;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) {
      ++i;
      continue;
    }
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    std::size_t j = 1;
    for (; j < n && i + j < s.size(); ++j) {
      const unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (j < n || cp > 0x10FFFF) cp = 0xFFFD;
    i += j;
    out.push_back(cp);
  }
  return out;
}

}  // namespace

// ---- MergeState: reading ------------------------------------------------------

MergeState::MergeState(std::string doc_id) : doc_(std::move(doc_id)) {}

const Register* MergeState::register_at(const Path& path) const {
  auto it = reg_.find(path);
  return it == reg_.end() ? nullptr : &it->second;
}

const Register* MergeState::register_at(std::string_view first, std::string_view second) const {
  // One path per thread, refilled for each look-up: short segments fit in
  // its texts' own room, so a look-up allocates nothing.
  thread_local Path probe(2);
  probe[0].assign(first);
  probe[1].assign(second);
  return register_at(probe);
}

const json::Value* MergeState::get(const Path& path) const {
  const Register* r = register_at(path);
  return r && !r->value.is_null() ? &r->value : nullptr;
}

std::vector<std::pair<Path, json::Value>> MergeState::values() const {
  std::vector<std::pair<Path, json::Value>> out;
  for (const auto& [p, r] : reg_)
    if (!r.value.is_null()) out.emplace_back(p, r.value);
  return out;
}

FugueSeq* MergeState::find_sequence(const Path& path) const {
  if (last_seq_.seq && last_seq_.epoch == seq_epoch_.value() && *last_seq_.path == path) return last_seq_.seq;
  auto it = seq_.find(path);
  if (it == seq_.end()) return nullptr;
  // The table's nodes stay put until the table goes (a new epoch).
  last_seq_ = {&it->first, const_cast<FugueSeq*>(&it->second), seq_epoch_.value()};
  return last_seq_.seq;
}

FugueSeq* MergeState::find_sequence(const SharedPath& path) const {
  if (FugueSeq* s = last_sequence(path)) return s;
  FugueSeq* s = find_sequence(path.get());
  // Only a sequence found is kept: one made later for this path is then
  // found by the look-up, never missed through a stale entry.
  if (s) last_shared_ = {path, s, seq_epoch_.value(), path_kind(path.get())};
  return s;
}

PathKind MergeState::kind_of(const SharedPath& path) const {
  // The kind depends on the segments alone, which a shared path never changes.
  if (last_shared_.seq && last_shared_.path.same(path)) return last_shared_.kind;
  return path_kind(path.get());
}

PathKind MergeState::kind_keeping(const SharedPath& path, FugueSeq* seq) const {
  if (last_shared_.seq && last_shared_.path.same(path)) return last_shared_.kind;
  last_shared_ = {path, seq, seq_epoch_.value(), path_kind(path.get())};
  return last_shared_.kind;
}

const FugueSeq* MergeState::sequence(const Path& path) const { return find_sequence(path); }

FugueSeq* MergeState::sequence(const Path& path) { return find_sequence(path); }

bool MergeState::has_elements(const Path& path) const {
  const FugueSeq* s = sequence(path);
  return s && s->len > 0;
}

OpId MergeState::id_at(const Path& path, std::size_t index) const {
  const FugueSeq* s = sequence(path);
  if (!s) panic("no entry found for key");
  return fugue::id_at(*s, static_cast<std::int64_t>(index));
}

std::int64_t MergeState::next_counter(ActorId actor) const {
  const std::int64_t known = vv_.get(actor);
  return known == std::numeric_limits<std::int64_t>::max() ? known : known + 1;
}

bool MergeState::leaves_gap(const Change& change) const {
  const std::int64_t known = vv_.get(change.actor);
  return change.ctr > known && change.ctr - known > 1;
}

// ---- MergeState: merging ------------------------------------------------------

bool MergeState::apply_change(const Change& change) {
  return apply_ops(std::span<const Op>(change.ops.data(), change.ops.size()), change.actor, change.ctr,
                   change.lamport, nullptr);
}

bool MergeState::apply_single(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lam, FugueSeq* target) {
  return apply_ops(std::span<const Op>(&op, 1), actor, ctr, lam, target);
}

bool MergeState::apply_ops(std::span<const Op> ops, ActorId actor, std::int64_t ctr, std::int64_t lam,
                         FugueSeq* target) {
  // As `Change::last_counter`: a change whose counters cannot name elements
  // is refused by the reader; one built in memory that way brings nothing.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (ctr < 1) return true;
  // A change of one text insert, as typing sends nearly every one: its
  // characters are made once (their count is its width) and nothing is kept
  // aside for a rest, as an insert is done or waits whole. The same steps as
  // below, through `apply_ins`, when its sequence is known.
  if (ops.size() == 1) {
    const InsOp* ins = ops[0].as<InsOp>();
    FugueSeq* s = nullptr;
    PathKind kind = PathKind::Any;
    if (ins && !ins->embed) {
      // The text typed into last, found without a call.
      if (FugueSeq* last = target ? nullptr : last_sequence(ins->path)) {
        s = last;
        kind = last_shared_.kind;
      } else {
        s = target ? target : find_sequence(ins->path);
        if (s) kind = target ? kind_keeping(ins->path, target) : kind_of(ins->path);
      }
    }
    if (s && kind != PathKind::Register) {
      // One ASCII character, the common keystroke, is its own code point.
      const std::string_view text = ins->text ? std::string_view(*ins->text) : std::string_view();
      char32_t one = 0;
      CodePoints many;
      std::span<const char32_t> chars;
      if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
        one = static_cast<char32_t>(text[0]);
        chars = std::span<const char32_t>(&one, 1);
      } else {
        many = code_points(text);
        chars = std::span<const char32_t>(many);
      }
      const std::int64_t width = chars.empty() ? 1 : static_cast<std::int64_t>(chars.size());
      if (width > kMax - ctr) return true;
      const std::int64_t last = ctr + (width - 1);
      std::int64_t& seen = vv_.counter_of(actor);
      if (seen >= last) return true;
      lamport_ = std::max(lamport_, lam);
      bool progress = false;
      if (ctr > seen) {
        const Integrated result =
            chars.empty() ? Integrated::known
                          : fugue::integrate(*s, OpId{actor, ctr}, ins->origin, ins->side, chars);
        if (result == Integrated::missing_origin) {
          pend_.push_back(PendingOp{ops[0], actor, ctr, lam});
        } else {
          progress = true;
          if (result == Integrated::applied) sequence_changed(ins->path);
        }
      }
      seen = last;
      if (progress && !pend_.empty()) retry_pending();
      return false;
    }
    // A change of one delete (one counter) from a known text: the steps of
    // a local delete, without the walk over its ops.
    if (const DelOp* del = ops[0].as<DelOp>())
      if (FugueSeq* s = target ? target : find_sequence(del->path))
        return apply_text_delete(*del, actor, ctr, lam, *s);
  }
  std::int64_t used = 0;
  for (const Op& op : ops) {
    const std::int64_t w = op.width();
    used = used > kMax - w ? kMax : used + w;
  }
  if (used == kMax || used > kMax - ctr) return true;
  const std::int64_t last = ctr + (used - 1);
  // Nothing at the first counter (a change without ops): nothing to record.
  if (last < 1) return true;
  // One look-up: the entry is added (as 0) only for an actor whose counters
  // are then raised to `last`, which is 1 or more, and the ops applied below
  // never touch the vector.
  std::int64_t& seen = vv_.counter_of(actor);
  const std::int64_t known = seen;
  if (known >= last) return true;
  lamport_ = std::max(lamport_, lam);

  bool progress = false;
  std::int64_t c = ctr;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    if (c > known) {
      MergeRestOp room;
      std::optional<Op>& rest = room.get();
      switch (apply(op, actor, c, lam, rest, target)) {
        case Outcome::Done:
          progress = true;
          break;
        case Outcome::PartlyDone:
          progress = true;
          pend_.push_back(PendingOp{std::move(*rest), actor, c, lam});
          break;
        case Outcome::Waits:
          pend_.push_back(PendingOp{op, actor, c, lam});
          break;
      }
    }
    if (k + 1 < ops.size()) c += op.width();
  }
  seen = last;
  if (progress && !pend_.empty()) retry_pending();
  return false;
}

bool MergeState::apply_text_delete(const DelOp& op, ActorId actor, std::int64_t ctr, std::int64_t lam,
                                 FugueSeq& target) {
  // `apply_ops` of this one op, which uses one counter.
  if (ctr < 1 || ctr == std::numeric_limits<std::int64_t>::max()) return true;
  if (vv_.get(actor) >= ctr) return true;
  lamport_ = std::max(lamport_, lam);
  MergeRestOp room;
  std::optional<Op>& rest = room.get();
  bool progress = true;
  switch (apply_del(op, rest, &target)) {
    case Outcome::Done:
      break;
    case Outcome::PartlyDone:
      pend_.push_back(PendingOp{std::move(*rest), actor, ctr, lam});
      break;
    case Outcome::Waits:
      pend_.push_back(PendingOp{Op(op), actor, ctr, lam});
      progress = false;
      break;
  }
  vv_.raise(actor, ctr);
  if (progress && !pend_.empty()) retry_pending();
  return false;
}

MergeState::Outcome MergeState::apply(const Op& op, ActorId actor, std::int64_t ctr, std::int64_t lam,
                                  std::optional<Op>& rest, FugueSeq* target) {
  // Typing first: inserts and deletes are most of what arrives.
  if (const InsOp* i = op.as<InsOp>()) return apply_ins(*i, actor, ctr, target);
  if (const DelOp* d = op.as<DelOp>()) return apply_del(*d, rest, target);
  if (const SetOp* s = op.as<SetOp>()) return apply_set(*s, actor, ctr, lam);
  if (const MarkOp* m = op.as<MarkOp>()) return apply_mark(*m, actor, ctr, lam);
  return Outcome::Done;
}

MergeState::Outcome MergeState::apply_set(const SetOp& op, ActorId actor, std::int64_t ctr, std::int64_t lam) {
  if (path_kind(op.path) == PathKind::Text) return Outcome::Done;
  // One look-up whether the register is new or not (a new one is filled in
  // place); the value is copied first, so that a failed copy adds nothing.
  json::Value value = finite_copy(op.value);
  auto [it, fresh] = reg_.try_emplace(op.path.get());
  Register& r = it->second;
  if (!fresh && std::tuple(lam, actor, ctr) <= std::tuple(r.lamport, r.actor, r.ctr)) return Outcome::Done;
  r.value = std::move(value);
  r.lamport = lam;
  r.actor = actor;
  r.ctr = ctr;
  register_changed(op.path);
  return Outcome::Done;
}

bool MergeState::rewrite_register(const Path& path, const Register& stamp, const json::Value& value) {
  auto it = reg_.find(path);
  if (it == reg_.end()) return false;
  Register& r = it->second;
  if (std::tuple(r.lamport, r.actor, r.ctr) != std::tuple(stamp.lamport, stamp.actor, stamp.ctr)) return false;
  r.value = finite_copy(value);
  register_changed(path);
  return true;
}

MergeState::Outcome MergeState::apply_ins(const InsOp& op, ActorId actor, std::int64_t ctr, FugueSeq* target) {
  if (kind_of(op.path) == PathKind::Register) return Outcome::Done;
  // The characters are made in place (an embed has none).
  const CodePoints chars =
      op.embed ? CodePoints() : code_points(op.text ? std::string_view(*op.text) : std::string_view());
  std::optional<json::Object> embed;
  if (op.embed) {
    json::Value v = finite_copy(json::Value(*op.embed));
    embed = std::move(*v.as_object());
  } else if (chars.empty()) {
    return Outcome::Done;
  }
  const OpId id{actor, ctr};
  auto integrate = [&](FugueSeq& s) {
    if (embed) return fugue::integrate(s, id, op.origin, op.side, json::Value(std::move(*embed)));
    return fugue::integrate(s, id, op.origin, op.side, std::span<const char32_t>(chars));
  };

  Integrated result;
  if (!target) target = find_sequence(op.path);
  if (target) {
    result = integrate(*target);
  } else {
    if (op.origin) return Outcome::Waits;
    FugueSeq s;
    result = integrate(s);
    if (result == Integrated::applied) seq_.emplace(op.path, std::move(s));
  }
  // `known` is a repeated insert; `rejected` ids could never come from a real
  // history (they collide with known elements): both are done with.
  if (result == Integrated::missing_origin) return Outcome::Waits;
  if (result != Integrated::applied) return Outcome::Done;
  sequence_changed(op.path);
  return Outcome::Done;
}

MergeState::Outcome MergeState::apply_del(const DelOp& op, std::optional<Op>& rest, FugueSeq* target) {
  FugueSeq* s = target;
  if (FugueSeq* last = target ? nullptr : last_sequence(op.path)) {
    // The text deleted from last, found without a call.
    if (last_shared_.kind == PathKind::Register) return Outcome::Done;
    s = last;
  } else {
    if ((target ? kind_keeping(op.path, target) : kind_of(op.path)) == PathKind::Register) return Outcome::Done;
    if (!s) s = find_sequence(op.path);
  }
  if (!s) return Outcome::Waits;
  const auto visible = s->visible;
  std::vector<IdRange> missing = fugue::delete_ranges(*s, op.ranges);
  if (s->visible != visible) sequence_changed(op.path);
  if (missing.empty()) return Outcome::Done;
  if (missing == op.ranges) return Outcome::Waits;
  rest = Op(DelOp{op.path, std::move(missing)});
  return Outcome::PartlyDone;
}

MergeState::Outcome MergeState::apply_mark(const MarkOp& op, ActorId actor, std::int64_t ctr, std::int64_t lam) {
  if (path_kind(op.path) == PathKind::Register) return Outcome::Done;
  FugueSeq* s = find_sequence(op.path);
  if (!s) return Outcome::Waits;
  Mark mark{op.key, finite_copy(op.value), op.start, op.end, Stamp{lam, actor, ctr}};
  if (!fugue::add_mark(*s, std::move(mark))) return Outcome::Waits;
  sequence_changed(op.path);
  return Outcome::Done;
}

void MergeState::retry_pending() {
  // Each sweep tries the entries in order and keeps, in order, those that
  // still wait (compacting in place rather than erasing one by one).
  while (!pend_.empty()) {
    bool progress = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pend_.size(); ++i) {
      PendingOp& p = pend_[i];
      MergeRestOp room;
      std::optional<Op>& rest = room.get();
      const Outcome out = apply(p.op, p.actor, p.ctr, p.lamport, rest);
      if (out == Outcome::Done) {
        progress = true;
        continue;
      }
      if (out == Outcome::PartlyDone) {
        p.op = std::move(*rest);
        progress = true;
      }
      if (kept != i) pend_[kept] = std::move(p);
      ++kept;
    }
    pend_.resize(kept);
    if (!progress) break;
  }
}

}  // namespace plumwick
