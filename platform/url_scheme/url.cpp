// The URL serializer and the component getters.
#include "url.hpp"

#include "url_internal.hpp"

namespace url {
namespace detail {

// Only the four schemes listed have a default port. Every other scheme, file included, gets -1,
// which the parser also compares an explicit port against.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// The file scheme is special even though it has no default port, so the -1 test alone would miss
// it.
bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme) != -1; }

}  // namespace detail

bool Url::is_special() const { return detail::is_special_scheme(scheme); }

std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "//" at the path's start from reading as an authority
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (!exclude_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_string() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
  if (has_opaque_path) return path.empty() ? "" : path[0];
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

// An empty query gives "" here, although serialize still writes a lone "?". hash treats an empty
// fragment the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

// A blob URL takes the origin of the URL in its path, but only when that URL is http or https. The
// file scheme and non-special schemes always give "null".
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (is_special() && scheme != "file") return scheme + "://" + host_port();
  return "null";
}

}  // namespace url
