// Result<T, E>: the value of an operation that either succeeds with a T or fails with an E.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace quilm {

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose
  // Anything that converts to the value type (and not to the error type) makes a success.
  template <class U>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_constructible_v<E, U&&>)&&(!std::is_same_v<std::decay_t<U>, Result>)&&(
          !std::is_same_v<std::decay_t<U>, T>)Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

}  // namespace quilm
