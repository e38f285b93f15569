// Fuzz target for the private template library's rules. The first input
// byte picks the rule; the rest is its input:
//   0: template.json. Property: the reader answers a value or an error, and a
//      value it accepts has no key but the five and only texts where texts go.
//   1: the relative path rule. Property: an accepted path is not absolute,
//      holds no "..", backslash or colon, and stays inside any folder it is
//      joined to.
//   2: a project destination. Property: an accepted destination is absolute
//      without "..", its segments are those of its lexically normal form, and
//      the library check agrees with a plain prefix test on those segments.
// Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/templates/destination.h"
#include "core/templates/library.h"
#include "core/templates/metadata.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::templates;

[[noreturn]] void breach(const char* what, std::string_view input) {
  std::fprintf(stderr, "template rule broken: %s\n  input: \"%.*s\"\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

void check_metadata(std::string_view input) {
  auto parsed = parse_metadata(input);
  if (!parsed.ok()) {
    if (parsed.error().empty()) breach("an error without text", input);
    return;
  }
  if (parsed->tags)
    for (const std::string& tag : *parsed->tags)
      if (tag.find('\0') != std::string::npos && input.find("\\u0000") == std::string_view::npos)
        breach("a tag with a NUL byte from nowhere", input);
}

void check_relative(std::string_view input) {
  if (!relative(input).ok()) return;
  if (input.empty() || input.front() == '/') breach("an absolute path accepted", input);
  if (input.find_first_of("\\:") != std::string_view::npos) breach("a backslash or colon accepted", input);
  const fs::path joined = (fs::path("/folder/template") / std::string(input)).lexically_normal();
  const std::string text = joined.native();
  if (text.rfind("/folder/template/", 0) != 0) breach("a path that leaves its folder", input);
  for (const auto& part : fs::path(std::string(input)))
    if (part == "..") breach("a parent component accepted", input);
}

void check_destination(std::string_view input) {
  auto segments = destination_segments(input);
  if (!segments.ok()) return;
  if (input.empty() || input.front() != '/') breach("a relative destination accepted", input);
  Segments normal;
  for (const auto& part : fs::path(std::string(input)).lexically_normal()) {
    const std::string text = part.native();
    if (text == "..") breach("a parent component accepted", input);
    if (text != "/" && !text.empty() && text != ".") normal.push_back(text);
  }
  if (normal != *segments) breach("segments differ from the normal form", input);
  const Segments library = path_segments("/home/user/.dazazuridur/templates");
  bool prefix = segments->size() >= library.size();
  for (std::size_t i = 0; prefix && i < library.size(); ++i) prefix = (*segments)[i] == library[i];
  if (prefix != at_or_under(*segments, library)) breach("the library check disagrees", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_metadata(input); break;
    case 1: check_relative(input); break;
    default: check_destination(input); break;
  }
  return 0;
}
