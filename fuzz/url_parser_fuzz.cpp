// The URL parser and the form-urlencoded parser on arbitrary bytes: no crash,
// no sanitizer report, and what they produce holds its promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url_scheme/url.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view s) { return url::utf8_replace_invalid(s) == s; }

void check_parsed(const qb::Result<url::Url>& parsed) {
  if (!parsed) return;
  const std::string href = parsed->serialize();
  for (unsigned char c : href) require(c >= 0x20 && c < 0x7f);  // ASCII; spaces only in opaque paths
  // A serialized URL parses again to itself.
  auto again = url::parse(href);
  require(again.ok());
  require(again->serialize() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_parsed(url::parse(input));
  static const auto base = url::parse("https://user:pw@example.org:8080/a/b/c?q#f");
  check_parsed(url::parse(input, &*base));
  static const auto file_base = url::parse("file:///C:/dir/file");
  check_parsed(url::parse(input, &*file_base));
  for (const auto& [name, value] : url::parse_form_urlencoded(input)) {
    require(valid_utf8(name));
    require(valid_utf8(value));
  }
  return 0;
}
