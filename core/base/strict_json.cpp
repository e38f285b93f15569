/*
 * Parses JSON through nlohmann's SAX interface and rebuilds the value on a stack of frames, one
 * for each array or object still open. A value that does not join a run of bytes goes through
 * `add`, which puts it into the innermost frame or, with no frame open, makes it the root. A
 * handler that returns false stops the parse, and the text kept by `refuse` becomes the error of
 * `parse_strict_json`.
 */
#include "core/base/strict_json.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace lumora {
namespace {

// Builds the value event by event, so that a repeated key is seen before the
// object swallows it.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const StrictJson& options) : options_(options) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override {
    // The parser reports plain non-negative integers as unsigned, so what arrives here is
    // negative, or "-0", which counts as byte 0.
    if (value >= 0 && value <= 255 && in_byte_run()) return add_byte(static_cast<unsigned char>(value));
    return add(Json(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= 255 && in_byte_run()) return add_byte(static_cast<unsigned char>(value));
    return add(Json(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  // Only binary formats have binary values; JSON text never does.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object(), false); }
  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    // Earlier fields are already stored in the frame, so {"a":1,"a":2} stops at the second "a",
    // before its value is read.
    if (frame.value.contains(key)) return refuse(duplicate_field(key));
    frame.key = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array(), options_.byte_arrays); }
  bool end_array() override {
    Frame& frame = frames_.back();
    // [1,2] becomes a binary value of two bytes; an empty array stays an array.
    if (frame.byte_run && !frame.bytes.empty()) frame.value = Json::binary(std::move(frame.bytes));
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return refuse(e.what());
  }

  // Moves the root out: call it once, after a successful parse.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::string key;
    bool byte_run;  // an array that has held byte values only, so far
    std::vector<std::uint8_t> bytes;
  };

  bool refuse(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  bool in_byte_run() const { return !frames_.empty() && frames_.back().byte_run; }

  bool add_byte(unsigned char byte) {
    frames_.back().bytes.push_back(byte);
    return true;
  }

  bool open(Json value, bool byte_run) {
    // `frames_` holds the containers already open, so a limit of 2 admits [[1]] and refuses the
    // third bracket of [[[1]]].
    if (options_.max_depth && static_cast<int>(frames_.size()) >= *options_.max_depth)
      return refuse("nested more than " + std::to_string(*options_.max_depth) + " levels deep");
    frames_.push_back(Frame{std::move(value), {}, byte_run, {}});
    return true;
  }

  bool add(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.value.is_object()) {
      frame.value[frame.key] = std::move(value);
      return true;
    }
    // In [1,2,300] the 300 ends the run: 1 and 2 move from `bytes` into `value` first, which keeps
    // the elements in order.
    if (frame.byte_run) {
      // Not a byte array after all: the bytes so far become plain numbers.
      frame.byte_run = false;
      for (std::uint8_t byte : frame.bytes) frame.value.push_back(Json(static_cast<std::uint64_t>(byte)));
      frame.bytes.clear();
    }
    frame.value.push_back(std::move(value));
    return true;
  }

  bool close() {
    // The value is moved out before the pop destroys its frame, and the pop comes before `add` so
    // that the parent is innermost again. A parent object still holds the key this value belongs
    // to.
    Json value = std::move(frames_.back().value);
    frames_.pop_back();
    return add(std::move(value));
  }

  // Held by reference, so the options must outlive the builder.
  const StrictJson& options_;
  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

}  // namespace

std::string duplicate_field(std::string_view key) { return "duplicate field `" + utf8_lossy(key) + "`"; }

Result<Json> parse_strict_json(std::string_view text, const StrictJson& options) {
  StrictBuilder builder(options);
  bool parsed = false;
  // Malformed text ends in `parse_error` and a false result; the catch is for what is thrown, such
  // as running out of memory.
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!parsed) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

}  // namespace lumora
