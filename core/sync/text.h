// The text rules every sync operation shares: the server URL, the key's
// header, percent coding, safe folder names, project ids and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/unicode_text.h"
#include "core/download/http.h"

namespace lumora::sync {

// Unicode White_Space trimmed from both ends (invalid UTF-8 kept as it is).
std::string trim_unicode(std::string_view text);

// Lower case by the Unicode tables, invalid UTF-8 first replaced by U+FFFD.
std::string lower_unicode(std::string_view text);

// Appends one scalar value as UTF-8.
using lumora::append_utf8;

// The number of Unicode scalar values (invalid bytes counting one each).
std::size_t scalar_count(std::string_view text);

// Trimmed, without trailing "/", and "https://" put in front unless the text
// starts with "http://" or "https://" (case counts). Empty when nothing is left.
std::string normalize_base_url(std::string_view url);

// "Bearer " and the trimmed key.
std::string auth_header(std::string_view api_key);

// A-Z a-z 0-9 - . _ ~ stay; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
// Only "%" with two hex digits is decoded; the bytes are then read as UTF-8,
// invalid sequences becoming U+FFFD.
std::string percent_decode(std::string_view text);

// A safe file or folder name for a project name or id: never empty, at most
// 80 characters, no path separators, reserved characters or controls.
std::string sanitize_folder_name(std::string_view name);

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_ms();

// Why a (trimmed) project id cannot go into a request path, or nothing. Ids
// go into the path unescaped, so one holding "/", "?", "#", "%", ".." or a
// control character could name another resource of the server.
std::optional<std::string> project_id_problem(std::string_view id);
inline constexpr std::string_view kBadProjectId =
    "project id holds characters that cannot be sent (/ ? # % .. or control characters)";

// Whether a URL host names this computer: localhost, 127.0.0.0/8 or ::1.
using download::is_loopback_host;

}  // namespace lumora::sync
