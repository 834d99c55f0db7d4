/*
 * Looks for a newer release, downloads its archive and verifies it. An Updater fetches the release
 * pointer and answers an update when the version offered is greater than the running one;
 * `download` then writes the archive into a folder of its own and hands it out once
 * `verify_archive` accepts it. The package kind links the steps: it selects the pointer's entry,
 * names the file and must match the kind in the signed comment. The pointer's version is taken as
 * stated at first and compared with the signed one after the download.
 */
#include "update/release.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tdw/api/http.hpp"
#include "tdw/api/url.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/util.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

#ifndef TDW_UPDATE_PUBKEY
#define TDW_UPDATE_PUBKEY ""
#endif

namespace tdw::update {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";
constexpr std::string_view kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

// An address that cannot be parsed counts as not https.
bool is_https(std::string_view url) {
  auto parsed = api::parse_url(url);
  return parsed && parsed->scheme == "https";
}

// Callers test only the address they start from, while a download may be redirected to any origin,
// so the client itself is also created with `https_only`.
Result<api::HttpClientPtr> client_for(const Setup& setup, std::chrono::milliseconds timeout) {
  api::http_global_init();
  auto client = api::HttpClient::create(
      "corvane-companion-updater", timeout,
      api::HttpClientOptions{.trusted_ca_pem = setup.trusted_ca_pem, .https_only = true});
  if (!client) return fail(client.error().full_text());
  return std::move(*client);
}

// Null stands for a field that is missing or holds no text: an error for the required fields,
// while `notes` and `pub_date` are then left unset.
const std::string* text_field(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// The pointer's `url` and `signature` for this program: the entry of its package kind, else the
// target's, else the top-level pair when the pointer lists no platforms.
Result<std::pair<std::string, std::string>> pick_archive(const json::Value& pointer,
                                                         std::string_view kind) {
  // For the kind "deb" the keys tried are "linux-x86_64-deb" and then "linux-x86_64". Once
  // `platforms` is present, lacking both is an error and the top-level pair is not consulted; a
  // null `platforms` counts as absent.
  const json::Value* entry = &pointer;
  if (const json::Value* platforms = pointer.find("platforms");
      platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("`platforms` is not an object");
    entry = platforms->find(fmt::format("{}-{}", kTarget, kind));
    if (entry == nullptr) entry = platforms->find(kTarget);
    if (entry == nullptr) return fail(fmt::format("the release has no entry for {}", kTarget));
    if (!entry->is_object()) return fail(fmt::format("the {} entry is not an object", kTarget));
  }
  const std::string* url = text_field(*entry, "url");
  const std::string* signature = text_field(*entry, "signature");
  if (url == nullptr) return fail("the release names no archive `url`");
  if (signature == nullptr) return fail("the release names no archive `signature`");
  return std::pair{*url, *signature};
}

Result<app::PendingUpdate> read_pointer(std::string_view body, std::string_view kind) {
  auto pointer = json::parse(body);
  if (!pointer) return fail(pointer.error().message());
  if (!pointer->is_object()) return fail("the release pointer is not a JSON object");
  const std::string* version = text_field(*pointer, "version");
  if (version == nullptr) return fail("the release pointer has no `version` text");
  auto archive = pick_archive(*pointer, kind);
  if (!archive) return fail(archive.error());
  app::PendingUpdate update;
  update.version = *version;
  update.url = std::move(archive->first);
  update.signature = std::move(archive->second);
  if (const std::string* notes = text_field(*pointer, "notes")) update.notes = *notes;
  if (const std::string* date = text_field(*pointer, "pub_date")) update.date = *date;
  return update;
}

}  // namespace

std::shared_ptr<const Setup> build_setup() {
  // Made on the first call and shared from then on, so a later change of the environment has no
  // effect.
  static const std::shared_ptr<const Setup> setup = [] {
    auto s = std::make_shared<Setup>();
    s->public_key = TDW_UPDATE_PUBKEY;
    s->runner = system_runner();
    // The AppImage runtime sets this variable to the path of the image file. That path is what an
    // installation replaces, and its presence decides the package kind.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
      s->appimage = std::filesystem::path(appimage);
    }
    return std::shared_ptr<const Setup>(std::move(s));
  }();
  return setup;
}

// A setup placed in the state takes precedence over the one of this build.
std::shared_ptr<const Setup> setup_of(const app::AppState& state) {
  return state.updater ? state.updater : build_setup();
}

// These texts are part of the release format: they complete the platform key in the pointer and
// are compared with the `kind` field of the signed comment, so changing one here means changing
// what is published.
std::string_view package_kind(const Setup& setup) { return setup.appimage ? "appimage" : "deb"; }

Result<Updater> Updater::make(std::shared_ptr<const Setup> setup, std::string_view endpoint,
                              std::chrono::milliseconds timeout) {
  auto url = api::parse_url(endpoint);
  if (!url) return fail(fmt::format("{} is not an absolute address", endpoint));
  if (url->scheme != "https") return fail(std::string(kInsecure));
  // Comes before the move of `setup` below, since the client's options are read from it.
  auto client = client_for(*setup, timeout);
  if (!client) return fail(client.error());
  Updater updater;
  updater.setup_ = std::move(setup);
  updater.endpoint_ = url->href_without_fragment();
  updater.client_ = std::move(*client);
  return updater;
}

Result<std::optional<app::PendingUpdate>> Updater::check(std::string_view running) const {
  auto current = parse_semver(running);
  if (!current) return fail(current.error());
  api::HttpRequest request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  auto answer = client_->perform(request);
  if (!answer) return fail(answer.error().full_text());
  // Status 204 means that there is no update. It has to be tested before the range below, which
  // would let it through to be parsed as a release pointer.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto update = read_pointer(answer->body, package_kind(*setup_));
  if (!update) return fail(update.error().within("the release pointer cannot be read"));
  auto offered = parse_semver(update->version);
  if (!offered) return fail(offered.error().within("the release pointer cannot be read"));
  // With 1.4.0 running, an offered 1.4.0 or 1.3.9 answers no update; only a strictly greater
  // version is passed on.
  if (compare(*offered, *current) != std::strong_ordering::greater) return std::nullopt;
  return std::optional(std::move(*update));
}

Result<SignedRelease> read_trusted_comment(std::string_view comment) {
  std::optional<std::string> version, kind;
  std::string_view rest = comment;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    std::optional<std::string>* slot = nullptr;
    if (name == "version") slot = &version;
    if (name == "kind") slot = &kind;
    if (slot == nullptr) continue;
    // A repeated field is refused instead of letting the first or the last one win, so the signed
    // comment has a single reading.
    if (*slot) {
      return fail(fmt::format("the update's signature names its {} twice", name));
    }
    *slot = std::string(field.substr(colon + 1));
  }
  // An empty value counts as missing. "version: 1.4.0" ends here too: the space cuts the field off
  // after its colon, and "1.4.0" alone is passed over as a word without one.
  if (!version || !kind || version->empty() || kind->empty()) {
    return fail(fmt::format(
        "the update's signature does not name its version and package kind (its trusted comment "
        "is {})",
        util::quoted(comment)));
  }
  return SignedRelease{std::move(*version), std::move(*kind)};
}

// Run on the finished download and again at installation. The order matters: the comment is read
// only after `verify_file` has accepted both signatures, because the version and kind in it mean
// nothing before that.
Result<void> verify_archive(const Setup& setup, int fd, const app::PendingUpdate& update) {
  if (setup.public_key.empty()) {
    return fail("this build has no update key: updates cannot be verified, so none is installed");
  }
  auto key = parse_public_key(setup.public_key);
  if (!key) return fail(key.error());
  auto comment = verify_file(fd, update.signature, *key);
  if (!comment) return fail(comment.error());
  auto release = read_trusted_comment(*comment);
  if (!release) return fail(release.error());
  // Stops an older, properly signed archive from being offered under a newer version number. The
  // two are compared as text, so "1.4" and "1.4.0" do not match.
  if (release->version != update.version) {
    return fail(fmt::format("the update is signed as version {} but offered as version {}",
                            release->version, update.version));
  }
  const std::string_view kind = package_kind(setup);
  if (release->kind != kind) {
    return fail(
        fmt::format("the update is signed as kind {} but this program is installed as kind {}",
                    release->kind, kind));
  }
  return {};
}

namespace {

// Used both to name new folders and to recognise old ones, so the two cannot drift apart.
constexpr std::string_view kFolderPrefix = "companion-update-";

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// The update folders in `tmp` that another run of the program made ("companion-update-{pid}-…"
// with another process id): what a run that ended with a download kept leaves behind.
void remove_left_over_folders(const std::filesystem::path& tmp) {
  // The dash after the process id is needed: without it, process 12 would take the folders of
  // process 123 for its own and leave them in place.
  const std::string mine = fmt::format("{}{}-", kFolderPrefix, ::getpid());
  std::error_code ec;
  // Paths are collected first and removed after the walk, so the folder does not change under the
  // iterator. A removal that fails is ignored and does not hold up the download.
  std::vector<std::filesystem::path> old;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kFolderPrefix) && !name.starts_with(mine)) old.push_back(entry.path());
  }
  for (const auto& p : old) std::filesystem::remove_all(p, ec);
}

// A new folder of this user's alone (mkdtemp: 0700) in the home's `tmp` folder, and the archive
// that will live in it; both go with the last copy of the pointer.
Result<std::shared_ptr<app::UpdateArchive>> new_archive(const std::filesystem::path& home,
                                                        std::string_view kind) {
  const std::filesystem::path tmp = home / "tmp";
  if (auto made = fs::create_folders(tmp); !made) return fail(made.error());
  remove_left_over_folders(tmp);
  // mkdtemp writes the final name over the X's in this string, so `dir` is the real path
  // afterwards.
  std::string dir = (tmp / fmt::format("{}{}-XXXXXX", kFolderPrefix, ::getpid())).string();
  if (::mkdtemp(dir.data()) == nullptr) {
    return fail(os_error(errno, fmt::format("cannot create a folder in {}", tmp.string())));
  }
  auto* archive = new app::UpdateArchive{
      std::filesystem::path(dir) /
          (kind == "appimage" ? "corvane-companion.AppImage" : "corvane-companion.deb"),
      0};
  // The deleter removes the whole folder, not just the file. A download that fails therefore
  // cleans up by returning, and whoever receives the archive has to keep a copy of the pointer for
  // as long as the file is needed.
  return std::shared_ptr<app::UpdateArchive>(archive, [](const app::UpdateArchive* a) {
    std::error_code ec;
    std::filesystem::remove_all(a->file.parent_path(), ec);
    delete a;
  });
}

}  // namespace

// Hands out an archive only when it is complete and verified; on an error after the folder is
// made, the last pointer goes and takes the folder with it.
Result<std::shared_ptr<const app::UpdateArchive>> download(
    const Setup& setup, const app::PendingUpdate& update, const std::filesystem::path& home,
    std::chrono::milliseconds timeout,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  if (!is_https(update.url)) {
    return fail(fmt::format("the update's download address must use https: {}", update.url));
  }
  auto client = client_for(setup, timeout);
  if (!client) return fail(client.error());
  auto archive = new_archive(home, package_kind(setup));
  if (!archive) return fail(archive.error());
  const std::filesystem::path& file = (*archive)->file;
  // Opened for reading as well, because the verification reads the file back through this
  // descriptor. O_EXCL and O_NOFOLLOW make the open fail if the name is already taken, by a link
  // too.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno, fmt::format("cannot write {}", file.string())));
  // Declared after `archive`, so on a failed return the descriptor is closed before the folder is
  // removed.
  const Closer closer{fd};

  std::uint64_t done = 0;
  bool too_large = false;
  std::optional<Error> write_failed;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> announced;
  api::HttpRequest request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.redirects = api::Redirects::any_origin;
  request.on_head = [&](const api::HttpResponse& head, std::optional<std::uint64_t> length) {
    status = head.status;
    announced = length;
    // Refuses an oversized archive before its body arrives. The length may be absent, so `on_body`
    // keeps its own count.
    if (length && *length > setup.max_archive_bytes) too_large = true;
    return head.status >= 200 && head.status <= 299 && !too_large;
  };
  request.on_body = [&](std::string_view chunk) {
    // Tested before writing, so the file never grows past the limit: with a limit of 100 bytes and
    // 90 written, a chunk of 20 is refused whole.
    if (done + chunk.size() > setup.max_archive_bytes) {
      too_large = true;
      return false;
    }
    // write may take fewer bytes than asked for, so the loop goes on with the remainder, and a
    // call interrupted by a signal is repeated.
    for (std::string_view rest = chunk; !rest.empty();) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_failed = os_error(errno, fmt::format("cannot write {}", file.string()));
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    done += chunk.size();
    // Without an announced length the total reported is what has arrived so far, and at least 1.
    if (progress) progress(done, announced.value_or(std::max<std::uint64_t>(done, 1)));
    return true;
  };
  auto answer = (*client)->perform(request);
  // The callbacks stop the transfer by returning false and note why. Those causes are looked at
  // before `answer`, whose own error would say less. The status comes first, so an error page that
  // is also too large is reported by its status.
  if (status && (*status < 200 || *status > 299)) {
    return fail(fmt::format("Download request failed with status: {}", *status));
  }
  if (too_large) {
    return fail(fmt::format("the update archive is larger than {} bytes; nothing of it was kept",
                            setup.max_archive_bytes));
  }
  if (write_failed) return fail(*write_failed);
  if (!answer) return fail(answer.error().full_text());
  // Checks the file as it was written, not the chunks as they came in, so the result holds for
  // what an installer will open.
  if (auto verified = verify_archive(setup, fd, update); !verified) return fail(verified.error());
  (*archive)->bytes = done;
  // From here on the archive is handed out as const, with its size filled in after the
  // verification.
  return std::shared_ptr<const app::UpdateArchive>(std::move(*archive));
}

}  // namespace tdw::update
