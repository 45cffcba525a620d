#include "toolkit/render_mode.h"

#include <gtest/gtest.h>

namespace quelmar::toolkit {
namespace {

TEST(RenderMode, CompositesInSoftwareOnlyWithoutARenderNode) {
  struct Case {
    std::vector<std::string> devices;
    bool software;
  };
  const Case cases[] = {
      {{}, true},                                    // no /dev/dri at all
      {{".", "..", "card0"}, true},                  // display only, no render node
      {{".", "..", "by-path", "renderD"}, true},     // not a node's name
      {{".", "..", "card0", "renderD128"}, false},   // a GPU
      {{"card1", "renderD129", "card0"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(software_rendering_only(c.devices), c.software) << ::testing::PrintToString(c.devices);
  }
}

}  // namespace
}  // namespace quelmar::toolkit
