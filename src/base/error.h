// Errors are values: every operation that can fail returns a Result, and no exception leaves a
// module. An Error carries its text, the error it wraps (if any) and, for a refused request, the
// StatusError that callers recognise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvan::base {

// The answer of a server carried a status code other than the one the call expects.
struct StatusError {
  int64_t StatusCode = 0;
  std::string Message;
  // The answer's Retry-After header as the server sent it ("" when none), for a caller that asks
  // again; it is no part of the text.
  std::string RetryAfter;

  // "server returned %d: %s"
  std::string Text() const;
};

// How far the exchange that failed got, for a caller weighing whether to ask again.
enum class Reach {
  kUntold,      // nothing to say: a local error, or a verdict that another try would repeat
  kNotReached,  // a passing fault before the request reached the server: it cannot have acted
  kWritten,     // the request was written in full and no whole answer came: it may have acted
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(StatusError status) : text_(status.Text()), status_(std::move(status)) {}

  // An error whose text is prefix, ": " and the cause's text; the cause stays reachable.
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& Text() const { return text_; }
  const Error* Cause() const { return cause_.get(); }
  // The StatusError of this error or of the nearest error it wraps, or null.
  const StatusError* FindStatus() const;
  // This error, saying how far its exchange got.
  Error Reached(Reach reach) &&;
  // How far the exchange got, as this error or the nearest error it wraps says; kUntold if none.
  Reach FindReach() const;
  // This error with each occurrence of secret in its texts, and its causes', shown as
  // text::HideSecret shows it.
  Error Hiding(std::string_view secret) const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::optional<StatusError> status_;
  Reach reach_ = Reach::kUntold;
};

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool Ok() const { return v_.index() == 0; }
  T& Value() { return std::get<0>(v_); }
  const T& Value() const { return std::get<0>(v_); }
  const Error& Failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool Ok() const { return !e_; }
  const Error& Failure() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

namespace text {

// The system's description of errno value err, e.g. "permission denied".
std::string ErrnoText(int err);

}  // namespace text

}  // namespace corvan::base
