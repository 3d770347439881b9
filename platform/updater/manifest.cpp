/*
 * Parses and checks the update manifest's JSON into a Manifest, then picks the release for this
 * machine. Manifest::parse checks the fields in turn and returns the first failure as text. It
 * uses string_field for type checks, check_rfc3339 for pub_date and platform_release for each
 * platforms entry. A parsed manifest fills either platforms or everywhere, never both. release_for
 * then tries the keys from platform_keys in the caller's order of preference.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using Json = nlohmann::json;

// Reads exactly n decimal digits from position `at` into value, so "2026" gives 2026. It fails
// when the text is too short or any character is not a digit, and value may then be partly set.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian month length; month must already be 1 to 12. check_rfc3339 ensures this by testing the
// range before the call. For example, 1900 is divisible by 100 but not by 400, so its February has
// 28 days, while 2000 gives 29.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Uses at(), so the key must be present; every caller checks contains() first and turns a missing
// key into its own message.
qb::Result<std::string> string_field(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_string()) return qb::fail(std::string("the `") + key + "` field must be a string");
  return value.get<std::string>();
}

qb::Result<PlatformRelease> platform_release(const Json& entry, const std::string& key) {
  if (!entry.is_object()) return qb::fail("the platform `" + key + "` entry must be an object");
  PlatformRelease release;
  // url is handled first, then signature; the first letter of the field name picks which member
  // receives the text.
  for (const char* field : {"url", "signature"}) {
    if (!entry.contains(field))
      return qb::fail(std::string("the `") + field + "` field was not set on the platform `" + key + "` entry");
    auto text = string_field(entry, field);
    if (!text) return qb::fail(text.error());
    (field[0] == 'u' ? release.url : release.signature) = std::move(*text);
  }
  return release;
}

}  // namespace

qb::Result<void> check_rfc3339(std::string_view s) {
  // date-time = YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" / ("+" / "-") hh:mm)
  int year, month, day, hour, minute, second;
  // 20 characters is the shortest valid form, a plain date-time ending in "Z". Because of this,
  // every fixed position up to index 19 below can be read without a bounds check.
  if (s.size() < 20) return qb::fail("premature end of input");
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' || !digits(s, 8, 2, day))
    return qb::fail("the date is not of the form YYYY-MM-DD");
  if (s[10] != 'T' && s[10] != 't') return qb::fail("the date and the time must be separated by `T`");
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return qb::fail("the time is not of the form hh:mm:ss");
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return qb::fail("the date is out of range");
  // A second of 60 is accepted for a leap second.
  if (hour > 23 || minute > 59 || second > 60) return qb::fail("the time is out of range");
  std::size_t at = 19;
  if (s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return qb::fail("the fraction of a second has no digits");
  }
  // For example, "2026-12-16T11:18:21.5" stops here, because the fraction runs to the end of the
  // text.
  if (at >= s.size()) return qb::fail("premature end of input: the time zone offset is missing");
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int off_hour, off_minute;
    // The offset takes six characters (sign, hh, ':', mm), so "+02:00" gives 2 and 0 and moves
    // `at` past it.
    if (!digits(s, at + 1, 2, off_hour) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, off_minute))
      return qb::fail("the time zone offset is not of the form +hh:mm");
    if (off_hour > 23 || off_minute > 59) return qb::fail("the time zone offset is out of range");
    at += 6;
  } else {
    return qb::fail("the time zone offset is missing");
  }
  if (at != s.size()) return qb::fail("trailing characters after the date-time");
  return qb::success();
}

qb::Result<Manifest> Manifest::parse(std::string_view json_text) {
  // With exceptions disabled, text that is not valid JSON gives a discarded value instead of
  // throwing.
  Json json = Json::parse(json_text, nullptr, false);
  if (json.is_discarded()) return qb::fail("the update manifest is not valid JSON");
  if (!json.is_object()) return qb::fail("the update manifest is not a JSON object");

  Manifest m;
  if (!json.contains("version")) return qb::fail("the `version` field was not set on the updater response");
  auto version_text = string_field(json, "version");
  if (!version_text) return qb::fail(version_text.error());
  auto version = qb::SemVer::parse(*version_text);
  if (!version) return qb::fail("invalid value for `version`: " + version.error());
  m.version = std::move(*version);

  // A null notes counts the same as a missing one; the same holds for pub_date and platforms
  // below.
  if (json.contains("notes") && !json["notes"].is_null()) {
    auto notes = string_field(json, "notes");
    if (!notes) return qb::fail(notes.error());
    m.notes = std::move(*notes);
  }
  if (json.contains("pub_date") && !json["pub_date"].is_null()) {
    auto date = string_field(json, "pub_date");
    if (!date) return qb::fail(date.error());
    if (auto valid = check_rfc3339(*date); !valid) return qb::fail("invalid value for `pub_date`: " + valid.error());
    m.pub_date = std::move(*date);
  }

  // When platforms is present, any top-level url and signature are ignored. Otherwise both are
  // required and form the single release in everywhere.
  if (json.contains("platforms") && !json["platforms"].is_null()) {
    const Json& platforms = json["platforms"];
    if (!platforms.is_object()) return qb::fail("the `platforms` field must be an object");
    for (const auto& [key, entry] : platforms.items()) {
      auto release = platform_release(entry, key);
      if (!release) return qb::fail(release.error());
      m.platforms.emplace_back(key, std::move(*release));
    }
  } else {
    if (!json.contains("url")) return qb::fail("the `url` field was not set on the updater response");
    if (!json.contains("signature")) return qb::fail("the `signature` field was not set on the updater response");
    auto url = string_field(json, "url");
    if (!url) return qb::fail(url.error());
    auto signature = string_field(json, "signature");
    if (!signature) return qb::fail(signature.error());
    m.everywhere = PlatformRelease{std::move(*url), std::move(*signature)};
  }
  return m;
}

qb::Result<PlatformRelease> Manifest::release_for(const std::vector<std::string>& keys) const {
  // A top-level release serves every platform, whatever keys are asked for.
  if (everywhere) return *everywhere;
  // keys is the outer loop, so the caller's order decides. With {"linux-x86_64-app",
  // "linux-x86_64"} and both entries present, the -app entry wins.
  for (const auto& key : keys)
    for (const auto& [name, release] : platforms)
      if (name == key) return release;
  std::string tried;
  // Lists every key tried, for example "`linux-x86_64-app` or `linux-x86_64`".
  for (const auto& key : keys) tried += (tried.empty() ? "`" : " or `") + key + "`";
  return qb::fail("the update manifest has no release for the platform " + tried);
}

// The architecture is fixed at build time. The -app key comes first, so release_for prefers it
// over the plain one.
qb::Result<std::vector<std::string>> platform_keys() {
#if defined(__x86_64__)
  const std::string target = "linux-x86_64";
#elif defined(__aarch64__)
  const std::string target = "linux-aarch64";
#else
  return qb::fail("self-update is not available for this processor");
#endif
  return std::vector<std::string>{target + "-app", target};
}

}  // namespace updater
