#include "core/proposals/changes.h"

#include <optional>
#include <string_view>

namespace lumora::proposals {
namespace {

bool non_text(const std::string* content, bool nul_is_binary) {
  if (!content) return false;
  if (!is_valid_utf8(*content)) return true;
  return nul_is_binary && content->find('\0') != std::string::npos;
}

Json text_or_null(const std::string* content) {
  if (!content || !is_valid_utf8(*content)) return nullptr;
  return *content;
}

Json entries(const FileMap& before, const FileMap& after, bool nul_is_binary) {
  Json out = Json::array();
  auto i = before.begin();
  auto j = after.begin();
  while (i != before.end() || j != after.end()) {
    const std::string* old_content = nullptr;
    const std::string* new_content = nullptr;
    std::string_view path;
    if (j == after.end() || (i != before.end() && i->first < j->first)) {
      path = i->first;
      old_content = &(i++)->second;
    } else if (i == before.end() || j->first < i->first) {
      path = j->first;
      new_content = &(j++)->second;
    } else {
      path = i->first;
      old_content = &(i++)->second;
      new_content = &(j++)->second;
    }
    if (old_content && new_content && *old_content == *new_content) continue;
    Json entry = Json::object();
    entry["binary"] = non_text(old_content, nul_is_binary) || non_text(new_content, nul_is_binary);
    entry["kind"] = !old_content ? "added" : !new_content ? "deleted" : "modified";
    entry["newContent"] = text_or_null(new_content);
    entry["oldContent"] = text_or_null(old_content);
    entry["path"] = path;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Json proposal_change_entries(const FileMap& before, const FileMap& after) { return entries(before, after, true); }

Json review_change_entries(const FileMap& before, const FileMap& after) { return entries(before, after, false); }

}  // namespace lumora::proposals
