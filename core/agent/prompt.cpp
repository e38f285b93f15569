#include "core/agent/prompt.h"

#include <cctype>

namespace lumora::agent {
namespace {

// A byte that can continue a file or folder name in running text. Bytes of
// multi-byte UTF-8 characters count: names may hold any letters.
bool name_byte(unsigned char c) {
  return std::isalnum(c) || c >= 0x80 || c == '_' || c == '-' || c == '.' || c == '~' || c == '+' || c == '@' ||
         c == '/';
}

bool starts_whole(std::string_view prompt, std::size_t at) {
  return at == 0 || !name_byte(static_cast<unsigned char>(prompt[at - 1]));
}

bool ends_whole(std::string_view prompt, std::size_t end) {
  if (end == prompt.size() || prompt[end] == '/') return true;
  // A full stop ends the sentence, not the name, when nothing of a name follows it.
  if (prompt[end] == '.') return end + 1 == prompt.size() || !name_byte(static_cast<unsigned char>(prompt[end + 1]));
  return !name_byte(static_cast<unsigned char>(prompt[end]));
}

}  // namespace

std::string rewrite_prompt(std::string_view prompt, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || root == "/") return std::string(prompt);
  std::string out;
  out.reserve(prompt.size());
  std::size_t from = 0;
  for (std::size_t at = prompt.find(root); at != std::string_view::npos; at = prompt.find(root, at + 1)) {
    if (at < from || !starts_whole(prompt, at) || !ends_whole(prompt, at + root.size())) continue;
    out.append(prompt.substr(from, at - from));
    out.push_back('.');
    from = at + root.size();
  }
  out.append(prompt.substr(from));
  return out;
}

}  // namespace lumora::agent
