/*
 * Looks up keys in one JSON object, checks the kind of each value and converts it, throwing
 * ArgumentError when a check fails. Readers go through find, which folds absent and null into a
 * null pointer; text does its own lookup because a wording may treat null as a wrong type.
 * Failures pass through missing, mistyped and invalid, which hand the stored context to the
 * function pointers of the Wording. Args owns neither the object nor the context, so both must
 * outlive it.
 */
#include "core/dispatch/args.h"

#include <limits>

#include "core/base/base64.h"

namespace lumora::dispatch {
namespace {

// The static lives until the program exits, so an Args may keep a reference to it; a temporary
// object would leave object_ dangling.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string command_prefix(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

std::string shell_prefix(std::string_view op, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for shell operation `" + std::string(op) + "`: ";
}

std::string missing_text(std::string_view key) { return "Missing " + std::string(key); }

}  // namespace

const Wording& command_wording() {
  static const Wording wording{
      [](std::string_view command, std::string_view key) {
        return command_prefix(command, key) + "command " + std::string(command) + " missing required key " +
               std::string(key);
      },
      [](std::string_view command, std::string_view key, const Json& found, std::string_view expected) {
        // The wording of a JSON reader's type mismatch: strings quoted, scalars in backquotes.
        std::string shown;
        // dump adds the quotes and escapes of JSON text, giving string "abc" or integer `5`. Null,
        // arrays and objects show their kind alone, so a nested value is not copied into the
        // message.
        if (found.is_string()) shown = " " + found.dump();
        else if (found.is_number() || found.is_boolean()) shown = " `" + found.dump() + "`";
        return command_prefix(command, key) + "invalid type: " + std::string(json_kind(found)) + shown +
               ", expected " + std::string(expected);
      },
      false,
      [](std::string_view command, std::string_view key, std::string_view reason) {
        return command_prefix(command, key) + std::string(reason);
      }};
  return wording;
}

// The last member stays null, so Args::invalid falls back to missing here and base64 that does not
// decode also reads as a missing key.
const Wording& operation_wording() {
  static const Wording wording{
      [](std::string_view, std::string_view key) { return missing_text(key); },
      [](std::string_view, std::string_view key, const Json&, std::string_view) { return missing_text(key); },
      true};
  return wording;
}

const Wording& shell_wording() {
  static const Wording wording{
      [](std::string_view op, std::string_view key) {
        return shell_prefix(op, key) + "missing required key " + std::string(key);
      },
      [](std::string_view op, std::string_view key, const Json&, std::string_view expected) {
        return shell_prefix(op, key) + "expected " + std::string(expected);
      },
      true,
      [](std::string_view op, std::string_view key, std::string_view reason) {
        return shell_prefix(op, key) + std::string(reason);
      }};
  return wording;
}

Args::Args(const Json& value, std::string_view context, const Wording& wording)
    : object_(value.is_object() ? value : empty_object()), context_(context), wording_(wording) {}

// The pointer aims into the caller's object and holds only while that object lives unchanged.
const Json* Args::find(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Args::missing(std::string_view key) const { throw ArgumentError{wording_.missing(context_, key)}; }

void Args::mistyped(std::string_view key, const Json& found, std::string_view expected) const {
  throw ArgumentError{wording_.mistyped(context_, key, found, expected)};
}

void Args::invalid(std::string_view key, std::string_view reason) const {
  if (!wording_.invalid) missing(key);
  throw ArgumentError{wording_.invalid(context_, key, reason)};
}

std::string Args::text(std::string_view key) const {
  auto it = object_.find(key);
  // With null_is_missing false, a null passes this test and fails the next one: {"name": null}
  // then answers a wrong type, while an absent key answers missing.
  if (it == object_.end() || (it->is_null() && wording_.null_is_missing)) missing(key);
  if (!it->is_string()) mistyped(key, *it, "a string");
  return it->get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mistyped(key, *v, "a string");
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_boolean()) mistyped(key, *v, "a boolean");
  return v->get<bool>();
}

bool Args::flag(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return false;
  if (!v->is_boolean()) mistyped(key, *v, "a boolean");
  return v->get<bool>();
}

std::int64_t Args::integer(std::string_view key) const {
  // A wrong type already throws inside optional_integer, so an empty result here means absent or
  // null.
  auto v = optional_integer(key);
  if (!v) missing(key);
  return *v;
}

std::optional<std::int64_t> Args::optional_integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // is_number_integer is true for signed and unsigned storage, so the upper bound needs its own
  // test: 9223372036854775807 is returned, while 9223372036854775808, held as unsigned, is
  // mistyped instead of wrapping to a negative. A float such as 5.0 is mistyped too.
  if (v->is_number_integer() && !(v->is_number_unsigned() &&
                                  v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return v->get<std::int64_t>();
  mistyped(key, *v, "i64");
}

std::uint64_t Args::count(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A JSON value built in code can hold 7 as signed; it is accepted here, while -1 falls through
  // to the error.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  mistyped(key, *v, "u64");
}

double Args::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_number()) mistyped(key, *v, "f64");
  return v->get<double>();
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_array()) mistyped(key, *v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const Json& element : *v) {
    // Unsigned values above the signed range convert to negatives and fail the lower bound, so
    // exactly 0 to 255 gets through. The error is given the element, not the array: for [1, 300]
    // it is 300 that is reported, under the array's key.
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255)
      mistyped(key, element, "u8");
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

std::string Args::base64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_string()) mistyped(key, *v, "a string");
  auto decoded = base64_decode(v->get_ref<const std::string&>());
  if (!decoded) invalid(key, kInvalidBase64Argument);
  return std::move(*decoded);
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  auto v = optional_text_list(key);
  if (!v) missing(key);
  return *v;
}

std::optional<std::vector<std::string>> Args::optional_text_list(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) mistyped(key, *v, "a sequence");
  std::vector<std::string> out;
  for (const Json& element : *v) {
    // One bad element refuses the whole list. An empty array gives an empty list, which is not the
    // same as the nullopt of an absent key.
    if (!element.is_string()) mistyped(key, element, "a string");
    out.push_back(element.get<std::string>());
  }
  return out;
}

Json Args::value(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? Json(nullptr) : *it;
}

}  // namespace lumora::dispatch
