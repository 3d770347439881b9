// The updater's own HTTP client: one GET with libcurl.
//
// A host that accepts the connection and then goes quiet must not hold the
// caller forever, so a request has a connect limit and a stall limit (the
// longest wait for the response head and for each further piece of the
// body). A transfer that keeps making progress has no overall limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace updater {

struct HttpLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string user_agent;
  HttpLimits limits;
  // PEM trust anchors used in place of libcurl's own bundle; empty: its bundle.
  std::string ca_pem;
  // Called for each piece of a 2xx body before the piece is kept, with the
  // announced Content-Length if there is a readable one.
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> length)> on_chunk;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;  // kept only for a 2xx status
};

// Fails on a transport error (connect, TLS, stall); any status is a response.
qb::Result<HttpResponse> http_get(const HttpRequest& request);

// Keeps a libcurl easy handle (CURL*) on https, for the request and every
// redirect. A libcurl that refuses the options (older than 7.85) would go on
// with its default protocols, plain http among them: that is a failure,
// "libcurl refused <option>: <reason>", and the handle must not be used.
qb::Result<void> allow_https_only(void* easy);

// libcurl's own CA bundle followed by each of `extra_files`, as one PEM text.
qb::Result<std::string> trust_anchors_with(const std::vector<std::string>& extra_files);

// A Content-Length value: an unsigned decimal number, else none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace updater
