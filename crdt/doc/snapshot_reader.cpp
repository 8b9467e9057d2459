// The one-pass snapshot reader. Opening a page reads its whole snapshot, and
// a value tree of every register and span record costs more than the state
// built from it; this reader fills the records straight from the text.
//
// It reads only the form the writer gives (crdt/doc/snapshot_writer.cpp): each
// member once, paths as arrays of texts, counters and lamport values as
// integers, actors and sides as texts, span records of eight elements,
// sequence and mark keys in ascending order. Whatever else a snapshot from
// another device may hold (a number given as text, a repeated key, extra
// elements, any fault) makes it give up, and the value-tree reader reads the
// text instead, with its own rules and fault texts. Small members (the version
// vector, marks, pending ops, checkpoint fields) are read as values and handed
// to the value-tree reader's own functions.
#include <string>
#include <utility>

#include "common/base64.h"
#include "crdt/json/json_cursor.h"
#include "crdt/doc/snapshot_internal.h"

namespace plumwick::snapshot::detail {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : c_(text) {}

  std::optional<Snapshot> run() {
    Snapshot s;
    enum : unsigned { kF = 1, kDoc = 2, kVv = 4, kL = 8, kReg = 16, kSeq = 32, kMk = 64, kPend = 128,
                      kAuthors = 256, kFrom = 512 };
    constexpr unsigned kRequired = kF | kDoc | kVv | kL | kReg | kSeq;
    unsigned seen = 0;
    // Each known member once: a repeated one is the value-tree reader's.
    auto once = [&](unsigned bit) {
      if (seen & bit) return false;
      seen |= bit;
      return true;
    };
    if (!c_.enter('{')) return std::nullopt;
    for (bool first = true, more;;) {
      if (!c_.next('}', first, more)) return std::nullopt;
      if (!more) break;
      std::string_view key;
      if (!c_.key(key)) return std::nullopt;
      bool ok = true;
      if (key == "f") {
        std::int64_t f = 0;
        ok = once(kF) && c_.integer(f) && f == 1;
      } else if (key == "doc") {
        ok = once(kDoc) && c_.string(s.doc);
      } else if (key == "vv") {
        json::Value v;
        ok = once(kVv) && c_.value(v);
        if (ok) s.vv = VersionVector::from_json(v);
      } else if (key == "l") {
        ok = once(kL) && c_.integer(s.lamport);
      } else if (key == "reg") {
        ok = once(kReg) && registers(s.reg);
      } else if (key == "seq") {
        ok = once(kSeq) && sequences(s.seq);
      } else if (key == "mk") {
        ok = once(kMk) && (c_.peek() == '{' ? marks(s.mk) : c_.skip());
      } else if (key == "pend") {
        ok = once(kPend) && (c_.peek() == '[' ? pending(s.pend) : c_.skip());
      } else if (key == "authors") {
        json::Value v;
        ok = once(kAuthors) && c_.value(v);
        if (const json::Array* a = ok ? v.as_array() : nullptr) {
          std::vector<std::string> list;
          for (const json::Value& el : *a)
            if (auto text = el.as_string()) list.emplace_back(*text);
          s.authors = std::move(list);
        }
      } else if (key == "from_seq") {
        json::Value v;
        ok = once(kFrom) && c_.value(v);
        if (auto n = ok ? v.as_i64() : std::nullopt) s.from_seq = *n;
      } else {
        ok = c_.skip();
      }
      if (!ok) return std::nullopt;
    }
    if ((seen & kRequired) != kRequired || !c_.end()) return std::nullopt;
    s.format = 1;
    return s;
  }

 private:
  // Moves past the separator before the next element of an open array.
  bool element() {
    bool more = false;
    return c_.next(']', first_, more) && more;
  }
  // Closes an array that must hold no more elements.
  bool close() {
    bool more = true;
    return c_.next(']', first_, more) && !more;
  }

  bool actor(ActorId& out) {
    if (!c_.string(buf_)) return false;
    std::optional<ActorId> a = ActorId::parse(buf_);
    if (!a) return false;
    out = *a;
    return true;
  }

  // An array of texts.
  static bool path_in(json::Cursor& c, Path& out) {
    if (!c.enter('[')) return false;
    for (bool first = true, more; c.next(']', first, more);) {
      if (!more) return true;
      if (!c.string(out.emplace_back())) return false;
      // A segment of another kind is read by the value-tree reader.
    }
    return false;
  }

  // A member key of "seq" or "mk": the JSON text of a path, in ascending
  // order (so never repeated).
  bool path_key(std::string_view key, std::string& previous, bool first, Path& out) {
    if (!first && json::compare_text(previous, key) >= 0) return false;
    previous.assign(key);
    json::Cursor k(key);
    return path_in(k, out) && k.end();
  }

  bool registers(std::vector<std::pair<Path, Register>>& out) {
    if (!c_.enter('[')) return false;
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) return true;
      auto& [path, r] = out.emplace_back();
      first_ = true;
      if (!c_.enter('[') || !element() || !path_in(c_, path) || !element() || !c_.value(r.value) || !element() ||
          !c_.integer(r.lamport) || !element() || !actor(r.actor) || !element() || !c_.integer(r.ctr) || !close())
        return false;
    }
    return false;
  }

  // One record, its text and mask appended to the list's buffers.
  bool span(SpanRecords& list) {
    SpanRecord& s = list.records.emplace_back();
    first_ = true;
    if (!c_.enter('[') || !element() || !actor(s.actor) || !element() || !c_.integer(s.start) || !element() ||
        !c_.integer(s.len) || !element())
      return false;
    if (c_.peek() == 'n') {
      // Without an origin the counter after it is not read.
      if (!c_.null() || !element() || !c_.skip()) return false;
    } else {
      OpId origin;
      if (!actor(origin.actor) || !element() || !c_.integer(origin.ctr)) return false;
      s.origin = origin;
    }
    if (!element() || !c_.string(buf_)) return false;
    if (buf_ == "L")
      s.side = Side::left;
    else if (buf_ == "R")
      s.side = Side::right;
    else
      return false;
    if (!element()) return false;
    if (c_.peek() == '{') {
      s.has_text = false;
      s.embed = static_cast<std::uint32_t>(list.embeds.size());
      if (!c_.value(list.embeds.emplace_back()) || s.len != 1) return false;
    } else {
      if (!c_.string(buf_) || !list.fits(buf_.size(), 0)) return false;
      s.text_at = static_cast<std::uint32_t>(list.text.size());
      s.text_len = static_cast<std::uint32_t>(buf_.size());
      list.text += buf_;
    }
    if (!element() || !c_.string(buf_)) return false;
    s.mask_at = static_cast<std::uint32_t>(list.masks.size());
    if (!list.fits(0, base64::max_decoded_size(buf_)) || !append_mask(buf_, list.masks)) return false;
    s.mask_len = static_cast<std::uint32_t>(list.masks.size() - s.mask_at);
    return close();
  }

  bool sequences(std::vector<std::pair<Path, SpanRecords>>& out) {
    if (!c_.enter('{')) return false;
    std::string previous;
    for (bool first = true, more; c_.next('}', first, more);) {
      if (!more) return true;
      std::string_view key;
      if (!c_.key(key)) return false;
      auto& [path, records] = out.emplace_back();
      if (!path_key(key, previous, out.size() == 1, path) || !c_.enter('[')) return false;
      for (bool first_record = true, more_records;;) {
        if (!c_.next(']', first_record, more_records)) return false;
        if (!more_records) break;
        if (!span(records)) return false;
      }
    }
    return false;
  }

  bool marks(std::vector<std::pair<Path, std::vector<Mark>>>& out) {
    if (!c_.enter('{')) return false;
    std::string previous;
    json::Value v;
    for (bool first = true, more; c_.next('}', first, more);) {
      if (!more) return true;
      std::string_view key;
      if (!c_.key(key)) return false;
      auto& [path, list] = out.emplace_back();
      if (!path_key(key, previous, out.size() == 1, path) || !c_.enter('[')) return false;
      for (bool first_mark = true, more_marks;;) {
        if (!c_.next(']', first_mark, more_marks)) return false;
        if (!more_marks) break;
        if (!c_.value(v)) return false;
        Result<Mark> m = read_mark(v);
        if (!m) return false;
        list.push_back(std::move(*m));
      }
    }
    return false;
  }

  bool pending(std::vector<PendingOp>& out) {
    if (!c_.enter('[')) return false;
    json::Value v;
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) return true;
      if (!c_.value(v)) return false;
      Result<PendingOp> p = read_pending(v);
      if (!p) return false;
      out.push_back(std::move(*p));
    }
    return false;
  }

  json::Cursor c_;
  std::string buf_;
  bool first_ = true;  // of the record being read
};

}  // namespace

std::optional<Snapshot> read_plain(std::string_view text) { return Reader(text).run(); }

}  // namespace plumwick::snapshot::detail
