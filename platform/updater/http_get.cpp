/*
 * Runs a single HTTPS-only GET through libcurl and turns it into an HttpResponse or an error
 * message. http_get fills a Transfer that the header, body, pre-request and progress callbacks
 * share through their user pointers. Each callback that sees data, or the connection coming up,
 * moves last_activity forward. The progress callback aborts once nothing has been seen for the
 * request's stall limit, so only silence is limited, not the total duration. Body bytes are kept
 * and passed to on_chunk only for 2xx responses. trust_anchors_with builds PEM text of the kind
 * request.ca_pem takes.
 */
#include "updater/http_get.hpp"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global setup must run once per process before any handle is made; call_once keeps that
// true when several threads start requests.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on http_get's stack for the whole of curl_easy_perform, so the raw pointers in it stay
// valid for every callback.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  Clock::time_point last_activity = Clock::now();
  bool stalled = false;
  std::exception_ptr failure;  // from the caller's chunk callback
};

// Lowercases only the line, so prefix must already be lowercase, as "content-length:" is.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->last_activity = Clock::now();
  // A new status line starts a new response (after a redirect or a 100).
  if (line.starts_with("HTTP/")) t->response.content_length.reset();
  constexpr std::string_view kName = "content-length:";
  // The value after the name is parsed; a malformed one leaves the length unknown.
  if (iequals_prefix(line, kName)) t->response.content_length = parse_content_length(line.substr(kName.size()));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  long status = 0;
  // The status is read on every write, so only a 2xx body reaches the caller and the response; a
  // 404 body reports no chunk at all.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return n;  // an error body is not kept
  try {
    // The caller sees each chunk before it is appended. An exception from it is stored and the
    // write is refused, which ends the transfer, so http_get can rethrow the exception.
    if (t->request->on_chunk) t->request->on_chunk(n, t->response.content_length);
    t->response.body.append(data, n);
  } catch (...) {
    t->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called once the connection is up, just before the request is sent: the
// wait for the response head starts here.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl calls this often (at least about once a second) while it waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes libcurl abort, and stalled lets http_get report a timeout instead of
  // the abort. Example: with a 2 s limit and data last seen 2.1 s ago, the next call aborts.
  if (Clock::now() - t->last_activity > t->request->limits.stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// 2000 ms prints as "2 s", 1500 ms as "1.5 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  std::ostringstream out;
  out << static_cast<double>(ms.count()) / 1000.0 << " s";
  return out.str();
}

// A file that cannot be opened and a failed read give the same message naming the path.
qb::Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return qb::fail("cannot read the CA file " + path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return qb::fail("cannot read the CA file " + path);
  return content.str();
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // Surrounding blanks are trimmed, then only digits are allowed. " 1234\r\n" gives 1234, while
  // "", "+5", "12a" and any value past 2^64-1 give no length.
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

qb::Result<std::string> trust_anchors_with(const std::vector<std::string>& extra_files) {
  global_init();
  std::string pem;
  // Setting our own anchors replaces libcurl's bundle, so start from it.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  char* bundle = nullptr;
  if (curl && curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle) {
    if (auto system = read_file(bundle)) pem = std::move(*system) + "\n";
  }
  for (const auto& file : extra_files) {
    auto extra = read_file(file);
    if (!extra) return qb::fail(extra.error());
    pem += *extra + "\n";
  }
  return pem;
}

qb::Result<void> allow_https_only(void* easy) {
  // The restriction covers both the first request and every redirect; if libcurl refuses either
  // option, no request is made.
  for (auto [option, name] : {std::pair{CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
                              std::pair{CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"}}) {
    if (CURLcode refused = curl_easy_setopt(easy, option, "https"); refused != CURLE_OK)
      return qb::fail(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(refused));
  }
  return qb::success();
}

qb::Result<HttpResponse> http_get(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return qb::fail("the HTTP client could not be created");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& h : request.headers) {
    // curl_slist_append returns the list head, which after the first append is the list headers
    // already owns. Releasing first stops reset from freeing it; on failure the old list is still
    // owned and freed.
    curl_slist* more = curl_slist_append(headers.get(), h.c_str());
    if (!more) return qb::fail("the HTTP client could not be created");
    headers.release();
    headers.reset(more);
  }

  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Up to 10 redirects are followed, each held to https by the check below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A plain leg would let anyone on the path withhold updates.
  if (auto https = allow_https_only(c); !https)
    return qb::fail("request to " + request.url + " failed: " + https.error());
  // Keeps libcurl from using signals for its timeouts, which is needed when requests run off the
  // main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // This limit covers only setting up the connection; after that the stall limit watches for
  // silence.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_blob anchors{};
  // An empty ca_pem leaves libcurl's default anchors in place.
  if (!request.ca_pem.empty()) {
    // Unchecked: ca_pem is libcurl's own bundle plus extra anchors (see
    // trust_anchors_with), so a refused blob trusts less, never more.
    anchors.data = const_cast<char*>(request.ca_pem.data());
    anchors.len = request.ca_pem.size();
    // With NOCOPY, libcurl reads request.ca_pem in place, so it must stay alive and unchanged
    // until perform returns, as the const reference for this call keeps it.
    anchors.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
  }

  // Reset just before perform so that setup time does not count toward the stall.
  t.last_activity = Clock::now();
  CURLcode rc = curl_easy_perform(c);
  // Rethrown before the stall and rc checks, so the caller's exception wins over the abort it
  // caused; curl and headers are still freed during unwinding.
  if (t.failure) std::rethrow_exception(t.failure);
  if (t.stalled)
    return qb::fail("timed out: " + request.url + " sent nothing for " + seconds_text(request.limits.stall));
  if (rc != CURLE_OK) {
    // The error buffer is more specific when filled; otherwise libcurl's generic text for the code
    // is used.
    std::string detail = error[0] ? error : curl_easy_strerror(rc);
    return qb::fail("request to " + request.url + " failed: " + detail);
  }
  // Read only after success, this is the status of the final response after any redirects.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

}  // namespace updater
