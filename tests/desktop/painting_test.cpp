#include "desktop/painting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

TEST(Painting, CpuPaintingOnlyWithoutAGpuAndWithoutTheUsersOwnValue) {
  struct Case {
    std::optional<std::string_view> current;
    bool render_node;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {std::nullopt, false, "1"},          // software GL: paint on the CPU
      {std::nullopt, true, std::nullopt},  // a GPU: WebKit's own choice
      {"0", false, std::nullopt},          // the user's value wins, either way
      {"1", true, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu_painting_value(c.current, c.render_node), c.expected)
        << "current=" << (c.current ? *c.current : "(unset)") << " render_node=" << c.render_node;
  }
}

TEST(Painting, ARenderNodeIsFoundByItsName) {
  testing::Sandbox sandbox;
  const auto dri = sandbox.path("dri");
  EXPECT_FALSE(has_render_node(dri));  // no folder at all, as on a machine without DRM
  sandbox.write_file("dri/card0", "");
  EXPECT_FALSE(has_render_node(dri));  // a display node alone renders nothing
  sandbox.write_file("dri/renderD128", "");
  EXPECT_TRUE(has_render_node(dri));
}

}  // namespace
}  // namespace lumora::desktop
