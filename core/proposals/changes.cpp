/*
 * Compares two maps of path to file bytes and lists the differences as JSON entries in path order.
 * Both public functions run the same walk and pass only a different flavour, which decides whether
 * a NUL byte counts as binary and whether sizes are reported and long text is dropped. No state is
 * kept between calls.
 */
#include "core/proposals/changes.h"

#include <optional>
#include <string_view>

namespace lumora::proposals {
namespace {

// An absent side is never binary, so for an added or deleted file the side that exists decides
// alone.
bool non_text(const std::string* content, bool nul_is_binary) {
  if (!content) return false;
  if (!is_valid_utf8(*content)) return true;
  return nul_is_binary && content->find('\0') != std::string::npos;
}

// The review flavour calls this for binary entries too, so the UTF-8 check nulls the bad side
// while a valid other side keeps its text.
Json text_or_null(const std::string* content) {
  if (!content || !is_valid_utf8(*content)) return nullptr;
  return *content;
}

// An empty file gives 0 and an absent one null, which keeps the two apart.
Json size_or_null(const std::string* content) { return content ? Json(content->size()) : Json(nullptr); }

enum class Flavour { proposal, review };

Json entries(const FileMap& before, const FileMap& after, Flavour flavour) {
  const bool proposal = flavour == Flavour::proposal;
  Json out = Json::array();
  auto i = before.begin();
  auto j = after.begin();
  // Merge walk that needs both maps in ascending path order. With before {a, c} and after {b, c},
  // a comes out deleted, b added, and c is compared.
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
    const bool binary = non_text(old_content, proposal) || non_text(new_content, proposal);
    entry["binary"] = binary;
    entry["kind"] = !old_content ? "added" : !new_content ? "deleted" : "modified";
    entry["path"] = path;
    if (!proposal) {
      entry["newContent"] = text_or_null(new_content);
      entry["oldContent"] = text_or_null(old_content);
    } else {
      // A listing carries every change of every live proposal at once: a
      // binary file's text is never shown, and a large one is summarised
      // by its sizes and read when the user opens it.
      const bool large = (old_content && old_content->size() > kInlineChangeBytes) ||
                         (new_content && new_content->size() > kInlineChangeBytes);
      // One side over the limit drops both texts; a side of exactly 1048576 bytes is still inline.
      const bool inline_text = !binary && !large;
      entry["large"] = large;
      entry["newContent"] = inline_text ? text_or_null(new_content) : Json(nullptr);
      entry["newSize"] = size_or_null(new_content);
      entry["oldContent"] = inline_text ? text_or_null(old_content) : Json(nullptr);
      entry["oldSize"] = size_or_null(old_content);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Json proposal_change_entries(const FileMap& before, const FileMap& after) {
  return entries(before, after, Flavour::proposal);
}

Json review_change_entries(const FileMap& before, const FileMap& after) {
  return entries(before, after, Flavour::review);
}

}  // namespace lumora::proposals
