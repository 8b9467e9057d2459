/*
 * Turns operations into JSON objects and back, and condenses element ids into per-actor counter
 * ranges. `Op::from_json` picks a reader by the "o" member; each reader returns nothing as soon as
 * a required member is missing or malformed, and the object is then kept whole as an `UnknownOp`.
 * `Op::to_json` writes the same member names the readers look for, so the two sides must change
 * together. The range builders are separate from that path and panic on counters below 1 instead
 * of returning nothing.
 */
#include "crdt/doc/ops.h"

#include <algorithm>

#include "common/panic.h"

namespace plumwick {

namespace {

std::optional<OpId> op_id_of(const json::Value& v) {
  std::optional<std::string> text = json::scalar_text(v);
  if (!text) return std::nullopt;
  return ids::parse_op_id(*text);
}

std::optional<Path> path_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v) return std::nullopt;
  return path::from_json(*v);
}

// A missing member reads as a default `Value`, so a set or mark without "v" is still accepted,
// while a missing anchor fails later in `anchor_from_json`.
json::Value value_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v ? *v : json::Value();
}

std::optional<Op> read_set(const json::Object& o) {
  auto p = path_member(o, "p");
  if (!p) return std::nullopt;
  return Op(SetOp{std::move(*p), value_member(o, "v")});
}

std::optional<Op> read_ins(const json::Object& o) {
  InsOp ins;
  auto p = path_member(o, "s");
  if (!p) return std::nullopt;
  ins.path = std::move(*p);
  // Absent and null "pa" both mean an insert without an origin; any other value has to parse as an
  // id, or the whole op is refused.
  if (const json::Value* pa = o.find("pa"); pa && !pa->is_null()) {
    ins.origin = op_id_of(*pa);
    if (!ins.origin) return std::nullopt;
  }
  const json::Value* sd = o.find("sd");
  if (!sd) return std::nullopt;
  std::optional<std::string> side = json::scalar_text(*sd);
  if (!side || sd->is_null()) return std::nullopt;
  if (*side == "L")
    ins.side = Side::left;
  else if (*side == "R")
    ins.side = Side::right;
  else
    return std::nullopt;
  if (const json::Value* x = o.find("x")) {
    ins.text = json::scalar_text(*x);
    if (!ins.text) return std::nullopt;
  }
  // An "e" that is not an object is ignored here rather than refused, so the next check decides by
  // "x" alone.
  if (const json::Value* e = o.find("e"); e && e->is_object()) ins.embed = *e->as_object();
  // Exactly one of text and embed must be present: both or neither refuses the op.
  if (ins.text.has_value() == ins.embed.has_value()) return std::nullopt;
  return Op(std::move(ins));
}

std::optional<Op> read_del(const json::Object& o) {
  DelOp del;
  auto p = path_member(o, "s");
  if (!p) return std::nullopt;
  del.path = std::move(*p);
  const json::Value* r = o.find("r");
  if (!r || !r->is_array()) return std::nullopt;
  for (const json::Value& el : *r->as_array()) {
    const json::Array* a = el.as_array();
    // Elements after the third are ignored. An empty "r" array is accepted and gives a delete
    // without ranges.
    if (!a || a->size() < 3) return std::nullopt;
    auto actor_text = (*a)[0].as_string();
    if (!actor_text) return std::nullopt;
    auto actor = ActorId::parse(*actor_text);
    auto from = (*a)[1].as_i64();
    auto to = (*a)[2].as_i64();
    // One bad range refuses the whole delete, not just that range. [actor, 4, 4] is a valid range
    // of one counter, since both ends are inclusive.
    if (!actor || !from || !to || *from < 1 || *to < *from) return std::nullopt;
    del.ranges.push_back(IdRange{*actor, *from, *to});
  }
  return Op(std::move(del));
}

std::optional<Op> read_mark(const json::Object& o) {
  auto p = path_member(o, "s");
  if (!p) return std::nullopt;
  auto st = anchor_from_json(value_member(o, "st"));
  auto en = anchor_from_json(value_member(o, "en"));
  if (!st || !en) return std::nullopt;
  const json::Value* k = o.find("k");
  if (!k) return std::nullopt;
  std::optional<std::string> key = json::scalar_text(*k);
  if (!key) return std::nullopt;
  return Op(MarkOp{std::move(*p), *st, *en, std::move(*key), value_member(o, "v")});
}

}  // namespace

json::Value id_range_to_json(const IdRange& range) {
  return json::Value(json::Array{json::Value(range.actor.to_string()), json::Value(range.from), json::Value(range.to)});
}

std::vector<IdRange> id_ranges_from_ids(std::vector<OpId> ids) {
  std::sort(ids.begin(), ids.end());
  return id_ranges_from_sorted_ids(ids);
}

// Gives the ranges that the ids inside `runs` would give, without listing those ids in the usual
// case. A single valid run is returned as it is.
IdRanges id_ranges_from_runs(std::span<const IdRange> runs) {
  for (const IdRange& r : runs)
    if (r.from <= 0) {  // refused as the ids would be
      std::vector<OpId> ids;
      for (const IdRange& each : runs)
        for (std::int64_t c = each.from; c <= each.to; ++c) ids.push_back(OpId{each.actor, c});
      return id_ranges_from_ids(std::move(ids));
    }
  if (runs.size() == 1) return IdRanges{runs.front()};
  // Out of order (text typed backwards, or among other authors' text): the
  // runs sorted and merged instead of every id.
  std::vector<IdRange> sorted(runs.begin(), runs.end());
  // The merge below compares each run with the last range only, so it relies on this order to
  // bring an actor's runs together by ascending start.
  std::sort(sorted.begin(), sorted.end(),
            [](const IdRange& a, const IdRange& b) { return OpId{a.actor, a.from} < OpId{b.actor, b.from}; });
  IdRanges out;
  for (const IdRange& r : sorted) {
    // The + 1 joins runs that touch as well as those that overlap: 5..7, 1..4 and 6..9 of one
    // actor sort to 1..4, 5..7, 6..9 and become 1..9. Taking the larger end matters when a run
    // lies inside the previous one: 3..4 after 1..9 must leave the end at 9.
    if (!out.empty() && out.back().actor == r.actor && r.from <= out.back().to + 1)
      out.back().to = std::max(out.back().to, r.to);
    else
      out.push_back(r);
  }
  return out;
}

// Needs `ids` in ascending order: each id is compared with the last range only, so a lower counter
// of the same actor coming late would be dropped as a duplicate. Counters 3, 4, 4, 6 of one actor
// give 3..4 and 6..6.
std::vector<IdRange> id_ranges_from_sorted_ids(const std::vector<OpId>& ids) {
  std::vector<IdRange> out;
  for (const OpId& id : ids) {
    if (id.ctr <= 0) {
      const std::string c = std::to_string(id.ctr);
      panic("intervalo no válido: " + c + ".." + c);
    }
    if (!out.empty() && out.back().actor == id.actor) {
      if (id.ctr <= out.back().to) continue;
      if (id.ctr == out.back().to + 1) {
        out.back().to = id.ctr;
        continue;
      }
    }
    out.push_back(IdRange{id.actor, id.ctr, id.ctr});
  }
  return out;
}

// Text counts one per code point, not per byte, so "abc" is 3 wide. Empty text still counts 1, as
// do embeds and every other kind of op.
std::int64_t Op::width() const {
  if (const InsOp* ins = as<InsOp>(); ins && ins->text && !ins->embed) {
    const std::size_t n = count_code_points(*ins->text);
    return n == 0 ? 1 : static_cast<std::int64_t>(n);
  }
  return 1;
}

const Path* Op::path() const {
  const SharedPath* p = shared_path();
  return p ? &p->get() : nullptr;
}

// The pointer leads into this op's own storage, so it must not outlive the op or a change of its
// content. It is null for an unknown op, which has no parsed path.
const SharedPath* Op::shared_path() const {
  return std::visit(
      [](const auto& op) -> const SharedPath* {
        using T = std::decay_t<decltype(op)>;
        // Marks are held in a box that can be empty, so they need a check before the path is
        // reached; the remaining kinds hold their path directly.
        if constexpr (std::is_same_v<T, UnknownOp>)
          return nullptr;
        else if constexpr (std::is_same_v<T, OptionalBox<MarkOp>>)
          return op ? &op->path : nullptr;
        else
          return &op.path;
      },
      v);
}

json::Value Op::to_json() const {
  json::Object o;
  if (const SetOp* s = as<SetOp>()) {
    o.insert("o", "set");
    o.insert("p", path::to_json(s->path));
    o.insert("v", s->value);
  } else if (const InsOp* i = as<InsOp>()) {
    o.insert("o", "ins");
    o.insert("s", path::to_json(i->path));
    o.insert("pa", i->origin ? json::Value(i->origin->to_string()) : json::Value());
    o.insert("sd", i->side == Side::left ? "L" : "R");
    // The embed wins if both are set, and an insert with neither is written with an empty "x", so
    // one content member is always present for `read_ins`.
    if (i->embed)
      o.insert("e", *i->embed);
    else
      o.insert("x", i->text ? *i->text : std::string());
  } else if (const DelOp* d = as<DelOp>()) {
    o.insert("o", "del");
    o.insert("s", path::to_json(d->path));
    json::Array r;
    r.reserve(d->ranges.size());
    for (const IdRange& range : d->ranges) r.push_back(id_range_to_json(range));
    o.insert("r", std::move(r));
  } else if (const MarkOp* m = as<MarkOp>()) {
    o.insert("o", "mark");
    o.insert("s", path::to_json(m->path));
    o.insert("st", anchor_to_json(m->start));
    o.insert("en", anchor_to_json(m->end));
    o.insert("k", m->key);
    o.insert("v", m->value);
  } else {
    // The stored object goes out as it came in, so an op this code cannot read survives being
    // loaded and written again.
    return json::Value(as<UnknownOp>()->object);
  }
  return json::Value(std::move(o));
}

Op Op::from_json(const json::Object& object) {
  std::optional<Op> op;
  if (const json::Value* kind = object.find("o")) {
    if (auto name = kind->as_string()) {
      if (*name == "set")
        op = read_set(object);
      else if (*name == "ins")
        op = read_ins(object);
      else if (*name == "del")
        op = read_del(object);
      else if (*name == "mark")
        op = read_mark(object);
    }
  }
  // Reached for a missing or unfamiliar "o" and also for a known kind whose reader refused it, so
  // a malformed "ins" ends up here too and the caller always gets an `Op`.
  if (!op) return Op(UnknownOp{object});
  return std::move(*op);
}

json::Value anchor_to_json(const Anchor& anchor) {
  return json::Value(json::Array{json::Value(anchor.id.to_string()),
                                 json::Value(anchor.after ? "a" : "b")});
}

// Reads the pair that `anchor_to_json` writes: an id, then "a" for `after` true or "b" for false.
// Any other side refuses the anchor, and with it the mark; elements past the second are ignored.
std::optional<Anchor> anchor_from_json(const json::Value& value) {
  const json::Array* a = value.as_array();
  if (!a || a->size() < 2) return std::nullopt;
  std::optional<OpId> id = op_id_of((*a)[0]);
  std::optional<std::string> side = json::scalar_text((*a)[1]);
  if (!id || !side) return std::nullopt;
  if (*side == "a") return Anchor{*id, true};
  if (*side == "b") return Anchor{*id, false};
  return std::nullopt;
}

}  // namespace plumwick
