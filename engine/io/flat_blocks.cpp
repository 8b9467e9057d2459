/*
 * Holds a tree of page blocks in a few shared vectors and turns it into JSON text or into
 * BlockRecord trees. A block's id is its index in `blocks`; its runs, cells, links and attributes
 * are ranges or places in other vectors, with kNone for nothing. Blocks are pushed first, then
 * given attributes and chained under a parent through `first`, `next` and `last`. Known types take
 * their answers about text and children from tables filled once, while other types ask the block
 * rules each time. Both outputs start from `top` and follow the chains with a stack of their own
 * instead of recursion.
 */
#include "engine/io/flat_blocks.h"

#include <array>
#include <bit>
#include <optional>

#include "common/panic.h"
#include "crdt/json/json.h"
#include "crdt/page/blocks.h"
#include "engine/io/block_store.h"
#include "engine/io/bridge.h"
#include "engine/io/styled.h"

namespace plumwick::io {

namespace {

// The types conversions make, and whether each carries a text (asked once).
constexpr std::array<std::string_view, 22> kFlatTypeNames = {
    "p",     "h1",    "h2",   "h3",       "ul",        "ol",         "todo",     "quote",
    "code",  "table", "row",  "divider",  "image",     "file",       "page_link", "child_page",
    "raw",   "audio", "toggle", "callout", "bookmark", "equation"};

// A name's place in the table must equal the value of its Type, because `push` and
// `known_flat_type` cast between the two. These checks cover the length and five places; the order
// of the others has to be kept by hand.
static_assert(kFlatTypeNames.size() == static_cast<size_t>(FlatBlocks::Type::equation) + 1);
static_assert(kFlatTypeNames[static_cast<size_t>(FlatBlocks::Type::p)] == "p" &&
              kFlatTypeNames[static_cast<size_t>(FlatBlocks::Type::row)] == "row" &&
              kFlatTypeNames[static_cast<size_t>(FlatBlocks::Type::image)] == "image" &&
              kFlatTypeNames[static_cast<size_t>(FlatBlocks::Type::page_link)] == "page_link" &&
              kFlatTypeNames[static_cast<size_t>(FlatBlocks::Type::equation)] == "equation");

// Filled on the first call and kept for the life of the process. The language makes the
// initialisation of a local static thread-safe, so callers need no lock for it.
const std::array<bool, kFlatTypeNames.size()>& flat_type_texts() {
  static const std::array<bool, kFlatTypeNames.size()> texts = [] {
    std::array<bool, kFlatTypeNames.size()> t{};
    for (size_t k = 0; k < t.size(); ++k) t[k] = ::plumwick::blocks::has_text(kFlatTypeNames[k]);
    return t;
  }();
  return texts;
}

// The known types by their first letter, as bits of their places.
constexpr std::array<uint32_t, 128> kFlatTypesByLetter = [] {
  // Each name takes one bit of a uint32_t, which sets the limit of 32. For the letter p, bits 0
  // ("p") and 14 ("page_link") are set.
  static_assert(kFlatTypeNames.size() <= 32);
  std::array<uint32_t, 128> t{};
  for (size_t k = 0; k < kFlatTypeNames.size(); ++k) t[static_cast<unsigned char>(kFlatTypeNames[k][0])] |= 1u << k;
  return t;
}();

// The place of `type` among the known types, or -1.
int known_flat_type(std::string_view type) {
  // The table covers ASCII only, so a first byte of 128 or more must be turned away before it is
  // used as an index.
  if (type.empty() || static_cast<unsigned char>(type[0]) >= kFlatTypesByLetter.size()) return -1;
  for (uint32_t m = kFlatTypesByLetter[static_cast<unsigned char>(type[0])]; m != 0; m &= m - 1) {
    const auto k = static_cast<size_t>(std::countr_zero(m));
    const std::string_view name = kFlatTypeNames[k];
    if (name.size() != type.size()) continue;
    // Short names compared here rather than through a library call.
    size_t j = 1;
    while (j < name.size() && name[j] == type[j]) ++j;
    if (j == name.size()) return static_cast<int>(k);
  }
  return -1;
}

// Whether a block of known type `parent` without attributes takes one of
// known type `child` (asked once).
using FlatKinship = std::array<std::array<bool, kFlatTypeNames.size()>, kFlatTypeNames.size()>;

const FlatKinship& flat_kinship() {
  static const FlatKinship kinship = [] {
    FlatKinship k{};
    const BlockAttrs none;
    for (size_t p = 0; p < kFlatTypeNames.size(); ++p)
      for (size_t c = 0; c < kFlatTypeNames.size(); ++c)
        k[p][c] = ::plumwick::blocks::accepts_child(kFlatTypeNames[p], none, kFlatTypeNames[c]);
    return k;
  }();
  return kinship;
}

// The style marks in the order of their names, as a mark map keeps them;
// "link" comes between "italic" and "strike".
struct FlatMarkName {
  uint8_t bit;
  std::string_view member;
};
// The members are finished JSON text that is copied out unchanged, so a name added here must need
// no escaping.
constexpr std::array<FlatMarkName, 5> kFlatMarkNames = {{{inline_md::kBold, "\"bold\":true"},
                                                         {inline_md::kCode, "\"code\":true"},
                                                         {inline_md::kItalic, "\"italic\":true"},
                                                         {inline_md::kStrike, "\"strike\":true"},
                                                         {inline_md::kUnderline, "\"underline\":true"}}};

// The mark bit of a mark map's entry that a flat run can hold, or 0.
uint8_t flat_mark_bit(const std::string& name, const json::Value& value) {
  // Only the value true fits in a bit. Anything else, such as "bold" with false, gives 0, and
  // `add_runs` then keeps the run whole so that nothing of it is lost.
  if (value != json::Value(true)) return 0;
  if (name == "bold") return inline_md::kBold;
  if (name == "italic") return inline_md::kItalic;
  if (name == "strike") return inline_md::kStrike;
  if (name == "underline") return inline_md::kUnderline;
  if (name == "code") return inline_md::kCode;
  return 0;
}

}  // namespace

// Returns the new block's id. A name from the table goes to the overload below; for any other,
// `has_text` is asked on each push.
uint32_t FlatBlocks::push(std::string_view type) {
  if (const int known = known_flat_type(type); known >= 0) return push(static_cast<Type>(known));
  Block& b = blocks.emplace_back();
  b.type = type_name(type);
  b.text = ::plumwick::blocks::has_text(b.type);
  // The block's range of runs begins at the present end of the shared vector, so runs meant to lie
  // there must be added before those of another block.
  b.runs.begin = static_cast<uint32_t>(runs.size());
  return static_cast<uint32_t>(blocks.size() - 1);
}

uint32_t FlatBlocks::push(Type type) {
  const auto known = static_cast<size_t>(type);
  Block& b = blocks.emplace_back();
  b.type = kFlatTypeNames[known];
  b.text = flat_type_texts()[known];
  b.known = static_cast<int8_t>(known);
  b.runs.begin = static_cast<uint32_t>(runs.size());
  return static_cast<uint32_t>(blocks.size() - 1);
}

// Takes one of three ways: the table for two known types when no attribute matters, a map built
// for a lone attribute, or the block's full map. `find_attrs` and `find_one_attr` never both find
// something for the same block.
bool FlatBlocks::takes(uint32_t parent, uint32_t kid) const {
  const Block& p = blocks[parent];
  const Block& k = blocks[kid];
  const BlockAttrs* a = find_attrs(parent);
  const OneAttr* one = find_one_attr(parent);
  // Of the attributes only a heading's "toggle" changes what a block takes.
  const bool plain = (!a || a->empty()) && (!one || one->key != "toggle");
  if (p.known >= 0 && k.known >= 0 && plain)
    return flat_kinship()[static_cast<size_t>(p.known)][static_cast<size_t>(k.known)];
  if (one) {
    // `accepts_child` is given an attribute map, so a lone attribute is wrapped in one for the
    // call.
    const BlockAttrs member{{std::string(one->key), one->value}};
    return ::plumwick::blocks::accepts_child(p.type, member, k.type);
  }
  static const BlockAttrs kNoAttrs;
  return ::plumwick::blocks::accepts_child(p.type, a ? *a : kNoAttrs, k.type);
}

// `last` makes this constant in time, however many kids there are. Adding 5 and then 8 leaves
// `first` at 5, the `next` of 5 at 8 and `last` at 8. The kid should be in no chain yet: its own
// `next` is kept, and whatever follows it would come along.
void FlatBlocks::append_kid(uint32_t parent, uint32_t kid) {
  Block& p = blocks[parent];
  if (p.last == kNone) p.first = kid;
  else blocks[p.last].next = kid;
  p.last = kid;
}

// The block's `attrs` field has three forms: kNone, an index into `one_attrs` marked by the
// kOneAttr bit, or a plain index into `attrs`. This moves a block to the third form and returns
// its map.
BlockAttrs& FlatBlocks::attrs_of(uint32_t block) {
  Block& b = blocks[block];
  if (b.attrs == kNone || (b.attrs & kOneAttr)) {
    BlockAttrs& made = attrs.emplace_back();
    if (b.attrs != kNone) {
      // The value is moved out and its slot in `one_attrs` stays behind unused, because removing
      // it would shift the places other blocks refer to.
      OneAttr& one = one_attrs[b.attrs & ~kOneAttr];
      made.emplace(std::string(one.key), std::move(one.value));
    }
    b.attrs = static_cast<uint32_t>(attrs.size() - 1);
  }
  return attrs[b.attrs];
}

// A first attribute goes into `one_attrs`, which spares the block a map; a second one with another
// key makes `attrs_of` build the map and carry the first over.
void FlatBlocks::add_attr(uint32_t block, std::string_view key, json::Value value) {
  Block& b = blocks[block];
  if (b.attrs == kNone) {
    b.attrs = kOneAttr | static_cast<uint32_t>(one_attrs.size());
    one_attrs.push_back({key, std::move(value)});
    return;
  }
  // A repeated key keeps its first value: adding 1 and then 2 under one key leaves 1.
  if (const OneAttr* one = find_one_attr(block); one && one->key == key) return;
  attrs_of(block).emplace(std::string(key), std::move(value));
}

const BlockAttrs* FlatBlocks::find_attrs(uint32_t block) const {
  const uint32_t a = blocks[block].attrs;
  return a == kNone || (a & kOneAttr) ? nullptr : &attrs[a];
}

const FlatBlocks::OneAttr* FlatBlocks::find_one_attr(uint32_t block) const {
  const uint32_t a = blocks[block].attrs;
  return a != kNone && (a & kOneAttr) ? &one_attrs[a & ~kOneAttr] : nullptr;
}

// A run becomes a flat entry when its marks are only style bits and a text link. An embed, or a
// run with any other mark, is stored whole and the flat entry just points to it.
FlatBlocks::Span FlatBlocks::add_runs(const RichText& rich) {
  // The size is fixed before the loop, so each run of `rich`, flat or whole, must add exactly one
  // entry to `runs`.
  Span span{static_cast<uint32_t>(runs.size()), static_cast<uint32_t>(rich.size())};
  for (const Run& run : rich) {
    uint8_t bits = 0;
    std::optional<std::string_view> link;
    bool flat = !run.is_embed;
    for (auto it = run.marks.begin(); flat && it != run.marks.end(); ++it) {
      // A "link" that is not a string falls through to `flat_mark_bit`, gets 0 and makes the run
      // whole.
      if (it->first == "link" && it->second.is_string()) {
        link = it->second.as_string();
        continue;
      }
      const uint8_t bit = flat_mark_bit(it->first, it->second);
      if (!bit) flat = false;
      bits |= bit;
    }
    if (flat) {
      add_text_run(run.text, bits, link ? &*link : nullptr);
      continue;
    }
    FlatRun& r = runs.emplace_back();
    r.whole = static_cast<uint32_t>(whole_runs.size());
    whole_runs.push_back(run);
  }
  return span;
}

// The view returned points into the table or into `names_`, not into the argument. `names_` must
// therefore keep its strings in place as it grows, or views given out earlier would dangle.
std::string_view FlatBlocks::type_name(std::string_view type) {
  if (const int known = known_flat_type(type); known >= 0) return kFlatTypeNames[static_cast<size_t>(known)];
  for (const std::string& name : names_)
    if (name == type) return name;
  return names_.emplace_back(type);
}

// Reverses `add_runs`: whole runs are copied back, and flat ones are rebuilt from their slice of
// `text`, their mark bits and their slice of `links`.
RichText FlatBlocks::rich_text(Span span) const {
  RichText out;
  out.reserve(span.size);
  for (uint32_t k = span.begin; k < span.begin + span.size; ++k) {
    const FlatRun& r = runs[k];
    if (r.whole != kNone) {
      out.push_back(whole_runs[r.whole]);
      continue;
    }
    Run& run = out.emplace_back();
    run.text.assign(text, r.text.begin, r.text.size);
    run.marks = bridge::marks_from_bits(r.marks);
    if (r.linked()) {
      const Bytes& address = link_spans[r.link];
      run.marks["link"] = links.substr(address.begin, address.size);
    }
  }
  return out;
}

namespace {

// A bold run "hi" linked to "x" is written as {"t":"hi","m":{"bold":true,"link":"x"}}; a run
// without marks or link has no "m".
void write_flat_runs(const FlatBlocks& f, FlatBlocks::Span span, std::string& out) {
  out += '[';
  for (uint32_t k = span.begin; k < span.begin + span.size; ++k) {
    if (k != span.begin) out += ',';
    const FlatBlocks::FlatRun& r = f.runs[k];
    if (r.whole != FlatBlocks::kNone) {
      write_run(f.whole_runs[r.whole], out);
      continue;
    }
    out += "{\"t\":";
    json::write_string(std::string_view(f.text).substr(r.text.begin, r.text.size), out);
    if (r.marks || r.linked()) {
      out += ",\"m\":{";
      bool first = true;
      auto member = [&](std::string_view text) {
        if (!first) out += ',';
        first = false;
        out += text;
      };
      for (const FlatMarkName& m : kFlatMarkNames) {
        // The link goes out when the loop reaches the strike entry, whether or not the run is
        // struck, which keeps the members in name order. Without that entry in the table no link
        // would be written.
        if (m.bit == inline_md::kStrike && r.linked()) {
          member("\"link\":");
          const FlatBlocks::Bytes& address = f.link_spans[r.link];
          json::write_string(std::string_view(f.links).substr(address.begin, address.size), out);
        }
        if (r.marks & m.bit) member(m.member);
      }
      out += '}';
    }
    out += '}';
  }
  out += ']';
}

// Opens the block's object and leaves it open, so that "kids" can come between this and
// `write_flat_tail`, which closes it. Each head needs exactly one tail.
void write_flat_head(const FlatBlocks& f, uint32_t id, std::string& out) {
  const FlatBlocks::Block& b = f.blocks[id];
  out += "{\"t\":";
  json::write_string(b.type, out);
  if (b.text) {
    out += ",\"text\":";
    write_flat_runs(f, b.runs, out);
  }
  if (b.attrs == FlatBlocks::kNone) return;
  if (b.attrs & FlatBlocks::kOneAttr) {
    const FlatBlocks::OneAttr& one = f.one_attrs[b.attrs & ~FlatBlocks::kOneAttr];
    out += ",\"a\":{";
    json::write_string(one.key, out);
    out += ':';
    json::write(one.value, out);
    out += '}';
  } else if (const BlockAttrs& a = f.attrs[b.attrs]; !a.empty()) {
    out += ",\"a\":";
    json::write_members(a, out);
  }
}

void write_flat_tail(const FlatBlocks& f, uint32_t id, std::string& out) {
  const FlatBlocks::Block& b = f.blocks[id];
  // `columns` is only a count; each column is written as null, the counterpart of the empty
  // optionals in `records`.
  if (b.columns) {
    out += ",\"cols\":[";
    for (uint32_t k = 0; k < b.columns; ++k) {
      if (k) out += ',';
      out += "null";
    }
    out += ']';
  }
  if (b.cells.size) {
    out += ",\"cells\":[";
    for (uint32_t k = 0; k < b.cells.size; ++k) {
      if (k) out += ',';
      write_flat_runs(f, f.cells[b.cells.begin + k], out);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

// For a block A with kids B and C it writes the head of A, then B whole, a comma, C whole, and
// last "]" with the tail of A.
void FlatBlocks::write_json(std::string& out) const {
  // Children chains nest without a depth limit: an explicit stack of the
  // next child to write at each open level.
  std::vector<uint32_t> open;
  out += '[';
  for (size_t t = 0; t < top.size(); ++t) {
    if (t) out += ',';
    uint32_t id = top[t];
    for (;;) {
      write_flat_head(*this, id, out);
      if (blocks[id].first != kNone) {
        out += ",\"kids\":[";
        open.push_back(id);
        id = blocks[id].first;
        continue;
      }
      write_flat_tail(*this, id, out);
      // Up the chain until a level has a next child.
      while (!open.empty() && blocks[id].next == kNone) {
        id = open.back();
        open.pop_back();
        out += ']';
        write_flat_tail(*this, id, out);
      }
      // With no open level `id` is a top block again; its siblings come from `top`, not from
      // `next`.
      if (open.empty()) break;
      id = blocks[id].next;
      out += ',';
    }
  }
  out += ']';
}

// Builds the same tree as `write_json`, but as records that own their texts. `fill` copies all of
// a block except its kids, which the loop below adds one by one.
std::vector<BlockRecord> FlatBlocks::records() const {
  auto fill = [&](std::vector<BlockRecord>& list, uint32_t id) -> BlockRecord& {
    const Block& b = blocks[id];
    BlockRecord& r = list.emplace_back(std::string(b.type));
    if (b.text) r.text = rich_text(b.runs);
    if (const BlockAttrs* a = find_attrs(id)) r.a = *a;
    else if (const OneAttr* one = find_one_attr(id)) r.a.emplace(std::string(one->key), one->value);
    if (b.columns) r.cols.assign(b.columns, std::nullopt);
    if (b.cells.size) {
      r.cells.reserve(b.cells.size);
      for (uint32_t k = 0; k < b.cells.size; ++k) r.cells.push_back(rich_text(cells[b.cells.begin + k]));
    }
    // Counting and reserving first is required, not just faster: the stack keeps pointers to
    // records inside `kids`, and a vector that grew would move them. `out` is reserved for the
    // same reason.
    size_t kids = 0;
    for (uint32_t k = b.first; k != kNone; k = blocks[k].next) ++kids;
    r.kids.reserve(kids);
    return r;
  };
  // An open level: the next kid to copy and the record that receives it.
  struct Frame {
    uint32_t next;
    BlockRecord* record;
  };
  std::vector<BlockRecord> out;
  out.reserve(top.size());
  std::vector<Frame> stack;
  for (uint32_t id : top) {
    if (id >= blocks.size()) panic("block id outside the flat blocks");
    BlockRecord& r = fill(out, id);
    stack.push_back({blocks[id].first, &r});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == kNone) {
        stack.pop_back();
        continue;
      }
      const uint32_t kid = f.next;
      // The frame steps on before the push below, which may move the stack's storage and leave `f`
      // dangling.
      f.next = blocks[kid].next;
      BlockRecord& made = fill(f.record->kids, kid);
      if (blocks[kid].first != kNone) stack.push_back({blocks[kid].first, &made});
    }
  }
  return out;
}

}  // namespace plumwick::io
