// The one reader of request arguments, shared by the command table, the
// project operations and the desktop's shell operations. Each of the three
// answers a bad argument in its own words; the reader takes the wording as a
// parameter and throws `ArgumentError` with the finished text, which the
// table turns into the call's answer before any work is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace lumora::dispatch {

struct ArgumentError {
  std::string text;
};

// How an argument error reads. `context` is the command's or operation's name.
struct Wording {
  std::string (*missing)(std::string_view context, std::string_view key);
  std::string (*mistyped)(std::string_view context, std::string_view key, const Json& found,
                          std::string_view expected);
  // Whether a required text given as null reads as missing (else as the wrong type).
  bool null_is_missing = false;
  // A value of the right type that is still unusable (base64 that does not
  // decode); `reason` says why. Null: worded as `mistyped`.
  std::string (*invalid)(std::string_view context, std::string_view key, std::string_view reason) = nullptr;
};

inline constexpr std::string_view kInvalidBase64Argument = "invalid base64";

// "invalid args `key` for command `name`: command name missing required key
// key", or ": invalid type: integer `5`, expected a string".
const Wording& command_wording();
// "Missing key", whatever was wrong with it.
const Wording& operation_wording();
// "invalid args `key` for shell operation `op`: missing required key key", or
// ": expected a string".
const Wording& shell_wording();

// Reads arguments from one JSON object by their keys; a value that is not an
// object reads as one without keys. Absent and null mean the same to every
// optional reader.
class Args {
 public:
  Args(const Json& value, std::string_view context, const Wording& wording = command_wording());

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  bool flag(std::string_view key) const;  // absent: false
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  // A JSON integer that is not negative, whatever its stored representation.
  std::uint64_t count(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  double number(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  // Bytes sent as one canonical padded base64 string (file contents): a JSON
  // array of numbers costs a dozen bytes of text and a JSON value per byte.
  std::string base64(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;
  Json value(std::string_view key) const;  // absent reads as null
  // The value under `key`, or nothing when it is absent or null.
  const Json* find(std::string_view key) const;

  std::string_view context() const { return context_; }
  // The whole arguments object, for a subsystem that reads its own keys.
  const Json& object() const { return object_; }

 private:
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void mistyped(std::string_view key, const Json& found, std::string_view expected) const;
  [[noreturn]] void invalid(std::string_view key, std::string_view reason) const;

  const Json& object_;
  std::string_view context_;
  const Wording& wording_;
};

}  // namespace lumora::dispatch
