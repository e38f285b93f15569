#include "desktop/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

TEST(Painting, SoftwarePaintingOnlyWithoutAGpuAndWithoutTheUsersOwnValue) {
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
    EXPECT_EQ(software_painting_value(c.current, c.render_node), c.expected)
        << "current=" << (c.current ? *c.current : "(unset)") << " render_node=" << c.render_node;
  }
}

// Every variable is chosen, and one the user set is left as it was.
TEST(Painting, ChoosingSetsEachVariableTheUserLeftUnset) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (std::string_view variable : kSoftwarePaintingVariables) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    unsetenv(name.c_str());
  }
  const std::string users(kNoCompositingVariable);
  setenv(users.c_str(), "0", 1);
  choose_painting();
  const bool software = !has_render_node(std::filesystem::path(kRenderNodeFolder));
  for (std::string_view variable : kSoftwarePaintingVariables) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (name == users) {
      EXPECT_STREQ(value, "0");
    } else if (software) {
      EXPECT_STREQ(value, "1") << name;
    } else {
      EXPECT_EQ(value, nullptr) << name;
    }
  }
  for (const Saved& s : saved) {
    if (s.value) setenv(s.name.c_str(), s.value->c_str(), 1);
    else unsetenv(s.name.c_str());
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
