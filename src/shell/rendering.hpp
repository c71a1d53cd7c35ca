#pragma once
// How the web views draw: composited through GL only where a GPU does the GL work.
#include <filesystem>

namespace varnok::shell {

// True when the folder of DRM devices (normally /dev/dri) holds a render node ("renderD…"). Without one, GL is
// Mesa's software rasteriser, and compositing through it makes every frame, the first above all, far slower
// than painting on the processor directly.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace varnok::shell
