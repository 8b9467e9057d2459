/*
 * The constructor does all the parsing and fills two arrays parallel to `fields_`: a pointer to
 * each member's value and its offset in the text. The getters then only look names up in those
 * arrays and check types. A fault leaves the pointers null, so a faulty text looks to `get` like a
 * record whose members are all absent. Callers therefore need `status()` before they trust an
 * absent optional member.
 */
#include "engine/crypto/record_reader.h"

#include <limits>

#include "crdt/json_source.h"

namespace plumwick::crypto {
namespace {

// The first member repeated anywhere in the value (wire records refuse them
// at every depth).
const std::pair<std::string, std::uint32_t>* first_repeat(const json::detail::Source& source) {
  // A value's own repeats come before those of its children, which are searched depth first. The
  // pointer leads into `source`, so it may be used only while that tree lives.
  if (!source.repeats.empty()) return &source.repeats.front();
  for (const auto& child : source.children)
    if (auto* r = first_repeat(child)) return r;
  return nullptr;
}

}  // namespace

// `values_` and `offsets_` take their size from `fields_`, not from the moved-from parameter, so
// `fields_` must stay declared before them. The text is copied, but the field names are only
// viewed and must outlive the reader.
RecordReader::RecordReader(std::string_view text, std::vector<std::string_view> fields)
    : text_(text), fields_(std::move(fields)), values_(fields_.size(), nullptr),
      offsets_(fields_.size(), 0) {
  json::detail::Source source;
  auto parsed = json::detail::parse_text(text_, &source);
  if (!parsed) {
    fault_ = parsed.error();
    return;
  }
  // The tree must be in its final place before addresses are taken: `values_` points into `root_`.
  root_ = std::move(*parsed);
  if (auto* repeat = first_repeat(source)) {
    fault_ = Error("duplicate field `" + repeat->first + "`" +
                   json::detail::position_suffix(text_, repeat->second));
    return;
  }
  if (const json::Object* object = root_.as_object()) {
    for (std::size_t i = 0; i < object->size(); ++i) {
      const auto& member = object->at_index(i);
      for (std::size_t f = 0; f < fields_.size(); ++f) {
        // A null member leaves its pointer null, which is how null comes to count as absent. A
        // name that matches no field is passed over without a fault.
        if (fields_[f] == member.key() && !member.value.is_null()) {
          values_[f] = &member.value;
          offsets_[f] = i < source.children.size() ? source.children[i].begin : 0;
        }
      }
    }
  } else if (const json::Array* array = root_.as_array()) {
    // This bound also keeps `values_[i]` below in range. With three fields, two elements leave the
    // third absent, while four are refused.
    if (array->size() > fields_.size()) {
      fault_ = Error("invalid length " + std::to_string(array->size()) + ", expected at most " +
                     std::to_string(fields_.size()) + " elements");
      return;
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!(*array)[i].is_null()) values_[i] = &(*array)[i];
      offsets_[i] = i < source.children.size() ? source.children[i].begin : 0;
    }
  } else {
    fault_ = Error("invalid type: expected an object" +
                   json::detail::position_suffix(text_, source.end));
  }
}

Result<void> RecordReader::status() const {
  if (fault_) return std::unexpected(*fault_);
  return {};
}

const json::Value* RecordReader::get(std::string_view field) const {
  for (std::size_t f = 0; f < fields_.size(); ++f)
    if (fields_[f] == field) return values_[f];
  return nullptr;
}

// A field that is unknown, or an object member that was absent or null, has offset 0, so the
// position is then that of the start of the text.
Error RecordReader::type_error(std::string_view field, std::string_view expected) const {
  std::size_t offset = 0;
  for (std::size_t f = 0; f < fields_.size(); ++f)
    if (fields_[f] == field) offset = offsets_[f];
  return Error("invalid type for `" + std::string(field) + "`: expected " +
               std::string(expected) + json::detail::position_suffix(text_, offset));
}

Result<std::string> RecordReader::required_string(std::string_view field) const {
  auto v = PW_TRY(optional_string(field));
  // Only absence is reported here; a value of the wrong type has already returned its own error
  // through PW_TRY.
  if (!v) return err("missing field `" + std::string(field) + "`");
  return std::move(*v);
}

Result<std::optional<std::string>> RecordReader::optional_string(std::string_view field) const {
  const json::Value* v = get(field);
  if (!v) return std::optional<std::string>();
  auto s = v->as_string();
  if (!s) return std::unexpected(type_error(field, "a string"));
  return std::optional<std::string>(std::string(*s));
}

Result<std::int64_t> RecordReader::required_i64(std::string_view field) const {
  auto v = PW_TRY(optional_i64(field));
  if (!v) return err("missing field `" + std::string(field) + "`");
  return *v;
}

Result<std::optional<std::int64_t>> RecordReader::optional_i64(std::string_view field) const {
  const json::Value* v = get(field);
  if (!v) return std::optional<std::int64_t>();
  if (!v->is_integer()) return std::unexpected(type_error(field, "a 64-bit integer"));
  // An integer can still yield no 64-bit value, so this second test is needed; both cases give the
  // same message.
  auto i = v->as_i64();
  if (!i) return std::unexpected(type_error(field, "a 64-bit integer"));
  return std::optional<std::int64_t>(*i);
}

}  // namespace plumwick::crypto
