#include "engine/io/block_store.h"

#include "common/panic.h"
#include "crdt/page/blocks.h"

namespace plumwick::io {

json::Value rich_text_to_json(const RichText& runs) {
  json::Array out;
  out.reserve(runs.size());
  for (const Run& run : runs) {
    json::Object o;
    o.reserve(run.marks.empty() ? 1 : 2);
    if (run.is_embed)
      o.insert("e", run.value);
    else
      o.insert("t", run.text);
    if (!run.marks.empty()) {
      json::Object marks;
      marks.reserve(run.marks.size());
      for (const auto& [name, value] : run.marks) marks.insert(name, value);
      o.insert("m", std::move(marks));
    }
    out.push_back(std::move(o));
  }
  return out;
}

RichText rich_text_from_json(const json::Value& value) {
  RichText runs;
  if (auto s = value.as_string()) {
    if (!s->empty()) runs.push_back(Run::text_run(std::string(*s)));
    return runs;
  }
  const json::Array* array = value.as_array();
  if (!array) return runs;
  for (const json::Value& item : *array) {
    const json::Object* o = item.as_object();
    if (!o) continue;
    MarkMap marks;
    if (const json::Value* m = o->find("m"); m && m->is_object())
      for (const auto& member : *m->as_object()) marks[member.key()] = member.value;
    if (const json::Value* e = o->find("e"); e && e->is_object()) {
      runs.push_back(Run::embed_run(*e, std::move(marks)));
    } else if (const json::Value* t = o->find("t"); t && t->is_string()) {
      runs.push_back(Run::text_run(std::string(*t->as_string()), std::move(marks)));
    }
  }
  return rich_text::normalize(std::move(runs));
}

namespace {

// Records nest without a depth limit; both directions walk an explicit stack.
struct WriteFrame {
  const BlockRecord* record;
  json::Object object;
  json::Array kids;
  std::size_t next = 0;
};

json::Object record_head(const BlockRecord& r) {
  json::Object o;
  o.reserve(1 + (r.text ? 1 : 0) + (r.a.empty() ? 0 : 1) + (r.c != "default" ? 1 : 0) + (r.kids.empty() ? 0 : 1) +
            (r.cols.empty() ? 0 : 1) + (r.cells.empty() ? 0 : 1));
  o.insert("t", r.t);
  if (r.text) o.insert("text", rich_text_to_json(*r.text));
  if (!r.a.empty()) {
    json::Object a;
    a.reserve(r.a.size());
    for (const auto& [k, v] : r.a) a.insert(k, v);
    o.insert("a", std::move(a));
  }
  if (r.c != "default") o.insert("c", r.c);
  return o;
}

void record_tail(const BlockRecord& r, json::Object& o, json::Array kids) {
  if (!kids.empty()) o.insert("kids", std::move(kids));
  if (!r.cols.empty()) {
    json::Array cols;
    cols.reserve(r.cols.size());
    for (const auto& c : r.cols) cols.push_back(c ? json::Value(*c) : json::Value(nullptr));
    o.insert("cols", std::move(cols));
  }
  if (!r.cells.empty()) {
    json::Array cells;
    cells.reserve(r.cells.size());
    for (const RichText& cell : r.cells) cells.push_back(rich_text_to_json(cell));
    o.insert("cells", std::move(cells));
  }
}

BlockRecord record_head_from(const json::Value& value) {
  const json::Object* o = value.as_object();
  std::string type = "p";
  if (o)
    if (const json::Value* t = o->find("t"); t && t->is_string()) type = std::string(*t->as_string());
  BlockRecord r(type);
  if (!o) {
    if (::plumwick::blocks::has_text(r.t)) r.text = RichText{};
    return r;
  }
  if (const json::Value* text = o->find("text"))
    r.text = rich_text_from_json(*text);
  else if (::plumwick::blocks::has_text(r.t))
    r.text = RichText{};
  if (const json::Value* a = o->find("a"); a && a->is_object())
    for (const auto& m : *a->as_object()) r.a[m.key()] = m.value;
  if (const json::Value* c = o->find("c"); c && c->is_string()) r.c = std::string(*c->as_string());
  if (const json::Value* cols = o->find("cols"); cols && cols->is_array())
    for (const json::Value& c : *cols->as_array()) r.cols.push_back(c.as_i64());
  if (const json::Value* cells = o->find("cells"); cells && cells->is_array())
    for (const json::Value& c : *cells->as_array()) r.cells.push_back(rich_text_from_json(c));
  return r;
}

}  // namespace

json::Value block_record_to_json(const BlockRecord& record) {
  std::vector<WriteFrame> stack;
  auto open = [&](const BlockRecord& r) {
    stack.push_back({&r, record_head(r), {}, 0});
    stack.back().kids.reserve(r.kids.size());
  };
  open(record);
  for (;;) {
    WriteFrame& top = stack.back();
    if (top.next < top.record->kids.size()) {
      open(top.record->kids[top.next++]);
      continue;
    }
    record_tail(*top.record, top.object, std::move(top.kids));
    json::Object done = std::move(top.object);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().kids.push_back(std::move(done));
  }
}

void write_run(const Run& run, std::string& out) {
  if (run.is_embed) {
    out += "{\"e\":";
    json::write(run.value, out);
  } else {
    out += "{\"t\":";
    json::write_string(run.text, out);
  }
  if (!run.marks.empty()) {
    out += ",\"m\":";
    json::write_members(run.marks, out);
  }
  out += '}';
}

namespace {

void write_rich_text(const RichText& runs, std::string& out) {
  out += '[';
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k) out += ',';
    write_run(runs[k], out);
  }
  out += ']';
}

// The members of a record before its children, in `record_head`'s order.
void write_record_head(const BlockRecord& r, std::string& out) {
  out += "{\"t\":";
  json::write_string(r.t, out);
  if (r.text) {
    out += ",\"text\":";
    write_rich_text(*r.text, out);
  }
  if (!r.a.empty()) {
    out += ",\"a\":";
    json::write_members(r.a, out);
  }
  if (r.c != "default") {
    out += ",\"c\":";
    json::write_string(r.c, out);
  }
}

// The members after its children, in `record_tail`'s order.
void write_record_tail(const BlockRecord& r, std::string& out) {
  if (!r.cols.empty()) {
    out += ",\"cols\":[";
    for (std::size_t k = 0; k < r.cols.size(); ++k) {
      if (k) out += ',';
      if (r.cols[k]) json::write(json::Value(*r.cols[k]), out);
      else out += "null";
    }
    out += ']';
  }
  if (!r.cells.empty()) {
    out += ",\"cells\":[";
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      if (k) out += ',';
      write_rich_text(r.cells[k], out);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

void write_block_records(const std::vector<BlockRecord>& records, std::string& out) {
  struct Frame {
    const std::vector<BlockRecord>* list;
    std::size_t next;
    const BlockRecord* owner;  // whose "kids" the list is; null for the top list
  };
  out += '[';
  std::vector<Frame> stack{{&records, 0, nullptr}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      const BlockRecord* owner = top.owner;
      stack.pop_back();
      if (!owner) break;
      out += ']';
      write_record_tail(*owner, out);
      continue;
    }
    const BlockRecord& r = (*top.list)[top.next];
    if (top.next++) out += ',';
    write_record_head(r, out);
    if (r.kids.empty()) {
      write_record_tail(r, out);
      continue;
    }
    out += ",\"kids\":[";
    stack.push_back({&r.kids, 0, &r});
  }
  out += ']';
}

BlockRecord block_from_json(const json::Value& value) {
  struct Frame {
    const json::Array* kids;
    std::size_t next;
    BlockRecord record;
  };
  auto kids_of = [](const json::Value& v) -> const json::Array* {
    const json::Value* k = v.find("kids");
    return k ? k->as_array() : nullptr;
  };
  std::vector<Frame> stack;
  stack.push_back({kids_of(value), 0, record_head_from(value)});
  for (;;) {
    Frame& top = stack.back();
    if (top.kids && top.next < top.kids->size()) {
      const json::Value& kid = (*top.kids)[top.next++];
      stack.push_back({kids_of(kid), 0, record_head_from(kid)});
      continue;
    }
    BlockRecord done = std::move(top.record);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().record.kids.push_back(std::move(done));
  }
}

}  // namespace plumwick::io

namespace plumwick::io::to_blocks {

BlockId push_block(NodeStore& nodes, std::string type, std::optional<RichText> text) {
  // Made in its place: a node is large, and most conversions make one per line.
  BlockNode& node = nodes.emplace_back();
  node.type = std::move(type);
  node.text = std::move(text);
  return nodes.size() - 1;
}

BlockRecord node_to_line_record(const NodeStore& nodes, BlockId id) {
  if (id >= nodes.size()) panic("block id outside the node store");
  const BlockNode& n = nodes[id];
  BlockRecord r(n.type);
  if (::plumwick::blocks::has_text(n.type)) r.text = n.text ? *n.text : RichText{};
  r.a = n.attrs;
  return r;
}

BlockRecord block_to_record(const NodeStore& nodes, BlockId id) {
  struct Frame {
    BlockId id;
    std::size_t next;
    BlockRecord record;
  };
  auto head = [&](BlockId i) {
    BlockRecord r = node_to_line_record(nodes, i);
    r.cols = nodes[i].cols;
    r.cells = nodes[i].cells;
    return r;
  };
  std::vector<Frame> stack;
  stack.push_back({id, 0, head(id)});
  for (;;) {
    Frame& top = stack.back();
    const BlockNode& n = nodes[top.id];
    if (top.next < n.kids.size()) {
      BlockId kid = n.kids[top.next++];
      stack.push_back({kid, 0, head(kid)});
      continue;
    }
    BlockRecord done = std::move(top.record);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().record.kids.push_back(std::move(done));
  }
}

std::vector<BlockRecord> records_from_ids(const NodeStore& nodes, const std::vector<BlockId>& ids) {
  std::vector<BlockRecord> out;
  out.reserve(ids.size());
  for (BlockId id : ids) out.push_back(block_to_record(nodes, id));
  return out;
}

std::vector<BlockRecord> take_records(NodeStore& nodes, const std::vector<BlockId>& ids) {
  // A node referred to once, below nodes each reached once, is reached once:
  // its content moves. Any other is copied, and so is all below it.
  std::vector<uint32_t> refs(nodes.size(), 0);
  auto count = [&](BlockId id) {
    if (id >= nodes.size()) panic("block id outside the node store");
    ++refs[id];
  };
  for (BlockId id : ids) count(id);
  for (const BlockNode& n : nodes)
    for (BlockId kid : n.kids) count(kid);
  // Each record is made in its place: a parent's children are reserved
  // before any is made, so the records being filled never move.
  auto fill = [&](std::vector<BlockRecord>& list, BlockId i, bool take) -> BlockRecord& {
    BlockNode& n = nodes[i];
    const bool text = ::plumwick::blocks::has_text(n.type);
    BlockRecord& r = take ? list.emplace_back(std::move(n.type)) : list.emplace_back(n.type);
    if (take) {
      if (text) r.text = n.text ? std::move(*n.text) : RichText{};
      if (!n.attrs.empty()) r.a = std::move(n.attrs);
      if (!n.cols.empty()) r.cols = std::move(n.cols);
      if (!n.cells.empty()) r.cells = std::move(n.cells);
    } else {
      if (text) r.text = n.text ? *n.text : RichText{};
      r.a = n.attrs;
      r.cols = n.cols;
      r.cells = n.cells;
    }
    if (!n.kids.empty()) r.kids.reserve(n.kids.size());
    return r;
  };
  struct Frame {
    BlockId id;
    std::size_t next;
    bool take;
    BlockRecord* record;
  };
  std::vector<BlockRecord> out;
  out.reserve(ids.size());
  std::vector<Frame> stack;
  for (BlockId id : ids) {
    const bool take = refs[id] == 1;
    stack.push_back({id, 0, take, &fill(out, id, take)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const BlockNode& n = nodes[top.id];
      if (top.next == n.kids.size()) {
        stack.pop_back();
        continue;
      }
      const BlockId kid = n.kids[top.next++];
      const bool kid_take = top.take && refs[kid] == 1;
      BlockRecord& made = fill(top.record->kids, kid, kid_take);
      if (!nodes[kid].kids.empty()) stack.push_back({kid, 0, kid_take, &made});
    }
  }
  return out;
}

}  // namespace plumwick::io::to_blocks
