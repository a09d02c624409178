#include "gtk.backend.hpp"
#include "logging/logger.hpp"

namespace velmora::fw {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  const AppContext& context = desktop.context();
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer =
      serve_asset(*context.assets, context.content_security_policy, path != nullptr ? path : "/");

  // The bytes own the decoded body; the stream and then the response hold the bytes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy->c_str());
  }
  soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(body->size()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, Desktop& desktop) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &desktop, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that the page counts as a secure context; CORS-enabled, so that its requests to
  // the sidecar on 127.0.0.1 carry our origin and are answered under CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::fw
