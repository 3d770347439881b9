// The game's version file, and the command `is_online`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http_client.hpp"

namespace launcher {

inline constexpr std::chrono::milliseconds kVersionFetchLimit{15000};

// Fetches the version file and returns its trimmed, validated text, or the
// display text of what went wrong. `limit` covers the whole exchange.
qb::Result<std::string> fetch_remote_version(HttpClient& client,
                                             std::chrono::milliseconds limit = kVersionFetchLimit);

// The version text of a fetched body: decoded as UTF-8 (invalid bytes
// replaced), trimmed of Unicode white space, and checked.
qb::Result<std::string> parse_version_body(std::string_view body);

// True when the version file can be fetched and holds a valid version, with
// a fresh client for `settings`. Throws HttpClientBuildError when no client
// can be built.
bool is_online(const HttpClientSettings& settings);

}  // namespace launcher
