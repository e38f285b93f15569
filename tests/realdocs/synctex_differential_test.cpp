// Real documents compiled by the real pipeline, their SyncTeX answers held
// against the synctex tool's own library (libsynctex, the code behind the
// `synctex` command, whose answers a few command runs confirm):
//   inverse: for a point at the centre of a text line's box, our answer is a
//            line recorded inside that text line (goal: 95 % of points);
//   forward: for a line of a file read once that the tool answers, our box is
//            on the tool's page and within 10 pt of its box (goal: 95 %).
// The large document is the KOMA-Script guide, whose sources TeX Live
// installs: over 500 pages from about 70 files of the guide.
#include <synctex_parser.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/backend.h"
#include "core/latex/passes.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/synctex_parser.h"
#include "core/latex/synctex_records.h"
#include "core/latex/tools.h"
#include "core/process/process.h"
#include "core/projects/paths.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

using testing::bytes_of;

// Takes the table and backend from the fixture, so a test names just the project id, the operation
// and its arguments.
dispatch::Answer service(testing::TestBackend& t, const std::string& id, const std::string& operation, Json args) {
  return testing::service(t.table, t.backend, id, operation, std::move(args));
}

// "/build/./ch/a.tex" and "./ch/a.tex" name the same file as "/build/ch/a.tex".
std::string normal(std::string path) {
  // Erasing two characters keeps the second slash: "/build/./ch/a.tex" matches at 6 and becomes
  // "/build/ch/a.tex". The search starts over after a removal, so "/././" collapses too. Names
  // from the SyncTeX text, from our answers and from the tool go through here before they are
  // compared as strings.
  for (std::size_t at; (at = path.find("/./")) != std::string::npos;) path.erase(at, 2);
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// The synctex tool's library over one PDF.
class Reference {
 public:
  // The last argument makes the library parse the data at once, so a PDF without readable SyncTeX
  // data gives a null scanner here. Callers must test ok() before edit() or view(), which pass the
  // scanner on unchecked.
  explicit Reference(const fs::path& pdf) : scanner_(synctex_scanner_new_with_output_file(pdf.c_str(), nullptr, 1)) {}
  ~Reference() {
    if (scanner_) synctex_scanner_free(scanner_);
  }
  // The destructor frees the scanner, so a copy would free it a second time.
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  bool ok() const { return scanner_ != nullptr; }

  struct Source {
    std::string file;  // normalised, as the data names it
    int line = 0;
  };
  // Asks for the source of a point, in PDF points from the top left of the page. The query leaves
  // its results in the scanner and the first one, the library's best, is taken. No result, no node
  // and no name all end as nullopt. The name is normalised so that it can be looked up in
  // TextLine::inside.
  std::optional<Source> edit(std::uint32_t page, double x, double y) {
    if (synctex_edit_query(scanner_, static_cast<int>(page), static_cast<float>(x), static_cast<float>(y)) <= 0)
      return std::nullopt;
    synctex_node_p node = synctex_scanner_next_result(scanner_);
    if (!node) return std::nullopt;
    const char* name = synctex_scanner_get_name(scanner_, synctex_node_tag(node));
    if (!name) return std::nullopt;
    return Source{normal(name), synctex_node_line(node)};
  }

  struct Box {
    std::uint32_t page = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
  };
  // Asks where a source line was typeset, with column 0 and no page hint (-1), and takes the first
  // result.
  std::optional<Box> view(const std::string& name, std::uint32_t line) {
    if (synctex_display_query(scanner_, name.c_str(), static_cast<int>(line), 0, -1) <= 0) return std::nullopt;
    synctex_node_p node = synctex_scanner_next_result(scanner_);
    if (!node) return std::nullopt;
    // The node's v is the baseline and y grows downwards, so the top is v minus the height and the
    // bottom v plus the depth.
    const double h = synctex_node_box_visible_h(node), v = synctex_node_box_visible_v(node);
    return Box{static_cast<std::uint32_t>(synctex_node_page(node)), h, v - synctex_node_box_visible_height(node),
               h + synctex_node_box_visible_width(node), v + synctex_node_box_visible_depth(node)};
  }

 private:
  synctex_scanner_p scanner_;
};

// A text line of the PDF: a "(" box directly inside a vertical list, with
// the lines recorded inside it.
struct TextLine {
  std::uint32_t page = 0;
  double x = 0, y = 0;  // the centre of its box
  // Pairs of normalised file name and line number. An inverse answer counts as right when it is
  // one of them.
  std::set<std::pair<std::string, std::uint32_t>> inside;
};

// Reads the SyncTeX text in one pass with a stack of open boxes. A qualifying "(" box becomes a
// TextLine, and records met while it is open are credited to it. The expected answers thus come
// from the raw records and not from the parser or index under test, though the record reader is
// shared with them.
std::vector<TextLine> text_lines(std::string_view text) {
  std::map<std::uint32_t, std::string> inputs;
  std::vector<TextLine> lines;
  // The scale k applies to positions and dimensions alike and stays fixed, while the two offsets
  // are replaced by the preamble's values where it has them.
  double k = synctex_factor(1000, 1), x_offset = 0, y_offset = 0;
  bool content = false;
  std::uint32_t page = 0;
  struct Open {
    char kind;
    // An index and not a pointer, because `lines` grows while boxes are open and may move its
    // elements.
    long line;  // index into `lines`, or -1
  };
  std::vector<Open> open;
  // Kept as tags until the whole text is read, so a record's file is found even if its Input line
  // comes later.
  std::vector<std::pair<long, std::pair<std::uint32_t, std::uint32_t>>> pending;  // (text line, (tag, line))
  records::for_each_line(text, [&](std::string_view l) {
    if (l.empty()) return true;
    // Tested before the preamble check because Input lines also appear among the content, where
    // TeX opens a further file.
    if (l.starts_with("Input:")) {
      if (auto input = records::read_input_line(l.substr(6))) inputs[input->tag] = normal(std::string(input->path));
      return true;
    }
    // Until "Content:" is seen a line can only set an offset; an offset that can't be parsed
    // counts as 0.
    if (!content) {
      if (l == "Content:") content = true;
      if (l.starts_with("X Offset:")) x_offset = records::parse_f64(trim(l.substr(9))).value_or(0);
      if (l.starts_with("Y Offset:")) y_offset = records::parse_f64(trim(l.substr(9))).value_or(0);
      return true;
    }
    // Returning false ends the walk, so what follows the content is not taken for records.
    if (l.starts_with("Postamble:")) return false;
    const char c = l.front();
    // A sheet starts and ends with an empty stack, so a box left open on one page can't collect
    // records from the next.
    if (c == '{') {
      page = records::parse_u32(l.substr(1)).value_or(0);
      open.clear();
    } else if (c == '}') {
      open.clear();
    } else if (c == ')' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (auto r = records::read_record(l.substr(1), c == '(' || c == '[')) {
      // Runs before the new box is pushed, so a box's own record is credited to the boxes around
      // it but not to itself. With nested text lines a record goes to all of them: text inside a
      // margin note set within a line counts for the note's line and for the outer one.
      for (const Open& o : open)
        if (o.line >= 0) pending.push_back({o.line, {r->tag, r->line}});
      if (c == '(' || c == '[') {
        long line = -1;
        // A box with nothing open around it counts as standing in a vertical list. A "(" inside
        // another "(" is part of a line and does not start one of its own.
        const bool in_vertical = open.empty() || open.back().kind == '[';
        if (c == '(' && in_vertical && r->has_dimensions) {
          const double w = r->dimensions[0] * k, h = r->dimensions[1] * k, d = r->dimensions[2] * k;
          // A box without area offers nothing to click on, so it gets no TextLine.
          if (w > 0 && h + d > 0) {
            const double x = x_offset + k * static_cast<double>(r->x), y = y_offset + k * static_cast<double>(r->y);
            line = static_cast<long>(lines.size());
            // y is the baseline, so the centre is half the total height below the top. With y =
            // 200, h = 7 and d = 3 the box runs from 193 to 203 and its centre is 198.
            lines.push_back(TextLine{page, x + w / 2, y - h + (h + d) / 2, {}});
          }
        }
        // Pushed even when it is no text line (-1), so that the matching ")" or "]" removes this
        // box and not its parent.
        open.push_back({c, line});
      }
    }
    return true;
  });
  // Tags without an Input line are dropped. The count test also keeps operator[] from adding an
  // empty name for them.
  for (const auto& [line, source] : pending)
    if (inputs.count(source.first))
      lines[static_cast<std::size_t>(line)].inside.insert({inputs[source.first], source.second});
  // A line with nothing recorded inside has no right answer to compare with. It can only be
  // removed now, because `pending` refers to lines by their position.
  std::erase_if(lines, [](const TextLine& l) { return l.inside.empty(); });
  return lines;
}

// Counts from one comparison. A rate over no samples is 0, so a run that compared nothing misses
// the 95 % goal instead of dividing by zero.
struct Agreement {
  int inverse_points = 0, inverse_ours = 0, inverse_tool = 0;
  int forward_lines = 0, forward_ours = 0;
  double inverse_rate() const { return inverse_points ? double(inverse_ours) / inverse_points : 0; }
  double inverse_tool_rate() const { return inverse_points ? double(inverse_tool) / inverse_points : 0; }
  double forward_rate() const { return forward_lines ? double(forward_ours) / forward_lines : 0; }
};

// The distance between the intervals [a0, a1] and [b0, b1], or 0 where they touch or overlap. For
// 10..20 and 35..50 it is max(0, 15, -40) = 15.
double gap(double a0, double a1, double b0, double b1) { return std::max({0.0, b0 - a1, a0 - b1}); }

// Compares our answers for a compiled project with the tool's, on every
// `every`-th text line and every `every`-th line of each file read once.
Agreement compare_with_the_tool(const fs::path& root, const fs::path& build, const std::string& stem, int every) {
  // The function returns a value, so it can't use ASSERT macros. It records the failure with
  // EXPECT and returns the zero counts, whose rates fail the callers' goals as well.
  Agreement agreement;
  auto compressed = testing::read_file(build / (stem + ".synctex.gz"));
  auto text = gunzip_text(compressed);
  EXPECT_TRUE(text.ok()) << text.error();
  if (!text.ok()) return agreement;
  auto index = index_synctex_gz(compressed);
  EXPECT_TRUE(index.ok());
  Reference tool(build / (stem + ".pdf"));
  EXPECT_TRUE(tool.ok());
  if (!index.ok() || !tool.ok()) return agreement;
  // The closing slash keeps a sibling such as "build2" from matching, and lets substr() below
  // leave a name relative to the build folder.
  const std::string prefix = normal(build.native() + "/");

  const std::vector<TextLine> lines = text_lines(*text);
  for (std::size_t i = 0; i < lines.size(); i += static_cast<std::size_t>(every)) {
    const TextLine& line = lines[i];
    // Counted before we answer, so a point without an answer from us is a miss.
    ++agreement.inverse_points;
    auto ours = synctex_index_edit(**index, line.page, line.x, line.y);
    const bool inside = ours && line.inside.count({normal(ours->file), ours->line});
    agreement.inverse_ours += inside;
    if (!inside && std::getenv("LUMORA_SHOW_MISSES")) {
      std::printf("inverse miss p%u (%.1f %.1f) ours %s:%u inside", line.page, line.x, line.y,
                  ours ? ours->file.substr(ours->file.rfind('/') + 1).c_str() : "-", ours ? ours->line : 0);
      for (const auto& [file, number] : line.inside) std::printf(" %s:%u", file.substr(file.rfind('/') + 1).c_str(), number);
      std::printf("\n");
    }
    // The tool is scored on the same points and against the same sets, as a yardstick for the
    // printed report; the tests set no goal for it.
    if (auto theirs = tool.edit(line.page, line.x, line.y))
      agreement.inverse_tool += line.inside.count({theirs->file, static_cast<std::uint32_t>(theirs->line)});
  }

  // Files of the project read once (a file read twice has two places for
  // each of its lines, and both tools keep the first copy's page).
  std::map<std::string, int> reads;
  records::for_each_line(*text, [&](std::string_view l) {
    if (l.starts_with("Input:"))
      if (auto input = records::read_input_line(l.substr(6))) ++reads[normal(std::string(input->path))];
    return true;
  });
  for (const auto& [path, count] : reads) {
    // Leaves out the files TeX reads from its own installation, and generated ones such as ".aux",
    // besides those read more than once.
    if (count != 1 || !path.starts_with(prefix) || !path.ends_with(".tex")) continue;
    const std::string file = path.substr(prefix.size());
    const auto source = testing::read_lines(build / file);
    for (std::uint32_t number = 1; number <= source.size(); number += static_cast<std::uint32_t>(every)) {
      auto theirs = tool.view(file, number);
      // A line the tool can't place is not counted, but one that it places and we don't is a miss.
      if (!theirs) continue;
      ++agreement.forward_lines;
      auto ours = forward_box(**index, build, root, file, number);
      // Both boxes must be on the same page, and the gap must be at most 10 pt across and at most
      // 10 pt down. The edges need not agree: overlapping boxes have a gap of 0 whatever their
      // sizes.
      if (ours && ours->page == theirs->page &&
          gap(ours->x, ours->x + ours->w, theirs->left, theirs->right) <= 10 &&
          gap(ours->y, ours->y + ours->h, theirs->top, theirs->bottom) <= 10)
        ++agreement.forward_ours;
      else if (std::getenv("LUMORA_SHOW_MISSES"))
        std::printf("forward miss %s:%u ours %s p%u (%.1f %.1f %.1f %.1f) tool p%u (%.1f %.1f %.1f %.1f)\n", file.c_str(),
                    number, ours ? std::to_string(ours->line).c_str() : "-", ours ? ours->page : 0,
                    ours ? ours->x : 0, ours ? ours->y : 0, ours ? ours->x + ours->w : 0, ours ? ours->y + ours->h : 0,
                    theirs->page, theirs->left, theirs->top, theirs->right, theirs->bottom);
    }
  }
  return agreement;
}

// Answers of the `synctex` command itself, to show that the library speaks
// for it.
std::string synctex_command(const std::vector<std::string>& args, const fs::path& cwd) {
  // The working directory matters because the caller names the PDF without a folder. A command
  // that can't be run gives an empty text, in which answer_field() finds nothing.
  process::RunOptions options;
  options.argv = {"synctex"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  auto run = process::run(options);
  return run.ok() ? run->out : std::string();
}

// Gives the value of the first "key:" that starts a line. The newline in the search keeps the key
// from matching in the middle of a line, and the 2 skips that newline and the colon: for
// "\nLine:42\n" the match is at 0, the value starts at 6 and the result is "42".
std::string answer_field(const std::string& out, const std::string& key) {
  const auto at = out.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

bool have_tools() {
  // A tool counts as present if the TeX Live lookup finds it or it is in /usr/bin. The synctex
  // command is looked for in /usr/bin alone.
  for (const char* tool : {"pdflatex", "bibtex", "tex", "gs"})
    if (!find_texlive_binary(tool).ok() && !fs::exists(std::string("/usr/bin/") + tool)) return false;
  return fs::exists("/usr/bin/synctex");
}

TEST(RealDocuments, TwoFileDocumentJumpsLikeTheTool) {
  if (!have_tools()) GTEST_SKIP() << "TeX Live or the synctex tool is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("twofile");
  fs::copy(testing::source_dir() / "tests/fixtures/latex/twofile", root, fs::copy_options::recursive);
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto compiled = service(t, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  // Forward requests carry the revision of the PDF they refer to, worked out here from the bytes
  // the compile returned.
  const std::string revision = projects::revision(bytes_of(compiled.value));

  // The centre of main.tex:7's box answers a line of that text line (the
  // nearest anchor alone gave a line of the included file).
  auto forward = service(t, id, "synctex_view",
                         Json{{"mainFile", "main.tex"}, {"filePath", "main.tex"}, {"line", 7},
                              {"sourceLine", testing::read_lines(root / "main.tex")[6]}, {"pdfRevision", revision}});
  ASSERT_TRUE(forward.ok && forward.value.is_object()) << forward.error.dump();
  EXPECT_EQ(forward.value["line"], 7);
  // Feeds the forward box back: x and y are its top left corner, so half the width and height lead
  // to its centre.
  auto inverse = service(t, id, "synctex_edit",
                         Json{{"page", forward.value["page"]},
                              {"x", forward.value["x"].get<double>() + forward.value["w"].get<double>() / 2},
                              {"y", forward.value["y"].get<double>() + forward.value["h"].get<double>() / 2}});
  ASSERT_TRUE(inverse.ok) << inverse.error.dump();
  EXPECT_EQ(inverse.value["file"], "main.tex");
  // The typeset line holds text from both source lines, so either one is a right answer.
  EXPECT_TRUE(inverse.value["line"] == 6 || inverse.value["line"] == 7) << inverse.value.dump();

  // An item's label line produced nothing; its text on the next line did.
  auto item = service(t, id, "synctex_view",
                      Json{{"mainFile", "main.tex"}, {"filePath", "main.tex"}, {"line", 14},
                           {"sourceLine", "\\item"}, {"pdfRevision", revision}});
  ASSERT_TRUE(item.ok && item.value.is_object()) << item.error.dump() << item.value.dump();
  EXPECT_EQ(item.value["line"], 15);

  const Agreement a = compare_with_the_tool(root, root / ".lumora/build", "main", 1);
  std::printf("two files: inverse %d/%d inside the clicked line (tool %d), forward %d/%d near the tool's box\n",
              a.inverse_ours, a.inverse_points, a.inverse_tool, a.forward_ours, a.forward_lines);
  // The floors on the counts keep a good rate from resting on a handful of samples.
  EXPECT_GE(a.inverse_points, 10);
  EXPECT_GE(a.forward_lines, 10);
  EXPECT_GE(a.inverse_rate(), 0.95);
  EXPECT_GE(a.forward_rate(), 0.95);
}

// The kinds of line an inverse search can miss, in a small document of ours:
// running heads, typeset lines mixing several short source lines, footnotes,
// margin notes, table rows, list labels, and paragraphs broken across pages.
// A click at the centre of each line answers a line recorded inside it, and
// a click at the centre of each forward box the line the tool answers.
TEST(RealDocuments, EveryKindOfLineAnswersInsideTheClickedLine) {
  if (!have_tools()) GTEST_SKIP() << "TeX Live or the synctex tool is not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.make_dir("layouts");
  fs::copy(testing::source_dir() / "tests/fixtures/latex/layouts", root, fs::copy_options::recursive);
  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto compiled = service(t, id, "compile_latex", Json{{"mainFile", "main.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  const fs::path build = root / ".lumora/build";

  const Agreement a = compare_with_the_tool(root, build, "main", 1);
  std::printf("layouts: inverse %d/%d inside the clicked line (tool %d), forward %d/%d near the tool's box\n",
              a.inverse_ours, a.inverse_points, a.inverse_tool, a.forward_ours, a.forward_lines);
  EXPECT_GE(a.inverse_points, 200);
  EXPECT_GE(a.inverse_rate(), 0.95);
  EXPECT_GE(a.forward_rate(), 0.95);

  auto index = index_synctex_gz(testing::read_file(build / "main.synctex.gz"));
  ASSERT_TRUE(index.ok());
  Reference tool(build / "main.pdf");
  const auto source = testing::read_lines(build / "main.tex");
  int asked = 0, same = 0;
  // A round trip: source line to our box, then the box's centre back to a line, by our index and
  // by the tool. Lines without a box, and centres where the tool has no answer, are left out of
  // the count.
  for (std::uint32_t number = 1; number <= source.size(); ++number) {
    auto box = forward_box(**index, build, root, "main.tex", number);
    if (!box) continue;
    const double x = box->x + box->w / 2, y = box->y + box->h / 2;
    auto ours = synctex_index_edit(**index, box->page, x, y);
    auto theirs = tool.edit(box->page, x, y);
    if (!theirs) continue;
    ++asked;
    same += ours && static_cast<int>(ours->line) == theirs->line;
  }
  std::printf("layouts: at the centre of each forward box, %d/%d answers the tool's line\n", same, asked);
  EXPECT_GE(asked, 100);
  // Whole-number arithmetic rounds the goal down: 130 asked need 123 the same.
  EXPECT_GE(same, asked * 95 / 100);
}

TEST(RealDocuments, KomaScriptGuideCompilesCompletelyAndJumpsLikeTheTool) {
  const fs::path sources = "/usr/share/texlive/texmf-dist/source/latex/koma-script/doc";
  if (!have_tools() || !fs::exists(sources)) GTEST_SKIP() << "TeX Live's KOMA-Script sources are not installed";
  testing::TestBackend t;
  const fs::path root = t.sandbox.path("scrguide");
  process::RunOptions prepare;
  // The script receives the project folder as its argument and must succeed before that folder is
  // registered.
  prepare.argv = {(testing::source_dir() / "tests/fixtures/realdocs/prepare-koma-script-guide.sh").native(),
                  root.native()};
  auto prepared = process::run(prepare);
  ASSERT_TRUE(prepared.ok() && prepared->success()) << (prepared.ok() ? prepared->err : prepared.error());

  const std::string id = t.ok("project_register", Json{{"root", root.native()}})["id"].get<std::string>();
  auto compiled = service(t, id, "compile_latex", Json{{"mainFile", "scrguide-en.tex"}});
  ASSERT_TRUE(compiled.ok) << compiled.error.dump();
  const std::string pdf = bytes_of(compiled.value);
  const fs::path build = root / ".lumora/build";

  // The labels settled: the last pass asked for no other.
  const std::string log = testing::read_file(build / "scrguide-en.log");
  EXPECT_FALSE(log_requests_rerun(log));
  EXPECT_FALSE(has_real_errors(log));
  const auto written = log.find("Output written on");
  ASSERT_NE(written, std::string::npos);
  // The log says "Output written on name.pdf (512 pages, ...": the search finds " (" after the
  // phrase, 2 skips it, and atoi stops at the space after the number.
  const int pages = std::atoi(log.c_str() + log.find(" (", written) + 2);
  EXPECT_GT(pages, 500);
  const std::string compressed = testing::read_file(build / "scrguide-en.synctex.gz");
  auto text = gunzip_text(compressed);
  ASSERT_TRUE(text.ok());
  std::printf("KOMA-Script guide: %d pages, %zu bytes of SyncTeX text\n", pages, text->size());

  // Every 7th text line and every 7th source line are compared, which keeps the number of queries
  // down for a document of this size.
  const Agreement a = compare_with_the_tool(root, build, "scrguide-en", 7);
  std::printf("KOMA-Script guide: inverse %d/%d inside the clicked line (%.1f %%; tool %.1f %%), "
              "forward %d/%d near the tool's box (%.1f %%)\n",
              a.inverse_ours, a.inverse_points, 100 * a.inverse_rate(), 100 * a.inverse_tool_rate(), a.forward_ours,
              a.forward_lines, 100 * a.forward_rate());
  EXPECT_GT(a.inverse_points, 1000);
  EXPECT_GT(a.forward_lines, 500);
  EXPECT_GE(a.inverse_rate(), 0.95);
  EXPECT_GE(a.forward_rate(), 0.95);

  // The service answers as the index does, and the index as the scans do.
  auto index = index_synctex_gz(compressed);
  ASSERT_TRUE(index.ok());
  const std::vector<TextLine> lines = text_lines(*text);
  // Takes 12 or 13 lines spread over the document. The step would be 0 with fewer than 12 lines;
  // more than 1000 points at every 7th line means there are over 7000.
  for (std::size_t i = 0; i < lines.size(); i += lines.size() / 12) {
    const TextLine& line = lines[i];
    auto scanned = parse_synctex_data(*text, line.page, line.x, line.y);
    auto indexed = synctex_index_edit(**index, line.page, line.x, line.y);
    // Both must answer, since the lines below dereference them.
    ASSERT_TRUE(scanned && indexed);
    EXPECT_EQ(scanned->line, indexed->line);
    EXPECT_EQ(scanned->file, indexed->file);
    auto served = service(t, id, "synctex_edit", Json{{"page", line.page}, {"x", line.x}, {"y", line.y}});
    ASSERT_TRUE(served.ok) << served.error.dump();
    EXPECT_EQ(served.value["line"], indexed->line);
    const std::string served_file = served.value["file"].get<std::string>();
    // The service may name a file relative to the build folder where the index has the full path,
    // or give the index's name unchanged.
    EXPECT_TRUE(normal(indexed->file) == normal(build.native() + "/" + served_file) || indexed->file == served_file)
        << indexed->file << " " << served_file;
  }
  const std::string revision = projects::revision(pdf);
  for (const char* file : {"scrguide-body.tex", "typearea-en.tex", "scrlttr2-en.tex", "tocbasic-en.tex"}) {
    const auto source = testing::read_lines(build / file);
    for (std::uint32_t number = 1; number <= source.size(); number += static_cast<std::uint32_t>(source.size() / 4)) {
      const auto by_index = forward_box(**index, build, root, file, number);
      // Compares the optionals themselves, so finding no box must also be common to both.
      EXPECT_EQ(by_index, forward_box_by_scan(*text, build, root, file, number)) << file << ":" << number;
      auto served = service(t, id, "synctex_view",
                            Json{{"mainFile", "scrguide-en.tex"}, {"filePath", file}, {"line", number},
                                 {"sourceLine", source[number - 1]}, {"pdfRevision", revision}});
      ASSERT_TRUE(served.ok) << served.error.dump();
      // A line with no place in the PDF is a successful answer holding null, not an error, and
      // must be null exactly when the index finds no box.
      EXPECT_EQ(served.value.is_null(), !by_index.has_value()) << file << ":" << number;
      if (by_index) {
        EXPECT_EQ(served.value["page"], by_index->page);
      }
    }
  }

  // The `synctex` command gives the library's answers.
  Reference tool(build / "scrguide-en.pdf");
  for (std::size_t i = 0; i < 3; ++i) {
    // Picks the lines at 1/7, 3/7 and 5/7 of the list, so the three points lie well apart and away
    // from both ends.
    const TextLine& line = lines[lines.size() * (2 * i + 1) / 7];
    char point[96];
    // The command takes the point as page:x:y:file.
    std::snprintf(point, sizeof point, "%u:%.3f:%.3f:scrguide-en.pdf", line.page, line.x, line.y);
    const std::string out = synctex_command({"edit", "-o", point}, build);
    auto library = tool.edit(line.page, line.x, line.y);
    ASSERT_TRUE(library);
    EXPECT_EQ(answer_field(out, "Line"), std::to_string(library->line)) << out;
    // edit() has already normalised the library's name, so the command's raw one needs the same
    // treatment.
    EXPECT_EQ(normal(answer_field(out, "Input")), library->file) << out;
  }
}

}  // namespace
}  // namespace lumora::latex
