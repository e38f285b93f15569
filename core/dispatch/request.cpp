/*
 * Turns request text into a checked Call: parse_request does the depth check and the parsing, then
 * decode_request_line checks the shape and takes the two members out. Errors come back as results
 * of kind invalid_argument, and no state is kept between calls.
 */
#include "core/dispatch/request.h"

namespace lumora::dispatch {

Result<Json> parse_request(std::string_view text) {
  if (json_nests_deeper_than(text, kMaxRequestNesting)) return fail(ErrorCode::invalid_argument, std::string(kRequestTooDeep));
  auto parsed = parse_json(text);
  if (!parsed.ok()) return fail(ErrorCode::invalid_argument, escape_invalid_utf8(parsed.error()));
  return parsed;
}

Result<Call> decode_request_line(std::string_view line) {
  auto parsed = parse_request(line);
  if (!parsed.ok()) {
    // This text already reads as a full sentence, so it goes out without the kInvalidRequest
    // prefix.
    if (parsed.error() == kRequestTooDeep) return std::move(parsed).take_error();
    return fail(ErrorCode::invalid_argument, std::string(kInvalidRequest) + parsed.error());
  }
  Json& request = *parsed;
  if (!request.is_object()) return fail(ErrorCode::invalid_argument, std::string(kRequestShape));
  auto command = request.find("command");
  if (command == request.end() || !command->is_string()) return fail(ErrorCode::invalid_argument, std::string(kRequestShape));
  Call call{command->get<std::string>(), Json::object()};
  if (auto args = request.find("args"); args != request.end() && !args->is_null()) call.args = std::move(*args);
  return call;
}

}  // namespace lumora::dispatch
