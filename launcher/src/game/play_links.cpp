/*
 * Turns play links into one pending play request. play_token validates a link, and
 * handle_play_links keeps the newest valid token of a batch with a monotonic timestamp, then
 * raises the main window and emits the event. Startup links reach it from setup_app and later ones
 * through deep_link_listener, whose payload read_link_notification parses strictly.
 * hand_over_play_request takes the request back out as a link for a restarted program. A missing
 * PlayRequest state is fatal.
 */
#include "play_links.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "../../config/config.hpp"
#include "../main/window.hpp"
#include "play_state.hpp"
#include "shell/app.hpp"
#include "url_scheme/url_scheme.hpp"

namespace launcher {
namespace {

// A token longer than this is rejected whole, not cut.
constexpr std::size_t kMaxTokenBytes = 256;

bool is_token_char(char c) {
  // ASCII only: bytes of 0x80 and above fall outside every range, whatever the signedness of char.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Accepts exactly one flat array of strings; anything else stops the parse
// at once, so nesting depth and size cost nothing beyond the input.
class StringArrayReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;
  bool done = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& s) override {
    // A string at the top level or after the array has closed fails the parse.
    if (!open_ || done) return false;
    strings.push_back(std::move(s));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    // A second array, nested or following the first, fails. So ["a",["b"]] is rejected.
    if (open_ || done) return false;
    open_ = true;
    return true;
  }
  // Only the one open array can close here, because any nested start was refused. done then marks
  // the array complete.
  bool end_array() override {
    open_ = false;
    done = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open_ = false;
};

}  // namespace

std::optional<std::string> play_token(const url::Url& link) {
  if (link.scheme != config::kUrlScheme) return std::nullopt;
  if (!link.host || *link.host != "play") return std::nullopt;
  // An absent or empty query cannot carry a token.
  if (!link.query || link.query->empty()) return std::nullopt;
  for (auto& [name, value] : url::parse_form_urlencoded(*link.query)) {
    if (name != "token") continue;
    // The first "token" pair decides, valid or not.
    if (value.empty() || value.size() > kMaxTokenBytes) return std::nullopt;
    for (char c : value)
      if (!is_token_char(c)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void handle_play_links(shell::AppHandle& app, const std::vector<url::Url>& batch) {
  std::optional<std::string> token;
  // Walks from the end and stops at the first valid link. For [valid A, invalid B, valid C] the
  // result is C, and for [valid A, invalid B] it is A.
  for (auto it = batch.rbegin(); it != batch.rend() && !token; ++it) token = play_token(*it);
  if (!token) return;

  // The timestamp is taken before the lock, so is_fresh ages the request from its arrival.
  const Instant now = monotonic_now();
  auto* request = app.state().get<PlayRequest>();
  if (!request) shell::fatal("the shared state PlayRequest is not registered");
  {
    std::lock_guard lock(request->mutex);
    // Replaces any earlier pending request, fresh or not.
    request->pending = PendingPlay{std::move(*token), now};
  }
  // Lock released: the window requests and the emit may take their time.
  if (auto window = main_window(app)) raise_window(*window);
  (void)app.emit(kPlayRequestedEvent, "null");
}

std::vector<std::string> hand_over_play_request(shell::AppHandle& app) {
  auto* request = app.state().get<PlayRequest>();
  if (!request) shell::fatal("the shared state PlayRequest is not registered");
  // The request is removed even when stale, so a restart never carries an expired one.
  auto token = take_fresh_token(*request);
  if (!token) return {};
  // A stored token holds only letters, digits, "-" and "_": it needs no escaping.
  return {std::string(config::kUrlScheme) + "://play?token=" + *token};
}

std::optional<std::vector<url::Url>> read_link_notification(std::string_view payload) {
  StringArrayReader reader;
  // sax_parse checks that nothing but whitespace follows the value.
  if (!nlohmann::json::sax_parse(payload.begin(), payload.end(), &reader) || !reader.done) return std::nullopt;
  std::vector<url::Url> urls;
  urls.reserve(reader.strings.size());
  for (const auto& s : reader.strings) {
    auto parsed = url::parse(s);
    // One unparsable URL drops the whole payload, not just that element.
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(*parsed));
  }
  return urls;
}

void deep_link_listener(shell::AppHandle& app, const std::string& payload) {
  if (auto urls = read_link_notification(payload)) handle_play_links(app, *urls);
}

qb::Result<void> setup_app(shell::AppHandle& app) {
  shell::AppHandle* handle = &app;  // the application lives as long as the program
  // Registered before the startup links are read, so links that arrive later go through the
  // listener.
  app.listen(std::string(url_scheme::kNewUrlEvent),
             [handle](const std::string& payload) { deep_link_listener(*handle, payload); });

  auto handler = shell::find_plugin<url_scheme::Handler>(app.plugins());
  if (!handler) return qb::fail("the URL-scheme handler is not registered");
  auto current = handler->get_current();
  if (!current) return qb::fail(current.error());
  // current holds an optional batch: nothing is stored when the program was opened without links.
  if (current->has_value()) handle_play_links(app, **current);
  return qb::success();
}

}  // namespace launcher
