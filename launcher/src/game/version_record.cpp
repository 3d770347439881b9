#include "version_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "game_paths.hpp"
#include "shell/shell.hpp"

namespace launcher {
namespace {

using Json = nlohmann::json;

// Follows the parse and keeps only the top-level `version`; every event
// answers whether the record may still be valid, so a bad one stops early.
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> version;
  int versions_seen = 0;

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  bool string(string_t& text) override {
    if (depth_ == 1 && expecting_version_) version = text;
    return value(true);
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      if (top_seen_) return false;
      top_seen_ = true;
    } else if (!value(false)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the record is an object
    if (!value(false)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && name == "version") {
      if (++versions_seen > 1) return false;
      expecting_version_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value arrived at the current depth; `is_string` tells whether it may
  // serve as the version.
  bool value(bool is_string) {
    if (depth_ == 0) return false;  // a bare value at the top is no record
    if (depth_ == 1 && expecting_version_) {
      expecting_version_ = false;
      return is_string;
    }
    return true;
  }

  int depth_ = 0;
  bool top_seen_ = false;
  bool expecting_version_ = false;
};

// The whole file, or none when any part of it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<Installed> parse_version_record(std::string_view text) {
  // The JSON reader would skip a byte-order mark and stop at a NUL byte as if
  // the text ended there; neither belongs in a record.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::nullopt;
  RecordReader reader;
  bool ok = false;
  try {
    // strict: nothing but white space may follow the object.
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || reader.versions_seen != 1 || !reader.version) return std::nullopt;
  return Installed{std::move(*reader.version)};
}

std::string version_record_text(const Installed& record) {
  return "{\"version\":" + shell::json_string(record.version) + "}";
}

bool installed_copy_is_current(const GamePaths& paths, std::string_view version) {
  if (!game_executable(paths.game)) return false;
  auto text = read_whole(paths.game_json);
  if (!text) return false;
  auto record = parse_version_record(*text);
  return record && record->version == version;
}

}  // namespace launcher
