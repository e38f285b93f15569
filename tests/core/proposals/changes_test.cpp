// Change entries, both flavours, as one table.
#include <gtest/gtest.h>

#include "core/proposals/changes.h"

namespace lumora::proposals {
namespace {

TEST(ChangeEntries, OneEntryPerChangedPathInByteOrder) {
  const std::string nul_text("a\0b", 3);
  const std::string not_utf8("\xff\xfe", 2);
  const FileMap before{{"same.tex", "x"},  {"deleted.tex", "gone"}, {"modified.tex", "old"},
                       {"image.png", "t"}, {"nul.tex", nul_text},   {"ch2.tex", "c"}};
  const FileMap after{{"same.tex", "x"},       {"added.tex", ""},     {"modified.tex", "new"},
                      {"image.png", not_utf8}, {"nul.tex", "plain"},  {"ch/x.tex", "x"},
                      {"ch2.tex", "c2"},       {"Upper.tex", "u"}};
  const Json proposal = proposal_change_entries(before, after);
  const Json review = review_change_entries(before, after);

  // A proposal listing never carries the text of a binary change: its
  // contents are null where the legacy review's are not.
  struct Row {
    std::string path, kind;
    Json old_content, new_content;
    bool proposal_binary, review_binary;
    bool proposal_text = true;
  };
  const std::vector<Row> rows = {
      {"Upper.tex", "added", nullptr, "u", false, false},
      {"added.tex", "added", nullptr, "", false, false},
      {"ch/x.tex", "added", nullptr, "x", false, false},  // '/' sorts before the digits
      {"ch2.tex", "modified", "c", "c2", false, false},
      {"deleted.tex", "deleted", "gone", nullptr, false, false},
      {"image.png", "modified", "t", nullptr, true, true, false},
      {"modified.tex", "modified", "old", "new", false, false},
      {"nul.tex", "modified", nul_text, "plain", true, false, false},  // a NUL byte is binary to proposals only
  };
  ASSERT_EQ(proposal.size(), rows.size()) << proposal.dump();
  ASSERT_EQ(review.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    for (const Json* list : {&proposal, &review}) {
      const Json& entry = (*list)[i];
      EXPECT_EQ(entry["path"], rows[i].path);
      EXPECT_EQ(entry["kind"], rows[i].kind);
    }
    EXPECT_EQ(review[i]["oldContent"], rows[i].old_content);
    EXPECT_EQ(review[i]["newContent"], rows[i].new_content);
    EXPECT_EQ(proposal[i]["oldContent"], rows[i].proposal_text ? rows[i].old_content : Json(nullptr));
    EXPECT_EQ(proposal[i]["newContent"], rows[i].proposal_text ? rows[i].new_content : Json(nullptr));
    EXPECT_EQ(proposal[i]["binary"], rows[i].proposal_binary);
    EXPECT_EQ(review[i]["binary"], rows[i].review_binary);
    EXPECT_EQ(proposal[i]["large"], false);
  }
  EXPECT_EQ(proposal[0].dump(),
            R"({"binary":false,"kind":"added","large":false,"newContent":"u","newSize":1,"oldContent":null,"oldSize":null,"path":"Upper.tex"})");
  EXPECT_EQ(review[0].dump(), R"({"binary":false,"kind":"added","newContent":"u","oldContent":null,"path":"Upper.tex"})");
  EXPECT_EQ(proposal_change_entries(before, before), Json::array());
}

// A proposal with a 100 MB file of zeros was listed as 629 MB of escaped
// text (each zero became "\u0000"): a binary or large change is summarised
// by its sizes, and the page reads it on demand.
TEST(ChangeEntries, LargeAndBinaryChangesCarryTheirSizesAlone) {
  const std::string zeros(2 * kInlineChangeBytes, '\0');
  const std::string large_text(kInlineChangeBytes + 1, 'a');
  const std::string at_limit(kInlineChangeBytes, 'b');
  const FileMap before{{"grown.tex", "small"}, {"limit.tex", "x"}};
  const FileMap after{{"data.bin", zeros}, {"grown.tex", large_text}, {"limit.tex", at_limit}};
  const Json listed = proposal_change_entries(before, after);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_LT(listed.dump().size(), 1000u + at_limit.size());

  EXPECT_EQ(listed[0].dump(),
            R"({"binary":true,"kind":"added","large":true,"newContent":null,"newSize":2097152,"oldContent":null,"oldSize":null,"path":"data.bin"})");
  EXPECT_EQ(listed[1]["large"], true);
  EXPECT_EQ(listed[1]["binary"], false);
  EXPECT_EQ(listed[1]["oldContent"], nullptr);
  EXPECT_EQ(listed[1]["newContent"], nullptr);
  EXPECT_EQ(listed[1]["oldSize"], 5);
  EXPECT_EQ(listed[1]["newSize"], kInlineChangeBytes + 1);
  // Up to the limit the text comes inline.
  EXPECT_EQ(listed[2]["large"], false);
  EXPECT_EQ(listed[2]["newContent"], at_limit);
}

}  // namespace
}  // namespace lumora::proposals
