// Application-wide events: native listeners run on the emitting thread;
// page listeners get {"event", "id", "payload"} on a channel of their page.
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk_shell.hpp"

namespace shell::gtk {
namespace {

// For example, event "ready", id 7 and payload {"x":1} give
// {"event":"ready","id":7,"payload":{"x":1}}.
std::string event_message(std::string_view event, ListenerId id, const std::string& payload_json) {
  return "{\"event\":" + json_string(event) + ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload_json + "}";
}

Result<std::string> string_arg(const Invoke& call, const char* key) {
  auto it = call.args().find(key);
  // A missing key and a wrong type produce different messages; the wrong-type message names the
  // actual JSON type.
  if (it == call.args().end()) return qb::fail("command " + call.command() + " is missing the argument `" + key + "`");
  if (!it->is_string())
    return qb::fail("command " + call.command() + ": argument `" + key + "` must be a string, not " + it->type_name());
  return it->get<std::string>();
}

// emit_to's target: a label, or an object carrying one under "label".
Result<std::string> target_arg(const Invoke& call) {
  // An object target without a string "label" falls through to string_arg, which then fails with
  // "must be a string, not object".
  auto it = call.args().find("target");
  if (it != call.args().end() && it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return label->get<std::string>();
  }
  return string_arg(call, "target");
}

std::string payload_arg(const Invoke& call) {
  auto it = call.args().find("payload");
  // A missing payload is sent as null. Otherwise the value is re-serialised compactly with the
  // replace error handler.
  return it == call.args().end() ? "null" : it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<void> App::emit(std::string_view event, std::string payload_json) {
  if (!Json::accept(payload_json)) return qb::fail("event " + std::string(event) + ": the payload is not JSON");
  std::vector<EventHandler> handlers;
  {
    // Handlers are copied under the lock and called after it is released, so a handler may listen,
    // unlisten or emit without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    for (auto& [id, listener] : native_listeners_)
      if (listener.first == event) handlers.push_back(listener.second);
  }
  for (auto& handler : handlers) handler(payload_json);
  return emit_to_pages({}, event, payload_json);
}

Result<void> App::emit_to_pages(std::string_view target, std::string_view event, const std::string& payload_json) {
  // The payload is checked again because handle_event_command calls this function directly for
  // emit_to.
  if (!Json::accept(payload_json)) return qb::fail("event " + std::string(event) + ": the payload is not JSON");
  std::vector<std::pair<ListenerId, std::shared_ptr<PageChannel>>> receivers;
  {
    std::lock_guard lock(mutex_);
    // Collecting also prunes listeners whose page is gone, so page_listeners_ does not grow with
    // dead pages.
    for (auto it = page_listeners_.begin(); it != page_listeners_.end();) {
      auto& [name, channel] = it->second;
      if (channel->page_gone()) {
        it = page_listeners_.erase(it);
        continue;
      }
      if (name == event && (target.empty() || channel->page()->label == target))
        receivers.emplace_back(it->first, channel);
      ++it;
    }
  }
  // Sends happen outside the lock, and each failure is ignored so one page cannot stop delivery to
  // the others.
  for (auto& [id, channel] : receivers) (void)channel->send(event_message(event, id, payload_json));
  return qb::success();
}

ListenerId App::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Native and page listeners share one counter starting at 1, so an id is never reused and
  // unlisten can erase from both maps without ambiguity.
  native_listeners_[++next_listener_] = {std::move(event), std::move(handler)};
  return next_listener_;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  native_listeners_.erase(id);
  page_listeners_.erase(id);
}

ListenerId App::listen_page(std::string event, std::shared_ptr<PageChannel> channel) {
  std::lock_guard lock(mutex_);
  page_listeners_[++next_listener_] = {std::move(event), std::move(channel)};
  return next_listener_;
}

bool App::unlisten_page(ListenerId id) {
  std::lock_guard lock(mutex_);
  return page_listeners_.erase(id) > 0;
}

// Every subcommand, unlisten included, must carry a string "event" argument.
void App::handle_event_command(Invoke& call) {
  const std::string& command = call.command();
  auto event = string_arg(call, "event");
  if (!event) return call.reject_text(event.error());

  if (command == "plugin:event|listen") {
    auto channel = call.channel_arg("handler");
    if (!channel) return call.reject_text(channel.error());
    // Only page channels can listen here. The new listener id is returned as JSON number text.
    auto page_channel = std::dynamic_pointer_cast<PageChannel>(*channel);
    if (!page_channel) return call.reject_text("command " + command + ": the handler is not a page channel");
    call.resolve(std::to_string(listen_page(std::move(*event), std::move(page_channel))));
  } else if (command == "plugin:event|unlisten") {
    auto id = call.args().find("eventId");
    // The id must be an unsigned JSON integer. An id that matches no listener still resolves to
    // null.
    if (id == call.args().end() || !id->is_number_unsigned())
      return call.reject_text("command " + command + ": argument `eventId` must be a listener id");
    unlisten_page(id->get<ListenerId>());
    call.resolve("null");
  } else if (command == "plugin:event|emit") {
    auto sent = emit(*event, payload_arg(call));
    if (!sent) return call.reject_text(sent.error());
    call.resolve("null");
  } else if (command == "plugin:event|emit_to") {
    auto target = target_arg(call);
    if (!target) return call.reject_text(target.error());
    auto sent = emit_to_pages(*target, *event, payload_arg(call));
    if (!sent) return call.reject_text(sent.error());
    call.resolve("null");
  } else {
    call.reject_text("command " + command + " is not provided by this shell");
  }
}

}  // namespace shell::gtk
