/*
 * Compresses sample inputs and decodes them again, with and without the expected size, to show
 * that the bytes survive. Further tests require the same input to give the same stream, and
 * damaged streams or wrong sizes to give the corrupt error instead of partial output.
 */
#include "desktop/brotli.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lumora::desktop {
namespace {

// The fixed seed gives the same bytes on each run, so a failure can be reproduced.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

struct RoundTripCase {
  std::string name;
  std::string bytes;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecodesToTheSameBytes) {
  const std::string& bytes = GetParam().bytes;
  for (int quality : {1, 9, 11}) {
    const std::string stream = brotli_compress(bytes, quality);
    Result<std::string> sized = brotli_decompress(stream, bytes.size());
    ASSERT_TRUE(sized.ok()) << sized.error();
    EXPECT_EQ(sized.value(), bytes);
    // Without a size the decoder has to find the output length by itself.
    Result<std::string> unsized = brotli_decompress(stream);
    ASSERT_TRUE(unsized.ok()) << unsized.error();
    EXPECT_EQ(unsized.value(), bytes);
  }
}

// The inputs differ in how far they shrink: the long run of one letter decodes to far more than
// its stream, while random bytes hardly compress. The zeros would expose code that stops at a NUL.
INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripTest,
                         ::testing::Values(RoundTripCase{"empty", ""}, RoundTripCase{"text", "<!doctype html><p>hi</p>"},
                                           RoundTripCase{"repetitive", std::string(300000, 'a')},
                                           RoundTripCase{"random", random_bytes(40000)},
                                           RoundTripCase{"binary_zeros", std::string(1024, '\0')}),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(Brotli, SameInputSameStream) {
  const std::string bytes = random_bytes(20000) + std::string(20000, 'x');
  EXPECT_EQ(brotli_compress(bytes, 11), brotli_compress(bytes, 11));
}

TEST(Brotli, RejectsCorruptOrTruncatedStreams) {
  const std::string bytes = random_bytes(10000);
  const std::string stream = brotli_compress(bytes, 9);
  EXPECT_EQ(brotli_decompress(stream.substr(0, stream.size() / 2)).error(), kBrotliCorrupt);
  EXPECT_EQ(brotli_decompress("not brotli at all").error(), kBrotliCorrupt);
  EXPECT_EQ(brotli_decompress(stream + "trailing").error(), kBrotliCorrupt);
  // The size is an exact demand: one byte too many fails just like one too few.
  EXPECT_EQ(brotli_decompress(stream, bytes.size() + 1).error(), kBrotliCorrupt);
  EXPECT_EQ(brotli_decompress(stream, bytes.size() - 1).error(), kBrotliCorrupt);
}

}  // namespace
}  // namespace lumora::desktop
