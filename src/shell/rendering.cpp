/*
 * Lists the folder until a name starts with "renderD"; a missing or unreadable folder counts as
 * having none.
 */
#include "shell/rendering.hpp"

namespace varnok::shell {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace varnok::shell
