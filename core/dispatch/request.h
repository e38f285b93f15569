// Reading one request from its text: the harness reads JSON lines of
// {"command", "args"}, the desktop bridge the page's posted messages. Both
// refuse a request that nests deeper than kMaxRequestNesting before it is
// parsed, so no parser, copy or destructor recurses through a hostile one,
// and both escape what their error texts quote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::dispatch {

inline constexpr std::size_t kMaxRequestNesting = 512;
inline constexpr std::string_view kRequestTooDeep = "Request refused: it nests deeper than 512 levels";
inline constexpr std::string_view kInvalidRequest = "invalid request: ";
inline constexpr std::string_view kRequestShape = R"(invalid request: expected {"command": NAME, "args": {...}})";

// Parses the text of one request: refused when it nests too deep, and a
// malformed one answers the parser's text (its quote of the input escaped).
Result<Json> parse_request(std::string_view text);

struct Call {
  std::string command;
  Json args;  // an object; absent or null arguments read as {}
};

// One line of the harness: {"command": NAME, "args": {...}}. The arguments
// are moved out, never copied.
Result<Call> decode_request_line(std::string_view line);

}  // namespace lumora::dispatch
