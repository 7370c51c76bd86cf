// Result<T>: a value or the user-facing error text of a failed operation.
//
// Every fallible operation across modules returns a Result; no exception
// crosses a module boundary. The error text is what the user sees, so callers
// pass it on unchanged or prepend their own prefix.
//
// Thread rules: a plain value type; no shared state.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// The failure side of a Result, spelled at the return site: `return Err(...)`.
struct Err {
  explicit Err(std::string t) : text(std::move(t)) {}
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}   // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_); }
  // Moves the failure into a Result of another type, for early returns.
  Err err() const { return Err(error()); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.text)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Err err() const { return Err(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace velmora
