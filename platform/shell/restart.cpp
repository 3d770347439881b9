#include "shell/app.hpp"

namespace shell {

// Builds the restart command line: the program's arguments, edited by each plugin in turn, then
// every plugin's before-restart step, then any extra arguments.
std::vector<std::string> restart_command_line(AppHandle& app, const RestartArguments& extra) {
  std::vector<std::string> args = app.args();
  for (const auto& plugin : app.plugins()) plugin->edit_restart_arguments(args);
  for (const auto& plugin : app.plugins()) plugin->before_restart();
  if (extra) {
    std::vector<std::string> added = extra(app);
    args.insert(args.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  }
  return args;
}

}  // namespace shell
