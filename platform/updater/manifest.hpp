// The update manifest served at the updater's endpoint.
//
// {"version": "...", "notes": "...", "pub_date": "RFC 3339",
//  "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}, ...}}
// or, without `platforms`, `url` and `signature` at the top level.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/semver.hpp"

namespace updater {

struct PlatformRelease {
  std::string url;
  std::string signature;  // base64 of a .minisig file's text
};

struct Manifest {
  qb::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // validated RFC 3339 text
  // One of the two forms: platform key -> release, or the top-level release.
  std::vector<std::pair<std::string, PlatformRelease>> platforms;
  std::optional<PlatformRelease> everywhere;

  static qb::Result<Manifest> parse(std::string_view json_text);

  // The release for the first of `keys` that the manifest holds.
  qb::Result<PlatformRelease> release_for(const std::vector<std::string>& keys) const;
};

// Checks an RFC 3339 date-time ("2026-12-16T11:18:21Z", "...+02:00", with an
// optional fraction). The failure says why.
qb::Result<void> check_rfc3339(std::string_view text);

// "linux-<arch>-app" then "linux-<arch>" for the processor this was built for.
qb::Result<std::vector<std::string>> platform_keys();

}  // namespace updater
