// The part file of a download, written on a thread of its own so that the
// next chunk is awaited while the previous one is written. Operations are
// carried out one at a time, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace launcher {

class PartFileWriter {
 public:
  // Opens `path` for writing (created with mode 0666 less the umask),
  // appending or truncating, on the writer's thread.
  static qb::Result<std::unique_ptr<PartFileWriter>> open(const std::filesystem::path& path, bool append);

  // Carries out what is still queued, then closes the file.
  ~PartFileWriter();

  // Queues `chunk`, waiting only while much is queued already. A failure of
  // an earlier write shows here.
  qb::Result<void> write(std::string chunk);

  // An emptied buffer of an earlier write, to receive the next chunk into
  // (reusing memory keeps a fast download cheap); empty when there is none.
  std::string take_spare();

  // Waits until every queued write has been carried out.
  qb::Result<void> flush();

 private:
  PartFileWriter() = default;
  void run(std::filesystem::path path, bool append);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spares_;
  std::size_t queued_bytes_ = 0;
  bool busy_ = false;       // a write is being carried out
  bool opened_ = false;     // the open has been tried
  bool closing_ = false;
  std::string error_;       // the first failure, if any
  std::thread thread_;
};

}  // namespace launcher
