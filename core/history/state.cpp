/*
 * Turns the history's State record into JSON text and back, and keeps it as one file in the
 * project's state folder. Writing builds the text by hand; reading runs a SAX parser whose events
 * StateReader sorts into the record through a stack of open containers. `state` and `save` take no
 * lock themselves, so a change has to hold the location's mutex across the read, the edit and the
 * save, as `warn` and `set_prompt` do. Otherwise two writers could each save a copy lacking the
 * other's change.
 */
#include "core/history/state.h"

#include <set>

#include "core/base/json.h"
#include "core/base/strict_json.h"
#include "core/history/project_files.h"

namespace lumora::history {
namespace {

namespace fs = std::filesystem;

// With the `replace` handler, ill-formed UTF-8 comes out as U+FFFD instead of making `dump` throw.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_operation(std::string& out, const Operation& op) {
  out += "    {\n      \"id\": " + json_string(op.id) + ",\n      \"branch\": " + json_string(op.branch) +
         ",\n      \"head\": " + (op.head ? json_string(*op.head) : "null") + ",\n      \"message\": " + json_string(op.message) +
         ",\n      \"patch\": ";
  if (op.patch.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    // Content that is absent is written as null, which is distinct from content that is present
    // but empty; the reader keeps the two apart in the same way.
    for (const auto& [path, content] : op.patch) {
      if (!first) out += ",\n";
      first = false;
      out += "        " + json_string(path) + ": ";
      if (content)
        append_byte_array(out, *content);
      else
        out += "null";
    }
    out += "\n      }";
  }
  out += "\n    }";
}

// Reads the state file as a stream of events, building the records as it
// goes: a queued image then costs its bytes, not a JSON value per byte.
class StateReader : public nlohmann::json_sax<Json> {
 public:
  explicit StateReader(State& out) : out_(out) {}

  bool null() override { return scalar(Value::null); }
  bool boolean(bool value) override {
    // `scalar` receives only the kind of a value, so the value itself has to be parked in a member
    // before the call.
    boolean_ = value;
    return scalar(Value::boolean);
  }
  bool number_integer(number_integer_t value) override {
    integer_ = value;
    return scalar(value >= 0 ? Value::byte_candidate : Value::other);
  }
  bool number_unsigned(number_unsigned_t value) override {
    // Clamped before the cast: 18446744073709551615 would otherwise turn into -1 and pass the `>
    // 255` test for bytes. As 256 it is refused there, just as 300 is.
    integer_ = value > 255 ? 256 : static_cast<std::int64_t>(value);
    return scalar(Value::byte_candidate);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
  bool string(string_t& value) override {
    string_ = std::move(value);
    return scalar(Value::string);
  }
  bool binary(binary_t&) override { return scalar(Value::other); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }

  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    // The set belongs to one object, so a name may recur in a nested object but not twice in the
    // same one. This holds inside ignored fields too.
    if (!frame.keys.insert(key).second) return refuse(duplicate_field(key));
    frame.key = std::move(key);
    return true;
  }

  bool end_object() override {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.kind == Kind::operation) {
      // `head` may be missing, and the state object itself has no required fields, so `{}` parses
      // to a default State.
      for (const char* required : {"id", "branch", "message", "patch"})
        if (!frame.keys.count(required)) return refuse(std::string("missing field `") + required + "`");
    }
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first message wins, so a more specific refusal is not overwritten by a later parser
    // error.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // The kind of container that is open. `top` is a sentinel below the root object, and `skip`
  // covers the value of an unknown field with everything nested in it.
  enum class Kind { top, state, pending, operation, patch, bytes, completed, skip };
  // `byte_candidate` is a non-negative integer whose upper bound is still to be checked.
  enum class Value { null, boolean, byte_candidate, other, string };
  struct Frame {
    Kind kind;
    std::set<std::string, std::less<>> keys;
    // The latest key read, naming the field the next value belongs to. It stays set while a nested
    // container is open.
    std::string key;
  };

  bool refuse(std::string text) {
    if (error_.empty()) error_ = "invalid history state: " + std::move(text);
    return false;
  }
  // Names the field from the innermost frame, so it must be called before a new frame is pushed
  // and only where that frame is an object with a key.
  bool wrong_type(std::string_view expected) {
    return refuse("invalid type for `" + frames_.back().key + "`, expected " + std::string(expected));
  }

  // The operation being filled. It exists whenever an `operation`, `patch` or `bytes` frame is
  // open, because `open` appends the record before pushing the first of these.
  Operation& operation() { return out_.pending.back(); }

  // Stores a simple value according to the innermost open container; returning false stops the
  // parse.
  bool scalar(Value value) {
    if (frames_.empty()) return refuse("expected an object");
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::top:
        return refuse("expected an object");
      case Kind::state:
        if (frame.key == "includePrompt") {
          if (value != Value::boolean) return wrong_type("a boolean");
          out_.include_prompt = boolean_;
        } else if (frame.key == "warning") {
          if (value == Value::null)
            out_.warning.reset();
          else if (value == Value::string)
            out_.warning = std::move(string_);
          else
            return wrong_type("a string or null");
        } else if (frame.key == "pending" || frame.key == "completed") {
          return wrong_type("an array");
        }
        // Unknown fields are accepted but not kept, so the next save drops them.
        return true;
      case Kind::pending:
        return refuse("invalid type in `pending`, expected an object");
      case Kind::operation:
        if (frame.key == "id" || frame.key == "branch" || frame.key == "message") {
          if (value != Value::string) return wrong_type("a string");
          (frame.key == "id" ? operation().id : frame.key == "branch" ? operation().branch : operation().message) =
              std::move(string_);
        } else if (frame.key == "head") {
          if (value == Value::null)
            operation().head.reset();
          else if (value == Value::string)
            operation().head = std::move(string_);
          else
            return wrong_type("a string or null");
        } else if (frame.key == "patch") {
          return wrong_type("an object");
        }
        return true;
      case Kind::patch:
        if (value != Value::null) return wrong_type("an array of bytes or null");
        operation().patch.insert_or_assign(frame.key, std::nullopt);
        return true;
      case Kind::bytes:
        // The kind is tested first because `integer_` still holds an earlier number when a string
        // or a boolean arrives.
        if (value != Value::byte_candidate || integer_ > 255) return refuse("invalid byte value in the patch");
        bytes_->push_back(static_cast<char>(integer_));
        return true;
      case Kind::completed:
        if (value != Value::string) return refuse("invalid type in `completed`, expected a string");
        out_.completed.push_back(std::move(string_));
        return true;
      case Kind::skip:
        return true;
    }
    return true;
  }

  // Picks the kind of the new container from the one around it and pushes one frame, which the
  // matching end event pops. The root pushes two.
  bool open(bool object) {
    if (frames_.empty()) {
      if (!object) return refuse("expected an object");
      // This frame stays after the root object closes, so the stack never looks fresh again and a
      // second value would be refused instead of read as another root.
      frames_.push_back({Kind::top, {}, {}});
      frames_.push_back({Kind::state, {}, {}});
      return true;
    }
    Frame& frame = frames_.back();
    // Stays `skip` for containers under unknown fields and, since a `skip` frame changes nothing,
    // for all levels below them.
    Kind next = Kind::skip;
    switch (frame.kind) {
      case Kind::top:
        return refuse("expected a single object");
      case Kind::state:
        if (frame.key == "includePrompt") return wrong_type("a boolean");
        if (frame.key == "warning") return wrong_type("a string or null");
        if (frame.key == "pending" || frame.key == "completed") {
          if (object) return wrong_type("an array");
          next = frame.key == "pending" ? Kind::pending : Kind::completed;
        }
        break;
      case Kind::pending:
        if (!object) return refuse("invalid type in `pending`, expected an object");
        out_.pending.emplace_back();
        next = Kind::operation;
        break;
      case Kind::operation:
        if (frame.key == "id" || frame.key == "branch" || frame.key == "message") return wrong_type("a string");
        if (frame.key == "head") return wrong_type("a string or null");
        if (frame.key == "patch") {
          if (!object) return wrong_type("an object");
          next = Kind::patch;
        }
        break;
      case Kind::patch: {
        if (object) return wrong_type("an array of bytes or null");
        auto [it, inserted] = operation().patch.insert_or_assign(frame.key, std::string());
        // The pointer stays good while the array is read: a `bytes` frame refuses nested
        // containers, so no other patch entry or operation is added before it closes. An array
        // without elements leaves an empty string, not null.
        bytes_ = &*it->second;
        next = Kind::bytes;
        break;
      }
      case Kind::bytes:
        return refuse("invalid byte value in the patch");
      case Kind::completed:
        return refuse("invalid type in `completed`, expected a string");
      case Kind::skip:
        break;
    }
    // Growing the vector can move its elements, so `frame` must not be used after this.
    frames_.push_back({next, {}, {}});
    return true;
  }

  State& out_;
  std::vector<Frame> frames_;
  std::string error_;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  std::string string_;
  std::string* bytes_ = nullptr;
};

}  // namespace

// Writes all four fields even when they are empty or null, so the text always shows the whole
// record.
std::string state_text(const State& value) {
  std::string out = "{\n  \"includePrompt\": ";
  out += value.include_prompt ? "true" : "false";
  out += ",\n  \"warning\": " + (value.warning ? json_string(*value.warning) : std::string("null"));
  out += ",\n  \"pending\": ";
  if (value.pending.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < value.pending.size(); ++i) {
      if (i) out += ",\n";
      append_operation(out, value.pending[i]);
    }
    out += "\n  ]";
  }
  out += ",\n  \"completed\": ";
  if (value.completed.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < value.completed.size(); ++i) {
      if (i) out += ",\n";
      out += "    " + json_string(value.completed[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

Result<State> parse_state(std::string_view text) {
  State out;
  StateReader reader(out);
  bool parsed = false;
  // Exceptions become a failed Result like any other parse error. On each failure the partly
  // filled `out` is discarded, so no caller sees half a state.
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!parsed) return fail(reader.error().empty() ? std::string("invalid history state") : reader.error());
  return out;
}

Result<State> state(const fs::path& root) {
  auto text = read_project_file(root, std::string(kStateFolder) + "/" + std::string(kStateFile));
  if (!text.ok()) return std::move(text).take_error();
  // A successful read that yields no text gives the default state. A file that exists but is empty
  // does have a text, and that fails to parse.
  if (!*text) return State{};
  return parse_state(**text);
}

Status save(const fs::path& root, const State& value) {
  return write_project_file(root, kStateFolder, kStateFile, state_text(value));
}

// Best effort: neither an unreadable state nor a failed save is reported to the caller.
void warn(const Location& location, std::string_view text) {
  auto lock = mutex(location);
  auto guard = lock->lock_ignoring_poison();
  auto current = state(location.root);
  // Stopping here leaves an unreadable file as it is; saving a fresh state with just the warning
  // would wipe out its pending operations.
  if (!current.ok()) return;
  current->warning = std::string(text);
  (void)save(location.root, *current);
}

Status set_prompt(const Location& location, bool enabled) {
  // Declared before `guard` so that it is destroyed after it, once the guard has let go.
  auto lock = mutex(location);
  auto guard = lock->lock();
  if (!guard.ok()) return std::move(guard).take_error();
  auto current = state(location.root);
  if (!current.ok()) return std::move(current).take_error();
  // Only this field changes; the warning and both lists are written back as they were read under
  // the same lock.
  current->include_prompt = enabled;
  return save(location.root, *current);
}

// A state that cannot be read or parsed counts as false, so a caller cannot tell it from a setting
// that is switched off.
bool include_prompt(const fs::path& root) {
  auto current = state(root);
  return current.ok() && current->include_prompt;
}

}  // namespace lumora::history
