#include "core/latex/synctex_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/latex/index_memory_linux.h"
#include "core/latex/synctex_records.h"

namespace lumora::latex {

namespace fs = std::filesystem;
using records::starts_with;

template <class T>
using Table = std::vector<T, IndexAllocator<T>>;

struct SynctexIndex {
  // ---- forward: the forward parser's boxes, by input line and source line ----

  // One "Input:" line with a readable tag, in text order. A record names the
  // latest input line of its tag; when that line's path does not resolve
  // under a base, the parser still holds the tag's earlier line, if any.
  struct ForwardInput {
    std::string path;
    std::int32_t previous = -1;
  };
  // A "(" or "h" box, in the forward parser's coordinates.
  struct ForwardBox {
    double x = 0, y = 0, w = 0, h = 0;
    std::uint32_t page = 0;
    std::int32_t input = 0;
    std::uint32_t line = 0;
  };
  // A candidate of the forward search: the box itself, or a point record's
  // copy of its enclosing "(" box. `order` is the position in the scan.
  struct ForwardEntry {
    std::int32_t input = 0;
    std::uint32_t line = 0;
    std::int32_t box = 0;
    std::uint32_t order : 31 = 0;
    std::uint32_t packing : 1 = 0;
  };
  std::vector<ForwardInput> forward_inputs;
  Table<ForwardBox> forward_boxes;
  Table<ForwardEntry> forward_entries;  // sorted by (input, line, order)

  // ---- inverse: the records and the horizontal boxes of each page ----

  struct InverseNode {
    double x = 0, y = 0;
    std::uint32_t tag = 0;
    std::uint32_t line = 0;
  };
  // A "(" or "h" record with its extent; the records after `own` and before
  // `end` lie inside it.
  struct InverseBox {
    double left = 0, top = 0, right = 0, bottom = 0;
    std::uint32_t own = 0;
    std::uint32_t end = 0;
    std::uint32_t depth = 0;
  };
  // One "{" ... "}" stretch of a page: its records and boxes.
  struct PageSpan {
    std::uint32_t node_begin = 0, node_end = 0;
    std::uint32_t box_begin = 0, box_end = 0;
  };
  Table<InverseNode> nodes;
  Table<InverseBox> boxes;
  std::unordered_map<std::uint32_t, std::vector<PageSpan>> pages;
  std::unordered_map<std::uint32_t, std::string> inverse_inputs;
};

namespace {

using Index = SynctexIndex;
constexpr std::uint32_t kNoBox = std::numeric_limits<std::uint32_t>::max();

bool is_node_record(char c) {
  switch (c) {
    case '$': case '(': case '[': case 'g': case 'h': case 'k': case 'v': case 'x': return true;
    default: return false;
  }
}

// One pass over the lines, keeping the forward parser's state and the
// inverse parser's state side by side: they read the same lines by
// different rules (the inverse parser reads its units and offsets only
// before "Content:", adds offsets unscaled and stops at "Postamble:").
struct Builder {
  // `expected_bytes` is the text's size, if known: the tables are sized for it
  // at once (from what a large manual's data holds per byte) rather than
  // grown and copied.
  Builder(Index& out, SynctexIndexScope scope, std::size_t expected_bytes) : index(out), scope(scope) {
    if (scope.forward) {
      index.forward_entries.reserve(expected_bytes / 36);
      index.forward_boxes.reserve(expected_bytes / 128);
    }
    if (!scope.only_page) {
      index.nodes.reserve(expected_bytes / 36);
      index.boxes.reserve(expected_bytes / 128);
    }
  }

  Index& index;
  SynctexIndexScope scope;

  // forward: the latest input line of each tag. Tags are small numbers
  // counted from 1, so a table indexed by tag serves every record without
  // hashing; a tag beyond it (only in odd data) goes to the map.
  static constexpr std::uint32_t kDirectTags = 1u << 16;
  std::vector<std::int32_t> latest_by_tag;  // -1: no input line yet
  std::unordered_map<std::uint32_t, std::int32_t> latest_input;

  std::int32_t latest(std::uint32_t tag) const {
    if (tag < kDirectTags) return tag < latest_by_tag.size() ? latest_by_tag[tag] : -1;
    auto found = latest_input.find(tag);
    return found == latest_input.end() ? -1 : found->second;
  }
  // Makes `slot` the tag's latest input line; gives the one before, or -1.
  std::int32_t set_latest(std::uint32_t tag, std::int32_t slot) {
    if (tag < kDirectTags) {
      if (tag >= latest_by_tag.size()) latest_by_tag.resize(tag + 1, -1);
      return std::exchange(latest_by_tag[tag], slot);
    }
    auto [it, inserted] = latest_input.try_emplace(tag, slot);
    return inserted ? -1 : std::exchange(it->second, slot);
  }
  // An open "(" record: its box (or -1 for none) and what tells the records
  // of its packing apart.
  struct Open {
    std::int32_t box = -1;
    std::uint32_t tag = 0, line = 0;
    double right = 0;  // unscaled
    std::size_t children = 0;
  };
  std::vector<Open> stack;
  std::vector<char> kinds;  // the open "(" and "[" records, innermost last
  std::uint32_t page = 0;
  double magnification = 1000, unit = 1, x_offset = 0, y_offset = 0;
  double k = synctex_factor(1000, 1);
  std::uint32_t order = 0;

  // inverse
  bool content = false;
  bool stopped = false;
  double inverse_magnification = 1000, inverse_unit = 1, inverse_x_offset = 0, inverse_y_offset = 0;
  double inverse_k = synctex_factor(1000, 1);
  std::vector<Index::PageSpan>* on_page = nullptr;  // the spans of the page being read
  std::vector<std::uint32_t> open;  // open "(" boxes of the page, or kNoBox

  void line(std::string_view text) {
    std::optional<records::RawRecord> record;
    bool record_read = false;
    auto read = [&]() -> const std::optional<records::RawRecord>& {
      if (!record_read) {
        record_read = true;
        const char first = text.front();
        record = records::read_record(text.substr(1), first == '(' || first == 'h');
      }
      return record;
    };
    if (scope.forward) forward_line(text, read);
    inverse_line(text, read);
  }

  template <class Read>
  void forward_line(std::string_view text, Read& read) {
    if (text.empty()) return;
    const char first = text.front();
    // Records start with punctuation or a small letter: the named lines are
    // looked for only where they can be.
    if (first >= 'A' && first <= 'Z') named_forward_line(text);
    else record_forward_line(text, first, read);
  }

  void named_forward_line(std::string_view text) {
    if (starts_with(text, "Input:")) {
      if (auto input = records::read_input_line(text.substr(6))) {
        const auto slot = static_cast<std::int32_t>(index.forward_inputs.size());
        const std::int32_t previous = set_latest(input->tag, slot);
        index.forward_inputs.push_back(Index::ForwardInput{std::string(input->path), previous});
      }
      return;
    }
    if (starts_with(text, "Magnification:")) {
      magnification = records::parse_f64(trim(text.substr(14))).value_or(1000);
      k = synctex_factor(magnification, unit);
      return;
    }
    if (starts_with(text, "Unit:")) {
      unit = records::parse_f64(trim(text.substr(5))).value_or(1);
      k = synctex_factor(magnification, unit);
      return;
    }
    if (starts_with(text, "X Offset:")) {
      x_offset = records::parse_f64(trim(text.substr(9))).value_or(0);
      return;
    }
    if (starts_with(text, "Y Offset:")) {
      y_offset = records::parse_f64(trim(text.substr(9))).value_or(0);
      return;
    }
    if (starts_with(text, "Postamble:")) page = 0;
  }

  template <class Read>
  void record_forward_line(std::string_view text, char first, Read& read) {
    if (first == '}') {
      page = 0;
      return;
    }
    if (first == '{') {
      page = records::parse_u32(text.substr(1)).value_or(0);
      return;
    }
    if (first == ')' || first == ']') {
      if (first == ')' && !stack.empty()) stack.pop_back();
      if (!kinds.empty()) kinds.pop_back();
      return;
    }
    if (page == 0) return;
    if (first == '[') {
      kinds.push_back('[');
      return;
    }

    if (first == 'x' || first == 'g' || first == 'k' || first == '$') {
      const auto& point = read();
      if (!point) return;
      Open* outer = stack.empty() ? nullptr : &stack.back();
      const bool first_child = outer && outer->children++ == 0;
      if (!outer || outer->box < 0) return;
      const std::int32_t input = latest(point->tag);
      if (input < 0) return;
      const bool own_line = point->tag == outer->tag && point->line == outer->line;
      const bool packing = own_line && ((first == 'x' && first_child) ||
                                        ((first == 'k' || first == 'g') && static_cast<double>(point->x) == outer->right));
      index.forward_entries.push_back(Index::ForwardEntry{input, point->line, outer->box, order++, packing ? 1u : 0u});
      return;
    }
    if (first == '(' || first == 'h') {
      const bool in_vertical_list = kinds.empty() || kinds.back() == '[';
      const auto& box = read();
      if (box && !stack.empty()) ++stack.back().children;
      if (first == '(') {
        stack.push_back(Open{});
        kinds.push_back('(');
      }
      if (!box) return;
      const std::int32_t input = latest(box->tag);
      if (input < 0 || !box->has_dimensions) return;
      const double width = box->dimensions[0] * k, height = box->dimensions[1] * k, depth = box->dimensions[2] * k;
      if (!(width > 0) || !(height + depth > 0)) return;
      const double x = x_offset * k + k * static_cast<double>(box->x);
      const double y = y_offset * k + k * static_cast<double>(box->y);
      const auto id = static_cast<std::int32_t>(index.forward_boxes.size());
      index.forward_boxes.push_back(Index::ForwardBox{x, y - height, width, height + depth, page, input, box->line});
      if (first == '(')
        stack.back() = Open{id, box->tag, box->line, static_cast<double>(box->x) + box->dimensions[0], 0};
      index.forward_entries.push_back(
          Index::ForwardEntry{input, box->line, id, order++, first == '(' && in_vertical_list ? 1u : 0u});
    }
  }

  void record_inverse_input(std::string_view rest) {
    if (auto input = records::read_input_line(rest)) index.inverse_inputs[input->tag] = std::string(input->path);
  }

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(index.nodes.size()); }

  // Ends the page being read, if any: its open boxes end with it.
  void leave_page() {
    if (on_page) {
      for (std::uint32_t box : open)
        if (box != kNoBox) index.boxes[box].end = node_count();
      on_page->back().node_end = node_count();
      on_page->back().box_end = static_cast<std::uint32_t>(index.boxes.size());
    }
    open.clear();
    on_page = nullptr;
  }

  template <class Read>
  void inverse_line(std::string_view text, Read& read) {
    if (text.empty() || stopped) return;
    if (!content) {
      if (starts_with(text, "Input:")) {
        record_inverse_input(text.substr(6));
      } else if (starts_with(text, "Magnification:")) {
        inverse_magnification = records::parse_f64(trim(text.substr(14))).value_or(1000);
        inverse_k = synctex_factor(inverse_magnification, inverse_unit);
      } else if (starts_with(text, "Unit:")) {
        inverse_unit = records::parse_f64(trim(text.substr(5))).value_or(1);
        inverse_k = synctex_factor(inverse_magnification, inverse_unit);
      } else if (text == "Content:") {
        content = true;
      } else if (starts_with(text, "X Offset:")) {
        inverse_x_offset = records::parse_f64(trim(text.substr(9))).value_or(0);
      } else if (starts_with(text, "Y Offset:")) {
        inverse_y_offset = records::parse_f64(trim(text.substr(9))).value_or(0);
      }
      return;
    }
    const char first = text.front();
    if (first == 'P' && starts_with(text, "Postamble:")) {
      leave_page();
      stopped = true;
      return;
    }
    if (first == '{' || first == '}') {
      leave_page();
      if (first == '{') {
        const std::uint32_t number = records::parse_u32(text.substr(1)).value_or(0);
        if (!scope.only_page || *scope.only_page == number) {
          on_page = &index.pages[number];
          const auto boxes = static_cast<std::uint32_t>(index.boxes.size());
          on_page->push_back(Index::PageSpan{node_count(), node_count(), boxes, boxes});
        }
      }
      return;
    }
    if (first == ')') {
      if (on_page && !open.empty()) {
        if (open.back() != kNoBox) index.boxes[open.back()].end = node_count();
        open.pop_back();
      }
      return;
    }
    if (is_node_record(first)) {
      if (!on_page) return;
      const auto& node = read();
      if (!node) {
        if (first == '(') open.push_back(kNoBox);
        return;
      }
      const double x = inverse_x_offset + inverse_k * static_cast<double>(node->x);
      const double y = inverse_y_offset + inverse_k * static_cast<double>(node->y);
      const std::uint32_t own = node_count();
      index.nodes.push_back(Index::InverseNode{x, y, node->tag, node->line});
      if (first != '(' && first != 'h') return;
      std::uint32_t box = kNoBox;
      const double width = node->dimensions[0] * inverse_k;
      const double height = node->dimensions[1] * inverse_k;
      const double depth = node->dimensions[2] * inverse_k;
      // Only a box with an extent can hold the point.
      if (node->has_dimensions && width > 0 && height + depth > 0) {
        box = static_cast<std::uint32_t>(index.boxes.size());
        index.boxes.push_back(Index::InverseBox{x, y - height, x + width, y + depth, own, own + 1,
                                                   static_cast<std::uint32_t>(open.size())});
      }
      if (first == '(') open.push_back(box);
      return;
    }
    // Files opened while typesetting (\include, \input) are declared here.
    if (first == 'I' && starts_with(text, "Input:")) record_inverse_input(text.substr(6));
  }

  void finish() {
    leave_page();
    sort_entries();
  }

  // By input, then line, then order. Entries arrive in order, and a file's
  // lines mostly ascend, so: a stable counting pass by input, then a sort by
  // line and order within each input (in place: a stable sort's scratch
  // buffer is fresh memory to fault in on every index).
  void sort_entries() {
    auto& entries = index.forward_entries;
    std::vector<std::size_t> start(index.forward_inputs.size() + 1, 0);
    for (const auto& e : entries) ++start[static_cast<std::size_t>(e.input) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    Table<Index::ForwardEntry> sorted(entries.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const auto& e : entries) sorted[next[static_cast<std::size_t>(e.input)]++] = e;
    for (std::size_t i = 0; i + 1 < start.size(); ++i)
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[i]),
                sorted.begin() + static_cast<std::ptrdiff_t>(start[i + 1]),
                [](const Index::ForwardEntry& a, const Index::ForwardEntry& b) {
                  return a.line != b.line ? a.line < b.line : a.order < b.order;
                });
    entries = std::move(sorted);
  }
};

void feed(Builder& builder, std::string_view text) {
  records::for_each_line(text, [&](std::string_view line) {
    builder.line(line);
    return true;
  });
}

template <class T, class A>
std::size_t vector_bytes(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

std::shared_ptr<const SynctexIndex> index_synctex(std::string_view text, SynctexIndexScope scope) {
  auto index = std::make_shared<SynctexIndex>();
  Builder builder(*index, scope, text.size());
  feed(builder, text);
  builder.finish();
  return index;
}

Result<std::shared_ptr<const SynctexIndex>> index_synctex_gz(std::string_view compressed, std::size_t limit) {
  // The trailer's size (modulo 4 GiB), trusted only as far as SyncTeX text
  // compresses.
  std::size_t expected = 0;
  if (compressed.size() >= 4) {
    std::uint32_t trailer;
    std::memcpy(&trailer, compressed.data() + compressed.size() - 4, 4);
    expected = std::min({std::size_t(trailer), limit, compressed.size() * 16});
  }
  auto index = std::make_shared<SynctexIndex>();
  Builder builder(*index, SynctexIndexScope{}, expected);

  // Decoding and indexing overlap: a helper thread inflates the text into a
  // ring of pieces while this thread indexes the ones already filled. (A
  // third thread for one direction of the index gained nothing measurable.)
  constexpr std::size_t kRing = 4;
  struct Pieces {
    std::mutex mutex;
    std::condition_variable changed;
    std::string ring[kRing];
    std::size_t filled = 0;  // piece n lives in ring[n % kRing]
    std::size_t read = 0;
    bool finished = false;
    bool abandoned = false;
    Status decoded;
  } pieces;
  struct Abandoned {};

  std::thread decoder([&] {
    Status decoded;
    try {
      decoded = gunzip_lines(compressed, limit, [&](std::string_view piece) {
        std::unique_lock lock(pieces.mutex);
        pieces.changed.wait(lock, [&] { return pieces.filled - pieces.read < kRing || pieces.abandoned; });
        if (pieces.abandoned) throw Abandoned{};
        // The indexing thread reads this slot only once `filled` moves past it.
        std::string& slot = pieces.ring[pieces.filled % kRing];
        lock.unlock();
        slot.assign(piece);
        lock.lock();
        ++pieces.filled;
        pieces.changed.notify_all();
      });
    } catch (const Abandoned&) {
    } catch (const std::exception& e) {
      decoded = fail(e.what());
    }
    std::lock_guard lock(pieces.mutex);
    pieces.decoded = std::move(decoded);
    pieces.finished = true;
    pieces.changed.notify_all();
  });
  // Stops and joins the helper however this thread leaves.
  struct Join {
    Pieces& shared;
    std::thread& decoder;
    ~Join() {
      {
        std::lock_guard lock(shared.mutex);
        shared.abandoned = true;
        shared.changed.notify_all();
      }
      decoder.join();
    }
  } join{pieces, decoder};

  for (;;) {
    std::unique_lock lock(pieces.mutex);
    pieces.changed.wait(lock, [&] { return pieces.read < pieces.filled || pieces.finished; });
    if (pieces.read == pieces.filled) break;
    const std::string& piece = pieces.ring[pieces.read % kRing];
    lock.unlock();
    feed(builder, piece);
    lock.lock();
    ++pieces.read;
    pieces.changed.notify_all();
  }
  {
    std::lock_guard lock(pieces.mutex);
    if (!pieces.decoded.ok()) return fail(pieces.decoded.error());
  }
  builder.finish();
  return std::shared_ptr<const SynctexIndex>(std::move(index));
}

struct SynctexIndexer::State {
  std::shared_ptr<SynctexIndex> index = std::make_shared<SynctexIndex>();
  Builder builder;
  explicit State(std::size_t expected) : builder(*index, SynctexIndexScope{}, expected) {}
};

SynctexIndexer::SynctexIndexer(std::size_t expected_bytes) : state_(std::make_unique<State>(expected_bytes)) {}
SynctexIndexer::~SynctexIndexer() = default;

void SynctexIndexer::feed(std::string_view lines) { lumora::latex::feed(state_->builder, lines); }

std::shared_ptr<const SynctexIndex> SynctexIndexer::finish() {
  state_->builder.finish();
  return std::move(state_->index);
}

std::size_t synctex_index_bytes(const SynctexIndex& index) {
  std::size_t bytes = sizeof(SynctexIndex) + vector_bytes(index.forward_inputs) + vector_bytes(index.forward_boxes) +
                      vector_bytes(index.forward_entries);
  for (const auto& input : index.forward_inputs) bytes += input.path.capacity();
  bytes += vector_bytes(index.nodes) + vector_bytes(index.boxes);
  for (const auto& [number, spans] : index.pages) bytes += sizeof(spans) + 16 + vector_bytes(spans);
  for (const auto& [tag, path] : index.inverse_inputs) bytes += sizeof(path) + 16 + path.capacity();
  return bytes;
}

std::vector<ForwardCandidate> synctex_index_candidates(const SynctexIndex& index, const fs::path& base, std::string_view file,
                                           std::uint32_t first_line, std::uint32_t last_line) {
  // Each input line's name under this base, as the forward parser would hold
  // it for its tag: its own when it resolves, else its tag's earlier one.
  const records::InputResolver resolver(base);
  std::unordered_map<std::string_view, std::optional<std::string>> resolved;
  std::vector<const std::string*> names(index.forward_inputs.size(), nullptr);
  for (std::size_t i = 0; i < index.forward_inputs.size(); ++i) {
    const auto& input = index.forward_inputs[i];
    auto [it, inserted] = resolved.try_emplace(input.path);
    if (inserted) it->second = resolver.name(input.path);
    if (it->second)
      names[i] = &*it->second;
    else if (input.previous >= 0)
      names[i] = names[static_cast<std::size_t>(input.previous)];
  }

  std::vector<std::pair<std::uint32_t, ForwardCandidate>> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i] || *names[i] != file) continue;
    const auto input = static_cast<std::int32_t>(i);
    auto it = std::lower_bound(index.forward_entries.begin(), index.forward_entries.end(), std::pair(input, first_line),
                               [](const SynctexIndex::ForwardEntry& e, const std::pair<std::int32_t, std::uint32_t>& key) {
                                 return e.input != key.first ? e.input < key.first : e.line < key.second;
                               });
    for (; it != index.forward_entries.end() && it->input == input && it->line <= last_line; ++it) {
      const auto& box = index.forward_boxes[static_cast<std::size_t>(it->box)];
      // A point takes its place from its enclosing box, which the parser
      // holds only when that box's own file resolves under the base.
      if (!names[static_cast<std::size_t>(box.input)]) continue;
      found.emplace_back(it->order,
                         ForwardCandidate{SourceBox{std::string(file), it->line, box.page, box.x, box.y, box.w, box.h},
                                          static_cast<std::size_t>(it->box), it->packing != 0});
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ForwardCandidate> out;
  out.reserve(found.size());
  for (auto& [order, candidate] : found) out.push_back(std::move(candidate));
  return out;
}

std::optional<SynctexAnswer> synctex_index_edit(const SynctexIndex& index, std::uint32_t page, double x, double y) {
  auto found = index.pages.find(page);
  if (found == index.pages.end()) return std::nullopt;
  const std::vector<SynctexIndex::PageSpan>& spans = found->second;

  // The innermost horizontal box holding the point: a text line rather than
  // the paragraph or page around it. The first of equally deep boxes wins.
  const SynctexIndex::InverseBox* inner = nullptr;
  for (const auto& span : spans) {
    for (std::uint32_t b = span.box_begin; b < span.box_end; ++b) {
      const auto& box = index.boxes[b];
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom && (!inner || box.depth > inner->depth))
        inner = &box;
    }
  }

  // The nearest record; on equal distances the earlier one.
  const SynctexIndex::InverseNode* best = nullptr;
  double best_distance = std::numeric_limits<double>::max();
  auto consider = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) {
      const auto& node = index.nodes[i];
      const double dx = node.x - x, dy = node.y - y;
      const double distance = dx * dx + dy * dy;
      if (!best) best = &node;
      if (distance < best_distance) {
        best = &node;
        best_distance = distance;
      }
    }
  };
  if (inner) {
    // A box with nothing inside answers with its own record.
    if (inner->own + 1 < inner->end)
      consider(inner->own + 1, inner->end);
    else
      consider(inner->own, inner->own + 1);
  } else {
    for (const auto& span : spans) consider(span.node_begin, span.node_end);
  }
  if (!best) return std::nullopt;
  auto input = index.inverse_inputs.find(best->tag);
  if (input == index.inverse_inputs.end()) return std::nullopt;
  return SynctexAnswer{input->second, best->line, 0};
}

}  // namespace lumora::latex
