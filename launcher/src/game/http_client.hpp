// The launcher's own HTTP client (libcurl): user agent "QuillbayLauncher",
// 15 s to connect, redirects followed, the build's extra CA file if any.
#pragma once

#include <memory>

namespace launcher {

class HttpClient;

// A new client for one command call. Stops the calling command's task with
// "HTTP client settings are valid" if it cannot be built.
std::unique_ptr<HttpClient> http_client();

}  // namespace launcher
