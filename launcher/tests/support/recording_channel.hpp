// A progress channel that notes when each message arrived.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace testsupport {

// Stamps each message with the steady clock on arrival, so a test can measure the gaps between
// progress messages even if the wall clock changes.
class RecordingChannel : public shell::Channel {
 public:
  struct Message {
    std::string json;
    std::chrono::steady_clock::time_point at;
  };
  shell::Result<void> send(std::string json_text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::move(json_text), std::chrono::steady_clock::now()});
    return qb::success();
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Mutable so that the const messages() can lock it too; it guards messages_ between send and the
  // copy that messages() returns.
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace testsupport
