// The sequence CRDT behind every text and list of a document.
//
// A `FugueSeq` holds elements (code points or embeds), each named by the
// `OpId` that inserted it. Elements form a tree: each is a left or right child
// of its origin (or of a virtual root), siblings ordered by ascending id, and
// the document order is the in-order walk of that tree. Every replica that has
// integrated the same inserts holds the same order, whatever the arrival order.
// Deleted elements stay as tombstones.
//
// Storage is by spans (runs of consecutive counters of one actor, each element
// the implicit right child of the one before), grouped in buckets of at most
// 64 spans in document order. Group sums are indexed by a Fenwick tree over the
// group order, so position lookups cost O(log groups + 64 + span).
//
// Only the functions in namespace `fugue` change a sequence; queries on
// positions and the rich-text runs are in fugue_query.cpp / rich_text.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/error.h"
#include "crdt/sequence/fugue_chunks.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/sequence/rich_text.h"
#include "crdt/sequence/span_records.h"
#include "crdt/units/text_units.h"

namespace plumwick {

// The inclusive counters from..to of one actor's elements.
struct IdRange {
  ActorId actor;
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const IdRange&) const = default;
};

// Orders register writes and marks: lamport, then actor (unsigned), then
// counter; the greater stamp wins.
struct Stamp {
  std::int64_t lamport = 0;
  ActorId actor;
  std::int64_t ctr = 0;
  auto operator<=>(const Stamp&) const = default;
};

struct StampHash {
  std::size_t operator()(const Stamp& s) const noexcept {
    return std::hash<OpId>()(OpId{s.actor, s.ctr}) ^ (static_cast<std::size_t>(s.lamport) * 0x9e3779b97f4a7c15ULL);
  }
};

// A position relative to an element: just before it or just after it. The id
// `kEndSentinel` stands for the end of the sequence.
struct Anchor {
  OpId id;
  bool after = false;
  bool operator==(const Anchor&) const = default;
};

struct Mark {
  std::string name;
  json::Value value;  // null removes the style of that name
  Anchor start;
  Anchor end;
  Stamp stamp;
  bool operator==(const Mark&) const = default;
};

// Most spans have few deletions and most elements have one child: keep those
// inline so that copying a sequence allocates little.
using DeletedBits = boost::container::small_vector<std::uint64_t, 1>;
using ChildList = boost::container::small_vector<OpId, 1>;

struct Span {
  std::optional<OpId> origin;  // origin of the first element
  Side side = Side::right;
  // Set once the last element has an explicit right child: the span can no
  // longer grow by typing. Clear means it has none.
  bool closed = false;
  // Set on the span of its actor that starts last (the actor's next counters
  // follow it).
  bool newest = false;
  // The explicit right children of the last element and the left children
  // of the first, as indexes into FugueSeq::child_lists (kNoList: none).
  std::uint32_t right_list = kNoList;
  // A text span's characters, one per element: `len` of them at `chars_at`
  // in FugueSeq::chars, in a slot of `chars_room` (an embed has none).
  std::uint32_t chars_at = 0;
  std::uint32_t chars_room = 0;
  std::uint32_t embed = kNoEmbed;  // index into FugueSeq::embeds for an embed span
  std::uint32_t left_list = kNoList;
  DeletedBits deleted;  // bit k of the span; empty = nothing deleted
  ActorId actor;
  std::int64_t start = 0;
  std::int64_t len = 0;
  std::int64_t visible = 0;
  std::int64_t visible_astral = 0;  // visible characters above U+FFFF
  std::uint32_t group = kNoGroup;

  static constexpr std::uint32_t kNoEmbed = 0xffffffffu;
  static constexpr std::uint32_t kNoGroup = 0xffffffffu;
  static constexpr std::uint32_t kNoList = 0xffffffffu;

  bool is_embed() const { return embed != kNoEmbed; }
  std::int64_t last() const { return start + (len - 1); }
  bool is_deleted(std::int64_t offset) const {
    auto w = static_cast<std::size_t>(offset) / 64;
    return w < deleted.size() && ((deleted[w] >> (offset % 64)) & 1u);
  }
};

struct SpanGroup {
  std::vector<std::uint32_t> spans;  // span numbers in document order
  std::int64_t len = 0;
  std::int64_t visible = 0;
  std::int64_t visible_astral = 0;
  std::uint32_t position = 0;  // index in FugueSeq::order
  // Raised by every change of the group's spans or sums, so that a place
  // remembered in the group can tell whether it still holds (64 bits: it
  // never comes round to a value seen before).
  std::uint64_t edits = 0;
};

// A place left by the position cursor: span `span` in slot `slot` of group
// `group`, after `within` visible elements of that group, as the group stood
// at `edits`.
struct RecentCursor {
  std::uint32_t span = 0xffffffffu;
  std::uint32_t group = 0;
  std::uint32_t slot = 0;
  std::uint64_t edits = 0;
  std::int64_t within = 0;
};

struct FugueMaps;  // crdt/sequence/fugue_maps.h

// Holds a sequence's hash maps, which only the sequence's own files read:
// made on the first write, copied with the sequence, empty when moved from
// (a const read then sees empty maps).
class FugueMapsBox {
 public:
  FugueMapsBox() noexcept;
  FugueMapsBox(const FugueMapsBox& other);
  FugueMapsBox(FugueMapsBox&& other) noexcept;
  FugueMapsBox& operator=(const FugueMapsBox& other);
  FugueMapsBox& operator=(FugueMapsBox&& other) noexcept;
  ~FugueMapsBox();

  FugueMaps& get();
  const FugueMaps& get() const;

 private:
  std::unique_ptr<FugueMaps> maps_;
};

struct FugueSeq {
  // Span numbers are indexes here; a span never moves once stored.
  ChunkedStore<Span, 9> spans;
  std::vector<SpanGroup> groups;
  std::vector<std::uint32_t> order;  // group numbers in document order
  ChildList root_right;
  ChildList root_left;
  std::vector<Mark> marks;
  std::vector<json::Value> embeds;
  // The characters of every text span, each span's in one slot (see
  // Span::chars_at): one buffer, so that a copy or a load moves them at once.
  // Only an actor's newest span grows; when its slot is full it moves to the
  // end with room to spare, leaving its old slot unused.
  std::vector<char32_t> chars;
  // Caches of fugue::runs and fugue::snapshot_spans_cached; null = stale.
  // Never changed once made (a change of the sequence drops them), so a copy
  // of the sequence shares them instead of copying them.
  mutable std::shared_ptr<const RichText> runs_cache;
  mutable std::shared_ptr<const SpanRecords> snapshot_cache;
  // The records as snapshot JSON text (the array), for writing snapshots.
  mutable std::shared_ptr<const std::string> snapshot_text_cache;
  // Child lists, sorted by id. Those of a span's ends (the right children of
  // its last element, the left children of its first), where nearly all
  // children hang, are held by the span; `maps` holds the others'.
  ChunkedStore<ChildList, 10> child_lists;
  // The span index by actor, the other child lists and the marks' stamps.
  FugueMapsBox maps;
  std::int64_t len = 0;
  std::int64_t visible = 0;
  std::int64_t astral = 0;  // raised on integration, never lowered

  // Prefix sums of group len, visible and visible UTF-16 width by position in
  // `order` (1-based Fenwick trees); rebuilt lazily after the order changes.
  mutable std::vector<std::int64_t> fen_len;
  mutable std::vector<std::int64_t> fen_visible;
  mutable std::vector<std::int64_t> fen_utf16;
  mutable bool fen_stale = true;
  // Sums added to one group (by position) but not yet to the trees: typing
  // changes one group again and again, so its deltas are carried here and
  // added once, when a query needs the trees or another group changes.
  mutable std::uint32_t fen_pending = 0xffffffffu;
  mutable std::int64_t pending_len = 0;
  mutable std::int64_t pending_visible = 0;
  mutable std::int64_t pending_utf16 = 0;
  // The span that answered the last find_span (typing looks up the same one
  // again and again); always checked against the span's current range.
  mutable std::uint32_t find_hint = 0xffffffffu;
  // The span that held the visible element found last by position (typing
  // looks near the same place again and again): its slot in its group and
  // the visible index of its first element. Edits inside that span keep it
  // (nothing before it moves); any other change drops it.
  mutable std::uint32_t cursor_span = 0xffffffffu;
  mutable std::uint32_t cursor_slot = 0;
  mutable std::int64_t cursor_base = 0;
  // Within the cursor's span: an offset and the number of visible elements
  // before it (none when `cursor_rank` is negative), so that the next lookup
  // nearby scans a few bits instead of counting from the span's start.
  mutable std::int64_t cursor_rank = -1;
  mutable std::int64_t cursor_offset = 0;
  // The last two places the cursor left for one far away (two writers
  // taking turns): a lookup there finds its span again without a scan.
  mutable RecentCursor recent[2];
  mutable std::uint8_t recent_next = 0;

  const json::Value& embed_of(const Span& s) const { return embeds[s.embed]; }
  // The characters of a text span (none for an embed).
  std::span<const char32_t> chars_of(const Span& s) const {
    return {chars.data() + s.chars_at, s.is_embed() ? 0 : static_cast<std::size_t>(s.len)};
  }
  char32_t char_at(const Span& s, std::int64_t k) const { return chars[s.chars_at + static_cast<std::size_t>(k)]; }
};

// What integrating an insert did.
enum class Integrated : std::uint8_t {
  applied,         // the elements are in the sequence
  known,           // already there, or nothing to insert
  missing_origin,  // the origin is not known yet: keep the insert pending
  rejected,        // could never apply: counters below 1 or past the 64-bit
                   // range, or ids overlapping elements already known
};

namespace fugue {

// Inserts `text` (one element per code point) with first id `id` next to
// `origin` on `side` (no origin: under the root).
Integrated integrate(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side,
                     std::span<const char32_t> text);
// Inserts one embed element.
Integrated integrate(FugueSeq& seq, OpId id, std::optional<OpId> origin, Side side, json::Value embed);

// Marks the named elements deleted; returns, in order, the parts of `ranges`
// that name no known element.
std::vector<IdRange> delete_ranges(FugueSeq& seq, std::span<const IdRange> ranges);

// Fills an empty sequence from snapshot records given in document order. The
// records come from another device: anything that would break the sequence
// (counters below 1 or overflowing, length not matching the text, overlapping
// spans of one actor, origins naming unknown elements or forming a cycle,
// invalid UTF-8) is refused and leaves `seq` untouched.
Result<void> load_spans(FugueSeq& seq, const SpanRecords& records);
Result<void> load_spans(FugueSeq& seq, std::span<const SnapshotSpan> records);

// The sequence as snapshot records, in document order (the cached ones when
// there are).
SpanRecords snapshot_spans(const FugueSeq& seq);
// The same records held in the cache; valid until the sequence changes.
const SpanRecords& snapshot_spans_cached(const FugueSeq& seq);
// Hands each record to `sink` in order without keeping them (the record
// passed is reused for the next one).
void for_each_snapshot_span(const FugueSeq& seq, const std::function<void(const SnapshotSpan&)>& sink);

// Stores a mark; false when an anchor names an unknown element. A stamp
// already stored is ignored (true).
bool add_mark(FugueSeq& seq, Mark mark);

std::optional<std::uint32_t> find_span(const FugueSeq& seq, OpId id);
std::optional<OpId> last_right_child(const FugueSeq& seq, std::optional<OpId> x);
// Last element of x's subtree in document order (x must be known).
OpId rightmost(const FugueSeq& seq, OpId x);

// Bits [from, to) of `bits`, renumbered from 0.
DeletedBits bitset_slice(const DeletedBits& bits, std::int64_t from, std::int64_t to);

// ---- Queries (positions count elements; see text_units.h for UTF-16) ----

std::optional<std::int64_t> full_index_of(const FugueSeq& seq, OpId id);
std::optional<std::int64_t> visible_index_of(const FugueSeq& seq, OpId id);
// The visible element at `index` (must be below seq.visible).
OpId id_at(const FugueSeq& seq, std::int64_t index);
std::vector<OpId> ids_between(const FugueSeq& seq, std::int64_t from, std::int64_t to);

// What a local insert at visible index `index` must carry.
struct InsertPoint {
  std::optional<OpId> origin;
  Side side = Side::right;
  bool operator==(const InsertPoint&) const = default;
};
InsertPoint origin_at(const FugueSeq& seq, std::int64_t index);
// What an insert just before element x must carry; none when x is unknown.
std::optional<InsertPoint> origin_before(const FugueSeq& seq, OpId x);

std::optional<bool> is_visible(const FugueSeq& seq, OpId id);

// UTF-16 offset <-> visible elements. A null sequence counts as empty.
ElemIndex utf16_to_index(const FugueSeq* seq, Utf16Offset offset);
Utf16Offset index_to_utf16(const FugueSeq* seq, ElemIndex n);

// The visible content with resolved marks, in normal form (cached).
const RichText& runs(const FugueSeq& seq);
// The same content as a value of the caller's: the cached runs copied when
// there are, else built without filling the cache (for a reader that keeps
// the text and will not ask the sequence again).
RichText runs_uncached(const FugueSeq& seq);
// The visible content as code points, embeds as U+FFFC.
std::u32string plain_text(const FugueSeq& seq);

}  // namespace fugue
}  // namespace plumwick
