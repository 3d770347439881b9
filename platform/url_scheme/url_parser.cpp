// The basic URL parser's state machine (without state override).
#include <cstdint>

#include "url.hpp"
#include "url_internal.hpp"

namespace url {
namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// Each pass of the loop in parse handles the byte at p in the current state. A state that ends
// with --p makes the next pass read the same byte again in its successor state.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Covers every byte from 0x00 through 0x20. Tabs and newlines inside the input are removed
// separately.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Accepts both "C:" and "C|"; only the ':' form counts as normalized.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The drive letter must be the whole string or be followed by a separator, so "C:/x" and "C:"
// match while "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
// Percent-encoded dots count in either case, so "%2E" and ".%2e" are dot segments too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// In a file URL, a path that is only a normalized drive letter is never shortened, so ".." cannot
// climb above "C:".
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Strips leading and trailing C0 controls and spaces, removes every tab and
// newline, and reads bytes that are not UTF-8 as U+FFFD (input is a string of
// scalar values to the standard; everything after works on its UTF-8 bytes).
std::string preprocess(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && is_c0_or_space(static_cast<unsigned char>(input[b]))) ++b;
  while (e > b && is_c0_or_space(static_cast<unsigned char>(input[e - 1]))) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  return utf8_replace_invalid(out);
}

}  // namespace

qb::Result<Url> parse(std::string_view raw_input, const Url* base) {
  const std::string input = preprocess(raw_input);
  const std::size_t n = input.size();
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  // at_sign_seen and password_token_seen carry userinfo parsing across several '@' characters.
  // inside_brackets stops a ':' within "[...]" from starting the port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // `p` is signed: "decrease pointer by 1" may step back before the start.
  std::ptrdiff_t p = 0;
  // Any index outside the input, -1 included, reads as -1, which every state treats as the end of
  // input.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && static_cast<std::size_t>(i) < n ? static_cast<unsigned char>(input[i]) : -1;
  };
  // remaining is what follows p, while from_pointer starts at p. Both are empty once p is past the
  // end.
  auto remaining = [&]() -> std::string_view {
    auto from = static_cast<std::size_t>(p + 1);
    return from <= n ? std::string_view(input).substr(from) : std::string_view{};
  };
  auto from_pointer = [&]() -> std::string_view {
    auto from = static_cast<std::size_t>(p);
    return from <= n ? std::string_view(input).substr(from) : std::string_view{};
  };

  // p is advanced at the start of each new pass, so a state that sets p to -1 restarts at the
  // first byte.
  for (;; ++p) {
    const int c = at(p);
    const bool eof = c == -1;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // On the first byte p becomes -1, and the loop's ++p brings it back to 0.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // Leading letters not followed by ':', as in "foo/bar", are reparsed from the start as a
          // relative input.
          p = -1;
        }
        break;

      case State::NoScheme:
        // There is nothing to resolve against when there is no base, or when the base has an
        // opaque path and the input does not start with '#'.
        if (!base || (base->has_opaque_path && c != '#')) return qb::fail("not a URL: no scheme");
        // On an opaque-path base only the fragment can change; the base's scheme, path and query
        // are copied.
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.has_opaque_path = true;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" after a matching special scheme begins an authority; anything else resolves
        // relative to the base.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        // A leading slash (or a backslash, for special schemes) replaces the base's path.
        // Otherwise the base's credentials, host, port, path and query are copied.
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (!eof) {
            // When the input ends here, the copied path and query stay, so an empty input yields
            // the base without its fragment. Otherwise the base's last segment is dropped before
            // the new path is read, so "c" against "/a/b" gives "/a/c".
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // For special schemes a backslash counts as '/', and any further slashes are skipped.
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining().front() == '/')
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A later '@' makes the earlier text part of the userinfo, so "a@b@h" gives the username
          // "a%40b" and the host "h". The Userinfo set leaves '%' alone, so the inserted "%40" is
          // kept as is.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' separates the username from the password; later ones are encoded
            // into the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return qb::fail("not a URL: credentials without a host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return qb::fail("not a URL: missing host");
          // Non-special schemes get an opaque host, while special ones go through domain and IP
          // address parsing.
          auto host = detail::parse_host(buffer, !url.is_special());
          if (!host) return qb::fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return qb::fail("not a URL: missing host");
          auto host = detail::parse_host(buffer, !url.is_special());
          if (!host) return qb::fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checking after each digit keeps the uint32_t from overflowing, so "65536" fails.
              // Leading zeros are accepted, so "080" is 80.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return qb::fail("not a URL: port out of range");
            }
            if (static_cast<int>(port) == detail::default_port(url.scheme))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return qb::fail("not a URL: invalid port");
        }
        break;

      case State::File:
        // A file URL always has a host, which stays empty unless set later.
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // An input that starts with a drive letter, such as "C|/x", replaces the base path
            // instead of shortening it.
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // url.host stays the empty string set in File, and the buffer is not cleared so that
          // Path continues it.
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !url.is_special());
            if (!host) return qb::fail(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // Special schemes always get a path. One leading separator is consumed here and any others
        // go to Path.
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (eof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          // ".." removes the last segment. When it ends the path rather than being followed by a
          // slash, an empty segment is added, so "/a/b/.." becomes "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path has its drive letter normalized, so "C|" becomes
            // "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          // Bytes are encoded one at a time as they arrive, so the separator tests on c always see
          // raw bytes.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space directly before '?' or '#' is written as "%20" so the path does not end in a
          // space; other spaces stay literal.
          auto rest = remaining();
          if (!rest.empty() && (rest.front() == '?' || rest.front() == '#'))
            url.path[0] += "%20";
          else
            url.path[0].push_back(' ');
        } else if (!eof) {
          append_encoded(url.path[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || eof) {
          // The query is encoded all at once when it ends, and special schemes also encode "'".
          append_encoded(*url.query, buffer, url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // Everything after the first '#' belongs to the fragment, later '#' characters included,
        // since '#' is not in the Fragment set.
        if (!eof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // The loop breaks only after a pass at p >= n, so the end of input is always seen. A state
    // that steps p back at the end lets the next state see the end again.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

// Fields taken from the base are copied into the result, so the returned Url may outlive
// parsed_base.
qb::Result<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base, nullptr);
  if (!parsed_base) return qb::fail("invalid base: " + parsed_base.error());
  return parse(input, &*parsed_base);
}

}  // namespace url
