/*
 * Downloads a release archive into a part file beside it, resuming from the part file's size with
 * a range request, and renames the part to the archive's name only once the body is complete.
 * download_game_archive sends the request, judges the status, streams the chunks through a
 * PartFileWriter and passes each running total to a DownloadMeter. The meter decides when a
 * progress message is due and works out the smoothed speed, the percent and the time left. The
 * state it carries from chunk to chunk is the last report time, the byte count at that time and
 * the speed.
 */
#include "download.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "part_file_writer.hpp"

namespace launcher {
namespace {

// Minimum gap between progress messages; a chunk that arrives sooner after the last report
// produces no message.
constexpr auto kReportEvery = std::chrono::milliseconds(250);

PlayError download_error(std::string text) { return PlayError{PlayErrorKind::download, std::move(text)}; }

}  // namespace

// The byte count starts at the resume offset, so the first rate counts only the bytes of this
// attempt.
DownloadMeter::DownloadMeter(std::uint64_t downloaded, std::optional<std::uint64_t> total, Clock::time_point opened)
    : total_(total), last_report_(opened), bytes_at_last_report_(downloaded) {}

std::optional<DownloadProgress> DownloadMeter::after_chunk(std::uint64_t downloaded, Clock::time_point now) {
  auto elapsed = now - last_report_;
  if (elapsed < kReportEvery) return std::nullopt;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds plus the nanosecond remainder, e.g. 1500000000 ns becomes 1 + 0.5 = 1.5 s.
  double seconds = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  double rate = static_cast<double>(downloaded - bytes_at_last_report_) / seconds;
  // The first rate is taken as it is, and later ones are blended 70/30 with the previous speed,
  // e.g. 10 MB/s then 20 MB/s gives 7 + 6 = 13 MB/s.
  speed_ = speed_ == 0.0 ? rate : 0.7 * speed_ + 0.3 * rate;
  last_report_ = now;
  bytes_at_last_report_ = downloaded;

  DownloadProgress message;
  message.speed = speed_;
  message.percent = total_ ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(*total_) : 0.0;
  if (total_ && speed_ > 0.0) {
    // Clamped at zero when more bytes arrived than were announced, so the unsigned subtraction
    // cannot wrap.
    std::uint64_t left = downloaded > *total_ ? 0 : *total_ - downloaded;
    message.remaining = static_cast<double>(left) / speed_;
  }
  return message;
}

std::optional<PlayError> download_game_archive(const std::string& url, const std::filesystem::path& archive,
                                               HttpClient& client, shell::Channel& on_progress,
                                               std::chrono::milliseconds stall_limit) {
  // A complete archive is trusted as it is.
  std::error_code ec;
  if (std::filesystem::is_regular_file(archive, ec)) return std::nullopt;

  std::filesystem::path part = archive;
  part += ".part";
  std::uint64_t offset = 0;
  struct stat st {};
  // The part file's size is the resume offset; a missing part leaves it at 0, and the whole body
  // is requested.
  if (::stat(part.c_str(), &st) == 0) offset = static_cast<std::uint64_t>(st.st_size);

  HttpClient::Request request;
  request.url = url;
  if (offset > 0) request.resume_from = offset;
  // The connect limit alone would let a silent server hold Play forever.
  request.head_limit = stall_limit;
  auto sent = client.send(request);
  if (sent.stalled) return download_error_from_str("the download stalled");
  if (!sent.response) return download_error(sent.error);
  HttpResponse& response = *sent.response;

  long status = response.status();
  // 416 means the server cannot serve a range that starts at the part's size, so the part is
  // deleted and the next attempt starts from zero.
  if (status == 416) {
    std::filesystem::remove(part, ec);
    return download_error_from_str("the partial download was invalid and has been discarded");
  }
  if (status >= 400 && status <= 599) return download_error(response.status_error());

  // Only 206 continues the part; any other success status restarts the count at 0, and the writer
  // is opened with resumed false.
  bool resumed = status == 206;
  std::uint64_t downloaded = resumed ? offset : 0;
  std::optional<std::uint64_t> total;
  // The announced length covers only this response's body, so the offset is added, e.g. 300 MiB on
  // disk plus 700 MiB announced gives 1000 MiB.
  if (auto length = response.content_length()) total = downloaded + *length;

  auto writer = PartFileWriter::open(part, resumed);
  if (!writer) return download_error(writer.error());
  DownloadMeter meter(downloaded, total, DownloadMeter::Clock::now());

  std::string chunk, error;
  for (;;) {
    auto read = response.next_chunk(chunk, stall_limit, error);
    if (read == HttpResponse::Read::timed_out) return download_error_from_str("the download stalled");
    if (read == HttpResponse::Read::error) {
      // A body cut short of its announced length is judged by that length
      // below; without one, being cut short is an error like any other.
      if (total && response.body_cut_short()) break;
      return download_error(error);
    }
    if (read == HttpResponse::Read::end) break;
    std::uint64_t length = chunk.size();
    if (length > 0) {
      if (auto written = (*writer)->write(std::move(chunk)); !written) return download_error(written.error());
      chunk = (*writer)->take_spare();
    }
    downloaded += length;
    // A failed progress send is ignored and never stops the download.
    if (auto message = meter.after_chunk(downloaded, DownloadMeter::Clock::now()))
      (void)send_progress(on_progress, *message);
  }

  // Flushed and released before the length check and the rename, so the file that gets renamed
  // holds every byte written.
  if (auto flushed = (*writer)->flush(); !flushed) return download_error(flushed.error());
  writer->reset();

  // With no announced total there is nothing to compare against, so any body that ended without
  // error is accepted.
  if (total && downloaded != *total) return download_error_from_str("the download ended early");

  // Only a complete part file ever takes the archive's name, and the early return at the top
  // relies on that.
  std::filesystem::rename(part, archive, ec);
  if (ec) return download_error("cannot rename " + part.string() + " to " + archive.string() + ": " + ec.message());
  return std::nullopt;
}

}  // namespace launcher
