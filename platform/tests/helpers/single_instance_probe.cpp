// A tiny program around the single-instance guard, for tests with real
// processes. Prints "ready" once it is the running copy, then one line
// "second <args as JSON> <working directory>" per second start, and ends
// when its standard input closes. A second start hands over and exits 0.
// Environment: PROBE_DATA_DIR is the data directory (used without
// XDG_RUNTIME_DIR).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "shell/testing/test_shell.hpp"
#include "single_instance/single_instance.hpp"

int main(int argc, char** argv) {
  const char* data_dir = std::getenv("PROBE_DATA_DIR");
  shell::testing::TestApp app(data_dir ? data_dir : "");
  app.mutable_args().assign(argv, argv + argc);
  std::mutex out;
  auto guard = std::make_shared<single_instance::Guard>(
      [&out](shell::AppHandle&, std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(out);
        std::cout << "second " << nlohmann::json(args).dump() << " " << cwd << std::endl;
      });
  shell::AppContext context;
  context.config.identifier = "probe.identifier";
  auto built = guard->on_build(app, context);
  if (!built) {
    std::cout << "error " << built.error() << std::endl;
    return 3;
  }
  {
    std::lock_guard lock(out);
    std::cout << "ready" << std::endl;
  }
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  guard->before_restart();
  return 0;
}
