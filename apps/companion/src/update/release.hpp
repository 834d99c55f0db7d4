// The program's own releases: what the updater is set up with, the release pointer of a channel
// (fetched over https only, newer in semantic-version order or no update at all) and the download
// of a release's archive into memory, verified against the update key before anyone sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "tdw/error.hpp"

namespace tdw::api {
class HttpClient;
}  // namespace tdw::api

namespace tdw::update {

class Runner;

// How the updater of this run is set up: fixed at start, replaced by tests.
struct Setup {
  // The one public key (base64 of its minisign key file) that every archive is checked against.
  std::string public_key;
  // Certificate authorities trusted instead of the system's (tests only).
  std::optional<std::string> trusted_ca_pem;
  // Where the install's programs run.
  std::shared_ptr<Runner> runner;
  // The AppImage this program runs from ($APPIMAGE), replaced in place by an install; without it
  // the update is a Debian package.
  std::optional<std::filesystem::path> appimage;
};

// The build's setup: the key configured when the program was built, the system's authorities,
// the real runner and $APPIMAGE.
[[nodiscard]] std::shared_ptr<const Setup> build_setup();
// The state's setup, or the build's when it names none.
[[nodiscard]] std::shared_ptr<const Setup> setup_of(const app::AppState& state);

// "appimage" or "deb": the pointer's entry "linux-x86_64-{kind}" is preferred for it.
[[nodiscard]] std::string_view package_kind(const Setup& setup);

// The updater of one check: the endpoint, parsed and known to be https, and its client.
class Updater {
 public:
  // Fails with the address's error, or "The configured updater endpoint must use a secure
  // protocol like `https`." for an endpoint that is not https, before any request.
  [[nodiscard]] static Result<Updater> make(std::shared_ptr<const Setup> setup,
                                            std::string_view endpoint,
                                            std::chrono::milliseconds timeout);
  // The pointer's release when its version is newer than `running`; none for 204 or a version
  // that is equal or older.
  [[nodiscard]] Result<std::optional<app::PendingUpdate>> check(std::string_view running) const;

 private:
  Updater() = default;
  std::shared_ptr<const Setup> setup_;
  std::string endpoint_;
  std::shared_ptr<const api::HttpClient> client_;
};

// Downloads the update's archive, reporting (done, total) per chunk, and verifies it against the
// setup's key; answers the verified bytes. Nothing is kept of a failed download.
[[nodiscard]] Result<std::string> download(
    const Setup& setup, const app::PendingUpdate& update, std::chrono::milliseconds timeout,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// Verifies bytes against the update's signature with the setup's key.
[[nodiscard]] Result<void> verify(const Setup& setup, std::string_view bytes,
                                  std::string_view signature);

}  // namespace tdw::update
