// What the shell sends with each served asset: its MIME type and, for HTML
// documents, the content security policy that lets exactly the listed
// scripts run; and which addresses are the application's own pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// `policy` with `hashes` added to its script sources. Without a script-src
// directive, one is added whose sources are default-src's (or 'self' when
// there is none either) followed by the hashes, so that scripts keep the
// sources they had through the fallback. An empty policy stays empty.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// The origin of the application's own pages, the only one the web view shows
// and the only one whose pages may call the back end.
inline constexpr std::string_view kAppOrigin = "qb://localhost";

// Whether `address` is a page of kAppOrigin: the origin, then nothing or a
// path, query or fragment (so no other host, port or user of the same scheme).
bool is_app_page_address(std::string_view address);

// The MIME type for an asset key, by its extension ("application/octet-stream"
// for an unknown one).
std::string_view mime_type_for(std::string_view key);

}  // namespace shell
