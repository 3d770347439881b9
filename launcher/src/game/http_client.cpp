/*
 * Wraps libcurl with one easy handle per request, each in its own multi handle, so the transfer
 * only advances while a caller waits in pump. send configures the handle, pumps until the final
 * head arrives, the transfer ends or the head limit passes, then hands the handle to an
 * HttpResponse. next_chunk pumps again whenever no body bytes are pending. The header and body
 * callbacks fill the shared state that pump checks; done and result come from the multi handle's
 * completion messages.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "build_settings.hpp"
#include "updater/http_get.hpp"

namespace launcher {
namespace {

// 15000 ms bounds only the connection phase; the whole exchange is bounded by
// Request::total_limit.
constexpr long kConnectLimitMs = 15000;
constexpr long kMaxRedirects = 10;
// Larger reads than curl's 16 KiB default keep a fast download cheap per byte.
constexpr long kReadBufferSize = 512 * 1024;

// call_once runs the process-wide curl initialisation exactly once, however many threads create
// clients at the same moment.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each distinct error text is printed once per process; the mutex guards the set across threads.
void warn_once_unreadable_anchors(const std::string& error) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(error).second)
    std::fprintf(stderr, "the extra trust anchors could not be read (%s); only the system's are trusted\n",
                 error.c_str());
}

// ASCII case-insensitive prefix test for header names; the unsigned char cast keeps tolower
// defined for bytes above 127.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

HttpClientSettings HttpClientSettings::from_build() {
  return {build_settings::kVersionHost, build_settings::kReleaseHost, build_settings::kExtraCaFile};
}

struct HttpClient::Impl {
  HttpClientSettings settings;
  // The system's trust anchors followed by the extra ones; empty when there
  // are no extra ones and curl's own default bundle applies.
  std::string ca_bundle;
};

struct HttpResponse::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // libcurl writes its detailed message here. The address must stay fixed for the handle's life,
  // which holds because the Impl only ever moves by pointer.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string pending;    // body bytes received and not yet handed out
  bool head_done = false; // the final response's head has arrived
  bool done = false;      // the transfer has ended
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string reason;
  // Reset at each status line, so a Location from an earlier redirect does not count for the next
  // head.
  bool has_location = false;

  // The easy handle leaves the multi handle before either is cleaned up, the order libcurl
  // requires.
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    // Body bytes mean the head is over, even without a closing blank line being seen.
    impl->head_done = true;
    impl->pending.append(data, size * count);
    return size * count;
  }

  // Finds where the final response's head ends: 1xx heads and redirects
  // that curl follows come before it.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
      impl->has_location = false;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // For HTTP/1.1 404 Not Found, the first space is at 8, the three digits after it give 404,
        // and the text after the next space, with CR and LF trimmed, gives Not Found. HTTP/2 200
        // has no second space, so the reason stays empty.
        impl->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        auto rest = line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        impl->reason.clear();
        if (sp2 != std::string_view::npos) {
          auto reason = rest.substr(sp2 + 1);
          while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
          impl->reason = reason;
        }
      }
    } else if (starts_with_nocase(line, "location:")) {
      impl->has_location = true;
    } else if (line == "\r\n" || line == "\n") {
      // A 1xx head, or a 3xx with Location that curl follows, is followed by another head. Only
      // other heads are final, including a 3xx without Location.
      bool interim = impl->status / 100 == 1;
      bool followed = impl->status / 100 == 3 && impl->has_location;
      if (!interim && !followed) impl->head_done = true;
    }
    return size * count;
  }

  std::string error_text() const {
    if (error_buffer[0]) return error_buffer;
    return curl_easy_strerror(result);
  }

  // Drives the transfer until `ready()` holds or the transfer ends (true),
  // or until `deadline` passes (false).
  template <class Ready>
  bool pump(std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
    for (;;) {
      // Checked before driving, so a head or bytes already present are used without touching the
      // network.
      if (ready() || done) return true;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      // A failed multi call ends the transfer for good with a receive error and the multi error
      // text.
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
        std::snprintf(error_buffer, sizeof error_buffer, "%s", curl_multi_strerror(mc));
        return true;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) return true;
      int wait_ms = 1000;
      if (deadline) {
        auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return false;
        // Each poll waits at most 1 s, or the time left rounded up. For example, 0.3 ms left
        // becomes 1 ms, so the loop never polls with a zero wait before the deadline trips.
        auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        if (left_ms < wait_ms) wait_ms = static_cast<int>(left_ms);
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

qb::Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
  global_init();
  auto impl = std::make_unique<Impl>();
  if (!settings.extra_ca_file.empty()) {
    // The same system-plus-extra bundle that the updater's client trusts.
    if (auto anchors = updater::trust_anchors_with({settings.extra_ca_file})) {
      impl->ca_bundle = std::move(*anchors);
    } else {
      // A test or demo build started without its site: Play must still work
      // against hosts that the system trusts.
      warn_once_unreadable_anchors(anchors.error());
    }
  }
  impl->settings = std::move(settings);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::string HttpClient::version_url() const {
  return "https://" + impl_->settings.version_host + "/Quillbay-Velmo/releases/main/VERSION";
}

std::string HttpClient::release_base() const {
  return "https://" + impl_->settings.release_host + "/Quillbay-Velmo/releases/releases/download";
}

HttpSendOutcome HttpClient::send(const Request& request) {
  using clock = std::chrono::steady_clock;
  // The head limit counts from here, so handle setup and connecting use part of it.
  auto start = clock::now();
  HttpSendOutcome outcome;
  auto impl = std::make_unique<HttpResponse::Impl>();
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (!impl->multi || !impl->easy) {
    outcome.error = "cannot start an HTTP request";
    return outcome;
  }
  CURL* e = impl->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "QuillbayLauncher");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  // What comes over this client is unpacked and run: never over a plain leg,
  // not even after a redirect; if libcurl cannot promise that, nothing is sent.
  if (auto https = updater::allow_https_only(e); !https) {
    outcome.error = std::move(https).error();
    return outcome;
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadBufferSize);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, impl->error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
  // The callbacks keep the Impl's address, which stays valid when the unique_ptr moves into the
  // HttpResponse.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, impl.get());
  // A proxy's answer to CONNECT is not the response's head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!impl_->ca_bundle.empty()) {
    // Unchecked: a refused blob leaves libcurl's own bundle, which this one
    // extends, in force, so less is trusted, never more.
    curl_blob blob{impl_->ca_bundle.data(), impl_->ca_bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  // A zero total_limit leaves libcurl with no overall timeout.
  if (request.total_limit.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  std::string range;
  if (request.resume_from) {
    // resume_from 1024 gives 1024-, sent as Range: bytes=1024-. libcurl copies string options, so
    // the local need not outlive the call.
    range = std::to_string(*request.resume_from) + "-";
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }
  if (curl_multi_add_handle(impl->multi, e) != CURLM_OK) {
    outcome.error = "cannot start an HTTP request";
    return outcome;
  }

  std::optional<clock::time_point> deadline;
  if (request.head_limit.count() > 0) deadline = start + request.head_limit;
  if (!impl->pump(deadline, [&] { return impl->head_done; })) {
    outcome.stalled = true;
    outcome.error = "no response within " + std::to_string(request.head_limit.count()) + " ms";
    return outcome;
  }
  // The transfer ended with no final head, for example after too many redirects. A head that did
  // arrive is handed out even if the transfer later failed, and next_chunk reports that failure.
  if (!impl->head_done && impl->result != CURLE_OK) {
    outcome.error = impl->error_text();
    return outcome;
  }
  outcome.response.reset(new HttpResponse(std::move(impl)));
  return outcome;
}

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const {
  long code = 0;
  curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  curl_off_t length = -1;
  curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl gives -1 when no length was announced, as with a chunked body.
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

std::string HttpResponse::status_error() const {
  long code = status();
  const char* url = nullptr;
  curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &url);
  std::string text = "HTTP status " + std::to_string(code);
  // The parsed reason is used only when its status matches libcurl's code, giving e.g. HTTP status
  // 404 Not Found (client error) for the effective URL.
  if (!impl_->reason.empty() && impl_->status == code) text += " " + impl_->reason;
  text += code < 500 ? " (client error)" : " (server error)";
  text += " for ";
  text += url ? url : "";
  return text;
}

HttpResponse::Read HttpResponse::next_chunk(std::string& chunk, std::chrono::milliseconds limit, std::string& error) {
  chunk.clear();
  // Pending bytes are handed out without pumping. Only an empty buffer on a live transfer waits,
  // up to limit, or without end when limit is 0.
  if (impl_->pending.empty() && !impl_->done) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit.count() > 0) deadline = std::chrono::steady_clock::now() + limit;
    if (!impl_->pump(deadline, [&] { return !impl_->pending.empty(); })) return Read::timed_out;
  }
  if (!impl_->pending.empty()) {
    // Swapping hands over every pending byte and gives the transfer the caller's cleared buffer,
    // so its capacity is reused.
    chunk.swap(impl_->pending);
    return Read::chunk;
  }
  // Empty here means the transfer has ended: a success result is the body's end, any other result
  // is an error.
  if (impl_->result == CURLE_OK) return Read::end;
  error = impl_->error_text();
  return Read::error;
}

bool HttpResponse::body_cut_short() const { return impl_->done && impl_->result == CURLE_PARTIAL_FILE; }

std::unique_ptr<HttpClient> http_client(const HttpClientSettings& settings) {
  auto client = HttpClient::create(settings);
  // A failed build becomes an exception rather than a Result.
  if (!client) throw HttpClientBuildError("HTTP client settings are valid: " + client.error());
  return std::move(*client);
}

}  // namespace launcher
