// A value or the text of why there is none; failures are returned, not thrown.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace bench {

struct Failure {
  std::string text;
};

inline Failure failure(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(Failure f) : error_(std::move(f.text)) {}
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace bench
