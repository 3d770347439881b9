// Pieces shared by the URL parser's files.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace url::detail {

// The percent-encode sets, each a superset of the one before it (except
// special-query, which extends query).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `c` to `out`, percent-encoded when it is in `set`. Bytes >= 0x80
// are always encoded, which is the UTF-8 percent-encoding of their code point.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The host parser: the serialized host, or a failure.
qb::Result<std::string> parse_host(std::string_view input, bool is_opaque);

// The special schemes' default ports; -1 for none (file, non-special).
int default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace url::detail
