// The program's own releases: what the updater is set up with, the release pointer of a channel
// (fetched over https only, newer in semantic-version order or no update at all) and the download
// of a release's archive into a private folder, size-capped and verified against the update key
// before anyone sees it. The signature's trusted comment binds the archive to its version and
// package kind, so that an older signed archive cannot be offered as newer, nor a Debian package
// put where the AppImage runs from.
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

// The largest update archive taken: an AppImage with its web engine is far smaller.
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull * 1024 * 1024;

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
  // A download that announces or brings more than this fails.
  std::uint64_t max_archive_bytes = kMaxArchiveBytes;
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

// What the trusted comment of a release's signature says of it. The comment is fields
// "name:value" separated by spaces or tabs; "version" (the release's version text, as the pointer
// names it) and "kind" ("deb" or "appimage") must each be there once, other fields (minisign's
// "timestamp", "file") are left alone.
struct SignedRelease {
  std::string version;
  std::string kind;
};
[[nodiscard]] Result<SignedRelease> read_trusted_comment(std::string_view comment);

// Verifies the whole content of an open file against the update's signature with the setup's
// key, and that the signature names the update's version and this program's package kind.
[[nodiscard]] Result<void> verify_archive(const Setup& setup, int fd,
                                          const app::PendingUpdate& update);

// Downloads the update's archive into a new private folder in the home's `tmp` folder as it
// comes, at most the setup's cap, reporting (done, total) per chunk, and verifies it. Nothing is
// kept of a failed download; a verified one is removed with the last copy of the answer. Folders
// that an earlier run of the program left there are removed first.
[[nodiscard]] Result<std::shared_ptr<const app::UpdateArchive>> download(
    const Setup& setup, const app::PendingUpdate& update, const std::filesystem::path& home,
    std::chrono::milliseconds timeout,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress);

}  // namespace tdw::update
