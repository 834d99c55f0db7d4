/*
 * Keeps a local store with the plug-in build that the release pointer names, and unpacks new
 * builds into it. fetch_latest takes a settings snapshot, holds the store's lock while
 * fetch_locked works, and logs the result. fetch_locked reads the pointer, stops when the stored
 * version is the same, and otherwise downloads a part file and passes it to install_zip.
 * install_zip hashes the archive, plans all entries, unpacks them into a staging folder and
 * renames that into place. The version text names the folders, so check_version has to pass before
 * a path is built from it.
 */
#include "plugin_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "jobs.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/url.hpp"
#include "tdw/app/plugin_pointer.hpp"
#include "tdw/ascii.hpp"
#include "tdw/fs.hpp"
#include "tdw/sha256.hpp"
#include "tdw/utf8.hpp"

namespace tdw::plugin_store {
namespace {

namespace fsys = std::filesystem;

// A regular file, not reached through a link.
bool plain_file(const fsys::path& p) {
  // Only the last component is tested for being a link; links among the parent folders are still
  // followed. A missing path or an error gives false.
  std::error_code ec;
  return fsys::is_regular_file(fsys::symlink_status(p, ec));
}

// The same test for a folder: a link that leads to a folder answers false.
bool plain_dir(const fsys::path& p) {
  std::error_code ec;
  return fsys::is_directory(fsys::symlink_status(p, ec));
}

// For cleanup, where the caller already has its result to report; a missing path is fine and a
// failed removal is ignored.
void remove_quietly(const fsys::path& p) {
  std::error_code ec;
  fsys::remove_all(p, ec);
}

// Bounds on what an archive may make us write.
struct ZipCloser {
  // The archive is opened read-only, so there are no changes to write back. Discarding also closes
  // the descriptor that the archive took over.
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// Copies the text into a string of its own, since the library's text may go away with the error
// object.
std::string zip_error_text(zip_error_t* e) { return zip_error_strerror(e); }

// The components of an entry's name split at "/" and "\", without empty ones; none when the name
// is absolute or holds a NUL or a "..".
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "Tandemwing//lin_x64/./a" gives Tandemwing, lin_x64, a. With a trailing slash the last round
  // starts at the end of the name, finds an empty part and stops.
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Compared with whole parts, so a name such as "a..b" is accepted.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

Error write_error(const fsys::path& path, int err) {
  return Error::because(fmt::format("cannot write {}", path.string()), os_error_text(err));
}

// A file of the staging folder written piece by piece as its entry inflates.
class StagedFile {
 public:
  static Result<StagedFile> create(const fsys::path& path) {
    // Files are created without an execute bit, whatever mode the archive records. When two
    // entries share a name, the later one truncates and replaces the earlier.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(write_error(path, errno));
    return StagedFile(path, fd);
  }
  // The source is left with -1, so just one of the two objects closes the descriptor.
  StagedFile(StagedFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<void> write(std::string_view bytes) {
    // Each round drops the bytes that were taken, so a short write continues where it stopped and
    // an interrupted one is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(write_error(path_, errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Result<void> close() {
    // The member is cleared before closing, so the destructor does not close again even when this
    // close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(write_error(path_, errno));
    return {};
  }

 private:
  StagedFile(fsys::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fsys::path path_;
  int fd_;
};

// The SHA-256 of what is left to read of a descriptor.
Result<std::string> hash_rest(int fd) {
  // Reads from the current offset and leaves the descriptor at the end of the file; a caller that
  // wants to read it again must seek back.
  sha256::Hasher hasher;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return hasher.finish_hex();
    hasher.update(buf, static_cast<std::size_t>(n));
  }
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // The URL parser writes IPv4 hosts in dotted decimal; a name such as 127.example.com is not one.
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

void log_outcome(app::AppState& state, const FetchOutcome& outcome, app::Channel channel) {
  switch (outcome.kind) {
    case FetchOutcome::Kind::Fetched:
      logs::info(*state.log, fmt::format("the plugin {} ({} channel) was fetched from the platform",
                                         outcome.text, app::channel_text(channel)));
      break;
    case FetchOutcome::Kind::Failed:
      logs::warn(*state.log, fmt::format("the newest plugin was not fetched: {}", outcome.text));
      break;
    // No log line: nothing in the store changed.
    case FetchOutcome::Kind::Current:
      break;
  }
}

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  // Counts code points by stepping over continuation bytes, so no character is cut in half. For
  // "aéb" and n = 2, i goes from 1 to 3 and the three bytes of "aé" are returned.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

FetchOutcome failed(std::string text) { return {FetchOutcome::Kind::Failed, std::move(text)}; }

// The caller must hold the store's lock. Each failure comes back as a Failed outcome with its
// sentence, and the checks on version, address and size all come before the download.
FetchOutcome fetch_locked(app::AppState& state, const app::Settings& settings) {
  const std::string base = settings.api_url ? *settings.api_url : app::builtin_api_url();
  auto client = api::new_client(base, std::nullopt);
  if (!client) return failed(api::format_error(client.error()));
  const std::string url = pointer_url(base, settings.channel);
  auto pointer_failed = [&](const api::ApiClientError& e) {
    return failed(fmt::format("cannot read the {} channel's plugin pointer: {}",
                              app::channel_text(settings.channel), api::format_error(e)));
  };
  api::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back({"Accept", "application/json"});
  // At most 1 MiB is asked for, as the answer is a small JSON document held in memory.
  request.max_body = 1024 * 1024;
  auto answer = client->rest_client->perform(request);
  if (!answer) return pointer_failed(api::ApiClientError::Unreachable{url, answer.error()});
  if (answer->status < 200 || answer->status > 299) {
    return pointer_failed(api::ApiClientError::UnexpectedAnswer{
        answer->status, url, first_chars(utf8::to_lossy(answer->body), 500)});
  }
  auto pointer = app::deserialize_plugin_pointer(answer->body);
  if (!pointer) {
    // A body that does not parse is reported in the same form as a transport failure, with the
    // parser's message as the reason.
    return pointer_failed(
        api::ApiClientError::Unreachable{url, api::TransportError{pointer.error().message(), {}}});
  }
  auto version = check_version(pointer->version);
  if (!version) return failed(version.error().message());
  // Compared as text for equality, not by rank. A pointer that names a lower version than the
  // stored one therefore leads to a download too, which lets a release be taken back.
  if (auto stored = newest_stored(state.home); stored && stored->version == *version) {
    return {FetchOutcome::Kind::Current, *version};
  }
  auto file = pointer->platforms.find(std::string(kPlatformKey));
  if (file == pointer->platforms.end()) {
    return failed(fmt::format("the plugin {} is not released for {}", *version, kPlatformKey));
  }
  if (auto ok = check_archive_url(*version, file->second.url); !ok) {
    return failed(ok.error().message());
  }
  // The limit is 256 MiB, and an archive of exactly that size is still accepted. This is the size
  // the pointer states, tested before any byte is fetched.
  if (file->second.size > Limits{}.archive_bytes) {
    return failed(fmt::format("the plugin {} is too large ({} bytes; at most {} are accepted)",
                              *version, file->second.size, Limits{}.archive_bytes));
  }
  const fsys::path store = store_folder(state.home);
  if (auto r = fs::create_folders(store); !r) return failed(r.error().message());
  const fsys::path part = store / fmt::format("{}.zip.part", *version);
  auto downloaded = api::download_to_file(*client, file->second.url, {}, part, file->second.size);
  if (!downloaded) {
    return failed(fmt::format("cannot fetch the plugin {}: {}", *version,
                              api::format_error(downloaded.error())));
  }
  // Two results are nested: the outer one fails when the guarded run itself does, the inner one is
  // install_zip's own. Both must be tested before the fetch counts as done.
  auto installed = jobs::run_guarded(
      [&] { return install_zip(part, file->second.sha256, state.home, *version); });
  if (!installed) return failed(installed.error().message());
  if (!*installed) return failed(installed->error().message());
  return {FetchOutcome::Kind::Fetched, *version};
}

}  // namespace

fsys::path store_folder(const fsys::path& home) { return home / "plugins"; }

// The moved-from object keeps its size but holds -1, so its destructor closes nothing.
ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

int ReadFile::release() noexcept { return std::exchange(fd_, -1); }

Result<ReadFile> open_regular(const fsys::path& path, std::uint64_t limit, bool follow_links) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail(os_error_text(errno));
  // Owned at once, so the early returns below close the descriptor. The size is known only after
  // fstat, hence the second object at the end, which takes the descriptor through release().
  ReadFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return fail(fmt::format("larger than {} bytes", limit));
  }
  return ReadFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

// The lock lasts as long as the returned object, so the caller must keep it in a variable. The
// mutex is not recursive: fetch_latest takes it itself and must not be called with it held.
std::unique_lock<std::mutex> lock_store(app::AppState& state) {
  return std::unique_lock(state.plugin_store);
}

std::string pointer_url(std::string_view base_url, app::Channel channel) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}/releases/{}/plugin.json", base_url, app::channel_text(channel));
}

Result<std::string> check_version(std::string_view version) {
  const std::string_view trimmed = util::trim_unicode(version);
  // A leading "v" is refused before parsing, so "v1.2.3" fails whatever the parser would accept.
  // The trimmed text is returned unchanged because it becomes the folder name and is compared with
  // stored names.
  if (!trimmed.starts_with('v') && util::parse_version(trimmed)) return std::string(trimmed);
  return fail(fmt::format("the plugin pointer names a bad version {}", util::quoted(version)));
}

Result<void> check_archive_url(std::string_view version, std::string_view url) {
  auto parsed = api::parse_url(url);
  // An address that does not parse or has no host falls through to the same refusal as a wrong
  // scheme.
  if (parsed && parsed->scheme == "https" && parsed->host) return {};
  if (parsed && parsed->scheme == "http" && parsed->host && is_loopback_host(*parsed->host)) {
    return {};
  }
  return fail(fmt::format("the plugin {} is offered at {}, which is not an https address", version,
                          util::quoted(url)));
}

// Answers none unless the folder is a complete build: the version folder, the tree, the platform
// folder and the binary must each exist and not be links. Stray or half-filled folders are thus
// ignored and do not raise an error.
std::optional<StoredEntry> stored_version_entry(const fsys::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (!utf8::is_valid(name)) return std::nullopt;
  auto version = util::parse_version(name);
  if (!version) return std::nullopt;
  if (!plain_dir(entry.path())) return std::nullopt;
  const fsys::path tree = entry.path() / kTreeName;
  if (!plain_dir(tree) || !plain_dir(tree / kPlatformFolder) ||
      !plain_file(tree / kPlatformFolder / kBinaryName)) {
    return std::nullopt;
  }
  return StoredEntry{name, *version, tree};
}

std::optional<StoredPlugin> newest_stored(const fsys::path& home) {
  std::error_code ec;
  fsys::directory_iterator it(store_folder(home), ec);
  // A store that does not exist yet simply means that nothing is stored.
  if (ec) return std::nullopt;
  std::vector<StoredEntry> kept;
  for (const auto& entry : it) {
    if (auto e = stored_version_entry(entry)) kept.push_back(std::move(*e));
  }
  // Version 1.2.3 with build 5 ranks as (1, 2, 3, 0, 5) and plain 1.2.3 as (1, 2, 3, 1, 0), so the
  // plain one wins at the fourth field.
  auto rank = [](const util::Version& v) {
    // Without a build number ranks above every build of the same three numbers.
    return std::make_tuple(v.major, v.minor, v.patch, v.build ? 0 : 1, v.build.value_or(0));
  };
  // Ascending order, so the highest version ends up last and is taken from the back.
  std::stable_sort(kept.begin(), kept.end(), [&](const StoredEntry& a, const StoredEntry& b) {
    return rank(a.version) < rank(b.version);
  });
  if (kept.empty()) return std::nullopt;
  return StoredPlugin{kept.back().name, kept.back().tree};
}

// The steps run in a fixed order: verify the hash, plan every entry, unpack into staging, check
// for the binary, then replace the stored version. The old version stays untouched until the new
// tree is complete. The archive is deleted on a hash mismatch and after unpacking; other failures
// before that leave it in place.
Result<std::uint64_t> install_zip(const fsys::path& archive, std::string_view sha256,
                                  const fsys::path& home, std::string_view version_text,
                                  const Limits& limits) {
  auto version = check_version(version_text);
  if (!version) return fail(version.error());
  // The archive is hashed and then opened through the same descriptor, so the file unpacked is
  // the file hashed, not whatever a name came to point to meanwhile; neither is held in memory.
  auto file = open_regular(archive, limits.archive_bytes, false);
  if (!file) return fail(Error::because("cannot read the plugin zip", file.error().message()));
  auto digest = hash_rest(file->fd());
  if (!digest) return fail(Error::because("cannot read the plugin zip", digest.error().message()));
  // Hex digits match in either case, and blanks around the announced value do not matter.
  if (!ascii::iequals(*digest, util::trim_unicode(sha256))) {
    remove_quietly(archive);
    return fail(fmt::format("the plugin zip is not the one announced (SHA-256 {}, announced {})",
                            *digest, sha256));
  }
  // Hashing left the offset at the end of the file; the archive has to be read from the start.
  if (::lseek(file->fd(), 0, SEEK_SET) != 0) {
    return fail(Error::because("cannot read the plugin zip", os_error_text(errno)));
  }
  int zerr = 0;
  // The consistency flag has the library compare the archive's headers while opening it and refuse
  // one that contradicts itself. If opening fails, `file` still owns the descriptor and closes it.
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(file->fd(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!za) {
    // Opening yields only a code, so an error object is built to get its text, which must be
    // copied before the object is freed.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_text(&e);
    zip_error_fini(&e);
    return fail(Error::because("the plugin zip cannot be opened", text));
  }
  (void)file->release();  // the archive closes it

  const fsys::path store = store_folder(home);
  // Staging lies inside the store, so the final rename stays within one folder. Remains of an
  // interrupted run are removed first, or their files would end up in the new version.
  const fsys::path staging = store / fmt::format("{}.extracting", *version);
  remove_quietly(staging);
  const fsys::path staged_tree = staging / kTreeName;
  if (auto r = fs::create_folders(staged_tree); !r) return fail(r.error());

  // Every entry is checked before anything is written: a refused archive leaves nothing behind.
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.entries) {
    remove_quietly(staging);
    return fail(fmt::format("the plugin zip holds more than {} entries", limits.entries));
  }
  // An entry that passed the checks: the index opens it again in the second pass, the raw name
  // serves for messages, and dest is its path under staging.
  struct Planned {
    zip_uint64_t index;
    std::string name;
    fsys::path dest;
    bool folder;
  };
  std::vector<Planned> plan;
  std::uint64_t announced = 0;
  // Clears staging before failing, so the error paths that use it leave no partial tree.
  auto refuse = [&](std::string text) -> Result<std::uint64_t> {
    remove_quietly(staging);
    return fail(std::move(text));
  };
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, ZIP_FL_ENC_GUESS, &st) != 0 || st.name == nullptr) {
      return refuse(fmt::format("the plugin zip cannot be read: {}", zip_strerror(za.get())));
    }
    const std::string raw = st.name;
    auto parts = safe_components(raw);
    if (!parts) {
      return refuse(fmt::format("the plugin zip holds an entry outside its folder: {}",
                                util::quoted(utf8::to_lossy(raw))));
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Zip files made on Unix keep the file mode in the upper 16 bits. Attributes 0xA1FF0000 give
      // 0xA1FF, octal 120777, which is a link.
      const mode_t mode = static_cast<mode_t>(attributes >> 16);
      if (S_ISLNK(mode)) {
        return refuse(
            fmt::format("the plugin zip holds a link: {}", util::quoted(utf8::to_lossy(raw))));
      }
      // Type bits of zero mean that the archiver recorded no type; such an entry is accepted, and
      // its name decides between file and folder.
      if ((mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) {
        return refuse(fmt::format("the plugin zip holds a special file: {}",
                                  util::quoted(utf8::to_lossy(raw))));
      }
    }
    // Skipped only after the checks above, so a bad entry elsewhere in the archive still refuses
    // all of it. The bare "Tandemwing/" has one part and is skipped too, as staged_tree already
    // exists.
    if (parts->size() < 2 || (*parts)[0] != kTreeName) continue;  // outside Tandemwing/
    fsys::path dest = staged_tree;
    // Starts at 1 because staged_tree already ends in Tandemwing: "Tandemwing/lin_x64/a" becomes
    // lin_x64/a below it.
    for (std::size_t k = 1; k < parts->size(); ++k) dest /= (*parts)[k];
    const bool folder = raw.ends_with('/') || raw.ends_with('\\');
    // An entry whose size is not recorded adds nothing here; its bytes are counted during
    // unpacking.
    if (!folder && (st.valid & ZIP_STAT_SIZE)) announced += st.size;
    if (announced > limits.unpacked_bytes) {
      return refuse(
          fmt::format("the plugin zip unpacks to more than {} bytes", limits.unpacked_bytes));
    }
    plan.push_back({index, raw, std::move(dest), folder});
  }

  std::uint64_t files = 0;
  std::uint64_t written = 0;
  for (const Planned& p : plan) {
    if (p.folder) {
      if (auto r = fs::create_folders(p.dest); !r) return fail(r.error());
      continue;
    }
    // An archive may list a file without listing its folders, so the parents are made here.
    if (auto r = fs::create_folders(p.dest.parent_path()); !r) return fail(r.error());
    std::unique_ptr<zip_file_t, EntryCloser> f(zip_fopen_index(za.get(), p.index, 0));
    if (!f) return fail(fmt::format("the plugin zip cannot be read: {}", zip_strerror(za.get())));
    auto out = StagedFile::create(p.dest);
    if (!out) return fail(out.error());
    // The announced sizes are the archive's word; the bytes that come out are counted too, and
    // each piece goes to the file as it inflates.
    char buf[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) {
        return fail(fmt::format("cannot read {} from the plugin zip: {}", p.name,
                                zip_file_strerror(f.get())));
      }
      if (n == 0) break;
      // The sum runs over all files, not per file, so many small entries reach the limit just as
      // one large entry does.
      written += static_cast<std::uint64_t>(n);
      if (written > limits.unpacked_bytes) {
        return refuse(
            fmt::format("the plugin zip unpacks to more than {} bytes", limits.unpacked_bytes));
      }
      if (auto r = out->write({buf, static_cast<std::size_t>(n)}); !r) return fail(r.error());
    }
    // Closed by hand so that a late write error fails the install; the destructor would ignore it.
    if (auto r = out->close(); !r) return fail(r.error());
    ++files;
  }
  // Only the name goes here. The open archive keeps its descriptor until the function returns.
  remove_quietly(archive);

  // Checked before the stored version is touched, so an archive without this platform's binary
  // does not cost the user a working build.
  if (!plain_file(staged_tree / kPlatformFolder / kBinaryName)) {
    remove_quietly(staging);
    return fail(fmt::format("the plugin zip carries no {}/{}", kPlatformFolder, kBinaryName));
  }
  const fsys::path final_dir = store / *version;
  std::error_code ec;
  // A rename cannot replace a folder that has files in it, so an earlier copy of the same version
  // is removed first.
  if (fsys::exists(fsys::symlink_status(final_dir, ec))) {
    fsys::remove_all(final_dir, ec);
    if (ec) {
      return fail(
          fmt::format("cannot replace {}: {}", final_dir.string(), os_error_text(ec.value())));
    }
  }
  // The version's folder appears in one step with all its files, so newest_stored does not meet a
  // half-unpacked tree under that name.
  fsys::rename(staging, final_dir, ec);
  if (ec) {
    remove_quietly(staging);
    return fail(fmt::format("cannot move the plugin into {}: {}", final_dir.string(),
                            os_error_text(ec.value())));
  }
  fsys::directory_iterator it(store, ec);
  if (!ec) {
    // Paths are collected before anything is deleted, because removing entries during the walk
    // could disturb the iterator. Older versions and leftover part or staging files go; failing to
    // list or delete them does not fail the install.
    std::vector<fsys::path> others;
    for (const auto& entry : it) {
      if (entry.path().filename().string() != *version) others.push_back(entry.path());
    }
    for (const auto& p : others) remove_quietly(p);
  }
  return files;
}

FetchOutcome fetch_latest(app::AppState& state) {
  const app::Settings settings = app::settings_snapshot(state);
  FetchOutcome outcome;
  {
    // The inner block ends the lock before the outcome is logged. The settings were read before
    // the wait for the lock, so the channel logged is the one that was fetched.
    auto lock = lock_store(state);
    outcome = fetch_locked(state, settings);
  }
  log_outcome(state, outcome, settings.channel);
  return outcome;
}

}  // namespace tdw::plugin_store
