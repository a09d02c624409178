#include "scripts.hpp"

#include <nlohmann/json.hpp>

// Each file is placed in read-only data as it is, followed by a NUL byte; the build makes
// this object depend on the files (OBJECT_DEPENDS).
#define VELMORA_EMBED(name, file)                                           \
  __asm__(".section .rodata\n.balign 16\n" #name "_begin:\n.incbin \"" file \
          "\"\n"                                                            \
          ".byte 0\n" #name "_end:\n.previous\n");                          \
  extern "C" const char name##_begin[];                                     \
  extern "C" const char name##_end[];

VELMORA_EMBED(velmora_bridge_js, VELMORA_FRAMEWORK_DIR "/bridge.js")
VELMORA_EMBED(velmora_opener_js, VELMORA_FRAMEWORK_DIR "/plugins/opener.js")
VELMORA_EMBED(velmora_decorations_js, VELMORA_FRAMEWORK_DIR "/plugins/decorations.js")

namespace velmora::fw {

namespace {
std::string_view embedded(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin - 1)};  // without the NUL
}
}  // namespace

std::string_view bridge_script() {
  return embedded(velmora_bridge_js_begin, velmora_bridge_js_end);
}
std::string_view opener_script() {
  return embedded(velmora_opener_js_begin, velmora_opener_js_end);
}
std::string_view decorations_script() {
  return embedded(velmora_decorations_js_begin, velmora_decorations_js_end);
}

std::string window_label_script(std::string_view label) {
  return "window.__VELMORA_INTERNALS__&&(window.__VELMORA_INTERNALS__.metadata.currentWindow."
         "label=" +
         nlohmann::json(label).dump() + ");";
}

std::string_view overlay_titlebar_script() {
  return "window.__VELMORA_OVERLAY_TITLEBAR__=true;";
}

}  // namespace velmora::fw
