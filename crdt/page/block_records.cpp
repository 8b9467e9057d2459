/*
 * Copies, compares and frees trees of block records, and builds such trees from the derived page.
 * Nested data is walked with explicit stacks on the heap, so deep nesting does not use up the call
 * stack. Fields other than the children go through the shallow helpers, which must be extended
 * together with the struct, and the walks add the children. Tables take a separate path in which
 * each row's cells are lined up with the table's columns.
 */
#include "crdt/page/block_records.h"

#include <utility>

#include "common/tree_teardown.h"

namespace plumwick {

namespace {

// Every field but the children.
void copy_shallow(BlockRecord& to, const BlockRecord& from) {
  to.t = from.t;
  to.c = from.c;
  to.cols = from.cols;
  to.cells = from.cells;
  to.text = from.text;
  to.a = from.a;
}

// The child counts are compared here too, because operator== then indexes both child lists with
// the same i.
bool equal_shallow(const BlockRecord& x, const BlockRecord& y) {
  return x.t == y.t && x.c == y.c && x.cols == y.cols && x.cells == y.cells && x.text == y.text && x.a == y.a &&
         x.kids.size() == y.kids.size();
}

void copy_kids(BlockRecord& to, const BlockRecord& from) {
  std::vector<std::pair<const BlockRecord*, BlockRecord*>> stack{{&from, &to}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    dst->kids.clear();
    // The children are all made before pointers to them go on the stack, and this list is not
    // resized again, so those pointers stay valid.
    dst->kids.reserve(src->kids.size());
    for (const BlockRecord& k : src->kids) {
      BlockRecord& made = dst->kids.emplace_back();
      copy_shallow(made, k);
    }
    for (std::size_t i = 0; i < src->kids.size(); ++i) stack.emplace_back(&src->kids[i], &dst->kids[i]);
  }
}

}  // namespace

BlockRecord::BlockRecord(const BlockRecord& other) {
  copy_shallow(*this, other);
  copy_kids(*this, other);
}

// The copy is complete before this record changes, so a failed allocation leaves it as it was, and
// other may even lie among this record's own children.
BlockRecord& BlockRecord::operator=(const BlockRecord& other) {
  if (this != &other) {
    BlockRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BlockRecord& BlockRecord::operator=(BlockRecord&& other) noexcept {
  if (this != &other) {
    // The old children are held until the end because other may be one of them; freeing them
    // earlier would destroy it before its fields were moved.
    std::vector<BlockRecord> old = std::move(kids);
    t = std::move(other.t);
    c = std::move(other.c);
    kids = std::move(other.kids);
    cols = std::move(other.cols);
    cells = std::move(other.cells);
    text = std::move(other.text);
    a = std::move(other.a);
    // `old` is destroyed here; its records flatten their own children.
  }
  return *this;
}

// Left to the members alone, destruction would nest one call per level of children.
BlockRecord::~BlockRecord() { free_below(kids, &BlockRecord::kids); }

// Callable only on a temporary or moved record, whose contents pass to the result. An existing
// value under the name is replaced.
BlockRecord BlockRecord::with_attr(std::string name, json::Value value) && {
  a[std::move(name)] = std::move(value);
  return std::move(*this);
}

bool BlockRecord::operator==(const BlockRecord& other) const {
  std::vector<std::pair<const BlockRecord*, const BlockRecord*>> stack{{this, &other}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (!equal_shallow(*x, *y)) return false;
    for (std::size_t i = 0; i < x->kids.size(); ++i) stack.emplace_back(&x->kids[i], &y->kids[i]);
  }
  return true;
}

namespace rich_text {

namespace {

// The record of one block without its children.
BlockRecord shallow_record(const BlockView& view) {
  BlockRecord r;
  r.t = view.type;
  r.c = view.color;
  r.a = view.attrs;
  r.text = view.text;
  for (const ColumnEntry& col : view.cols) r.cols.push_back(col.w);
  // Without the table at hand, cells come in the order of view.cells and a missing one leaves no
  // gap; table_rows goes by the columns instead.
  if (view.type == "row")
    for (const auto& [id, text] : view.cells) r.cells.push_back(text);
  return r;
}

// Ids missing from the page are skipped. Each child becomes a "row" whatever its own type, and its
// children are not followed.
std::vector<BlockRecord> table_rows(const PageMeta& page, const BlockView& table) {
  std::vector<BlockRecord> rows;
  for (const std::string& id : table.kids) {
    auto it = page.blocks.find(id);
    if (it == page.blocks.end()) continue;
    const BlockView& child = it->second;
    BlockRecord row;
    row.t = "row";
    row.c = child.color;
    row.a = child.attrs;
    for (const ColumnEntry& col : table.cols) {
      auto cell = child.cells.find(col.id);
      // A missing cell becomes an empty text, so positions match the columns: with columns x and y
      // and only y filled, the row holds an empty text, then y's.
      row.cells.push_back(cell == child.cells.end() ? RichText{} : cell->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the records of `ids` and everything below them without recursion:
// each frame collects the finished records of its children.
std::vector<BlockRecord> build(const std::vector<std::string>& ids, const PageMeta& page) {
  struct Frame {
    const std::vector<std::string>* ids;
    std::size_t next = 0;
    std::vector<BlockRecord> out;
    BlockRecord record;  // the block whose children these are (none at the bottom)
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&ids, 0, {}, {}});
  for (;;) {
    Frame& f = stack.back();
    if (f.next == f.ids->size()) {
      if (stack.size() == 1) break;
      // Popping destroys the frame f refers to, so its contents are moved out first and the parent
      // is reached through stack.back() again.
      Frame done = std::move(stack.back());
      stack.pop_back();
      done.record.kids = std::move(done.out);
      stack.back().out.push_back(std::move(done.record));
      continue;
    }
    const std::string& id = (*f.ids)[f.next++];
    auto it = page.blocks.find(id);
    if (it == page.blocks.end()) continue;
    const BlockView& v = it->second;
    // A table needs no frame: its rows are finished at once, since they hold cells and no
    // children.
    if (v.type == "table") {
      BlockRecord t = shallow_record(v);
      t.kids = table_rows(page, v);
      f.out.push_back(std::move(t));
      continue;
    }
    // This may move the frames, leaving f dangling; f.next was already advanced, and the loop
    // fetches f anew.
    stack.push_back(Frame{&v.kids, 0, {}, shallow_record(v)});
  }
  return std::move(stack.back().out);
}

}  // namespace

std::vector<BlockRecord> block_records(const std::vector<std::string>& ids, const PageMeta& page) {
  return build(ids, page);
}

// Only the children go through build, so its test for tables is not applied to the view itself;
// table_record serves that case.
BlockRecord block_record(const PageMeta& page, const BlockView& view) {
  BlockRecord r = shallow_record(view);
  r.kids = build(view.kids, page);
  return r;
}

BlockRecord table_record(const PageMeta& page, const BlockView& view) {
  BlockRecord r = shallow_record(view);
  r.cells.clear();
  r.kids = table_rows(page, view);
  return r;
}

}  // namespace rich_text
}  // namespace plumwick
