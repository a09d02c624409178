/*
 * Builds the page scripts into the program with the assembler's .incbin and hands them out as
 * views. Each embedded file has a begin and an end symbol, and embedded() turns such a pair into a
 * view of read-only data, so no script text is copied and the views hold for the whole run. Only
 * window_label_script() composes its text on each call, and therefore returns a string that owns
 * it.
 */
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

// The symbol names must match those the functions below use; for the plugin scripts
// VELMORA_API_SCRIPT pastes them together from the short name. VELMORA_FRAMEWORK_DIR has to be a
// string literal, since it is concatenated into the .incbin directive.
VELMORA_EMBED(velmora_bridge_js, VELMORA_FRAMEWORK_DIR "/bridge.js")
VELMORA_EMBED(velmora_opener_js, VELMORA_FRAMEWORK_DIR "/plugins/opener.js")
VELMORA_EMBED(velmora_decorations_js, VELMORA_FRAMEWORK_DIR "/plugins/decorations.js")
VELMORA_EMBED(velmora_file_input_js, VELMORA_FRAMEWORK_DIR "/file_input.js")
VELMORA_EMBED(velmora_api_framework_js, VELMORA_FRAMEWORK_DIR "/api/framework.js")
VELMORA_EMBED(velmora_api_clipboard_js, VELMORA_FRAMEWORK_DIR "/api/clipboard.js")
VELMORA_EMBED(velmora_api_deep_link_js, VELMORA_FRAMEWORK_DIR "/api/deep_link.js")
VELMORA_EMBED(velmora_api_dialog_js, VELMORA_FRAMEWORK_DIR "/api/dialog.js")
VELMORA_EMBED(velmora_api_http_js, VELMORA_FRAMEWORK_DIR "/api/http.js")
VELMORA_EMBED(velmora_api_notification_js, VELMORA_FRAMEWORK_DIR "/api/notification.js")
VELMORA_EMBED(velmora_api_opener_js, VELMORA_FRAMEWORK_DIR "/api/opener.js")
VELMORA_EMBED(velmora_api_os_js, VELMORA_FRAMEWORK_DIR "/api/os.js")
VELMORA_EMBED(velmora_api_process_js, VELMORA_FRAMEWORK_DIR "/api/process.js")
VELMORA_EMBED(velmora_api_shell_js, VELMORA_FRAMEWORK_DIR "/api/shell.js")
VELMORA_EMBED(velmora_api_store_js, VELMORA_FRAMEWORK_DIR "/api/store.js")
VELMORA_EMBED(velmora_api_updater_js, VELMORA_FRAMEWORK_DIR "/api/updater.js")
VELMORA_EMBED(velmora_api_window_state_js, VELMORA_FRAMEWORK_DIR "/api/window_state.js")

namespace velmora::fw {

namespace {
// `end` lies past the NUL byte that the macro appends: a file of 10 bytes gives end - begin = 11
// and a view of 10.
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
std::string_view file_input_script() {
  return embedded(velmora_file_input_js_begin, velmora_file_input_js_end);
}

std::string_view framework_api_script() {
  return embedded(velmora_api_framework_js_begin, velmora_api_framework_js_end);
}

std::vector<std::string_view> plugin_api_scripts() {
#define VELMORA_API_SCRIPT(name) \
  embedded(velmora_api_##name##_js_begin, velmora_api_##name##_js_end)
  // A further plugin script needs both a VELMORA_EMBED line and an entry here; the header promises
  // this order to callers.
  return {VELMORA_API_SCRIPT(clipboard),    VELMORA_API_SCRIPT(deep_link),
          VELMORA_API_SCRIPT(dialog),       VELMORA_API_SCRIPT(http),
          VELMORA_API_SCRIPT(notification), VELMORA_API_SCRIPT(opener),
          VELMORA_API_SCRIPT(os),           VELMORA_API_SCRIPT(process),
          VELMORA_API_SCRIPT(shell),        VELMORA_API_SCRIPT(store),
          VELMORA_API_SCRIPT(updater),      VELMORA_API_SCRIPT(window_state)};
#undef VELMORA_API_SCRIPT
}

std::string window_label_script(std::string_view label) {
  // On a page without the bridge's object the && stops the script before it touches metadata.
  // dump() adds the quotes and escapes the label, so a quote or backslash in it cannot end the
  // JavaScript string early; it throws if the label is not valid UTF-8.
  return "window.__VELMORA_INTERNALS__&&(window.__VELMORA_INTERNALS__.metadata.currentWindow."
         "label=" +
         nlohmann::json(label).dump() + ");";
}

std::string_view overlay_titlebar_script() {
  return "window.__VELMORA_OVERLAY_TITLEBAR__=true;";
}

}  // namespace velmora::fw
