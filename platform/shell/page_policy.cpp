/*
 * Rewrites a content security policy to admit script hashes, recognises the application's own page
 * addresses and maps asset keys to MIME types. The policy is split on semicolons into trimmed
 * directives whose names are compared in lower case; the first script-src gets the hashes
 * appended, otherwise a new script-src built from default-src goes last. Directives are rejoined
 * with "; " in their original order.
 */
#include "shell/page_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The directive's name (lower case) and its source list.
std::pair<std::string, std::string_view> split_directive(std::string_view directive) {
  // The name runs to the first whitespace, so "Script-Src 'self'" gives ("script-src", "'self'");
  // the caller has already trimmed the directive.
  std::size_t end = 0;
  while (end < directive.size() && !std::isspace(static_cast<unsigned char>(directive[end]))) ++end;
  return {lower(directive.substr(0, end)), trim(directive.substr(end))};
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  // A blank policy yields no policy at all, not a lone script-src.
  if (trim(policy).empty()) return {};
  std::string hash_list;
  // Each hash gets a leading space and is appended exactly as given; no quotes are added.
  for (const auto& h : hashes) hash_list += " " + h;

  std::vector<std::string> directives;
  bool has_script_src = false;
  std::string default_sources;
  std::string_view rest = policy;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view directive = trim(rest.substr(0, semi));
    // A final segment without a semicolon consumes the rest; empty segments from ";;" or a
    // trailing ";" are skipped below.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (directive.empty()) continue;
    auto [name, sources] = split_directive(directive);
    if (name == "default-src") default_sources = std::string(sources);
    if (name == "script-src" && !has_script_src) {
      // Only the first occurrence of a directive counts.
      has_script_src = true;
      directives.push_back(std::string(directive) + hash_list);
    } else {
      directives.emplace_back(directive);
    }
  }
  if (!has_script_src) {
    // 'none' cannot be combined with other sources.
    if (default_sources.empty() || lower(default_sources) == "'none'") default_sources = "'self'";
    directives.push_back("script-src " + default_sources + hash_list);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

bool is_app_page_address(std::string_view address) {
  if (!address.starts_with(kAppOrigin)) return false;
  address.remove_prefix(kAppOrigin.size());
  return address.empty() || address.front() == '/' || address.front() == '?' || address.front() == '#';
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  }};
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  // The dot must come after the last slash, so "v1.2/readme" has no extension; the match ignores
  // case, so ".PNG" is found.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = lower(key.substr(dot));
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
