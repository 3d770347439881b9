// web-platform-tests' urltestdata.json, run as one data-driven test.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url_scheme/url.hpp"

namespace {

using Json = nlohmann::json;

// Cases this parser answers differently, each with its reason. Keyed by the
// case's input and base (base "" for none).
const std::map<std::pair<std::string, std::string>, std::string>& known_differences() {
  // The URL Standard keeps a label "xn--" + Punycode that decodes to
  // characters UTS 46 would map (circled numbers here); libidn2 applies its
  // IDNA2008 validity check to the decoded label and rejects it.
  const std::string decoded_mapped =
      "libidn2 rejects an xn-- label whose decoded characters are not IDNA2008-valid; UTS 46 keeps it";
  // U+2603 (snowman) is valid under UTS 46 but DISALLOWED under IDNA2008,
  // which libidn2 enforces even in its UTS 46 mode.
  const std::string symbol = "libidn2 rejects symbols that IDNA2008 disallows (U+2603); UTS 46 allows them";
  // Current UTS 46 accepts "xn--" with an empty Punycode part; libidn2 2.3
  // reports invalid Punycode.
  const std::string empty_punycode = "libidn2 2.3 rejects the empty Punycode label \"xn--\"; UTS 46 keeps it";
  static const std::map<std::pair<std::string, std::string>, std::string> differences = {
      {{"http://a.b.c.xn--pokxncvks", ""}, decoded_mapped},
      {{"http://10.0.0.xn--pokxncvks", ""}, decoded_mapped},
      {{"http://a.b.c.XN--pokxncvks", ""}, decoded_mapped},
      {{"http://a.b.c.Xn--pokxncvks", ""}, decoded_mapped},
      {{"http://10.0.0.XN--pokxncvks", ""}, decoded_mapped},
      {{"http://10.0.0.xN--pokxncvks", ""}, decoded_mapped},
      {{"ftp://%e2%98%83", ""}, symbol},
      {{"https://%e2%98%83", ""}, symbol},
      {{"file://xn--/p", ""}, empty_punycode},
      {{"https://xn--/", ""}, empty_punycode},
  };
  return differences;
}

std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == ' ')
        out.push_back('+');
      else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
               c == '.' || c == '_')
        out.push_back(static_cast<char>(c));
      else
        out += {'%', kHex[c >> 4], kHex[c & 0xf]};
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

// Empty when the case passes, else what differed.
std::string check_case(const Json& c) {
  const std::string input = c.at("input").get<std::string>();
  qb::Result<url::Url> result =
      c.at("base").is_null() ? url::parse(input) : url::parse(input, c.at("base").get<std::string>());
  if (c.value("failure", false)) return result ? "parsed, expected failure: " + result->serialize() : "";
  if (!result) return "failed: " + result.error();
  const url::Url& u = *result;
  std::ostringstream diff;
  auto expect = [&](const char* key, const std::string& actual) {
    if (c.contains(key) && c.at(key).get<std::string>() != actual)
      diff << key << ": got \"" << actual << "\" want \"" << c.at(key).get<std::string>() << "\"; ";
  };
  expect("href", u.serialize());
  expect("protocol", u.protocol());
  expect("username", u.username);
  expect("password", u.password);
  expect("host", u.host_port());
  expect("hostname", u.hostname());
  expect("port", u.port_string());
  expect("pathname", u.pathname());
  expect("search", u.search());
  expect("hash", u.hash());
  expect("origin", u.origin());
  if (c.contains("searchParams")) {
    std::string query = u.query.value_or("");
    expect("searchParams", serialize_form(url::parse_form_urlencoded(query)));
  }
  return diff.str();
}

TEST(UrlWpt, UrlTestData) {
  std::ifstream file(std::string(QB_TESTDATA_DIR) + "/url/urltestdata.json");
  ASSERT_TRUE(file) << "urltestdata.json not found";
  Json cases = Json::parse(file);
  int passed = 0, failed = 0, excused = 0, excused_but_passed = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments between the cases
    std::string base = c.at("base").is_null() ? "" : c.at("base").get<std::string>();
    std::string problem = check_case(c);
    auto excuse = known_differences().find({c.at("input").get<std::string>(), base});
    bool excused_case = excuse != known_differences().end();
    if (problem.empty()) {
      ++passed;
      if (excused_case) ++excused_but_passed;
    } else if (excused_case) {
      ++excused;
    } else {
      ++failed;
      ADD_FAILURE() << "input " << Json(c.at("input")).dump() << " base " << Json(base).dump() << ": " << problem;
    }
  }
  std::cout << "urltestdata.json: " << passed << " passed, " << excused << " known differences, " << failed
            << " failed\n";
  EXPECT_EQ(excused_but_passed, 0) << "a listed difference passes now: drop it from the list";
}

}  // namespace
