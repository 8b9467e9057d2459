// The value type: kinds, accessors, equality, and the object's hashed index.
#include <bit>
#include <functional>

#include "crdt/json/json.h"

namespace plumwick::json {
namespace {

// Objects up to this size are searched by a short scan; larger ones keep the
// hash table.
constexpr std::size_t kScanLimit = 8;

std::uint64_t hash_key(std::string_view key) {
  std::uint64_t h = std::hash<std::string_view>{}(key);
  // Mix so that both halves carry the whole hash (slots use the low bits for
  // the position and the high bits as a tag).
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  // The multiplication carries bits only upwards; this shift folds them back into the low half,
  // which picks the slot.
  h ^= h >> 33;
  return h;
}

}  // namespace

// ---- Object ----------------------------------------------------------------

Object::Object(std::initializer_list<std::pair<std::string, Value>> members) {
  members_.reserve(members.size());
  for (const auto& [k, v] : members) insert(k, v);
}

void Object::reserve(std::size_t n) { members_.reserve(n); }

std::optional<std::size_t> Object::lookup(std::string_view key) const {
  // An empty table, not the member count, selects the scan, so slots_ must either be empty or
  // index every member.
  if (slots_.empty()) {
    for (std::size_t i = 0; i < members_.size(); ++i)
      if (members_[i].key_ == key) return i;
    return std::nullopt;
  }
  const std::uint64_t h = hash_key(key);
  const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
  const std::size_t mask = slots_.size() - 1;
  // Linear probing stops at the key or at a free slot, and the load limit guarantees a free one.
  // The table size is a power of two, so the mask wraps the position.
  for (std::size_t pos = static_cast<std::size_t>(h) & mask;; pos = (pos + 1) & mask) {
    const std::uint64_t slot = slots_[pos];
    if (slot == 0) return std::nullopt;
    if (static_cast<std::uint32_t>(slot >> 32) == tag) {
      const std::size_t i = static_cast<std::uint32_t>(slot) - 1;
      if (members_[i].key_ == key) return i;
    }
  }
}

void Object::index_add(std::size_t i) {
  const std::uint64_t h = hash_key(members_[i].key_);
  const std::size_t mask = slots_.size() - 1;
  std::size_t pos = static_cast<std::size_t>(h) & mask;
  while (slots_[pos] != 0) pos = (pos + 1) & mask;
  // The high half is the tag, the low half the index plus one, so member 0 never yields 0, the
  // mark of a free slot. Tag 0xabcd1234 with index 0 is stored as 0xabcd123400000001.
  slots_[pos] = (h & 0xffffffff00000000ULL) | static_cast<std::uint64_t>(i + 1);
}

void Object::rebuild_index() {
  slots_.clear();
  if (members_.size() <= kScanLimit) {
    slots_.shrink_to_fit();
    return;
  }
  // Keep the load factor at or below one half.
  slots_.assign(std::bit_ceil(members_.size() * 2), 0);
  for (std::size_t i = 0; i < members_.size(); ++i) index_add(i);
}

const Value* Object::find(std::string_view key) const {
  auto i = lookup(key);
  return i ? &members_[*i].value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto i = lookup(key);
  return i ? &members_[*i].value : nullptr;
}

std::optional<std::size_t> Object::index_of(std::string_view key) const { return lookup(key); }

Value& Object::insert(std::string key, Value value) {
  // A known key keeps its place and only its value changes, so keys stay unique.
  if (auto i = lookup(key)) {
    members_[*i].value = std::move(value);
    return members_[*i].value;
  }
  members_.emplace_back(std::move(key), std::move(value));
  const std::size_t n = members_.size();
  if (n > kScanLimit) {
    // The ninth member builds a table of 32 slots (bit_ceil of 18); the seventeenth makes 34 > 32
    // and rebuilds it with 64. In between, each new member just takes a slot.
    if (slots_.empty() || n * 2 > slots_.size())
      rebuild_index();
    else
      index_add(n - 1);
  }
  return members_.back().value;
}

Value& Object::operator[](std::string_view key) {
  if (auto i = lookup(key)) return members_[*i].value;
  // An absent key gains a null member, so even a read through this operator can grow the object.
  return insert(std::string(key), Value());
}

std::optional<Value> Object::remove(std::string_view key) {
  auto i = lookup(key);
  if (!i) return std::nullopt;
  Value out = std::move(members_[*i].value);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*i));
  // Erasing moves later members down by one and leaves their stored indexes wrong, so the table is
  // rebuilt or, at eight members or fewer, dropped.
  rebuild_index();
  return out;
}

void Object::clear() {
  members_.clear();
  // A leftover slot would send lookup() to a member that no longer exists.
  slots_.clear();
}

bool Object::operator==(const Object& other) const {
  // With equal sizes and unique keys, one pass in one direction is enough; member order does not
  // count.
  if (members_.size() != other.members_.size()) return false;
  for (const Member& m : members_) {
    const Value* v = other.find(m.key_);
    if (!v || !(*v == m.value)) return false;
  }
  return true;
}

// ---- Value -----------------------------------------------------------------

Kind Value::kind() const {
  // The numbers follow the order of the alternatives in v_, as do those in number_kind();
  // reordering the variant means changing both.
  switch (v_.index()) {
    case 0: return Kind::null;
    case 1: return Kind::boolean;
    case 2:
    case 3:
    case 4: return Kind::number;
    case 5: return Kind::string;
    case 6: return Kind::array;
    default: return Kind::object;
  }
}

std::optional<NumberKind> Value::number_kind() const {
  switch (v_.index()) {
    case 2: return NumberKind::unsigned_int;
    case 3: return NumberKind::negative_int;
    case 4: return NumberKind::floating;
    default: return std::nullopt;
  }
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) {
    // 9223372036854775807 passes, while 9223372036854775808 gives none instead of wrapping to a
    // negative number.
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  // Above 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

const Value& Value::null() {
  // Static storage lets operator[] and at() return a reference that does not depend on the value
  // they were called on.
  static const Value kNull;
  return kNull;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  // A missing key, a non-object and a stored null look alike here; find() tells an absent key from
  // a null one.
  const Value* v = find(key);
  return v ? *v : null();
}

const Value& Value::at(std::size_t i) const {
  const Array* a = as_array();
  return a && i < a->size() ? (*a)[i] : null();
}

// The alternative is compared before the content, so integer 1 and double 1.0 differ.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace plumwick::json
