/*
 * Carries messages from the page's script to the desktop and the answers back. connect_bridge
 * hooks a handler onto the window's content manager; each message then goes to the desktop with
 * the window's label and the view's current URI, along with a closure that replies to the page.
 */
#include <jsc/jsc.h>

#include "gtk.backend.hpp"

namespace velmora::fw {

namespace {

// Both pointers are borrowed and must outlive the signal connection, which owns only this struct.
struct BridgeData {
  Desktop* desktop;
  Window::Impl* impl;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  auto window = bridge->impl->self.lock();
  // FALSE leaves the message unhandled when the window is gone or its view is not set.
  if (!window || bridge->impl->view == nullptr) return FALSE;
  const char* uri = webkit_web_view_get_uri(bridge->impl->view);
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);

  // The reply object and the script context stay referenced until the answer is given.
  webkit_script_message_reply_ref(reply);
  JSCContext* script_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Copies of the closure share the flag, so a second answer returns before it touches references
  // the first one released.
  auto answer = [reply, script_context,
                 answered = std::make_shared<bool>(false)](const std::string& envelope) {
    if (*answered) return;
    *answered = true;
    JSCValue* result = jsc_value_new_string(script_context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(script_context);
  };
  bridge->desktop->handle_message(window->label(), uri != nullptr ? uri : "", message,
                                  std::move(answer));
  return TRUE;
}

}  // namespace

void connect_bridge(Desktop& desktop, Window::Impl& impl) {
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content, "velmora",
                                                                         nullptr);
  g_signal_connect_data(
      impl.content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message),
      new BridgeData{&desktop, &impl},
      [](gpointer data, GClosure*) { delete static_cast<BridgeData*>(data); }, GConnectFlags(0));
}

}  // namespace velmora::fw
