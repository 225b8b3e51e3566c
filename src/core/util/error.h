#pragma once
// Errors are values: a text, a kind that callers can test, and an optional cause.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace omnel::util {

enum class ErrorKind {
  Generic,
  NotFound,      // the storage driver's not-found error and the like
  EndOfData,     // a reader has nothing more
  Canceled,      // "context canceled"
  Deadline,      // "context deadline exceeded"
  Invalid,       // bad input from the page, a file or a peer
  Unavailable,   // a service or store that cannot be reached
};

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Generic)
      : state_(std::make_shared<State>(State{std::move(text), kind, nullptr})) {}

  // Wraps a cause with a short context: "context: cause". The kind is the cause's.
  static Error Wrap(std::string_view context, const Error& cause) {
    if (!cause) return Error{};
    Error e;
    e.state_ = std::make_shared<State>(
        State{std::string(context) + ": " + cause.Text(), cause.Kind(), cause.state_});
    return e;
  }

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& Text() const {
    static const std::string empty;
    return state_ ? state_->text : empty;
  }
  ErrorKind Kind() const { return state_ ? state_->kind : ErrorKind::Generic; }
  bool Wrapped() const { return state_ && state_->cause; }
  // The innermost error that this one wraps (itself when it wraps nothing).
  Error Root() const {
    Error e = *this;
    while (e.state_ && e.state_->cause) {
      Error next;
      next.state_ = e.state_->cause;
      e = next;
    }
    return e;
  }
  // Same error value: the same object, not merely the same text.
  bool SameAs(const Error& other) const { return state_ && state_ == other.state_; }

 private:
  struct State {
    std::string text;
    ErrorKind kind;
    std::shared_ptr<const State> cause;
  };
  std::shared_ptr<const State> state_;
};

inline Error Errorf(std::string text, ErrorKind kind = ErrorKind::Generic) {
  return Error(std::move(text), kind);
}

// Result<T>: a value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  Error error() const { return ok() ? Error{} : std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace omnel::util

// Returns early from a function returning Error or Result<T> when the expression fails.
#define OMNEL_TRY(expr)                             \
  do {                                              \
    if (::omnel::util::Error omnel_e_ = (expr)) \
      return omnel_e_;                              \
  } while (0)
