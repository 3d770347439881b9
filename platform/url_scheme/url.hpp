// URLs as the WHATWG URL Standard parses and serializes them.
//
// Only what the launcher needs: the basic URL parser (no state override, so no
// setters), the serializer with the usual component getters, and the
// application/x-www-form-urlencoded parser. Text is UTF-8; bytes that do not
// form UTF-8 are read as U+FFFD, as the standard's decoders do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, "[v6]", opaque host or ""
  std::optional<std::uint16_t> port;
  // Either a list of segments or, for URLs such as "mailto:x", one opaque path.
  std::vector<std::string> path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;

  // The href: the URL serializer's output.
  std::string serialize(bool exclude_fragment = false) const;

  // The component getters of the URL API.
  std::string protocol() const;   // "http:"
  std::string host_port() const;  // "host:port" ("" without a host)
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
  std::string origin() const;  // "null" for an opaque origin
};

// The basic URL parser. A failure's text says what was wrong with `input`.
qb::Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse fails too.
qb::Result<Url> parse(std::string_view input, std::string_view base);

// application/x-www-form-urlencoded: name/value pairs in order, "+" read as a
// space, percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes bytes ("%" and two hex digits); other bytes are kept.
std::string percent_decode(std::string_view input);

// UTF-8 decode without BOM: a leading BOM is kept, each maximal invalid
// subsequence becomes U+FFFD; the result is valid UTF-8.
std::string utf8_replace_invalid(std::string_view bytes);

}  // namespace url
