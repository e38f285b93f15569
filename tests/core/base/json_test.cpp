// The strict JSON reader (a key given twice refused at any depth, byte arrays
// and a depth limit on request), the quoting of a path in a message, and an
// ordered answer that never copies a large value it already holds.
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/strict_json.h"

namespace lumora {
namespace {

struct StrictCase {
  const char* name;
  std::string text;
  StrictJson options;
  const char* error;     // the error's start, or nullptr when it parses
  const char* expected;  // the value's compact text when it parses
};

TEST(StrictJsonReader, RefusesARepeatedKeyWhereverItIs) {
  const StrictCase cases[] = {
      {"flat object", R"({"a":1,"b":[true,null]})", {}, nullptr, R"({"a":1,"b":[true,null]})"},
      {"white space around", " \n[1, \"x\"]\t", {}, nullptr, R"([1,"x"])"},
      {"key at the top twice", R"({"a":1,"a":2})", {}, "duplicate field `a`", nullptr},
      {"key twice in an object in an array", R"([{"id":"x"},{"id":"y","id":"z"}])", {}, "duplicate field `id`", nullptr},
      {"key twice deep down", R"({"a":{"b":{"c":1,"c":1}}})", {}, "duplicate field `c`", nullptr},
      {"same key in sibling objects", R"([{"k":1},{"k":2}])", {}, nullptr, R"([{"k":1},{"k":2}])"},
      {"same key at two depths", R"({"k":{"k":1}})", {}, nullptr, R"({"k":{"k":1}})"},
      {"trailing text", R"({"a":1} x)", {}, "[json.exception.parse_error.101]", nullptr},
      {"empty text", "", {}, "[json.exception.parse_error.101]", nullptr},
      {"invalid UTF-8 in a key", "{\"\xff\":1}", {}, "[json.exception.parse_error.101]", nullptr},
      {"byte arrays kept as numbers by default", "[0,255]", {}, nullptr, "[0,255]"},
      {"byte array read as bytes", R"({"b":[104,105],"e":[]})", {.byte_arrays = true}, nullptr,
       R"({"b":{"bytes":[104,105],"subtype":null},"e":[]})"},
      {"array that stops being bytes", R"([1,2,300,"x"])", {.byte_arrays = true}, nullptr, R"([1,2,300,"x"])"},
      {"negative numbers are not bytes", "[1,-1]", {.byte_arrays = true}, nullptr, "[1,-1]"},
      {"within the depth limit", "[[[]]]", {.max_depth = 3}, nullptr, "[[[]]]"},
      {"beyond the depth limit", R"([[{"a":[]}]])", {.max_depth = 3}, "nested more than 3 levels deep", nullptr},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Json> parsed = parse_strict_json(c.text, c.options);
    if (c.error) {
      ASSERT_FALSE(parsed.ok()) << parsed->dump();
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->dump(), c.expected);
    }
  }
  // A reader that walks the events itself refuses with the same words.
  EXPECT_EQ(duplicate_field("mainFile"), "duplicate field `mainFile`");
}

TEST(QuotedPath, EscapesWhatWouldMisleadAndKeepsInvalidBytesApart) {
  const struct {
    const char* name;
    std::string bytes;
    std::string quoted;
  } cases[] = {
      {"plain", "/home/u/paper.tex", "\"/home/u/paper.tex\""},
      {"empty", "", "\"\""},
      {"quotes and backslashes", "/a \"b\"\\c", "\"/a \\\"b\\\"\\\\c\""},
      {"line breaks and tabs", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"other control characters", std::string("a\x01z\x7f", 4) + std::string(1, '\0'), "\"a\\u{1}z\\u{7f}\\u{0}\""},
      {"not UTF-8", "/a\xff.pkg", "\"/a\\xFF.pkg\""},
      // Two names that differ only in invalid bytes must not read alike (a
      // replacement character would make them one).
      {"other invalid byte", "/a\xfe.pkg", "\"/a\\xFE.pkg\""},
      {"cut sequence", "\xe4\xb8", "\"\\xE4\\xB8\""},
      {"Chinese", "/下载/文件", "\"/下载/文件\""},
      {"everything together", "/a \"b\"\\c\n\x01\xff.pkg", "\"/a \\\"b\\\"\\\\c\\n\\u{1}\\xFF.pkg\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_path(c.bytes), c.quoted);
  }
}

TEST(OrderedObject, KeepsALargeValueInPlaceWhileTheOtherKeysAreAdded) {
  OrderedJson out = ordered_object(4);
  out["bytes"] = byte_array(std::string(100000, 'x'));
  const OrderedJson* held = &out["bytes"];
  const auto* items = held->get_ref<const OrderedJson::array_t&>().data();
  out["generation"] = 3;
  out["path"] = "main.tex";
  out["threadId"] = nullptr;
  // Not copied: the very same value, whose items never moved.
  EXPECT_EQ(&out["bytes"], held);
  EXPECT_EQ(out["bytes"].get_ref<const OrderedJson::array_t&>().data(), items);
  EXPECT_TRUE(out.dump().ends_with(R"(],"generation":3,"path":"main.tex","threadId":null})"));
  EXPECT_EQ(out.begin().key(), "bytes");
}

}  // namespace
}  // namespace lumora
