// Fuzz target for the skills' text rules: SKILL.md parsing, folder-name
// sanitising, the archive entry path rule and proxy URL redaction.
//
// Properties: a parsed record's name carries no surrounding white space and
// its description at most 200 characters; a sanitised name holds only
// [a-z0-9_-] and no '-' at either end; an entry path is relative, without
// "." or ".." or empty components; a redacted URL never shows a password
// that was in it. Any breach aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/unicode_text.h"
#include "core/skills/http_client.h"
#include "core/skills/skill_folders.h"
#include "core/skills/unpack.h"

namespace {

std::size_t scalars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (is_valid_utf8(bytes)) {
    const skills::SkillInfo info = skills::parse_skill_text("folder-name", bytes);
    check(trim_unicode(info.name) == info.name);
    check(scalars(info.description) <= 200);
    check(is_valid_utf8(info.description));
    check(info.domain == "folder");
  }

  const std::string sanitized = skills::sanitize_skill_folder_name(bytes);
  for (char c : sanitized) check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  check(sanitized.empty() || (sanitized.front() != '-' && sanitized.back() != '-'));

  if (auto path = skills::archive_entry_path(bytes)) {
    check(!path->empty() && path->front() != '/' && path->back() != '/');
    std::size_t start = 0;
    while (start <= path->size()) {
      std::size_t end = path->find('/', start);
      if (end == std::string::npos) end = path->size();
      const std::string_view part = std::string_view(*path).substr(start, end - start);
      check(!part.empty() && part != "." && part != "..");
      start = end + 1;
    }
  }

  constexpr std::string_view secret = "s3cr3tPW";
  if (is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos && bytes.find(secret) == std::string_view::npos) {
    const std::string url = "http://user:" + std::string(secret) + "@" + std::string(bytes);
    check(skills::redacted_proxy_url(url).find(secret) == std::string::npos);
  }
  return 0;
}
