// Play links: vardlen://play?token=... turned into a pending play request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"
#include "url_scheme/url.hpp"

namespace launcher {

inline constexpr std::string_view kPlayRequestedEvent = "play-requested";

// The setup step: subscribes deep_link_listener to the URL-scheme handler's
// later links and hands over the ones the program was opened with. Fails
// with the handler's error.
qb::Result<void> setup_app(shell::AppHandle& app);

// Stores the token of the newest valid play link of `batch` (last counts as
// newest) as the pending play request, raises window `main` and emits
// "play-requested". A batch without a valid link changes nothing.
void handle_play_links(shell::AppHandle& app, const std::vector<url::Url>& batch);

// What a restart (after a self-update) hands the restarted program: the play
// request still pending and fresh, as the play link it came from, or nothing.
// The request is taken here, so this program cannot play it too; a taken or
// expired one is never handed over. The restarted program receives it as a
// link it was opened with and stores it anew.
std::vector<std::string> hand_over_play_request(shell::AppHandle& app);

// The subscriber of "deep-link://new-url": a payload that is not exactly a
// JSON array of URL strings is dropped whole.
void deep_link_listener(shell::AppHandle& app, const std::string& payload);

// The token of a valid play link, or nullopt.
std::optional<std::string> play_token(const url::Url& link);

// The URLs of a "deep-link://new-url" payload: optional whitespace, an array
// whose every element is a string that parses as a URL, optional whitespace.
std::optional<std::vector<url::Url>> read_link_notification(std::string_view payload);

}  // namespace launcher
