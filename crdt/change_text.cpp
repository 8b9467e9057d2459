// A change's text, written and read without a value tree.
//
// The writer puts the canonical text of `Change::to_json()` straight onto a
// string. The reader fills the ops from the text in one pass when it is in
// the form the writer gives (members in the writer's order, each field of the
// kind the writer uses); any other text, malformed ones included, goes to the
// tree reader, which settles lenient fields, unknown ops and located faults.
// So both readers agree on every text; the direct one only saves the tree.
#include <algorithm>
#include <array>
#include <charconv>

#include <boost/container/small_vector.hpp>

#include "crdt/id_text.h"
#include "crdt/change.h"
#include "crdt/json_cursor.h"
#include "crdt/text_units.h"

namespace plumwick {

namespace {

using id_text::put_hex;
using id_text::put_int;

// "<actor>:<counter>", quotes included (both parts need no escape).
void put_op_id(const OpId& id, std::string& out) {
  out += '"';
  put_hex(id.actor, out);
  out += ':';
  put_int(id.ctr, out);
  out += '"';
}

void put_path(const Path& path, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ',';
    json::write_string(path[i], out);
  }
  out += ']';
}

void put_anchor(const Anchor& a, std::string& out) {
  out += '[';
  put_op_id(a.id, out);
  out += a.after ? ",\"a\"]" : ",\"b\"]";
}

void put_object(const json::Object& o, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : o) {
    if (!first) out += ',';
    first = false;
    json::write_string(key, out);
    out += ':';
    json::write(value, out);
  }
  out += '}';
}

void put_op(const Op& op, std::string& out) {
  if (const InsOp* i = op.as<InsOp>()) {
    out += R"({"o":"ins","s":)";
    put_path(i->path, out);
    out += R"(,"pa":)";
    if (i->origin)
      put_op_id(*i->origin, out);
    else
      out += "null";
    out += i->side == Side::left ? R"(,"sd":"L")" : R"(,"sd":"R")";
    if (i->embed) {
      out += R"(,"e":)";
      put_object(*i->embed, out);
    } else {
      out += R"(,"x":)";
      json::write_string(i->text ? std::string_view(*i->text) : std::string_view(), out);
    }
    out += '}';
  } else if (const DelOp* d = op.as<DelOp>()) {
    out += R"({"o":"del","s":)";
    put_path(d->path, out);
    out += R"(,"r":[)";
    for (std::size_t k = 0; k < d->ranges.size(); ++k) {
      const IdRange& r = d->ranges[k];
      out += k ? ",[\"" : "[\"";
      put_hex(r.actor, out);
      out += "\",";
      put_int(r.from, out);
      out += ',';
      put_int(r.to, out);
      out += ']';
    }
    out += "]}";
  } else if (const SetOp* s = op.as<SetOp>()) {
    out += R"({"o":"set","p":)";
    put_path(s->path, out);
    out += R"(,"v":)";
    json::write(s->value, out);
    out += '}';
  } else if (const MarkOp* m = op.as<MarkOp>()) {
    out += R"({"o":"mark","s":)";
    put_path(m->path, out);
    out += R"(,"st":)";
    put_anchor(m->start, out);
    out += R"(,"en":)";
    put_anchor(m->end, out);
    out += R"(,"k":)";
    json::write_string(m->key, out);
    out += R"(,"v":)";
    json::write(m->value, out);
    out += '}';
  } else {
    put_object(op.as<UnknownOp>()->object, out);
  }
}

// ---- Paths read ---------------------------------------------------------------
// The paths read last on this thread. Changes mostly arrive for the text
// being typed in, so a path read again shares the segments of the one read
// before instead of building them anew (and applying finds its sequence by
// the shared path at once).

class PathCache {
 public:
  template <class Segments>
  SharedPath get(const Segments& segments) {
    for (const SharedPath& p : entries_)
      if (p.size() == segments.size() && std::equal(p.begin(), p.end(), segments.begin())) return p;
    Path path;
    path.reserve(segments.size());
    for (const auto& seg : segments) path.emplace_back(seg);
    SharedPath& slot = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    slot = SharedPath(std::move(path));
    return slot;
  }

 private:
  std::array<SharedPath, 4> entries_;
  std::size_t next_ = 0;
};

SharedPath shared_path(const auto& segments) {
  thread_local PathCache cache;
  return cache.get(segments);
}

// The canonical texts of the paths read last on this thread (`["b","k1","t"]`,
// exactly the bytes read), each with its path: a text that starts with one of
// them reads as that path without being taken apart again.
class PathTextCache {
 public:
  // The path whose text `text` starts with, and that text's length.
  const SharedPath* find(std::string_view text, std::size_t& length) const {
    for (const Entry& e : entries_)
      if (!e.text.empty() && text.starts_with(e.text)) {
        length = e.text.size();
        return &e.path;
      }
    return nullptr;
  }
  void keep(std::string_view text, const SharedPath& path) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.text.assign(text);
    e.path = path;
  }

 private:
  struct Entry {
    std::string text;
    SharedPath path;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

PathTextCache& path_texts() {
  thread_local PathTextCache cache;
  return cache;
}

// ---- Direct reading ---------------------------------------------------------
// Each step returns false when the text is not in the writer's form or the
// field would not read as the tree reader reads it; the caller then leaves
// the text to the tree reader.

class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : c_(text) {}

  bool change(Change& out) {
    if (!c_.enter('{')) return false;
    bool has_f = false, has_l = false, has_t = false, has_ops = false;
    std::int64_t format = 0;
    for (bool first = true, more;;) {
      // A text cut short ends the loop as a refusal, not as a closed object.
      if (!c_.next('}', first, more)) return false;
      if (!more) break;
      std::string_view key;
      if (!c_.key(key)) return false;
      if (key == "f") {
        if (has_f || !c_.integer(format)) return false;
        has_f = true;
      } else if (key == "l") {
        if (has_l || !c_.integer(out.lamport)) return false;
        has_l = true;
      } else if (key == "t") {
        if (has_t || !c_.integer(out.time)) return false;
        has_t = true;
      } else if (key == "ops") {
        if (has_ops || !ops(out.ops)) return false;
        has_ops = true;
      } else {
        return false;
      }
    }
    return has_f && format == 1 && has_l && has_ops && c_.end();
  }

 private:
  bool member(std::string_view name) {
    bool more;
    std::string_view key;
    return c_.next('}', first_, more) && more && c_.key(key) && key == name;
  }
  bool close() {
    bool more;
    return c_.next('}', first_, more) && !more;
  }
  bool open() {
    first_ = true;
    return c_.enter('{');
  }

  bool text(std::string& out) { return c_.peek() == '"' && c_.string(out); }

  // A path of texts only (other scalars are read through their text).
  bool path(SharedPath& out) {
    if (!c_.enter('[')) return false;
    Path segments;
    segments.reserve(4);  // block texts and cells: one allocation
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) {
        out = shared_path(segments);
        return true;
      }
      if (!text(segments.emplace_back())) return false;
    }
    return false;
  }

  bool op_id(OpId& out) {
    if (!text(scratch_)) return false;
    auto id = ids::parse_op_id(scratch_);
    if (!id) return false;
    out = *id;
    return true;
  }

  bool anchor(Anchor& out) {
    bool first = true, more;
    if (!c_.enter('[') || !c_.next(']', first, more) || !more || !op_id(out.id)) return false;
    if (!c_.next(']', first, more) || !more || !text(scratch_)) return false;
    if (scratch_ != "a" && scratch_ != "b") return false;
    out.after = scratch_ == "a";
    return c_.next(']', first, more) && !more;
  }

  bool range(IdRange& out) {
    bool first = true, more;
    if (!c_.enter('[') || !c_.next(']', first, more) || !more || !text(scratch_)) return false;
    auto actor = ActorId::parse(scratch_);
    if (!actor) return false;
    out.actor = *actor;
    if (!c_.next(']', first, more) || !more || !c_.integer(out.from)) return false;
    if (!c_.next(']', first, more) || !more || !c_.integer(out.to)) return false;
    return out.from >= 1 && out.to >= out.from && c_.next(']', first, more) && !more;
  }

  bool ops(std::vector<Op>& out) {
    if (!c_.enter('[')) return false;
    for (bool first = true, more; c_.next(']', first, more);) {
      if (!more) return true;
      if (!op(out.emplace_back())) return false;
    }
    return false;
  }

  bool op(Op& out) {
    if (!open() || !member("o") || !text(scratch_)) return false;
    if (scratch_ == "ins") {
      InsOp& ins = out.v.emplace<InsOp>();
      if (!member("s") || !path(ins.path) || !member("pa")) return false;
      if (c_.peek() == 'n') {
        if (!c_.null()) return false;
      } else if (!op_id(ins.origin.emplace())) {
        return false;
      }
      if (!member("sd") || !text(scratch_)) return false;
      if (scratch_ == "L")
        ins.side = Side::left;
      else if (scratch_ == "R")
        ins.side = Side::right;
      else
        return false;
      bool more;
      std::string_view key;
      if (!c_.next('}', first_, more) || !more || !c_.key(key)) return false;
      if (key == "x") {
        if (!text(ins.text.emplace())) return false;
      } else if (key == "e") {
        json::Value v;
        if (c_.peek() != '{' || !c_.value(v)) return false;
        ins.embed = std::move(*v.as_object());
      } else {
        return false;
      }
      return close();
    }
    if (scratch_ == "del") {
      DelOp& del = out.v.emplace<DelOp>();
      if (!member("s") || !path(del.path) || !member("r") || !c_.enter('[')) return false;
      for (bool first = true, more; c_.next(']', first, more);) {
        if (!more) return close();
        if (!range(del.ranges.emplace_back())) return false;
      }
      return false;
    }
    if (scratch_ == "set") {
      SetOp& set = out.v.emplace<SetOp>();
      return member("p") && path(set.path) && member("v") && c_.value(set.value) && close();
    }
    if (scratch_ == "mark") {
      MarkOp& m = out.v.emplace<MarkOp>();
      return member("s") && path(m.path) && member("st") && anchor(m.start) && member("en") && anchor(m.end) &&
             member("k") && text(m.key) && member("v") && c_.value(m.value) && close();
    }
    return false;
  }

  json::Cursor c_;
  bool first_ = true;  // of the op object being read
  std::string scratch_;
};

// ---- Canonical reading --------------------------------------------------------
// The texts of inserts and deletes exactly as the writer gives them (no
// whitespace, members in its order, strings without escapes), read byte by
// byte: the form almost every change arrives in. Anything else, sets and
// marks and embeds included, is left to the direct reader, which reads the
// same texts to the same changes.

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : s_(text) {}

  bool change(Change& out) {
    std::int64_t format = 0;
    if (!lit(R"({"f":)") || !integer(format) || format != 1 || !lit(R"(,"l":)") || !integer(out.lamport) ||
        !lit(R"(,"t":)") || !integer(out.time) || !lit(R"(,"ops":[)"))
      return false;
    if (peek() != ']') {
      do {
        if (!op(out.ops.emplace_back())) return false;
      } while (eat(','));
    }
    return lit("]}") && i_ == s_.size();
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool lit(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // The bytes of a string without escapes (valid UTF-8, no control
  // characters), quotes eaten.
  bool plain(std::string_view& out) {
    if (!eat('"')) return false;
    const std::size_t from = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(from, i_ - from);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++i_;
        continue;
      }
      const std::size_t n = utf::sequence_length(s_, i_);
      if (n == 0) return false;
      i_ += n;
    }
    return false;
  }

  // An integer as json::Cursor::integer reads one: no fraction, exponent or
  // leading zero, within the signed 64-bit range ("-0" is not one).
  bool integer(std::int64_t& out) {
    const bool negative = eat('-');
    // Digits are summed as they are scanned, at most twenty of them:
    // nineteen fit in 64 unsigned bits, twenty never fit the range.
    const std::size_t end = std::min(s_.size(), i_ + 20);
    std::size_t k = i_;
    std::uint64_t magnitude = 0;
    for (; k < end; ++k) {
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(s_[k])) - '0';
      if (digit > 9) break;
      magnitude = magnitude * 10 + digit;
    }
    const std::size_t n = k - i_;
    if (n == 0 || n > 19 || (n > 1 && s_[i_] == '0')) return false;
    if (k < s_.size() && (s_[k] == '.' || s_[k] == 'e' || s_[k] == 'E')) return false;
    const auto limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit || (negative && magnitude == 0)) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    i_ = k;
    return true;
  }

  bool path(SharedPath& out) {
    // The text of a path read a moment ago (typing keeps naming one text).
    std::size_t length = 0;
    if (const SharedPath* known = path_texts().find(s_.substr(i_), length)) {
      out = *known;
      i_ += length;
      return true;
    }
    const std::size_t from = i_;
    if (!eat('[')) return false;
    boost::container::small_vector<std::string_view, 6> segments;
    if (!eat(']')) {
      std::string_view seg;
      do {
        if (!plain(seg)) return false;
        segments.push_back(seg);
      } while (eat(','));
      if (!eat(']')) return false;
    }
    out = shared_path(segments);
    path_texts().keep(s_.substr(from, i_ - from), out);
    return true;
  }

  // `"<16 lowercase hex digits>:<counter>"` for a counter of 1 or more in
  // its shortest decimal form, as the writer gives it; anything else is read
  // through `ids::parse_op_id`, which accepts these same texts.
  bool op_id(OpId& out) {
    const std::size_t n = s_.size();
    if (i_ + 20 <= n && s_[i_] == '"' && s_[i_ + 17] == ':' && s_[i_ + 18] >= '1' && s_[i_ + 18] <= '9') {
      std::uint64_t actor = 0;
      bool hex = true;
      for (std::size_t k = i_ + 1; k < i_ + 17 && hex; ++k) {
        const char c = s_[k];
        if (c >= '0' && c <= '9')
          actor = (actor << 4) | static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
          actor = (actor << 4) | static_cast<std::uint64_t>(c - 'a' + 10);
        else
          hex = false;
      }
      std::size_t k = i_ + 18;
      std::uint64_t ctr = 0;
      while (hex && k < n && k < i_ + 18 + 18 && s_[k] >= '0' && s_[k] <= '9')
        ctr = ctr * 10 + static_cast<std::uint64_t>(s_[k++] - '0');
      // Eighteen digits stay below 2^63; longer counters take the general road.
      if (hex && k < n && s_[k] == '"') {
        out = OpId{ActorId(actor), static_cast<std::int64_t>(ctr)};
        i_ = k + 1;
        return true;
      }
    }
    std::string_view v;
    if (!plain(v)) return false;
    auto id = ids::parse_op_id(v);
    if (!id) return false;
    out = *id;
    return true;
  }

  bool op(Op& out) {
    if (lit(R"({"o":"ins","s":)")) {
      InsOp& ins = out.v.emplace<InsOp>();
      std::string_view v;
      if (!path(ins.path) || !lit(R"(,"pa":)")) return false;
      if (!lit("null") && !op_id(ins.origin.emplace())) return false;
      if (lit(R"(,"sd":"L")"))
        ins.side = Side::left;
      else if (lit(R"(,"sd":"R")"))
        ins.side = Side::right;
      else
        return false;
      if (!lit(R"(,"x":)") || !plain(v)) return false;
      ins.text.emplace(v);
      return eat('}');
    }
    if (lit(R"({"o":"del","s":)")) {
      DelOp& del = out.v.emplace<DelOp>();
      if (!path(del.path) || !lit(R"(,"r":[)")) return false;
      if (!eat(']')) {
        do {
          IdRange& r = del.ranges.emplace_back();
          std::string_view actor;
          if (!eat('[') || !plain(actor) || !eat(',') || !integer(r.from) || !eat(',') || !integer(r.to) ||
              !eat(']'))
            return false;
          auto a = ActorId::parse(actor);
          if (!a || r.from < 1 || r.to < r.from) return false;
          r.actor = *a;
        } while (eat(','));
        if (!eat(']')) return false;
      }
      return eat('}');
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<std::uint8_t> Change::to_json_bytes() const {
  std::string out;
  out.reserve(64 + 96 * ops.size());
  out += R"({"f":)";
  put_int(format, out);
  out += R"(,"l":)";
  put_int(lamport, out);
  out += R"(,"t":)";
  put_int(time, out);
  out += R"(,"ops":[)";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    put_op(ops[i], out);
  }
  out += "]}";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

Result<Change> Change::from_json_bytes(std::span<const std::uint8_t> bytes, ActorId actor, std::int64_t ctr) {
  return from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), actor, ctr);
}

Result<Change> Change::from_text(std::string_view text, ActorId actor, std::int64_t ctr) {
  Change change;
  bool read = CanonicalReader(text).change(change);
  if (!read) {
    change = Change();
    read = DirectReader(text).change(change);
  }
  if (read) {
    change.actor = actor;
    change.ctr = ctr;
    // The counters come from the sender, as in the tree reader.
    if (ctr < 1) return err("contador no válido: " + std::to_string(ctr));
    if (!change.last_counter()) return err("contadores fuera de rango");
    return change;
  }
  return from_json(PW_TRY(json::parse(text)), actor, ctr);
}

}  // namespace plumwick
