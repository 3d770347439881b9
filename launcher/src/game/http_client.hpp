// The launcher's own HTTP client (libcurl): user agent "QuillbayLauncher",
// 15 s to connect, redirects followed (at most 10), HTTPS only (redirects
// included), verified against the system's trust anchors plus the build's
// extra CA file if any.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/result.hpp"

namespace launcher {

// Where the client connects and what it trusts besides the system's CAs.
// The program takes these from the build settings; tests point them at
// their own loopback servers.
struct HttpClientSettings {
  std::string version_host;   // host[:port] serving the version file
  std::string release_host;   // host[:port] serving the release archives
  std::string extra_ca_file;  // PEM file of extra trust anchors; empty: none

  static HttpClientSettings from_build();
};

class HttpResponse;

// What sending a request ended with: a response whose head has arrived, or
// the client's error text (`stalled` when the head did not come in time).
struct HttpSendOutcome {
  std::unique_ptr<HttpResponse> response;
  std::string error;
  bool stalled = false;
};

class HttpClient {
 public:
  struct Request {
    std::string url;
    std::optional<std::uint64_t> resume_from;  // adds "Range: bytes=N-"
    std::chrono::milliseconds total_limit{0};  // whole exchange, body included; 0: none
    std::chrono::milliseconds head_limit{0};   // wait for the response head; 0: none
  };

  // An extra CA file that cannot be read is said once on standard error;
  // the client then trusts the system's anchors alone.
  static qb::Result<std::unique_ptr<HttpClient>> create(HttpClientSettings settings);
  ~HttpClient();

  // "https://<version host>/Quillbay-Velmo/releases/main/VERSION"
  std::string version_url() const;
  // "https://<release host>/Quillbay-Velmo/releases/releases/download"
  std::string release_base() const;

  // Sends a GET and waits for the response head (redirects followed).
  HttpSendOutcome send(const Request& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpResponse {
 public:
  enum class Read { chunk, end, timed_out, error };

  ~HttpResponse();  // drops the connection; an unread body is never read

  long status() const;
  // The exact body length when the response announces one.
  std::optional<std::uint64_t> content_length() const;
  // The client's text for an error status; it names the status and the URL.
  std::string status_error() const;

  // Waits up to `limit` for the next piece of the body. `chunk` gets it (and
  // may come back empty); `error` gets the client's text on Read::error.
  Read next_chunk(std::string& chunk, std::chrono::milliseconds limit, std::string& error);
  // After Read::error: the peer closed before the announced length was sent.
  bool body_cut_short() const;

 private:
  friend class HttpClient;
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Thrown by http_client() when the client cannot be built; it ends the
// calling command's task without an answer.
struct HttpClientBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A new client for one command call (the command table hands in the build
// settings). Throws HttpClientBuildError ("HTTP client settings are valid:
// ...") if it cannot be built, which a correct build never sees.
std::unique_ptr<HttpClient> http_client(const HttpClientSettings& settings);

}  // namespace launcher
