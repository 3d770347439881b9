#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "handover.hpp"
#include "shell/task_runtime.hpp"
#include "single_instance.hpp"

namespace single_instance {

namespace {

// $XDG_RUNTIME_DIR when it names an absolute path, else empty.
std::filesystem::path runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? std::filesystem::path(runtime) : std::filesystem::path();
}

}  // namespace

std::filesystem::path socket_dir(std::string_view identifier, const std::filesystem::path& data_dir) {
  auto runtime = runtime_dir();
  return runtime.empty() ? data_dir : runtime / std::string(identifier);
}

// Stops listening, then waits for deliveries still running, which use this
// guard and its callbacks.
Guard::~Guard() {
  if (listener_) listener_->stop();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void Guard::delivery_done() {
  std::lock_guard lock(mutex_);
  --in_flight_;
  idle_.notify_all();
}

shell::Result<void> Guard::on_build(shell::AppHandle& app, const shell::AppContext& context) {
  std::filesystem::path data_dir;
  if (runtime_dir().empty()) {  // only then is the data directory needed
    auto found = app.app_data_dir();
    if (!found) return qb::fail(found.error());
    data_dir = *found;
  }
  const std::filesystem::path dir = socket_dir(context.config.identifier, data_dir);
  if (auto ok = ensure_private_dir(dir); !ok) return ok;

  // Two starts at the same moment: the lock makes one of them the running
  // copy and the other its second start.
  const auto lock_path = dir / "single-instance.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return qb::fail("cannot open " + lock_path.string());
  while (::flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock_fd};

  const auto socket_path = dir / std::string(kSocketName);
  std::error_code ec;
  Message message{app.args(), std::filesystem::current_path(ec).string()};
  auto handed_over = forward(socket_path, message, handover_timeout_);
  if (!handed_over) return qb::fail(handed_over.error());
  if (*handed_over) {
    std::fflush(nullptr);
    std::_Exit(0);
  }

  shell::AppHandle* handle = &app;
  auto listener = Listener::start(
      socket_path,
      [this, handle](Message m) {
        {
          std::lock_guard lock(mutex_);
          ++in_flight_;
        }
        bool started = handle->runtime().spawn([this, handle, m = std::move(m)]() mutable {
          deliver(*handle, std::move(m.args), std::move(m.working_directory));
          delivery_done();
        });
        if (!started) delivery_done();
      },
      std::chrono::seconds(2));
  if (!listener) return qb::fail(listener.error());
  std::lock_guard lock(mutex_);
  listener_ = std::move(*listener);
  return qb::success();
}

void Guard::deliver(shell::AppHandle& app, std::vector<std::string> args, std::string working_directory) {
  std::vector<Callback> observers;
  {
    std::lock_guard lock(mutex_);
    observers = observers_;
  }
  for (auto& observer : observers) observer(app, args, working_directory);
  if (callback_) callback_(app, std::move(args), std::move(working_directory));
}

void Guard::add_observer(Callback observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

// A second start that was acknowledged has been promised its delivery: it is
// finished before the restart, so what it brought (a play link) is in the
// application's state when the restart's own arguments are asked for.
void Guard::before_restart() {
  std::unique_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = std::move(listener_);
  }
  if (listener) listener->stop();  // joins the accepting thread: no delivery starts after this
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

}  // namespace single_instance
