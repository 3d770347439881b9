// Downloading a release archive into its part file, resuming what an earlier
// attempt left, and moving it to its final name when complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "http_client.hpp"
#include "progress.hpp"
#include "shell/shell.hpp"

namespace launcher {

// The longest wait for the response head and for each chunk of the body.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{60000};

// Makes sure `archive` lies complete at its name: returns at once when it
// is there, else downloads `url` into "<archive>.part" (resuming it when it
// is not empty) and renames it. nullopt = success; else kind `download`.
std::optional<PlayError> download_game_archive(const std::string& url, const std::filesystem::path& archive,
                                               HttpClient& client, shell::Channel& on_progress,
                                               std::chrono::milliseconds stall_limit = kDownloadStallLimit);

// The `download` messages of one download: at most one per 250 ms, the first
// no sooner than 250 ms after the part file was opened; speed smoothed.
class DownloadMeter {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still in sleep

  DownloadMeter(std::uint64_t downloaded, std::optional<std::uint64_t> total, Clock::time_point opened);

  // After every chunk (empty ones too): the message to send, if one is due.
  std::optional<DownloadProgress> after_chunk(std::uint64_t downloaded, Clock::time_point now);

 private:
  std::optional<std::uint64_t> total_;
  Clock::time_point last_report_;
  std::uint64_t bytes_at_last_report_;
  double speed_ = 0.0;
};

}  // namespace launcher
