// The transaction itself: stamping, changes, undo groups and coalescing.
#include "crdt/page/editor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <iterator>

#include "common/clock.h"
#include "common/panic.h"

namespace plumwick {

namespace {

// The editor reads the time on every keystroke (coalescing, the change's
// time). The kernel's coarse wall clock answers without reading the hardware
// clock, which is slow on some virtual machines; its resolution (a few ms)
// is far finer than the 700 ms that matter.
std::int64_t editor_clock_ms() {
#ifdef CLOCK_REALTIME_COARSE
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0) {
    const std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    return ms < 0 ? 0 : ms;
  }
#endif
  return wall_ms();
}

}  // namespace

std::string random_short_id() {
  std::array<std::uint8_t, 4> bytes{};
  thread_random().fill(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::int64_t DocCounters::highest(ActorId actor) const {
  auto it = highest_.find(actor);
  return it == highest_.end() ? 0 : it->second;
}

std::int64_t& DocCounters::slot(ActorId actor) { return highest_.try_emplace(actor, 0).first->second; }

void DocCounters::raise(ActorId actor, std::int64_t ctr) {
  auto [it, inserted] = highest_.try_emplace(actor, ctr);
  if (!inserted && it->second < ctr) it->second = ctr;
}

Editor::Editor(DocState s, ActorId a, bool ro, std::shared_ptr<DocCounters> counters)
    : state(std::move(s)),
      actor(a),
      read_only(ro),
      clock(editor_clock_ms),
      new_id_source(random_short_id),
      counters_(counters ? std::move(counters) : std::make_shared<DocCounters>()) {}

Result<void> Editor::writable() const {
  if (read_only) return err_code("read_only", std::string(kReadOnlyPage));
  return {};
}

std::int64_t Editor::peek_counter() const {
  if (!pending_.empty()) return next_ctr_;
  const std::int64_t known = std::max(state.vv().get(actor), counters_->highest(actor));
  return known == std::numeric_limits<std::int64_t>::max() ? known : known + 1;
}

std::int64_t& Editor::own_counter() {
  // The ledger's entries stay put, so the one found last holds while the
  // ledger and the actor are the same (a copied editor shares its ledger).
  if (!counter_ || counter_ledger_ != counters_.get() || counter_actor_ != actor) {
    counter_ = &counters_->slot(actor);
    counter_ledger_ = counters_.get();
    counter_actor_ = actor;
  }
  return *counter_;
}

void Editor::start_change(std::int64_t now) {
  const std::int64_t known = std::max(state.vv().get(actor), own_counter());
  first_ctr_ = known == std::numeric_limits<std::int64_t>::max() ? known : known + 1;
  lamport_ = state.lamport() + 1;
  time_ = now;
  next_ctr_ = first_ctr_;
}

void Editor::capture(const Op& op, std::int64_t ctr, std::int64_t now) {
  const SharedPath* path = op.shared_path();
  if (!path || skip_capture(*path)) return;
  if (const SetOp* s = op.as<SetOp>()) {
    UndoEntry e;
    e.kind = UndoEntry::Kind::value;
    e.path = s->path;
    e.more().written = Stamp{lamport_, actor, ctr};
    if (const Register* r = state.register_at(s->path)) {
      e.more().has_previous = true;
      e.more().previous_stamp = Stamp{r->lamport, r->actor, r->ctr};
      if (!r->value.is_null()) e.more().previous = r->value;
    }
    new_entry(now) = std::move(e);
  } else if (op.as<InsOp>()) {
    capture_insert(*path, ctr, op.width(), now);
  }
}

void Editor::capture_insert(const SharedPath& path, std::int64_t ctr, std::int64_t w, std::int64_t now) {
  // Typing on from the previous insert extends its entry: the reversal is
  // the same, the history much smaller.
  if (current_group_) {
    UndoGroup& g = undo_[*current_group_];
    if (!g.entries.empty()) {
      UndoEntry& last = g.entries.back();
      if (last.kind == UndoEntry::Kind::inserted && !last.ids.empty() && last.ids.back() == OpId{actor, ctr - 1} &&
          last.path == path) {
        last.ids.append(actor, ctr, w);
        g.last = now;
        return;
      }
    }
  }
  UndoEntry& e = new_entry(now);
  e.kind = UndoEntry::Kind::inserted;
  e.path = path;
  e.ids.append(actor, ctr, w);
}

OpId Editor::apply(Op op) { return apply_to(std::move(op), nullptr); }

FugueSeq* Editor::typed_text(const EditTarget& target) {
  if (text_.seq && text_.owner == &state && text_.epoch == state.seq_epoch() && text_.target == target)
    return text_.seq;
  text_.path = target_path(target);
  text_.seq = state.sequence(text_.path.get());
  text_.owner = &state;
  text_.epoch = state.seq_epoch();
  text_.target = target;
  text_.is_target = target_ && *target_ == target;
  return text_.seq;
}

OpId Editor::apply_to(Op op, FugueSeq* seq) { return apply_at(std::move(op), seq, clock()); }

OpId Editor::apply_at(Op op, FugueSeq* seq, std::int64_t now) {
  if (read_only) panic(kReadOnlyPage);
  if (pending_.empty()) start_change(now);
  const std::int64_t c = next_ctr_;
  if (record_undo_) capture(op, c, now);
  const std::int64_t w = op.width();
  // Applied from its place in the pending change (the one-op change it
  // makes on its own is never built).
  pending_.push_back(std::move(op));
  state.apply_single(pending_.back(), actor, c, lamport_, seq);
  next_ctr_ += w;
  std::int64_t& highest = own_counter();
  if (highest < next_ctr_ - 1) highest = next_ctr_ - 1;
  return OpId{actor, c};
}

std::int64_t Editor::take_counters(std::int64_t width, std::int64_t now) {
  if (read_only) panic(kReadOnlyPage);
  if (pending_.empty()) start_change(now);
  const std::int64_t c = next_ctr_;
  next_ctr_ += width;
  std::int64_t& highest = own_counter();
  if (highest < next_ctr_ - 1) highest = next_ctr_ - 1;
  return c;
}

void Editor::type_into(FugueSeq& seq, const fugue::InsertPoint& at, std::string_view text, std::int64_t now) {
  // One ASCII character, the common keystroke, is one code point.
  const std::size_t n =
      text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80 ? 1 : count_code_points(text);
  const std::int64_t w = n == 0 ? 1 : static_cast<std::int64_t>(n);
  const std::int64_t c = take_counters(w, now);
  if (record_undo_ && !skip_capture(text_.path)) capture_insert(text_.path, c, w, now);
  // Built in its place in the pending change: no temporary op to fill and
  // move from.
  InsOp& ins = std::get<InsOp>(pending_.emplace_back(std::in_place_type<InsOp>).v);
  ins.path = text_.path;
  ins.origin = at.origin;
  ins.side = at.side;
  ins.text.emplace(text);
  state.apply_single(pending_.back(), actor, c, lamport_, &seq);
}

void Editor::record(EditOrigin origin, std::optional<EditTarget> target) {
  record_at(origin, target ? &*target : nullptr, clock());
}

namespace {

bool same_target(const std::optional<EditTarget>& a, const EditTarget* b) { return b ? a == *b : !a; }

}  // namespace

void Editor::record_at(EditOrigin origin, const EditTarget* target, std::int64_t now) {
  if (read_only) panic(kReadOnlyPage);
  if (batch_depth_ > 0) return;
  record_same(origin, target, now, same_target(target_, target));
}

void Editor::record_typing(const EditTarget& target, std::int64_t now) {
  if (read_only) panic(kReadOnlyPage);
  if (batch_depth_ > 0) return;
  // `target` is the handle's own target, which `is_target` compares with
  // `target_`.
  record_same(EditOrigin::type, &target, now, text_.is_target);
}

void Editor::record_same(EditOrigin origin, const EditTarget* target, std::int64_t now, bool same) {
  // A group is open only for `target_`: it takes its target when it opens,
  // and `target_` changes only once no group is open. So a group goes on
  // only while every edit names `target_`.
  bool keep = false;
  if (current_group_ && origin == EditOrigin::type) {
    const UndoGroup& g = undo_[*current_group_];
    keep = same && g.origin == EditOrigin::type && now - g.last <= coalesce_ms && *current_group_ + 1 == undo_.size();
  }
  origin_ = origin;
  if (keep) return;
  current_group_.reset();
  if (!same) {
    if (target)
      target_ = *target;
    else
      target_.reset();
    text_.is_target = target_ && text_.target == *target_;
  }
}

OpId Editor::push_op(Path path, std::optional<json::Value> value) {
  record(EditOrigin::edit);
  return apply(SetOp{std::move(path), value ? std::move(*value) : json::Value()});
}

std::vector<Change> Editor::take_changes() {
  std::vector<Change> out;
  take_changes(out);
  return out;
}

void Editor::take_changes(std::vector<Change>& out) {
  if (pending_.empty()) return;
  // Made in its place in the holder's list: a change of one op is moved
  // once, into the change's own room for it, and the pending list keeps its
  // memory for the next one. A longer list is handed over whole.
  Change& c = out.emplace_back();
  if (pending_.size() == 1) {
    // A keystroke's insert or delete moved as itself, without a visit of
    // the op's every kind.
    Op& op = pending_.front();
    if (InsOp* ins = op.as<InsOp>())
      c.ops.emplace_back(std::move(*ins));
    else if (DelOp* del = op.as<DelOp>())
      c.ops.emplace_back(std::move(*del));
    else
      c.ops.push_back(std::move(op));
  } else
    c.ops = std::move(pending_);
  c.actor = actor;
  c.ctr = first_ctr_;
  c.lamport = lamport_;
  c.time = time_;
  pending_.clear();
  // The holder's next slot for a change is brought into the cache while the
  // holder goes on, so the next keystroke does not wait for it.
  if (out.size() < out.capacity()) {
    const char* next = reinterpret_cast<const char*>(out.data() + out.size());
    for (std::size_t at = 0; at < sizeof(Change); at += 64) __builtin_prefetch(next + at, 1);
  }
}

Path Editor::target_path(const EditTarget& target) {
  // Built segment by segment: a braced list would copy each text once more.
  Path p;
  p.reserve(4);
  switch (target.kind) {
    case EditTarget::Kind::title:
      p.emplace_back("title");
      break;
    case EditTarget::Kind::block:
      p.emplace_back("b");
      p.push_back(target.id);
      p.emplace_back("t");
      break;
    case EditTarget::Kind::cell:
      p.emplace_back("b");
      p.push_back(target.id);
      p.emplace_back("cell");
      p.push_back(target.column);
      break;
    case EditTarget::Kind::prop:
      p.emplace_back("prop");
      p.push_back(target.id);
      p.emplace_back("t");
      break;
  }
  if (p.empty()) p.emplace_back("title");
  return p;
}

ElemIndex Editor::index_of_offset(const EditTarget& target, Utf16Offset offset) const {
  return fugue::utf16_to_index(state.sequence(target_path(target)), offset);
}

CaretPosition Editor::caret_position(const EditTarget& target, Utf16Offset offset) const {
  const Path path = target_path(target);
  const FugueSeq* seq = state.sequence(path);
  const ElemIndex i = fugue::utf16_to_index(seq, offset);
  CaretPosition out{target, std::nullopt, true};
  if (seq && i.value > 0) out.element = fugue::id_at(*seq, static_cast<std::int64_t>(i.value - 1));
  return out;
}

std::size_t Editor::current_group() {
  if (current_group_) return *current_group_;
  return group_at(clock());
}

std::size_t Editor::group_at(std::int64_t now) {
  if (current_group_) return *current_group_;
  UndoGroup g;
  g.target = target_;
  g.origin = origin_;
  g.last = now;
  undo_.push_back(std::move(g));
  redo_.clear();
  if (undo_.size() > kMaxUndoGroups) undo_.erase(undo_.begin());
  current_group_ = undo_.size() - 1;
  return *current_group_;
}

void Editor::push_entry(UndoEntry entry) { new_entry(clock()) = std::move(entry); }

namespace {

// A group grows one entry per edit for as long as typing goes on without a
// pause. Its older entries are folded into blocks of this many, so the list
// stays short: a long list would move every entry each time it grew.
constexpr std::size_t kUndoBlock = 256;

// `entries` is [head, e1 … eK, last]: e1 … eK become one group entry at the
// end of the head, which becomes (or already is) a group. Reverting a group
// reverts its entries from the last to the first, so the head's entries, then
// e1 … eK, still revert after `last` and in the same order as before.
void fold_entries(std::vector<UndoEntry>& entries) {
  UndoEntry& head = entries.front();
  if (head.kind != UndoEntry::Kind::group) {
    UndoEntry wrap;
    wrap.kind = UndoEntry::Kind::group;
    wrap.more().entries.push_back(std::move(head));
    head = std::move(wrap);
  }
  UndoEntry block;
  block.kind = UndoEntry::Kind::group;
  block.more().entries.reserve(kUndoBlock);
  const auto from = entries.begin() + 1;
  const auto to = from + static_cast<std::ptrdiff_t>(kUndoBlock);
  std::move(from, to, std::back_inserter(block.more().entries));
  entries.erase(from, to);
  entries.front().more().entries.push_back(std::move(block));
}

}  // namespace

UndoEntry& Editor::new_entry(std::int64_t now) {
  UndoGroup& g = undo_[group_at(now)];
  g.last = now;
  // The last entry stays as it is: typing on extends it.
  if (g.entries.size() == kUndoBlock + 2) fold_entries(g.entries);
  return g.entries.emplace_back();
}

std::string Editor::new_id() { return new_id_source(); }

OpId Editor::follow(OpId id) const {
  for (int step = 0; step < 10000; ++step) {
    auto it = element_redirect_.find(id);
    if (it == element_redirect_.end()) break;
    id = it->second;
  }
  return id;
}

Stamp Editor::follow(Stamp stamp) const {
  for (int step = 0; step < 10000; ++step) {
    auto it = stamp_redirect_.find(stamp);
    if (it == stamp_redirect_.end()) break;
    stamp = it->second;
  }
  return stamp;
}

Result<void> Editor::require_block(const std::string& id) const {
  if (!blocks::exists(state, id)) return err_code("not_found", "no existe " + id);
  return {};
}

}  // namespace plumwick
