// The SyncTeX index against the scans it stands in for: generated texts of
// every kind of record (nested and unbalanced boxes, repeated tags, inputs
// that do not resolve, units and offsets changing midway, garbage lines)
// must give the same forward and inverse answers either way.
#include "core/latex/synctex_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_parser.h"
#include "core/latex/synctex_records.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The inverse rule written out plainly over the text, independent of the
// index: the innermost "(" or "h" box of the page holding the point answers
// with its nearest inner record (its own when empty), else the page's
// nearest record; the earlier record wins ties.
std::optional<SynctexAnswer> plain_inverse(std::string_view text, std::uint32_t page, double x, double y) {
  struct Node {
    double x, y;
    std::uint32_t tag, line;
  };
  struct Box {
    double left, top, right, bottom;
    // Positions in nodes: own is the box's own record and end is one past the last record inside
    // it. An "h" box keeps end at own + 1, while a "(" box has its end moved when it closes.
    std::size_t own, end;
    std::size_t depth;
    bool closed;
  };
  // Looked up only after the whole text is read, so when a tag is declared twice the later path
  // also answers for records that came before it.
  std::map<std::uint32_t, std::string> inputs;
  std::vector<Node> nodes;
  std::vector<Box> boxes;
  // The -1 stands for a "(" that made no box, being unreadable or without area. It still has to be
  // on the stack, or its ")" would close the box around it.
  std::vector<long> open;  // index into boxes, or -1
  bool content = false, on = false;
  double mag = 1000, unit = 1, xo = 0, yo = 0;
  // Boxes left open when a page ends take in every record read so far on the page.
  auto close_all = [&] {
    for (long b : open)
      if (b >= 0) boxes[static_cast<std::size_t>(b)].end = nodes.size();
    open.clear();
  };
  records::for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return true;
    // Magnification, unit and offsets count only up to "Content:". The same lines further down
    // fall through without effect, so one scale holds for all records.
    if (!content) {
      if (line.starts_with("Input:")) {
        if (auto in = records::read_input_line(line.substr(6))) inputs[in->tag] = std::string(in->path);
      } else if (line.starts_with("Magnification:")) {
        mag = records::parse_f64(trim(line.substr(14))).value_or(1000);
      } else if (line.starts_with("Unit:")) {
        unit = records::parse_f64(trim(line.substr(5))).value_or(1);
      } else if (line == "Content:") {
        content = true;
      } else if (line.starts_with("X Offset:")) {
        xo = records::parse_f64(trim(line.substr(9))).value_or(0);
      } else if (line.starts_with("Y Offset:")) {
        yo = records::parse_f64(trim(line.substr(9))).value_or(0);
      }
      return true;
    }
    // Stops the reading, so inputs and pages that follow the postamble do not count.
    if (line.starts_with("Postamble:")) return false;
    const double k = synctex_factor(mag, unit);
    const char c = line.front();
    // Either brace ends the page being read, whatever number it carries, so a page without its "}"
    // stops at the next "{". A page number that comes up twice adds to the same nodes and boxes.
    if (c == '{' || c == '}') {
      if (on) close_all();
      on = c == '{' && records::parse_u32(line.substr(1)).value_or(0) == page;
    } else if (c == ')') {
      // A ")" with nothing open is ignored.
      if (on && !open.empty()) {
        if (open.back() >= 0) boxes[static_cast<std::size_t>(open.back())].end = nodes.size();
        open.pop_back();
      }
    } else if (std::string_view("$([ghkvx").find(c) != std::string_view::npos) {
      if (!on) return true;
      auto r = records::read_record(line.substr(1), true);
      if (!r) {
        if (c == '(') open.push_back(-1);
        return true;
      }
      const double nx = xo + k * static_cast<double>(r->x), ny = yo + k * static_cast<double>(r->y);
      // Every readable record becomes a node, "[" included, but only "(" and "h" go on to make a
      // box. The node goes in first because the box takes own from nodes.size() - 1.
      nodes.push_back({nx, ny, r->tag, r->line});
      if (c != '(' && c != 'h') return true;
      long b = -1;
      if (r->has_dimensions) {
        const double w = r->dimensions[0] * k, h = r->dimensions[1] * k, d = r->dimensions[2] * k;
        // A box without width or without total height is no candidate for holding the point,
        // though its record stays in nodes.
        if (w > 0 && h + d > 0) {
          b = static_cast<long>(boxes.size());
          // y grows downwards, so the height goes up from the point and the depth goes down. With
          // k = 1 and no offsets, "(1,3:10,100:50,20,5" spans x 10 to 60 and y 80 to 105. The
          // depth field counts the "(" entries around the box, the -1 ones included, and is read
          // before the box itself is pushed.
          boxes.push_back({nx, ny - h, nx + w, ny + d, nodes.size() - 1, nodes.size(), open.size(), false});
        }
      }
      if (c == '(') open.push_back(b);
    } else if (c == 'I' && line.starts_with("Input:")) {
      if (auto in = records::read_input_line(line.substr(6))) inputs[in->tag] = std::string(in->path);
    }
    return true;
  });
  // The text can end, or reach the postamble, inside a page.
  if (on) close_all();

  const Box* inner = nullptr;
  // Edges belong to the box. Only a strictly deeper box replaces the one found, so among boxes of
  // equal depth the earlier stays.
  for (const Box& b : boxes)
    if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom && (!inner || b.depth > inner->depth)) inner = &b;
  std::size_t from = 0, to = nodes.size();
  if (inner) {
    // Skips the box's own record when there are others inside: own 4 and end 7 search nodes 5 and
    // 6, while own 4 and end 5 leave only node 4. Without a box the whole page is searched.
    from = inner->own + 1 < inner->end ? inner->own + 1 : inner->own;
    to = inner->own + 1 < inner->end ? inner->end : inner->own + 1;
  }
  if (from >= to) return std::nullopt;
  std::size_t best = from;
  double best_d = std::numeric_limits<double>::max();
  for (std::size_t i = from; i < to; ++i) {
    const double d = (nodes[i].x - x) * (nodes[i].x - x) + (nodes[i].y - y) * (nodes[i].y - y);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  // A nearest record whose tag has no input gives no answer; the next nearest is not tried.
  auto it = inputs.find(nodes[best].tag);
  if (it == inputs.end()) return std::nullopt;
  return SynctexAnswer{it->second, nodes[best].line, 0};
}

// A random SyncTeX text over the files of `build` and `root`.
std::string random_synctex(std::mt19937& random, const fs::path& build, const fs::path& root) {
  // Gives 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> paths = {
      build.native() + "/./main.tex", build.native() + "/ch/a.tex", "ch/a.tex",        root.native() + "/main.tex",
      build.native() + "/missing.tex", "/etc/hostname",              "../outside.tex", root.native() + "/./ch/a.tex"};
  std::string text = "SyncTeX Version:1\n";
  // Tags 1 to 4 are declared here while records use 1 to 5, so tag 5 stays unresolved unless an
  // "Input:" line inside a page declares it. Two tags may also draw the same path.
  for (int tag = 1; tag <= 4; ++tag)
    text += "Input:" + std::to_string(tag) + ":" + paths[static_cast<std::size_t>(pick(8))] + "\n";
  if (pick(3) == 0) text += "Magnification:" + std::to_string(900 + pick(300)) + "\n";
  if (pick(3) == 0) text += "Unit:" + std::to_string(1 + pick(2)) + "\n";
  if (pick(3) == 0) text += "X Offset:" + std::to_string(pick(20)) + "\n";
  if (pick(3) == 0) text += "Y Offset:" + std::to_string(pick(20)) + "\n";
  text += "Content:\n";
  auto coord = [&] { return std::to_string(pick(4) == 0 ? -pick(50) : pick(400)); };
  auto head = [&] { return std::to_string(1 + pick(5)) + "," + std::to_string(1 + pick(12)); };
  const int pages = 1 + pick(4);
  for (int page = 1; page <= pages; ++page) {
    // One page in six draws its number afresh, which can repeat an earlier page or put the pages
    // out of order.
    text += "{" + std::to_string(pick(6) == 0 ? 1 + pick(pages) : page) + "\n";
    // The open "(" boxes: head, x and width, so that a paragraph's packing
    // (the opening point and the filling kern and glue of the box's own
    // line) comes up too.
    struct Open {
      std::string head;
      int x, w;
    };
    std::vector<Open> open;
    for (int n = pick(40); n > 0; --n) {
      switch (pick(13)) {
        case 0: case 1: {
          // One box in five has zero width and so cannot hold a point.
          const Open box{head(), pick(400), pick(5) == 0 ? 0 : pick(300)};
          text += "(" + box.head + ":" + std::to_string(box.x) + "," + coord() + ":" + std::to_string(box.w) + "," +
                  std::to_string(pick(30)) + "," + std::to_string(pick(10)) + "\n";
          if (pick(2)) text += "x" + box.head + ":" + std::to_string(box.x + 5) + "," + coord() + "\n";
          open.push_back(box);
          break;
        }
        case 2:
          // With nothing open, one time in four a surplus ")" is written anyway.
          if (!open.empty() || pick(4) == 0) {
            // Half of the closing boxes first get a kern or glue at their right edge, under the
            // box's own tag and line.
            if (!open.empty() && pick(2))
              text += std::string(1, "kg"[pick(2)]) + open.back().head + ":" + std::to_string(open.back().x + open.back().w) +
                      "," + coord() + (pick(2) ? ":7" : "") + "\n";
            text += ")\n";
            if (!open.empty()) open.pop_back();
          }
          break;
        case 12: text += pick(2) ? "[" + head() + ":0,0:500,500,0\n" : "]\n"; break;
        case 3:
          text += "h" + head() + ":" + coord() + "," + coord() + ":" + std::to_string(pick(100)) + "," +
                  std::to_string(pick(20)) + ",0\n";
          break;
        case 4: text += "[" + head() + ":" + coord() + "," + coord() + ":100,50,0\n"; break;
        case 5: text += "]\n"; break;
        // Can give a tag already in use another path midway through the page.
        case 6: text += "Input:" + std::to_string(1 + pick(6)) + ":" + paths[static_cast<std::size_t>(pick(8))] + "\n"; break;
        case 7: text += std::string(1, "xgk$"[pick(4)]) + head() + ":" + coord() + "," + coord() + "\n"; break;
        case 8: text += "x" + head() + ":" + coord() + "\n"; break;  // unreadable
        case 9: text += (pick(2) ? "Magnification:1100\n" : "v" + head() + ":" + coord() + "," + coord() + "\n"); break;
        default: text += "x" + head() + ":" + coord() + "," + coord() + "\n"; break;
      }
    }
    // A quarter of the pages are left without their "}".
    if (pick(4) != 0) text += "}" + std::to_string(page) + "\n";
  }
  // Bait after the postamble: reading on would resolve tag 5 and add a record to page 1.
  if (pick(2) == 0) text += "Postamble:\nInput:5:" + paths[0] + "\n{1\nx5,1:0,0\n}1\n";
  return text;
}

TEST(SynctexIndex, AnswersAsTheScansDoOnGeneratedTexts) {
  Sandbox sandbox;
  const fs::path root = sandbox.make_dir("project");
  const fs::path build = sandbox.make_dir("project/.lumora/build");
  for (const char* file : {"project/main.tex", "project/ch/a.tex", "project/.lumora/build/main.tex",
                           "project/.lumora/build/ch/a.tex", "outside.tex"})
    sandbox.write_file(file, "");

  // The fixed seed repeats the same sequence of numbers on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(24);
  int forward_found = 0, inverse_found = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_synctex(random, build, root);
    const auto index = index_synctex(text);
    for (int query = 0; query < 30; ++query) {
      // No missing.tex is created above, so a third of the forward queries name a file that is not
      // on disk.
      const char* file = query % 3 == 0 ? "main.tex" : query % 3 == 1 ? "ch/a.tex" : "missing.tex";
      const std::uint32_t line = 1 + random() % 12;
      const auto by_index = forward_box(*index, build, root, file, line);
      const auto by_scan = forward_box_by_scan(text, build, root, file, line);
      ASSERT_EQ(by_index, by_scan) << text << "\nforward " << file << ":" << line;
      forward_found += by_index.has_value();

      // Page 0 is never generated and the higher pages only sometimes, so queries for absent pages
      // are covered too.
      const std::uint32_t page = random() % 5;
      const double x = static_cast<double>(random() % 400) * 0.99, y = static_cast<double>(random() % 400) * 0.99;
      const auto plain = plain_inverse(text, page, x, y);
      const auto full = synctex_index_edit(*index, page, x, y);
      const auto scan = parse_synctex_data(text, page, x, y);
      // Two empty answers count as equal. The third member of the answer is left out, since the
      // plain rule just fills in 0.
      auto same = [](const std::optional<SynctexAnswer>& a, const std::optional<SynctexAnswer>& b) {
        return a.has_value() == b.has_value() && (!a || (a->file == b->file && a->line == b->line));
      };
      // Index and scan are each held against the plain rule, so a mistake the two share still
      // shows.
      ASSERT_TRUE(same(full, plain)) << text << "\ninverse " << page << " " << x << " " << y;
      ASSERT_TRUE(same(scan, plain)) << text << "\ninverse " << page << " " << x << " " << y;
      inverse_found += plain.has_value();
    }
  }
  // The generated texts reach every branch often enough to mean something.
  EXPECT_GT(forward_found, 300);
  EXPECT_GT(inverse_found, 1000);
}

TEST(SynctexIndex, StreamedFromGzipItEqualsTheIndexOfTheText) {
  Sandbox sandbox;
  const fs::path root = sandbox.make_dir("project");
  sandbox.write_file("project/main.tex", "");
  // The header gives no magnification, unit or offsets, so the defaults apply and the queries
  // below scale by synctex_factor(1000, 1).
  std::string text = "Input:1:" + root.native() + "/main.tex\nContent:\n";
  for (int page = 1; page <= 3000; ++page) {
    text += "{" + std::to_string(page) + "\n(1," + std::to_string(page % 50 + 1) + ":100,500:2000,300,100\n";
    for (int i = 0; i < 20; ++i) text += "x1," + std::to_string(page % 50 + 1 + i % 3) + ":" + std::to_string(120 + i) + ",500\n";
    text += ")\n}" + std::to_string(page) + "\n";
  }
  const auto plain = index_synctex(text);
  auto streamed = index_synctex_gz(testing::gzip(text));
  ASSERT_TRUE(streamed.ok()) << streamed.error();
  for (std::uint32_t line = 1; line <= 52; line += 3)
    EXPECT_EQ(forward_box(**streamed, root, root, "main.tex", line), forward_box(*plain, root, root, "main.tex", line));
  for (std::uint32_t page = 1; page <= 3000; page += 97) {
    // The box spans x 100 to 2100 and y 200 to 600, so it holds the point (115, 480). Its nearest
    // inner record is the first "x", at (120, 500).
    auto a = synctex_index_edit(**streamed, page, 115 * synctex_factor(1000, 1), 480 * synctex_factor(1000, 1));
    auto b = synctex_index_edit(*plain, page, 115 * synctex_factor(1000, 1), 480 * synctex_factor(1000, 1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->line, b->line);
  }
  // Failures part way keep the decoder's texts, whatever was indexed before.
  EXPECT_EQ(index_synctex_gz("not gzip").error(), "incorrect header check");
  std::string truncated = testing::gzip(text);
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(index_synctex_gz(truncated).error(), "unexpected end of file");
  // The limit is a third of the expanded text, so it is passed only after many pages have been
  // read.
  EXPECT_EQ(index_synctex_gz(testing::gzip(text), text.size() / 3).error(), kSynctexTooLarge);
  // The byte 0xff cannot occur in UTF-8, and it comes after all the valid pages.
  EXPECT_EQ(index_synctex_gz(testing::gzip(text + "x\xff\n")).error(), kNotUtf8);
}

}  // namespace
}  // namespace lumora::latex
