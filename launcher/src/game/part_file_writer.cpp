/*
 * Writes download chunks to a file from a dedicated thread. open blocks until that thread has
 * tried the open. write queues chunks under the shared mutex, and run writes them in order with
 * the lock released. The first write failure drops the rest of the queue and fails every later
 * write or flush. Emptied buffers are kept for reuse.
 */
#include "part_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace launcher {
namespace {

// Enough to keep the disk busy while the network delivers the next chunks,
// small enough that the archive is never held in memory.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// Emptied buffers beyond four are freed, bounding the memory they hold.
constexpr std::size_t kMaxSpares = 4;

}  // namespace

qb::Result<std::unique_ptr<PartFileWriter>> PartFileWriter::open(const std::filesystem::path& path, bool append) {
  std::unique_ptr<PartFileWriter> writer(new PartFileWriter());
  try {
    writer->thread_ = std::thread(&PartFileWriter::run, writer.get(), path, append);
  } catch (const std::system_error& e) {
    return qb::fail(std::string("task failure: cannot start a blocking thread: ") + e.what());
  }
  std::unique_lock lock(writer->mutex_);
  // On a failed open, returning the error destroys the writer, whose destructor joins a thread
  // that has already returned.
  writer->changed_.wait(lock, [&] { return writer->opened_; });
  if (!writer->error_.empty()) return qb::fail(writer->error_);
  return writer;
}

PartFileWriter::~PartFileWriter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartFileWriter::run(std::filesystem::path path, bool append) {
  // Resuming appends to the existing part; a fresh download truncates it.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  {
    std::lock_guard lock(mutex_);
    if (fd < 0) error_ = "cannot open " + path.string() + ": " + std::strerror(errno);
    opened_ = true;
  }
  changed_.notify_all();
  if (fd < 0) return;

  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // The predicate prefers a non-empty queue, so closing still writes every queued chunk first.
    if (queue_.empty()) break;  // closing, and everything is written
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    // busy_ lets flush wait for the chunk in hand, which has left the queue. The lock is dropped
    // during the write so that write() can queue meanwhile.
    busy_ = true;
    lock.unlock();

    std::string failure;
    const char* data = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = "cannot write " + path.string() + ": " + std::strerror(errno);
        break;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }

    lock.lock();
    busy_ = false;
    queued_bytes_ -= chunk.size();
    if (spares_.size() < kMaxSpares) {
      chunk.clear();
      spares_.push_back(std::move(chunk));
    }
    if (!failure.empty()) {
      // Later chunks would leave a hole; nothing more is written.
      error_ = failure;
      for (auto& rest : queue_) queued_bytes_ -= rest.size();
      queue_.clear();
    }
    changed_.notify_all();
  }
  lock.unlock();
  ::close(fd);
}

qb::Result<void> PartFileWriter::write(std::string chunk) {
  std::unique_lock lock(mutex_);
  // The limit is checked before adding, so one chunk may exceed it: 7 MiB queued plus a 3 MiB
  // chunk leaves 10 MiB queued.
  changed_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes || !error_.empty(); });
  if (!error_.empty()) return qb::fail(error_);
  queued_bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  lock.unlock();
  changed_.notify_all();
  return qb::success();
}

std::string PartFileWriter::take_spare() {
  std::lock_guard lock(mutex_);
  if (spares_.empty()) return {};
  std::string spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

qb::Result<void> PartFileWriter::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || !error_.empty(); });
  if (!error_.empty()) return qb::fail(error_);
  return qb::success();
}

}  // namespace launcher
