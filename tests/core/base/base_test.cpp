// The base layer: errors with their kinds and the helpers that pass them on,
// and the file layer's reads and plain writes (the atomic writers are tested
// with the state files in tests/core/projects).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/result.h"
#include "core/base/unicode_text.h"
#include "tests/support/sandbox.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The rejected character goes into the text and the kind is set apart from it, so the tests can
// follow both through the helpers below: 'x' gives "not a digit: x" with invalid_argument.
Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(ErrorCode::invalid_argument, std::string("not a digit: ") + c);
  return c - '0';
}

// Each assignment returns early on failure, so the second character is parsed only when the first
// was a digit. Text shorter than two characters makes at() throw instead of giving an error
// result. "34" gives 3 + 4 = 7, and "3x" fails at the second step.
Result<int> sum_of_two(const std::string& text) {
  LUMORA_ASSIGN_OR_RETURN(const int first, parse_digit(text.at(0)));
  LUMORA_ASSIGN_OR_RETURN(const int second, parse_digit(text.at(1)));
  return first + second;
}

// Carries a failure from a Result<int> into a Status, a different return type, and drops the digit
// on success.
Status check_digit(char c) {
  LUMORA_TRY(parse_digit(c));
  return {};
}

TEST(Errors, TextStaysWhatItWasAndTheKindTravelsWithIt) {
  // Without a code, fail falls back to ErrorCode::failed.
  const Status plain = fail("plain text");
  EXPECT_EQ(plain.error(), "plain text");
  EXPECT_EQ(plain.error_kind(), ErrorCode::failed);

  EXPECT_EQ(sum_of_two("34").value(), 7);
  const auto bad = sum_of_two("3x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.error_kind(), ErrorCode::invalid_argument) << "assign-or-return keeps the kind";

  const Status tried = check_digit('?');
  EXPECT_EQ(tried.error(), "not a digit: ?");
  EXPECT_EQ(tried.error_kind(), ErrorCode::invalid_argument) << "LUMORA_TRY keeps the kind";
  EXPECT_TRUE(check_digit('5').ok());

  const Error taken = Result<int>(fail(ErrorCode::locked, "held")).take_error();
  EXPECT_EQ(taken.code, ErrorCode::locked);
  EXPECT_EQ(taken.text, "held");

  // The expected texts come from the standard library, not from literals, because the wording
  // belongs to the platform.
  const Error system = os_failure(ENOENT);
  EXPECT_EQ(system.code, ErrorCode::system);
  EXPECT_EQ(system.text, std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(os_error(EISDIR), std::make_error_code(std::errc::is_a_directory).message());
}

TEST(LowerUnicode, FoldsLettersOfEveryScriptAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Apple Pie 42", "apple pie 42"},
      {"Émile ÄRZTE", "émile ärzte"},
      {"ΑΘΗΝΑ Москва", "αθηνα москва"},
      {"Ｆｕｌｌ", "ｆｕｌｌ"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, beyond the first plane
      {"straße 中文", "straße 中文"},
      {"İstanbul", "i\xCC\x87stanbul"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_unicode(text), lower) << text;
}

TEST(Fd, ClosesOnceAndMovesOwnership) {
  // The bare number is kept beside its owners so that the test can still ask about it once they
  // are gone.
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(third);
  }
  // F_GETFD fails with EBADF only on a number that is not open. No other descriptor may be opened
  // between the end of the block and this check, since the kernel would hand out the same number
  // again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when its last owner went away";
  EXPECT_EQ(errno, EBADF);
  Fd released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // After release the caller owns the descriptor, so the test closes it itself, and the successful
  // close proves that it was still open.
  const int kept = released.release();
  EXPECT_FALSE(released.valid());
  EXPECT_EQ(::close(kept), 0) << "released, not closed";
}

TEST(ReadWholeFile, RegularFilesOnlyAndNeverBlocking) {
  Sandbox box;
  box.write_file("doc.tex", "content");
  EXPECT_EQ(read_whole_file(box.path("doc.tex")).value(), "content");
  box.write_file("empty", "");
  EXPECT_EQ(read_whole_file(box.path("empty")).value(), "");

  struct Case {
    fs::path path;
    int error;
  };
  box.make_dir("folder");
  ASSERT_EQ(::mkfifo(box.path("pipe").c_str(), 0600), 0);
  const Case cases[] = {{box.path("missing"), ENOENT}, {box.path("folder"), EISDIR}, {box.path("pipe"), EINVAL}};
  for (const Case& c : cases) {
    // A pipe with no writer would block a plain read for ever.
    auto read = std::async(std::launch::async, [&] {
      int code = 0;
      // The errno comes back through the second argument, and the result's text must be the
      // message of that same errno.
      auto result = read_whole_file(c.path, &code);
      return std::make_pair(result.ok() ? std::string() : result.error(), code);
    });
    // The read runs on its own thread so that a blocked one shows up as a timeout here.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    auto [text, code] = read.get();
    EXPECT_EQ(code, c.error) << c.path;
    EXPECT_EQ(text, os_error(c.error)) << c.path;
  }
}

TEST(ReadFd, LimitIsInclusive) {
  Sandbox box;
  box.write_file("four", "1234");
  Fd fd(::open(box.path("four").c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  EXPECT_EQ(read_fd(fd.get(), out, nullptr, 4), 0);
  EXPECT_EQ(out, "1234");
  // The first read left the offset at the end of the file. Without the rewind the second would
  // find no bytes and could not exceed its limit of 3.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(read_fd(fd.get(), out, nullptr, 3), EFBIG);
}

TEST(WriteFile, ReplacesContentButNeverFollowsALink) {
  Sandbox box;
  // The old content is longer than the new, so a write that did not truncate would leave a visible
  // tail.
  box.write_file("out.pdf", "a much longer old content");
  ASSERT_TRUE(write_file(box.path("out.pdf"), "new").ok());
  EXPECT_EQ(testing::read_file(box.path("out.pdf")), "new");

  box.write_file("target", "kept");
  fs::create_symlink(box.path("target"), box.path("link"));
  const Status through_link = write_file(box.path("link"), "x");
  EXPECT_EQ(through_link.error_kind(), ErrorCode::system);
  EXPECT_EQ(through_link.error(), os_error(ELOOP));
  EXPECT_EQ(testing::read_file(box.path("target")), "kept");

  // A missing parent folder is an error and is not created.
  EXPECT_EQ(write_file(box.path("absent/out"), "x").error(), os_error(ENOENT));
}

}  // namespace
}  // namespace lumora
