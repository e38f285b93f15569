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

  struct Row {
    std::string path, kind;
    Json old_content, new_content;
    bool proposal_binary, review_binary;
  };
  const std::vector<Row> rows = {
      {"Upper.tex", "added", nullptr, "u", false, false},
      {"added.tex", "added", nullptr, "", false, false},
      {"ch/x.tex", "added", nullptr, "x", false, false},  // '/' sorts before the digits
      {"ch2.tex", "modified", "c", "c2", false, false},
      {"deleted.tex", "deleted", "gone", nullptr, false, false},
      {"image.png", "modified", "t", nullptr, true, true},
      {"modified.tex", "modified", "old", "new", false, false},
      {"nul.tex", "modified", nul_text, "plain", true, false},  // a NUL byte is binary to proposals only
  };
  ASSERT_EQ(proposal.size(), rows.size()) << proposal.dump();
  ASSERT_EQ(review.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    for (const Json* list : {&proposal, &review}) {
      const Json& entry = (*list)[i];
      EXPECT_EQ(entry["path"], rows[i].path);
      EXPECT_EQ(entry["kind"], rows[i].kind);
      EXPECT_EQ(entry["oldContent"], rows[i].old_content);
      EXPECT_EQ(entry["newContent"], rows[i].new_content);
    }
    EXPECT_EQ(proposal[i]["binary"], rows[i].proposal_binary);
    EXPECT_EQ(review[i]["binary"], rows[i].review_binary);
  }
  EXPECT_EQ(proposal[0].dump(), R"({"binary":false,"kind":"added","newContent":"u","oldContent":null,"path":"Upper.tex"})");
  EXPECT_EQ(proposal_change_entries(before, before), Json::array());
}

}  // namespace
}  // namespace lumora::proposals
