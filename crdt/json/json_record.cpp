// Nodes with positions, field readers and the record reader.
#include "crdt/json/json_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plumwick::json {

// ---- Node and Document -----------------------------------------------------

Node Node::element(std::size_t i) const {
  const Array* a = value_->as_array();
  if (!a || i >= a->size()) return Node(Value::null());
  const detail::Source* s = source_ && i < source_->children.size() ? &source_->children[i] : nullptr;
  return Node(&(*a)[i], s, text_);
}

Node Node::member_at(std::size_t i) const {
  const Object* o = value_->as_object();
  if (!o || i >= o->size()) return Node(Value::null());
  const detail::Source* s = source_ && i < source_->children.size() ? &source_->children[i] : nullptr;
  return Node(&o->at_index(i).value, s, text_);
}

std::optional<Node> Node::member(std::string_view key) const {
  const Object* o = value_->as_object();
  if (!o) return std::nullopt;
  auto i = o->index_of(key);
  if (!i) return std::nullopt;
  return member_at(*i);
}

Error Node::fault(std::string description, bool at_end) const {
  if (source_) description += detail::position_suffix(text_, at_end ? source_->end : source_->begin);
  return Error(std::move(description));
}

Error Node::fault_at_key(std::size_t member, std::string description) const {
  if (source_ && member < source_->key_ends.size())
    description += detail::position_suffix(text_, source_->key_ends[member]);
  return Error(std::move(description));
}

Error Node::fault_at_offset(std::uint32_t offset, std::string description) const {
  if (source_) description += detail::position_suffix(text_, offset);
  return Error(std::move(description));
}

// Orders compare only within one node: all byte offsets, or all plain indexes. In `[1,2]` element
// 0 has order 2, just past its first byte, while the absent element 2 gets the array's end, 5, and
// so sorts last.
std::size_t Node::order_of(std::size_t child) const {
  if (!source_) return child;
  if (value_->is_object() && child < source_->key_ends.size()) return source_->key_ends[child];
  if (child < source_->children.size()) return source_->children[child].begin;
  return source_->end;
}

const std::vector<std::pair<std::string, std::uint32_t>>* Node::repeats() const {
  return source_ && !source_->repeats.empty() ? &source_->repeats : nullptr;
}

Result<Document> Document::parse(std::string_view text) {
  Document doc;
  doc.text_ = std::string(text);
  // The Source lives on the heap so that the address nodes point to stays the same when the
  // Document is moved out.
  doc.source_ = std::make_unique<detail::Source>();
  doc.root_ = PW_TRY(detail::parse_text(doc.text_, doc.source_.get()));
  return doc;
}

Result<Document> Document::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Field readers ---------------------------------------------------------

namespace {

// Shortest digits that read back, always with a point or an exponent.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    // A whole number such as 3.0 prints as `3`; the added `.0` keeps it from looking like an
    // integer in a fault.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // Drops zero padding but keeps one digit: `1e-07` becomes `1e-7`, and for an all-zero exponent
  // npos is capped to the last position.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string integer_text(const Value& v) {
  // Needs an integer value: when as_u64() is empty, the as_i64() result is dereferenced unchecked,
  // which holds for negative integers.
  if (auto u = v.as_u64()) return std::to_string(*u);
  return std::to_string(*v.as_i64());
}

Error invalid_value(const Node& n, std::string_view expected) {
  return n.fault("invalid value: integer `" + integer_text(n.value()) + "`, expected " + std::string(expected));
}

}  // namespace

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::number:
      if (v.is_integer()) return "integer `" + integer_text(v) + "`";
      return "floating point `" + float_text(*v.as_double()) + "`";
    case Kind::string: return "string \"" + *v.string_ptr() + "\"";
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

Error invalid_type(const Node& node, std::string_view expected) {
  // A scalar is located after its last byte, an array or object at its
  // opening bracket.
  const bool at_end = !node->is_array() && !node->is_object();
  return node.fault("invalid type: " + describe_value(node.value()) + ", expected " + std::string(expected), at_end);
}

Result<bool> Read<bool>::from(const Node& n) {
  if (auto b = n->as_bool()) return *b;
  return std::unexpected(invalid_type(n, expecting));
}

Result<std::string> Read<std::string>::from(const Node& n) {
  if (const std::string* s = n->string_ptr()) return *s;
  return std::unexpected(invalid_type(n, expecting));
}

Result<double> Read<double>::from(const Node& n) {
  // as_f64() takes integers too, so `3` reads as 3.0.
  if (auto d = n->as_f64()) return *d;
  return std::unexpected(invalid_type(n, expecting));
}

namespace detail {

Result<std::int64_t> read_signed(const Node& n, std::int64_t lo, std::int64_t hi, std::string_view expecting) {
  if (!n->is_integer()) return std::unexpected(invalid_type(n, expecting));
  auto v = n->as_i64();
  // An empty `v` means an unsigned integer above INT64_MAX, so it is a range fault, not a wrong
  // type. For an i8 field, 200 exceeds `hi` of 127 and gives "invalid value: integer `200`,
  // expected i8".
  if (!v || *v < lo || *v > hi) return std::unexpected(invalid_value(n, expecting));
  return *v;
}

Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t hi, std::string_view expecting) {
  if (!n->is_integer()) return std::unexpected(invalid_type(n, expecting));
  auto v = n->as_u64();
  if (!v || *v > hi) return std::unexpected(invalid_value(n, expecting));
  return *v;
}

}  // namespace detail

// ---- Record ----------------------------------------------------------------

namespace {

// Ranks after any real offset or index, so a missing field is reported only when no fault stands
// among the members.
constexpr std::size_t kPastMembers = static_cast<std::size_t>(-1);

// Gives "`a`", "`a` or `b`" or "one of `a`, `b`, `c`" by count, in the order the fields were asked
// for.
std::string field_list(const std::vector<std::string>& names) {
  if (names.empty()) return "there are no fields";
  const auto quoted = [](const std::string& k) { return "`" + k + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace

Record::Record(Node node, std::string_view name, std::size_t fields)
    : node_(node), name_(name), fields_(fields) {
  if (node_->is_array()) {
    array_ = true;
  } else if (!node_->is_object()) {
    // Order 0 cannot be beaten, since note() replaces only on a strictly lower order; later
    // field() calls find no object and add nothing.
    note(0, invalid_type(node_, "struct " + name_));
  }
}

void Record::note(std::size_t order, Error e) {
  // Orders 12 then 5 leave the fault at 5. The strict comparison keeps the earlier note on a tie,
  // so among missing fields, which share one order, the first asked for wins.
  if (!fault_ || order < fault_->order) fault_ = Fault{order, std::move(e)};
}

std::optional<Node> Record::field(std::string_view key, bool required) {
  if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) asked_.emplace_back(key);
  if (array_) {
    const Array& a = *node_->as_array();
    // An array ignores the key: the n-th call takes the n-th element, so skipping or swapping a
    // call shifts the fields after it. The counter moves on past the end as well.
    const std::size_t i = next_element_++;
    current_order_ = node_.order_of(i);
    if (i < a.size()) return node_.element(i);
    if (required) {
      // Without a declared count, the fields asked for so far are counted. One element for a
      // `Share` of 3 gives "invalid length 1, expected struct Share with 3 elements".
      const std::size_t n = fields_ ? fields_ : asked_.size();
      note(kPastMembers, node_.fault("invalid length " + std::to_string(a.size()) + ", expected struct " + name_ +
                                     " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
    }
    return std::nullopt;
  }
  const Object* o = node_->as_object();
  if (!o) return std::nullopt;
  // Only a field that is asked for turns its repeat into a fault. In `{"a":1,"a":2}` the second
  // key ends at offset 10, which becomes the order, so faults earlier in the text win.
  if (const auto* repeats = node_.repeats()) {
    for (const auto& [k, offset] : *repeats) {
      if (k != key) continue;
      note(offset, node_.fault_at_offset(offset, "duplicate field `" + std::string(key) + "`"));
      break;
    }
  }
  auto i = o->index_of(key);
  if (!i) {
    if (required) note(kPastMembers, node_.fault("missing field `" + std::string(key) + "`"));
    return std::nullopt;
  }
  // take() and opt() file a failed read under this order, so it has to be set before the node is
  // handed out.
  current_order_ = node_.order_of(*i);
  return node_.member_at(*i);
}

Result<void> Record::finish() {
  if (array_) {
    const Array& a = *node_->as_array();
    if (next_element_ < a.size()) {
      // Read from text, the extra element is met as trailing characters;
      // read from a value, it is a length fault.
      if (node_.positioned())
        note(node_.order_of(next_element_), node_.element(next_element_).fault("trailing characters", false));
      else
        note(node_.order_of(next_element_),
             node_.fault("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array"));
    }
  } else if (deny_unknown_) {
    if (const Object* o = node_->as_object()) {
      // Needs asked_ to be complete: a field asked for only after finish() would already be
      // reported here as unknown.
      for (std::size_t i = 0; i < o->size(); ++i) {
        const std::string& k = o->at_index(i).key();
        if (std::find(asked_.begin(), asked_.end(), k) != asked_.end()) continue;
        note(node_.order_of(i), node_.fault_at_key(i, "unknown field `" + k + "`, expected " + field_list(asked_)));
        break;
      }
    }
  }
  // Until this check a failed required read looks like a plain T{}, so callers must not use the
  // fields before finish() succeeds.
  if (fault_) return std::unexpected(fault_->error);
  return {};
}

}  // namespace plumwick::json
