/*
 * Writes the JSON sent to the page by hand: one object per progress variant through the Writer
 * visitor, and the error object of PlayError. Numbers come out in shortest round-trip digits, and
 * strings get JSON escapes.
 */
#include "progress.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace launcher {
namespace {

// A finite double in shortest round-trip digits: plain notation from 1e-5 up
// to below 1e16 (whole values get ".0"), exponent notation with an explicit
// sign otherwise. Non-finite values are null.
void write_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero is written directly because the digit logic below needs a nonzero leading digit. Negative
  // zero keeps its sign.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Scientific form gives the shortest digits and the exponent: -d.ddde+XX.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  auto e_pos = s.find('e');
  std::string_view mantissa = s.substr(0, e_pos);
  // atoi reads the sign too: "+03" gives 3, and "-07" gives -7.
  int exponent = std::atoi(std::string(s.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  if (negative) out += '-';
  double magnitude = std::fabs(v);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      auto whole = static_cast<std::size_t>(exponent) + 1;
      // For 100 ("1e+02"), digits "1" and whole 3 give "100" plus ".0", which is "100.0".
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        // For 1234.5 ("1.2345e+03"), whole is 4, so the output is "1234" then "." then "5".
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    } else {
      // For 0.00123 ("1.23e-03"), the output is "0." plus two zeros plus "123".
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    // For 1.5e-7 ("1.5e-07"), the output is "1.5e-7": the exponent loses its padding.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
}

// A JSON string with the standard escapes; UTF-8 passes through as is.
void write_string(std::string& out, std::string_view text) {
  out += '"';
  // unsigned char keeps bytes of 0x80 and above from comparing as negative against 0x20, so they
  // pass through.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

struct Writer {
  std::string& out;
  void operator()(const StatusProgress& p) {
    out += "{\"event\":\"status\",\"text\":";
    write_string(out, p.text);
    out += ",\"percent\":";
    write_number(out, p.percent);
    out += '}';
  }
  void operator()(const DownloadProgress& p) {
    out += "{\"event\":\"download\",\"percent\":";
    write_number(out, p.percent);
    out += ",\"speed\":";
    write_number(out, p.speed);
    out += ",\"remaining\":";
    // An unknown remaining time becomes null, not 0.
    if (p.remaining)
      write_number(out, *p.remaining);
    else
      out += "null";
    out += '}';
  }
  void operator()(const ExtractProgress& p) {
    out += "{\"event\":\"extract\",\"file\":";
    out += std::to_string(p.file);
    out += ",\"count\":";
    out += std::to_string(p.count);
    out += '}';
  }
};

}  // namespace

std::string progress_json(const Progress& message) {
  std::string out;
  out.reserve(128);
  std::visit(Writer{out}, message);
  return out;
}

qb::Result<void> send_progress(shell::Channel& channel, const Progress& message) {
  return channel.send(progress_json(message));
}

std::string PlayError::to_json() const {
  // Indexed by the enum's value, so the order of this list must match the order of PlayErrorKind.
  static constexpr const char* names[] = {"busy", "offline", "download", "install", "notInstalled", "launch"};
  std::string out = "{\"kind\":";
  write_string(out, names[static_cast<int>(kind)]);
  // busy and notInstalled carry no message field, giving for example {"kind":"busy"}.
  if (kind != PlayErrorKind::busy && kind != PlayErrorKind::notInstalled) {
    out += ",\"message\":";
    write_string(out, message);
  }
  out += '}';
  return out;
}

PlayError install_error_from_io(std::string io_error_text) { return {PlayErrorKind::install, std::move(io_error_text)}; }
PlayError download_error_from_str(std::string_view text) { return {PlayErrorKind::download, std::string(text)}; }

}  // namespace launcher
