// The application's own scheme: the embedded asset set at its keys,
// decompressed per request, each HTML document with its content policy.
#include <libsoup/soup.h>

#include <string>

#include "shell/gtk_shell.hpp"
#include "shell/page_policy.hpp"

namespace shell::gtk {
namespace {

// Copies the body into GBytes and answers with both the content type and matching HTTP headers.
// The local references are dropped once the request is finished.
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
             std::string_view content_type, const std::string& policy) {
  gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, std::string(content_type).c_str(), nullptr);
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_set_content_length(headers, goffset(size));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The path is percent-decoded into an asset key. A null path, a null decode result, or "/" all
// serve /index.html.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* unescaped = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
  std::string key = unescaped ? unescaped : "";
  g_free(unescaped);
  if (key.empty() || key == "/") key = "/index.html";

  auto body = context.assets.get(key);
  if (!body) {
    // A missing asset gets a plain-text 404 with no content policy.
    respond(request, 404, "Not Found", "not found: " + key, "text/plain", {});
    return;
  }
  std::string_view type = mime_type_for(key);
  std::string policy;
  // Only HTML documents get a policy. It allows the asset set's shared script hashes plus any
  // inline-script hashes recorded for this key.
  if (type == "text/html") {
    std::vector<std::string> hashes = context.assets.script_hashes;
    if (auto page = context.assets.inline_script_hashes.find(key); page != context.assets.inline_script_hashes.end())
      hashes.insert(hashes.end(), page->second.begin(), page->second.end());
    policy = policy_with_script_hashes(context.config.content_security_policy, hashes);
  }
  respond(request, 200, "OK", std::move(*body), type, policy);
}

}  // namespace

// A null URI is never an app page.
bool is_app_uri(const char* uri) { return uri && is_app_page_address(uri); }

void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // The context is passed as user data with no destroy callback, so it must outlive the web
  // context. serve only reads it.
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve, const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marking the scheme secure and CORS-enabled lets its pages count as a secure origin and make
  // cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace shell::gtk
