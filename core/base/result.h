// Errors as values at module boundaries: a result carries either its value or
// one error, the user-facing text that the front end shows unchanged and a
// kind that callers inside the core may branch on.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace lumora {

// What kind of failure an error is. Callers branch on the kind, never on the
// text; the text is for the user.
enum class ErrorCode {
  failed,            // any failure without a kind of its own
  invalid_argument,  // a missing or ill-typed argument of a request
  not_found,         // no such command, project or entry
  unsupported,       // an operation that nothing here provides
  conflict,          // the state changed under the caller (a revision, an entry that appeared)
  changed_on_disk,   // a file changed on disk since the caller read it: reload before writing
  locked,            // held by someone else: a project lock, a busy permit, a poisoned lock
  shutting_down,     // the backend refuses new work
  system,            // the operating system's error, in its own words
  refused,           // a peer answered the request with an error of its own
};

// The kind's name as the page sees it in a failed answer ("conflict", ...).
constexpr std::string_view error_kind_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::failed: return "failed";
    case ErrorCode::invalid_argument: return "invalid_argument";
    case ErrorCode::not_found: return "not_found";
    case ErrorCode::unsupported: return "unsupported";
    case ErrorCode::conflict: return "conflict";
    case ErrorCode::changed_on_disk: return "changed_on_disk";
    case ErrorCode::locked: return "locked";
    case ErrorCode::shutting_down: return "shutting_down";
    case ErrorCode::system: return "system";
    case ErrorCode::refused: return "refused";
  }
  return "failed";
}

struct Error {
  explicit Error(std::string message) : text(std::move(message)) {}
  explicit Error(ErrorCode kind, std::string message) : code(kind), text(std::move(message)) {}

  ErrorCode code = ErrorCode::failed;
  std::string text;
  // What a command answers beside the text when the page reads more of the
  // failure than its words (the cloud-sync commands' kind, status and stamp);
  // empty for most errors.
  std::shared_ptr<const nlohmann::ordered_json> detail;
};

inline Error fail(std::string text) { return Error(std::move(text)); }
inline Error fail(ErrorCode code, std::string text) { return Error(code, std::move(text)); }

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
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error's text; only on failure.
  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorCode error_kind() const { return std::get<1>(v_).code; }
  const Error& error_value() const { return std::get<1>(v_); }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  ErrorCode error_kind() const { return error_.code; }
  const Error& error_value() const { return error_; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_{std::string()};
  bool failed_ = false;
};

using Status = Result<void>;

// Runs `body` and turns an exception that escapes it into its error. For
// work done while a lock is held: a holder that throws (out of memory, a
// library's own exception) would otherwise poison the lock for every later
// caller, and an exception during start-up would end the process.
template <class F>
auto catching(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unexpected failure");
  }
}

}  // namespace lumora

#define LUMORA_CONCAT_INNER(a, b) a##b
#define LUMORA_CONCAT(a, b) LUMORA_CONCAT_INNER(a, b)

// Returns the error of an expression of Result type from the enclosing function.
#define LUMORA_TRY(expr)                                   \
  do {                                                     \
    auto&& lumora_try_result_ = (expr);                    \
    if (!lumora_try_result_.ok())                          \
      return ::lumora::Error(lumora_try_result_.error_value()); \
  } while (0)

// Declares or assigns `lhs` from the value of an expression of Result type,
// or returns its error from the enclosing function:
//   LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, id));
#define LUMORA_ASSIGN_OR_RETURN(lhs, expr) \
  LUMORA_ASSIGN_OR_RETURN_IMPL(LUMORA_CONCAT(lumora_assign_result_, __LINE__), lhs, expr)
#define LUMORA_ASSIGN_OR_RETURN_IMPL(result, lhs, expr) \
  auto result = (expr);                                 \
  if (!result.ok()) return std::move(result).take_error(); \
  lhs = std::move(result).value()
