/*
 * Moves an unpacked release from game_new into place as game and records its version.
 * finish_game_install first checks that the release has an executable, then clears any leftover
 * game_old, renames the current game to game_old and game_new to game, writes the record and
 * removes game_old. Each rename goes through rename_with_retry, which tries up to 11 times. The
 * pause between tries and a hook called between the two renames are process-wide atomics, replaced
 * through set_rename_retry_sleep and set_swap_midpoint_hook.
 */
#include "finish_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "version_record.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// 11 attempts with 10 pauses of 500 ms, so a rename that keeps failing gives up after about 5 s of
// waiting.
constexpr int kRenameAttempts = 11;
constexpr std::chrono::milliseconds kRenamePause{500};

void real_sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }
std::atomic<RetrySleep> retry_sleep{&real_sleep};
std::atomic<void (*)()> swap_midpoint_hook{nullptr};

std::string errno_text(int error) { return std::generic_category().message(error); }

// The candidates as a list literal: ["a", "b"], each quoted with backslash escapes.
std::string candidate_list() {
  std::string out = "[";
  bool first = true;
  for (const char* candidate : executable_candidates()) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (const char* c = candidate; *c; ++c) {
      switch (*c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *c;
      }
    }
    out += '"';
  }
  return out + "]";
}

qb::Result<void> write_whole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return qb::fail(errno_text(errno));
    }
    // A write of zero bytes counts as a failure, since retrying it would loop without progress.
    if (n == 0) return qb::fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return qb::success();
}

// Written beside the record and moved over it, so a reader never sees half a record.
qb::Result<void> write_record(const fs::path& game_json, const std::string& version) {
  fs::path temporary = game_json;
  // Turns game.json into game.json.tmp in the same folder, so the rename below replaces the record
  // in one step.
  temporary.replace_extension("json.tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return qb::fail(errno_text(errno));
  auto written = write_whole(fd, version_record_text(Installed{version}));
  // Closed before the write result is checked, so the descriptor is released on every path; an
  // EINTR from close is not reported.
  int closed = ::close(fd);
  if (!written) return written;
  if (closed != 0 && errno != EINTR) return qb::fail(errno_text(errno));
  if (::rename(temporary.c_str(), game_json.c_str()) != 0) return qb::fail(errno_text(errno));
  return qb::success();
}

}  // namespace

// Passing null restores the real sleep, so the retry loop never calls through a null pointer.
void set_rename_retry_sleep(RetrySleep sleep) { retry_sleep.store(sleep ? sleep : &real_sleep); }
void set_swap_midpoint_hook(void (*hook)()) { swap_midpoint_hook.store(hook); }

qb::Result<void> rename_with_retry(const fs::path& from, const fs::path& to) {
  for (int attempt = 1;; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return qb::success();
    int error = errno;
    // The error of the last attempt is the one reported; earlier failures only lead to another
    // pause.
    if (attempt == kRenameAttempts) return qb::fail(errno_text(error));
    retry_sleep.load()(kRenamePause);
  }
}

qb::Result<void> finish_game_install(const GamePaths& paths, const std::string& version) {
  // Checked before anything is moved, so a release without an executable leaves the current game
  // untouched.
  if (!game_executable(paths.game_new)) return qb::fail("the release has none of " + candidate_list());

  std::error_code ec;
  // A leftover game_old is removed first, since renaming a folder onto a non-empty one fails.
  if (fs::exists(paths.game_old, ec)) {
    fs::remove_all(paths.game_old, ec);
    if (ec) return qb::fail(ec.message());
  }
  if (fs::exists(paths.game, ec)) {
    if (auto moved = rename_with_retry(paths.game, paths.game_old); !moved) return moved;
  }
  if (auto hook = swap_midpoint_hook.load()) hook();
  // If this rename fails, the previous game stays in game_old.
  if (auto moved = rename_with_retry(paths.game_new, paths.game); !moved) return moved;

  // Written only after the swap, so the record never names a version that is not in place.
  if (auto recorded = write_record(paths.game_json, version); !recorded) return recorded;

  fs::remove_all(paths.game_old, ec);  // a leftover is removed by the next finish
  return qb::success();
}

}  // namespace launcher
