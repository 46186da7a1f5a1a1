// The result of a service that gives a value or fails: the value, or the
// failed status that left none, over each layer's own status type.
#pragma once

#include <optional>
#include <utility>

namespace plat {

// A value, or the failed `Status` (a type with ok()) that left none. Both
// convert implicitly, so a service returns either as it is.
template <class T, class Status>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : value_(std::move(value)) {}
  BasicResult(Status failure) : status_(failure) {}

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The failure; ok for a result that holds a value.
  [[nodiscard]] const Status& status() const { return status_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace plat
