// The application's self-updater.
//
// Set up from the plugin's settings ("endpoints", "pubkey") and the running
// version, it checks the endpoint's manifest for a newer release for this
// platform, downloads the package into memory, verifies its minisign
// signature and puts the new executable in place of the running one. The
// caller then restarts the program through the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"
#include "updater/http_get.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "common/semver.hpp"

namespace updater {

inline constexpr std::string_view kUpdaterVersion = "1.0.0";
// "quillbay-updater/1.0.0": the user agent of every updater request.
std::string user_agent();

struct Settings {
  std::string endpoint;  // the manifest's URL
  std::string pubkey;    // base64 of a minisign public-key file
  qb::SemVer current_version;
  std::filesystem::path executable;         // the file that an update replaces
  std::vector<std::string> extra_ca_files;  // PEM files trusted besides the system's anchors
  HttpLimits limits;
};

// A newer release found by a check.
struct Update {
  qb::SemVer version;
  qb::SemVer current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformRelease release;
};

class Updater {
 public:
  using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> length)>;

  // Fails when the key does not parse, the platform has no updates, or an
  // extra CA file cannot be read.
  static qb::Result<Updater> create(Settings settings);

  // An update when the manifest's release is newer than the running version;
  // none for an older or equal one, or for status 204.
  qb::Result<std::optional<Update>> check() const;

  // Downloads the package (reporting each chunk before it is kept), calls
  // `on_finished`, verifies the signature and installs. Nothing is written
  // unless the signature verifies.
  qb::Result<void> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                        const std::function<void()>& on_finished) const;

  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, minisign::PublicKey key, std::vector<std::string> platform_keys, std::string ca_pem)
      : settings_(std::move(settings)),
        key_(key),
        platform_keys_(std::move(platform_keys)),
        ca_pem_(std::move(ca_pem)) {}

  Settings settings_;
  minisign::PublicKey key_;
  std::vector<std::string> platform_keys_;
  std::string ca_pem_;  // empty: libcurl's own bundle
};

// The plugin that the shell's builder registers. It takes its settings and the
// running executable's path when the application is built; each update call
// then makes an Updater from them.
class UpdaterPlugin : public shell::Plugin {
 public:
  // What a test (or a special build) sets in place of the defaults.
  struct Overrides {
    std::optional<std::filesystem::path> executable;
    // When set, these are the extra trust anchors, in place of the caller's.
    std::optional<std::vector<std::string>> extra_ca_files;
    HttpLimits limits;
  };

  UpdaterPlugin() = default;
  explicit UpdaterPlugin(Overrides overrides) : overrides_(std::move(overrides)) {}

  std::string_view name() const override { return "updater"; }
  qb::Result<void> on_build(shell::AppHandle& app, const shell::AppContext& context) override;

  // The plugin's settings object and the running version (on_build does this).
  void configure(const nlohmann::json& plugin_settings, qb::SemVer running_version);

  // An updater for one call, trusting `extra_ca_files` (empty names are
  // skipped) besides the system's anchors.
  qb::Result<Updater> make_updater(const std::vector<std::string>& extra_ca_files = {}) const;

 private:
  Overrides overrides_;
  nlohmann::json settings_ = nlohmann::json::object();
  qb::SemVer running_version_;
  qb::Result<std::filesystem::path> executable_ = qb::fail("the updater was not set up");
};

}  // namespace updater
