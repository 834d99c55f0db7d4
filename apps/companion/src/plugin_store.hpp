// The plug-in store: the newest build of the X-Plane plug-in that the platform's release pointer
// names for the user's channel, kept in the `plugins` folder of the companion home, and its
// placement into the `Resources/plugins/Tandemwing` folder of every X-Plane 12 root.
//
// The plug-in is native code that X-Plane loads, so what comes from the network is checked before
// anything is written: the pointer's address must be https (http only to a loopback address), the
// archive's size is capped, its SHA-256 must be the announced one before it is opened, and entries
// that climb out of the tree, are absolute or are links are refused. Only regular files and folders
// are taken from the store; links and special files are never followed or read.
//
// Fetching, installing and copying into X-Plane share one lock (AppState::plugin_store), so two
// runs never write the same `.zip.part`, `.extracting` or X-Plane plug-in folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "handle.hpp"
#include "tdw/error.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/util.hpp"

namespace tdw::plugin_store {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kPlatformFolder = "lin_x64";
inline constexpr std::string_view kTreeName = "Tandemwing";
inline constexpr std::string_view kBinaryName = "Tandemwing.xpl";
// The plug-in archive is a few megabytes; these bound what a hostile pointer can make us write.
struct Limits {
  std::uint64_t archive_bytes = 256ull * 1024 * 1024;
  std::uint64_t unpacked_bytes = 1024ull * 1024 * 1024;
  std::uint64_t entries = 10000;
};

struct FetchOutcome {
  enum class Kind { Fetched, Current, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the version (Fetched, Current) or the error sentence (Failed)
  friend bool operator==(const FetchOutcome&, const FetchOutcome&) = default;
};

struct StoredPlugin {
  std::string version;
  std::filesystem::path tree;  // <home>/plugins/<version>/Tandemwing
};

struct StoredEntry {
  std::string name;
  util::Version version;
  std::filesystem::path tree;
};

[[nodiscard]] std::filesystem::path store_folder(const std::filesystem::path& home);

// A file opened by `open_regular`, closed with the object.
class ReadFile {
 public:
  ReadFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();
  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // Hands the descriptor over: the object no longer closes it.
  [[nodiscard]] int release() noexcept;

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens a file for reading so that a FIFO or a device planted in its place can neither hold nor
// flood the caller: opened non-blocking, taken only when the open descriptor is a regular file of
// at most `limit` bytes. Links are followed only with `follow_links`. Errors: the system's text,
// "not a regular file", "larger than {} bytes".
[[nodiscard]] Result<ReadFile> open_regular(const std::filesystem::path& path, std::uint64_t limit,
                                            bool follow_links);

// Holds the store's lock of the state for fetching, installing or copying into X-Plane.
[[nodiscard]] std::unique_lock<std::mutex> lock_store(app::AppState& state);

// <base without trailing "/">/releases/{channel}/plugin.json
[[nodiscard]] std::string pointer_url(std::string_view base_url, app::Channel channel);

// The trimmed version text, or "the plugin pointer names a bad version {quoted}".
[[nodiscard]] Result<std::string> check_version(std::string_view version);

// An archive address must be https, or http to a loopback address (127.0.0.0/8, ::1, localhost).
[[nodiscard]] Result<void> check_archive_url(std::string_view version, std::string_view url);

[[nodiscard]] std::optional<StoredEntry> stored_version_entry(
    const std::filesystem::directory_entry& entry);
// The highest stored version whose Tandemwing/lin_x64/Tandemwing.xpl is a regular file.
[[nodiscard]] std::optional<StoredPlugin> newest_stored(const std::filesystem::path& home);

// Verifies the archive against `sha256` and unpacks its Tandemwing/ tree into
// <home>/plugins/<version>, leaving that version alone in the store. Answers the files written.
// The caller holds the store's lock.
[[nodiscard]] Result<std::uint64_t> install_zip(const std::filesystem::path& archive,
                                                std::string_view sha256,
                                                const std::filesystem::path& home,
                                                std::string_view version,
                                                const Limits& limits = {});

// Reads the pointer of the user's channel and, when it names another version than the newest
// stored one, downloads, verifies and installs it. Logs the outcome. Blocking: runs on the
// blocking pool; takes the store's lock for its whole run.
[[nodiscard]] FetchOutcome fetch_latest(app::AppState& state);

// ---- placement in X-Plane ----

// The root three levels above the airframes folder (when its Resources is a folder), then the
// installation list's entries, without repeats (compared component by component).
[[nodiscard]] std::vector<std::filesystem::path> xplane_roots(
    const std::optional<std::filesystem::path>& airframes,
    const std::vector<std::filesystem::path>& installations);
// Resources/plugins/Tandemwing of a root: the plug-in folder that X-Plane loads.
[[nodiscard]] std::filesystem::path plugin_folder(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path plugin_binary_path(const std::filesystem::path& root);
[[nodiscard]] bool has_plugin_under(const std::filesystem::path& root);
[[nodiscard]] bool any_has_plugin(const std::vector<std::filesystem::path>& roots);
[[nodiscard]] bool has_platform_build(const std::filesystem::path& tree, std::string_view platform);

// True when every root with Resources/plugins holds the stored Linux binary byte for byte; false
// when one differs; none when the stored binary cannot be read or no root has Resources/plugins.
[[nodiscard]] std::optional<bool> is_in_place(
    const std::filesystem::path& tree, const std::optional<std::filesystem::path>& airframes,
    const std::vector<std::filesystem::path>& installations);

// The installation list of this PC (empty when it cannot be read).
[[nodiscard]] std::vector<std::filesystem::path> installations();

// Whether the newest stored plug-in is in place in X-Plane.
[[nodiscard]] bool plugin_state(const app::AppState& state);

using ProbeFactory = std::function<Result<std::unique_ptr<simwatch::SimProbe>>()>;

// Puts the stored plug-in into X-Plane while X-Plane is closed. Answers false only when the copy
// had to wait for X-Plane; true when the matter is settled for now. Blocking.
[[nodiscard]] bool put_into_xplane_job(app::Handle& app, const ProbeFactory& probe = {});

}  // namespace tdw::plugin_store
