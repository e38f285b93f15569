// The SyncTeX readers over text fixtures: boxes, the forward search with its
// staleness checks, the inverse search, and the bounded gzip decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "core/latex/file_io.h"
#include "core/latex/state.h"
#include "core/latex/synctex_cache.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_inverse.h"
#include "core/latex/synctex_parser.h"
#include "core/latex/synctex_records.h"
#include "core/projects/paths.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The factor for magnification 1000 and unit 1, the values in kPreamble. Fixtures hold raw SyncTeX
// integers and expectations multiply them by this. Some fixtures leave out the Magnification and
// Unit lines and are still checked against k, so the parsers' defaults have to agree with it.
const double k = synctex_factor(1000, 1);

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at each position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

using testing::gzip;

// "{base}" is a placeholder: run the text through replace_all with the fixture's folder before
// parsing, or tag 1 names no real file. Both offsets are 0, so an expected coordinate is simply
// the raw value times k.
const std::string kPreamble =
    "SyncTeX Version:1\nInput:1:{base}/main.tex\nOutput:pdf\nMagnification:1000\nUnit:1\nX Offset:0\nY Offset:0\n"
    "Content:\n";

// ---- records ----

TEST(SynctexNode, ReadsTagLineAndScaledPoint) {
  // The numbers after the text are the factor, the X offset and the Y offset. The offset is added
  // after scaling: x is 1 + 2 * 4736286 = 9472573 and y is 3 + 2 * 12098078 = 24196159. The extent
  // after the second colon plays no part here.
  auto node = parse_synctex_node("1,16:4736286,12098078:22609920,655360,0", 2.0, 1.0, 3.0);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->tag, 1u);
  EXPECT_EQ(node->line, 16u);
  EXPECT_DOUBLE_EQ(node->x, 1.0 + 2.0 * 4736286);
  EXPECT_DOUBLE_EQ(node->y, 3.0 + 2.0 * 12098078);
  // A leading plus is accepted even on the unsigned tag and line, and the 7 after the line is a
  // column that is skipped.
  EXPECT_TRUE(parse_synctex_node("+2,+3,7:-5,+6", 1, 0, 0));
  EXPECT_FALSE(parse_synctex_node("1:5,6", 1, 0, 0));      // no line
  EXPECT_FALSE(parse_synctex_node("1,2", 1, 0, 0));        // no point
  EXPECT_FALSE(parse_synctex_node("1,2:5", 1, 0, 0));      // no Y
  EXPECT_FALSE(parse_synctex_node("1,2:5,6,7", 1, 0, 0));  // Y takes the rest
  EXPECT_FALSE(parse_synctex_node("-1,2:5,6", 1, 0, 0));   // tag is unsigned
  EXPECT_FALSE(parse_synctex_node("1,4294967296:5,6", 1, 0, 0));
}

// What the record reader gives, as one line of text: "-" for nothing, else
// tag, line, x, y and the dimensions when read.
std::string record_text(std::string_view record, bool want_dimensions) {
  const auto r = records::read_record(record, want_dimensions);
  if (!r) return "-";
  std::ostringstream out;
  // The point prints through the stream's default format, which gives 9223372036854775807 digit
  // for digit only because the reader keeps x and y as integers. As doubles they would come out
  // rounded in exponent form.
  out << r->tag << ' ' << r->line << ' ' << r->x << ' ' << r->y;
  if (r->has_dimensions)
    for (double d : r->dimensions) {
      // Room for the longest output of the format below: a space, a sign, 17 digits, a decimal
      // point and an exponent such as e+308 make 25 characters, 26 with the terminator.
      char number[32];
      // Seventeen significant digits tell any two doubles apart. The sign is written from signbit,
      // so a negative zero shows as "-0" and the table can tell it from "0".
      std::snprintf(number, sizeof number, " %s%.17g", std::signbit(d) ? "-" : "", std::fabs(d));
      out << number;
    }
  return out.str();
}

TEST(SynctexRecord, TheFormTexWritesAndItsVariantsReadAlike) {
  struct Case {
    const char* record;
    bool dimensions;
    const char* expected;
  };
  const Case cases[] = {
      {"1,16:4736286,12098078:22609920,655360,0", true, "1 16 4736286 12098078 22609920 655360 0"},
      {"1,16:4736286,12098078:22609920,655360,0", false, "1 16 4736286 12098078"},
      {"2,7,3:-5,-6:0,-0,12:and more", true, "2 7 -5 -6 0 -0 12"},  // column and what follows are skipped
      {"2,7,a,b:5,6", true, "2 7 5 6"},
      {"+2,+3:+5,6:1,2,3", true, "2 3 5 6 1 2 3"},
      {"1,2:5,6:1.5,2e1,+3", true, "1 2 5 6 1.5 20 3"},
      {"1,2:5,6:1,2,3,4", true, "1 2 5 6"},          // four values are not a box's extent
      {"1,2:5,6:1,,2,x,3", true, "1 2 5 6 1 2 3"},   // unreadable values are skipped
      {"1,2:5,6:1,2", true, "1 2 5 6"},
      {"1,2:5,6:", true, "1 2 5 6"},
      {"1,2:5,6", true, "1 2 5 6"},
      {"1,2:5,6x", false, "-"},
      {"1,2:5,6:x", false, "1 2 5 6"},
      {"1,2:-,6", true, "-"},
      {"1,2x:5,6", true, "-"},
      {"1,2", true, "-"},
      {"1:5,6", true, "-"},
      {"-1,2:5,6", true, "-"},
      {"1,4294967295:9223372036854775807,-9223372036854775808", true, "1 4294967295 9223372036854775807 -9223372036854775808"},
      {"1,4294967296:5,6", true, "-"},
      {"1,2:9223372036854775808,6", true, "-"},
      {"1,2:5,6:1234567890123456789,0,0", true, "1 2 5 6 1.2345678901234568e+18 0 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_text(c.record, c.dimensions), c.expected) << c.record;
}

// ---- forward parser ----

TEST(SourceBoxesText, ReadsBackAsTheBoxesAndMatchesTheJsonLibrarysLayout) {
  // Fields run file, line, page, x, y, w, h. The values sit where a hand-made writer could part
  // from the JSON library: quotes to escape, the largest 32-bit line, numbers small and large
  // enough for exponent form, and a negative zero.
  std::vector<SourceBox> plain = {
      {"main.tex", 1, 1, 72.0, 100.5, 451.0, -2.25},
      {"chapters/intro \"one\".tex", 4294967295u, 7, 0.0, 1e-5, 1e21, 0.1},
      {"main.tex", 3, 2, -0.0, 12.0, 3.5, 4.0},
  };
  // Values as the SyncTeX factor makes them: no short decimal form.
  std::vector<SourceBox> scaled;
  for (int i = 1; i <= 50; ++i) {
    const double k = synctex_factor(1000, 1) * i * 4736286.0;
    scaled.push_back({"sé/ß.tex", static_cast<std::uint32_t>(i), 1, k, k / 3, k / 7, k * 1.0000001});
  }
  for (const std::vector<SourceBox>* boxes : {&plain, &scaled}) {
    auto text = source_boxes_text(*boxes);
    ASSERT_TRUE(text.ok()) << text.error();
    auto read = parse_source_boxes(*text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, *boxes);  // every double exactly
  }
  // The same boxes go through the JSON library and both texts must agree byte for byte. This also
  // covers what the comparison of values above cannot see, since -0.0 == 0.0 for doubles. The
  // empty list is compared as well, because a writer that loops over boxes can easily lay it out
  // differently.
  OrderedJson array = OrderedJson::array();
  for (const SourceBox& box : plain) array.push_back(box);
  EXPECT_EQ(source_boxes_text(plain).value(), dump_pretty(array).value());
  EXPECT_EQ(source_boxes_text({}).value(), dump_pretty(OrderedJson::array()).value());

  // The byte 0xff occurs nowhere in valid UTF-8, so the file name cannot be written as JSON text
  // and the writer has to return an error.
  auto bad = source_boxes_text({{std::string("bad\xff.tex"), 1, 1, 0, 0, 0, 0}});
  EXPECT_FALSE(bad.ok());  // as saving the JSON value fails
}

TEST(ForwardParser, BoxesPointsAndTheirEnclosingBox) {
  Sandbox sandbox;
  const fs::path base = sandbox.make_dir("base");
  sandbox.write_file("base/main.tex", "");
  const std::string text = replace_all(kPreamble, "{base}", base.native()) +
                           "{1\n"
                           "[1,1:0,0:100,100,0\n"
                           "(1,3:1000,2000:300,40,10\n"
                           "h1,4:1100,2000:50,4,0\n"
                           "x1,5:1200,2000\n"
                           "k1,5:1300,2000:20\n"
                           ")\n"
                           "]\n"
                           "}1\n"
                           "(1,9:5,5:5,5,5\n";  // outside any page: ignored
  const std::vector<SourceBox> boxes = forward_synctex(text, base);
  const std::vector<SourceBox> expected = {
      {"main.tex", 3, 1, 1000 * k, 2000 * k - 40 * k, 300 * k, 40 * k + 10 * k},
      {"main.tex", 4, 1, 1100 * k, 2000 * k - 4 * k, 50 * k, 4 * k + 0 * k},
      // Both points of line 5 copy the enclosing box: one box.
      {"main.tex", 5, 1, 1000 * k, 2000 * k - 40 * k, 300 * k, 40 * k + 10 * k},
  };
  EXPECT_EQ(boxes, expected);
}

TEST(ForwardParser, ZeroWidthBoxDropsItsPointsButStillCloses) {
  Sandbox sandbox;
  const fs::path base = sandbox.make_dir("base");
  sandbox.write_file("base/main.tex", "");
  const std::string text = replace_all(kPreamble, "{base}", base.native()) +
                           "{2\n"
                           "(1,3:1000,2000:300,40,10\n"
                           "(1,6:0,0:0,100,0\n"
                           "x1,7:1,1\n"
                           ")\n"
                           "x1,8:1,1\n"
                           ")\n"
                           "x1,9:1,1\n"
                           "}2\n";
  const std::vector<SourceBox> boxes = forward_synctex(text, base);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].line, 3u);
  EXPECT_EQ(boxes[1].line, 8u);  // attached to the outer box once the empty one closed
  EXPECT_EQ(boxes[1].page, 2u);
  EXPECT_DOUBLE_EQ(boxes[1].x, boxes[0].x);
}

TEST(ForwardParser, OffsetsAreScaledAndInputsMustLieUnderTheBase) {
  Sandbox sandbox;
  const fs::path base = sandbox.make_dir("base");
  sandbox.write_file("base/main.tex", "");
  sandbox.write_file("base/chapters/a.tex", "");
  sandbox.write_file("outside.tex", "");
  // Tag 1 has a "/./" that must vanish from the result and tag 2 is relative to the base. Tag 3
  // exists but lies outside the base, tag 4 lies inside but does not exist, and "x" is no tag
  // number. So the records h3 and h4 give no box, and two remain.
  const std::string text = "Input:1:" + base.native() + "/./main.tex\n"
                           "Input:2:chapters/a.tex\n"
                           "Input:3:" + sandbox.path("outside.tex").native() + "\n"
                           "Input:4:" + base.native() + "/missing.tex\n"
                           "Input:x:" + base.native() + "/main.tex\n"
                           "X Offset:10\nContent:\n{1\n"
                           "h1,1:0,100:10,10,0\nh2,2:0,100:10,10,0\nh3,3:0,100:10,10,0\nh4,4:0,100:10,10,0\n}1\n";
  const std::vector<SourceBox> boxes = forward_synctex(text, base);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].file, "main.tex");
  // The record's own x is 0, so this is the offset alone, and it is multiplied by the factor here.
  // The inverse parser adds the same header value unscaled, so the two must not share a formula.
  EXPECT_DOUBLE_EQ(boxes[0].x, 10 * k);
  EXPECT_EQ(boxes[1].file, "chapters/a.tex");
}

TEST(ForwardParser, MatchingViewEqualsTheFullParseFiltered) {
  Sandbox sandbox;
  const fs::path base = sandbox.make_dir("base");
  sandbox.write_file("base/main.tex", "");
  sandbox.write_file("base/b.tex", "");
  std::string text = replace_all(kPreamble, "{base}", base.native()) + "Input:2:" + base.native() + "/b.tex\n";
  for (int page = 1; page <= 3; ++page) {
    text += "{" + std::to_string(page) + "\n";
    for (int line = 1; line <= 6; ++line) {
      const std::string tag = line % 2 ? "1" : "2";
      text += "(" + tag + "," + std::to_string(line) + ":" + std::to_string(line * 100) + "," +
              std::to_string(page * 50) + ":30,8,2\n";
      text += "x1," + std::to_string(line + 1) + ":0,0\n)\n";
    }
    text += "}" + std::to_string(page) + "\n";
  }
  std::vector<SourceBox> filtered;
  for (const SourceBox& box : forward_synctex(text, base))
    if (box.file == "main.tex" && box.line >= 2 && box.line <= 4) filtered.push_back(box);
  // Two empty lists would compare equal below and prove nothing.
  EXPECT_FALSE(filtered.empty());
  EXPECT_EQ(forward_synctex_matching(text, base, "main.tex", 2, 4), filtered);
}

// ---- forward search ----

class ForwardSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = sandbox.make_dir("project");
    sandbox.write_file("project/main.tex", "line one\n  \\section{Two}\t\nthree\n\nfive\nsix\n");
    pdf = "%PDF-1.5 test document";
    sandbox.write_file("project/main.pdf", pdf);
  }

  void write_synctex(const std::string& content_lines) {
    sandbox.write_file("project/main.synctex",
                       replace_all(kPreamble, "{base}", root.native()) + content_lines);
  }

  // Passes the revision of the very bytes SetUp wrote as main.pdf, so the PDF check passes and the
  // line's text or the SyncTeX data decides. An error means the search failed; an ok result
  // without a value means there is nothing to show.
  Result<std::optional<SourceBox>> view(std::uint32_t line, std::string source_line) {
    return synctex_view(root, "main.tex", "main.tex", line, source_line, projects::revision(pdf));
  }

  Sandbox sandbox;
  fs::path root;
  std::string pdf;
};

TEST_F(ForwardSearch, FindsTheBoxOfTheLine) {
  write_synctex("{1\nh1,2:100,200:50,10,2\n}1\n");
  auto box = view(2, "\\section{Two}");
  ASSERT_TRUE(box.ok()) << box.error();
  ASSERT_TRUE(box->has_value());
  EXPECT_EQ(**box, (SourceBox{"main.tex", 2, 1, 100 * k, 200 * k - 10 * k, 50 * k, 10 * k + 2 * k}));
}

// These four cases are ordinary answers and not failures, hence ok() with no value: the viewer
// shows another PDF, the editor's line differs from the file's, the line number lies past the end
// of the file, or there is no SyncTeX file.
TEST_F(ForwardSearch, StalePdfChangedLineOrMissingDataGiveNothing) {
  write_synctex("{1\nh1,2:100,200:50,10,2\n}1\n");
  auto stale = synctex_view(root, "main.tex", "main.tex", 2, "\\section{Two}", projects::revision("other pdf"));
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(stale->has_value());
  auto edited = view(2, "\\section{Three}");
  ASSERT_TRUE(edited.ok());
  EXPECT_FALSE(edited->has_value());
  auto beyond = view(40, "");
  ASSERT_TRUE(beyond.ok());
  EXPECT_FALSE(beyond->has_value());
  fs::remove(root / "main.synctex");
  auto none = view(2, "\\section{Two}");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(ForwardSearch, BlankLinesMatchAndALineWithoutRecordsTakesTheNearestRecordedOne) {
  write_synctex("{1\nh1,5:100,200:50,10,2\n}1\n");
  auto blank = view(4, "   ");
  ASSERT_TRUE(blank.ok());
  ASSERT_TRUE(blank->has_value());
  EXPECT_EQ((*blank)->line, 5u);
  auto three_up = view(2, "\\section{Two}");
  ASSERT_TRUE(three_up.ok());
  ASSERT_TRUE(three_up->has_value());
  EXPECT_EQ((*three_up)->line, 5u);
  auto below = view(6, "six");
  ASSERT_TRUE(below.ok());
  ASSERT_TRUE(below->has_value());
  EXPECT_EQ((*below)->line, 5u);
}

TEST_F(ForwardSearch, TheNearestRecordedLineIsLookedForWithinTheSearchLines) {
  std::string source;
  for (int i = 1; i <= 400; ++i) source += "line " + std::to_string(i) + "\n";
  sandbox.write_file("project/main.tex", source);
  const std::uint32_t n = kForwardSearchLines;
  // Lines 200 - n/2 and 200 + n/2 have boxes, on pages 1 and 2.
  write_synctex("{1\nh1," + std::to_string(200 - n / 2) + ":100,200:50,10,2\n}1\n{2\nh1," +
                std::to_string(200 + n / 2) + ":100,200:50,10,2\n}2\n");
  struct Case {
    std::uint32_t line;
    std::uint32_t page;  // 0: nothing
  };
  for (const Case& c : {Case{200, 2},  // equally far: the following line
                        Case{199, 1}, Case{201, 2}, Case{200 - n / 2 - n, 1}, Case{200 - n / 2 - n - 1, 0},
                        Case{200 + n / 2 + n, 2}, Case{200 + n / 2 + n + 1, 0}}) {
    auto box = view(c.line, "line " + std::to_string(c.line));
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(box->has_value() ? (*box)->page : 0u, c.page) << c.line;
  }
}

TEST_F(ForwardSearch, ThePackingOfAParagraphIsNotTheLinesOwnText) {
  // A paragraph of lines 2 and 3 ended by a \par on line 4 (an environment's
  // \begin): both text lines carry line 4 on their own record and on the
  // point that opens them, and the last one the kern and glue that fill it.
  // Line 4 then has no text of its own and answers with line 5's box; line
  // 3 answers with the text line holding most of its records.
  write_synctex("{1\n[1,1:0,0:500,500,0\n"
                "(1,4:100,100:400,10,2\nx1,4:110,100\nx1,2:150,100\ng1,2:200,100\nx1,3:300,100\n)\n"
                "(1,4:100,120:400,10,2\nx1,4:110,120\nx1,3:150,120\ng1,3:200,120\nx1,3:250,120\n"
                "k1,4:500,120:100\ng1,4:500,120\n)\n"
                "(1,5:100,200:400,30,2\n$1,5:150,200\n)\n]\n}1\n");
  auto environment = view(4, "");
  ASSERT_TRUE(environment.ok());
  ASSERT_TRUE(environment->has_value());
  EXPECT_EQ((*environment)->line, 5u);
  auto text = view(3, "three");
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(text->has_value());
  EXPECT_EQ((*text)->line, 3u);
  EXPECT_DOUBLE_EQ((*text)->y, 120 * k - 10 * k);
}

TEST_F(ForwardSearch, TheEmptyLineAfterTheLastLineFeedCounts) {
  write_synctex("{1\nh1,7:100,200:50,10,2\n}1\n");
  auto last = view(7, "");
  ASSERT_TRUE(last.ok());
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->line, 7u);
  auto beyond = view(8, "");
  ASSERT_TRUE(beyond.ok());
  EXPECT_FALSE(beyond->has_value());
}

TEST_F(ForwardSearch, NearestLineThenLowestPageThenTopmost) {
  write_synctex("{1\nh1,3:0,900:50,10,0\n}1\n{2\nh1,2:0,800:50,10,0\nh1,2:0,300:50,10,0\n}2\n"
                "{3\nh1,2:0,100:50,10,0\n}3\n");
  auto box = view(2, "\\section{Two}");
  ASSERT_TRUE(box.ok());
  ASSERT_TRUE(box->has_value());
  EXPECT_EQ((*box)->page, 2u);
  EXPECT_DOUBLE_EQ((*box)->y, 300 * k - 10 * k);
}

TEST_F(ForwardSearch, TheBoxSpansTheWholeTypesetLineOfTheSourceLine) {
  // A heading whose number and title are boxes of their own, a footnote of
  // the same source line at the foot of the page, a piece of it far along the
  // heading's line (other text between, as where source lines mix), and a
  // box of several lines that reaches up into the heading's.
  write_synctex(
      "{1\nh1,2:100,200:10,10,2\nh1,2:130,200:200,12,3\nh1,2:100,700:300,8,2\nh1,2:500,200:40,10,2\n"
      "h1,2:90,260:400,60,2\n}1\n");
  auto box = view(2, "\\section{Two}");
  ASSERT_TRUE(box.ok());
  ASSERT_TRUE(box->has_value());
  // The number covers x 100 to 110 and the title 130 to 330, which gives x 100 and width 230. The
  // top is 200 - 12 = 188 and the bottom 200 + 3 = 203, so the height is 15. The piece at 500
  // starts 170 after the title ends and stays out. The edges are joined by sums and differences of
  // doubles, hence a tolerance.
  EXPECT_NEAR((*box)->x, 100 * k, 1e-9);
  EXPECT_NEAR((*box)->w, 230 * k, 1e-9);
  EXPECT_NEAR((*box)->y, 200 * k - 12 * k, 1e-9);
  EXPECT_NEAR((*box)->h, 15 * k, 1e-9);
}

// The two files differ in page, so page 7 shows which one was read. A damaged .gz is reported with
// zlib's message instead of falling back to the plain file beside it, which might belong to
// another build.
TEST_F(ForwardSearch, CompressedDataWinsOverPlain) {
  write_synctex("{1\nh1,2:100,200:50,10,2\n}1\n");
  sandbox.write_file("project/main.synctex.gz",
                     gzip(replace_all(kPreamble, "{base}", root.native()) + "{7\nh1,2:1,1:5,1,0\n}7\n"));
  auto box = view(2, "\\section{Two}");
  ASSERT_TRUE(box.ok());
  ASSERT_TRUE(box->has_value());
  EXPECT_EQ((*box)->page, 7u);
  sandbox.write_file("project/main.synctex.gz", "not gzip at all");
  auto corrupt = view(2, "\\section{Two}");
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(), "incorrect header check");
}

TEST_F(ForwardSearch, BuildFolderPdfIsComparedWithTheBuildCopy) {
  fs::remove(root / "main.pdf");
  const fs::path build = root / ".lumora/build";
  sandbox.write_file("project/.lumora/build/main.tex", "compiled one\ncompiled two\n");
  sandbox.write_file("project/.lumora/build/main.pdf", pdf);
  sandbox.write_file("project/.lumora/build/main.synctex",
                     "Input:1:" + build.native() + "/./main.tex\nContent:\n{1\nh1,2:100,200:50,10,2\n}1\n");
  auto box = view(2, "compiled two");
  ASSERT_TRUE(box.ok()) << box.error();
  ASSERT_TRUE(box->has_value());
  EXPECT_EQ((*box)->file, "main.tex");
  auto project_text = view(2, "\\section{Two}");
  ASSERT_TRUE(project_text.ok());
  EXPECT_FALSE(project_text->has_value());
}

// ---- inverse parser and search ----

TEST(InverseParser, NearestRecordFirstOnTiesAndOnlyOnThePage) {
  const std::string text = "Input:1:/p/./a.tex\nInput:2:/p/b.tex\nX Offset:10\nContent:\n"
                           "{1\nx1,1:0,0\n}1\n"
                           "{2\n$2,5:0,100\nx1,7:200,100\n[1,8:5000,5000:1,1,1\n}2\n";
  // The query lies at y 100 and halfway between x 0 and x 200, so both points are 100 units away.
  // The "[" at 5000 is too far off to matter.
  const double mid = 100 * k;
  // Equal distance to (0,100) and (200,100): the earlier record wins.
  auto tie = parse_synctex_data(text, 2, 10 + mid, mid);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->file, "/p/b.tex");
  EXPECT_EQ(tie->line, 5u);
  EXPECT_EQ(tie->column, 0u);
  // Offsets are added unscaled.
  auto right = parse_synctex_data(text, 2, 10 + 200 * k, mid);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->line, 7u);
  EXPECT_FALSE(parse_synctex_data(text, 0, 0, 0));
  EXPECT_FALSE(parse_synctex_data(text, 3, 0, 0));
}

TEST(InverseParser, InputsDeclaredWhileTypesettingResolve) {
  // pdflatex declares \include'd files after "Content:".
  const std::string text = "Input:1:/p/./main.tex\nContent:\n{1\nx1,1:0,0\n}1\nInput:7:/p/./ch1.tex\n{2\nx7,3:0,0\n}2\n"
                           "Postamble:\nInput:8:/p/late.tex\n{3\nx8,1:0,0\n}3\n";
  auto chapter = parse_synctex_data(text, 2, 0, 0);
  ASSERT_TRUE(chapter);
  EXPECT_EQ(chapter->file, "/p/./ch1.tex");
  EXPECT_FALSE(parse_synctex_data(text, 3, 0, 0));  // nothing is read after the postamble
}

// Two text lines A (baseline 100) and B (baseline 112) of a paragraph, in
// points times 65536: B holds a nested box C and a void box D.
std::string two_line_page() {
  // Turns points into the scaled integers of a SyncTeX file, 65536 to the point, dropping any
  // fraction. `rec` builds "head:x,y" on it, and `box` appends width, height and depth.
  auto u = [](double v) { return std::to_string(static_cast<long long>(v * 65536)); };
  auto rec = [&](const std::string& head, double x, double y) { return head + ":" + u(x) + "," + u(y); };
  auto box = [&](const std::string& head, double x, double y, double w, double h, double d) {
    return rec(head, x, y) + ":" + u(w) + "," + u(h) + "," + u(d);
  };
  // With height 8 and depth 2, A covers y 92 to 102 and B 104 to 114. C lies in B from x 150 to
  // 190 and D from 280 to 290. The outer "[" spans the page but is no text line, so a point inside
  // it alone counts as outside every box.
  return "Input:1:/p/main.tex\nContent:\n{1\n" + box("[1,1", 0, 200, 300, 200, 0) + "\n" +
         box("(1,5", 0, 100, 300, 8, 2) + "\n" + rec("x1,3", 0, 100) + "\n" + rec("x1,4", 250, 100) + "\n)\n" +
         box("(1,8", 0, 112, 300, 8, 2) + "\n" + rec("x1,7", 0, 112) + "\n" + box("(1,9", 150, 112, 40, 8, 2) + "\n" +
         rec("x1,9", 160, 112) + "\n)\n" + box("h1,11", 280, 112, 10, 8, 2) + "\n)\n]\n}1\n";
}

TEST(InverseParser, TheInnermostTextLineHoldingThePointAnswers) {
  const std::string text = two_line_page();
  const double p = 65536 * k;  // one point of the fixture, in PDF points
  struct Case {
    const char* what;
    double x, y;
    std::uint32_t line;
  };
  for (const Case& c : {
           // Just inside B, a hair below A's record at (250, 100): B's own
           // records answer, the nearest of them the void box D's.
           Case{"inside B, near A", 250, 104.5, 11},
           Case{"inside nested C", 165, 108, 9},
           Case{"inside void D: its own record", 285, 108, 11},
           Case{"inside A, equally far from its two records: the earlier", 125, 97, 3},
           // Outside every box: the nearest record of the page; B's "(" and
           // its first point are equally near, and the earlier wins.
           Case{"below every box", 0, 130, 8},
       }) {
    auto answer = parse_synctex_data(text, 1, c.x * p, c.y * p);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->line, c.line) << c.what;
    EXPECT_EQ(answer->file, "/p/main.tex") << c.what;
  }
}

TEST(InverseParser, BoxesWithoutExtentOrCloseHoldNothing) {
  // A "(" of zero width holds no point; an unclosed box ends with its page;
  // a ")" without a "(" is ignored.
  const std::string text = "Input:1:/p/a.tex\nContent:\n{1\n)\n(1,1:0,0:0,10,10\nx1,2:0,0\n)\n"
                           "(1,3:0,100:100,10,10\nx1,4:100,100\n}1\n{2\nx1,5:0,0\n}2\n";
  auto on_zero_width = parse_synctex_data(text, 1, 0, 0);
  ASSERT_TRUE(on_zero_width);
  EXPECT_EQ(on_zero_width->line, 1u);  // the nearest record: the box's own anchor
  auto in_unclosed = parse_synctex_data(text, 1, 1 * k, 95 * k);
  ASSERT_TRUE(in_unclosed);
  // The box's own anchor at (0, 100) is about 5 units away and x1,4 is 99, but within a box its
  // contents answer before its anchor. The box gets this far without a ")", because the end of the
  // page closes it.
  EXPECT_EQ(in_unclosed->line, 4u);
  EXPECT_EQ(parse_synctex_data(text, 2, 1000, 1000)->line, 5u);

  // Two sibling boxes overlapping at the point: the first one holds it.
  const std::string overlapping = "Input:1:/p/a.tex\nContent:\n{1\n(1,1:0,100:100,10,10\nx1,2:0,100\n)\n"
                                  "(1,3:50,100:100,10,10\nx1,4:60,100\n)\n}1\n";
  EXPECT_EQ(parse_synctex_data(overlapping, 1, 70 * k, 100 * k)->line, 2u);
}

// Walks through the failures in the order a search meets them: no build recorded for the project,
// no SyncTeX file in the build's folder, a file that cannot be decompressed, and a record whose
// tag has no Input line. Clearing the builds leads back to the first error although the file is
// still on disk.
TEST(InverseSearch, NeedsABuildRecordAndSynctexData) {
  Sandbox sandbox;
  LatexCompilerState state;
  auto none = synctex_edit(state, "/no/project", 1, 0, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoBuildFound);
  ASSERT_TRUE(record_build(state, "/no/project", BuildInfo{sandbox.root(), "main"}).ok());
  auto missing = synctex_edit(state, "/no/project", 1, 0, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kNoSynctexData);
  sandbox.write_file("main.synctex.gz", "garbage");
  auto corrupt = synctex_edit(state, "/no/project", 1, 0, 0);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(), std::string(kFailedToDecompress) + "incorrect header check");
  sandbox.write_file("main.synctex.gz", gzip("Content:\n{1\nx1,1:0,0\n}1\n"));
  auto unresolved = synctex_edit(state, "/no/project", 1, 0, 0);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(), kCouldNotResolve);
  cleanup_all_builds(state);
  EXPECT_EQ(synctex_edit(state, "/no/project", 1, 0, 0).error(), kNoBuildFound);
}

TEST(InverseSearch, FilesAreMadeRelativeToTheBuildFolder) {
  Sandbox sandbox;
  LatexCompilerState state;
  const std::string dir = sandbox.root().native();
  ASSERT_TRUE(record_build(state, "root", BuildInfo{sandbox.root(), "main"}).ok());
  // The three records stand for the three kinds of path. One under the build folder loses that
  // prefix and the "/./", a relative one loses its "./", and one outside stays absolute. They sit
  // 1000 units apart, so each query lands exactly on one of them.
  sandbox.write_file("main.synctex", "Input:1:" + dir + "/./chapters/a.tex\nInput:2:./main.tex\nInput:3:/elsewhere/x.tex\n"
                                     "Content:\n{1\nx1,4:0,0\nx2,5:1000,0\nx3,6:0,1000\n}1\n");
  struct Case {
    double x, y;
    std::string file;
    std::uint32_t line;
  };
  for (const Case& c : {Case{0, 0, "chapters/a.tex", 4}, Case{1000 * k, 0, "main.tex", 5},
                        Case{0, 1000 * k, "/elsewhere/x.tex", 6}}) {
    auto result = synctex_edit(state, "root", 1, c.x, c.y);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->file, c.file);
    EXPECT_EQ(result->line, c.line);
  }
  EXPECT_EQ(synctex_result_value(SynctexResult{"a.tex", 3, 0}).dump(), R"({"column":0,"file":"a.tex","line":3})");
}

// ---- the cache of indexes ----

// A one-record SyncTeX text whose record names `line`.
std::string one_record(std::uint32_t line) {
  return "Input:1:/p/a.tex\nContent:\n{1\nx1," + std::to_string(line) + ":0,0\n}1\n";
}

// Gives 0 when nothing answers, a line none of the fixtures use, so a failed search shows up as a
// mismatch. The index must not be null.
std::uint32_t line_at_origin(const SynctexCache::Index& index) {
  auto answer = synctex_index_edit(*index, 1, 0, 0);
  return answer ? answer->line : 0;
}

TEST(SynctexCacheTest, ReusesAnUnchangedFileAndRereadsAReplacedOne) {
  Sandbox sandbox;
  SynctexCache cache;
  const fs::path file = sandbox.write_file("main.synctex.gz", gzip(one_record(11)));
  auto first = cache.load(file, true);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(line_at_origin(*first), 11u);
  auto again = cache.load(file, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());  // the same index, not built again

  // The engine writes a new file and renames it over the old one.
  sandbox.write_file("next.synctex.gz", gzip(one_record(22)));
  fs::rename(sandbox.path("next.synctex.gz"), file);
  auto replaced = cache.load(file, true);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(line_at_origin(*replaced), 22u);

  // Rewritten in place with the same size at once: the bytes tell.
  sandbox.write_file("main.synctex.gz", gzip(one_record(23)));
  // A cache that trusted size and modification time could miss this, as 22 and 23 have the same
  // length and the rewrite may fall within one tick of the file clock. The content has to be
  // compared.
  EXPECT_EQ(line_at_origin(*cache.load(file, true)), 23u);

  // A plain file is indexed too.
  const fs::path plain = sandbox.write_file("main.synctex", one_record(31));
  EXPECT_EQ(line_at_origin(*cache.load(plain, false)), 31u);

  cache.clear();
  auto rebuilt = cache.load(file, true);
  ASSERT_TRUE(rebuilt.ok());
  // `first` still holds the old index, so its memory cannot be reused and a different address
  // proves that a new one was built.
  EXPECT_NE(rebuilt->get(), first->get());
  EXPECT_EQ(line_at_origin(*rebuilt), 23u);
}

TEST(SynctexCacheTest, AFileIsComparedPieceByPiece) {
  Sandbox sandbox;
  const std::string big(300 * 1024, 'a');  // several pieces
  const fs::path file = sandbox.write_file("data", big);
  EXPECT_TRUE(file_holds(file, big));
  std::string changed = big;
  // The change sits 200 KiB in, past the first pieces, so a comparison that stops early would miss
  // it. The two checks after it differ from the file in length alone.
  changed[200 * 1024] = 'b';
  EXPECT_FALSE(file_holds(file, changed));
  EXPECT_FALSE(file_holds(file, big + "a"));
  EXPECT_FALSE(file_holds(file, big.substr(1)));
  // A path that cannot be read as a file must not pass for an empty one, even when compared with
  // empty text.
  EXPECT_FALSE(file_holds(sandbox.path("missing"), ""));
  EXPECT_FALSE(file_holds(sandbox.make_dir("folder"), ""));
}

TEST(SynctexCacheTest, SearchesArrivingTogetherShareOneIndex) {
  Sandbox sandbox;
  std::string text = "Input:1:/p/a.tex\nContent:\n";
  for (int page = 1; page <= 400; ++page)
    text += "{" + std::to_string(page) + "\n(1,1:0,0:100,10,0\nx1,2:5,0\n)\n}" + std::to_string(page) + "\n";
  const fs::path file = sandbox.write_file("main.synctex.gz", gzip(text));
  for (int round = 0; round < 20; ++round) {
    // A fresh cache for each round, because once an index is stored the threads would agree
    // without having raced. Each thread writes its own element of `seen`, which is never resized,
    // and the results are read after the joins, so the test needs no lock.
    SynctexCache cache;
    std::vector<SynctexCache::Index> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = cache.load(file, true).value(); });
    for (auto& thread : threads) thread.join();
    for (const auto& index : seen) EXPECT_EQ(index.get(), seen[0].get());
  }
}

// Callers use `failure` to choose between messages. Bytes that do not decompress are a decode
// failure, while a missing file or a plain one that is not UTF-8 counts as a read failure. A later
// success sets it back to none, so the same variable can be passed again.
TEST(SynctexCacheTest, TellsReadingFromDecodingFailures) {
  Sandbox sandbox;
  SynctexCache cache;
  SynctexCache::Failure failure{};
  EXPECT_FALSE(cache.load(sandbox.path("missing.gz"), true, &failure).ok());
  EXPECT_EQ(failure, SynctexCache::Failure::read);
  sandbox.write_file("bad.gz", "not gzip");
  EXPECT_FALSE(cache.load(sandbox.path("bad.gz"), true, &failure).ok());
  EXPECT_EQ(failure, SynctexCache::Failure::decode);
  sandbox.write_file("plain.synctex", "\xff");
  auto plain = cache.load(sandbox.path("plain.synctex"), false, &failure);
  EXPECT_EQ(plain.error(), kNotUtf8);
  EXPECT_EQ(failure, SynctexCache::Failure::read);
  // A failure is not kept: the mended file is read again.
  sandbox.write_file("bad.gz", gzip(one_record(5)));
  auto mended = cache.load(sandbox.path("bad.gz"), true, &failure);
  ASSERT_TRUE(mended.ok()) << mended.error();
  EXPECT_EQ(failure, SynctexCache::Failure::none);
  EXPECT_EQ(line_at_origin(*mended), 5u);
}

// ---- gzip and JSON ----

TEST(Gunzip, BoundsCorruptionAndEncoding) {
  EXPECT_EQ(gunzip_text(gzip("hello synctex")).value(), "hello synctex");
  // The limit applies to the decompressed size and is inclusive: 5000 bytes against 4096 fail,
  // exactly 4096 pass. The compressed input is far smaller in both cases, so checking its size
  // would not do.
  auto capped = gunzip_text(gzip(std::string(5000, 'a')), 4096);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), kSynctexTooLarge);
  EXPECT_EQ(gunzip_text(gzip(std::string(4096, 'a')), 4096).value().size(), 4096u);
  std::string truncated = gzip(std::string(10000, 'x'));
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(gunzip_text(truncated).error(), "unexpected end of file");
  EXPECT_EQ(gunzip_text(gzip("\xff\xfe")).error(), kNotUtf8);
}

TEST(Gunzip, LinesArriveInPiecesEndingAtLineFeedsWithTheSameFailures) {
  // Over a megabyte of short lines, one line longer than the decoder's piece,
  // and a last line without a line feed.
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "x1," + std::to_string(i) + ":100,200\n";
  text += std::string(3 << 20, 'a') + "\n" + "tail";
  std::vector<std::string> pieces;
  ASSERT_TRUE(gunzip_lines(gzip(text), kMaxSynctexBytes, [&](std::string_view p) { pieces.emplace_back(p); }).ok());
  // With a single piece the check of the line feeds below would be skipped and the test would
  // prove little.
  ASSERT_GT(pieces.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(pieces[i].back(), '\n') << i;
    }
    joined += pieces[i];
  }
  EXPECT_EQ(joined, text);

  std::string truncated = gzip(text);
  truncated.resize(truncated.size() / 2);
  for (const std::string& bad : {truncated, gzip(text + "\xff"), std::string("not gzip"), gzip(text)}) {
    // Just the intact last entry gets a limit, one byte short of its text, so that it fails for
    // size. The others fail by themselves under the normal limit: cut off, a bad byte at the very
    // end, and no gzip header. Reading in pieces must report the same error as reading whole.
    const std::size_t limit = bad.size() > 100 && bad == gzip(text) ? text.size() - 1 : kMaxSynctexBytes;
    auto whole = gunzip_text(bad, limit);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(gunzip_lines(bad, limit, [](std::string_view) {}).error(), whole.error());
  }
}

// OrderedJson keeps the order of insertion, which is the order in saved files, while Json sorts
// its keys. Reading takes an array by position or an object in any order, ignores unknown keys,
// and names the first missing field in declared order: with just `file` given, that is `line`.
TEST(SourceBoxJson, DeclaredOrderInFilesAlphabeticalAsResults) {
  const SourceBox box{"a.tex", 3, 2, 1.5, 2.5, 3.5, 4.5};
  EXPECT_EQ(OrderedJson(box).dump(), R"({"file":"a.tex","line":3,"page":2,"x":1.5,"y":2.5,"w":3.5,"h":4.5})");
  EXPECT_EQ(source_box_value(box).dump(), R"({"file":"a.tex","h":4.5,"line":3,"page":2,"w":3.5,"x":1.5,"y":2.5})");
  EXPECT_EQ(source_box_from_json(Json::parse(R"(["a.tex",3,2,1.5,2.5,3.5,4.5])")).value(), box);
  EXPECT_EQ(source_box_from_json(Json::parse(R"({"h":4.5,"w":3.5,"extra":1,"y":2.5,"x":1.5,"page":2,"line":3,"file":"a.tex"})"))
                .value(),
            box);
  EXPECT_EQ(source_box_from_json(Json::parse(R"({"file":"a.tex"})")).error(), "missing field `line`");
  auto list = parse_source_boxes(R"([{"file":"a","line":1,"page":1,"x":0,"y":0,"w":1,"h":1}])");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_FALSE(parse_source_boxes("{").ok());
}

}  // namespace
}  // namespace lumora::latex
