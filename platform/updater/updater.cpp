/*
 * Builds an Updater from settings and runs its check, download, verification and install steps,
 * and connects the shell plugin that supplies those settings. UpdaterPlugin::on_build stores the
 * plugin's JSON, the running version and the executable's path. make_updater turns them, with any
 * overrides, into Settings and calls Updater::create, which parses the key and loads the trust
 * anchors. check fetches and parses the manifest, and download_and_install then takes the Update
 * that check returned.
 */
#include "updater/updater.hpp"

#include "updater/package_install.hpp"

namespace updater {

std::string user_agent() { return "quillbay-updater/" + std::string(kUpdaterVersion); }

qb::Result<Updater> Updater::create(Settings settings) {
  // The key, platform keys and trust anchors are all resolved here, so a bad setting fails at
  // creation rather than during a check.
  if (settings.endpoint.empty()) return qb::fail("no update endpoint is configured");
  auto key = minisign::PublicKey::from_base64(settings.pubkey);
  if (!key) return qb::fail(key.error());
  auto keys = platform_keys();
  if (!keys) return qb::fail(keys.error());
  std::string ca_pem;
  // With no extra files, ca_pem stays empty, which the HTTP client takes as libcurl's own bundle.
  if (!settings.extra_ca_files.empty()) {
    auto anchors = trust_anchors_with(settings.extra_ca_files);
    if (!anchors) return qb::fail(anchors.error());
    ca_pem = std::move(*anchors);
  }
  return Updater(std::move(settings), *key, std::move(*keys), std::move(ca_pem));
}

qb::Result<std::optional<Update>> Updater::check() const {
  HttpRequest request;
  request.url = settings_.endpoint;
  request.headers = {"Accept: application/json"};
  request.user_agent = user_agent();
  request.limits = settings_.limits;
  request.ca_pem = ca_pem_;
  auto response = http_get(request);
  if (!response) return qb::fail(response.error());
  // 204 means no update is offered and is not an error; any other status outside 200 to 299 is.
  if (response->status == 204) return std::optional<Update>();
  if (response->status < 200 || response->status > 299)
    return qb::fail("the update endpoint answered with status " + std::to_string(response->status));

  auto manifest = Manifest::parse(response->body);
  if (!manifest) return qb::fail(manifest.error());
  // An equal or older version gives no update, so a manifest offering 1.4.0 to a running 1.4.0
  // returns none.
  if (qb::compare(manifest->version, settings_.current_version) <= 0) return std::optional<Update>();
  // The platform is looked up only after the version test, so a missing platform entry fails only
  // when a newer release exists.
  auto release = manifest->release_for(platform_keys_);
  if (!release) return qb::fail(release.error());
  return std::optional<Update>(Update{std::move(manifest->version), settings_.current_version,
                                      std::move(manifest->notes), std::move(manifest->pub_date), std::move(*release)});
}

qb::Result<void> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                               const std::function<void()>& on_finished) const {
  HttpRequest request;
  request.url = update.release.url;
  request.headers = {"Accept: application/octet-stream"};
  request.user_agent = user_agent();
  request.limits = settings_.limits;
  request.ca_pem = ca_pem_;
  // on_chunk runs for each piece of the body during the GET, before the signature has been
  // checked.
  request.on_chunk = on_chunk;
  auto response = http_get(request);
  if (!response) return qb::fail(response.error());
  if (response->status < 200 || response->status > 299)
    return qb::fail("Download request failed with status: " + std::to_string(response->status));
  // on_finished runs once the whole body is in memory and before verification, so a later failure
  // can still follow it.
  if (on_finished) on_finished();

  auto signature = minisign::Signature::from_base64(update.release.signature);
  if (!signature) return qb::fail(signature.error());
  // The signature is checked over exactly the bytes received, and install_package gets the same
  // span only when it verifies.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
  std::span<const std::uint8_t> package(bytes, response->body.size());
  if (auto verified = minisign::verify(key_, *signature, package); !verified) return qb::fail(verified.error());
  return install_package(package, settings_.executable);
}

qb::Result<void> UpdaterPlugin::on_build(shell::AppHandle& app, const shell::AppContext& context) {
  const auto& plugins = context.config.plugins;
  // A missing updater section becomes an empty object, so make_updater later reports that no
  // endpoint is configured.
  configure(plugins.contains("updater") ? plugins["updater"] : nlohmann::json::object(), context.package.version);
  // Asked now: once the file is replaced, /proc/self/exe names a deleted file.
  executable_ = running_executable(app.args());
  return qb::success();
}

void UpdaterPlugin::configure(const nlohmann::json& plugin_settings, qb::SemVer running_version) {
  settings_ = plugin_settings;
  running_version_ = std::move(running_version);
}

qb::Result<Updater> UpdaterPlugin::make_updater(const std::vector<std::string>& extra_ca_files) const {
  Settings s;
  // Only the first endpoint is used. Settings that are not an object, or a missing, empty or
  // non-string list, all give the same failure.
  const auto endpoints = settings_.is_object() ? settings_.value("endpoints", nlohmann::json()) : nlohmann::json();
  if (!endpoints.is_array() || endpoints.empty() || !endpoints[0].is_string())
    return qb::fail("no update endpoint is configured");
  s.endpoint = endpoints[0].get<std::string>();
  // Reached only when settings_ is an object, since otherwise the endpoints test has already
  // failed.
  const auto pubkey = settings_.value("pubkey", nlohmann::json());
  if (!pubkey.is_string()) return qb::fail("no update signing key is configured");
  s.pubkey = pubkey.get<std::string>();
  s.current_version = running_version_;
  // An override path wins. Otherwise the path found in on_build is used, and its failure is
  // returned, which is "the updater was not set up" before on_build has run.
  if (overrides_.executable) {
    s.executable = *overrides_.executable;
  } else {
    if (!executable_) return qb::fail(executable_.error());
    s.executable = *executable_;
  }
  // Overridden CA files replace the caller's list entirely instead of adding to it.
  for (const auto& file : overrides_.extra_ca_files.value_or(extra_ca_files))
    if (!file.empty()) s.extra_ca_files.push_back(file);
  // The limits always come from overrides_, so a default plugin uses the HttpLimits defaults of 15
  // s to connect and 60 s of stall.
  s.limits = overrides_.limits;
  return Updater::create(std::move(s));
}

}  // namespace updater
