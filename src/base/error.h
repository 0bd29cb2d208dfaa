// Error values and results. Operations return a Result instead of throwing;
// an error's message is what the user sees, unchanged.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kelvaro {

// A fixed error value that callers recognise by identity (not by text),
// also when it has been wrapped by another error.
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(const ErrorKind& kind, std::string message)
      : message_(std::move(message)), kind_(&kind) {}

  // "prefix: cause" keeping the cause for is(); prefix may be empty.
  static Error wrap(std::string prefix, const Error& cause) {
    Error e(prefix.empty() ? cause.message() : prefix + ": " + cause.message());
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // A message built by the caller around the cause (e.g. "连接 x 失败: <cause>"),
  // keeping the cause for is().
  static Error withCause(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  const ErrorKind* kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of the given kind.
  bool is(const ErrorKind& kind) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->kind_ == &kind) return true;
    return false;
  }

 private:
  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// Value or error. Result<void> carries only success or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<const Error> err_;
};

using Status = Result<void>;

}  // namespace kelvaro
