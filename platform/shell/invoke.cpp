/*
 * Holds one page call and answers it: the argument accessors check presence and type and build
 * failures that name the command, resolve and reject send through the reply at most once, and the
 * destructor rejects a call nobody answered. Also holds the shared fatal-exit and JSON-string
 * helpers.
 */
#include <cstdio>
#include <cstdlib>

#include "shell/shell.hpp"

namespace shell {

Invoke::Invoke(std::string command, Json args, std::shared_ptr<Window> window, std::string webview_label,
               std::unique_ptr<Reply> reply, AppHandle& app,
               std::function<Result<std::shared_ptr<Channel>>(const Json&)> channel_from_arg)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_(std::move(window)),
      webview_label_(std::move(webview_label)),
      reply_(std::move(reply)),
      app_(&app),
      channel_from_arg_(std::move(channel_from_arg)) {}

// Moving takes reply_ and leaves the source's null, so the moved-from call's destructor sends
// nothing and only the new owner can answer.
Invoke::Invoke(Invoke&& other) noexcept
    : command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      webview_label_(std::move(other.webview_label_)),
      reply_(std::move(other.reply_)),
      app_(other.app_),
      channel_from_arg_(std::move(other.channel_from_arg_)) {}

Invoke::~Invoke() {
  // Whatever path dropped the call, the page's promise still settles.
  if (reply_) reply_->send(false, json_string("command " + command_ + " ended without an answer"));
}

Result<std::shared_ptr<Window>> Invoke::window() const {
  if (!window_) return qb::fail("command " + command_ + ": the calling web view is not a web-view window");
  return window_;
}

Result<std::shared_ptr<Channel>> Invoke::channel_arg(std::string_view key) const {
  // Arguments that are not an object, such as an array or null, count as missing every key.
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end())
    return qb::fail("command " + command_ + " is missing the argument `" + std::string(key) + "`");
  // Without a resolver every reference fails; the placeholder's empty text is replaced by the
  // message below.
  auto channel = channel_from_arg_ ? channel_from_arg_(*it) : Result<std::shared_ptr<Channel>>(qb::fail(""));
  if (!channel)
    return qb::fail("command " + command_ + ": argument `" + std::string(key) + "` is not a channel reference");
  return channel;
}

Result<bool> Invoke::bool_arg(std::string_view key) const {
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end())
    return qb::fail("command " + command_ + " is missing the argument `" + std::string(key) + "`");
  if (!it->is_boolean())
    return qb::fail("command " + command_ + ": argument `" + std::string(key) + "` must be a boolean, not " +
                    it->type_name());
  return it->get<bool>();
}

qb::Failure Invoke::missing_state(std::string_view parameter) const {
  return qb::fail("command " + command_ + ": the shared state for `" + std::string(parameter) +
                  "` is not registered");
}

void Invoke::resolve(std::string json_text) {
  // Moving reply_ into a local empties the member before sending, so a later resolve, reject or
  // the destructor finds nothing: the first answer wins.
  if (auto reply = std::move(reply_)) reply->send(true, std::move(json_text));
}

void Invoke::reject(std::string json_text) {
  if (auto reply = std::move(reply_)) reply->send(false, std::move(json_text));
}

void Invoke::reject_text(std::string_view text) { reject(json_string(text)); }

void fatal(std::string_view message, std::string_view error) {
  if (error.empty())
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  else
    std::fprintf(stderr, "%.*s: %.*s\n", int(message.size()), message.data(), int(error.size()), error.data());
  // _Exit runs no destructors or exit handlers and need not flush streams, so standard error is
  // flushed by hand first.
  std::fflush(stderr);
  std::_Exit(101);
}

std::string json_string(std::string_view text) {
  // Compact one-line output; non-ASCII text passes through unescaped, and invalid UTF-8 becomes
  // U+FFFD instead of throwing.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shell
