/*
 * Fetches the game's version file through HttpClient and reduces the body to a version string. The
 * body is gathered chunk by chunk, decoded as UTF-8 with replacement characters, trimmed of
 * Unicode white space and checked character by character. A rejected body is reported quoted, with
 * invisible characters escaped so the message shows what was really received. is_online is the
 * same fetch with a fresh client, reduced to yes or no.
 */
#include "version_check.hpp"

#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

namespace launcher {
namespace {

// UTF-8 to code points; each maximal invalid subpart becomes U+FFFD.
std::vector<char32_t> decode_utf8_lossy(std::string_view bytes) {
  std::vector<char32_t> out;
  // No input yields more code points than bytes.
  out.reserve(bytes.size());
  std::size_t i = 0, n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Lone continuation bytes, C0, C1 and F5 to FF each become one U+FFFD.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
      // On a mismatch, j stays on the offending byte so that it starts the next round. For E2 82
      // 41 the result is one U+FFFD for E2 82, then 'A'.
      if (j >= n || at(j) < lo_k || at(j) > hi_k) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (at(j) & 0x3F);
    }
    // A sequence cut off at the end of the input also gives one U+FFFD.
    out.push_back(ok ? cp : 0xFFFD);
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Inverse of the decoder. The code points it receives never exceed U+10FFFF.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ICU's White_Space property, which covers more than ASCII blanks, for example the no-break space
// U+00A0.
bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_version_char(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
         c == '-';
}

// Characters with no visible form: controls, format and private-use
// characters, unassigned code points, separators other than the blank, and
// marks that attach to the character before them.
bool needs_code_point_escape(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  // Combining marks are categories Mn and Me, which the switch does not list, so they are caught
  // by this property first.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // The ordinary blank stays visible, while other spaces such as U+00A0 are escaped.
      return cp != ' ';
    default:
      return false;
  }
}

// Double-quoted, with \" \\ \n \r \t \0 and \u{hex} for the invisible.
std::string quoted(const std::vector<char32_t>& text) {
  std::string out = "\"";
  for (char32_t cp : text) {
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // NUL is written as \0 because this case comes before the escape test.
      case 0: out += "\\0"; break;
      default:
        if (needs_code_point_escape(cp)) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u{%x}", static_cast<unsigned>(cp));
          out += esc;
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

qb::Result<std::string> parse_version_body(std::string_view body) {
  auto text = decode_utf8_lossy(body);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  std::vector<char32_t> trimmed(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                text.begin() + static_cast<std::ptrdiff_t>(end));
  // An empty or all-white-space body is invalid.
  bool valid = !trimmed.empty();
  for (char32_t cp : trimmed) valid = valid && is_version_char(cp);
  // For the body "1.2 beta\n", the trimmed text keeps its space and the error reads: unexpected
  // VERSION contents: "1.2 beta".
  if (!valid) return qb::fail("unexpected VERSION contents: " + quoted(trimmed));
  std::string version;
  // Every code point passed is_version_char, so each is ASCII and fits one byte.
  for (char32_t cp : trimmed) version += static_cast<char>(cp);
  return version;
}

qb::Result<std::string> fetch_remote_version(HttpClient& client, std::chrono::milliseconds limit) {
  HttpClient::Request request;
  request.url = client.version_url();
  request.total_limit = limit;
  auto sent = client.send(request);
  // No response at all: the transport's error text.
  if (!sent.response) return qb::fail(sent.error);
  HttpResponse& response = *sent.response;
  long status = response.status();
  // Only 4xx and 5xx fail here. Any other status goes on to read the body.
  if (status >= 400 && status <= 599) return qb::fail(response.status_error());

  std::string body, chunk, error;
  for (;;) {
    // The client's time limit already bounds the whole exchange.
    auto read = response.next_chunk(chunk, limit, error);
    if (read == HttpResponse::Read::chunk) {
      body += chunk;
    } else if (read == HttpResponse::Read::end) {
      break;
    } else if (read == HttpResponse::Read::timed_out) {
      // For the default limit, the message names 15000 ms.
      return qb::fail("the version file did not arrive within " + std::to_string(limit.count()) + " ms");
    } else {
      return qb::fail(error);
    }
  }
  return parse_version_body(body);
}

bool is_online(const HttpClientSettings& settings) {
  auto client = http_client(settings);
  // Any failure, including an invalid body, answers false.
  return fetch_remote_version(*client).ok();
}

}  // namespace launcher
