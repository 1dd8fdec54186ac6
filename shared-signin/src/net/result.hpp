#pragma once
// A value or a failure, returned by every operation of the sign-in library
// instead of throwing.
#include <cassert>
#include <utility>
#include <variant>

namespace vamro::signin {

// The "no value" of an operation that only succeeds or fails.
using Unit = std::monostate;

// Wraps a failure so that Result can tell it from a value of the same type.
template <class E>
struct Err {
  E value;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> failure) : v_(std::in_place_index<1>, E(std::move(failure.value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, E> v_;
};

}  // namespace vamro::signin
