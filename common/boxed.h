// Value-semantic boxes for large, rarely set members: the value lives on the
// heap only while one is held, so an empty box costs one pointer and
// allocates nothing. Copies are deep, moves take the pointer, and `==`
// compares contents.
//
// `OptionalBox<T>` reads like `std::optional<T>` (empty is "none");
// `Boxed<T>` always reads as a `T`, a default-constructed one while empty.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace plumwick {

namespace box_detail {

template <class T>
std::unique_ptr<T> clone(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace box_detail

template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  OptionalBox(T value) : p_(std::make_unique<T>(std::move(value))) {}
  OptionalBox(std::optional<T> value) {
    if (value) p_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& o) : p_(box_detail::clone(o.p_)) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& o) {
    if (this != &o) p_ = box_detail::clone(o.p_);
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  OptionalBox& operator=(T value) {
    if (p_) {
      *p_ = std::move(value);
    } else {
      p_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  OptionalBox& operator=(std::optional<T> value) {
    if (value) return *this = std::move(*value);
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  void reset() { p_.reset(); }
  // The value as an optional (a copy).
  std::optional<T> to_optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  bool operator==(const OptionalBox& o) const {
    if (!p_ || !o.p_) return !p_ && !o.p_;
    return *p_ == *o.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(box_detail::clone(o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = box_detail::clone(o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    if (p_) {
      *p_ = std::move(value);
    } else {
      p_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }

  const T& operator*() const { return p_ ? *p_ : empty(); }
  // Allocates the value on first write.
  T& operator*() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  const T* operator->() const { return &**this; }
  T* operator->() { return &**this; }

  bool operator==(const Boxed& o) const { return **this == *o; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

}  // namespace plumwick
