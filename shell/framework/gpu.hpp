// Whether a GPU really renders for the web views. Under a software rasteriser, accelerated
// compositing only adds layers' backing stores to the web process (about 90 MB here) and
// makes nothing faster, so the web views then composite without it.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora::fw {

// True when `dri` holds a DRM render node ("renderD<n>") that this process can open for
// reading and writing, and `always_software` (the value of LIBGL_ALWAYS_SOFTWARE) does not
// ask for software rendering.
bool gpu_renders(const std::filesystem::path& dri, std::string_view always_software);

// The same for this machine and environment, decided once.
bool gpu_renders();

}  // namespace velmora::fw
