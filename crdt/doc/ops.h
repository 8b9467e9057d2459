// Operations: what a change does to a document.
//
// `Set` writes a register; `Ins`, `Del` and `Mark` insert into, delete from and
// style a sequence; `Unknown` keeps an operation this version cannot read, so
// that it travels on unchanged. Each op uses one counter, except a text insert,
// which uses one per code point (and at least one). This header also holds the
// JSON form of ops, anchors and id ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/boxed.h"
#include "crdt/sequence/fugue.h"
#include "crdt/units/ids.h"
#include "crdt/json/json.h"
#include "crdt/doc/path.h"

namespace plumwick {

// [actor text, from, to].
json::Value id_range_to_json(const IdRange& range);
// Sorted, merged ranges covering `ids` (duplicates ignored). A counter below 1
// is a programming error.
std::vector<IdRange> id_ranges_from_ids(std::vector<OpId> ids);
// The same for ids already in order, read in place.
std::vector<IdRange> id_ranges_from_sorted_ids(const std::vector<OpId>& ids);

struct SetOp {
  SharedPath path;
  json::Value value;
};

struct InsOp {
  // Made member by member: an empty insert is not zeroed whole first, as
  // an aggregate made in place (every op read from a peer's text) would be.
  InsOp() noexcept {}
  InsOp(SharedPath path, std::optional<OpId> origin, Side side = Side::right,
        std::optional<std::string> text = std::nullopt, std::optional<json::Object> embed = std::nullopt)
      : path(std::move(path)), origin(origin), side(side), text(std::move(text)), embed(std::move(embed)) {}

  SharedPath path{};
  std::optional<OpId> origin{};
  Side side = Side::right;
  std::optional<std::string> text{};
  // An embed's object, held out of line: typing never has one, and an op
  // (and a change, which holds one in place) stays small.
  OptionalBox<json::Object> embed{};
};

// A delete's id ranges. Nearly every delete (a backspace, a word selected
// and typed over) names one range, held in place.
class IdRanges : public boost::container::small_vector<IdRange, 1> {
  using Base = boost::container::small_vector<IdRange, 1>;

 public:
  IdRanges() = default;
  IdRanges(std::initializer_list<IdRange> ranges) : Base(ranges) {}
  IdRanges(const std::vector<IdRange>& ranges) : Base(ranges.begin(), ranges.end()) {}
  IdRanges(const IdRanges&) = default;
  // Made empty and then assigned: GCC 12 takes the base's move constructor
  // for a read past the one range held in place.
  IdRanges(IdRanges&& other) noexcept { Base::operator=(std::move(static_cast<Base&>(other))); }
  IdRanges& operator=(const IdRanges&) = default;
  IdRanges& operator=(IdRanges&&) = default;

  friend bool operator==(const IdRanges& a, const IdRanges& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const IdRanges& a, const std::vector<IdRange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

// `id_ranges_from_ids` of the ids held as `runs` (each of one actor's
// consecutive counters, in any order), read from the runs rather than id by
// id: the ids of a deleted stretch are mostly one run already.
IdRanges id_ranges_from_runs(std::span<const IdRange> runs);

struct DelOp {
  SharedPath path;
  IdRanges ranges;
};

struct MarkOp {
  SharedPath path;
  Anchor start;
  Anchor end;
  std::string key;
  json::Value value;
};

struct UnknownOp {
  json::Object object;
};

struct Op {
  // A mark is held out of line (`as<MarkOp>` reads through it): it is the
  // largest kind and the rarest, and an op is as large as its largest kind.
  std::variant<SetOp, InsOp, DelOp, OptionalBox<MarkOp>, UnknownOp> v;

  Op() : v(UnknownOp{}) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Op>)
  Op(T&& op) : v(std::forward<T>(op)) {}

  template <class T>
  const T* as() const {
    if constexpr (std::is_same_v<T, MarkOp>) {
      const OptionalBox<MarkOp>* m = std::get_if<OptionalBox<MarkOp>>(&v);
      return m && *m ? &**m : nullptr;
    } else {
      return std::get_if<T>(&v);
    }
  }
  template <class T>
  T* as() {
    return const_cast<T*>(std::as_const(*this).template as<T>());
  }
  // Makes the op a mark op and returns it.
  MarkOp& make_mark() { return *v.emplace<OptionalBox<MarkOp>>(MarkOp{}); }

  // Counters this op uses: code points of an insert's text (at least one),
  // otherwise one.
  std::int64_t width() const;
  // The path the op works on; none for an unknown op.
  const Path* path() const;
  const SharedPath* shared_path() const;

  // {"o": kind, ...} in a fixed member order; an unknown op is its kept object.
  json::Value to_json() const;
  // Never fails: anything malformed or unfamiliar becomes `Unknown`.
  static Op from_json(const json::Object& object);
};

// [op id text, "a" | "b"].
json::Value anchor_to_json(const Anchor& anchor);
std::optional<Anchor> anchor_from_json(const json::Value& value);

}  // namespace plumwick
