// The two values that cross from the back end into the page: progress
// messages on a channel, and the error answer of `play`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace launcher {

struct StatusProgress {
  std::string text;
  double percent = 0;
};
struct DownloadProgress {
  double percent = 0;
  double speed = 0;                      // bytes per second
  std::optional<double> remaining;       // seconds; absent while unknown
};
struct ExtractProgress {
  std::uint64_t file = 0;   // index of the entry, from 0
  std::uint64_t count = 0;  // number of entries
};
using Progress = std::variant<StatusProgress, DownloadProgress, ExtractProgress>;

// The compact JSON text of a message, e.g.
// {"event":"status","text":"Starting...","percent":100.0}
std::string progress_json(const Progress& message);

// Writes the message and hands it to the channel as one message. Callers
// ignore the result: an undelivered message never stops the work.
qb::Result<void> send_progress(shell::Channel& channel, const Progress& message);

enum class PlayErrorKind { busy, offline, download, install, notInstalled, launch };

struct PlayError {
  PlayErrorKind kind;
  std::string message;  // unused for busy and notInstalled

  // {"kind":"busy"} or {"kind":"download","message":"..."}
  std::string to_json() const;
};

// Kind `install` with the I/O error's display text.
PlayError install_error_from_io(std::string io_error_text);
// Kind `download` with a copy of `text`.
PlayError download_error_from_str(std::string_view text);

}  // namespace launcher
