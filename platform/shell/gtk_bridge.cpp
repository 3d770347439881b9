// The page bridge: the global script object, page calls in, answers,
// channel messages and events out.
//
// A page call arrives as the JSON text {"cmd": name, "args": {...}} through a
// script message handler with reply; the answer is the JSON text of
// [ok, value]. Channel messages and events reach the page by evaluating
// window.__SHELL__.__deliver(id, message) on the main thread, in post order.
#include <cstdio>
#include <string>

#include "shell/gtk_shell.hpp"

namespace shell::gtk {
namespace {

// Answers one page call once, on the main thread, after everything posted
// before the answer (so a command's channel messages arrive before its answer).
class PageReply : public Invoke::Reply {
 public:
  // Takes its own references on the reply and on the JavaScript context, so both outlive the
  // signal handler that created this object.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  // If send already ran, reply_ is null, and only the context reference taken here is dropped.
  ~PageReply() override {
    // Released on the main thread too.
    post([reply = reply_, js = js_] {
      if (reply) webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  // An answer that is not JSON becomes a failure carrying a JSON string message. For an ok answer
  // of 42, the page receives the string "[true,42]", not a parsed value.
  void send(bool ok, std::string json_text) override {
    if (!Json::accept(json_text)) {
      ok = false;
      json_text = json_string("the command answered with text that is not JSON");
    }
    // The reply reference moves to the posted task, and reply_ is cleared so the destructor does
    // not release it a second time.
    WebKitScriptMessageReply* reply = reply_;
    reply_ = nullptr;
    // The task takes an extra context reference, because the destructor separately releases js_.
    JSCContext* js = JSC_CONTEXT(g_object_ref(js_));
    std::string envelope = std::string(ok ? "[true," : "[false,") + json_text + "]";
    post([reply, js, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// Holds the window only weakly so that a pending page call does not keep a closed window alive.
// The signal connection owns this object and deletes it through the destroy callback in
// make_content_manager.
struct BridgeData {
  App* app;
  std::weak_ptr<ShellWindow> window;
};

bool is_local_page(WebKitWebView* view) { return view && is_app_uri(webkit_web_view_get_uri(view)); }

// Always returns TRUE, meaning the reply has been taken. Every path either answers directly or
// hands the reply to an Invoke.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  auto window = bridge->window.lock();
  JSCContext* js = jsc_value_get_context(value);
  if (!window || !window->page()->view) {
    webkit_script_message_reply_return_error_message(reply, "the calling window is gone");
    return TRUE;
  }
  std::shared_ptr<PageView> page = window->page();
  // The generation is captured now, so channels made from this call fail once the page loads a new
  // document.
  std::uint64_t generation = page->generation;

  std::string command;
  Json args = Json::object();
  std::string error;
  if (!jsc_value_is_string(value)) {
    error = "a page call must be one JSON text";
  } else {
    char* text = jsc_value_to_string(value);
    // Parsing with exceptions off turns bad text into a discarded value, which then fails
    // is_object.
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      error = "a page call must name its command";
    } else {
      command = message["cmd"].get<std::string>();
      // A missing "args" key leaves args as an empty object.
      if (message.contains("args")) args = std::move(message["args"]);
      if (!args.is_object()) error = "command " + command + ": the arguments must be a JSON object";
    }
  }

  // A channel reference must be an object with exactly one key, kChannelKey, holding an integer;
  // any extra key or non-integer value is rejected.
  auto channel_from_arg = [page, generation](const Json& arg) -> Result<std::shared_ptr<Channel>> {
    if (!arg.is_object() || arg.size() != 1 || !arg.contains(kChannelKey) ||
        !arg[std::string(kChannelKey)].is_number_integer())
      return qb::fail("not a channel reference");
    return std::shared_ptr<Channel>(
        std::make_shared<PageChannel>(page, generation, arg[std::string(kChannelKey)].get<std::int64_t>()));
  };
  Invoke call(command, std::move(args), window, page->label, std::make_unique<PageReply>(reply, js), *bridge->app,
              channel_from_arg);
  // Malformed calls are still answered through the Invoke, so the page receives a [false, message]
  // reply.
  if (!error.empty()) {
    call.reject_text(error);
    return TRUE;
  }
  // The call counts as local only when the view's current URI is one of the application's own
  // pages.
  bridge->app->dispatch(std::move(call), is_local_page(page->view));
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_content_manager(App& app, const AppContext& context,
                                               std::shared_ptr<ShellWindow> window) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Scripts are injected into the top frame at document start, and only when the global object is
  // enabled. The message handler below is registered in every case.
  if (context.config.with_global_object) {
    for (std::string_view script : context.scripts) {
      std::string source(script);
      WebKitUserScript* user_script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, user_script);
      webkit_user_script_unref(user_script);
    }
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);
  // The signal detail is the bridge name, so only messages sent to that handler reach
  // on_page_call.
  g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                        G_CALLBACK(on_page_call), new BridgeData{&app, window},
                        +[](gpointer data, GClosure*) { delete static_cast<BridgeData*>(data); },
                        GConnectFlags(0));
  return manager;
}

// A page counts as gone when it is marked gone or when a newer document has bumped its generation.
bool PageChannel::page_gone() const { return page_->gone || page_->generation != generation_; }

Result<void> PageChannel::send(std::string json_text) {
  if (page_gone()) return qb::fail("channel " + std::to_string(id_) + ": the page is gone");
  if (!Json::accept(json_text)) return qb::fail("channel " + std::to_string(id_) + ": the message is not JSON");
  // The check is repeated on the main thread, because the page may navigate or be destroyed
  // between send and delivery. In that case the message is silently dropped.
  post([page = page_, generation = generation_, id = id_, json_text = std::move(json_text)] {
    if (!page->view || page->generation != generation) return;
    // For example, id 3 with the message {"a":1} evaluates
    // `window.__SHELL__.__deliver(3,{"a":1});`.
    std::string script = "window.__SHELL__.__deliver(" + std::to_string(id) + "," + json_text + ");";
    webkit_web_view_evaluate_javascript(page->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return qb::success();
}

void App::dispatch(Invoke call, bool local) {
  const std::string command = call.command();
  std::string window_label;
  if (auto window = call.window()) window_label = (*window)->label();
  // Admission runs before any routing, so even event commands can be refused.
  auto admitted = context_.access.admit({command, window_label, call.webview_label(), local});
  if (!admitted) return call.reject_text(admitted.error());

  if (command.starts_with("plugin:event|")) return handle_event_command(call);
  // Any other "plugin:" command is refused here without reaching commands_.
  if (command.starts_with("plugin:")) return call.reject_text("command " + command + " is not provided by this shell");
  try {
    // commands_ returns false for a command it does not know; exceptions are turned into
    // rejections so none escapes into the GTK signal handler.
    if (!commands_ || !commands_(call)) call.reject_text("command " + command + " not found");
  } catch (const std::exception& e) {
    call.reject_text("command " + command + " failed: " + e.what());
  } catch (...) {
    call.reject_text("command " + command + " failed");
  }
}

}  // namespace shell::gtk
