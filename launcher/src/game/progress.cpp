// First cut; the exact number layout and its tests come with the play work.
#include "progress.hpp"

#include <charconv>
#include <cmath>

namespace launcher {
namespace {

void write_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, r.ptr - buf);
  out += s;
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

struct Writer {
  std::string& out;
  void operator()(const StatusProgress& p) {
    out += "{\"event\":\"status\",\"text\":" + shell::json_string(p.text) + ",\"percent\":";
    write_number(out, p.percent);
    out += "}";
  }
  void operator()(const DownloadProgress& p) {
    out += "{\"event\":\"download\",\"percent\":";
    write_number(out, p.percent);
    out += ",\"speed\":";
    write_number(out, p.speed);
    out += ",\"remaining\":";
    if (p.remaining)
      write_number(out, *p.remaining);
    else
      out += "null";
    out += "}";
  }
  void operator()(const ExtractProgress& p) {
    out += "{\"event\":\"extract\",\"file\":" + std::to_string(p.file) + ",\"count\":" + std::to_string(p.count) + "}";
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
  static constexpr const char* names[] = {"busy", "offline", "download", "install", "notInstalled", "launch"};
  std::string out = "{\"kind\":\"";
  out += names[static_cast<int>(kind)];
  out += "\"";
  if (kind != PlayErrorKind::busy && kind != PlayErrorKind::notInstalled) out += ",\"message\":" + shell::json_string(message);
  out += "}";
  return out;
}

PlayError install_error_from_io(std::string io_error_text) { return {PlayErrorKind::install, std::move(io_error_text)}; }
PlayError download_error_from_str(std::string_view text) { return {PlayErrorKind::download, std::string(text)}; }

}  // namespace launcher
