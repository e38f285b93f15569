// Writing a whole buffer to a descriptor: every byte lands, through short
// writes to a pipe too, and a failure is the errno of the write that failed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/posix.h"
#include "tests/support/sandbox.h"

namespace lumora {
namespace {

enum class Target { file, pipe, read_only, closed, full_device };

struct WriteCase {
  const char* name;
  Target target;
  std::string bytes;
  int expected;  // 0 or the errno
};

// The bytes that came out of the pipe's other end, read until it closes.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(WriteAll, WritesEveryByteOrNamesTheFailure) {
  // More than a pipe holds (64 KiB), so the writer sees short writes.
  std::string large(1 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  const WriteCase cases[] = {
      {"nothing to a file", Target::file, "", 0},
      {"a few bytes to a file", Target::file, std::string("a\0b\nc", 5), 0},
      {"a megabyte to a file", Target::file, large, 0},
      {"a megabyte through a pipe read slowly", Target::pipe, large, 0},
      {"to a descriptor opened for reading", Target::read_only, "x", EBADF},
      {"to no descriptor at all", Target::closed, "x", EBADF},
      {"to a device that is full", Target::full_device, "x", ENOSPC},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox sandbox;
    const auto file = sandbox.path("out.bin");
    Fd fd;
    std::future<std::string> piped;
    switch (c.target) {
      case Target::file: fd = Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); break;
      case Target::read_only:
        sandbox.write_file("out.bin", "");
        fd = Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        break;
      case Target::closed: break;
      case Target::full_device: fd = Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)); break;
      case Target::pipe: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fd = Fd(ends[1]);
        piped = std::async(std::launch::async, [read_end = ends[0]] {
          Fd reader(read_end);
          return drain(reader.get());
        });
        break;
      }
    }
    if (c.target != Target::closed) {
      ASSERT_TRUE(fd.valid()) << "cannot open the target";
    }

    EXPECT_EQ(write_all(fd.get(), c.bytes), c.expected);
    fd.reset();
    if (c.target == Target::pipe) {
      EXPECT_TRUE(piped.get() == c.bytes) << "the pipe's reader got other bytes";
    }
    if (c.target == Target::file) {
      EXPECT_TRUE(read_whole_file(file).value() == c.bytes) << "the file holds other bytes";
    }
  }
}

}  // namespace
}  // namespace lumora
