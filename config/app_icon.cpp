// The window icon: the application mark (a rounded indigo tile with a white V, as web/public/app-logo.png,
// drawn by config/make_logo.py) at 32 x 32, drawn here so that no image file is read at start.
#include <algorithm>
#include <cmath>

#include "shell/config.hpp"

namespace varnok::shell {
namespace {

double stroke_distance(double x, double y, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

}  // namespace

Icon app_icon() {
  constexpr int n = 32;
  Icon icon{n, n, std::vector<std::uint8_t>(n * n * 4, 0)};
  constexpr double r = 0.22;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double x = (i + 0.5) / n, y = (j + 0.5) / n;
      const double cx = std::clamp(x, r, 1 - r), cy = std::clamp(y, r, 1 - r);
      std::uint8_t* px = &icon.rgba[(j * n + i) * 4];
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      const double d = std::min(stroke_distance(x, y, 0.28, 0.27, 0.5, 0.74),
                                stroke_distance(x, y, 0.72, 0.27, 0.5, 0.74));
      if (d < 0.075) {
        px[0] = px[1] = px[2] = 255;
      } else {
        px[0] = static_cast<std::uint8_t>(79 + 40 * y);
        px[1] = static_cast<std::uint8_t>(70 - 30 * y);
        px[2] = static_cast<std::uint8_t>(229 - 40 * y);
      }
      px[3] = 255;
    }
  }
  return icon;
}

}  // namespace varnok::shell
