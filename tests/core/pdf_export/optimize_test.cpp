// PDF optimisation: the size limits at their boundaries over a fake
// Ghostscript, the choice of the smaller file, the export folder's removal,
// and one run of the real Ghostscript.
#include "core/pdf_export/optimize.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/backend.h"
#include "core/base/base64.h"
#include "core/process/process.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::pdf_export {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Exercises optimize from base64 text in to JSON out, then the Ghostscript lookup and the base64
// functions it relies on. The fixture puts a folder of fake tools first on PATH, and the FAKE_GS_
// environment variables choose how the fake Ghostscript behaves and what it records. After every
// fixture test TearDown looks for leftovers in the sandbox's temp folder, so cleanup is checked
// after success, refusal, failure and shutdown alike. The last test leaves the fixture aside and
// uses the installed Ghostscript.
class Optimize : public ::testing::Test {
 protected:
  // The inherited PATH is kept behind the fake folder so ordinary commands are still found. PATH
  // must be set, since a string is built directly from what getenv returns.
  Optimize() : bin(t.sandbox), path("PATH", bin.dir.native() + ":" + std::string(std::getenv("PATH"))) {}

  // No export folder is left behind, whatever the outcome.
  void TearDown() override {
    // The iterator throws if the temp folder itself is missing, so it must exist even when a test
    // is refused early. ADD_FAILURE does not stop the loop, so every leftover is listed.
    for (const auto& entry : fs::directory_iterator(t.sandbox.path("temp")))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  // Declaration order matters: bin is built from the backend's sandbox and path from bin's folder,
  // so each must come after the one it uses.
  testing::TestBackend t;
  testing::FakeTexBin bin;
  ScopedEnv path;
};

TEST_F(Optimize, RefusesTextBeyondTheLimitBeforeDecoding) {
  // Exactly at the limit the text is decoded (and found not to be base64).
  EXPECT_EQ(optimize(t.backend, std::string(kMaxBase64Chars, '!')).error(), kInvalidPdfData);
  // One character more gives a different error for equally invalid text, which shows that the
  // length is checked before decoding.
  EXPECT_EQ(optimize(t.backend, std::string(kMaxBase64Chars + 1, '!')).error(), kPdfTooLarge);
}

TEST_F(Optimize, DecodedSizeLimitIsInclusive) {
  std::string pdf(kMaxPdfBytes, ' ');
  // Replacing five characters with five keeps the length at exactly kMaxPdfBytes while giving the
  // data the required header.
  pdf.replace(0, 5, "%PDF-");
  auto accepted = optimize(t.backend, base64_encode(pdf));
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ((*accepted)["originalBytes"], kMaxPdfBytes);
  EXPECT_EQ((*accepted)["reduced"], true);
  pdf.push_back(' ');
  EXPECT_EQ(optimize(t.backend, base64_encode(pdf)).error(), kPdfTooLarge);
}

// The first two texts decode, but their bytes do not begin with the full header "%PDF-": one lacks
// the hyphen, the other has a wrong letter.
TEST_F(Optimize, InvalidInputs) {
  EXPECT_EQ(optimize(t.backend, base64_encode("%PDF")).error(), kInvalidPdfData);
  EXPECT_EQ(optimize(t.backend, base64_encode("%PDX-1.5")).error(), kInvalidPdfData);
  EXPECT_EQ(optimize(t.backend, "JVBERi0").error(), kInvalidPdfData);  // padding missing
}

TEST_F(Optimize, SmallerOutputIsReturnedWithTheFixedArguments) {
  const std::string input = "%PDF-1.5 " + std::string(100, 'x');
  // Names the file into which the fake Ghostscript writes its arguments, read back at the end of
  // the test.
  ScopedEnv args("FAKE_GS_ARGS", t.sandbox.path("gs-args").native());
  auto result = optimize(t.backend, base64_encode(input));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string output = "%PDF-1.5 optimized\n";
  // Here 109 input bytes become 19 output bytes. Comparing the whole dump also fails on an extra
  // or missing key.
  EXPECT_EQ(result->dump(), Json({{"exportBytes", output.size()},
                                  {"originalBytes", input.size()},
                                  {"pdfBase64", base64_encode(output)},
                                  {"reduced", true}})
                                .dump());
  // The file names are relative, so Ghostscript has to run with the export folder as its working
  // directory. The comparison covers the order of the arguments too.
  EXPECT_EQ(testing::read_file(t.sandbox.path("gs-args")),
            "-dSAFER -dBATCH -dNOPAUSE -dQUIET -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -dCompatibilityLevel=1.5 "
            "-dAutoRotatePages=/None -sOutputFile=output.pdf input.pdf\n");
}

TEST_F(Optimize, LargerOutputReturnsTheInputUnchanged) {
  ScopedEnv mode("FAKE_GS_MODE", "large");
  const std::string input = "%PDF-1.5 original";
  auto result = optimize(t.backend, base64_encode(input));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["reduced"], false);
  // When the input is kept, exportBytes describes the returned data and not Ghostscript's larger
  // output.
  EXPECT_EQ((*result)["exportBytes"], (*result)["originalBytes"]);
  EXPECT_EQ((*result)["pdfBase64"], base64_encode(input));
}

// A failed run and a run that yields something other than a PDF have separate errors. Each block
// limits its mode to one call.
TEST_F(Optimize, GhostscriptFailuresHaveTheirTexts) {
  const std::string input = base64_encode("%PDF-1.5 original");
  {
    ScopedEnv mode("FAKE_GS_MODE", "fail");
    EXPECT_EQ(optimize(t.backend, input).error(), kGhostscriptFailed);
  }
  {
    ScopedEnv mode("FAKE_GS_MODE", "garbage");
    EXPECT_EQ(optimize(t.backend, input).error(), kGhostscriptInvalidOutput);
  }
}

TEST_F(Optimize, ShutdownStopsGhostscriptAndRemovesTheFolder) {
  ScopedEnv mode("FAKE_GS_MODE", "hang");
  ScopedEnv started("FAKE_GS_STARTED", t.sandbox.path("gs-started").native());
  // optimize blocks this thread while the fake hangs, so shutdown has to come from another one. It
  // waits for the started file; an earlier shutdown could end the call before Ghostscript runs and
  // miss the case under test.
  std::thread quit([&] {
    testing::eventually([&] { return fs::exists(t.sandbox.path("gs-started")); });
    t.backend.shutdown();
  });
  auto result = optimize(t.backend, base64_encode("%PDF-1.5 original"));
  // Joined before any check, because destroying a thread that is still joinable ends the whole
  // program.
  quit.join();
  EXPECT_EQ(result.error(), kShuttingDown);
}

TEST(GhostscriptLookup, PathThenFixedPlaces) {
  testing::Sandbox sandbox;
  const fs::path gs = sandbox.write_file("usr-local-bin/gs", "#!/bin/sh\n");
  // The file exists but has no execute permission yet, so it does not count; the same place is
  // accepted once the permission is set.
  EXPECT_EQ(ghostscript("", {sandbox.path("nowhere/gs"), sandbox.path("usr-local-bin/gs")}).error(), kGhostscriptMissing);
  fs::permissions(gs, fs::perms::owner_all);
  EXPECT_EQ(ghostscript("", {sandbox.path("nowhere/gs"), gs}).value(), gs);
  const fs::path windows = sandbox.write_file("path/gswin64c", "#!/bin/sh\n");
  fs::permissions(windows, fs::perms::owner_all);
  // The Windows program name is accepted too, and a match on the path wins over a usable fixed
  // place.
  EXPECT_EQ(ghostscript(sandbox.path("path").native(), {gs}).value(), windows);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // The last sample starts with a zero byte, so its length is given explicitly; otherwise the
  // string would be empty.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\x00\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  EXPECT_EQ(base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_FALSE(base64_decode("YW55IGNhcm5hbCBwbGVhcw"));
  // One leftover byte needs only the top two bits of its second character. The valid "w" is 110000
  // in binary, while "x" is 110001 and sets a bit that no byte uses.
  EXPECT_FALSE(base64_decode("YW55IGNhcm5hbCBwbGVhcx=="));  // stray low bits
  EXPECT_FALSE(base64_decode("YW55-GNh"));                   // URL-safe alphabet
}

// The real Ghostscript rewrites an uncompressed pdfLaTeX PDF much smaller.
TEST(RealGhostscript, OptimisesARealPdf) {
  if (!ghostscript().ok()) GTEST_SKIP() << "Ghostscript is not installed";
  testing::TestBackend t;
  const std::string input = testing::read_file(testing::source_dir() / "tests/fixtures/latex/uncompressed.pdf");
  ASSERT_TRUE(input.starts_with("%PDF-"));
  auto result = optimize(t.backend, base64_encode(input));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["reduced"], true);
  EXPECT_EQ((*result)["originalBytes"], input.size());
  EXPECT_LT((*result)["exportBytes"].get<std::size_t>(), input.size());
  auto output = base64_decode((*result)["pdfBase64"].get<std::string>());
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->starts_with("%PDF-1.5"));
  EXPECT_EQ(output->size(), (*result)["exportBytes"].get<std::size_t>());
  // This test has no fixture and so no TearDown check, which is why it looks at the temp folder
  // itself.
  EXPECT_TRUE(fs::is_empty(t.sandbox.path("temp")));
}

}  // namespace
}  // namespace lumora::pdf_export
