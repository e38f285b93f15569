// Reviews on disk: the blob store, its corruption table, the older inline
// form, and the acceptance id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/projects/paths.h"
#include "core/proposals/review.h"
#include "core/proposals/review_storage.h"
#include "tests/support/sandbox.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;
using lumora::testing::read_file;
using lumora::testing::Sandbox;

// The content "same" stands under three paths here, so tests can see contents being shared. The
// image holds a zero byte and a byte that is not valid UTF-8, and its explicit length of six keeps
// both.
Review sample() {
  Review review;
  review.project_id = "p";
  review.history_prompts = {"first"};
  review.history_id = "h";
  review.before = {{"a.tex", "same"}, {"b.tex", "old"}};
  review.after = {{"a.tex", "same"}, {"c.tex", "same"}, {"img.png", std::string("\x89PNG\0\xff", 6)}};
  return review;
}

// Directory iteration has no fixed order, so the names are sorted to make comparison with an
// expected list possible.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReviewStorage, SavesEachContentOnceAndLoadsItBack) {
  Sandbox sandbox;
  const fs::path file = sandbox.path("snapshot-1.json");
  Review review = sample();
  review.previous = std::make_unique<Review>(sample());
  // This text is in the earlier review alone, so its blob shows that the save also walks into
  // previous.
  review.previous->after["d.tex"] = "only in the earlier review";
  ASSERT_TRUE(save(file, review).ok());

  // "same" under three paths and two levels is one blob.
  std::vector<std::string> blobs{projects::revision("old"), projects::revision("only in the earlier review"),
                                 projects::revision("same"), projects::revision(std::string("\x89PNG\0\xff", 6))};
  // The expected names are digests, whose order has nothing to do with the order of the texts.
  // Eleven entries over the two reviews come down to four blobs.
  std::sort(blobs.begin(), blobs.end());
  // The blob folder takes the file's name with its extension replaced: snapshot-1.json gives
  // snapshot-1.blobs.
  EXPECT_EQ(names(sandbox.path("snapshot-1.blobs")), blobs);
  auto loaded = load(file);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->after, review.after);
  EXPECT_EQ(loaded->before, review.before);
  EXPECT_EQ(loaded->history_prompts, review.history_prompts);
  ASSERT_TRUE(loaded->previous);
  EXPECT_EQ(loaded->previous->after, review.previous->after);
  EXPECT_FALSE(loaded->previous->previous);

  auto text = read_file(file);
  // The member order and the two-space indentation are part of what is checked, so a change in how
  // the file is written shows up here.
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"formatVersion\": 1,\n  \"projectId\": \"p\",\n  \"active\": false,"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"previous\": {\n    \"formatVersion\": 1,"));
  // The innermost review writes its missing predecessor as an explicit null, unlike the inline
  // writer, which leaves the member out.
  EXPECT_THAT(text, ::testing::HasSubstr("\"previous\": null\n  }\n}"));
}

TEST(ReviewStorage, ASavePrunesWhatNothingNamesButKeepsFolders) {
  Sandbox sandbox;
  const fs::path file = sandbox.path("review.json");
  Review review = sample();
  review.previous = std::make_unique<Review>(sample());
  // No path of the outer review uses this text. Pruning has to collect names from both levels, or
  // this save would delete a blob the file still needs.
  review.previous->before["kept.tex"] = "kept by the earlier review";
  ASSERT_TRUE(save(file, review).ok());
  sandbox.write_file("review.blobs/stray", "x");
  sandbox.make_dir("review.blobs/folder");
  // Saving the same review again adds no content, so what changes in the folder is the pruning.
  ASSERT_TRUE(save(file, review).ok());
  const auto left = names(sandbox.path("review.blobs"));
  EXPECT_THAT(left, ::testing::Not(::testing::Contains("stray")));
  EXPECT_THAT(left, ::testing::Contains("folder"));
  EXPECT_THAT(left, ::testing::Contains(projects::revision("kept by the earlier review")));

  // Empty maps still make the folder.
  ASSERT_TRUE(save(sandbox.path("empty.json"), Review{}).ok());
  EXPECT_TRUE(fs::is_directory(sandbox.path("empty.blobs")));
}

TEST(ReviewStorage, DamageIsReportedNeverReadAsContent) {
  // A blob's digest is both its name in the folder and its reference in the JSON, so the cases can
  // damage either side with this one string.
  const std::string same = projects::revision("same");
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> damage;
    std::string error;
  };
  // The first match is replaced. The check for a match matters because a pattern that no longer
  // occurs would leave the file intact; the assertion leaves just this lambda, not the test.
  auto edit = [](Sandbox& s, std::string from, std::string to) {
    std::string text = read_file(s.path("r.json"));
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    s.write_file("r.json", text);
  };
  // The rows separate the stages of a load. Format 2 fits in a byte and is refused as unsupported,
  // while 300 is above 255 and fails as a number. A digest with 39 characters or with a letter
  // after f fails on its form; a well-formed one fails later, when the blob is missing or its
  // bytes give another digest.
  const Case cases[] = {
      {"format 2", [&](Sandbox& s) { edit(s, "\"formatVersion\": 1", "\"formatVersion\": 2"); },
       std::string(kUnsupportedReviewFormat)},
      {"format 300", [&](Sandbox& s) { edit(s, "\"formatVersion\": 1", "\"formatVersion\": 300"); }, "expected u8"},
      {"format null", [&](Sandbox& s) { edit(s, "\"formatVersion\": 1", "\"formatVersion\": null"); },
       "invalid type for `formatVersion`"},
      {"39 characters", [&](Sandbox& s) { edit(s, same, same.substr(1)); }, std::string(kInvalidBlobIdentifier)},
      {"a letter after f", [&](Sandbox& s) { edit(s, same, "g" + same.substr(1)); }, std::string(kInvalidBlobIdentifier)},
      {"upper case", [&](Sandbox& s) {
         std::string upper = same;
         // Digits stay as they are and the letters a to f become A to F, so the identifier still
         // looks like hexadecimal and reaches the comparison with the computed digest.
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         edit(s, same, upper);
         // Even where that name holds the right bytes, the identifier is not the digest's text.
         fs::copy_file(s.path("r.blobs/" + same), s.path("r.blobs/" + upper));
       }, std::string(kCorruptBlob)},
      {"changed bytes", [&](Sandbox& s) { s.write_file("r.blobs/" + same, "changed"); }, std::string(kCorruptBlob)},
      {"deleted blob", [&](Sandbox& s) { fs::remove(s.path("r.blobs/" + same)); },
       std::string(kCannotReadBlob) + "No such file or directory"},
      {"missing before", [&](Sandbox& s) { edit(s, "\"before\"", "\"beforeX\""); }, "missing field `before`"},
      {"duplicate key", [&](Sandbox& s) { edit(s, "\"historyId\"", "\"active\": true, \"historyId\""); },
       "duplicate field `active`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and a fresh save for every case keep one kind of damage from hiding the next.
    Sandbox sandbox;
    ASSERT_TRUE(save(sandbox.path("r.json"), sample()).ok());
    c.damage(sandbox);
    auto loaded = load(sandbox.path("r.json"));
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error(), ::testing::HasSubstr(c.error));
  }
}

TEST(ReviewStorage, ANestedEarlierReviewWithAnotherFormatFailsTheLoad) {
  Sandbox sandbox;
  Review review = sample();
  review.previous = std::make_unique<Review>(sample());
  ASSERT_TRUE(save(sandbox.path("r.json"), review).ok());
  std::string text = read_file(sandbox.path("r.json"));
  // The earlier review is written after the outer members, so the last match is the nested
  // version. The 18 is the length of the replaced text: 15 for the quoted name, then colon, space
  // and digit.
  text.replace(text.rfind("\"formatVersion\": 1"), 18, "\"formatVersion\": 2");
  sandbox.write_file("r.json", text);
  EXPECT_EQ(load(sandbox.path("r.json")).error(), kUnsupportedReviewFormat);
}

TEST(ReviewStorage, TheInlineFormAndHeaderOnlyLoads) {
  Sandbox sandbox;
  // Without a formatVersion the contents are read from the file itself, as arrays of byte values:
  // 104 and 105 give "hi".
  sandbox.write_file("inline.json", R"({"projectId":"p","active":false,"before":{"a":[104,105]},"after":{"a":[]}})");
  auto inline_review = load(sandbox.path("inline.json"));
  ASSERT_TRUE(inline_review.ok()) << inline_review.error();
  EXPECT_EQ(inline_review->before.at("a"), "hi");
  // An empty array is an empty file, which is still an entry in the map and not a missing path.
  EXPECT_EQ(inline_review->after.at("a"), "");
  EXPECT_TRUE(inline_review->history_prompts.empty());
  EXPECT_EQ(inline_review->history_id, "");
  EXPECT_FALSE(inline_review->visual);

  // 256 is one more than a byte can hold; the load fails instead of wrapping it to 0.
  sandbox.write_file("bad-byte.json", R"({"projectId":"p","active":false,"before":{"a":[256]},"after":{}})");
  EXPECT_FALSE(load(sandbox.path("bad-byte.json")).ok());

  // An active review answers without its blobs.
  Review active = sample();
  active.active = true;
  ASSERT_TRUE(save(sandbox.path("active.json"), active).ok());
  fs::remove_all(sandbox.path("active.blobs"));
  // With true, an active review is answered from its JSON alone, so before is empty although the
  // saved review had two entries. The same file read with false fails, which shows that the blobs
  // really are gone.
  auto header = load_inner(sandbox.path("active.json"), true);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_TRUE(header->active);
  EXPECT_TRUE(header->before.empty());
  EXPECT_FALSE(load_inner(sandbox.path("active.json"), false).ok());
}

TEST(ReviewStorage, ConfirmingAStartDropsOnlyAnActiveFilesEarlierReview) {
  const std::string earlier = R"({"projectId":"p","active":false,"before":{},"after":{}})";
  struct Case {
    std::string name;
    std::string text;
    bool rewritten;
  };
  // A rewrite needs both active set to true and an earlier review that is not null. The other
  // rows, including an active that is not a boolean, succeed without touching the file.
  const Case cases[] = {
      {"inactive", R"({"active":false,"previous":)" + earlier + "}", false},
      {"no active member", R"({"previous":)" + earlier + "}", false},
      {"active not a boolean", R"({"active":"yes","previous":)" + earlier + "}", false},
      {"no previous", R"({"active":true})", false},
      {"previous null", R"({"active":true,"previous":null})", false},
      {"active with an earlier review", R"({"projectId":"p","active":true,"previous":)" + earlier + "}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write_file("r.json", c.text);
    ASSERT_TRUE(confirm_start(sandbox.path("r.json")).ok());
    if (!c.rewritten) {
      // These inputs are compact, so even a rewrite with the same meaning would change the bytes
      // and fail here.
      EXPECT_EQ(read_file(sandbox.path("r.json")), c.text);
      continue;
    }
    // The rewritten object has its keys in alphabetical order, though projectId came first in the
    // input. It lacks before and after, so the text is handled as plain JSON and need not be a
    // full review.
    EXPECT_EQ(read_file(sandbox.path("r.json")),
              "{\n  \"active\": true,\n  \"previous\": null,\n  \"projectId\": \"p\"\n}");
  }
  Sandbox sandbox;
  EXPECT_FALSE(confirm_start(sandbox.path("missing.json")).ok());
}

TEST(ReviewStorage, RemovingTakesTheFileThenItsBlobs) {
  Sandbox sandbox;
  ASSERT_TRUE(save(sandbox.path("r.json"), sample()).ok());
  // The namespace is spelled out because the argument is a filesystem path: an unqualified call
  // would also find std::filesystem::remove and be ambiguous.
  ASSERT_TRUE(proposals::remove(sandbox.path("r.json")).ok());
  EXPECT_FALSE(fs::exists(sandbox.path("r.json")));
  EXPECT_FALSE(fs::exists(sandbox.path("r.blobs")));

  // A missing file fails with the system's text and keeps the folder.
  sandbox.make_dir("gone.blobs");
  // The file goes first, so a failure there ends the call before the folder is touched.
  EXPECT_EQ(proposals::remove(sandbox.path("gone.json")).error(), "No such file or directory");
  EXPECT_TRUE(fs::is_directory(sandbox.path("gone.blobs")));
  // An inline file has no folder.
  sandbox.write_file("inline.json", R"({"projectId":"p","active":false,"before":{},"after":{}})");
  EXPECT_TRUE(proposals::remove(sandbox.path("inline.json")).ok());
}

TEST(ReviewStorage, OurInlineWriterIsReadBack) {
  Review review = sample();
  review.visual = Json{{"state", "ready"}};
  review.previous = std::make_unique<Review>(sample());
  // review_text puts the contents into the JSON itself, so this round trip needs no folder and
  // runs in memory.
  const std::string text = review_text(review);
  auto parsed = parse_record(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Review back = review_from_json(*parsed);
  EXPECT_EQ(back.before, review.before);
  EXPECT_EQ(back.after, review.after);
  EXPECT_EQ(back.history_prompts, review.history_prompts);
  EXPECT_EQ(back.visual, review.visual);
  ASSERT_TRUE(back.previous);
  EXPECT_FALSE(back.previous->previous);
  // Without an earlier review there is no `previous` member; `visual` is null.
  const std::string plain = review_text(sample());
  EXPECT_THAT(plain, ::testing::Not(::testing::HasSubstr("previous")));
  EXPECT_THAT(plain, ::testing::HasSubstr("\"visual\": null"));

  auto intent = parse_acceptance_intent(acceptance_intent_text(AcceptanceIntent{review, {"b.tex"}, true}));
  ASSERT_TRUE(intent.ok()) << intent.error();
  // Equal ids show that every field entering the digest, and the list of paths, survived the round
  // trip. implicit is checked separately because the id is computed without it.
  EXPECT_EQ(acceptance_id(intent->review, intent->paths), acceptance_id(review, {"b.tex"}));
  EXPECT_TRUE(intent->implicit);
}

TEST(AcceptanceId, IsTheDigestOfTheLengthPrefixedFields) {
  Review review;
  review.project_id = "abc";
  // A fixed value pins the exact bytes that are hashed. Changing the field order or the way
  // lengths are written would give other ids for the same review.
  EXPECT_EQ(acceptance_id(review, {}), "88589c6fbe1792e65233f33d4b07f9a29a412351");

  Review base = sample();
  const std::string revision = acceptance_id(base, {});
  Review same = base;
  // active, visual, the prompts and the earlier review are changed together and the id stays the
  // same, so none of them is part of it.
  same.active = true;
  same.visual = Json::object();
  same.history_prompts.push_back("another");
  same.previous = std::make_unique<Review>(sample());
  EXPECT_EQ(acceptance_id(same, {}), revision);

  Review moved = base;
  moved.after.erase("c.tex");
  // The same path and content move from after to before. The id must differ, since the first means
  // a file was added and the second that it was deleted.
  moved.before["c.tex"] = "same";
  EXPECT_NE(acceptance_id(moved, {}), revision);
  EXPECT_NE(acceptance_id(base, {"a.tex"}), revision);
  // The paths are hashed in the order given, so a caller that needs a matching id has to pass them
  // in the same order.
  EXPECT_NE(acceptance_id(base, {"a.tex", "b.tex"}), acceptance_id(base, {"b.tex", "a.tex"}));
}

TEST(AcceptanceIntent, EveryMemberIsRequired) {
  const std::string review = R"({"projectId":"p","active":false,"before":{},"after":{}})";
  // The complete text is parsed first, so the failure below comes from the one member left out. A
  // missing implicit is an error and not read as false.
  EXPECT_TRUE(parse_acceptance_intent(R"({"review":)" + review + R"(,"paths":["a"],"implicit":true})").ok());
  auto missing = parse_acceptance_intent(R"({"review":)" + review + R"(,"paths":["a"]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("missing field `implicit`"));
}

}  // namespace
}  // namespace lumora::proposals
