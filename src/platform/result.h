// Small value-or-error types. No failure crosses a module boundary as an
// exception; operations return one of these instead.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace kelvane {

// An error on its way into whatever Expected the caller returns:
// `return failure(error);` serves every value type.
template <typename E>
struct Failure {
  E error;
};

template <typename E>
[[nodiscard]] Failure<E> failure(E error) {
  return Failure<E>{std::move(error)};
}

// A value of type T, or an error of type E.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Expected(Failure<F> f) : state_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  const E& error() const { assert(!ok()); return std::get<1>(state_); }
  E&& take_error() { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Success without a value, or an error of type E.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <typename F>
  Expected(Failure<F> f) : error_(std::move(f.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace kelvane
