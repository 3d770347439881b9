/*
 * Picks deep links out of a program's arguments and holds them for the page. configured_schemes
 * checks plugins."deep-link".desktop.schemes and lowercases each scheme. link_of compares each
 * parsed argument's scheme with that list. Handler::on_build reads the configuration once and
 * keeps either the schemes and the first start's links or the error text. get_current,
 * on_second_start and edit_restart_arguments then read or change that state under mutex_.
 */
#include "url_scheme.hpp"

#include <nlohmann/json.hpp>

#include "single_instance/single_instance.hpp"

namespace url_scheme {

namespace {

// The parsed scheme is compared exactly with each entry, and configured_schemes stores entries
// lowercased; an argument that does not parse, or has no listed scheme, yields nullopt.
std::optional<url::Url> link_of(const std::string& arg, const std::vector<std::string>& schemes) {
  auto parsed = url::parse(arg);
  if (!parsed) return std::nullopt;
  for (const auto& scheme : schemes)
    if (parsed->scheme == scheme) return std::move(*parsed);
  return std::nullopt;
}

}  // namespace

std::vector<url::Url> links_in_arguments(const std::vector<std::string>& args,
                                         const std::vector<std::string>& schemes) {
  std::vector<url::Url> links;
  // Index 0, the program's name, is never looked at; with zero or one argument the result is
  // empty.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto link = link_of(args[i], schemes)) links.push_back(std::move(*link));
  return links;
}

qb::Result<std::vector<std::string>> configured_schemes(const shell::Config& config) {
  const auto& plugins = config.plugins;
  const char* where = "plugins.\"deep-link\".desktop.schemes";
  // Each level is tested before it is indexed, because operator[] on a const nlohmann::json with a
  // missing key is undefined rather than an insertion.
  if (!plugins.is_object() || !plugins.contains("deep-link") || !plugins["deep-link"].is_object() ||
      !plugins["deep-link"].contains("desktop") || !plugins["deep-link"]["desktop"].is_object() ||
      !plugins["deep-link"]["desktop"].contains("schemes"))
    return qb::fail(std::string("the URL-scheme handler has no ") + where + " in its configuration");
  const auto& value = plugins["deep-link"]["desktop"]["schemes"];
  std::vector<std::string> schemes;
  // Accepts a string that starts with a letter and holds only letters, digits, '+', '-' and '.',
  // and lowercases it while checking: "My-App.2" becomes "my-app.2", while "2app", "" or a number
  // are refused.
  auto add = [&](const nlohmann::json& s) -> bool {
    if (!s.is_string()) return false;
    std::string scheme = s.get<std::string>();
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (scheme.empty() || !alpha(scheme[0])) return false;
    for (char& c : scheme) {
      if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    schemes.push_back(std::move(scheme));
    return true;
  };
  // A single value must itself be a valid scheme; an array must be non-empty and every element
  // valid. Once ok turns false, && stops calling add, so ["a", 5, "b"] fails after keeping only
  // "a".
  bool ok = value.is_array() ? !value.empty() : add(value);
  if (value.is_array())
    for (const auto& s : value) ok = ok && add(s);
  if (!ok) return qb::fail(std::string(where) + " must be a scheme or a non-empty list of schemes");
  return schemes;
}

// A configuration error is stored, not returned, so the build still succeeds and get_current
// reports the error later.
shell::Result<void> Handler::on_build(shell::AppHandle& app, const shell::AppContext& context) {
  auto schemes = configured_schemes(context.config);
  {
    std::lock_guard lock(mutex_);
    built_ = true;
    if (schemes) {
      schemes_ = std::move(*schemes);
      // Only this first start's arguments are scanned here; links from later starts arrive through
      // on_second_start.
      opened_with_ = links_in_arguments(app.args(), schemes_);
    } else {
      config_error_ = schemes.error();
    }
  }
  // Without the guard plugin, no observer is added and no second start reaches this handler.
  if (auto guard = shell::find_plugin<single_instance::Guard>(app.plugins())) {
    guard->add_observer(
        [this](shell::AppHandle& a, std::vector<std::string> args, std::string) { on_second_start(a, args); });
  }
  return qb::success();
}

qb::Result<std::optional<std::vector<url::Url>>> Handler::get_current() {
  std::lock_guard lock(mutex_);
  if (!built_) return qb::fail("the URL-scheme handler is not set up");
  if (!config_error_.empty()) return qb::fail(config_error_);
  // Set even when the list is empty, so every later link goes out as an event instead of joining
  // opened_with_.
  reported_ = true;
  if (opened_with_.empty()) return std::optional<std::vector<url::Url>>();
  // The list is returned by copy and kept, so repeated calls return the same links.
  return std::optional<std::vector<url::Url>>(opened_with_);
}

void Handler::edit_restart_arguments(std::vector<std::string>& args) const {
  std::lock_guard lock(mutex_);
  // args[0] survives untouched. After a configuration error schemes_ is empty, so no argument is
  // removed.
  if (args.empty()) return;
  std::vector<std::string> kept{std::move(args[0])};  // the program's name, whatever it looks like
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!link_of(args[i], schemes_)) kept.push_back(std::move(args[i]));
  args = std::move(kept);
}

void Handler::on_second_start(shell::AppHandle& app, const std::vector<std::string>& args) {
  std::vector<url::Url> links;
  {
    std::lock_guard lock(mutex_);
    // The links are gathered and, before the first get_current, appended to opened_with_ while the
    // lock is held. The event is sent after the lock is released.
    links = links_in_arguments(args, schemes_);
    if (links.empty()) return;
    if (!reported_) {
      opened_with_.insert(opened_with_.end(), links.begin(), links.end());
      return;
    }
  }
  // The payload is a JSON array of the serialized URLs, in argument order; emit's result is
  // ignored.
  nlohmann::json payload = nlohmann::json::array();
  for (const auto& link : links) payload.push_back(link.serialize());
  (void)app.emit(kNewUrlEvent, payload.dump());
}

}  // namespace url_scheme
