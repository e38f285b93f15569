// Fuzz target for the request decoder: one line of the harness, as the page
// or a script could send it (any bytes, any nesting, invalid UTF-8).
//
// Properties: decoding never crashes; a line nested deeper than the limit is
// refused with the nesting text; every error text is valid UTF-8, so the
// answer carrying it can be sent; a decoded call's arguments can be copied
// and written out again. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/request.h"

namespace {

using namespace lumora;

[[noreturn]] void breach(const char* what, std::string_view line) {
  std::fprintf(stderr, "request decoder property broken: %s\n  input: %zu bytes\n", what, line.size());
  std::abort();
}

// The nesting of text as a reference count, independent of the scanner
// under test: brackets outside strings, escapes inside strings skipped.
std::size_t max_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool quoted = false, escaped = false;
  for (char c : text) {
    if (quoted) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto call = dispatch::decode_request_line(line);
  const bool too_deep = max_depth(line) > dispatch::kMaxRequestNesting;
  if (too_deep && (call.ok() || call.error() != dispatch::kRequestTooDeep)) breach("a too deep request was not refused", line);
  if (!call.ok()) {
    if (!is_valid_utf8(call.error())) breach("an error text that is not UTF-8", line);
    const dispatch::Answer answer = dispatch::Answer::failure(call.error());
    if (!dump_compact(answer.error).ok()) breach("an error answer that cannot be written", line);
    return 0;
  }
  const Json copy = call->args;  // the copy every command makes of its arguments
  if (!dump_compact(OrderedJson(copy)).ok()) breach("decoded arguments that cannot be written", line);
  // An error text quoting the command name stays sendable.
  if (!dump_compact(dispatch::Answer::failure(dispatch::command_not_found(call->command)).error).ok())
    breach("a not-found answer that cannot be written", line);
  return 0;
}
