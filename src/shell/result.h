/*
 * Lets a function return either a plain value or the Error built by fail(), which the implicit
 * constructors wrap. Callers test ok() before they read the value. Result<void> has no value to
 * test, so it keeps a flag instead.
 */
#pragma once
// One error shape for the shell: a value, or a code with the text the page or the user sees.

#include <optional>
#include <string>
#include <utility>

namespace velmora {

enum class ErrorCode { invalid_argument, not_found, refused, failed };

struct Error {
  ErrorCode code = ErrorCode::failed;
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose, like std::optional
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  // Tells success, not the value: a Result<bool> holding false still tests true.
  explicit operator bool() const { return ok(); }
  // Needs ok(): reading the value of a failed result is undefined and does not throw.
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  // After success this is a default Error, whose code is also failed, so test ok() instead.
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  std::optional<T> value_;
  Error error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // A default-constructed result means success.
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  bool failed_ = false;
  Error error_;
};

inline Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }
inline Error fail(std::string message) { return Error{ErrorCode::failed, std::move(message)}; }

}  // namespace velmora
