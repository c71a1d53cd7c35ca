// Whether the views composite through GL: only with a GPU render node among the DRM devices.
#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace varnok::shell {
namespace {

TEST(Rendering, GpuRenderNode) {
  struct Row {
    std::vector<std::string> devices;
    bool gpu;
  };
  const std::vector<Row> rows = {
      {{}, false},
      {{"card0"}, false},  // a display-only device (simpledrm) draws nothing itself
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
      {{"xrenderD128"}, false},
  };
  for (const auto& row : rows) {
    varnok::testing::TempDir dir;
    for (const auto& name : row.devices) varnok::testing::write_file(dir / name, "");
    EXPECT_EQ(has_gpu_render_node(dir.path()), row.gpu) << ::testing::PrintToString(row.devices);
  }
  varnok::testing::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
}

}  // namespace
}  // namespace varnok::shell
